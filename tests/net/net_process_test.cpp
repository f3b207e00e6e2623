// The runner process with real peers on loopback: a builder-made game connects to a Python peer
// that speaks the framed protocol and its handshake; a browser-style WebSocket client (Python's
// websockets) talks to a game's WebSocket server; a game's WebSocket client talks to a Python
// WebSocket server over ws:// and over wss:// with a certificate the runner must verify.
#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <gtest/gtest.h>
#include "builder/Builder_Assembler.h"
#include "builder/Builder_Objects.h"
#include "kiln_test_paths.h"
#include "net/net_game.h"
#include "run_process.h"
#include "startup/fixture.h"
#include "support/free_port.h"
#include "support/live_process.h"

namespace {

const char* const kPython = "/usr/bin/python3";

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool HasPythonModule(const char* module) {
    return test_support::RunProcess(kPython, {"-c", std::string("import ") + module}).code == 0;
}

using net_test::Replace;

// A game of one object whose Create event and networking Async event are the two code units.
std::string BuildGame(const std::string& name, const std::string& source) {
    return net_test::BuildNetGame(name, source, {kiln::EventDesc{0, 0, 0}, kiln::EventDesc{7, 68, 1}});
}

// A Python peer running beside the runner: it writes the ready file once it listens and stops
// when the stop file appears (or after 90 seconds).
class Peer {
  public:
    Peer(const std::string& script, std::vector<std::string> args) {
        ready_ = startup_test::TempDir() + "/peer_ready_" + std::to_string(getpid());
        stop_ = startup_test::TempDir() + "/peer_stop_" + std::to_string(getpid());
        unlink(ready_.c_str());
        unlink(stop_.c_str());
        std::vector<std::string> all = {"-c", script, ready_, stop_};
        all.insert(all.end(), args.begin(), args.end());
        thread_ = std::thread([this, all] { result_ = test_support::RunProcess(kPython, all); });
    }
    bool WaitReady() {
        for (int i = 0; i < 600 && !Exists(ready_); ++i)
            usleep(50000);
        return Exists(ready_);
    }
    test_support::ProcessResult Finish() {
        FILE* f = fopen(stop_.c_str(), "w");
        if (f) fclose(f);
        thread_.join();
        unlink(ready_.c_str());
        unlink(stop_.c_str());
        return result_;
    }

  private:
    std::string ready_, stop_;
    std::thread thread_;
    test_support::ProcessResult result_;
};

test_support::ProcessResult RunGame(const std::string& file, std::vector<std::string> env = {}) {
    env.push_back("SDL_VIDEODRIVER=offscreen");
    env.push_back("SDL_AUDIODRIVER=dummy");
    // A game whose peer never shows up would wait for ever: the run is cut off (exit code 124).
    return test_support::RunProcess("/usr/bin/timeout", {"120", KILN_BINARY_DIR "/runner", "-game", file},
                                    env);
}

// A game built from `source` (its @PORT@ a free port) run to its end against a Python peer serving
// that port. The peer is always told to stop and joined, also when it never became ready.
struct PeerRun {
    bool ready = false;
    test_support::ProcessResult game, peer;
};
PeerRun RunAgainstPeer(const std::string& fileName, std::string source, const std::string& peerScript) {
    const int port = test_support::FreeLoopbackPort();
    Replace(source, "@PORT@", std::to_string(port));
    const std::string file = BuildGame(fileName, source);
    Peer peer(peerScript, {std::to_string(port)});
    PeerRun run;
    run.ready = peer.WaitReady();
    if (run.ready) run.game = RunGame(file);
    run.peer = peer.Finish();
    unlink(file.c_str());
    return run;
}

// Prints every event's type, then: a connect result sends "hello" framed; data is printed, and the
// second data event ends the game with 4.
const char* const kFramedClient = R"(
.code kwl_Object_oNet_Create_0
    push.i 0
    conv.i.v
    call network_create_socket 1
    pop.v.v global.sock
    push.i 0
    conv.i.v
    pop.v.v global.got
    push.i @PORT@
    conv.i.v
    push.s "127.0.0.1"
    conv.s.v
    push.v global.sock
    call network_connect_async 3
    push.s "connect {0}"
    conv.s.v
    call show_debug_message 2
    popz.v
    exit
.code kwl_Object_oNet_Other_68
    push.s "type"
    conv.s.v
    push.b async_load
    call ds_map_find_value 2
    pop.v.v global.t
    push.s "succeeded"
    conv.s.v
    push.b async_load
    call ds_map_find_value 2
    push.v global.t
    push.s "event {0} {1}"
    conv.s.v
    call show_debug_message 3
    popz.v
    push.v global.t
    push.i 4
    set.i.v eq
    bf notconnect
    push.i 1
    conv.i.v
    push.i 1
    conv.i.v
    push.i 64
    conv.i.v
    call buffer_create 3
    pop.v.v global.b
    push.s "hello"
    conv.s.v
    push.i 11
    conv.i.v
    push.v global.b
    call buffer_write 3
    popz.v
    push.i 6
    conv.i.v
    push.v global.b
    push.v global.sock
    call network_send_packet 3
    push.s "sent {0}"
    conv.s.v
    call show_debug_message 2
    popz.v
notconnect: push.v global.t
    push.i 3
    set.i.v eq
    bf done
    push.i 11
    conv.i.v
    push.s "buffer"
    conv.s.v
    push.b async_load
    call ds_map_find_value 2
    call buffer_read 2
    push.s "data {0}"
    conv.s.v
    call show_debug_message 2
    popz.v
    push.v global.got
    push.i 1
    add.i.v
    pop.v.v global.got
    push.v global.got
    push.i 2
    set.i.v eq
    bf done
    push.i 4
    conv.i.v
    call game_end 1
    popz.v
done: exit
)";

