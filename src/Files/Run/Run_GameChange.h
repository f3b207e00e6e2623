// The block of shared memory that a runner hands to the runner it starts for a game change, and
// the runner's own record of its window geometry and state. 136 bytes, a format shared by two
// processes (little-endian). It lives in a memory file; a relaunched runner finds its descriptor in
// the environment variable KILNWORKS_RUNNER_BLOCK_HANDLE (upper-case hexadecimal).
#pragma once
#include <cstddef>
#include <cstdint>

struct SharedRunnerBlock {
    int32_t clientWidth = 640;
    int32_t clientHeight = 480;
    int32_t outerWidth = 640;
    int32_t outerHeight = 480;
    int32_t windowX = 0;
    int32_t windowY = 0;
    int32_t restoreWidth = -1;
    int32_t restoreHeight = -1;
    uint32_t style = 0;
    uint32_t windowedStyle = 0;
    uint32_t borderlessStyle = 0;
    uint32_t resizableStyle = 0;
    int32_t minClientWidth = -1;
    int32_t maxClientWidth = -1;
    int32_t minClientHeight = -1;
    int32_t maxClientHeight = -1;
    uint8_t hasFocus = 1;
    uint8_t fullScreen = 0;
    uint8_t swapChainResizing = 0;
    uint8_t borderlessFullScreen = 0;
    uint8_t exclusiveFullScreen = 0; // exclusive full screen is in force
    uint8_t reserved0[3] = {};
    uint64_t mainWindow = 0;
    uint32_t gameThreadId = 0;
    uint8_t unsyncedPresents = 0;
    uint8_t reserved1[3] = {};
    uint32_t handOverCounter = 0;
    uint8_t placement[44] = {};
};
static_assert(sizeof(SharedRunnerBlock) == 136, "the shared runner block is 136 bytes");
static_assert(offsetof(SharedRunnerBlock, mainWindow) == 72, "layout shared with another process");
static_assert(offsetof(SharedRunnerBlock, handOverCounter) == 88, "layout shared with another process");

constexpr const char* kSharedBlockVariable = "KILNWORKS_RUNNER_BLOCK_HANDLE";

// Always valid after SharedRunnerBlock_Open: the shared mapping, or the runner's private default.
extern SharedRunnerBlock* g_pSharedBlock;
// True unless the block was inherited from the runner that started this one.
extern bool g_SharedBlockFresh;

// Opens the inherited block or creates one. False only when an inherited block cannot be mapped
// (the process then ends with code 1).
bool SharedRunnerBlock_Open();
// Puts the block's descriptor into the environment for a child about to start.
void SharedRunnerBlock_PassToChild();
void SharedRunnerBlock_ClearHandleVariable();
// Unmaps and closes (tests; a runner keeps its block until the process ends).
void SharedRunnerBlock_Close();

// Called at every present; the first present of a relaunched runner releases the runner that
// started it by incrementing the hand-over counter.
void SharedRunnerBlock_OnPresent();

enum class GameChangeResult { HandedOver, SpawnFailed, ChildExited, TimedOut };

// Starts `program` with the arguments (already split, null-terminated) in `workingDir` with the
// block inherited, and waits until the new runner has presented its first frame, at most timeoutMs
// (a child that ends or hangs before that must not take this runner with it).
GameChangeResult GameChange_Start(const char* program, const char* const* args, const char* workingDir,
                                  int timeoutMs);

// How long a game change waits for the new runner's first frame.
constexpr int kGameChangeTimeoutMs = 15000;

// The game-change back end (the window code has written its geometry into the block): prints the
// relaunch's command line, starts the new runner and, once it has taken over, ends this process
// with code 0. When the new runner cannot start or take over, the game goes on and this returns.
// An empty program is this runner's own executable, started in the current folder with the
// working-folder text appended to it (game_change passes that); a null program does nothing.
void GameChange_Relaunch(const char* program, const char* arguments, const char* workingDir);
