// The runner as shipped, started with "-debugger", serves a tool on loopback: the tool reads the game's
// description, sets a breakpoint in the Step event, finds the game stopped there with its variables,
// evaluates watches, continues to the next stop, gets the game's console output, and sees a script error
// held in the debugger instead of a dialog.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <fstream>
#include <sys/stat.h>
#include "builder/Builder_Assembler.h"
#include "kilndbg/DebugClient.h"
#include "kiln_test_paths.h"
#include "run_process.h"
#include "startup/one_object_game.h"
#include <gtest/gtest.h>

namespace devtools_debugger_process_test {

using debug_client::Client;
using debug_client::Reply;
using debug_client::Request;

// The runner as a child whose output a thread collects.
struct Runner {
    pid_t pid = -1;
    int out = -1;
    std::string text;
    std::thread reader;
    int code = -1;

    // `extra` variables (NAME=value) replace the runner's own of that name.
    bool Start(const std::vector<std::string>& args, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> env;
        for (const char* own :
             {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "KILNWORKS_TEST_FRAME_LIMIT=100000"}) {
            const std::string name(own, strchr(own, '=') + 1);
            if (std::none_of(extra.begin(), extra.end(),
                             [&](const std::string& e) { return e.rfind(name, 0) == 0; }))
                env.push_back(own);
        }
        env.insert(env.end(), extra.begin(), extra.end());
        std::string error;
        pid = test_support::SpawnCapturing(KILN_BINARY_DIR "/runner", args, env, &out, &error);
        if (pid < 0) return false;
        reader = std::thread([this] {
            char buf[4096];
            for (;;) {
                ssize_t n = read(out, buf, sizeof buf);
                if (n > 0)
                    text.append(buf, static_cast<size_t>(n));
                else if (n == 0 || errno != EINTR)
                    break;
            }
        });
        return true;
    }
    // The runner on `file` with the link on a free port (in *port), and the arguments that follow.
    bool StartLinked(const std::string& file, int* port, std::vector<std::string> args = {},
                     const std::vector<std::string>& extra = {}) {
        *port = debug_client::FreeLoopbackPort();
        if (*port <= 0) return false;
        args.insert(args.begin(), {"-game", file, "-debugger", std::to_string(*port)});
        return Start(args, extra);
    }
    // Ends a game that would run on (SIGTERM: it stops cleanly) and waits for it.
    void Stop() {
        kill(pid, SIGTERM);
        Wait(60);
    }
    // A test that stops early leaves no runner behind, nor a reader thread to end the test program.
    ~Runner() {
        if (reader.joinable()) Wait(0);
    }
    // Waits for the exit; a runner still there after the time is killed (the test then fails).
    void Wait(int seconds) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        reader.join();
        close(out);
    }
};

struct Description {
    uint64_t stepAddress = 0;
    std::map<std::string, int32_t> variables; // script variable names and ids
    std::vector<std::string> units;
    std::map<uint32_t, std::string> creationNames; // instance id -> its creation code's name
};

Description ReadDescription(Reply r) {
    Description d;
    EXPECT_EQ(r.U32(), 2u);
    EXPECT_EQ(r.U32(), 0x5645525Fu);
    EXPECT_EQ(r.U32(), 18u);
    r.U32();
    EXPECT_EQ(r.U32(), 0x434F4445u);
    for (uint32_t n = r.U32(); r.ok && n > 0; --n) {
        r.U32();
        d.units.push_back(r.Text());
    }
    EXPECT_EQ(r.U32(), 0x4F424A5Fu);
    for (uint32_t n = r.U32(); r.ok && n > 0; --n) {
        for (int i = 0; i < 6; ++i)
            r.U32();
        std::string name = r.Text();
        for (uint32_t type = 0; type < 15; ++type)
            for (uint32_t events = r.U32(); r.ok && events > 0; --events) {
                uint32_t subtype = r.U32();
                r.U32();
                uint64_t address = r.U64();
                r.Text();
                if (name == "oDbg" && type == 3 && subtype == 0) d.stepAddress = address;
            }
    }
    EXPECT_EQ(r.U32(), 0x53435254u);
    for (uint32_t n = r.U32(); r.ok && n > 0; --n) {
        if (r.U32() != 0xFFFFFFFFu) {
            r.U64();
            r.U64();
        }
        r.Text();
    }
    EXPECT_EQ(r.U32(), 0x46554E43u);
    for (uint32_t n = r.U32(); r.ok && n > 0; --n)
        r.Text();
    for (int32_t m = r.S32(); r.ok && m > 0; --m) {
        int32_t id = r.S32();
        d.variables[r.Text()] = id;
    }
    EXPECT_EQ(r.U32(), 0x43434F44u);
    for (uint32_t rooms = r.U32(); r.ok && rooms > 0; --rooms) {
        r.Text();
        if (r.U32() != 0xFFFFFFFFu) r.U64();
        for (uint32_t n = r.U32(); r.ok && n > 0; --n) {
            r.U32();
            r.U64();
            std::string name = r.Text();
            d.creationNames[r.U32()] = name;
        }
    }
    EXPECT_EQ(r.U32(), 0x544D4C4Eu);
    EXPECT_TRUE(r.ok);
    return d;
}

// The game's description, asked for on the connection.
Description Describe(Client& c) {
    Request describe(2);
    return ReadDescription(c.Ask(describe));
}

struct State {
    bool ok = false;
    bool paused = false;
    uint64_t address = 0;
    uint32_t offset = 0;
    uint32_t self = 0;
    std::map<int32_t, double> globals; // id - 100000 -> number
    std::string console, error;
};

