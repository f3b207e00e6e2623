/*
 * Hands a running game over to a newly started runner process and ends the old one once the new
 * one is showing frames. The two share a memory-mapped block, whose descriptor number travels to
 * the child in an environment variable. Opening the block either adopts the inherited one or
 * creates a fresh one, and must come before a start that is to share it. The old runner then polls
 * a counter in the block, which the new runner raises at its first present.
 */
#include "Files/Run/Run_GameChange.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_GCThread.h"
#include "Files/Run/Run_CommandLine.h"
#include "Platform/Paths.h"
#include <atomic>
#include <chrono>
#include <new>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <vector>

extern char** environ;

// Stands in whenever no mapping exists, so g_pSharedBlock is never null. Values written here
// before the block is opened are copied into a freshly created mapping.
static SharedRunnerBlock s_DefaultBlock;
SharedRunnerBlock* g_pSharedBlock = &s_DefaultBlock;
bool g_SharedBlockFresh = true;
static int s_BlockFd = -1;
// True only while g_pSharedBlock is a mapping that a child can map as well; on the fallback block
// it stays false and no handle is passed on.
static bool s_Shareable = false;
static bool s_Presented = false;

// Both processes touch this field at once, so it is accessed atomically. The cast relies on the
// field having the size and alignment of a 32-bit atomic.
static std::atomic<uint32_t>* Counter() {
    return reinterpret_cast<std::atomic<uint32_t>*>(&g_pSharedBlock->handOverCounter);
}

// Returns false only when a handle was inherited but can't be mapped. If a fresh block can't be
// made, it falls back to the process-local one and still returns true.
bool SharedRunnerBlock_Open() {
    s_Presented = false;
    const char* inherited = getenv(kSharedBlockVariable);
    if (inherited) {
        char text[33];
        snprintf(text, sizeof text, "%s", inherited);
        char* end = nullptr;
        errno = 0;
        // The handle is a descriptor number in hex: "1F" gives descriptor 31. Trailing characters,
        // or a value too large for an int, are refused.
        unsigned long long handle = strtoull(text, &end, 16);
        void* view = MAP_FAILED;
        struct stat st;
        int err = EBADF;
        if (text[0] && end && *end == '\0' && errno == 0 && handle <= 0x7FFFFFFF) {
            int fd = static_cast<int>(handle);
            // The size is checked first because touching mapped pages past the end of a file
            // raises SIGBUS.
            if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                st.st_size >= static_cast<off_t>(sizeof(SharedRunnerBlock)))
                view = mmap(nullptr, sizeof(SharedRunnerBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            else
                err = errno ? errno : EINVAL;
            if (view != MAP_FAILED) {
                s_BlockFd = fd;
                fcntl(fd, F_SETFD, FD_CLOEXEC); // only passed on again deliberately
            } else if (errno) {
                err = errno;
            }
        }
        if (view == MAP_FAILED) {
            DebugConsole->Output("Unable to map inherited SharedRunnerBlock (error %u)!\n",
                                 static_cast<unsigned>(err));
            return false;
        }
        g_pSharedBlock = static_cast<SharedRunnerBlock*>(view);
        g_SharedBlockFresh = false;
        s_Shareable = true;
        unsetenv(kSharedBlockVariable);
        return true;
    }
    g_SharedBlockFresh = true;
    int fd = memfd_create("SharedRunnerBlock", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, sizeof(SharedRunnerBlock)) != 0) {
        DebugConsole->Output("Unable to create file mapping for SharedRunnerBlock (error %u), game_change() "
                             "will be unavailable\n",
                             static_cast<unsigned>(errno));
        if (fd >= 0) close(fd);
        g_pSharedBlock = &s_DefaultBlock;
        return true;
    }
    void* view = mmap(nullptr, sizeof(SharedRunnerBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        DebugConsole->Output(
            "Unable to map SharedRunnerBlock (error %u), game_change() will be unavailable\n",
            static_cast<unsigned>(errno));
        close(fd);
        g_pSharedBlock = &s_DefaultBlock;
        return true;
    }
    new (view) SharedRunnerBlock(s_DefaultBlock);
    g_pSharedBlock = static_cast<SharedRunnerBlock*>(view);
    s_BlockFd = fd;
    s_Shareable = true;
    return true;
}

// Returns to the state before opening, with the fallback block cleared, so the block can be opened
// again.
void SharedRunnerBlock_Close() {
    if (g_pSharedBlock != &s_DefaultBlock) munmap(g_pSharedBlock, sizeof(SharedRunnerBlock));
    if (s_BlockFd >= 0) close(s_BlockFd);
    s_BlockFd = -1;
    s_Shareable = false;
    g_pSharedBlock = &s_DefaultBlock;
    s_DefaultBlock = SharedRunnerBlock{};
    g_SharedBlockFresh = true;
}

void SharedRunnerBlock_PassToChild() {
    if (!s_Shareable) return;
    char text[32];
    snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(s_BlockFd));
    setenv(kSharedBlockVariable, text, 1);
}