const char* const kFramedPeer = R"(
import os, socket, struct, sys, time
ready, stop, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", port))
srv.listen(1)
srv.settimeout(90)
open(ready, "w").close()
def recvn(c, n):
    b = b""
    while len(b) < n:
        part = c.recv(n - len(b))
        if not part: raise SystemExit("peer closed early")
        b += part
    return b
c, _ = srv.accept()
c.settimeout(90)
c.sendall(b"KW:Studio-Connect\0")
a, b, size, _ = struct.unpack("<IIII", recvn(c, 16))
print("request %08x %08x %d" % (a, b, size))
c.sendall(struct.pack("<III", 0x314B5753, 0x4B534832, 12))
magic, hs, n = struct.unpack("<III", recvn(c, 12))
print("message %08x %d %r" % (magic, hs, recvn(c, n)))
frame = lambda p: struct.pack("<III", 0xDEADC0DE, 12, len(p)) + p
both = frame(b"one\0") + frame(b"two\0")
c.sendall(both[:20])  # the second message arrives in two reads
time.sleep(0.3)
c.sendall(both[20:])
for _ in range(900):
    if os.path.exists(stop): break
    time.sleep(0.1)
)";

TEST(NetProcess, AGameTalksTheFramedProtocolWithAPythonPeer) {
    PeerRun run = RunAgainstPeer("net_framed.win", kFramedClient, kFramedPeer);
    ASSERT_TRUE(run.ready) << run.peer.out;
    const test_support::ProcessResult &r = run.game, &p = run.peer;
    EXPECT_EQ(r.code, 4) << r.out << p.out;
    EXPECT_EQ(p.code, 0) << p.out;
    EXPECT_NE(p.out.find("request 314b5743 4b534831 16"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("message deadc0de 12 b'hello\\x00'"), std::string::npos) << p.out;
    const char* const lines[] = {"connect 0\n", "event 4 1\n", "sent 18\n", "data one\n", "data two\n"};
    size_t at = 0;
    for (const char* line : lines) { // in this order: the connect result comes before the data
        size_t found = r.out.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << r.out;
        at = found;
    }
}

// A raw WebSocket server: connections and data are printed, data is echoed with its own message
// type, and the client's disconnection ends the game with 6.
const char* const kWebSocketServer = R"(
.code kwl_Object_oNet_Create_0
    push.i 4
    conv.i.v
    push.i @PORT@
    conv.i.v
    push.i 6
    conv.i.v
    call network_create_server_raw 3
    push.s "server {0}"
    conv.s.v
    call show_debug_message 2
    popz.v
    exit
.code kwl_Object_oNet_Other_68
    push.s "type"
    conv.s.v
    push.b async_load
    call ds_map_find_value 2
    pop.v.v global.t
    push.v global.t
    push.s "event {0}"
    conv.s.v
    call show_debug_message 2
    popz.v
    push.v global.t
    push.i 3
    set.i.v eq
    bf notdata
    push.s "message_type"
    conv.s.v
    push.b async_load
    call ds_map_find_value 2
    push.s "size"
    conv.s.v
    push.b async_load
    call ds_map_find_value 2
    push.s "buffer"
    conv.s.v
    push.b async_load
    call ds_map_find_value 2
    push.s "id"
    conv.s.v
    push.b async_load
    call ds_map_find_value 2
    call network_send_raw 4
    push.s "echo {0}"
    conv.s.v
    call show_debug_message 2
    popz.v
notdata: push.v global.t
    push.i 2
    set.i.v eq
    bf done
    push.i 6
    conv.i.v
    call game_end 1
    popz.v
done: exit
)";