State ReadState(Reply r) {
    State s;
    EXPECT_EQ(r.U32(), 11u);
    s.paused = r.U32() != 0;
    if (s.paused) {
        r.U32();
        r.U64();
        s.address = r.U64();
        if (s.address != ~uint64_t{0}) {
            s.offset = r.U32();
            s.self = r.U32();
            if (s.self == 0xFFFFFFFFu) r.ReadValue();
            if (r.U32() == 0xFFFFFFFFu) r.ReadValue(); // other
            for (uint32_t n = r.U32(); r.ok && n > 0; --n) {
                r.S32();
                r.ReadValue();
            }
            EXPECT_EQ(r.U32(), 0u);
            EXPECT_EQ(r.U32(), 0xFFFFFFFFu);
        }
    }
    for (uint32_t n = r.U32(); r.ok && n > 0; --n) {
        int32_t id = r.S32();
        if (id == -1) r.Text();
        Reply::Value v = r.ReadValue();
        s.globals[id] = v.number;
    }
    if (s.paused) s.console = r.Text();
    for (int i = 0; i < 6; ++i)
        r.U32();
    for (uint32_t n = r.U32(); r.ok && n > 0; --n) {
        r.U32();
        r.U32();
    }
    if (s.paused) {
        r.U32();
        r.U32();
        r.U32();
        s.error = r.Text();
    }
    s.ok = r.ok && r.pos == r.bytes.size();
    return s;
}

// Polls the program state until `done` holds (or the time runs out).
template <typename F> State WaitForState(Client& c, F done, int seconds = 20) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    State s;
    while (std::chrono::steady_clock::now() < until) {
        Request q(11);
        q.U32(0x18 | 1); // globals, locals, instance list
        s = ReadState(c.Ask(q));
        if (!s.ok || done(s)) return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return s;
}

// A watch as the tool compiles it: the code and its variable fixups.
void AddWatch(Request& q, uint32_t id, const std::string& body) {
    kiln::AsmProgram p;
    std::string error;
    ASSERT_TRUE(kiln::Assemble(".code watch\n" + body, p, error)) << error;
    const std::vector<uint32_t>& words = p.units[0].words;
    q.U32(id).Blob("watch").U32(static_cast<uint32_t>(words.size() * 4)).Put(words.data(), words.size() * 4);
    q.U32(static_cast<uint32_t>(p.variables.size()));
    for (const kiln::AsmSymbolUse& u : p.variables)
        q.Blob(u.name).U32(1).U32(0).U32(u.word * 4);
    q.U32(0).U32(0).U32(0); // no functions, strings or patches
}

// Each test's runner and its link's port; most run a game of one object "oDbg" in room "rMain" whose
// data file the test writes first and which goes with the test.
class DebuggerProcess : public testing::Test {
  protected:
    void WriteGame(const std::string& fileName, const std::string& gameName, const std::string& source,
                   const std::vector<kiln::RoomInstanceDesc>& placed = {{16, 16, 0, 100001}}) {
        std::string error;
        file = startup_test::OneObjectGameFile(fileName, gameName, "oDbg", "rMain", source, &error, placed);
        ASSERT_FALSE(file.empty()) << error;
    }
    void TearDown() override {
        if (!file.empty()) unlink(file.c_str());
    }
    std::string file;
    int port = 0;
    Runner runner;
};

