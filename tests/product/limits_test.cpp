// The runner against hostile input and requests from outside: a termination request inside a
// script that never ends, data files that are not data files, overlong paths, the last instance id.
#include "kiln_test_paths.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Main.h"
#include "audio/wave_image.h"
#include "builder/Builder_Sprites.h"
#include "draw/asm_calls.h"
#include "product_support.h"
#include "support/sanitizer.h"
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

namespace product_limits_test {
// The address space the exhaustion test leaves the runner: what a windowed runner on the software
// renderer (two threads of it) needs to start, with some hundreds of megabytes to spare.
constexpr long kHogAddressSpaceKb = 2l << 20;
} // namespace product_limits_test

namespace product_limits_test {

// Starts the runner (with one more option, if given), waits for `ready` in its output, sends the
// signal (none for 0) and collects the rest. The exit code is -1 when the runner had not ended 20 s
// after the signal (it is then killed).
struct SignalRun {
    int code = -1;
    std::string out;
    double secondsAfterSignal = 0;
};
// An event's lines that print the text as a debug message.
std::string Say(const std::string& text) {
    return "    push.s \"" + text + "\"\n    conv.s.v\n    call show_debug_message 1\n    popz.v\n";
}
// The object's Clean Up event: it prints "clean-up ran".
std::string CleanUpSaying(const std::string& object) {
    return ".code kwl_Object_" + object + "_CleanUp_0\n" + Say("clean-up ran") + "    exit\n";
}

SignalRun RunUntilThenSignal(const std::string& file, const std::string& ready, int sig,
                             const char* option = nullptr) {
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
        execl(KILN_BINARY_DIR "/runner", "runner", "-game", file.c_str(), option,
              static_cast<char*>(nullptr));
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
    // A bare loop; a loop whose every turn is an expensive builtin (a 16 MB text made and dropped),
    // 4096 turns of which take far longer than the limit below; the bare loop again in a headless
    // run, whose only events are the first room's Create events and which pumps no window.
    const std::string bare = "forever: b forever\n";
    const std::string expensive = R"(forever: push.d 8000000
    conv.d.v
    push.s "ab"
    conv.s.v
    call string_repeat 2
    popz.v
    b forever
)";
    const std::string say = "\n" + Say("spinning");
    const std::string cleanUp = CleanUpSaying("oSpin");
    struct Case {
        const char* name;
        std::string code;
        kiln::EventDesc spinEvent;
        const char* option;
    } cases[] = {
        {"step", ".code kwl_Object_oSpin_Step_0" + say + bare + cleanUp, {3, 0, 0}, nullptr},
        {"expensive", ".code kwl_Object_oSpin_Step_0" + say + expensive + cleanUp, {3, 0, 0}, nullptr},
        {"headless", ".code kwl_Object_oSpin_Create_0" + say + bare + cleanUp, {0, 0, 0}, "-headless"}};
    for (const Case& c : cases) {
        std::string file = startup_test::WriteFile(
            std::string("spin_") + c.name + ".win",
            AssembledGame(c.code, BaseGame("Spin"),
                          OneObjectWorld("oSpin", {c.spinEvent, {12, 0, 1}}, {{0, 0, 0, 100001}})));
        for (int sig : {SIGTERM, SIGINT}) {
            SignalRun r = RunUntilThenSignal(file, "spinning", sig, c.option);
            EXPECT_EQ(r.code, 0) << c.name << " signal " << sig << "\n" << r.out;
            // The script stops within a second; the rest is the shutdown, which the sanitizer
            // build (with its leak check) makes take seconds. Unstopped, the runner is killed.
            EXPECT_LT(r.secondsAfterSignal, 10.0) << c.name << " signal " << sig;
            EXPECT_EQ(Count(r.out, "spinning"), 1u) << c.name << "\n" << r.out;
            // The usual shutdown: the room ends, so its instances get their clean-up.
            EXPECT_EQ(Count(r.out, "clean-up ran"), 1u) << c.name << "\n" << r.out;
        }
        unlink(file.c_str());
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

} // namespace product_limits_test

namespace product_limits_test {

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

const char* kTintPixel = R"(#version 330 core
in vec4 v_Colour;
out vec4 out_Colour;
void main() {
    out_Colour = v_Colour;
}
)";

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
    // `body` under a try whose catch (the exception in local e) runs `handler`.
    auto guarded = [](const std::string& body, const std::string& handler) {
        return ".code kwl_Object_o_Create_0\n    push.i -1\n    conv.i.v\n    push.i @catch\n    conv.i.v\n"
               "    call @@try_hook@@ 2\n    popz.v\n" +
               body +
               "    exit\ncatch: pop.v.v local.e\n    call @@try_unhook@@ 0\n    popz.v\n"
               "    call @@finish_catch@@ 0\n    popz.v\n" +
               handler + "    exit\n";
    };
    // An error caught as an exception struct and thrown again with no handler left: the process ends
    // from inside the event.
    const std::string rethrown = guarded(createMissing, "    push.l e\n    call @@throw@@ 1\n    popz.v\n");
    // A builtin whose error is caught: the text it made for the message is not kept (a text larger
    // than the pooled blocks, which the leak check cannot see).
    const std::string caughtFail =
        guarded("    push.s \"" + std::string(600, 'x') + "\"\n    conv.s.v\n    call $FAIL 1\n    popz.v\n",
                draw_test::Discard("game_end", {0}));
    struct Case {
        const char* name;
        std::string code;
        int exitCode;
    } cases[] = {{"uncaught", uncaught, 1},
                 {"fatal", fatal, 1},
                 {"rethrown", rethrown, 1},
                 {"caughtfail", caughtFail, 0}};
    for (const Case& c : cases) {
        kiln::GameDescription g = PathGame(c.name);
        // A shader and a sound are loaded before the first events run.
        g.graphics.shaders.push_back({"tint", 3, draw_test::kColouredVertexShader, kTintPixel, "", ""});
        kiln::SoundDesc sound;
        sound.name = "snd_tone";
        sound.data = MakeWave(1, 16, 44100, std::vector<uint8_t>(4096, 0));
        g.sounds.push_back(sound);
        std::string file = startup_test::WriteFile(
            std::string(c.name) + ".win",
            WithPath(AssembledGame(c.code, g, OneObjectWorld("o", {{0, 0, 0}}, {{1, 1, 0, 100001}}))));
        test_support::ProcessResult r =
            RunRunner(file, {}, {"KILNWORKS_TEST_FRAME_LIMIT=3", "ASAN_OPTIONS=detect_leaks=1"});
        EXPECT_EQ(r.code, c.exitCode) << c.name << "\n" << r.out;
        EXPECT_EQ(r.out.find("LeakSanitizer"), std::string::npos) << c.name << "\n" << r.out;
    }
}

} // namespace product_limits_test