void SharedRunnerBlock_ClearHandleVariable() {
    unsetenv(kSharedBlockVariable);
}

void SharedRunnerBlock_OnPresent() {
    if (s_Presented) return;
    s_Presented = true;
    // Only a runner that inherited its block has a predecessor waiting on the counter.
    if (!g_SharedBlockFresh) Counter()->fetch_add(1, std::memory_order_acq_rel);
}

GameChangeResult GameChange_Start(const char* program, const char* const* args, const char* workingDir,
                                  int timeoutMs) {
    DebugConsole->Output("Setting workingdir to %s\n", workingDir ? workingDir : "");
    // Built before the fork, since allocating memory in the child could deadlock on a lock another
    // thread held. The pointers are borrowed from the caller.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program));
    for (const char* const* a = args; a && *a; ++a)
        argv.push_back(const_cast<char*>(*a));
    argv.push_back(nullptr);

    // Read before the fork, so that even a very quick first present counts as a change. The block
    // may pass through several runners, so the test is for a difference, such as 3 becoming 4, not
    // for a fixed value.
    uint32_t before = Counter()->load(std::memory_order_acquire);
    SharedRunnerBlock_PassToChild();
    int fd = s_Shareable ? s_BlockFd : -1;
    pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        if (fd >= 0) fcntl(fd, F_SETFD, 0); // the child inherits the block
        // The folder changes first, so a relative program path is resolved from workingDir. A
        // failure here or in execve shows up in the parent as ChildExited, not SpawnFailed.
        if (workingDir && *workingDir && chdir(workingDir) != 0) _exit(127);
        execve(program, argv.data(), environ);
        _exit(127);
    }
    SharedRunnerBlock_ClearHandleVariable();
    if (pid < 0) {
        DebugConsole->Output("CreateProcess() failed with error code: 0x%x\n", static_cast<unsigned>(errno));
        return GameChangeResult::SpawnFailed;
    }
    g_pSharedBlock->gameThreadId = static_cast<uint32_t>(pid);
    // The hand-over: the new runner increments the counter at its first present. Never wait
    // forever: a child that dies or hangs before presenting must not take this process with it.
    // Real time, whatever clock the frame loop runs on.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (Counter()->load(std::memory_order_acquire) != before) return GameChangeResult::HandedOver;
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            // The child may have presented and ended between the load above and waitpid, so the
            // counter is read once more.
            if (Counter()->load(std::memory_order_acquire) != before) return GameChangeResult::HandedOver;
            DebugConsole->Output("game_change(): the new runner ended before it took over\n");
            return GameChangeResult::ChildExited;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            DebugConsole->Output("game_change(): the new runner did not take over within %d ms\n", timeoutMs);
            kill(pid, SIGKILL); // a half-started runner must not linger with the window
            // Collects the killed child so that it doesn't remain as a zombie.
            waitpid(pid, &status, 0);
            return GameChangeResult::TimedOut;
        }
        usleep(2000);
    }
}

// Returns only when no hand-over took place, and this runner then carries on; on success the
// process ends here.
void GameChange_Relaunch(const char* program, const char* arguments, const char* workingDir) {
    if (!program) return;
    std::string executable = program;
    std::string folder = workingDir ? workingDir : "";
    if (executable.empty()) {
        // The runner itself, in the current folder with the given text appended.
        executable = GetExecutablePath();
        if (executable.empty() || executable.size() >= 1024) return;
        // Plain concatenation: no separator is added between the current folder and the given
        // text.
        folder = GetWorkingDirectory() + folder;
    }
    program = executable.c_str();
    workingDir = folder.c_str();
    OutputConsole->Output("%s %s\n", program, arguments ? arguments : "");
    std::vector<std::string> tokens = CommandLineTokens(arguments);
    std::vector<const char*> args;
    // These pointers refer into tokens, which must stay unchanged until the start has returned.
    for (const std::string& t : tokens)
        args.push_back(t.c_str());
    args.push_back(nullptr);
    if (GameChange_Start(program, args.data(), workingDir, kGameChangeTimeoutMs) !=
        GameChangeResult::HandedOver)
        return;
    GCStopThread();
    Paths_RemoveTempDirectory(); // this run's temporary folder goes with it
    // _exit doesn't flush stdio buffers, so pending output would be lost without this.
    fflush(stdout);
    _exit(0); // the new runner has the window; nothing of this one may run on
}
