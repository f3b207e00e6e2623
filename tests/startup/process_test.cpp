// The runner as a process: start-up and shutdown, headless and windowed runs, failures' exit codes,
// the "@" expansion and the game-change hand-over.
#include "kiln_test_paths.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Run/Run_GameChange.h"
#include "Files/Video/Video_Player.h"
#include "Kilnworks.h"
#include "fixture.h"
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace startup_test;

namespace {

// Checks the runner from outside by exit code, printed text and the files it leaves. Most tests
// build a small data file in the shared temp folder and start the runner binary on it through a
// shell, which RunRunner wraps. The crash test forks and execs by itself, and the hand-over tests
// call GameChange functions from this process or from a death-test child. The last tests call
// file-name expansion and video code directly. The temp folder is shared, so each test keeps to
// its own file names.
struct RunResult {
    int code;
    std::string out;
};

// Runs the runner binary with the arguments; standard output and error are captured together.
RunResult RunRunner(const std::string& args, const std::string& env = "") {
    // The shell reads this line, so `env` can hold variable assignments or a command prefix such
    // as "timeout -s KILL 20". Nothing is quoted here: a path with spaces must come already quoted
    // in `args`. popen reads only standard output, so 2>&1 is what brings the error text into
    // `out`.
    std::string cmd = env + " " KILN_BINARY_DIR "/runner " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    // The -1 stays when popen fails, so a check for 0 or 1 fails as well.
    RunResult r{-1, {}};
    if (!p) return r;
    char buf[4096];
    size_t n;
    // Read to the end before pclose, because a child with much to print blocks once the pipe is
    // full.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    int status = pclose(p);
    // A death by signal becomes 128 plus the signal number, the way shells report it: SIGSEGV, 11,
    // gives 139. It therefore can't be mistaken for the codes 0 and 1 that the tests expect.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(RunnerProcess, HeadlessStartsUpAndShutsDown) {
    std::string game = WriteFile("headless.win", kiln::BuildDataFile(CompiledGame()));
    RunResult r = RunRunner("-game " + game + " -headless -debugoutput " + TempDir() + "/debug.log");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(Has(r.out, "Entering main loop.")) << r.out;
    // Only the presence of these lines is checked, not their order.
    for (const char* line :
         {"RunnerLoadGame: ", "Get Header Information", "InitKWLFunctions", "Create Window", "LoadGameData()",
          "Process Chunk: GEN8", "Run_Start", "Finished PrepareGame()"})
        EXPECT_TRUE(Has(r.out, line)) << line << "\n" << r.out;
    EXPECT_FALSE(Has(r.out, "###game_end###")) << "headless runs no frames";
}

TEST(RunnerProcess, TheDefaultDataFileLiesBesideTheRunner) {
    std::string dir = TempDir() + "/beside";
    // The folder has to exist first, since WriteFile makes none and returns the path even when it
    // could not open the file.
    mkdir(dir.c_str(), 0755);
    WriteFile("beside/data.win", kiln::BuildDataFile(CompiledGame()));
    testing::internal::CaptureStdout();
    // Called in this process, not through RunRunner, so that g_RunnerOptions can be read
    // afterwards. The second argument is the program's path. No file of that name is made, as only
    // its folder matters for finding data.win.
    int code = RunnerMain("runner -headless -debug", (dir + "/runner").c_str());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 0) << out;
    EXPECT_TRUE(Has(out, "Entering main loop.")) << out;
    EXPECT_FALSE(g_RunnerOptions.debug) << "-debug has no effect once data.win is known";
}

