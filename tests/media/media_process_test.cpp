// The runner as shipped: a game plays the build's clip through video_draw and reads a pixel of the
// video surface back, asks for a text through a fake zenity on PATH and hears the answers as Dialog
// and Social events; in live-wallpaper mode a game's configuration reaches a fake host on the
// loopback and the host's update reaches the game as Other event 79.
#include "support/sanitizer.h"
#include "builder/Builder_Assembler.h"
#include "builder/Builder_Objects.h"
#include "kiln_test_paths.h"
#include "run_process.h"
#include "support/json_compare.h"
#include "startup/fixture.h"
#include "support/live_process.h"
#include "support/python_peer.h"
#include "videogen/VideoEncode.h"
#include "wallpaper/NetworkManager.h"
#include <arpa/inet.h>
#include <fstream>
#include <json-c/json.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace media_process_test {

using test_support::SameJson;

// The game ends once the clip has ended and the dialog has answered, in either order: on a loaded
// machine the fake zenity can answer after the short clip is over.
const char* const kVideoGame = R"asm(
.code kwl_Object_oMedia_Create_0
    push.i 0
    conv.i.v
    pop.v.v global.sampled
    push.i 0
    conv.i.v
    pop.v.v global.ended
    push.i 0
    conv.i.v
    pop.v.v global.answered
    push.s "CLIP"
    conv.s.v
    call video_open 1
    popz.v
    push.i 1
    conv.i.v
    call video_enable_loop 1
    popz.v
    push.s "worm"
    conv.s.v
    push.s "Name? $(touch pwned)"
    conv.s.v
    call get_string_async 2
    push.s "asked {0}"
    conv.s.v
    call show_debug_message 2
    popz.v
    exit
.code kwl_Object_oMedia_Step_0
    push.v global.ended
    push.i 1
    set.i.v eq
    bf playing
    push.v global.answered
    push.i 1
    set.i.v eq
    bf playing
    push.i 4
    conv.i.v
    call game_end 1
    popz.v
    exit
playing: call video_draw 0
    pop.v.v global.drawn
    push.v global.drawn
    push.i 1
    conv.i.v
    push.v global.drawn
    call array_get 2
    pop.v.v global.surf
    popz.v
    push.v global.sampled
    push.i 0
    set.i.v eq
    bf done
    call video_get_status 0
    push.i 2
    set.i.v eq
    bf done
    push.v global.surf
    call surface_exists 1
    push.i 1
    set.i.v eq
    bf done
    push.i 5
    conv.i.v
    push.i 10
    conv.i.v
    push.v global.surf
    call surface_getpixel 3
    pop.v.v global.first
    push.v global.first
    push.i 0
    set.i.v eq
    bt done
    push.v global.first
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    push.v global.surf
    call surface_getpixel 3
    push.s "pixels {0} {1}"
    conv.s.v
    call show_debug_message 3
    popz.v
    push.i 1
    conv.i.v
    pop.v.v global.sampled
    call video_close 0
    popz.v
done: exit
.code kwl_Object_oMedia_Other_70
    call video_get_status 0
    push.s "type"
    conv.s.v
    push.b async_load
    call ds_map_find_value 2
    push.s "video {0} status {1}"
    conv.s.v
    call show_debug_message 3
    popz.v
    push.s "type"
    conv.s.v
    push.b async_load
    call ds_map_find_value 2
    push.s "video_end"
    conv.s.v
    set.v.v eq
    bf keep
    push.i 1
    conv.i.v
    pop.v.v global.ended
keep: exit
.code kwl_Object_oMedia_Other_63
    push.s "result"
    conv.s.v
    push.b async_load
    call ds_map_find_value 2
    push.s "status"
    conv.s.v
    push.b async_load
    call ds_map_find_value 2
    push.s "id"
    conv.s.v
    push.b async_load
    call ds_map_find_value 2
    push.s "dialog {0} {1} {2}"
    conv.s.v
    call show_debug_message 4
    popz.v
    push.i 1
    conv.i.v
    pop.v.v global.answered
    exit
)asm";

const char* const kWallpaperGame = R"asm(
.code kwl_Object_oMedia_Create_0
    push.s "[{\"name\":\"speed\",\"value\":3}]"
    conv.s.v
    call json_parse 1
    call wallpaper_set_config 1
    popz.v
    exit
.code kwl_Object_oMedia_Step_0
    exit
