// The runner as a rollback player (player 1, the side that connects) against a Python peer on the
// loopback that misbehaves: a peer that never answers the connect, one whose preferences do not
// decode, one that floods the link with inputs or preferences, one that names frame after frame in checksums.
// The game's frames go on through each (its Draw event prints one line a frame), its memory stays bounded, a
// peer that then behaves is served, and SIGTERM ends the game within a second. Frames and seconds are
// the runner's own (less its waits for a processor), so a loaded machine does not count against it. The
// runner as player 0 (the side that listens) against a connection from the other player's address that never
// says a word: it is dropped after a bounded wait and the other player, a second runner, joins.
#include "support/free_port.h"
#include "support/sanitizer.h"
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include "kiln_test_paths.h"
#include "rollback/rollback_game.h"
#include "support/live_process.h"
#include "support/python_peer.h"

namespace rollback_hostile_peer_test {

// argv: ready file, stop file, port, mode. Port 0 takes a free port, which the ready file then holds
// (tests running beside each other never meet on one). Every mode greets the runner as player 0 with the
// runner's own set-up (so the link is accepted), except where a mode says otherwise.
const char* const kPeer = R"(
import os, socket, struct, sys, time
ready, stop, port, mode = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
def frame(payload): return struct.pack('<III', 0xDEADC0DE, 12, len(payload)) + payload
def stopped(): return os.path.exists(stop)
def listener(backlog):
    global port
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(('127.0.0.1', port))
    port = s.getsockname()[1]
    s.listen(backlog)
    return s
def exact(c, n):
    data = b''
    while len(data) < n:
        part = c.recv(n - len(data))
        if not part: raise EOFError()
        data += part
    return data
def greet(c):
    magic, head, n = struct.unpack('<III', exact(c, 12))
    kind, player, players, size, delay = struct.unpack('<Biiii', exact(c, n))
    c.sendall(frame(struct.pack('<Biiii', 1, 0, players, size, delay)))
    return size
def ready_now():
    with open(ready + '.part', 'w') as f: f.write(str(port))
    os.rename(ready + '.part', ready)
def until_stop(c):
    c.settimeout(0.05)
    while not stopped():
        try:
            if not c.recv(65536): print('closed by the runner'); break
        except socket.timeout: pass
        except OSError: print('closed by the runner'); break
    while not stopped(): time.sleep(0.05)
if mode == 'silent':
    # A full accept queue: the runner's connect gets no answer at all, until the test has counted the
    # frames run meanwhile (its cue, however long a loaded machine takes to start the runner). Then a
    # working peer.
    s = listener(0)
    stuffing = []
    for i in range(3):
        f = socket.socket(); f.setblocking(False); f.connect_ex(('127.0.0.1', port)); stuffing.append(f)
    ready_now()
    waited = 0.0
    while not os.path.exists(stop + '.answer') and waited < 60 and not stopped():
        time.sleep(0.05); waited += 0.05
    for f in stuffing: f.close()
    s.close()
    s = listener(1); s.settimeout(15)
    c, _ = s.accept()
    greet(c)
    until_stop(c)
else:
    s = listener(1); ready_now(); s.settimeout(30)
    c, _ = s.accept()
    size = greet(c)
    if mode == 'badprefs':
        c.sendall(frame(b'\x03' + struct.pack('<i', 12) + struct.pack('<Id', 0, 3.5)))  # the number 3.5
        time.sleep(1.0)
        c.sendall(frame(b'\x03' + struct.pack('<i', 4) + struct.pack('<I', 4)))  # a kind with no encoding
        until_stop(c)
    elif mode == 'flood':
        chunk = frame(b'\x02' + struct.pack('<i', 0) + bytes(size)) * 4000
        c.settimeout(0.2)
        sent = 0
        while not stopped():
            try: sent += c.send(chunk)
            except socket.timeout: pass
            except OSError: break
        print('sent', sent)
    elif mode == 'prefsflood':
        # Preferences that decode, in small messages, as fast as the runner reads.
        chunk = frame(b'\x03' + struct.pack('<i', 12) + struct.pack('<Id', 0, 3.5)) * 4000
        c.settimeout(0.2)
        while not stopped():
            try: c.send(chunk)
            except socket.timeout: pass
            except OSError: break
    elif mode == 'checksums':
        burst = b''.join(frame(b'\x04' + struct.pack('<iI', 60 * k, k)) for k in range(1, 200001))
        try: c.sendall(burst)
        except OSError: pass
        until_stop(c)
)";