TEST(RunnerProcess, FailuresEndWithCodeOne) {
    std::vector<uint8_t> bad = kiln::BuildDataFile(CompiledGame());
    // Offset 4 holds the FORM length. Raising it by 100 makes the header claim more bytes than the
    // builder declared, while the rest of the file stays intact.
    PutU32(bad, 4, ReadU32(bad, 4) + 100);
    const std::string fifo = TempDir() + "/pipe.win";
    // A pipe left by an earlier run would make mkfifo fail.
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string args;
        const char* message;
    };
    const Case cases[] = {
        {"-headless", "no data file"},
        {"-headless -game " + TempDir() + "/nothing.win", "cannot open"},
        {"-headless -game " + WriteFile("badform.win", bad), "FORM length"},
        {"-headless -game " + TempDir(), "not a regular file"},
        // A pipe named as the data file: opening it waited for a writer that never comes.
        {"-headless -game " + fifo, "not a regular file"},
    };
    for (const Case& c : cases) {
        // A runner that hangs is killed after 20 seconds. Its code is then not 1, so the case
        // fails instead of stalling the whole suite.
        RunResult r = RunRunner(c.args, "timeout -s KILL 20");
        EXPECT_EQ(r.code, 1) << c.args << "\n" << r.out;
        EXPECT_TRUE(Has(r.out, c.message)) << c.args << "\n" << r.out;
        EXPECT_FALSE(Has(r.out, "Entering main loop.")) << r.out;
    }
}