const char* const kBrowserClient = R"(
import asyncio, sys, websockets
ready, stop, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
open(ready, "w").close()
async def main():
    for _ in range(600):
        try:
            ws = await websockets.connect("ws://127.0.0.1:%d/" % port)
            break
        except OSError:
            await asyncio.sleep(0.1)
    await ws.send("hello text")
    print("got %r" % (await ws.recv()))
    await ws.send(b"\x01\x02bin")
    print("got %r" % (await ws.recv()))
    await ws.send(["frag", "men", "ted!"])  # one message in three fragments
    print("got %r" % (await ws.recv()))
    await ws.ping()
    await ws.close()
    print("closed %d" % ws.close_code)
asyncio.run(asyncio.wait_for(main(), 90))
)";

TEST(NetProcess, ABrowserStyleClientTalksToAGamesWebSocketServer) {
    if (!HasPythonModule("websockets")) GTEST_SKIP() << "python3-websockets is not installed";
    PeerRun run = RunAgainstPeer("net_ws_server.win", kWebSocketServer, kBrowserClient);
    ASSERT_TRUE(run.ready) << run.peer.out;
    const test_support::ProcessResult &r = run.game, &p = run.peer;
    EXPECT_EQ(r.code, 6) << r.out << p.out;
    EXPECT_EQ(p.code, 0) << p.out << r.out;
    EXPECT_NE(p.out.find("got 'hello text'"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("got b'\\x01\\x02bin'"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("got 'fragmented!'"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("closed 1000"), std::string::npos) << p.out; // our Close answered theirs
    EXPECT_NE(r.out.find("server 0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("event 1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("echo 10\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("echo 5\n"), std::string::npos) << r.out;
}

// A WebSocket client socket of the given type: the connect result sends a text message; the
// reply (pinged first, then sent in two fragments) is printed with its message type and ends the game with 4;
// a failed connect ends it with 7.
const char* const kWebSocketClient = R"(
.code kwl_Object_oNet_Create_0
    push.i @TYPE@
    conv.i.v
    call network_create_socket 1
    pop.v.v global.sock
    push.i 0
    conv.i.v
    push.s "@URL@"
    conv.s.v
    push.v global.sock
    call network_connect_raw_async 3
    push.s "connect {0}"
    conv.s.v
    call show_debug_message 2
    popz.v
    exit
.code kwl_Object_oNet_Other_68
    push.s "type"
    conv.s.v
    push.b async_load
    call ds_map_find_value 2
    pop.v.v global.t
    push.v global.t
    push.i 4
    set.i.v eq
    bf notconnect
    push.s "succeeded"
    conv.s.v
    push.b async_load
    call ds_map_find_value 2
    pop.v.v global.ok
    push.v global.ok
    push.s "connected {0}"
    conv.s.v
    call show_debug_message 2
    popz.v
    push.v global.ok
    push.i 1
    set.i.v eq
    bt sendit
    push.i 7
    conv.i.v
    call game_end 1
    popz.v
    exit
sendit: push.i 1
    conv.i.v
    push.i 1
    conv.i.v
    push.i 64
    conv.i.v
    call buffer_create 3
    pop.v.v global.b
    push.s "hi there"
    conv.s.v
    push.i 11
    conv.i.v
    push.v global.b
    call buffer_write 3
    popz.v
    push.i 2
    conv.i.v
    push.i 9
    conv.i.v
    push.v global.b
    push.v global.sock
    call network_send_raw 4
    push.s "sent {0}"
    conv.s.v
    call show_debug_message 2
    popz.v
notconnect: push.v global.t
    push.i 3
    set.i.v eq
    bf done
    push.s "message_type"
    conv.s.v
    push.b async_load
    call ds_map_find_value 2
    push.i 11
    conv.i.v
    push.s "buffer"
    conv.s.v
    push.b async_load
    call ds_map_find_value 2
    call buffer_read 2
    push.s "reply {0} {1}"
    conv.s.v
    call show_debug_message 3
    popz.v
    push.i 4
    conv.i.v
    call game_end 1
    popz.v
done: exit
)";

const char* const kEchoServer = R"(
import asyncio, os, ssl, sys, websockets
ready, stop, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
context = None
if len(sys.argv) > 5:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[4], sys.argv[5])
async def echo(ws, path=None):
    async for m in ws:
        print("server got %r" % m, flush=True)
        await asyncio.wait_for(await ws.ping(), 10)  # the game's client answers with a pong
        print("pong ok", flush=True)
        await ws.send([m[:3], m[3:]])  # the reply in two fragments
async def main():
    async with websockets.serve(echo, "127.0.0.1", port, ssl=context):
        open(ready, "w").close()
        for _ in range(900):
            if os.path.exists(stop): return
            await asyncio.sleep(0.1)
asyncio.run(main())
)";

struct ClientRun {
    test_support::ProcessResult runner, peer;
};

ClientRun RunWebSocketClient(int type, const std::string& scheme, const std::vector<std::string>& certs,
                             const std::vector<std::string>& env) {
    int port = test_support::FreeLoopbackPort();
    std::string source = kWebSocketClient;
    Replace(source, "@TYPE@", std::to_string(type));
    Replace(source, "@URL@", scheme + "://localhost:" + std::to_string(port) + "/echo");
    std::string file = BuildGame("net_ws_client.win", source);
    std::vector<std::string> args = {std::to_string(port)};
    args.insert(args.end(), certs.begin(), certs.end());
    Peer peer(kEchoServer, args);
    ClientRun run;
    if (!peer.WaitReady()) ADD_FAILURE() << "the WebSocket server did not start";
    run.runner = RunGame(file, env);
    run.peer = peer.Finish();
    unlink(file.c_str());
    return run;
}

TEST(NetProcess, AGamesWebSocketClientTalksToAPythonServer) {
    if (!HasPythonModule("websockets")) GTEST_SKIP() << "python3-websockets is not installed";
    ClientRun run = RunWebSocketClient(6, "ws", {}, {});
    EXPECT_EQ(run.runner.code, 4) << run.runner.out << run.peer.out;
    EXPECT_NE(run.runner.out.find("connect 0\n"), std::string::npos) << run.runner.out;
    EXPECT_NE(run.runner.out.find("connected 1\n"), std::string::npos) << run.runner.out;
    EXPECT_NE(run.runner.out.find("sent 9\n"), std::string::npos) << run.runner.out;
    EXPECT_NE(run.runner.out.find("reply hi there 2\n"), std::string::npos) << run.runner.out;
    EXPECT_NE(run.peer.out.find("server got 'hi there\\x00'"), std::string::npos) << run.peer.out;
    EXPECT_NE(run.peer.out.find("pong ok"), std::string::npos) << run.peer.out;
}

TEST(NetProcess, SecureWebSocketsVerifyTheServersCertificate) {
    if (!HasPythonModule("websockets")) GTEST_SKIP() << "python3-websockets is not installed";
    if (!Exists("/usr/bin/openssl")) GTEST_SKIP() << "openssl is not installed";
    std::string dir = startup_test::TempDir();
    std::string cert = dir + "/net_cert.pem", key = dir + "/net_key.pem";
    test_support::ProcessResult made = test_support::RunProcess(
        "/usr/bin/openssl",
        {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj",
         "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"});
    ASSERT_EQ(made.code, 0) << made.out;
    // Trusted through SSL_CERT_FILE: the connection is made and the message comes back.
    ClientRun run = RunWebSocketClient(7, "wss", {cert, key}, {"SSL_CERT_FILE=" + cert});
    EXPECT_EQ(run.runner.code, 4) << run.runner.out << run.peer.out;
    EXPECT_NE(run.runner.out.find("reply hi there 2\n"), std::string::npos) << run.runner.out;
    // A type-7 socket given a plain URL still connects securely.
    run = RunWebSocketClient(7, "ws", {cert, key}, {"SSL_CERT_FILE=" + cert});
    EXPECT_EQ(run.runner.code, 4) << run.runner.out << run.peer.out;
    EXPECT_NE(run.runner.out.find("upgrading to wss://"), std::string::npos) << run.runner.out;
    // Not trusted: the certificate is refused and the connect fails.
    run = RunWebSocketClient(7, "wss", {cert, key}, {"SSL_CERT_FILE=/nonexistent"});
    EXPECT_EQ(run.runner.code, 7) << run.runner.out << run.peer.out;
    EXPECT_NE(run.runner.out.find("connected 0\n"), std::string::npos) << run.runner.out;
    EXPECT_EQ(run.peer.out.find("server got"), std::string::npos) << run.peer.out;
    unlink(cert.c_str());
    unlink(key.c_str());
}

} // namespace

namespace {

// Two reliable UDP sockets of one game talk through a proxy that drops every third datagram and
// sends every fourth twice, in both directions: each of the ten messages arrives exactly once.
std::string ReliableGame(int portA, int portB, int proxy) {
    std::string code = ".code kwl_Object_oNet_Create_0\n";
    auto call = [&](const std::vector<std::string>& args, const std::string& fn, const std::string& after) {
        for (size_t i = args.size(); i-- > 0;)
            code += args[i][0] == '"'   ? "push.s " + args[i] + "\nconv.s.v\n"
                    : args[i][0] == 'g' ? "push.v " + args[i] + "\n"
                                        : "push.i " + args[i] + "\nconv.i.v\n";
        code += "call " + fn + " " + std::to_string(args.size()) + "\n" + after + "\n";
    };
    call({"1", std::to_string(portA)}, "network_create_socket_ext", "pop.v.v global.a");
    call({"1", std::to_string(portB)}, "network_create_socket_ext", "pop.v.v global.b");
    call({"2", "global.a"}, "network_set_config", "popz.v");
    call({"2", "global.b"}, "network_set_config", "popz.v");
    call({"16", "1", "1"}, "buffer_create", "pop.v.v global.buf");
    code += "push.i 0\nconv.i.v\npop.v.v global.got\n";
    for (int k = 0; k < 10; ++k) {
        call({"global.buf", "0", "0"}, "buffer_seek", "popz.v");
        call({"global.buf", "11", "\"m" + std::to_string(k) + "\""}, "buffer_write", "popz.v");
        call({"global.a", "\"127.0.0.1\"", std::to_string(proxy), "global.buf", "3"}, "network_send_udp",
             "push.s \"send {0}\"\nconv.s.v\ncall show_debug_message 2\npopz.v");
    }
    code += "exit\n";
    code += R"(.code kwl_Object_oNet_Other_68
    push.s "type"
    conv.s.v
    push.b async_load
    call ds_map_find_value 2
    push.i 3
    set.i.v eq
    bf done
    push.s "id"
    conv.s.v
    push.b async_load
    call ds_map_find_value 2
    push.v global.b
    set.v.v eq
    bf done
    push.i 11
    conv.i.v
    push.s "buffer"
    conv.s.v
    push.b async_load
    call ds_map_find_value 2
    call buffer_read 2
    push.s "got {0}"
    conv.s.v
    call show_debug_message 2
    popz.v
    push.v global.got
    push.i 1
    add.i.v
    pop.v.v global.got
    push.v global.got
    push.i 10
    set.i.v eq
    bf done
    push.i 5
    conv.i.v
    call game_end 1
    popz.v
done: exit
)";
    return code;
}

const char* const kLossyProxy = R"(
import os, socket, sys, time
ready, stop, proxy, a, b = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", proxy))
s.settimeout(0.1)
open(ready, "w").close()
count = dropped = 0
deadline = time.time() + 90
while not os.path.exists(stop) and time.time() < deadline:
    try:
        data, (host, port) = s.recvfrom(65536)
    except socket.timeout:
        continue
    count += 1
    if count % 3 == 0:
        dropped += 1
        continue
    target = b if port == a else a
    s.sendto(data, ("127.0.0.1", target))
    if count % 4 == 0:
        s.sendto(data, ("127.0.0.1", target))
print("forwarded %d dropped %d" % (count - dropped, dropped))
)";

TEST(NetProcess, ReliableUdpDeliversEveryMessageOnceThroughALossyLink) {
    int a = test_support::FreeLoopbackPort(), b = test_support::FreeLoopbackPort(),
        proxy = test_support::FreeLoopbackPort();
    std::string file = BuildGame("net_rely.win", ReliableGame(a, b, proxy));
    Peer peer(kLossyProxy, {std::to_string(proxy), std::to_string(a), std::to_string(b)});
    ASSERT_TRUE(peer.WaitReady());
    test_support::ProcessResult r = RunGame(file);
    test_support::ProcessResult p = peer.Finish();
    unlink(file.c_str());
    EXPECT_EQ(r.code, 5) << r.out << p.out;
    EXPECT_NE(r.out.find("send 3\n"), std::string::npos) << r.out; // the payload size, header not counted
    for (int k = 0; k < 10; ++k) {
        std::string line = "got m" + std::to_string(k) + "\n";
        size_t first = r.out.find(line);
        ASSERT_NE(first, std::string::npos) << line << r.out;
        EXPECT_EQ(r.out.find(line, first + 1), std::string::npos) << line << r.out;
    }
    EXPECT_NE(r.out.find("Already received packet"), std::string::npos) << r.out; // duplicates were seen
    EXPECT_EQ(p.out.find("dropped 0"), std::string::npos) << p.out;
}

} // namespace