.code kwl_Object_oMedia_Other_79
    push.s "speed"
    conv.s.v
    push.b wallpaper_config
    call variable_struct_get 2
    push.s "config speed {0}"
    conv.s.v
    call show_debug_message 2
    popz.v
    push.s "speed"
    conv.s.v
    push.b wallpaper_config
    call variable_struct_get 2
    push.i 42
    set.i.v eq
    bf keep
    push.i 6
    conv.i.v
    call game_end 1
    popz.v
keep: exit
)asm";

std::string BuildGame(const std::string& source, const char* file, int32_t otherEvent) {
    kiln::AsmProgram program;
    std::string error;
    EXPECT_TRUE(kiln::Assemble(source, program, error)) << error;
    kiln::GameDescription game = startup_test::CompiledGame();
    game.name = "MediaGame";
    game.roomOrder = {0};
    std::vector<kiln::AsmSymbolUse> strings = kiln::AddAssembledCode(program, game);
    kiln::WorldDescription world;
    kiln::ObjectDesc object;
    object.name = "oMedia";
    object.events = {kiln::EventDesc{0, 0, 0}, kiln::EventDesc{3, 0, 1}, kiln::EventDesc{7, otherEvent, 2}};
    if (otherEvent == 70) object.events.push_back(kiln::EventDesc{7, 63, 3});
    if (source.find("oMedia_Draw_0") != std::string::npos) object.events.push_back(kiln::EventDesc{8, 0, 3});
    kiln::RoomDesc room;
    room.name = "rMain";
    room.instances = {{16, 16, 0, 100001}};
    world.objects = {object};
    world.rooms = {room};
    return startup_test::WriteFile(file, kiln::BuildAssembledDataFile(game, world, strings));
}

std::string Replace(std::string text, const std::string& what, const std::string& with) {
    text.replace(text.find(what), what.size(), with);
    return text;
}

TEST(MediaProcess, TheRunnerPlaysAVideoOntoASurfaceAndAsksThroughZenity) {
    char tmpl[] = "/tmp/kiln_media_XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    std::ofstream(dir + "/zenity") << "#!/bin/sh\nfor a; do printf '[%s]' \"$a\"; done >> \"$ZENITY_LOG\"\n"
                                      "printf 'typed\\n'\n";
    chmod((dir + "/zenity").c_str(), 0755);
    const std::string file = BuildGame(
        Replace(kVideoGame, "CLIP", KILN_BINARY_DIR "/fixtures/video/clip.mkv"), "media_game.win", 70);
    const char* path = getenv("PATH");
    test_support::ProcessResult r =
        test_support::RunProcess(KILN_BINARY_DIR "/runner", {"-game", file},
                                 {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "DISPLAY=:7",
                                  "PATH=" + dir + ":" + (path ? path : ""), "ZENITY_LOG=" + dir + "/log",
                                  "KILNWORKS_TEST_FRAME_LIMIT=600"});
    unlink(file.c_str());
    std::ifstream log(dir + "/log");
    std::string args((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_EQ(r.code, 4) << r.out;
    EXPECT_NE(r.out.find("asked 0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("dialog 0 1 typed\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("video video_start status "), std::string::npos)
        << r.out; // playing or ended by then
    EXPECT_NE(r.out.find("video video_end status 0\n"), std::string::npos) << r.out;
    EXPECT_LT(r.out.find("video video_start"), r.out.find("video video_end"));
    EXPECT_NE(args.find("[--entry][--title=MediaGame][--text=Name? $(touch pwned)][--entry-text=worm]"),
              std::string::npos)
        << args;

    // The pixel read back from the video surface is the encoded picture's (the frame number is in
    // the red byte of pixel 0,0; surface_getpixel answers 0xBBGGRR). The surface is blank until the
    // first picture is decoded, so the game samples once a picture is on it.
    size_t at = r.out.find("pixels ");
    ASSERT_NE(at, std::string::npos) << r.out;
    double first = 0, corner = 0;
    ASSERT_EQ(sscanf(r.out.c_str() + at, "pixels %lf %lf", &corner, &first), 2) << r.out.substr(at, 60);
    int frame = static_cast<int>(corner) & 0xFF;
    EXPECT_LT(frame, 12);
    videogen::Rgba want = videogen::ClipPixel(frame, 10, 5);
    EXPECT_EQ(static_cast<uint32_t>(first), want.r | want.g << 8 | want.b << 16) << "frame " << frame;
    for (const char* f : {"/zenity", "/log"})
        unlink((dir + f).c_str());
    rmdir(dir.c_str());
}

TEST(MediaProcess, TheRunnerTalksToTheWallpaperHost) {
    constexpr int kPort = 41620; // in place of the host's own port (KILNWORKS_TEST_WALLPAPER_PORT)
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(kPort);
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0) {
        close(listener);
        GTEST_SKIP() << "the test's host port is taken on this machine";
    }
    std::vector<std::string> received;
    std::thread host([&] {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 20000) != 1) return;
        int peer = accept(listener, nullptr, nullptr);
        WallpaperFramer framer;
        bool answered = false;
        for (;;) {
            pollfd q{peer, POLLIN, 0};
            if (poll(&q, 1, 20000) != 1) break;
            char buf[4096];
            ssize_t n = read(peer, buf, sizeof buf);
            if (n <= 0) break;
            framer.Feed(reinterpret_cast<const uint8_t*>(buf), static_cast<size_t>(n), &received);
            if (!answered && received.size() >= 2) {
                std::string update =
                    WallpaperFramer::Frame(R"({"type":"config_update","value":{"speed":42}})", 46);
                answered = write(peer, update.data(), update.size()) == static_cast<ssize_t>(update.size());
            }
        }
        close(peer);
    });
    const std::string file = BuildGame(kWallpaperGame, "wallpaper_game.win", 79);
    test_support::ProcessResult r = test_support::RunProcess(
        KILN_BINARY_DIR "/runner", {"-game", file, "-wallpaper"},
        {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "KILNWORKS_TEST_FRAME_LIMIT=600",
         "KILNWORKS_TEST_WALLPAPER_PORT=" + std::to_string(kPort)});
    unlink(file.c_str());
    host.join();
    close(listener);
    EXPECT_EQ(r.code, 6) << r.out;
    EXPECT_NE(r.out.find("config speed 3\n"), std::string::npos) << "the definition's own event: " << r.out;
    EXPECT_NE(r.out.find("config speed 42\n"), std::string::npos) << r.out;
    ASSERT_GE(received.size(), 2u);
    EXPECT_TRUE(SameJson(received[0], R"({"type":"config_definition","value":[{"name":"speed","value":3}]})"))
        << received[0];
    EXPECT_TRUE(SameJson(received[1], R"({"type":"config","value":{"speed":3}})")) << received[1];
}

