// The runner against hostile input and requests from outside: a termination request inside a
// script that never ends, data files that are not data files, overlong paths, the last instance id.
#include "kiln_test_paths.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Main.h"
#include "product_support.h"
#include "values/values_support.h"
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace product_test;

namespace {

// Starts the runner, waits for `ready` in its output, sends the signal and collects the rest. The
// exit code is -1 when the runner had not ended 20 s after the signal (it is then killed).
struct SignalRun {
    int code = -1;
    std::string out;
    double secondsAfterSignal = 0;
};
SignalRun RunUntilThenSignal(const std::string& file, const std::string& ready, int sig) {
    SignalRun r;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return r;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        dup2(pipeFds[1], STDERR_FILENO);
        close(pipeFds[0]);
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        execl(KILN_BINARY_DIR "/runner", "runner", "-game", file.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    // False once the output has ended (the runner closed it by ending).
    auto readSome = [&](int timeoutMs) {
        pollfd p{pipeFds[0], POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return true;
        char buf[4096];
        ssize_t n = read(pipeFds[0], buf, sizeof buf);
        if (n <= 0) return false;
        r.out.append(buf, static_cast<size_t>(n));
        return true;
    };
    auto start = std::chrono::steady_clock::now();
    while (r.out.find(ready) == std::string::npos &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(20) && readSome(1000)) {
    }
    kill(pid, sig);
    auto signalled = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - signalled < std::chrono::seconds(20) && readSome(1000)) {
    }
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() - signalled < std::chrono::seconds(20))
        usleep(20000);
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        r.code = -1;
    } else {
        r.secondsAfterSignal =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    close(pipeFds[0]);
    return r;
}

TEST(RunnerLimits, TerminationRequestsEndAScriptThatNeverEnds) {
    const std::string code = R"(
.code kwl_Object_oSpin_Step_0
    push.s "spinning"
    conv.s.v
    call show_debug_message 1
    popz.v
forever: b forever
.code kwl_Object_oSpin_CleanUp_0
    push.s "clean-up ran"
    conv.s.v
    call show_debug_message 1
    popz.v
    exit
)";
    std::string file = startup_test::WriteFile(
        "spin.win", AssembledGame(code, BaseGame("Spin"),
                                  OneObjectWorld("oSpin", {{3, 0, 0}, {12, 0, 1}}, {{0, 0, 0, 100001}})));
    for (int sig : {SIGTERM, SIGINT}) {
        SignalRun r = RunUntilThenSignal(file, "spinning", sig);
        EXPECT_EQ(r.code, 0) << "signal " << sig << "\n" << r.out;
        EXPECT_EQ(Count(r.out, "spinning"), 1u) << r.out;
        // The usual shutdown: the room ends, so its instances get their clean-up.
        EXPECT_EQ(Count(r.out, "clean-up ran"), 1u) << r.out;
    }
}

TEST(RunnerLimits, AHugeFileThatIsNotADataFileIsRefusedWithoutReadingIt) {
    struct Case {
        const char* name;
        const char* header; // first 8 bytes, or null for zeros
    } cases[] = {{"zeros.win", nullptr}, {"badlength.win", "FORM\x10\x00\x00\x00"}};
    for (const Case& c : cases) {
        std::string path = startup_test::TempDir() + "/" + c.name;
        int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        if (c.header) {
            ASSERT_EQ(write(fd, c.header, 8), 8);
        }
        ASSERT_EQ(ftruncate(fd, 3ll << 30), 0); // 3 GB, sparse
        close(fd);
        rusage before{};
        getrusage(RUSAGE_CHILDREN, &before);
        auto start = std::chrono::steady_clock::now();
        test_support::ProcessResult r = RunRunner(path, {"-headless"});
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rusage after{};
        getrusage(RUSAGE_CHILDREN, &after);
        unlink(path.c_str());
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_NE(r.out.find("FORM"), std::string::npos) << r.out;
        EXPECT_LT(seconds, 10.0) << c.name; // the sanitizer build on a loaded machine is slow to start
        EXPECT_LT(after.ru_maxrss, 1024l * 1024) << "kilobytes: the file was read in";
    }
}