TEST_F(DebuggerProcess, BreakpointWatchContinueConsoleAndErrorThroughTheRunner) {
    const std::string source =
        ".code kwl_Object_oDbg_Create_0\n"
        "push.s \"hello from the game\"\nconv.s.v\ncall show_debug_message 1\npopz.v\n"
        "push.i 0\nconv.i.v\npop.v.v global.dbgcount\nexit\n"
        ".code kwl_Object_oDbg_Step_0\n"
        "push.v global.dbgcount\npush.i 1\nadd.i.v\npop.v.v global.dbgcount\n"
        "push.v global.dbgcount\npush.i 1500\nset.i.v eq\nbf done\n"
        "push.i 0\nconv.i.v\npush.s \"boom from step\"\nconv.s.v\ncall show_error 2\npopz.v\n"
        "done: exit\n";
    ASSERT_NO_FATAL_FAILURE(WriteGame("dbg.win", "DbgGame", source));
    ASSERT_TRUE(runner.StartLinked(file, &port));
    {
        Client c;
        ASSERT_TRUE(c.Connect(port));

        Description d = Describe(c);
        ASSERT_NE(d.stepAddress, 0u);
        ASSERT_EQ(d.variables.count("dbgcount"), 1u);
        int32_t counter = d.variables["dbgcount"] - 100000;

        // The console output of the game reached the tool through the frame data.
        Request frame(1);
        frame.U32(7).U32(0);
        Reply f = c.Ask(frame);
        EXPECT_EQ(f.U32(), 1u);
        f.U32();
        EXPECT_EQ(f.U32(), 7u);
        for (uint32_t k = f.U32(); f.ok && k > 0; --k)
            f.Get<float>();
        f.S32();
        f.U32();
        f.U64();
        std::vector<std::string> markers;
        for (uint16_t m = f.Get<uint16_t>(); f.ok && m > 0; --m) {
            EXPECT_EQ(f.Get<uint16_t>(), 1);
            markers.push_back(f.Text());
        }
        EXPECT_EQ(markers, std::vector<std::string>{"hello from the game"});
        std::string console = f.Text();
        EXPECT_NE(console.find("hello from the game"), std::string::npos) << console;

        Request set(9);
        set.U32(3).U64(d.stepAddress).U32(1).U32(0);
        set.U64(d.stepAddress + 2).U32(1).U32(0); // inside an instruction: refused
        set.U64(0x1000).U32(1).U32(0);            // no code at all: refused, never written
        ASSERT_TRUE(c.Send(set));
        State first = WaitForState(c, [](const State& s) { return s.paused; });
        ASSERT_TRUE(first.ok);
        ASSERT_TRUE(first.paused);
        EXPECT_EQ(first.address, d.stepAddress);
        EXPECT_EQ(first.offset, 0u);
        EXPECT_EQ(first.self, 100001u);
        ASSERT_EQ(first.globals.count(counter), 1u);
        double count = first.globals[counter];

        // The call stack asked for at the breakpoint: the Step event was called by the runner, not
        // by script code, so no script call lies below it and it has no arguments.
        Request stack(11);
        stack.U32(0x40);
        Reply sr = c.Ask(stack);
        EXPECT_EQ(sr.U32(), 11u);
        EXPECT_EQ(sr.U32(), 1u);
        sr.U32();
        sr.U64();
        EXPECT_EQ(sr.U64(), d.stepAddress);
        sr.U32();
        EXPECT_EQ(sr.U32(), 100001u);
        if (sr.U32() == 0xFFFFFFFFu) sr.ReadValue(); // other
        sr.U32();                                    // locals: not asked for
        EXPECT_EQ(sr.U32(), 0u);                     // nor the instance record
        EXPECT_EQ(sr.U32(), 0u);                     // arguments
        EXPECT_EQ(sr.U32(), 0u);                     // calls below
        EXPECT_TRUE(sr.ok);

        // Instances by id: the placed instance is found with its fields; -5 and an unknown id are not.
        Request instances(7);
        instances.U32(3).U32(100001).U32(static_cast<uint32_t>(-5)).U32(999999);
        Reply ir = c.Ask(instances);
        EXPECT_EQ(ir.U32(), 7u);
        EXPECT_EQ(ir.U32(), 3u);
        EXPECT_EQ(ir.U32(), 100001u);
        ASSERT_EQ(ir.U32(), 1u);
        EXPECT_EQ(ir.U32(), 100001u);
        EXPECT_EQ(ir.U32(), 0u); // object_index
        EXPECT_EQ(ir.Get<float>(), 16.0f);
        EXPECT_EQ(ir.Get<float>(), 16.0f);
        for (int field = 5; field <= 80; ++field)
            ir.U32();
        ir.ReadValue(); // sequence_instance
        for (uint32_t n = ir.U32(); ir.ok && n > 0; --n) {
            if (ir.S32() == -1) ir.Text();
            ir.ReadValue();
        }
        EXPECT_EQ(ir.U32(), static_cast<uint32_t>(-5));
        EXPECT_EQ(ir.U32(), 0u);
        EXPECT_EQ(ir.U32(), 999999u);
        EXPECT_EQ(ir.U32(), 0u);
        EXPECT_TRUE(ir.ok && ir.pos == ir.bytes.size());

        Request watch(10);
        watch.U32(2);
        AddWatch(watch, 41, "push.v global.dbgcount\npush.i 10\nmul.i.v\nret.v");
        AddWatch(watch, 42, "push.v global.nosuchvariable\nret.v");
        Reply w = c.Ask(watch);
        EXPECT_EQ(w.U32(), 10u);
        EXPECT_EQ(w.U32(), 2u);
        EXPECT_EQ(w.U32(), 41u);
        Reply::Value v = w.ReadValue();
        EXPECT_EQ(v.kind, 0u);
        EXPECT_EQ(v.number, count * 10);
        EXPECT_EQ(w.U32(), 42u);
        EXPECT_EQ(w.ReadValue().text, "Unable to evaluate");

        // Continue: the next frame stops at the same place, one count further.
        Request resume(4);
        ASSERT_TRUE(c.Send(resume));
        State second = WaitForState(c, [&](const State& s) {
            return s.paused && s.globals.count(counter) && s.globals.at(counter) > count;
        });
        EXPECT_TRUE(second.paused);
        EXPECT_EQ(second.address, d.stepAddress);
        EXPECT_EQ(second.globals[counter], count + 1);

        // Restart while stopped: the game starts over and the breakpoint, held off through the restart,
        // is back in and stops the new game's first step.
        Request restart(14);
        ASSERT_TRUE(c.Send(restart));
        State restarted = WaitForState(c, [&](const State& s) {
            return s.paused && s.globals.count(counter) && s.globals.at(counter) < count;
        });
        EXPECT_TRUE(restarted.paused);
        EXPECT_EQ(restarted.address, d.stepAddress);
        EXPECT_EQ(restarted.globals[counter], 0);

        // Breakpoint cleared, pacing off: the game runs to its script error, which the debugger holds.
        Request clear(9);
        clear.U32(1).U64(d.stepAddress).U32(0).U32(0);
        ASSERT_TRUE(c.Send(clear));
        Request fast(1);
        fast.U32(8).U32(2);
        c.Ask(fast);
        ASSERT_TRUE(c.Send(resume));
        State held = WaitForState(
            c, [](const State& s) { return s.paused && !s.error.empty(); }, 60);
        EXPECT_TRUE(held.paused);
        EXPECT_NE(held.error.find("boom from step"), std::string::npos) << held.error;

        Request quit(20);
        ASSERT_TRUE(c.Send(quit));
    } // the tool disconnects: the game resumes, and ends after its error
    runner.Wait(60);
    EXPECT_LT(runner.code, 128) << runner.text;
    for (const char* line : {"Debugger listening on 127.0.0.1 port", "Debugger connected\n",
                             "Debugger: breakpoint at 1000 is no instruction of the game\n",
                             "Got Debugger quit command\n", "Debugger disconnected\n"})
        EXPECT_NE(runner.text.find(line), std::string::npos) << line << "\n" << runner.text;
}

