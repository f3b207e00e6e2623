#include "Kilnworks.h"
#include "Files/Extension/Extension_Class.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Function/Function_Gif.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Shader/EffectsManager.h"
#include "Files/Sequence/AnimCurve.h"
#include "Files/Sequence/Sequence_Load.h"
#include "Files/Sequence/Sequence_Object.h"
#include "Files/Sequence/Sequence_Play.h"
#include "Files/Support/Support_Tags.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Background/Background_Main.h"
#include "Files/Path/Path_Main.h"
#include "Files/Motion/Motion_Grid.h"
#include "Files/Buffer/Buffer_Async.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Function/Function_File.h"
#include "Files/Function/Function_File_Ini.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/Networking/Network_Functions.h"
#include "Files/Code/Code_CRC.h"
#include "Files/Debug/Debug_Overlay.h"
#include "Files/Debug/Debug_Profiler.h"
#include "Files/Debug/Debug_Remote.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_GCThread.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Code_Unit.h"
#include "Files/Code/VM_Exec.h"
#include "Files/IO/IO_Highscore.h"
#include "Files/IO/IO_Input.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Resources.h"
#include "Files/Graphics/Graphics_Shader.h"
#include "Files/Graphics/Graphics_Splash.h"
#include "Files/Graphics/Graphics_VertexFormat.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_GameChange.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_GameSave.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sound/Audio_Engine.h"
#include "Platform/MemoryManager.h"
#include "Files/Timeline/Timeline.h"
#include "Files/Variable/Variable_Global.h"
#include "Files/Variable/Variable_Instance.h"
#include "Files/Video/Video_Player.h"
#include "wallpaper/wallpaper_functions.h"
#include "multiplayer/Rollback_Game.h"
#include "Scripts/Scripts_Table.h"
#include "Platform/Job.h"
#include "Platform/JobManager.h"
#include "Platform/Paths.h"
#include "Platform/Thread.h"
#include "Platform/Timing.h"
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include "Files/Sprite/Sprite_Table.h"
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

int32_t g_ExitCode = 0;
bool g_Running = false;
bool g_QuitReceived = false;
bool g_Relaunch = false;
char* g_pCommandLine = nullptr;
char* g_pExecutablePath = nullptr;
RunnerWindowHooks g_RunnerWindowHooks = {};
void (*g_RunEndGame)() = nullptr;

static char* CopyText(const char* text) {
    size_t n = strlen(text);
    char* copy = static_cast<char*>(MemAlloc(n + 1, __FILE__, __LINE__, false));
    memcpy(copy, text, n + 1);
    return copy;
}

// ---------------------------------------------------------------------------------------------
// Start-up

bool RunnerInitSubsystems() {
    InitTiming();
    CRC32_InitTable();
    Draw_InitCircleTable();
    if (!SharedRunnerBlock_Open()) return false;
    static bool s_variablesRegistered = false; // the table lives for the whole process
    if (!s_variablesRegistered) {
        RegisterInstanceVariables(); // instance variables first: the order fixes their ids
        RegisterBuiltinVariables();
        s_variablesRegistered = true;
    }
    GetTempDirectory(); // the per-run temporary folder
    Highscore_Init();
    Skeleton_Install(); // the skeleton runtime's atlas page callbacks
    Particles_Init();
    Sequence_Install(); // the SEQN reader, the sequences' frame steps and track drawing
    // Layer filters: the drawing hook, and their step chained in front of the sequences'.
    EffectsManager::Install();
    g_Running = false;
    g_NewRoomRequest = -1;
    if (g_RunnerWindowHooks.pumpMessages) g_RunnerWindowHooks.pumpMessages();
    return true;
}

void Run_Start() {
    if (!g_Running) {
        g_Running = true;
        // The profiler, unless the data file disables the debugger tools; "-profiledump" turns it on.
        if (g_GameHeader.firstByte == 0)
            Profiler_StartUp(g_RunnerOptions.profileDumpFile, g_RunnerOptions.profileDumpSeconds);
        Run_InitSystems(); // the first room starts
        Audio_PostSystemStatus();
    }
    int64_t now = GetTimeMicros();
    g_FrameTiming.frameCount = 0; // a game started after another in this process counts its own frames
    g_FrameTiming.workStart = now;
    g_FrameTiming.measuredFrameRate = 0;
    g_FrameTiming.framesThisSecond = 0;
    g_FrameTiming.secondStart = now;
    if (g_RunnerWindowHooks.pumpMessages) g_RunnerWindowHooks.pumpMessages();
    OutputConsole->Output("**********************************.\n");
    OutputConsole->Output("Entering main loop.\n");
    OutputConsole->Output("**********************************.\n");
}