// A host that misbehaves, in Python: "flood" sends small messages that do nothing as fast as the
// runner takes them for two seconds ("garbage" the same with messages that are no JSON, no object or
// an update whose value is no object), then greets and updates the configuration (speed 43) as a host
// does and reports whether the runner answered with its definition; "otheruser" listens as another
// user (nobody) and sends the same.
const char* const kHostileHost = R"(
import os, socket, struct, sys, time
ready, stop, port, mode = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
def frame(text): b = text.encode(); return struct.pack('<I', len(b)) + b
if mode == 'otheruser':
    os.setgid(65534); os.setuid(65534)
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', port)); s.listen(1)
with open(ready + '.part', 'w') as f: f.write(str(s.getsockname()[1]))
os.rename(ready + '.part', ready)
s.settimeout(30)
c, _ = s.accept()
c.settimeout(5)
if mode in ('flood', 'garbage'):
    chunk = frame('{"type":"config_update"}') * 2000 if mode == 'flood' else \
        (frame('x') + frame('[]') + frame('{"type":"config_update","value":1}')) * 700
    end, sent = time.time() + 2.0, 0
    while time.time() < end:
        c.sendall(chunk); sent += len(chunk)
    print('flooded', sent)
got, closed = b'', False
try: c.sendall(frame('{"type":"connected"}') + frame('{"type":"config_update","value":{"speed":43}}'))
except OSError: closed = True
c.settimeout(0.05)
while not closed and not os.path.exists(stop):
    try:
        d = c.recv(65536)
        if not d: closed = True; break
        got += d
    except socket.timeout: pass
    except OSError: closed = True; break
print('definition' if b'config_definition' in got else 'no definition', 'closed' if closed else 'open')
)";

// The wallpaper game above (which ends at speed 42) with a Draw event that prints a line a frame.
const std::string kTickingWallpaperGame = std::string(kWallpaperGame) + R"asm(
.code kwl_Object_oMedia_Draw_0
    push.s "tick"
    conv.s.v
    call show_debug_message 1
    popz.v
    exit
)asm";