const std::string& TickingGame() {
    static const std::string file =
        rollback_test::BuildGame(rollback_test::GameSource(30000, true, false) +
                                     ".code kwl_Object_oCtrl_Draw_0\n    push.s \"tick\"\n    conv.s.v\n    "
                                     "call show_debug_message 1\n"
                                     "    popz.v\n    exit\n",
                                 "rb_hostile.win");
    return file;
}

// Whether the runner's main loop started (its start-up done) within a minute. A loaded machine can
// take many seconds to start a runner (its graphics driver's start-up moves the thread to every
// processor in turn, each a wait for that processor): the waits for what the game does count from here.
bool MainLoopStarted(test_support::LiveProcess& runner) {
    return runner.WaitFor("Entering main loop.", 60);
}

// Starts the runner as player 1 of a game whose peer is the Python peer in `mode`, on the free port
// the peer took.
struct Match {
    explicit Match(const std::string& mode)
        : peer(kPeer, {"0", mode}), ready(peer.WaitReady()), port(ready ? atoi(peer.ReadyText().c_str()) : 0),
          runner(KILN_BINARY_DIR "/runner",
                 {"-game", TickingGame(), "rollback_peer=127.0.0.1:" + std::to_string(port),
                  "rollback_player=1"},
                 {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"}) {}
    test_support::PythonPeer peer;
    bool ready;
    int port;
    test_support::LiveProcess runner;

    // At least 30 frames a second of the runner's own time from `at`.
    void ExpectFramesAfter(double at, const char* when) { ExpectFrames(runner, at, when); }
    static void ExpectFrames(test_support::LiveProcess& process, double at, const char* when) {
        double own = 0;
        const int frames = process.LinesInOwnSecondFrom("tick", at, &own);
        EXPECT_GE(frames, test_support::FramesDue(30, own))
            << when << ", in " << own << " s of the runner's own\n"
            << process.Output().substr(0, 3000);
    }
    // The runner closes the link with `closed` once connected, its frames go on, its memory grows by
    // less than `kB` meanwhile, and SIGTERM ends it within a second.
    void ExpectLinkClosedAndFramesGoOn(const char* closed, long kB) {
        ASSERT_TRUE(ready && runner.Started());
        ASSERT_TRUE(MainLoopStarted(runner)) << runner.Output();
        ASSERT_TRUE(runner.WaitFor("Connected to the other player.", 20)) << runner.Output();
        const long before = runner.RssKb();
        ASSERT_TRUE(runner.WaitFor(closed, 10)) << runner.Output();
        ExpectFramesAfter(runner.LineTime(closed), "after the link was closed");
        EXPECT_LT(runner.RssKb() - before, kB * kTestMemoryScale) << "kB grown";
        ExpectQuickEnd();
    }
    // SIGTERM ends the game within a second of its own time.
    void ExpectQuickEnd() { ExpectQuickEnd(runner); }
    static void ExpectQuickEnd(test_support::LiveProcess& process) {
        const double own = process.TerminateOwnSeconds(10 * kTestExitSeconds);
        EXPECT_GE(own, 0.0) << "SIGTERM was not honoured";
        EXPECT_LT(own, kTestExitSeconds) << "seconds of the runner's own from SIGTERM to its end";
    }
};

TEST(RollbackHostilePeer, APeerThatNeverAnswersTheConnectLeavesTheFramesRunningAndIsServedOnceItListens) {
    Match m("silent");
    ASSERT_TRUE(m.ready && m.runner.Started());
    ASSERT_TRUE(MainLoopStarted(m.runner)) << m.runner.Output();
    ASSERT_TRUE(m.runner.WaitFor("tick", 20)) << m.runner.Output();
    const double first = m.runner.LineTime("tick");
    m.ExpectFramesAfter(first, "while the connect hangs");
    m.peer.Cue(".answer");
    EXPECT_TRUE(m.runner.WaitFor("Server says you are player 1 of total 2 players.", 15))
        << m.runner.Output();
    const double connected = m.runner.LineTime("Connected to the other player.");
    EXPECT_GT(connected, first + 1.0) << "the frames counted ran before the connect was answered";
    m.ExpectFramesAfter(connected, "once connected");
    m.ExpectQuickEnd();
}

TEST(RollbackHostilePeer, PreferencesThatDoNotDecodeCloseTheLinkNotTheGame) {
    Match m("badprefs");
    m.ExpectLinkClosedAndFramesGoOn(
        "The other player sent preferences that cannot be read: the link is closed.", 32 * 1024);
    EXPECT_NE(m.runner.Output().find("Preferences set for player 0."), std::string::npos)
        << "the peer's sound preferences came first";
    EXPECT_EQ(m.runner.Output().find("Invalid RValue in deserialisation."), std::string::npos);
    EXPECT_NE(m.peer.Finish().out.find("closed by the runner"), std::string::npos);
}

TEST(RollbackHostilePeer, ChecksumsForFramesNoPeerCanHaveCloseTheLink) {
    Match m("checksums");
    m.ExpectLinkClosedAndFramesGoOn(
        "The other player sent a checksum for a frame it cannot have: the link is closed.", 32 * 1024);
}

TEST(RollbackHostilePeer, AFloodOfInputsCostsBoundedFrameTimeAndMemory) {
    Match m("flood");
    ASSERT_TRUE(m.ready && m.runner.Started());
    ASSERT_TRUE(MainLoopStarted(m.runner)) << m.runner.Output();
    ASSERT_TRUE(m.runner.WaitFor("Connected to the other player.", 20)) << m.runner.Output();
    const double from = m.runner.LineTime("Connected to the other player.");
    const long before = m.runner.RssKb();
    m.ExpectFramesAfter(from + 0.5, "during the flood");
    m.ExpectFramesAfter(from + 1.5, "during the flood");
    EXPECT_LT(m.runner.RssKb() - before, 64 * 1024 * kTestMemoryScale) << "kB grown during the flood";
    m.ExpectQuickEnd();
}

// Every preferences message is decoded and raised to the game as an event: a peer that sent them as
// fast as the runner read took half a core, and a sanitized runner's frames fell to a third. The
// messages one poll handles are bounded, the rest waiting for the next polls.
TEST(RollbackHostilePeer, AFloodOfPreferencesCostsBoundedProcessorTimeAndFrames) {
    Match m("prefsflood");
    ASSERT_TRUE(m.ready && m.runner.Started());
    ASSERT_TRUE(MainLoopStarted(m.runner)) << m.runner.Output();
    ASSERT_TRUE(m.runner.WaitFor("Preferences set for player 0.", 20)) << m.runner.Output().substr(0, 3000);
    const double from = m.runner.Seconds();
    const double cpuFrom = m.runner.CpuSeconds();
    const long before = m.runner.RssKb();
    m.ExpectFramesAfter(from + 0.5, "during the flood");
    m.ExpectFramesAfter(from + 1.5, "during the flood");
    const double seconds = m.runner.Seconds() - from, cpu = m.runner.CpuSeconds() - cpuFrom;
    printf("preferences flood: %.2f processor seconds over %.2f s\n", cpu, seconds);
    EXPECT_GE(cpuFrom, 0);
#ifndef TEST_HAVE_ASAN // the sanitizers' own cost of a frame is most of that share
    // The game's frames alone take about a sixth of a core here; the flood took half of one.
    EXPECT_LT(cpu, 0.33 * seconds) << "processor seconds during the flood";
#endif
    EXPECT_LT(m.runner.RssKb() - before, 64 * 1024 * kTestMemoryScale) << "kB grown during the flood";
    m.ExpectQuickEnd();
}

// A connection to the loopback `port` once something listens there (within `seconds`), or -1.
int ConnectWhenListening(int port, double seconds) {
    for (double waited = 0; waited < seconds; waited += 0.05) {
        const int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        if (connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return c;
        close(c);
        usleep(50000);
    }
    return -1;
}

// A connection from the configured address that connects and then says nothing (no greeting, no end)
// held the listening player for good, and the other player was never let in. It is dropped once a
// greeting is long overdue, not sooner (a slow peer's greeting still counts), and the other player,
// which connected meanwhile, joins; the frames run throughout.
TEST(RollbackHostilePeer, ASilentConnectionToTheListeningPlayerIsDroppedAndTheOtherPlayerJoins) {
    const int port = test_support::FreeLoopbackPort();
    ASSERT_GT(port, 0);
    const std::string peer = "rollback_peer=127.0.0.1:" + std::to_string(port);
    const std::vector<std::string> env = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"};
    test_support::LiveProcess host(KILN_BINARY_DIR "/runner",
                                   {"-game", TickingGame(), peer, "rollback_player=0"}, env);
    ASSERT_TRUE(host.Started());
    ASSERT_TRUE(MainLoopStarted(host)) << host.Output();
    const int silent = ConnectWhenListening(port, 20);
    ASSERT_GE(silent, 0) << host.Output();
    ASSERT_TRUE(host.WaitFor("Connected to the other player.", 10)) << host.Output();
    const double heldAt = host.LineTime("Connected to the other player.");
    test_support::LiveProcess guest(KILN_BINARY_DIR "/runner",
                                    {"-game", TickingGame(), peer, "rollback_player=1"}, env);
    ASSERT_TRUE(guest.Started());
    ASSERT_TRUE(MainLoopStarted(guest)) << guest.Output();
    ASSERT_TRUE(guest.WaitFor("Connected to the other player.", 20)) << guest.Output();
    Match::ExpectFrames(host, host.Seconds(), "while the silent connection is held");

    ASSERT_TRUE(host.WaitFor("Server says you are player 0 of total 2 players.", 25)) << host.Output();
    EXPECT_TRUE(guest.WaitFor("Server says you are player 1 of total 2 players.", 10)) << guest.Output();
    const std::string dropped = "The connection from 127.0.0.1 sent no greeting in 10 seconds: it is closed.";
    EXPECT_NE(host.Output().find(dropped + "\nWaiting for the other player again.\n"), std::string::npos)
        << host.Output();
    EXPECT_GE(host.LineTime(dropped) - heldAt, 9.5) << "the greeting was not waited for";
    EXPECT_EQ(host.Output().find("Disconnected from player"), std::string::npos) << host.Output();
    // The silent connection was closed: it reads the end of the stream after the runner's greeting.
    char buffer[256];
    ssize_t n = 1;
    for (pollfd p{silent, POLLIN, 0}; n > 0 && poll(&p, 1, 2000) == 1;)
        n = recv(silent, buffer, sizeof buffer, 0);
    EXPECT_EQ(n, 0) << "the silent connection stayed open";
    close(silent);
    Match::ExpectFrames(host, host.LineTime("Server says you are player 0"), "once the other player joined");
    Match::ExpectQuickEnd(host);
    Match::ExpectQuickEnd(guest);
}

} // namespace rollback_hostile_peer_test