// With "-debuggerwait" the game is loaded and described but its room does not start until the tool
// has set its breakpoints; then it runs (and ends itself in its first step).
TEST_F(DebuggerProcess, StartUpWaitsForTheToolsBreakpoints) {
    const std::string source =
        ".code kwl_Object_oDbg_Create_0\n"
        "push.s \"created by the game\"\nconv.s.v\ncall show_debug_message 1\npopz.v\nexit\n"
        ".code kwl_Object_oDbg_Step_0\ncall game_end 0\npopz.v\nexit\n";
    ASSERT_NO_FATAL_FAILURE(WriteGame("dbgwait.win", "DbgWait", source));
    ASSERT_TRUE(runner.StartLinked(file, &port, {"-debuggerwait"}));
    {
        Client c;
        ASSERT_TRUE(c.Connect(port));
        Description d = Describe(c);
        EXPECT_NE(d.stepAddress, 0u);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Request instances(7);
        instances.U32(1).U32(100001);
        Reply ir = c.Ask(instances);
        EXPECT_EQ(ir.U32(), 7u);
        EXPECT_EQ(ir.U32(), 1u);
        EXPECT_EQ(ir.U32(), 100001u);
        EXPECT_EQ(ir.U32(), 0u); // the room has not started
        Request set(9);
        set.U32(0);
        ASSERT_TRUE(c.Send(set));
        runner.Wait(60);
    }
    EXPECT_EQ(runner.code, 0) << runner.text;
    const size_t waiting = runner.text.find("Waiting for debugger to connect...\n");
    const size_t created = runner.text.find("created by the game");
    ASSERT_NE(waiting, std::string::npos) << runner.text;
    ASSERT_NE(created, std::string::npos) << runner.text;
    EXPECT_LT(waiting, created);
}

// A runner waiting with "-debuggerwait" ends promptly on SIGTERM, whether the tool that greeted it
// went away again or stays connected without setting its breakpoints.
TEST_F(DebuggerProcess, SigtermEndsTheWaitForTheTool) {
    ASSERT_NO_FATAL_FAILURE(
        WriteGame("dbgwaitterm.win", "DbgWaitTerm", ".code kwl_Object_oDbg_Step_0\nexit\n"));
    for (bool stays : {false, true}) {
        SCOPED_TRACE(stays ? "the tool stays" : "the tool went away");
        Runner waiting;
        ASSERT_TRUE(waiting.StartLinked(file, &port, {"-debuggerwait"}));
        Client c; // greeted: the runner serves the link, so it is in its wait
        ASSERT_TRUE(c.Connect(port));
        if (!stays) c.Close();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto sent = std::chrono::steady_clock::now();
        kill(waiting.pid, SIGTERM);
        waiting.Wait(10);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
        EXPECT_EQ(waiting.code, 0) << waiting.text;
        EXPECT_LT(seconds, 5.0) << waiting.text;
        EXPECT_NE(waiting.text.find("Waiting for debugger to connect...\n"), std::string::npos)
            << waiting.text;
    }
}