namespace {
bool LoadAndStartGame() {
    if (!LoadGameData()) {
        DebugConsole->Output("Failed to load the game\n");
        OutputConsole->Output("Failed to load the game: %s\n", GameData_LastError());
        return false;
    }
    GraphicsResources_AfterLoad();
    ParticleShapes_Register(); // images of the data file named after particle shapes replace them
    OutputConsole->Output("Variable_Global_Init()\n");
    OutputConsole->Output("PrepareGame()\n");
    if (!PrepareGame()) return false;
    Sequence_BindEventFunctions(); // the code is loaded: sequences find their event functions
    Debug_WaitForTool();           // with "-debuggerwait": the tool's breakpoints before the first event
    StartupConsole->Output("Run_Start\n");
    Run_Start();
    return true;
}

// Skeleton data that failed to load is reported once, after start-up, as a fatal error.
void ReportSkeletonLoadErrors() {
    if (SkeletonLoadErrors.count <= 0) return;
    char text[4096];
    snprintf(
        text, sizeof text,
        "Spine Errors Detected: %d errors found - last error:\n%s\n see console output for further errors",
        SkeletonLoadErrors.count, SkeletonLoadErrors.last.c_str());
    ReportScriptError(text, true, false);
}
} // namespace

bool RunnerStartUp() {
    MarkMainThread();
    MemManagerInit(); // small blocks come from the pools from here on
    StartupConsole->Output("Create Error Form\n");
    StartupConsole->Output(
        "\n***************************************\n*     Zeph Games Runner v%d.%d(%d)[r%d]    *\n"
        "***************************************\t \n",
        2024, 4, 0, 168);
    JobManager_StartUp(); // the workers, before anything submits work
    // The game's compiled code, unless a host installed a link of its own; its table binds to the
    // data file's code names when the file is read.
    if (!g_CompiledCodeLink) Code_SetCompiledCodeLink(Scripts_GameLink());
    if (!RunnerLoadGame()) {
        OutputConsole->Output("%s\n", GameData_LastError());
        return false;
    }
    StartupConsole->Output("Get Resolution\n");
    if (!GameData_PreScan(g_GameData.image, g_GameData.size)) {
        OutputConsole->Output("Failed to load the game: %s\n", GameData_LastError());
        return false;
    }
    StartupConsole->Output("Create Window\n");
    bool window = !g_RunnerOptions.headless && g_RunnerWindowHooks.create &&
                  g_RunnerWindowHooks.create(static_cast<int>(g_GameHeader.windowWidth),
                                             static_cast<int>(g_GameHeader.windowHeight));
    StartupConsole->Output("Init Graphics\n");
    // Without the window asked for, or without a device, start-up ends: no main loop, shutdown and
    // exit code 1.
    if (!window && !g_RunnerOptions.headless && g_RunnerWindowHooks.create) {
        OutputConsole->Output("Failed to create mainwindow\n");
        return false;
    }
    StartupConsole->Output("GR_D3D_Init()\n");
    GraphicsResources_Install(); // textures, groups, images, shaders and their chunk readers
    DebugOverlay_Install();      // graphics start-up ends with the overlay's initialisation
    DrawServices_Install();      // the drawing builtins reach them through these
    // Without a window (headless) the display runs on a device that draws nowhere.
    void* native = window && g_RunnerWindowHooks.nativeWindow ? g_RunnerWindowHooks.nativeWindow() : nullptr;
    if (!GR_D3D_Init(native, static_cast<int32_t>(g_GameHeader.windowWidth),
                     static_cast<int32_t>(g_GameHeader.windowHeight), g_GameHeader.optionFlags))
        return false;
    StartupConsole->Output("Tileset_InitTextures()\n");
    Tileset_InitTextures();
    StartupConsole->Output("Sprite_InitTextures()\n");
    Sprite_InitTextures();
    StartupConsole->Output("IO Init\n");
    IO_Init();
    StartupConsole->Output("Process Messages\n");
    if (g_RunnerWindowHooks.pumpMessages) g_RunnerWindowHooks.pumpMessages();
    StartupConsole->Output("Splash!\n");
    if (!g_RunnerOptions.headless) Splash_ShowStartFrames(g_RunnerWindowHooks.pumpMessages);
    StartupConsole->Output("Start Frame\n");
    Start_Frame();
    StartupConsole->Output("Part Create Textures\n");
    ParticleShapes_LoadTextures();
    StartupConsole->Output("Debug Init Remote Interface\n");
    DebugRemote_Install(); // the debug server only when "-debugger" asks, on loopback
    StartupConsole->Output("VM Init\n");
    Network_Install(); // the frame's network step
    if (g_RunnerOptions.wallpaper) {
        StartupConsole->Output("Wallpaper Network\n");
        Wallpaper_StartNetwork(Wallpaper_HostPort());
    }
    StartupConsole->Output("Create Load Form\n");
    StartupConsole->Output("Do The Work\n");
    srand(static_cast<unsigned>(time(nullptr)));
    bool started = LoadAndStartGame();
    ReportSkeletonLoadErrors();
    return started;
}

