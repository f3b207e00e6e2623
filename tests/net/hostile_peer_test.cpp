// The runner against hostile peers on loopback: a game serves (framed, raw WebSocket, UDP, reliable
// UDP) and echoes what it gets while a Python peer floods it, leaves handshakes unanswered, resets
// its connections, announces huge messages or never reads. For each attack: the frames keep coming
// during it and run at 30 per second within a second after it, the memory stays bounded, a
// legitimate client is served after it, and SIGTERM ends the game within a second. Times are the
// runner's own: the clock less what its main thread waited for a processor (and what the test's
// reading loop waited for one just before it saw a frame or the end, which made it see that late),
// so that a loaded machine, which starves a runner that sleeps away each frame's rest, does not
// count against it.
#include <chrono>
#include <memory>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include "kiln_test_paths.h"
#include "net/net_game.h"
#include "support/live_process.h"
#include "support/sanitizer.h"

namespace hostile_peer_test {

using Clock = std::chrono::steady_clock;

#ifdef TEST_HAVE_ASAN
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

using net_test::Replace;

// Lines of code that push one value of async_load.
std::string Load(const char* key) {
    return std::string("    push.s \"") + key +
           "\"\n    conv.s.v\n    push.b async_load\n    call ds_map_find_value 2\n";
}

// The game: its Create code makes the server; every Step prints "F" (then runs `step`); every data
// event (or networking event of type `eventType`) is echoed to its sender (the echo's routine and
// arguments differ by the server's kind).
std::string GameSource(const std::string& create, const std::string& echo, const std::string& step = "",
                       int eventType = 3) {
    return ".code kwl_Object_oNet_Create_0\n" + create + R"(    push.s "server {0}"
    conv.s.v
    call show_debug_message 2
    popz.v
    exit
.code kwl_Object_oNet_Step_0
    push.s "F"
    conv.s.v
    call show_debug_message 1
    popz.v
)" + step + R"(    exit
.code kwl_Object_oNet_Other_68
)" + Load("type") +
           "    push.i " + std::to_string(eventType) + R"(
    set.i.v eq
    bf done
)" + echo + R"(    popz.v
done: exit
)";
}

// network_send_packet / network_send_raw (id, buffer, size) to the client the data came from.
std::string EchoToClient(const char* routine) {
    return Load("size") + Load("buffer") + Load("id") + "    call " + routine + " 3\n";
}
// network_send_udp (id, ip, port, buffer, size) to the datagram's sender.
std::string EchoDatagram() {
    return Load("size") + Load("buffer") + Load("port") + Load("ip") + Load("id") +
           "    call network_send_udp 5\n";
}
// A server of a kind: network_create_server[_raw](type, port, maximum clients).
std::string CreateServer(const char* routine, int type, int maximum) {
    return "    push.i " + std::to_string(maximum) +
           "\n    conv.i.v\n    push.i @PORT@\n    conv.i.v\n    push.i " + std::to_string(type) +
           "\n    conv.i.v\n    call " + routine + " 3\n";
}
// A UDP socket on the port with reliable UDP on; leaves its id on the stack.
std::string CreateReliableSocket() {
    return R"(    push.i @PORT@
    conv.i.v
    push.i 1
    conv.i.v
    call network_create_socket_ext 2
    pop.v.v global.sock
    push.v global.sock
    push.i 2
    conv.i.v
    call network_set_config 2
    popz.v
    push.v global.sock
)";
}

// The game's Create, Step and networking Async events, in that order.
std::string BuildGame(const std::string& name, const std::string& source) {
    return net_test::BuildNetGame(
        name, source, {kiln::EventDesc{0, 0, 0}, kiln::EventDesc{3, 0, 1}, kiln::EventDesc{7, 68, 2}});
}

