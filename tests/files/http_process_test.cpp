// The runner itself against a misbehaving HTTP server on the loopback: a download cut short fails
// and leaves the game's older file alone, a body that never ends fails at the memory cap while the
// frames go on (the Draw event prints one line a frame) and memory stays bounded, and a cookie the
// server sets goes with the game's next request.
#include "support/sanitizer.h"
#include "files/files_support.h"
#include "Files/IO/HttpTransport.h"
#include "files/http_server.h"
#include "kiln_test_paths.h"
#include "support/live_process.h"

using namespace files_test;

namespace files_http_process_test {

// Create: three requests. The HTTP event prints every final result ("http <url> <status> <http
// status>"), asks for ECHO once SETCOOKIE has answered, and prints what ECHO saw ("echo <request>").
const char* kGame = R"(
.code kwl_Object_oHttp_Create_0
    push.s "keep.txt"
    conv.s.v
    push.s "CUT"
    conv.s.v
    call http_get_file 2
    popz.v
    push.s "ENDLESS"
    conv.s.v
    call http_get 1
    popz.v
    push.s "SETCOOKIE"
    conv.s.v
    call http_get 1
    popz.v
    exit
.code kwl_Object_oHttp_Other_62
    push.s "status"
    conv.s.v
    push.b async_load
    call ds_map_find_value 2
    pop.v.v global.st
    push.v global.st
    push.i 1
    set.i.v eq
    bt done
    push.s "url"
    conv.s.v
    push.b async_load
    call ds_map_find_value 2
    pop.v.v global.url
    push.s "http_status"
    conv.s.v
    push.b async_load
    call ds_map_find_value 2
    push.v global.st
    push.v global.url
    push.s "http {0} {1} {2}"
    conv.s.v
    call show_debug_message 4
    popz.v
    push.v global.url
    push.s "SETCOOKIE"
    conv.s.v
    set.v.v eq
    bf notset
    push.s "ECHO"
    conv.s.v
    call http_get 1
    popz.v
notset: push.v global.url
    push.s "ECHO"
    conv.s.v
    set.v.v eq
    bf done
    push.s "result"
    conv.s.v
    push.b async_load
    call ds_map_find_value 2
    push.s "echo {0}"
    conv.s.v
    call show_debug_message 2
    popz.v
done: exit
.code kwl_Object_oHttp_Draw_0
    push.s "tick"
    conv.s.v
    call show_debug_message 1
    popz.v
    exit
)";

std::string Replaced(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

TEST(HttpProcess, AServerThatCutsOrNeverEndsItsAnswerFailsTheRequestNotTheGame) {
    LocalHttpServer server;
    FileAreas areas;
    const std::string data = areas.game + "/data.win";
    std::string source = kGame;
    for (const auto& [name, path] :
         std::vector<std::pair<std::string, std::string>>{{"\"CUT\"", "/cut/9"},
                                                          {"\"ENDLESS\"", "/endless"},
                                                          {"\"SETCOOKIE\"", "/setcookie/kiln_p=1"},
                                                          {"\"ECHO\"", "/echo"}})
        source = Replaced(source, name, "\"" + server.Url(path) + "\"");
    WriteBytecodeGame(data, source.c_str(), "HttpGame", "oHttp",
                      {kiln::EventDesc{0, 0, 0}, kiln::EventDesc{7, 62, 1}, kiln::EventDesc{8, 0, 2}});
    const std::string save = areas.root + "/data/HttpGame";
    WriteBytes(save + "/keep.txt", "older copy");

    test_support::LiveProcess r(
        KILN_BINARY_DIR "/runner", {"-game", data},
        {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + areas.root + "/data"});
    const std::string endless = "http " + server.Url("/endless") + " -1 200";
    ASSERT_TRUE(r.WaitFor(endless, 30)) << r.Output().substr(0, 3000);
    const double failed = r.LineTime(endless);
    while (r.Seconds() < failed + 1.05)
        usleep(20000);
    EXPECT_GE(r.CountLines("tick", failed, failed + 1.0), 30) << "frames after the endless answer";
    EXPECT_LT(r.PeakRssKb(), 512 * 1024 * kTestMemoryScale) << "kB at the peak";
    ASSERT_TRUE(r.WaitFor("echo GET /echo", 10)) << r.Output().substr(0, 3000);
    const std::string out = r.Output();
    EXPECT_NE(out.find("http " + server.Url("/cut/9") + " -1 200\n"), std::string::npos)
        << out.substr(0, 3000);
    EXPECT_NE(out.find("echo GET /echo"), std::string::npos) << out.substr(0, 3000);
    EXPECT_NE(out.find("Cookie: kiln_p=1"), std::string::npos) << "the server's cookie came back: " << out;
    EXPECT_GE(r.Terminate(kTestExitSeconds), 0.0) << "SIGTERM was not honoured within a second";
    EXPECT_EQ(ReadBytes(save + "/keep.txt"), "older copy");
}

} // namespace files_http_process_test

namespace files_http_process_test {

// Eight transfers to a server that announces 60 MB each and then sends nothing: what they reserve
// for the bodies announced stays small, and shutdown stops them together, so the game ends in
// about one transfer's reaction time, not in eight of them one after another.
TEST(HttpProcess, StalledTransfersStayCheapAndStopTogetherAtShutdown) {
    LocalHttpServer server;
    FileAreas areas;
    const std::string data = areas.game + "/data.win";
    std::string create = ".code kwl_Object_oHttp_Create_0\n";
    for (int i = 0; i < HTTP_MAX_TRANSFERS; ++i)
        create += "push.s \"" + server.Url("/announce/60000000") + "\"\nconv.s.v\ncall http_get 1\npopz.v\n";
    create += "exit\n";
    WriteBytecodeGame(data, create.c_str(), "HttpHeldGame", "oHttp", {kiln::EventDesc{0, 0, 0}});
    test_support::LiveProcess r(
        KILN_BINARY_DIR "/runner", {"-game", data},
        {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + areas.root + "/data"});
    for (int i = 0; i < 1500 && server.Held() < HTTP_MAX_TRANSFERS; ++i)
        usleep(20000);
    ASSERT_EQ(server.Held(), HTTP_MAX_TRANSFERS) << r.Output().substr(0, 3000);
    usleep(500000); // the headers reach the transfers
    EXPECT_LT(r.PeakRssKb(), 256 * 1024 * kTestMemoryScale) << "kB at the peak";
    const double took = r.Terminate(kTestExitSeconds + 1.0);
    EXPECT_GE(took, 0.0) << "the runner was still waiting for its transfers";
    server.Release();
}

} // namespace files_http_process_test