namespace product_limits_test {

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

} // namespace product_limits_test

namespace product_limits_test {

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

} // namespace product_limits_test

namespace product_limits_test {

// A script that allocates without end under a limited address space (ulimit -v): the memory
// manager's report, then the shutdown that follows any fatal error, never a crash. Lists and
// 1 MB buffers made in one endless loop, and one 16 MB buffer reserved per step.
TEST(RunnerLimits, AScriptThatAllocatesWithoutEndEndsWithTheReport) {
#ifdef TEST_HAVE_ASAN
    GTEST_SKIP() << "the sanitizer reserves more address space than any limit leaves";
#endif
    auto buffer = [](int megabytes) {
        return "    push.i 1\n    conv.i.v\n    push.i 0\n    conv.i.v\n    push.d " +
               std::to_string(megabytes << 20) + "\n    conv.d.v\n    call buffer_create 3\n    popz.v\n";
    };
    const std::string loop = ".code kwl_Object_oHog_Step_0\nmore:    call ds_list_create 0\n    popz.v\n" +
                             buffer(1) + "    b more\n";
    const std::string perStep = ".code kwl_Object_oHog_Step_0\n" + buffer(16) + "    exit\n";
    const std::string cleanUp = CleanUpSaying("oHog");
    for (const auto& [name, code] : {std::pair{"loop", loop}, std::pair{"perstep", perStep}}) {
        std::string file = startup_test::WriteFile(
            std::string("hog_") + name + ".win",
            AssembledGame(code + cleanUp, BaseGame("Hog"),
                          OneObjectWorld("oHog", {{3, 0, 0}, {12, 0, 1}}, {{0, 0, 0, 100001}})));
        auto start = std::chrono::steady_clock::now();
        test_support::ProcessResult r = test_support::RunProcess(
            "/bin/sh",
            {"-c", "ulimit -v " + std::to_string(kHogAddressSpaceKb) + " && exec \"$0\" -game \"$1\"",
             KILN_BINARY_DIR "/runner", file},
            {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "LP_NUM_THREADS=2",
             "KILNWORKS_TEST_FRAME_LIMIT=100000"});
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        unlink(file.c_str());
        std::string tail = r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
        EXPECT_EQ(r.code, 1) << name << "\n" << tail;
        EXPECT_NE(r.out.find("Memory allocation failed: Attempting to allocate"), std::string::npos)
            << name << "\n"
            << tail;
        EXPECT_EQ(r.out.find("Exception detected"), std::string::npos) << name << "\n" << tail;
        EXPECT_EQ(Count(r.out, "clean-up ran"), 1u) << name << "\n" << tail;
        EXPECT_LT(seconds, 60.0) << name;
    }
}

// One draw_text call may take 16 MB of vertices, 116,508 characters: a longer text (a megabyte of
// it took seconds and filled the draw batch's ring) is refused with the error before anything is
// drawn, and quickly.
TEST(RunnerLimits, DrawTextOfAHugeStringIsRefusedByTheVertexMemoryItNeeds) {
    const struct {
        double characters;
        bool refused;
    } cases[] = {{116508, false}, {116509, true}, {1 << 20, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.characters);
        std::string code = ".code kwl_Object_o_Draw_0\n" + draw_test::Args({c.characters}) +
                           "    push.s \"A\"\n    conv.s.v\n    call string_repeat 2\n" +
                           draw_test::Args({0, 0}) + "    call draw_text 3\n    popz.v\n" +
                           draw_test::PrintAndEnd("drawn", 0);
        std::string file = startup_test::WriteFile(
            "huge_text.win",
            AssembledGame(code, BaseGame("HugeText"), OneObjectWorld("o", {{8, 0, 0}}, {{0, 0, 0, 100001}})));
        auto start = std::chrono::steady_clock::now();
        test_support::ProcessResult r = RunRunner(file, {}, {"KILNWORKS_TEST_FRAME_LIMIT=3"});
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        unlink(file.c_str());
        const bool said =
            r.out.find("Text of more than 116508 characters needs more than the 16777216 bytes of "
                       "vertex memory one text drawing call may take") != std::string::npos;
        EXPECT_EQ(said, c.refused) << r.out.substr(0, 3000);
        EXPECT_EQ(Count(r.out, "drawn"), 1u) << "the event goes on past the error\n" << r.out.substr(0, 3000);
        // Refusing is quick; drawing the longest text allowed takes a while on a loaded machine.
#ifdef TEST_HAVE_ASAN
        EXPECT_LT(seconds, 60.0);
#else
        EXPECT_LT(seconds, c.refused ? 10.0 : 60.0);
#endif
    }
}

} // namespace product_limits_test

