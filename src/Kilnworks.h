// The runner as a process: start-up, the restart loop, shutdown and the relaunch after a game change.
#pragma once
#include <cstdint>

// Process state.
extern int32_t g_ExitCode;      // what the process returns; set by game_end and the error paths
extern bool g_Running;          // the main loop runs while set
extern bool g_QuitReceived;     // a quit arrived through the message pump
extern bool g_Relaunch;         // the pass that just ended asked for another (-exit)
extern char* g_pCommandLine;    // UTF-8 command line of this pass (owned)
extern char* g_pExecutablePath; // full path of the runner (owned)

// The window shell's part of start-up (installed by the platform layer; null in headless runs).
struct RunnerWindowHooks {
    bool (*create)(int width, int height); // false: no window (graphics start-up then fails)
    void (*destroy)();
    void (*pumpMessages)();
    void* (*nativeWindow)(); // the window the graphics device draws into
};
extern RunnerWindowHooks g_RunnerWindowHooks;

// Process-level initialisation before any data is read. False only when an inherited shared
// runner block cannot be mapped (the process then ends with code 1).
bool RunnerInitSubsystems();
// From the main-thread marker to the first room. False when the game cannot start for want of
// data (no data file, a damaged one), of its window or of a graphics device: the process ends with
// code 1 after shutdown.
bool RunnerStartUp();
void Run_Start();
void RunnerShutdown();
void RunnerPrepareGameChange();
// Ends the game after the main loop stopped (room end, Game End events); a hook until rooms exist.
extern void (*g_RunEndGame)();

// The main-thread marker (MarkMainThread, IsMainThread, CheckMainThread) is in Platform/Thread.h.
#include "Platform/Thread.h"

// The restart loop: one complete life of a game per pass. Returns the exit code.
int RunnerMain(const char* commandLine, const char* executablePath);
// Joins argv into one command line (arguments with separators or quotes are quoted).
char* BuildCommandLine(int argc, char** argv);

// The "@" expansion of a folder: every plain file whose name holds "@" moves into the folders its
// name describes ("a@b@c" becomes a/b/c). Names with an empty, "." or ".." part are left alone.
// Returns the number of files moved.
int ExpandAtFileNames(const char* folder);

// Installs the crash handler (-minidump, -fullminidump, -headless).
void InstallCrashHandler();
// SIGTERM and SIGINT ask the runner to quit, with or without a window: the running code stops at its
// next branch and the usual shutdown follows. Installed once by RunnerMain, before SDL (which then
// leaves them alone).
void InstallQuitSignalHandlers();
// When a termination signal has arrived: what the window's quit message does (the main loop ends,
// the running code stops). Called wherever messages are pumped.
void Runner_ApplyQuitSignal();