TEST(RunnerLimits, ErrorsAboutOverlongPathsGiveTheReasonFirst) {
    std::string path = "/tmp";
    while (path.size() < 5000)
        path += "/" + std::string(200, 'd');
    path += "/game.win";
    test_support::ProcessResult r = RunRunner(path, {"-headless"});
    EXPECT_EQ(r.code, 1) << r.out.substr(0, 300);
    // The command line cuts the name at 4095 bytes, so the system answers that it does not exist;
    // the cut echo of the name still ends its line.
    EXPECT_NE(r.out.find("\ncannot open the data file (No such file or directory): /tmp/dd"),
              std::string::npos)
        << r.out.substr(0, 600);
}

TEST(RunnerLimits, TheLastInstanceIdIsNeverHandedOutTwice) {
    kiln::GameDescription g = BaseGame("LastId");
    g.lastInstanceId = 2147483646;
    std::string file =
        startup_test::WriteFile("last_id.win", AssembledGame(".code kwl_Object_o_Create_0\n    exit\n", g,
                                                             OneObjectWorld("o", {{0, 0, 0}}, {})));
    StartedRunner runner(file);
    ASSERT_TRUE(runner.started);
    ErrorCapture errors;
    CInstance* last = Instance_Create(1, 1, 0);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->id, 2147483647);
    EXPECT_EQ(errors.Take(), "");
    EXPECT_EQ(Instance_Create(2, 2, 0), nullptr);
    EXPECT_NE(errors.Take().find("every instance id has been used"), std::string::npos);
    EXPECT_EQ(LastInstanceId, 2147483647);
    EXPECT_EQ(Run_CurrentRoom->active.count, 1);
}

} // namespace

namespace {

// A PATH chunk with one two-point path, its offsets made absolute once the file is laid out.
std::vector<uint8_t> WithPath(std::vector<uint8_t> bytes) {
    size_t at = startup_test::FindChunk(bytes, "PATH");
    if (at) startup_test::PutU32(bytes, at + 4, static_cast<uint32_t>(at + 8));
    return bytes;
}

kiln::GameDescription PathGame(const char* name) {
    kiln::GameDescription g = BaseGame(name);
    std::vector<uint8_t> path;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            path.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    u32(1);
    u32(0); // patched: the record's offset
    u32(0); // no name
    u32(0);
    u32(0);
    u32(4);
    u32(2);
    for (float f : {0.f, 0.f, 100.f, 50.f, 50.f, 100.f}) {
        uint32_t bits;
        memcpy(&bits, &f, 4);
        u32(bits);
    }
    g.chunks.push_back({"PATH", path});
    return g;
}

// Under the sanitizer build the runner's own exit is checked for leaks: a game that ends through a
// fatal error, an uncaught exception or a refused data file frees what it loaded.
TEST(RunnerLimits, FatalEndsFreeWhatWasLoaded) {
    const std::string uncaught = R"(
.code kwl_Object_o_Create_0
    push.i 5
    conv.i.v
    call @@throw@@ 1
    popz.v
    exit
)";
    // An instance of an object that does not exist: a fatal error.
    const std::string createMissing = R"(
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    push.i 77
    conv.i.v
    call instance_create_depth 4
    popz.v
    )";
    const std::string fatal = ".code kwl_Object_o_Create_0" + createMissing + "exit\n";
    // An error caught as an exception struct and thrown again with no handler left: the process ends
    // from inside the event.
    const std::string rethrown = R"(