// What both sides printed, each line with the time it arrived.
struct Line {
    double at;
    std::string text;
};
struct AttackRun {
    std::vector<Line> game, peer;
    std::vector<std::pair<double, double>> cpu; // (time, the game's CPU seconds so far)
    struct Waits {
        double at, game, reader; // the run-queue seconds of the game's main thread and of the test's loop
    };
    std::vector<Waits> waits;
    long baseRssKb = 0, peakRssKb = 0;
    double secondsToEnd = -1; // from SIGTERM to the runner's end, its own (-1: it had to be killed)
    int code = -1;
    bool portTaken = false;
    std::string GameText() const {
        std::string t;
        for (const Line& l : game)
            if (l.text != "F") t += l.text + "\n";
        return t;
    }
    std::string PeerText() const {
        std::string t;
        for (const Line& l : peer)
            t += l.text + "\n";
        return t;
    }
    double PeerTime(const std::string& text) const {
        for (const Line& l : peer)
            if (l.text == text) return l.at;
        return -1;
    }
    bool PeerSaid(const std::string& text) const { return PeerTime(text) >= 0; }
    // The game's CPU seconds between two times (as near as the samples go).
    double CpuBetween(double from, double to) const {
        double a = -1, b = -1;
        for (const auto& [at, seconds] : cpu) {
            if (at <= from) a = seconds;
            if (at <= to) b = seconds;
        }
        return a >= 0 && b >= 0 ? b - a : -1;
    }
    // The game's own seconds from `from` to `to`: the time less its main thread's waits for a
    // processor (as of the samples nearest before each end).
    double OwnSeconds(double from, double to) const {
        if (waits.empty()) return to - from;
        Waits a = waits.front(), b = waits.front();
        for (const Waits& w : waits) {
            if (w.at <= from) a = w;
            if (w.at <= to) b = w;
        }
        return std::max(0.0, (to - from) - (b.game - a.game));
    }
    // The time of the first sample after `at` (or the end of time).
    double NextSample(double at) const {
        for (const Waits& w : waits)
            if (w.at > at) return w.at;
        return 1e30;
    }
    // How late the loop read what it read at `at`: its own wait for a processor since the sample before.
    double ReadLate(double at) const {
        double before = -1, late = 0;
        for (const Waits& w : waits) {
            if (w.at > at) break;
            late = before < 0 ? 0 : w.reader - before;
            before = w.reader;
        }
        return late;
    }
    // The first sample's time from which `own` seconds of the game's own have passed since `from`, or -1.
    double OwnSecondsOn(double from, double own) const {
        for (const Waits& w : waits)
            if (w.at > from && OwnSeconds(from, w.at) >= own) return w.at;
        return -1;
    }
    std::vector<double> Frames(double from, double to) const {
        std::vector<double> f;
        for (const Line& l : game)
            if (l.text == "F" && l.at >= from && l.at < to) f.push_back(l.at);
        return f;
    }
};