// ---------------------------------------------------------------------------------------------
// Shutdown

void RunnerShutdown() {
    // Everything that holds code units or pointers into the data image goes before the image.
    IO_Shutdown(); // input first: the gamepads, the replay file, open dialogs
    CProfiler::DumpAtExit();
    // The video's decoder thread stops before the sound and graphics it feeds go.
    Video_Shutdown();
    Highscore_Save();
    Job_WaitIdle();         // background jobs finish before anything they use goes
    DebugRemote_Shutdown(); // the debugger's server and its tool, before the socket layer
    // The rollback session and rollback mode, before the sockets go.
    Rollback::EndRollbackWithTheGame();
    Network_Shutdown();    // every socket and server, without events
    AsyncRequests_Clear(); // requests still listed are dropped undelivered
    BufferGroup_Reset();
    File_CloseAll();        // binary files still open are written back
    Ini_FreeCurrent();      // the current ini goes unwritten, as scripts expect
    Gif_FreeAll();          // captures never saved, before the buffers they write into
    Buffer_FreeAll();       // every buffer (also on a game change)
    FreeBuiltinFunctions(); // 5: the builtin function table
    Run_FreeRoomStates();   // 7: room states and the current room
    Room_ResetAll();
    RoomDraw_EndGame();
    GameLoad_Cancel();
    InstanceIdMap_DeleteAll();   // 8: every instance
    Object_FreeAll();            // 11: object definitions
    CPhysicsFixture_DeleteAll(); // fixtures the game made and never deleted
    TimeLine_FreeAll();          // timelines hold code units too
    Background_FreeAll();
    Path_Shutdown();
    MPGrid_FreeAll();            // motion-planning grids
    Paths_RemoveTempDirectory(); // 14: the temporary folder
    VertexFormat_FreeAll();      // 15: vertex formats
    Extension_ResetBindings();   // native libraries and their binding records
    Extension_Clear();           // the extension packages
    Script_Free();               // 19: scripts
    Code_FreeTable();
    Particles_Shutdown(); // systems, types, the shape textures and the assets
    Audio_Shutdown();     // sounds point into the data image
    Text_ResetDrawState();
    Font_Shutdown();              // fonts hold page records of the data image and their cache textures
    Sprite_FreeAll();             // sprites point into the data image; their frame textures go too
    GraphicsResources_Shutdown(); // textures, groups and shaders point into the data image
    AnimCurve_Shutdown();         // curves, sequences and tags (tags point into the data image)
    Sequence_Shutdown();
    TagManager::Reset();
    GameData_Shutdown(); // 25: the data image and the debug side file
    Graphics_Shutdown(); // 28: the device and its window targets
    if (g_RunnerWindowHooks.destroy) g_RunnerWindowHooks.destroy(); // 29: the window
    GCShutdown();                                                   // 32: the collector
    GCCollectNow(); // 34: a full collection, then the collector is reset
    GCReset();
    CProfiler::Shutdown();
}

void RunnerPrepareGameChange() {
    if (!g_RunnerOptions.exitFile) return;
    char text[4096];
    snprintf(text, sizeof text, "-game \"%s\"", g_RunnerOptions.exitFile);
    if (g_pCommandLine) MemFree(g_pCommandLine);
    g_pCommandLine = CopyText(text);
    g_Relaunch = true;
    MemFree(g_RunnerOptions.exitFile);
    g_RunnerOptions.exitFile = nullptr;
    Paths_ResetForGameChange(); // the save folder and game name are derived anew
}