.code kwl_Object_o_Create_0
    push.i -1
    conv.i.v
    push.i @catch
    conv.i.v
    call @@try_hook@@ 2
    popz.v)" + createMissing + R"(exit
catch: pop.v.v local.e
    call @@try_unhook@@ 0
    popz.v
    call @@finish_catch@@ 0
    popz.v
    push.l e
    call @@throw@@ 1
    popz.v
    exit
)";
    struct Case {
        const char* name;
        std::string code;
        int exitCode;
    } cases[] = {{"uncaught", uncaught, 1}, {"fatal", fatal, 1}, {"rethrown", rethrown, 1}};
    for (const Case& c : cases) {
        kiln::GameDescription g = PathGame(c.name);
        std::string file = startup_test::WriteFile(
            std::string(c.name) + ".win",
            WithPath(AssembledGame(c.code, g, OneObjectWorld("o", {{0, 0, 0}}, {{1, 1, 0, 100001}}))));
        test_support::ProcessResult r =
            RunRunner(file, {}, {"KILNWORKS_TEST_FRAME_LIMIT=3", "ASAN_OPTIONS=detect_leaks=1"});
        EXPECT_EQ(r.code, c.exitCode) << c.name << "\n" << r.out;
        EXPECT_EQ(r.out.find("LeakSanitizer"), std::string::npos) << c.name << "\n" << r.out;
    }
}

} // namespace

namespace {

// Room starts in a game that makes and drops arrays and structs all the time, with the collector
// thread running: every value released by the events at room start must still be live.
TEST(RunnerLimits, RoomStartsInACollectorChurningGame) {
    const std::string code = R"(
.code kwl_Object_oChurn_Create_0
    push.i 1
    conv.i.v
    push.i 2
    conv.i.v
    push.s "x"
    conv.s.v
    call @@NewKWLArray@@ 3
    pop.v.v self.a
    push.v self.a
    push.v self.a
    call @@NewKWLArray@@ 2
    pop.v.v global.g
    call @@NewKWLObject@@ 0
    pop.v.v self.s
    push.v global.g
    pop.v.v self.s
    exit
.code kwl_Object_oChurn_Step_0
    push.v self.a
    push.i 5
    conv.i.v
    call @@NewKWLArray@@ 2
    pop.v.v self.a
    push.v global.restarts
    push.i 1
    add.i.v
    pop.v.v global.restarts
    push.v global.restarts
    push.i 60
    set.i.v gt
    bf again
    push.i 0
    conv.i.v
    call game_end 1
    popz.v
    exit
again: call room_restart 0
    popz.v
    exit
.code kwl_GlobalScript_init
    push.i 0
    conv.i.v
    pop.v.v global.restarts
    exit
)";
    std::vector<kiln::RoomInstanceDesc> instances;
    for (int k = 0; k < 200; ++k)
        instances.push_back({k % 640, k / 2, 0, 100001 + k});
    kiln::GameDescription g = BaseGame("Churn");
    g.globalScripts = {2};
    std::string file = startup_test::WriteFile(
        "churn.win", AssembledGame(code, g, OneObjectWorld("oChurn", {{0, 0, 0}, {3, 0, 1}}, instances)));
    test_support::ProcessResult r = RunRunner(file);
    EXPECT_EQ(r.code, 0) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out.substr(0, 3000);
}

} // namespace

namespace {

// An event's code that ends with narrower items than a whole value on the interpreter's stack (a
// damaged or hand-written unit): its leftovers are not a value and must not be released as one.
TEST(RunnerLimits, AnEventEndingWithLeftoversOnTheStack) {
    const std::string code = R"(
.code kwl_Object_oLeft_Create_0
    push.i 1
    conv.i.v
    push.i 2
    conv.i.v
    call @@NewKWLArray@@ 2
    push.i 7
    exit
.code kwl_Object_oLeft_Step_0
    push.i 1
    conv.i.v
    call @@NewKWLArray@@ 1
    push.i -1
    exit
)";
    std::vector<kiln::RoomInstanceDesc> instances;
    for (int k = 0; k < 20; ++k)
        instances.push_back({k, k, 0, 100001 + k});
    std::string file = startup_test::WriteFile(
        "leftover.win", AssembledGame(code, BaseGame("Leftover"),
                                      OneObjectWorld("oLeft", {{0, 0, 0}, {3, 0, 1}}, instances)));
    test_support::ProcessResult r = RunRunner(file, {}, {"KILNWORKS_TEST_FRAME_LIMIT=10"});
    EXPECT_EQ(r.code, 0) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
}

} // namespace