// A modal dialog blocks the main thread: while it is open the tool is still served, by the debugger's own
// thread, and the game goes on once it closes. The dialog is a fake zenity on PATH that stays open for
// two seconds and marks the time it is open with a file.
TEST_F(DebuggerProcess, TheToolIsServedWhileADialogBlocksTheGame) {
    const std::string source = ".code kwl_Object_oDbg_Step_0\n"
                               "push.s \"worm\"\nconv.s.v\npush.s \"Name?\"\nconv.s.v\ncall get_string 2\n"
                               "call show_debug_message 1\npopz.v\ncall game_end 0\npopz.v\nexit\n";
    ASSERT_NO_FATAL_FAILURE(WriteGame("dbgdialog.win", "DbgDialog", source));
    char pattern[] = "/tmp/kiln_dialogXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern, open = dir + "/open";
    std::ofstream(dir + "/zenity") << "#!/bin/sh\ntouch \"" << open << "\"\nsleep 2\nrm \"" << open
                                   << "\"\necho typed in the dialog\n";
    chmod((dir + "/zenity").c_str(), 0755);
    const char* path = getenv("PATH");
    ASSERT_TRUE(runner.StartLinked(file, &port, {"-debuggerwait"},
                                   {"PATH=" + dir + ":" + (path ? path : ""), "DISPLAY=:kiln-test"}));
    {
        Client c;
        ASSERT_TRUE(c.Connect(port));
        Request set(9);
        set.U32(0);
        ASSERT_TRUE(c.Send(set)); // the game starts and its first step opens the dialog
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (access(open.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(access(open.c_str(), F_OK), 0) << "the dialog never opened\n" << runner.text;
        Description d = Describe(c);
        EXPECT_NE(std::find(d.units.begin(), d.units.end(), "kwl_Object_oDbg_Step_0"), d.units.end())
            << "no answer while the dialog was open";
        EXPECT_EQ(access(open.c_str(), F_OK), 0) << "answered only after the dialog closed";
        runner.Wait(60);
    }
    unlink((dir + "/zenity").c_str());
    rmdir(dir.c_str());
    EXPECT_EQ(runner.code, 0) << runner.text;
    EXPECT_NE(runner.text.find("typed in the dialog"), std::string::npos) << runner.text;
}

// "-debuggerping host:port" announces the game, a framed datagram "KWS:Ping" every half second, until a
// tool connects; then the announcing socket goes.
TEST_F(DebuggerProcess, TheGameAnnouncesItselfUntilAToolConnects) {
    const std::string source =
        ".code kwl_Object_oDbg_Create_0\npush.i 0\nconv.i.v\npop.v.v global.frames\nexit\n"
        ".code kwl_Object_oDbg_Step_0\n"
        "push.v global.frames\npush.i 1\nadd.i.v\npop.v.v global.frames\n"
        "push.v global.frames\npush.i 3600\nset.i.v eq\nbf done\n"
        "call game_end 0\npopz.v\ndone: exit\n";
    ASSERT_NO_FATAL_FAILURE(WriteGame("dbgping.win", "DbgPing", source));
    const int udp = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(udp, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    ASSERT_EQ(bind(udp, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(getsockname(udp, reinterpret_cast<sockaddr*>(&at), &length), 0);
    const int pingPort = ntohs(at.sin_port);
    // The datagrams that arrive within the time (or until `enough` came), as texts.
    auto receive = [&](int milliseconds, size_t enough = SIZE_MAX) {
        std::vector<std::string> got;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd p{udp, POLLIN, 0};
            if (got.size() >= enough || left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return got;
            char buffer[256];
            const ssize_t n = recv(udp, buffer, sizeof buffer, 0);
            if (n > 0) got.emplace_back(buffer, static_cast<size_t>(n));
        }
    };
    ASSERT_TRUE(runner.StartLinked(file, &port, {"-debuggerping", "127.0.0.1:" + std::to_string(pingPort)}));
    ASSERT_EQ(receive(60000, 1).size(), 1u) << "no announcement"; // a sanitized runner starts slowly
    const std::vector<std::string> before = receive(2500);
    EXPECT_GE(before.size(), 2u) << "announcing every half second";
    EXPECT_LE(before.size(), 6u) << "more than one every half second";
    for (const std::string& d : before) {
        ASSERT_EQ(d.size(), 20u) << "a 12-byte frame header and the 8 bytes";
        EXPECT_EQ(d.substr(12), "KWS:Ping");
    }
    {
        Client c;
        ASSERT_TRUE(c.Connect(port));
        Request describe(2);
        EXPECT_TRUE(c.Ask(describe).ok); // served: the link is up
        receive(300);                    // one may have been on its way
        EXPECT_TRUE(receive(1500).empty()) << "still announcing with a tool connected";
        kill(runner.pid, SIGTERM); // the game would run on for a minute; it stops cleanly
        runner.Wait(60);
    }
    close(udp);
    EXPECT_EQ(runner.code, 0) << runner.text;
    EXPECT_NE(runner.text.find("PingIP 127.0.0.1 Port:" + std::to_string(pingPort)), std::string::npos)
        << runner.text;
    EXPECT_NE(runner.text.find("DebuggerDestroyIPSocket"), std::string::npos) << runner.text;
}

// The globals of the running game as the tool sees them (program state with the globals), by name.
std::map<std::string, Reply::Value> Globals(Client& c, const Description& d) {
    std::map<int32_t, std::string> names;
    for (const auto& [name, id] : d.variables)
        names[id - 100000] = name;
    Request q(11);
    q.U32(8);
    Reply r = c.Ask(q);
    std::map<std::string, Reply::Value> out;
    EXPECT_EQ(r.U32(), 11u);
    if (r.U32() != 0) return out; // paused: not the run state these tests read
    for (uint32_t n = r.U32(); r.ok && n > 0; --n) {
        int32_t id = r.S32();
        std::string name = id == -1 ? r.Text() : names[id];
        out[name] = r.ReadValue();
    }
    return out;
}

// Commands 8 and 12 read only a struct or an array that the link itself sent on this connection and
// that is still alive: a struct and an array the game keeps are listed; a made-up address, one inside
// a struct, an array's address asked as a struct (or the reverse), and an address sent on an earlier
// connection are empty answers. (Structs and arrays the collector has freed are stale too: the
// interpreter's tests collect them.)
TEST_F(DebuggerProcess, StructsAndArraysByAddressAreOnlyThoseTheLinkSentAndStillAlive) {
    const std::string source =
        ".code kwl_Object_oDbg_Create_0\n"
        "call @@NewKWLObject@@ 0\npop.v.v global.keep\n"
        "push.i 7\nconv.i.v\npush.s \"member\"\nconv.s.v\npush.v global.keep\ncall variable_struct_set "
        "3\npopz.v\n"
        "push.i 5\nconv.i.v\npush.i 3\nconv.i.v\ncall array_create 2\npop.v.v global.list\n"
        "push.v global.list\npush.s \"inner\"\nconv.s.v\npush.v global.keep\ncall variable_struct_set "
        "3\npopz.v\n"
        "exit\n"
        ".code kwl_Object_oDbg_Step_0\nexit\n";
    ASSERT_NO_FATAL_FAILURE(WriteGame("dbgaddr.win", "DbgAddr", source));
    ASSERT_TRUE(runner.StartLinked(file, &port));
    {
        Client c;
        ASSERT_TRUE(c.Connect(port));
        Description d = Describe(c);
        std::map<std::string, Reply::Value> globals;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!globals.count("list") && std::chrono::steady_clock::now() < until)
            globals = Globals(c, d);
        ASSERT_EQ(globals.count("keep"), 1u);
        const uint64_t keep = globals["keep"].address, list = globals["list"].address;
        ASSERT_EQ(globals["keep"].kind & 0xFFFFFFu, 6u);
        ASSERT_EQ(globals["list"].kind & 0xFFFFFFu, 2u);
        ASSERT_NE(keep, 0u);
        ASSERT_NE(list, 0u);

        // A struct the link sent, with its members by name; the array inside it is sent by address.
        Request structs(8);
        structs.U32(4).U64(keep).U64(keep + 16).U64(0xDEADBEEF000ull).U64(list);
        Reply sr = c.Ask(structs);
        EXPECT_EQ(sr.U32(), 8u);
        EXPECT_EQ(sr.U32(), 4u);
        EXPECT_EQ(sr.U64(), keep);
        ASSERT_EQ(sr.U32(), 1u);
        std::map<std::string, Reply::Value> members;
        for (uint32_t n = sr.U32(); sr.ok && n > 0; --n) {
            std::string name = sr.Text();
            members[name] = sr.ReadValue();
        }
        EXPECT_EQ(members["member"].number, 7);
        EXPECT_EQ(members["inner"].address, list);
        for (uint64_t refused : {keep + 16, uint64_t{0xDEADBEEF000ull}, list}) {
            EXPECT_EQ(sr.U64(), refused);
            EXPECT_EQ(sr.U32(), 0u) << std::hex << refused;
        }
        EXPECT_TRUE(sr.ok && sr.pos == sr.bytes.size());

        // An array the link sent, with its items; any other address is an array without items.
        Request arrays(12);
        arrays.U32(3).U64(list).U32(0).U64(list + 8).U32(0).U64(keep).U32(0);
        Reply ar = c.Ask(arrays);
        EXPECT_EQ(ar.U32(), 12u);
        EXPECT_EQ(ar.U32(), 3u);
        EXPECT_EQ(ar.U64(), list);
        EXPECT_EQ(ar.U32(), 3u);
        EXPECT_EQ(ar.U32(), 0u);
        ASSERT_EQ(ar.U32(), 3u);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(ar.ReadValue().number, 5);
        for (uint64_t refused : {list + 8, keep}) {
            EXPECT_EQ(ar.U64(), refused);
            EXPECT_EQ(ar.U32(), 0u);
            EXPECT_EQ(ar.U32(), 0u);
            EXPECT_EQ(ar.U32(), 0u);
        }
        EXPECT_TRUE(ar.ok && ar.pos == ar.bytes.size());

        // Addresses sent on one connection are not served on the next.
        c.Close();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        Client again;
        ASSERT_TRUE(again.Connect(port));
        Request later(8);
        later.U32(1).U64(keep);
        Reply lr = again.Ask(later);
        EXPECT_EQ(lr.U32(), 8u);
        EXPECT_EQ(lr.U32(), 1u);
        EXPECT_EQ(lr.U64(), keep);
        EXPECT_EQ(lr.U32(), 0u);
        runner.Stop();
    }
    EXPECT_EQ(runner.code, 0) << runner.text;
}

// The debug side file beside the data file names the instances' creation code in the game
// description (its instance table, in order over all rooms; an entry of 0 names none), and command 21
// sends the file as it was loaded.
TEST_F(DebuggerProcess, InstanceCreationCodeIsNamedFromTheDebugSideFile) {
    const std::string source = ".code kwl_Object_oDbg_Create_0\nexit\n"
                               ".code kwl_Object_oDbg_Step_0\nexit\n"
                               ".code kwl_RoomCC_rMain_0\nexit\n";
    std::vector<kiln::RoomInstanceDesc> placed;
    for (int32_t i = 0; i < 3; ++i) {
        kiln::RoomInstanceDesc d;
        d.x = 16 + 32 * i;
        d.y = 16;
        d.id = 100001 + i;
        d.creationCode = 2;
        placed.push_back(d);
    }
    ASSERT_NO_FATAL_FAILURE(WriteGame("dbgnames.win", "DbgNames", source, placed));
    // FORM, then INST: three entries (records at 32 and 40, then none), the records naming texts at 48
    // and 57.
    std::vector<uint8_t> side;
    auto u32 = [&side](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            side.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto text = [&side](const char* t) { side.insert(side.end(), t, t + strlen(t) + 1); };
    side = {'F', 'O', 'R', 'M'};
    u32(0);
    side.insert(side.end(), {'I', 'N', 'S', 'T'});
    u32(0);
    for (uint32_t v : {3u, 32u, 40u, 0u, 48u, 0u, 57u, 0u})
        u32(v);
    text("first_cc");
    text("second_cc");
    startup_test::PutU32(side, 4, static_cast<uint32_t>(side.size() - 8));
    startup_test::PutU32(side, 12, static_cast<uint32_t>(side.size() - 16));
    const std::string sidePath = file.substr(0, file.rfind('.')) + ".zpdebug";
    startup_test::WriteFile(sidePath.substr(sidePath.rfind('/') + 1), side);
    ASSERT_TRUE(runner.StartLinked(file, &port));
    {
        Client c;
        ASSERT_TRUE(c.Connect(port));
        Description d = Describe(c);
        const std::map<uint32_t, std::string> expected = {
            {100001, "first_cc"}, {100002, "second_cc"}, {100003, "<null>"}};
        EXPECT_EQ(d.creationNames, expected);
        Request info(21);
        ASSERT_TRUE(c.Send(info));
        Reply r = c.Receive();
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.bytes.size(), 8 + side.size());
        EXPECT_TRUE(r.bytes.size() >= 8 && std::equal(side.begin(), side.end(), r.bytes.begin() + 8));
        runner.Stop();
    }
    unlink(sidePath.c_str());
    EXPECT_EQ(runner.code, 0) << runner.text;
}

// A watch that loops for good ("top: b top") is stopped by its instruction budget and answered with
// the error text, and the game's frames go on; so is a batch of many, within a bounded time. A reply
// larger than the cap (two reads of a 2048 x 2048 surface) is answered with the cap's error, and the
// link and the game go on serving.
TEST_F(DebuggerProcess, LoopingWatchesAndHugeRepliesEndInErrorsWhileTheGameRuns) {
    const std::string source =
        ".code kwl_Object_oDbg_Create_0\n"
        "push.i 0\nconv.i.v\npop.v.v global.frames\n"
        "push.i 2048\nconv.i.v\npush.i 2048\nconv.i.v\ncall surface_create 2\npop.v.v global.big\n"
        "push.i 8\nconv.i.v\npush.i 8\nconv.i.v\ncall surface_create 2\npop.v.v global.small\nexit\n"
        ".code kwl_Object_oDbg_Step_0\n"
        "push.v global.frames\npush.i 1\nadd.i.v\npop.v.v global.frames\nexit\n";
    ASSERT_NO_FATAL_FAILURE(WriteGame("dbgloop.win", "DbgLoop", source));
    ASSERT_TRUE(runner.StartLinked(file, &port));
    {
        Client c;
        ASSERT_TRUE(c.Connect(port));
        Description d = Describe(c);
        auto frames = [&] {
            Request q(10);
            q.U32(1);
            AddWatch(q, 1, "push.v global.frames\nret.v");
            Reply r = c.Ask(q);
            r.U32();
            r.U32();
            r.U32();
            return r.ReadValue().number;
        };
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (frames() < 2 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const double before = frames();

        for (uint32_t count : {1u, 20u}) {
            Request loop(10);
            loop.U32(count);
            for (uint32_t i = 0; i < count; ++i)
                AddWatch(loop, 50 + i, "top: b top\npush.i 1\nconv.i.v\nret.v");
            const auto start = std::chrono::steady_clock::now();
            Reply r = c.Ask(loop);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            ASSERT_TRUE(r.ok) << "no answer to " << count << " looping watches\n" << runner.text;
            EXPECT_EQ(r.U32(), 10u);
            EXPECT_EQ(r.U32(), count);
            for (uint32_t i = 0; i < count; ++i) {
                EXPECT_EQ(r.U32(), 50 + i);
                EXPECT_EQ(r.ReadValue().text, "Unable to evaluate");
            }
            EXPECT_LT(seconds, 10.0) << count << " looping watches";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_GT(frames(), before) << "the game's frames stopped";

        std::map<std::string, Reply::Value> globals = Globals(c, d);
        // A surface is a reference: its index is the low word of the payload.
        auto surface = [](const Reply::Value& v) {
            return (v.kind & 0xFFFFFFu) == 15 ? static_cast<uint32_t>(v.address)
                                              : static_cast<uint32_t>(v.number);
        };
        const uint32_t big = surface(globals["big"]), small = surface(globals["small"]);
        ASSERT_EQ(globals.count("small"), 1u);
        ASSERT_NE(big, small);
        Request huge(18);
        huge.U32(2).U32(big).U32(0).U32(big).U32(0);
        Reply hr = c.Ask(huge);
        EXPECT_EQ(hr.U32(), 18u);
        EXPECT_EQ(hr.U32(), 0xFFFFFFFFu);
        EXPECT_NE(hr.Text().find("reply too large"), std::string::npos);
        EXPECT_TRUE(hr.ok && hr.pos == hr.bytes.size());
        EXPECT_LT(hr.bytes.size(), 200u);
        // One surface of that size fits; so does a small one.
        Request one(18);
        one.U32(2).U32(big).U32(0).U32(small).U32(0);
        Reply or1 = c.Ask(one);
        EXPECT_EQ(or1.U32(), 18u);
        ASSERT_EQ(or1.U32(), 2u) << or1.Text() << runner.text;
        or1.S32();
        EXPECT_EQ(or1.S32(), static_cast<int32_t>(big));
        EXPECT_EQ(or1.U32(), 2048u);
        EXPECT_EQ(or1.U32(), 2048u);
        EXPECT_EQ(or1.U32(), 2048u * 2048u * 4u);
        or1.pos += 2048u * 2048u * 4u;
        or1.S32();
        EXPECT_EQ(or1.S32(), static_cast<int32_t>(small));
        EXPECT_EQ(or1.U32(), 8u);
        EXPECT_TRUE(or1.ok);
        EXPECT_GT(frames(), before);
        runner.Stop();
    }
    EXPECT_EQ(runner.code, 0) << runner.text;
    EXPECT_NE(runner.text.find("Debugger: an expression was stopped after"), std::string::npos)
        << runner.text;
    EXPECT_NE(runner.text.find("Debugger: the reply to command 18 passed"), std::string::npos) << runner.text;
}

// With a token (here from the environment) the link serves a peer only once it has proved it holds
// it: a request before that, or a wrong proof, closes the connection; a peer that says nothing is
// let go after a few seconds and does not keep the tool out meanwhile. Without a token the runner
// does not listen beyond the loopback at all.
TEST_F(DebuggerProcess, ATokenGuardsTheLinkAndNoAddressBeyondTheLoopbackIsServedWithoutOne) {
    const std::string source = ".code kwl_Object_oDbg_Create_0\nexit\n.code kwl_Object_oDbg_Step_0\nexit\n";
    ASSERT_NO_FATAL_FAILURE(WriteGame("dbgtoken.win", "DbgToken", source));
    const std::string token = "correct horse battery staple";
    ASSERT_TRUE(runner.StartLinked(file, &port, {}, {"KILNWORKS_DEBUGGER_TOKEN=" + token}));
    {
        Client silent;
        ASSERT_TRUE(silent.Connect(port));
        const auto silentSince = std::chrono::steady_clock::now();

        Client eager; // asks for the game before proving anything
        ASSERT_TRUE(eager.Connect(port));
        Request describe(2);
        EXPECT_TRUE(eager.Ask(describe).bytes.empty());

        Client wrong;
        ASSERT_TRUE(wrong.Connect(port));
        EXPECT_FALSE(wrong.ProveToken("not the token at all"));
        EXPECT_TRUE(wrong.Ask(describe).bytes.empty());

        Client tool; // served while the silent peer still waits
        ASSERT_TRUE(tool.Connect(port));
        ASSERT_TRUE(tool.ProveToken(token));
        Description d = ReadDescription(tool.Ask(describe));
        EXPECT_NE(std::find(d.units.begin(), d.units.end(), "kwl_Object_oDbg_Step_0"), d.units.end());
        EXPECT_TRUE(tool.ProveToken(token)) << "asked again once served: nothing more to prove";

        // The silent peer's connection is closed after the time to prove the token.
        pollfd p{silent.fd, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 15000), 1);
        char byte;
        EXPECT_EQ(recv(silent.fd, &byte, 1, 0), 0);
        const double waited =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - silentSince).count();
        EXPECT_GT(waited, 4.0);
        EXPECT_LT(waited, 10.0);
        runner.Stop();
    }
    EXPECT_EQ(runner.code, 0) << runner.text;
    for (const char* line : {"(a tool must prove the token)", "sent a request before the token: disconnected",
                             "did not prove the token: disconnected", "proved the token",
                             "did not prove the token in time: disconnected"})
        EXPECT_NE(runner.text.find(line), std::string::npos) << line << "\n" << runner.text;

    // Every address (nothing listens there after this, so nothing is exposed): refused without a token.
    Runner exposed;
    ASSERT_TRUE(
        exposed.Start({"-game", file, "-debugger", std::to_string(port), "-debuggeraddress", "0.0.0.0"}));
    Client nobody;
    EXPECT_FALSE(nobody.Connect(port, 3));
    exposed.Stop();
    EXPECT_EQ(exposed.code, 0) << exposed.text;
    EXPECT_NE(exposed.text.find("Debugger: not listening on 0.0.0.0: an address beyond the loopback"),
              std::string::npos)
        << exposed.text;
    EXPECT_EQ(exposed.text.find("Debugger listening"), std::string::npos) << exposed.text;
}

// Peers that finish the handshake and never prove the token cannot fill the link: with every place
// taken by them, the tool that connects next is still greeted and served, the oldest of them dropped.
TEST_F(DebuggerProcess, PeersThatNeverProveTheTokenCannotKeepTheToolOut) {
    ASSERT_NO_FATAL_FAILURE(WriteGame("dbgfull.win", "DbgFull", ".code kwl_Object_oDbg_Step_0\nexit\n"));
    const std::string token = "correct horse battery staple";
    ASSERT_TRUE(runner.StartLinked(file, &port, {}, {"KILNWORKS_DEBUGGER_TOKEN=" + token}));
    {
        Client silent[6];
        for (Client& c : silent)
            ASSERT_TRUE(c.Connect(port, 10));
        Client tool;
        ASSERT_TRUE(tool.Connect(port, 10));
        ASSERT_TRUE(tool.ProveToken(token));
        Request describe(2);
        Description d = ReadDescription(tool.Ask(describe));
        EXPECT_NE(std::find(d.units.begin(), d.units.end(), "kwl_Object_oDbg_Step_0"), d.units.end());
        runner.Stop();
    }
    EXPECT_EQ(runner.code, 0) << runner.text;
    EXPECT_NE(runner.text.find("dropped before its proof of the token, to make room"), std::string::npos)
        << runner.text;
}

// The tool against the worm's test room, whose routines are compiled into the runner: asked for a
// breakpoint in the worm's Step event it says at once why it cannot stop there.
TEST_F(DebuggerProcess, TheToolRefusesABreakpointInACompiledRoutineAtOnce) {
    ASSERT_TRUE(runner.StartLinked(KILN_WORM_TEST_DATA_FILE, &port));
    Client probe; // the runner is up and serving
    ASSERT_TRUE(probe.Connect(port, 60));
    probe.Close();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string command = std::string(KILN_BINARY_DIR "/tools/kilndbg ") + std::to_string(port) +
                                " kwl_Object_oWorm_Step_0 2>&1";
    const auto start = std::chrono::steady_clock::now();
    FILE* tool = popen(command.c_str(), "r");
    ASSERT_NE(tool, nullptr);
    std::string said;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, tool))
        said += buffer;
    const int status = pclose(tool);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    runner.Stop();
    EXPECT_NE(WEXITSTATUS(status), 0) << said;
    EXPECT_NE(said.find("kwl_Object_oWorm_Step_0 is compiled into the runner"), std::string::npos) << said;
    EXPECT_EQ(said.find("did not stop"), std::string::npos) << said;
    EXPECT_LT(seconds, 10.0) << said;
}

} // namespace devtools_debugger_process_test