// ---------------------------------------------------------------------------------------------
// Crash handler: only async-signal-safe calls (write, strlen, _exit) once a signal arrives.

static void WriteText(const char* text) {
    if (!text) return;
    size_t n = strlen(text);
    while (n > 0) {
        ssize_t k = write(STDOUT_FILENO, text, n);
        if (k <= 0) return;
        text += k;
        n -= static_cast<size_t>(k);
    }
}

static void WriteHex(uint64_t v, int digits) {
    char buf[17];
    for (int i = digits - 1; i >= 0; --i) {
        buf[i] = "0123456789abcdef"[v & 15];
        v >>= 4;
    }
    buf[digits] = '\0';
    WriteText(buf);
}

static void CrashSignalHandler(int sig, siginfo_t* info, void*) {
    WriteText("\nException detected during headless!\nKWL stack frame is!\n");
    int depth = 0;
    for (ScriptFrame* f = g_ScriptFrameTop; f && depth < 256; f = f->prev, ++depth) {
        WriteText(f->name);
        WriteText("\n");
    }
    if (g_CurrentCodeUnit && g_CurrentCodeUnit->m_name) {
        WriteText("Failing function is\n");
        WriteText(g_CurrentCodeUnit->m_name);
        WriteText("\n");
    }
    WriteText("Exception happened code=");
    WriteHex(static_cast<uint32_t>(sig), 8);
    WriteText(" address=0x");
    WriteHex(reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr), 16);
    WriteText("\n");
    _exit(1);
}

void InstallCrashHandler() {
    static char altStack[64 * 1024];
    stack_t ss{};
    ss.ss_sp = altStack;
    ss.ss_size = sizeof altStack;
    sigaltstack(&ss, nullptr);
    struct sigaction sa {};
    sa.sa_sigaction = CrashSignalHandler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        sigaction(sig, &sa, nullptr);
}

namespace {
volatile sig_atomic_t s_quitSignalled = 0;

void QuitSignalHandler(int) {
    s_quitSignalled = 1;
    VM_RequestPump();
}
} // namespace

// A script that ends the process (an uncaught exception, the interpreter's fatal errors) never comes
// back to the shutdown: the sound device stops and the loaded sounds, shaders and particle systems
// and types (tables of bare pointers) go first. The other tables free what they own as the process
// ends.
[[noreturn]] static void ExitFromScript(int code) {
    Audio_Shutdown();
    Particles_Shutdown();
    Shader_ResetCurrent();
    Shader_FreeAll();
    NativeShaders_FreeAll();
    Batch_ReleaseBuffers();
    exit(code);
}

void InstallQuitSignalHandlers() {
    struct sigaction sa {};
    sa.sa_handler = QuitSignalHandler;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT})
        sigaction(sig, &sa, nullptr);
}

void Runner_ApplyQuitSignal() {
    if (!s_quitSignalled) return;
    g_Running = false;
    g_QuitReceived = true;
}

// ---------------------------------------------------------------------------------------------
// "@" expansion

int ExpandAtFileNames(const char* folder) {
    int dirFd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return 0;
    std::vector<std::string> names;
    if (DIR* d = fdopendir(dup(dirFd))) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.' && strchr(e->d_name, '@')) names.push_back(e->d_name);
        }
        closedir(d);
    }
    int moved = 0;
    for (const std::string& name : names) {
        struct stat st;
        // Plain files only: no folders, links, hidden or read-only files.
        if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            !(st.st_mode & S_IWUSR))
            continue;
        // Every part must be a real name: an empty, "." or ".." part would climb out of the folder
        // or land somewhere the name does not say.
        std::vector<std::string> parts;
        size_t start = 0;
        for (;;) {
            size_t at = name.find('@', start);
            parts.push_back(name.substr(start, at == std::string::npos ? std::string::npos : at - start));
            if (at == std::string::npos) break;
            start = at + 1;
        }
        bool safe = true;
        for (const std::string& p : parts)
            if (p.empty() || p == "." || p == "..") safe = false;
        if (!safe || name.size() >= 2048) continue;
        // Folder by folder, never following a link: a folder that is a symbolic link (to anywhere)
        // would carry the file out of the working folder.
        int at = dup(dirFd);
        for (size_t i = 0; at >= 0 && i + 1 < parts.size(); ++i) {
            mkdirat(at, parts[i].c_str(), 0755); // errors (already there) ignored
            int next = openat(at, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            close(at);
            at = next;
        }
        if (at < 0) continue;
        if (renameat(dirFd, name.c_str(), at, parts.back().c_str()) == 0) ++moved;
        close(at);
    }
    close(dirFd);
    return moved;
}