// The program with its output on a non-blocking pipe (in *out), headless.
pid_t Spawn(const std::vector<std::string>& args, int* out) {
    std::string error;
    const pid_t pid =
        test_support::SpawnCapturing(args[0], std::vector<std::string>(args.begin() + 1, args.end()),
                                     {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"}, out, &error);
    if (pid > 0) fcntl(*out, F_SETFL, O_NONBLOCK);
    return pid;
}

// Runs the game, starts the peer once the game serves, and ends the game with SIGTERM once the peer
// printed "done" (or after 60 s). A `fileLimit` above 0 is the game's limit of open descriptors.
AttackRun RunAttack(const std::string& name, std::string source, int port, const std::string& peerScript,
                    bool peerFirst, int fileLimit) {
    // Hundreds of connections on both sides: as many descriptors as the system lets us have.
    rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    Replace(source, "@PORT@", std::to_string(port));
    const std::string file = BuildGame(name + ".win", source);
    AttackRun run;
    const Clock::time_point start = Clock::now();
    auto now = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    int gameOut = -1, peerOut = -1;
    pid_t peer = -1, game = -1;
    std::string partial[2];
    auto pump = [&](int fd, int which, std::vector<Line>& lines) {
        char buf[65536];
        ssize_t n = -1;
        while (fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0) {
            partial[which].append(buf, static_cast<size_t>(n));
            size_t nl;
            while ((nl = partial[which].find('\n')) != std::string::npos) {
                lines.push_back({now(), partial[which].substr(0, nl)});
                partial[which].erase(0, nl + 1);
            }
        }
        return n != 0; // false at the end of the output
    };
    bool served = false, done = false, gameEnded = false;
    double signalled = -1;
    AttackRun::Waits signalWaits{};
    std::unique_ptr<test_support::ThreadWaits> endWaits; // of all the game's threads from SIGTERM
    // A game that connects to the peer starts once the peer listens.
    if (peerFirst) {
        peer = Spawn({"/usr/bin/python3", "-c", peerScript, std::to_string(port)}, &peerOut);
        bool talking = true;
        while (talking && now() < 30 && !run.PeerSaid("listening")) {
            pollfd p{peerOut, POLLIN, 0};
            poll(&p, 1, 20);
            talking = pump(peerOut, 1, run.peer);
        }
        if (!run.PeerSaid("listening") &&
            run.PeerText().find("Address already in use") != std::string::npos) {
            run.portTaken = true; // another program holds the port: the caller tries another
            kill(peer, SIGKILL);
            waitpid(peer, nullptr, 0);
            close(peerOut);
            unlink(file.c_str());
            return run;
        }
    }
    if (fileLimit > 0) { // the game inherits the lower limit; the peer does not
        rlimit lower = limit;
        lower.rlim_cur = static_cast<rlim_t>(fileLimit);
        setrlimit(RLIMIT_NOFILE, &lower);
    }
    game = Spawn({KILN_BINARY_DIR "/runner", "-game", file}, &gameOut);
    setrlimit(RLIMIT_NOFILE, &limit);
    while (now() < 90) {
        pollfd p[2] = {{gameOut, POLLIN, 0}, {peerOut, POLLIN, 0}};
        poll(p, peerOut >= 0 ? 2 : 1, 20);
        // Sampled before the reads, so that a line read late has the wait that made it late before it.
        const double gameWaits = test_support::RunQueueSeconds(game),
                     ownWaits = test_support::OwnRunQueueSeconds();
        if (gameWaits >= 0 && ownWaits >= 0) run.waits.push_back({now(), gameWaits, ownWaits});
        if (!pump(gameOut, 0, run.game)) gameEnded = true;
        if (peerOut >= 0 && !pump(peerOut, 1, run.peer)) {
            close(peerOut);
            peerOut = -1;
        }
        run.cpu.emplace_back(now(), test_support::ProcessCpuSeconds(game));
        const long rss = test_support::ProcessStatusKb(game, "VmRSS:");
        if (rss > run.peakRssKb) run.peakRssKb = rss;
        if (!served && run.GameText().find("server -1") != std::string::npos) {
            run.portTaken = true; // another program holds the port: the caller tries another
            kill(game, SIGKILL);
            break;
        }
        if (!served && run.GameText().find("server ") != std::string::npos) {
            served = true;
            run.baseRssKb = rss;
            if (!peerFirst)
                peer = Spawn({"/usr/bin/python3", "-c", peerScript, std::to_string(port)}, &peerOut);
        }
        // The frames after the attack are counted over two seconds of the game's own from its end.
        const double after = run.PeerTime("after");
        const bool counted = after < 0 || run.OwnSeconds(after, now()) >= 2.1;
        if (!done && ((counted && (run.PeerSaid("done") || (served && peerOut < 0))) || now() > 60)) {
            done = true;
            signalled = now();
            signalWaits = {signalled, test_support::RunQueueSeconds(game),
                           test_support::OwnRunQueueSeconds()};
            endWaits = std::make_unique<test_support::ThreadWaits>(game);
            kill(game, SIGTERM);
        } else if (endWaits) {
            endWaits->Update();
        }
        if (gameEnded) break;
        if (signalled >= 0 && now() - signalled > 20) break;
    }
    // The end is seen without reaping, so that the game's waits can still be read.
    int status = 0;
    bool ended = false;
    // The loops' wait for a processor just before they saw the end (the output's end, then the exit).
    const size_t n = run.waits.size();
    double ownBefore =
        n >= 2 && run.waits[n - 2].at >= signalled ? run.waits[n - 2].reader : signalWaits.reader;
    double late = 0;
    for (siginfo_t info{}; signalled >= 0 && now() - signalled < 20; usleep(2000)) {
        const double own = test_support::OwnRunQueueSeconds();
        info.si_pid = 0;
        if (waitid(P_PID, static_cast<id_t>(game), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == game) {
            ended = true;
            late = own >= 0 && ownBefore >= 0 ? own - ownBefore : 0;
            break;
        }
        ownBefore = own;
        if (endWaits) endWaits->Update();
    }
    if (ended) {
        const double at = now();
        endWaits->Update();
        run.secondsToEnd = std::max(0.0, (at - signalled) - endWaits->Seconds() - late);
        waitpid(game, &status, 0);
    } else {
        kill(game, SIGKILL);
        waitpid(game, &status, 0);
    }
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (peer > 0) {
        kill(peer, SIGKILL);
        waitpid(peer, nullptr, 0);
    }
    if (peerOut >= 0) close(peerOut);
    close(gameOut);
    unlink(file.c_str());
    return run;
}

// What every attack must leave (in the game's own seconds): frames during it, 30 a second within a second
// after it, memory within `rssLimitMb` of what the game held before it, the legitimate client served, a quick
// end.
void ExpectWithstood(const AttackRun& run, long rssLimitMb) {
    const double attack = run.PeerTime("attack"), after = run.PeerTime("after");
    ASSERT_GE(attack, 0) << run.PeerText() << run.GameText();
    ASSERT_GE(after, 0) << run.PeerText() << run.GameText();
    std::vector<double> during = run.Frames(attack, after);
    during.insert(during.begin(), attack);
    during.push_back(after);
    double gap = 0;
    for (size_t i = 1; i < during.size(); ++i)
        gap = std::max(gap, run.OwnSeconds(during[i - 1], during[i]) - run.ReadLate(during[i]));
    EXPECT_LT(gap, kSanitized ? 2.0 : 1.0) << "the longest frame during the attack";
    // The second after the attack's first second, of the game's own.
    const double from = run.OwnSecondsOn(after, 1.0), to = from < 0 ? -1 : run.OwnSecondsOn(from, 1.0);
    ASSERT_GE(to, 0) << "the game did not run two seconds of its own after the attack";
    const double own = run.OwnSeconds(from, to);
    // The lines read after a sample were there by it: those of the reads after `from`'s, to `to`'s.
    size_t afterwards = 0;
    const double first = run.NextSample(from), last = run.NextSample(to);
    for (const Line& l : run.game)
        afterwards += l.text == "F" && l.at > first && l.at < last;
    EXPECT_GE(static_cast<int>(afterwards), test_support::FramesDue(kSanitized ? 10 : 30, own))
        << "frames in the second after the attack's first second, in " << own << " s of the game's own";
    // The sanitizer keeps freed memory in quarantine (up to 256 MB) before it is used again.
    const long limitKb = (rssLimitMb + (kSanitized ? 320 : 0)) * 1024;
    EXPECT_LT(run.peakRssKb - run.baseRssKb, limitKb) << "peak " << run.peakRssKb << " kB";
    EXPECT_TRUE(run.PeerSaid("served")) << run.PeerText() << run.GameText();
    EXPECT_GE(run.secondsToEnd, 0) << "SIGTERM did not end the game";
    EXPECT_LT(run.secondsToEnd, kSanitized ? 10.0 : 1.0) << "seconds from SIGTERM to the end";
    EXPECT_EQ(run.code, 0) << run.GameText();
    printf("longest frame during %.3f s, %zu frames in the second after, memory +%ld kB, end %.3f s\n", gap,
           afterwards, run.peakRssKb - run.baseRssKb, run.secondsToEnd);
}

// The Python side's common part: framing, the handshake, a legitimate client of each kind, and the
// end: the peer stays 2.2 s after the attack so that the frames after it can be counted.
const char* const kPeerPrelude = R"(
import os, socket, struct, sys, time
port = int(sys.argv[1])
def say(text):
    print(text, flush=True)
def frame(p):
    return struct.pack("<III", 0xDEADC0DE, 12, len(p)) + p
def recvn(c, n):
    b = b""
    while len(b) < n:
        part = c.recv(n - len(b))
        if not part: raise OSError("closed")
        b += part
    return b
def connect(timeout=10):
    c = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return c
def handshake(c):
    assert recvn(c, 18) == b"KW:Studio-Connect\0"
    c.sendall(struct.pack("<IIII", 0x314B5743, 0x4B534831, 16, 0))
    assert struct.unpack("<III", recvn(c, 12)) == (0x314B5753, 0x4B534832, 12)
def legit_framed():
    c = connect()
    handshake(c)
    c.sendall(frame(b"legit"))
    magic, size, n = struct.unpack("<III", recvn(c, 12))
    assert recvn(c, n) == b"legit"
    c.close()
def ws_frame(opcode, payload, mask=b"\x01\x02\x03\x04"):
    head = bytes([0x80 | opcode])
    n = len(payload)
    head += bytes([0x80 | n]) if n < 126 else bytes([0x80 | 126]) + struct.pack(">H", n)
    return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
def ws_upgrade(c):
    c.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
    reply = b""
    while b"\r\n\r\n" not in reply:
        part = c.recv(1024)
        if not part: raise OSError("closed")
        reply += part
    assert reply.startswith(b"HTTP/1.1 101")
def legit_ws():
    c = connect()
    ws_upgrade(c)
    c.sendall(ws_frame(2, b"legit"))
    head = recvn(c, 2)
    assert recvn(c, head[1] & 0x7F) == b"legit"
    c.close()
def legit_udp():
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.settimeout(1)
    for _ in range(20):
        u.sendto(frame(b"legit"), ("127.0.0.1", port))
        try:
            data, _ = u.recvfrom(65536)
            if data.endswith(b"legit"): return
        except socket.timeout:
            pass
    raise OSError("no echo")
def finish(legit):
    after = time.time()
    say("after")
    time.sleep(0.3)
    try:
        legit()
        say("served")
    except Exception as e:
        say("not served: %r" % e)
    time.sleep(max(0, after + 2.2 - time.time()))
    say("done")
)";

std::string Peer(const std::string& attack) {
    return std::string(kPeerPrelude) + attack;
}

struct AttackCase {
    const char* name;
    std::string game;
    std::string peer;
    long rssLimitMb;
    const char* gameSays;           // a line the game must print, or null
    bool peerFirst = false;         // the game is the client: the peer listens first
    int fileLimit = 0;              // the game's limit of open descriptors (0: the system's)
    double maxCpuShare = 0;         // the most of one core the game may use during the attack (0: unchecked)
    const char* rareLine = nullptr; // a line the game may print a few times, not once a frame
};

// The games of the attacks: servers of each kind that echo, a reliable UDP socket, and a
// WebSocket client.
struct Games {
    Games() {
        framed =
            GameSource(CreateServer("network_create_server", 0, 64), EchoToClient("network_send_packet"));
        webSocket =
            GameSource(CreateServer("network_create_server_raw", 6, 64), EchoToClient("network_send_raw"));
        udp = GameSource(CreateServer("network_create_server", 1, 64), EchoDatagram());
        // A WebSocket client socket connecting (raw) to the peer.
        wsClient = GameSource(R"(    push.i 0
    conv.i.v
    push.s "ws://127.0.0.1:@PORT@/"
    conv.s.v
    push.i 6
    conv.i.v
    call network_create_socket 1
    call network_connect_raw_async 3
)",
                              "    push.i 0\n    conv.i.v\n");
        reliable = GameSource(CreateReliableSocket(), "    push.i 0\n    conv.i.v\n");
        // A framed server that destroys a client whose message is 3 bytes long and echoes the rest.
        kicking = GameSource(CreateServer("network_create_server", 0, 64),
                             Load("size") + "    push.i 3\n    set.i.v eq\n    bf echo\n" + Load("id") +
                                 "    call network_destroy 1\n    popz.v\n    b tail\necho:" +
                                 EchoToClient("network_send_packet") +
                                 "    popz.v\ntail: push.i 0\n    conv.i.v\n");
    }
    std::string framed, webSocket, udp, wsClient, reliable, kicking;
};

// Each attack against its own game run, on ports from `port` on.
void RunCases(const std::vector<AttackCase>& cases, int port) {
    for (const AttackCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The ports are the system's ephemeral ones too: one a connection of ours still holds
        // is passed over.
        AttackRun run;
        for (int tries = 0; tries < 4 && (tries == 0 || run.portTaken); ++tries)
            run =
                RunAttack(std::string("hostile_") + c.name, c.game, port++, c.peer, c.peerFirst, c.fileLimit);
        ExpectWithstood(run, c.rssLimitMb);
        if (getenv("KILN_HOSTILE_VERBOSE")) printf("%s%s", run.PeerText().c_str(), run.GameText().c_str());
        const double attack = run.PeerTime("attack"), after = run.PeerTime("after");
        const double cpu = run.CpuBetween(attack, after);
        printf("%s: CPU %.2f s over the attack's %.2f s\n", c.name, cpu, after - attack);
        if (c.maxCpuShare > 0) {
            EXPECT_GE(cpu, 0);
            EXPECT_LT(cpu, c.maxCpuShare * (after - attack)) << "CPU seconds during the attack";
        }
        if (c.rareLine) {
            const std::string text = run.GameText();
            size_t times = 0;
            for (size_t at = text.find(c.rareLine); at != std::string::npos;
                 at = text.find(c.rareLine, at + 1))
                ++times;
            EXPECT_LT(times, 10u) << c.rareLine; // the attacks last a second or more: 30+ frames
        }
        if (c.gameSays) {
            EXPECT_NE(run.GameText().find(c.gameSays), std::string::npos) << run.GameText();
        }
    }
}

// Floods of messages and of pings, writes never read, messages announced huge.
TEST(HostilePeers, StreamsThatFloodNeverReadOrHoldHugeMessages) {
    const Games g;
    RunCases(
        {
            // 80,000 empty framed messages at once from one client (960 KB): each costs the same.
            {"flood", g.framed, Peer(R"(
c = connect()
handshake(c)
say("attack")
c.sendall(frame(b"") * 80000)
time.sleep(1.0)
finish(legit_framed)
)"),
             64, nullptr},
            // A client that sends 64 KiB messages and never reads the echoes: the game's writes queue,
            // and the client is dropped when its queue passes the limit.
            {"never-reads", g.framed, Peer(R"(
c = connect()
c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
handshake(c)
say("attack")
m = frame(b"x" * 65536)
try:
    for _ in range(600):
        c.sendall(m)
except OSError:
    pass
time.sleep(0.5)
finish(legit_framed)
)"),
             200, "does not read"},
            // A WebSocket peer that pings without end and never reads the pongs.
            {"pings", g.webSocket, Peer(R"(
c = connect()
c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
ws_upgrade(c)
say("attack")
ping = ws_frame(9, b"p" * 125)
try:
    for _ in range(3):
        c.sendall(ping * 10000)
except OSError:
    pass
time.sleep(0.5)
finish(legit_ws)
)"),
             200, nullptr},
            // Twelve WebSocket clients each begin a message and send empty fragments of it without end
            // (six bytes a frame): each fragment is work like a message, and the step reads no more of
            // them than of messages, so the game's frame keeps its time (read without a bound, they took
            // 0.6 of a core and more).
            {"empty-fragments", g.webSocket, Peer(R"(
say("attack")
end = time.time() + 2.0
children = []
for _ in range(12):
    pid = os.fork()
    if pid == 0:
        c = connect()
        ws_upgrade(c)
        c.sendall(bytes([0x02, 0x80]) + b"\0\0\0\0")
        blob = (bytes([0x00, 0x80]) + b"\0\0\0\0") * 20000
        try:
            while time.time() < end:
                c.sendall(blob)
        except OSError:
            pass
        os._exit(0)
    children.append(pid)
for pid in children:
    os.waitpid(pid, 0)
finish(legit_ws)
)"),
             64, nullptr, false, 0, kSanitized ? 0.9 : 0.4},
            // 40 clients each announce a 16 MB message and send 12 MB of it.
            {"huge-messages", g.framed, Peer(R"(
say("attack")
held = []
chunk = b"y" * (1 << 20)
for _ in range(40):
    try:
        c = connect()
        handshake(c)
        c.sendall(struct.pack("<III", 0xDEADC0DE, 12, 16 << 20))
        c.setblocking(False)
        held.append([c, 12])
    except OSError:
        pass
end = time.time() + 4
while time.time() < end and any(h[1] for h in held):
    for h in held:
        if not h[1]: continue
        try:
            h[0].send(chunk)
            h[1] -= 1
        except BlockingIOError:
            pass
        except OSError:
            h[1] = 0
    time.sleep(0.001)
time.sleep(0.5)
finish(legit_framed)
)"),
             300, "closing the connection"},
            // A client the game kicks at its first short message (3 bytes), having sent 50 more with
            // it: their events, waiting already, must not reach the game once the socket is gone (an
            // answer to one would name a socket that no longer exists).
            {"kicked", g.kicking, Peer(R"(
say("attack")
for _ in range(20):
    c = connect()
    handshake(c)
    c.sendall(frame(b"bad") + frame(b"more") * 50)
    c.settimeout(5)
    try:
        while c.recv(65536):
            pass
    except OSError:
        pass
    c.close()
finish(legit_framed)
)"),
             64, nullptr},
        },
        41500);
}

// Connections reset at once, greetings never answered, upgrades half sent.
TEST(HostilePeers, ConnectionsThatResetOrNeverFinishTheirHandshake) {
    const Games g;
    RunCases(
        {
            // Connect-then-reset storms: each connection is reset at once; the server must not count them.
            {"resets", g.framed, Peer(R"(
say("attack")
for _ in range(300):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    try:
        s.connect(("127.0.0.1", port))
    except OSError:
        pass
    s.close()
time.sleep(0.5)
finish(legit_framed)
)"),
             64, nullptr},
            // 100 connections (the server takes 64) that never answer the greeting, and 100 WebSocket
            // connections that send half an upgrade: both stay open while the legitimate client comes.
            {"silent-handshakes", g.framed, Peer(R"(
say("attack")
held = []
for _ in range(100):
    try:
        held.append(connect())
    except OSError:
        pass
time.sleep(0.5)
finish(legit_framed)
)"),
             64, nullptr},
            {"half-upgrades", g.webSocket, Peer(R"(
say("attack")
held = []
for _ in range(100):
    try:
        c = connect()
        c.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n")
        held.append(c)
    except OSError:
        pass
time.sleep(0.5)
finish(legit_ws)
)"),
             64, nullptr},
        },
        41520);
}

// UDP floods, and reliable-UDP packets from ever new ports.
TEST(HostilePeers, DatagramFloodsAndReliablePeersWithoutEnd) {
    const Games g;
    RunCases(
        {
            // A UDP flood for 1.5 s.
            {"udp-flood", g.udp, Peer(R"(
say("attack")
end = time.time() + 1.5
d = frame(b"z" * 32)
children = []
for _ in range(3):  # three senders, as fast as they can
    pid = os.fork()
    if pid == 0:
        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        while time.time() < end:
            for _ in range(100):
                try:
                    u.sendto(d, ("127.0.0.1", port))
                except OSError:
                    pass
        os._exit(0)
    children.append(pid)
for pid in children:
    os.waitpid(pid, 0)
finish(legit_udp)
)"),
             64, nullptr},
            {"udp-garbage", g.udp, Peer(R"(
import random
say("attack")
end = time.time() + 1.5
rnd = random.Random(7)
socks = []
for a in range(2, 60):
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.bind(("127.0.0.%d" % a, 0))
    socks.append(u)
sizes = [0, 1, 11, 12, 13, 65507, 65000, 9000]
i = 0
while time.time() < end:
    u = socks[i % len(socks)]
    n = sizes[i % len(sizes)]
    body = bytes(rnd.getrandbits(8) for _ in range(min(n, 64))) + b"g" * max(0, n - 64)
    if i % 3 == 0 and n >= 12:
        body = struct.pack("<III", 0xDEADC0DE, 12, rnd.choice([0, 1, n, n + 1, 0xFFFFFFFF, 0x7FFFFFFF])) + body[12:]
    try:
        u.sendto(body, ("127.0.0.1", port))
    except OSError:
        pass
    i += 1
say("sent %d" % i)
finish(legit_udp)
)"),
             64, nullptr},
            // Reliable UDP packets from 15,000 source ports: every one is a peer of its own.
            {"reliable-peers", g.reliable, Peer(R"(
import zlib
def rely(seq, body):
    rest = bytes([1, 0, 0, 0]) + struct.pack("<I", seq) + body
    crc = (zlib.crc32(rest) ^ 0xFFFFFFFF) & 0xFFFFFFFF
    return struct.pack("<I", crc) + rest
say("attack")
for i in range(15000):
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.sendto(rely(i + 1, b"r"), ("127.0.0.1", port))
    u.close()
def legit_rely():
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.sendto(rely(99999, b"legit"), ("127.0.0.1", port))
    u.settimeout(3)
    data, _ = u.recvfrom(65536)  # the acknowledgement, within a second or so
    assert data[4] == 2
finish(legit_rely)
)"),
             64, nullptr},
        },
        41540);
}

// More connections than the game may open descriptors: the accepts that fail cost no more than the
// frames they happen in, and once the peers leave the next client is served.
TEST(HostilePeers, MoreConnectionsThanTheGameMayOpen) {
    const std::string wide =
        GameSource(CreateServer("network_create_server", 0, 1000), EchoToClient("network_send_packet"));
    AttackCase c{"file-limit", wide, Peer(R"(
say("attack")
held = []
for _ in range(400):
    try:
        c = socket.socket()
        c.setblocking(False)
        c.connect_ex(("127.0.0.1", port))
        held.append(c)
    except OSError:
        pass
time.sleep(2.0)
for c in held:
    c.close()
time.sleep(0.5)
finish(legit_framed)
)"),
                 64, nullptr};
    c.fileLimit = 256;
    c.maxCpuShare = 0.8; // a frame loop that spun on the failing accepts would take a whole core
    c.rareLine = "too many open files"; // once each time the limit is reached, not once a frame
    RunCases({c}, 41580);
}

// network_connect_async (or `routine`) (new socket, host, port), its result printed with `label`.
std::string ConnectAsync(const char* host, const std::string& port, const char* label,
                         const char* routine = "network_connect_async") {
    return "    push.i " + port + "\n    conv.i.v\n    push.s \"" + host +
           "\"\n    conv.s.v\n    push.i 0\n    conv.i.v\n    call network_create_socket 1\n"
           "    call " +
           routine + " 3\n    push.s \"" + label +
           " {0}\"\n    conv.s.v\n    call show_debug_message 2\n    popz.v\n";
}

// A client game whose connects get no answer, are refused, name no host or (raw) are answered, and
// which destroys each socket in its own connect event, while every frame makes a server on one port
// and destroys it: the frames go on, each connect that was started ends in one event (failed, or
// succeeded for the answered one), and the port is always free again for the next frame's server.
AttackRun ConnectsThatHangRun(int port);
void ExpectConnectsThatHangWithstood(const AttackRun& run);

TEST(HostilePeers, ConnectsThatHangFailOrNameNoHostAndServersRemadeEachFrame) {
    // The peer's silent listener; +1 nobody listens on; +2 the game's servers; +3 the peer answers.
    // The ports are the system's ephemeral ones too: a run whose ports another program held (the peer's,
    // or the game's server port, refused in every frame) is tried again on the next four. A server port
    // the game itself failed to free would be refused in every try.
    for (int port = 41590, tries = 0; tries < 3; ++tries, port += 4) {
        const AttackRun run = ConnectsThatHangRun(port);
        if (!run.portTaken && run.GameText().find("remade server refused") == std::string::npos) {
            ExpectConnectsThatHangWithstood(run);
            return;
        }
    }
    ADD_FAILURE() << "the game's server port was refused in three runs on three sets of ports";
}

AttackRun ConnectsThatHangRun(int port) {
    const std::string create =
        "    push.i 2000\n    conv.i.v\n    push.i 0\n    conv.i.v\n    call network_set_config 2\n"
        "    popz.v\n" +
        ConnectAsync("127.0.0.1", "@PORT@", "silent") +
        ConnectAsync("127.0.0.1", std::to_string(port + 1), "refused") +
        ConnectAsync("no-such-host.invalid", "80", "unresolved") +
        ConnectAsync("127.0.0.1", std::to_string(port + 3), "answered", "network_connect_raw_async") +
        "    push.i 1\n    conv.i.v\n";
    // network_create_server(0, port + 2, 4), then network_destroy of it.
    const std::string remake = "    push.i 4\n    conv.i.v\n    push.i " + std::to_string(port + 2) + R"(
    conv.i.v
    push.i 0
    conv.i.v
    call network_create_server 3
    pop.v.v global.srv
    push.v global.srv
    push.i 0
    set.i.v lt
    bf made
    push.s "remade server refused"
    conv.s.v
    call show_debug_message 1
    popz.v
made: push.v global.srv
    call network_destroy 1
    popz.v
)";
    // Each connect event prints its socket and outcome and destroys the socket.
    const std::string onConnect = Load("succeeded") + Load("id") + R"(    push.s "connect {0} {1}"
    conv.s.v
    call show_debug_message 3
    popz.v
)" + Load("id") + "    call network_destroy 1\n";
    const std::string game = GameSource(create, onConnect, remake, 4);
    const AttackRun run = RunAttack("hostile_connects", game, port, Peer(R"(
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", port))
s.listen(0)
stuffing = []
for i in range(3):  # a full accept queue: further connects get no answer at all
    f = socket.socket()
    f.setblocking(False)
    f.connect_ex(("127.0.0.1", port))
    stuffing.append(f)
answers = socket.socket()
answers.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
answers.bind(("127.0.0.1", port + 3))
answers.listen(1)
say("listening")
answers.settimeout(120)  # the runner starting on a loaded machine
answers.accept()  # the game has started its connects
say("attack")
time.sleep(3.5)
finish(lambda: None)
)"),
                                    true, 0);
    return run;
}