// The runner in live-wallpaper mode against the Python host in `mode`, on a free port the host took.
struct HostileHostRun {
    explicit HostileHostRun(const std::string& mode)
        : host(kHostileHost, {"0", mode}), ready(host.WaitReady()),
          port(ready ? atoi(host.ReadyText().c_str()) : 0),
          file(BuildGame(kTickingWallpaperGame, ("wallpaper_" + mode + ".win").c_str(), 79)),
          runner(KILN_BINARY_DIR "/runner", {"-game", file, "-wallpaper"},
                 {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy",
                  "KILNWORKS_TEST_WALLPAPER_PORT=" + std::to_string(port)}) {}
    ~HostileHostRun() { unlink(file.c_str()); }
    // At least 30 frames in the second from `at`.
    void ExpectFramesAfter(double at, const char* when) {
        EXPECT_GE(runner.LinesInSecondFrom("tick", at), 30) << when;
    }
    test_support::PythonPeer host;
    bool ready;
    int port;
    std::string file;
    test_support::LiveProcess runner;
};

class WallpaperFlood : public testing::TestWithParam<const char*> {};

TEST_P(WallpaperFlood, AWallpaperHostThatFloodsTheLinkCostsBoundedFramesLogAndMemory) {
    HostileHostRun run(GetParam());
    ASSERT_TRUE(run.ready);
    test_support::LiveProcess& r = run.runner;
    ASSERT_TRUE(r.WaitFor("tick", 20)) << r.Output().substr(0, 3000);
    const double first = r.LineTime("tick");
    EXPECT_LT(first - r.LineTime("Connecting to 127.0.0.1:" + std::to_string(run.port) + "..."), 3.0)
        << "the first frame waited for the host";
    const long before = r.RssKb();
    run.ExpectFramesAfter(first + 0.2, "during the flood");
    EXPECT_LT(r.RssKb() - before, 64 * 1024 * kTestMemoryScale) << "kB grown during the flood";
    // The flood drains first: a sanitized runner beside a full test run can take longer than 15 s.
    ASSERT_TRUE(r.WaitFor("config speed 43\n", 40)) << "the host's update after the flood";
    run.ExpectFramesAfter(r.LineTime("config speed 43"), "after the flood");
    const std::string out = r.Output();
    // The lines are limited per ping interval: a loaded machine drains the flood over more of them.
    const double span =
        r.Seconds() - r.LineTime("Connecting to 127.0.0.1:" + std::to_string(run.port) + "...");
    const size_t intervals = static_cast<size_t>(span * 1e6 / NetworkManager::kPingInterval) + 2;
    size_t logLines = 0;
    for (const char* line : {"NetworkManager::Process", "JSON parse error of packet.",
                             "Unsupported structure of packet.", "Expected object as argument."})
        for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1))
            ++logLines;
    EXPECT_LE(logLines, intervals * NetworkManager::kLogLinesPerInterval + 2)
        << "lines about received messages over " << span << " s";
    EXPECT_LT(out.size(), 1u << 20);
    EXPECT_GE(r.Terminate(kTestExitSeconds), 0.0) << "SIGTERM was not honoured within a second";
    const std::string said = run.host.Finish().out;
    EXPECT_NE(said.find("\ndefinition"), std::string::npos) << "the runner answered the greeting: " << said;
}

INSTANTIATE_TEST_SUITE_P(MediaProcess, WallpaperFlood, testing::Values("flood", "garbage"));

TEST(MediaProcess, AWallpaperHostOfAnotherUserIsNotTaken) {
    if (geteuid() != 0) GTEST_SKIP() << "listening as another user needs root";
    HostileHostRun run("otheruser");
    ASSERT_TRUE(run.ready);
    test_support::LiveProcess& r = run.runner;
    const std::string refused = "The program at 127.0.0.1:" + std::to_string(run.port) +
                                " does not run as this user: it is not taken as the live-wallpaper host.";
    ASSERT_TRUE(r.WaitFor(refused, 20)) << r.Output().substr(0, 3000);
    ASSERT_TRUE(r.WaitFor("tick", 10));
    run.ExpectFramesAfter(r.LineTime("tick"), "after the refusal");
    EXPECT_EQ(r.Output().find("config speed 43"), std::string::npos) << "its update was applied";
    EXPECT_GE(r.Terminate(kTestExitSeconds), 0.0);
    const std::string said = run.host.Finish().out;
    EXPECT_NE(said.find("no definition closed"), std::string::npos) << said;
}

} // namespace media_process_test