namespace {

// A game's framed server of 70 clients at most: 70 Python clients shake hands and each sends one
// message (every one is read: no limit of 64 handles), the 71st is refused with "KW:BYE", and a
// client whose handshake request is wrong is dropped without an event.
const char* const kFramedServer = R"(
.code kwl_Object_oNet_Create_0
    push.i 70
    conv.i.v
    push.i @PORT@
    conv.i.v
    push.i 0
    conv.i.v
    call network_create_server 3
    push.s "server {0}"
    conv.s.v
    call show_debug_message 2
    popz.v
    push.i 0
    conv.i.v
    pop.v.v global.got
    push.i 0
    conv.i.v
    pop.v.v global.joined
    exit
.code kwl_Object_oNet_Other_68
    push.s "type"
    conv.s.v
    push.b async_load
    call ds_map_find_value 2
    pop.v.v global.t
    push.v global.t
    push.i 1
    set.i.v eq
    bf notjoin
    push.v global.joined
    push.i 1
    add.i.v
    pop.v.v global.joined
notjoin: push.v global.t
    push.i 3
    set.i.v eq
    bf done
    push.v global.got
    push.i 1
    add.i.v
    pop.v.v global.got
    push.v global.got
    push.i 70
    set.i.v eq
    bf done
    push.v global.joined
    push.s "joined {0}"
    conv.s.v
    call show_debug_message 2
    popz.v
    push.i 8
    conv.i.v
    call game_end 1
    popz.v
done: exit
)";