void ExpectConnectsThatHangWithstood(const AttackRun& run) {
    ExpectWithstood(run, 64);
    const std::string text = run.GameText();
    EXPECT_EQ(text.find("remade server refused"), std::string::npos) << text;
    // The name that resolves to nothing fails the call when the resolver says so at once; when its
    // answer comes later the call gave the socket's id and the connect ends in one failed event.
    const size_t unresolved = text.find("unresolved ");
    ASSERT_NE(unresolved, std::string::npos) << text;
    const bool failedAtOnce = atoi(text.c_str() + unresolved + strlen("unresolved ")) == -1;
    // The refused connect and the silent one (after its 2 s) each end in one failed event, the
    // answered one in one that succeeded.
    for (const char* label : {"refused", "silent", "answered", "unresolved"}) {
        const bool answered = strcmp(label, "answered") == 0;
        if (strcmp(label, "unresolved") == 0 && failedAtOnce) continue;
        const size_t at = text.find(std::string(label) + " ");
        ASSERT_NE(at, std::string::npos) << text;
        const int id = atoi(text.c_str() + at + strlen(label) + 1);
        EXPECT_GE(id, 0) << label;
        const std::string succeeded = "connect " + std::to_string(id) + " 1\n",
                          failed = "connect " + std::to_string(id) + " 0\n";
        EXPECT_NE(text.find(answered ? succeeded : failed), std::string::npos) << label << "\n" << text;
        EXPECT_EQ(text.find(answered ? failed : succeeded), std::string::npos) << label << "\n" << text;
    }
}