TEST(RunnerProcess, WindowedRunEndsAtTheTestFrameLimit) {
    kiln::GameDescription g = CompiledGame();
    std::string game = WriteFile("budget.win", kiln::BuildDataFile(g));
    // The offscreen driver gives SDL a window without a display, and the frame limit is what makes
    // the main loop end by itself, with game end code 0.
    RunResult r =
        RunRunner("-game \"" + game + "\"", "SDL_VIDEODRIVER=offscreen KILNWORKS_TEST_FRAME_LIMIT=5");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(Has(r.out, "Entering main loop.")) << r.out;
    EXPECT_TRUE(Has(r.out, "###game_end###0")) << r.out;

    // With -exit the game's end relaunches inside the process with that data file.
    kiln::GameDescription second = CompiledGame();
    second.name = "SecondGame";
    std::string next = WriteFile("second.win", kiln::BuildDataFile(second));
    // Both games run in one process and share its environment, so the limit of 2 frames ends the
    // second game too.
    r = RunRunner("-game " + game + " -exit " + next + " -debugoutput /dev/null",
                  "SDL_VIDEODRIVER=offscreen KILNWORKS_TEST_FRAME_LIMIT=2");
    EXPECT_EQ(r.code, 0) << r.out;
    size_t first = r.out.find("Entering main loop.");
    ASSERT_NE(first, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Entering main loop.", first + 1), std::string::npos) << r.out;
    // If the first marker is missing, `end` is npos and end + 1 wraps to 0. The second search then
    // covers the whole text and finds nothing either, so the check still fails.
    size_t end = r.out.find("###game_end###0");
    EXPECT_NE(r.out.find("###game_end###0", end + 1), std::string::npos) << "both games ended\n" << r.out;
}

TEST(RunnerProcess, AnInheritedBlockThatCannotBeMappedEndsTheRunner) {
    std::string game = WriteFile("block.win", kiln::BuildDataFile(CompiledGame()));
    for (const char* handle : {"ZZZ", "3E7", ""}) {
        RunResult r = RunRunner("-game " + game + " -headless -debugoutput /dev/null",
                                std::string("KILNWORKS_RUNNER_BLOCK_HANDLE=") + handle);
        // A handle that was passed but can't be mapped is fatal: the runner must not go on with a
        // block of its own.
        EXPECT_EQ(r.code, 1) << handle << "\n" << r.out;
        EXPECT_TRUE(Has(r.out, "Unable to map inherited SharedRunnerBlock")) << r.out;
    }
}

TEST(RunnerProcess, TheCrashHandlerReportsAndExitsWithCodeOne) {
    std::string game = WriteFile("crash.win", kiln::BuildDataFile(CompiledGame()));
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    // Forked by hand because the signal must reach the runner itself. RunRunner gives no process
    // id, and popen puts a shell in between.
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        close(out[0]);
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        execl(KILN_BINARY_DIR "/runner", "runner", "-game", game.c_str(), "-minidump",
              static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit leaves without running the exit handlers and buffer
        // flushes this child copied from the test process.
        _exit(127);
    }
    // The parent must drop its write end, or read would never report the end of the output and the
    // loops below would hang.
    close(out[1]);
    std::string text;
    char buf[4096];
    // Wait until the frame loop runs, then crash the process from outside.
    while (!Has(text, "Entering main loop.")) {
        ssize_t n = read(out[0], buf, sizeof buf);
        // The runner ended or the read failed before the main loop began. The checks below then
        // fail and print the text so far.
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    kill(pid, SIGSEGV);
    // Drain the pipe before waitpid: a runner blocked on a full pipe could not exit.
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // The handler has to end the process with an ordinary exit. A runner that still died of the
    // signal fails here.
    ASSERT_TRUE(WIFEXITED(status)) << text;
    EXPECT_EQ(WEXITSTATUS(status), 1) << text;
    EXPECT_TRUE(Has(text, "Exception detected during headless!\nKWL stack frame is!\n")) << text;
    // 0000000b is 11 in hexadecimal, the number of SIGSEGV.
    EXPECT_TRUE(Has(text, "Exception happened code=0000000b")) << text;
}

TEST(GameChange, TheNewRunnerTakesOverAtItsFirstPresent) {
    ASSERT_TRUE(SharedRunnerBlock_Open());
    ASSERT_TRUE(g_SharedBlockFresh);
    kiln::GameDescription g = CompiledGame();
    std::string game = WriteFile("change.win", kiln::BuildDataFile(g));
    g_pSharedBlock->clientWidth = 300;
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    // The new runner inherits these variables. Three frames take it past its first present, and
    // after that it ends by itself.
    setenv("KILNWORKS_TEST_FRAME_LIMIT", "3", 1);
    const char* args[] = {"-game", game.c_str(), nullptr};
    EXPECT_EQ(GameChange_Start(KILN_BINARY_DIR "/runner", args, TempDir().c_str(), 20000),
              GameChangeResult::HandedOver);
    EXPECT_EQ(getenv(kSharedBlockVariable), nullptr) << "the handle is not left for later children";

    const char* none[] = {nullptr};
    // A child that exits without presenting is told apart from one that is still alive when the
    // wait runs out, as the 5-second sleep is against a limit of 200. A program that can't be
    // started counts as an exited child.
    EXPECT_EQ(GameChange_Start("/bin/true", none, nullptr, 20000), GameChangeResult::ChildExited);
    const char* sleepArgs[] = {"5", nullptr};
    EXPECT_EQ(GameChange_Start("/bin/sleep", sleepArgs, nullptr, 200), GameChangeResult::TimedOut);
    EXPECT_EQ(GameChange_Start("/nonexistent/runner", none, nullptr, 20000), GameChangeResult::ChildExited);
    // Cleared so that later tests in this process, and the runners they start, do not inherit the
    // frame limit.
    unsetenv("KILNWORKS_TEST_FRAME_LIMIT");
    SharedRunnerBlock_Close();
}

TEST(GameChange, TheOldRunnerEndsOnlyOnceTheNewOneHasTakenOver) {
    kiln::GameDescription g = CompiledGame();
    std::string game = WriteFile("change2.win", kiln::BuildDataFile(g));
    std::string args = "-game \"" + game + "\"";
    // A successful relaunch ends the calling process, so it runs in a death-test child, which also
    // keeps its setenv calls out of this process. Code 0 can only come from the relaunch itself; a
    // return from it would reach _exit(3).
    EXPECT_EXIT(
        {
            SharedRunnerBlock_Open();
            setenv("SDL_VIDEODRIVER", "offscreen", 1);
            setenv("KILNWORKS_TEST_FRAME_LIMIT", "2", 1);
            GameChange_Relaunch(KILN_BINARY_DIR "/runner", args.c_str(), TempDir().c_str());
            _exit(3);
        },
        testing::ExitedWithCode(0), "");
    // /bin/false exits without taking over, so the relaunch must return and the child reaches
    // _exit(3).
    EXPECT_EXIT(
        {
            SharedRunnerBlock_Open();
            GameChange_Relaunch("/bin/false", "", nullptr);
            _exit(3); // the game goes on
        },
        testing::ExitedWithCode(3), "");
}

TEST(AtExpansion, PlainFilesMoveIntoTheFoldersTheirNamesDescribe) {
    std::string dir = TempDir() + "/at";
    mkdir(dir.c_str(), 0755);
    struct Case {
        const char* name;
        mode_t mode;
        const char* expect; // where the file is afterwards
    };
    const Case cases[] = {
        {"a@b.txt", 0644, "a/b.txt"}, {"x@y@z.dat", 0644, "x/y/z.dat"}, {"plain.txt", 0644, "plain.txt"},
        {"ro@file", 0444, "ro@file"}, {".hidden@f", 0644, ".hidden@f"}, {"..@escape", 0644, "..@escape"},
        {"@lead", 0644, "@lead"},     {"trail@", 0644, "trail@"},       {"a@.@b", 0644, "a@.@b"},
        {"q@@r", 0644, "q@@r"},
    };
    // The mode is set after writing, since a file of mode 0444 could not be opened for writing by
    // an ordinary user.
    for (const Case& c : cases) {
        std::string p = dir + "/" + c.name;
        std::ofstream(p) << "x";
        chmod(p.c_str(), c.mode);
    }
    EXPECT_EQ(ExpandAtFileNames(dir.c_str()), 2);
    for (const Case& c : cases) {
        struct stat st;
        EXPECT_EQ(stat((dir + "/" + c.expect).c_str(), &st), 0) << c.name;
    }
    struct stat st;
    // This is where "..@escape" would land if its first part were taken as the parent folder.
    EXPECT_NE(stat((TempDir() + "/escape").c_str(), &st), 0);
}

TEST(AtExpansion, ALinkedFolderNeverCarriesAFileOut) {
    std::string dir = TempDir() + "/at_link", outside = TempDir() + "/at_outside";
    mkdir(dir.c_str(), 0755);
    mkdir(outside.c_str(), 0755);
    mkdir((dir + "/real").c_str(), 0755);
    ASSERT_EQ(symlink(outside.c_str(), (dir + "/link").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (dir + "/real/deeper").c_str()), 0);
    for (const char* name : {"link@stolen.txt", "real@deeper@stolen2.txt", "real@kept.txt"})
        std::ofstream(dir + "/" + name) << "x";
    EXPECT_EQ(ExpandAtFileNames(dir.c_str()), 1);
    struct stat st;
    EXPECT_NE(stat((outside + "/stolen.txt").c_str(), &st), 0);
    EXPECT_NE(stat((outside + "/stolen2.txt").c_str(), &st), 0);
    EXPECT_EQ(stat((dir + "/link@stolen.txt").c_str(), &st), 0) << "left where it was";
    EXPECT_EQ(stat((dir + "/real/kept.txt").c_str(), &st), 0);
}

} // namespace

// Starting costs what the game needs: FFmpeg, libcurl and their many dependencies are mapped when a
// game first plays a video or makes a request, never at start. Here a video of a missing file: the
// libraries load, then the file is refused.
TEST(StartupLibraries, VideoAndHttpLibrariesLoadWithTheirFirstUse) {
    // Linux lists each file mapped into the process in /proc/self/maps, so a loaded library shows
    // up there by name.
    auto mapped = [](const char* library) {
        std::ifstream maps("/proc/self/maps");
        std::string all((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
        return all.find(library) != std::string::npos;
    };
    // This holds only while nothing earlier in the same process has loaded either library, so a
    // test that plays a video or makes a request must not run before it in this process.
    EXPECT_FALSE(mapped("libcurl"));
    EXPECT_FALSE(mapped("libavformat"));
    Video_Open("/nonexistent/clip.mkv");
    EXPECT_TRUE(mapped("libavformat"));
    EXPECT_EQ(Video_GetStatus(), 0); // refused: no player
    Video_Shutdown();
}