// ---------------------------------------------------------------------------------------------
// The restart loop

char* BuildCommandLine(int argc, char** argv) {
    std::string line;
    for (int i = 0; i < argc; ++i) {
        if (i) line += ' ';
        std::string a = argv[i];
        bool quote = a.empty();
        for (char c : a)
            if (static_cast<unsigned char>(c) <= 0x20) quote = true;
        std::string clean;
        for (char c : a)
            if (c != '"') clean += c; // a quote cannot be carried inside a token
        line += quote ? "\"" + clean + "\"" : clean;
    }
    return CopyText(line.c_str());
}

static void ApplyOptions() {
    const RunnerOptions& o = g_RunnerOptions;
    g_ErrorDialogOff = o.noErrors || o.headless;
    g_GCHeadless = o.headless;
    g_OldExec = o.oldExec;
    g_OutputDebugString = o.outputDebugString;
    Console_SetOutputLogFile(o.outputFile);
    Console_SetDebugLogFile(o.debugOutputFile);
    if (o.sleepMarginGiven) FramePacing_SleepMargin.store(o.sleepMargin);
    FrameLimit_ReadEnvironment();
    if (o.noAudio) g_AudioOff = true; // never cleared again
}

int RunnerMain(const char* commandLine, const char* executablePath) {
    g_ExitCode = 0;
    MarkMainThread();
    if (g_pCommandLine) MemFree(g_pCommandLine);
    g_pCommandLine = CopyText(commandLine ? commandLine : "");
    if (g_pExecutablePath) MemFree(g_pExecutablePath);
    g_pExecutablePath = CopyText(executablePath ? executablePath : "");
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) ExpandAtFileNames(cwd);

    do {
        g_Relaunch = false;
        g_QuitReceived = false;
        // The default data file: "data.win" beside the executable.
        SetGameFileName(nullptr);
        std::string exe = g_pExecutablePath;
        size_t slash = exe.find_last_of('/');
        std::string def =
            (slash == std::string::npos ? std::string(".") : exe.substr(0, slash)) + "/data.win";
        if (FILE* f = fopen(def.c_str(), "rb")) {
            fclose(f);
            SetGameFileName(def.c_str());
        }
        RunnerParseCommandLine(g_pCommandLine);
        ApplyOptions();
        if (g_RunnerOptions.crashHandler) InstallCrashHandler();
        InstallQuitSignalHandlers();
        // A write past the file size limit (ulimit -f) then fails as on a full disk: the save reports
        // its failure and the file it would have replaced stays, where the signal ended the game.
        signal(SIGXFSZ, SIG_IGN);
        g_ExitProcess = g_VMExitProcess = ExitFromScript;
        if (g_pGameFileName) {
            if (char* full = realpath(g_pGameFileName, nullptr)) {
                SetGameFileName(full);
                free(full);
            }
        }
        if (!RunnerInitSubsystems()) return 1;
        bool started = false;
        try {
            started = RunnerStartUp();
            if (!started) g_ExitCode = 1;
            if (started && !g_RunnerOptions.headless) RunMainLoop();
        } catch (const std::bad_alloc& e) {
            // Memory ran out outside the running code (a room's instances, a loader): the failure
            // is reported and the game shuts down as after any fatal error.
            if (!dynamic_cast<const MemAllocFailed*>(&e)) MemReportExhaustion(0);
            g_Running = false;
            if (g_ExitCode == 0) g_ExitCode = 1;
        }
        if (!g_Running && g_RunEndGame) g_RunEndGame();
        RunnerShutdown();
        RunnerPrepareGameChange();
        if (!started) break;
    } while (g_Relaunch);
    GCStopThread(); // the collector thread ends with the process, before static objects go
    Job_Shutdown(); // so do the job workers
    return g_ExitCode;
}