const char* const kManyClients = R"(
import os, socket, struct, sys, time
ready, stop, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
open(ready, "w").close()
def connect():
    for _ in range(600):
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=60)
        except OSError:
            time.sleep(0.1)
def recvn(c, n):
    b = b""
    while len(b) < n:
        part = c.recv(n - len(b))
        if not part: break
        b += part
    return b
bad = connect()
print("bad greeting %r" % recvn(bad, 18))
bad.sendall(struct.pack("<IIII", 1, 2, 16, 0))
print("bad answer %r" % recvn(bad, 12))
clients = []
for i in range(70):
    c = connect()
    assert recvn(c, 18) == b"KW:Studio-Connect\0"
    c.sendall(struct.pack("<IIII", 0x314B5743, 0x4B534831, 16, 0))
    assert struct.unpack("<III", recvn(c, 12)) == (0x314B5753, 0x4B534832, 12)
    clients.append(c)
extra = connect()
print("refused %r" % recvn(extra, 18))
for i, c in enumerate(clients):
    p = b"client %d" % i
    c.sendall(struct.pack("<III", 0xDEADC0DE, 12, len(p)) + p)
print("sent all")
for _ in range(900):
    if os.path.exists(stop): break
    time.sleep(0.1)
)";

TEST(NetProcess, AGamesServerReadsEveryClientAndRefusesTheOneTooMany) {
    PeerRun run = RunAgainstPeer("net_server.win", kFramedServer, kManyClients);
    ASSERT_TRUE(run.ready) << run.peer.out;
    const test_support::ProcessResult &r = run.game, &p = run.peer;
    EXPECT_EQ(r.code, 8) << r.out << p.out;
    EXPECT_EQ(p.code, 0) << p.out;
    EXPECT_NE(p.out.find("bad greeting b'KW:Studio-Connect\\x00'"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("bad answer b''"), std::string::npos) << p.out; // dropped without a reply
    EXPECT_NE(p.out.find("refused b'KW:BYE'"), std::string::npos) << p.out;
    EXPECT_NE(r.out.find("ERROR: login failed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("joined 70\n"), std::string::npos) << r.out; // the refused ones never joined
}

} // namespace

namespace {

// Raw sockets against socat echo peers: a raw TCP connection and a raw UDP datagram each come
// back whole, without framing.
const char* const kRawClient = R"(
.code kwl_Object_oNet_Create_0
    push.i 0
    conv.i.v
    call network_create_socket 1
    pop.v.v global.t
    push.i @TCP@
    conv.i.v
    push.s "127.0.0.1"
    conv.s.v
    push.v global.t
    call network_connect_raw 3
    push.s "tcp connect {0}"
    conv.s.v
    call show_debug_message 2
    popz.v
    push.i 1
    conv.i.v
    push.i 1
    conv.i.v
    push.i 16
    conv.i.v
    call buffer_create 3
    pop.v.v global.b
    push.s "raw!"
    conv.s.v
    push.i 11
    conv.i.v
    push.v global.b
    call buffer_write 3
    popz.v
    push.i 5
    conv.i.v
    push.v global.b
    push.v global.t
    call network_send_raw 3
    push.s "tcp sent {0}"
    conv.s.v
    call show_debug_message 2
    popz.v
    push.i 1
    conv.i.v
    call network_create_socket 1
    pop.v.v global.u
    push.i 5
    conv.i.v
    push.v global.b
    push.i @UDP@
    conv.i.v
    push.s "127.0.0.1"
    conv.s.v
    push.v global.u
    call network_send_udp_raw 5
    push.s "udp sent {0}"
    conv.s.v
    call show_debug_message 2
    popz.v
    push.i 0
    conv.i.v
    pop.v.v global.got
    exit
.code kwl_Object_oNet_Other_68
    push.s "type"
    conv.s.v
    push.b async_load
    call ds_map_find_value 2
    push.i 3
    set.i.v eq
    bf done
    push.i 11
    conv.i.v
    push.s "buffer"
    conv.s.v
    push.b async_load
    call ds_map_find_value 2
    call buffer_read 2
    push.s "size"
    conv.s.v
    push.b async_load
    call ds_map_find_value 2
    push.s "id"
    conv.s.v
    push.b async_load
    call ds_map_find_value 2
    push.s "data {0} {1} {2}"
    conv.s.v
    call show_debug_message 4
    popz.v
    push.v global.got
    push.i 1
    add.i.v
    pop.v.v global.got
    push.v global.got
    push.i 2
    set.i.v eq
    bf done
    push.i 9
    conv.i.v
    call game_end 1
    popz.v
done: exit
)";

const char* const kSocatEchoes = R"(
import os, subprocess, sys, time
ready, stop, tcp, udp = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
peers = [subprocess.Popen(["socat", "TCP-LISTEN:%s,bind=127.0.0.1,reuseaddr" % tcp, "PIPE"]),
         subprocess.Popen(["socat", "UDP-RECVFROM:%s,bind=127.0.0.1,fork" % udp, "PIPE"])]
time.sleep(0.5)
open(ready, "w").close()
for _ in range(900):
    if os.path.exists(stop): break
    time.sleep(0.1)
for p in peers:
    p.kill()
    p.wait()
)";

TEST(NetProcess, RawSocketsExchangeBytesWithSocat) {
    if (!Exists("/usr/bin/socat")) GTEST_SKIP() << "socat is not installed";
    int tcp = test_support::FreeLoopbackPort(), udp = test_support::FreeLoopbackPort();
    std::string source = kRawClient;
    Replace(source, "@TCP@", std::to_string(tcp));
    Replace(source, "@UDP@", std::to_string(udp));
    std::string file = BuildGame("net_raw.win", source);
    Peer peer(kSocatEchoes, {std::to_string(tcp), std::to_string(udp)});
    ASSERT_TRUE(peer.WaitReady());
    test_support::ProcessResult r = RunGame(file);
    test_support::ProcessResult p = peer.Finish();
    unlink(file.c_str());
    EXPECT_EQ(r.code, 9) << r.out << p.out;
    EXPECT_NE(r.out.find("tcp connect 0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("tcp sent 5\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("udp sent 5\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("data 0 5 raw!\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("data 1 5 raw!\n"), std::string::npos) << r.out;
}

// A synchronous connect waits for its peer up to the connect time-out (50 s). A quit signal that
// arrives meanwhile ends the wait, and the runner exits at once instead of when the time-out ends:
// against a listener that takes the connection and never greets (framed) or never answers the
// upgrade (WebSocket), and against one whose accept queue is full, so that the connection itself
// never completes. The signal goes once the game says it connects: a loaded machine can take
// seconds to start the runner (its graphics driver's start-up moves the thread to every processor
// in turn), and a signal timed from the start measured that start-up as much as the wait.
TEST(NetProcess, AQuitSignalEndsASynchronousConnectToAPeerThatNeverAnswers) {
    struct Case {
        const char* name;
        int type;
        const char* address;
        bool fullQueue;
        const char* abandoned; // what the runner says of the wait it ends
    };
    for (const Case& c :
         {Case{"greeting", 0, "127.0.0.1", false, "handshake abandoned, the runner is quitting"},
          Case{"upgrade", 6, "ws://127.0.0.1/", false, "connection abandoned, the runner is quitting"},
          Case{"accept queue", 0, "127.0.0.1", true, "failed (timeout)"}}) {
        SCOPED_TRACE(c.name);
        // The listener never accepts: the system completes connections into its queue until it is full.
        int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(listen(listener, c.fullQueue ? 0 : 8), 0);
        socklen_t n = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
        std::vector<int> fillers;
        for (int i = 0; c.fullQueue && i < 2; ++i) { // the queue of a backlog of 0 holds one
            int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
            fillers.push_back(f);
        }
        usleep(100000);
        std::string source = R"(.code kwl_Object_oNet_Create_0
    push.s "connecting"
    conv.s.v
    call show_debug_message 1
    popz.v
    push.i @PORT@
    conv.i.v
    push.s "@ADDRESS@"
    conv.s.v
    push.i @TYPE@
    conv.i.v
    call network_create_socket 1
    call network_connect 3
    popz.v
    exit
.code kwl_Object_oNet_Other_68
    exit
)";
        Replace(source, "@PORT@", std::to_string(ntohs(a.sin_port)));
        Replace(source, "@ADDRESS@", c.address);
        Replace(source, "@TYPE@", std::to_string(c.type));
        const std::string file = BuildGame("net_sync_quit.win", source);
        // The game's Create event prints, then connects with no branch between: the signal finds
        // the connect waiting or about to wait. A runner that still runs 5 s later is killed.
        test_support::LiveProcess runner(KILN_BINARY_DIR "/runner", {"-game", file},
                                         {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"});
        ASSERT_TRUE(runner.Started());
        EXPECT_TRUE(runner.WaitFor("connecting\n", 60)) << runner.Output();
        usleep(500000);
        EXPECT_GE(runner.Terminate(5.0), 0.0) << "SIGTERM did not end the wait\n" << runner.Output();
        EXPECT_TRUE(runner.WaitFor(c.abandoned, 5)) << runner.Output();
        unlink(file.c_str());
        for (int f : fillers)
            close(f);
        close(listener);
    }
}

} // namespace
