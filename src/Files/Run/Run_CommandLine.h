// The runner's command line: tokenising, the argument list that games read with parameter_count and
// parameter_string, and the option state that the rest of the runner consults.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "Platform/HotGlobal.h"

constexpr int COMMAND_LINE_MAX_ARGS = 100;
constexpr int COMMAND_LINE_MAX_TOKEN = 4095;

// The tokens of the command line, the program's path first. Owned copies (runner memory).
struct CommandLineArgsList {
    char* args[COMMAND_LINE_MAX_ARGS];
    int count;
};
extern CommandLineArgsList CommandLineArgs;

// Option state set by RunnerParseCommandLine. Strings are owned copies (runner memory); giving an
// option again frees the previous copy.
struct RunnerOptions {
    bool debug;               // -debug (only while no data file was known yet)
    uint32_t overlayFlags;    // developer overlay flags (-debug, -audiodebug)
    bool physicsAssertErrors; // physics assertion failures become script errors
    bool trace;               // -trace
    bool extensionsDisabled;  // -ext
    bool noErrors;            // -noerrors
    bool oldExec;             // -oldexec: code units return success without running
    bool noAudio;             // -noaudio
    bool inAWindow;           // -inawindow
    bool crashHandler;        // -minidump, -fullminidump, -headless
    bool fullMiniDump;        // -fullminidump
    bool outputDebugString;   // -outputdebugstring
    char* miniDumpDir;        // -minidumpdir
    char* exitFile;           // -exit
    char* recordFile;         // -record / -playback share the file setting
    bool recordInput;
    bool playbackInput;
    char* outputFile;       // -output
    char* debugOutputFile;  // -debugoutput
    bool headless;          // -headless
    char* profileDumpFile;  // -profiledump file
    int profileDumpSeconds; // -profiledump seconds
    bool sleepMarginGiven;  // -sleepmargin
    int sleepMargin;
    int vertexBufferMethod; // -1 not given on the command line, 1 -multivb, 0 -novb
    bool manualVSync;       // -manualvsync
    bool noDirectInput;     // -nodirectinput
    bool networkDebug;      // -networkdebug
    bool wallpaper;         // -wallpaper
    int monitor;            // -monitor: -2 span, -1 main (default), n
    int debuggerPort;       // -debugger: the remote debugger's port (-1: no debug server)
    char* debuggerAddress;  // -debuggeraddress: where it listens (loopback when not given)
    bool debuggerWait;      // -debuggerwait: start once the tool has connected and set breakpoints
    char* debuggerPing;     // -debuggerping host:port: announce the game there until a tool connects
    char* debuggerToken;    // -debuggertoken: the secret a tool proves it holds before it is served
};
extern KILN_HOT_GLOBAL RunnerOptions g_RunnerOptions;

// The data file of this pass: the default beside the executable, or -game. Owned (runner memory).
extern char* g_pGameFileName;

// Cuts the text into tokens and applies the options. Runs once per pass of the restart loop.
void RunnerParseCommandLine(const char* text);
// Takes the token starting at pos (skipping separators), stores it in the token buffer and
// appends a copy to the argument list. Returns the position after the token.
int64_t NextCommandLineToken(int64_t pos, const char* text);
// The token buffer of the last NextCommandLineToken call.
const char* CommandLineTokenBuffer();
// Frees the argument list and every owned option string.
void FreeCommandLine();
// Replaces the game file (an owned copy of text, or none).
void SetGameFileName(const char* text);

// The tokens of a text, cut as the command line is, without touching the argument list.
std::vector<std::string> CommandLineTokens(const char* text);

// The argument list for other parts: its count, and a new copy (MemFree) of one entry (null for an
// index outside the list).
int CommandLine_ArgCount();
char* CommandLine_ArgCopy(int index);

// The builtins that read the argument list and the environment (parameter_count, parameter_string,
// environment_get_variable).
void RegisterCommandLineFunctions();