// The game as a WebSocket client of a server that pings without end and never reads, and of one
// that begins a message and sends empty fragments of it without end: a step reads no more of those
// than of messages.
const char* const kUpgradedServer = R"(
import base64, hashlib
srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
srv.bind(("127.0.0.1", port))
srv.listen(1)
say("listening")
srv.settimeout(120)  # the runner starting on a loaded machine
c, _ = srv.accept()
request = b""
while b"\r\n\r\n" not in request:
    request += c.recv(4096)
key = [l.split(b":", 1)[1].strip() for l in request.split(b"\r\n") if l.lower().startswith(b"sec-websocket-key")][0]
accept = base64.b64encode(hashlib.sha1(key + b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11").digest())
c.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
)";

TEST(HostilePeers, AServerThatPingsOrFragmentsWithoutEndAgainstTheGamesWebSocketClient) {
    const Games g;
    RunCases(
        {
            // A WebSocket server that pings the game's client without end and never reads the pongs.
            {"server-pings", g.wsClient, Peer(std::string(kUpgradedServer) + R"(
say("attack")
ping = bytes([0x89, 125]) + b"p" * 125
c.settimeout(5)
try:
    for _ in range(3):
        c.sendall(ping * 10000)
except OSError:
    pass
time.sleep(0.5)
finish(lambda: None)
)"),
             64, nullptr, true},
            // Two bytes a frame; read without a bound they took the whole of a core.
            {"server-empty-fragments", g.wsClient, Peer(std::string(kUpgradedServer) + R"(
say("attack")
c.sendall(bytes([0x02, 0x00]))
blob = bytes([0x00, 0x00]) * 50000
end = time.time() + 2.0
c.settimeout(5)
try:
    while time.time() < end:
        c.sendall(blob)
except OSError:
    pass
finish(lambda: None)
)"),
             64, nullptr, true, 0, kSanitized ? 0.9 : 0.4},
        },
        41560);
}

} // namespace hostile_peer_test