namespace product_limits_test {

// Shutdown frees every texture: those of 16,000 sprites of the data file (a page each) must go in
// constant time each, not by a walk of the list of all textures.
TEST(RunnerLimits, ShutdownFreesManyTexturesQuickly) {
    const std::string code = ".code kwl_Object_o_Create_0\n" + draw_test::PrintAndEnd("sprites loaded", 0);
    kiln::GameDescription g = BaseGame("Textures");
    for (int i = 0; i < 16000; ++i) {
        kiln::SpriteDesc sprite;
        sprite.name = "spr" + std::to_string(i);
        sprite.width = sprite.height = 2;
        sprite.collisionKind = 0;
        sprite.frameCount = 1;
        kiln::AddSpriteFrames(g.graphics, sprite, {std::vector<uint8_t>(16, 255)});
        g.sprites.push_back(sprite);
    }
    std::string file = startup_test::WriteFile(
        "textures.win", AssembledGame(code, g, OneObjectWorld("o", {{0, 0, 0}}, {{0, 0, 0, 100001}})));
    SignalRun r = RunUntilThenSignal(file, "sprites loaded", 0);
    unlink(file.c_str());
    EXPECT_EQ(r.code, 4) << r.out.substr(0, 3000);
    EXPECT_EQ(Count(r.out, "sprites loaded"), 1u) << r.out.substr(0, 3000);
    // The walk took 34 s here at this count; the sanitized runner frees every block more slowly.
#ifdef TEST_HAVE_ASAN
    EXPECT_LT(r.secondsAfterSignal, 15.0) << "the shutdown";
#else
    EXPECT_LT(r.secondsAfterSignal, 5.0) << "the shutdown";
#endif
}

} // namespace product_limits_test
