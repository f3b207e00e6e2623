// The rollback session and its backends against a small listener whose whole game is one counter:
// checksums, start and preference rules, the sync test's verification and its skips, and the
// assertion that ends the process with a failure code; the network link's send queue against a peer
// that never reads.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstring>
#include <stdexcept>
#include "Files/Networking/Network_Wire.h"
#include "multiplayer/lib/NetworkBackend.h"
#include "multiplayer/lib/RollbackSession.h"
#include "support/console_capture.h"
#include "support/free_port.h"

using namespace Rollback;

namespace {

// A game of one 32-bit counter that adds each frame's inputs; `leak` adds a value that the saved
// state does not hold (so a re-simulation gives another result).
class CounterGame : public SessionListener {
  public:
    Backend* backend = nullptr;
    int32_t counter = 0;
    int32_t leak = 0;
    bool leaky = false;
    int compares = 0;
    std::vector<SessionEvent> events;

    bool SaveState(uint8_t** state, int32_t* size, uint8_t** ids, int32_t* idSize) override {
        *state = AllocateBuffer(4);
        memcpy(*state, &counter, 4);
        *size = 4;
        *ids = nullptr;
        *idSize = 0;
        return true;
    }
    bool LoadState(const uint8_t* state, int32_t, const uint8_t*, int32_t) override {
        memcpy(&counter, state, 4);
        return true;
    }
    bool CompressState(const uint8_t*, uint32_t, uint8_t**, uint32_t*) override { return false; }
    bool DecompressState(const uint8_t*, uint32_t, uint8_t**, uint32_t*) override { return false; }
    bool LogState(const char*, const uint8_t*, int32_t) override { return false; }
    bool CompareStates(const uint8_t*, int32_t, const uint8_t*, int32_t) override {
        ++compares;
        return true;
    }
    uint8_t* AllocateBuffer(uint32_t size) override { return new uint8_t[size ? size : 1]; }
    void FreeBuffer(uint8_t* memory) override { delete[] memory; }
    bool AdvanceFrame() override {
        uint8_t in[8] = {};
        int32_t flags = -1;
        if (backend->SynchronizeInputs(in, 2, &flags) != Ok) return false;
        counter += in[0] + in[1];
        if (leaky) counter += ++leak;
        backend->AdvanceFrame();
        return true;
    }
    bool OnEvent(const SessionEvent& e) override {
        events.push_back(e);
        return true;
    }
    bool AvatarsReady() override { return true; }
};

// One runner frame: poll, local input, one simulated frame.
void Frame(CounterGame& g, uint8_t input) {
    g.backend->Poll();
    if (g.backend->AddLocalInput(0, &input, 1) == Ok) g.AdvanceFrame();
}

TEST(RollbackChecksum, KnownVectors) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint32_t sum;
    } cases[] = {
        {{}, 0xFFFFFFFFu},
        {{'a', 'b', 'c'}, 0xC52562C4u},
        {{0xFF, 0xFF}, 0xFFFEFFFEu}, // the word is read signed: -1
    };
    for (const Case& c : cases)
        EXPECT_EQ(StateChecksum(c.bytes.data(), static_cast<int32_t>(c.bytes.size())), c.sum)
            << c.bytes.size();
    // Blocks of 360 words fold their sums: a long run of 0x7FFF words must not overflow.
    std::vector<uint8_t> big(100000);
    for (size_t i = 0; i < big.size(); i += 2) {
        big[i] = 0xFF;
        big[i + 1] = 0x7F;
    }
    uint32_t once = StateChecksum(big.data(), static_cast<int32_t>(big.size()));
    EXPECT_EQ(once, StateChecksum(big.data(), static_cast<int32_t>(big.size())));
    big[50000] ^= 1;
    EXPECT_NE(once, StateChecksum(big.data(), static_cast<int32_t>(big.size())));
}

TEST(RollbackSession, WithoutABackendEveryForwardAnswersOne) {
    RollbackSession s;
    int32_t handle = 0;
    uint8_t b[2] = {};
    EXPECT_EQ(s.GetConfirmedFrame(), -1);
    for (int32_t r : {s.Poll(), s.AddPlayer({0, 1}, &handle), s.AddLocalInput(0, b, 1),
                      s.SynchronizeInputs(b, 2, nullptr), s.AdvanceFrame(), s.SetFrameDelay(2),
                      s.SetRandomInput(true), s.SyncOnFrame(0), s.StartGame(), s.SetPlayerPrefs(b, 1, 0),
                      s.SetOwnPrefs(b, 1), s.SetExtraLatency(5)})
        EXPECT_EQ(r, 1);
}

TEST(RollbackSession, SinglePlayerStartsOnceAndGuardsItsPreferences) {
    CounterGame g;
    SinglePlayerBackend sp(&g, /*manualStart*/ false, /*usePrefs*/ true);
    g.backend = &sp;
    int32_t handle = -1;
    EXPECT_EQ(sp.AddPlayer({0, 2}, &handle), PlayerOutOfRange);
    EXPECT_EQ(sp.AddPlayer({0, 1}, &handle), Ok);
    EXPECT_EQ(handle, 0);
    sp.Poll();
    EXPECT_TRUE(g.events.empty()) << "preferences are owed before the game may start";
    EXPECT_EQ(sp.StartGame(), InvalidRequest);
    std::vector<uint8_t> prefs(801, 7);
    EXPECT_EQ(sp.SetOwnPrefs(prefs.data(), 801), TooLong);
    EXPECT_EQ(sp.SetOwnPrefs(prefs.data(), 800), Ok);
    ASSERT_EQ(g.events.size(), 1u);
    EXPECT_EQ(g.events[0].code, PlayerPrefs);
    EXPECT_EQ(g.events[0].b, 800);
    EXPECT_EQ(sp.StartGame(), Ok);
    sp.Poll();
    sp.Poll();
    ASSERT_EQ(g.events.size(), 2u);
    EXPECT_EQ(g.events[1].code, Running);
    EXPECT_EQ(sp.SetOwnPrefs(prefs.data(), 10), InvalidRequest) << "too late once running";
    EXPECT_EQ(sp.GetConfirmedFrame(), -1);
    Frame(g, 3);
    Frame(g, 4);
    EXPECT_EQ(g.counter, 7);
    EXPECT_EQ(sp.GetConfirmedFrame(), 1);
}

TEST(RollbackSession, SyncTestVerifiesEveryFrameButTheSkippedOnes) {
    struct Case {
        bool leaky;
        int32_t syncAt; // SyncOnFrame at this frame count (-1: never)
        int mismatches;
    } cases[] = {
        {false, -1, 0}, // deterministic: twelve frames, each simulated twice, all equal
        {true, -1, 10}, // frames 2..11 differ (frame 1 is never verified)
        {true, 5, 8},   // frames 6 and 7 are skipped after SyncOnFrame at frame count 5
    };
    for (const Case& c : cases) {
        CounterGame g;
        g.leaky = c.leaky;
        SyncTestBackend st(&g, "test", 2, 1, false, false);
        g.backend = &st;
        st.SetRandomInput(false);
        int32_t h = 0;
        EXPECT_EQ(st.AddPlayer({0, 3}, &h), PlayerOutOfRange);
        EXPECT_EQ(st.AddPlayer({1, 2}, &h), Ok);
        EXPECT_EQ(h, 1);
        uint8_t one = 1;
        EXPECT_EQ(st.AddLocalInput(0, &one, 1), NotRunning);
        for (int f = 0; f < 11; ++f) {
            if (f == c.syncAt) st.SyncOnFrame(0);
            Frame(g, static_cast<uint8_t>(f));
        }
        EXPECT_EQ(st.Mismatches(), c.mismatches) << c.leaky << " " << c.syncAt;
        EXPECT_EQ(g.compares, c.mismatches);
        if (!c.leaky) {
            EXPECT_EQ(g.counter, 55) << "each frame's input counted once";
        }
        EXPECT_EQ(st.GetConfirmedFrame(), 10);
    }
}

TEST(RollbackSession, RandomInputFillsOnlyTheOtherPlayers) {
    for (int32_t players : {1, 2}) {
        CounterGame g;
        SyncTestBackend st(&g, "test", players, 1, false, false);
        g.backend = &st;
        st.Poll();
        uint8_t zero = 0;
        int nonZero = 0;
        for (int f = 0; f < 20; ++f) {
            st.AddLocalInput(0, &zero, 1);
            uint8_t in[2] = {0, 0};
            st.SynchronizeInputs(in, players, nullptr);
            EXPECT_EQ(in[0], 0);
            nonZero += players == 2 && in[1] != 0;
            st.AdvanceFrame();
        }
        if (players == 2) {
            EXPECT_GT(nonZero, 10);
        }
    }
}

struct ExitCalled : std::runtime_error {
    int code;
    explicit ExitCalled(int c) : std::runtime_error("exit"), code(c) {}
};

// A peer that takes the connection and never reads: what the system does not take waits in the
// link's queue, up to 1 MiB, and the message that would pass that closes the link (the game goes on
// without it) instead of holding more. What the queue held goes with the link: the peer gets the
// rest and then the end of the stream.
TEST(RollbackLink, APeerThatNeverReadsIsDroppedOnceTheSendQueuePassesItsCap) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    const int small = 4096; // taken over by the accepted connection: the system buffers little
    setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int port = 0;
    for (int p = 28410; p < 28420 && !port; ++p) {
        at.sin_port = htons(static_cast<uint16_t>(p));
        if (bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) port = p;
    }
    ASSERT_GT(port, 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ConsoleCapture console;
    CounterGame g;
    NetworkConfig config;
    config.localPlayer = 1; // the side that connects
    config.port = port;
    NetworkBackend link(&g, 2, 1, 0, false, /*usePrefs*/ true, config);
    g.backend = &link;
    for (int i = 0; i < 500 && console.Debug().find("Connected to the other player.") == std::string::npos;
         ++i) {
        link.Poll();
        usleep(10000);
    }
    ASSERT_NE(console.Debug().find("Connected to the other player."), std::string::npos) << console.Debug();
    const int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);

    const char* closed = "The other player does not take what is sent: the link is closed.";
    const std::vector<uint8_t> prefs(kMaxPrefsBytes, 7);
    const size_t framed = netwire::kHeaderSize + 5 + prefs.size();
    const size_t hello = netwire::kHeaderSize + 17;
    size_t sent = hello;
    while (sent < (64u << 20) && console.Debug().find(closed) == std::string::npos) {
        ASSERT_EQ(link.SetOwnPrefs(prefs.data(), static_cast<uint32_t>(prefs.size())), Ok);
        sent += framed;
    }
    ASSERT_NE(console.Debug().find(closed), std::string::npos) << sent << " bytes sent\n" << console.Debug();
    link.Poll(); // a closed link is left alone

    size_t received = 0;
    bool ended = false;
    char buffer[65536];
    for (;;) {
        pollfd p{peer, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1) break;
        const ssize_t n = recv(peer, buffer, sizeof buffer, 0);
        ended = n == 0;
        if (n <= 0) break;
        received += static_cast<size_t>(n);
    }
    close(peer);
    close(listener);
    EXPECT_TRUE(ended) << "the link's connection stayed open";
    // Lost: the queue at the cap and the message refused.
    const size_t lost = sent - received;
    EXPECT_GT(lost, static_cast<size_t>(kMaxSendQueue)) << sent << " sent, " << received << " received";
    EXPECT_LE(lost, static_cast<size_t>(kMaxSendQueue) + framed)
        << sent << " sent, " << received << " received";
}

// The link's messages as a peer writes them: framed, little-endian fields.
std::vector<uint8_t> Framed(std::vector<uint8_t> payload) {
    std::vector<uint8_t> out(netwire::kHeaderSize);
    netwire::WriteHeader(out.data(), static_cast<uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}
std::vector<uint8_t> Fields(uint8_t type, std::initializer_list<int32_t> words,
                            std::initializer_list<uint8_t> tail = {}) {
    std::vector<uint8_t> p{type};
    for (int32_t w : words) {
        uint8_t b[4];
        memcpy(b, &w, 4);
        p.insert(p.end(), b, b + 4);
    }
    p.insert(p.end(), tail.begin(), tail.end());
    return Framed(p);
}
std::vector<uint8_t> Hello(int32_t player) {
    return Fields(kMsgHello, {player, 2, 1, 0}); // two players, one input byte, no frame delay
}
std::vector<uint8_t> Input(int32_t frame, uint8_t bits) {
    return Fields(kMsgInput, {frame}, {bits});
}
// A header that announces a gigabyte.
std::vector<uint8_t> HugeHeader() {
    std::vector<uint8_t> out(netwire::kHeaderSize);
    netwire::WriteHeader(out.data(), 1u << 30);
    return out;
}
std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The runner as player 1 (one input byte, no frame delay) against a peer that sends `bytes` once the
// link is up; then up to 300 polls, two frames once the game runs (local input 1 each). With `last`,
// the peer sends it once the game runs and ends its stream at once. With `reset`, the peer sends
// nothing once the game runs and, after twelve frames (the game waits past its prediction window),
// drops the connection unread.
struct LinkRun {
    std::string console;
    std::vector<SessionEvent> events;
    int32_t counter = -1; // after the two frames (-1: the game never ran)
};
LinkRun RunLinkAgainst(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& last = {},
                       bool reset = false) {
    LinkRun run;
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(listener, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    if (bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
        ADD_FAILURE() << "no listener";
        close(listener);
        return run;
    }
    ConsoleCapture console;
    CounterGame g;
    NetworkConfig config;
    config.localPlayer = 1;
    config.port = ntohs(at.sin_port);
    {
        NetworkBackend link(&g, 2, 1, 0, false, false, config);
        g.backend = &link;
        for (int i = 0;
             i < 500 && console.Debug().find("Connected to the other player.") == std::string::npos; ++i) {
            link.Poll();
            usleep(2000);
        }
        int peer = accept(listener, nullptr, nullptr);
        EXPECT_GE(peer, 0);
        EXPECT_EQ(send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
        usleep(20000); // all of it is there before the first read
        auto running = [&] {
            for (const SessionEvent& e : g.events)
                if (e.code == Running) return true;
            return false;
        };
        for (int i = 0; i < 300 && !running(); ++i) {
            link.Poll();
            usleep(1000);
        }
        auto frames = [&](int count) {
            for (int f = 0; f < count; ++f) {
                link.Poll();
                uint8_t one = 1;
                if (link.AddLocalInput(0, &one, 1) == Ok) g.AdvanceFrame();
            }
        };
        if (running() && reset) {
            frames(12); // past the prediction window: the game waits and sends nothing more
            const linger now{1, 0};
            setsockopt(peer, SOL_SOCKET, SO_LINGER, &now, sizeof now);
            close(peer);
            peer = -1;
            usleep(20000); // the reset is there before the next read
            run.counter = g.counter;
        }
        if (running() && !last.empty() && peer >= 0) {
            EXPECT_EQ(send(peer, last.data(), last.size(), MSG_NOSIGNAL), static_cast<ssize_t>(last.size()));
            shutdown(peer, SHUT_WR);
            close(peer);
            peer = -1;
            usleep(20000); // the bytes and the end are there before the next read
        }
        if (running() && !reset) {
            frames(2);
            run.counter = g.counter;
        }
        for (int i = 0; i < 5; ++i)
            link.Poll(); // a closed link is left alone
        if (peer >= 0) close(peer);
    }
    close(listener);
    run.console = console.Debug();
    run.events = g.events;
    return run;
}

// What the other player sends counts only once its greeting shows it to be the other player of this
// game; inputs it sends again for a frame change nothing; a link that closes tells the game, once,
// that the other player is gone; the inputs a leaving peer sent last are still used.
TEST(RollbackLink, APeerIsCheckedBeforeWhatItSendsIsUsed) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* closed;             // the line the runner closes the link with (null: the link holds)
        int32_t counter;                // after two frames (-1: the game never runs)
        std::vector<uint8_t> last = {}; // sent once the game runs, just before the peer leaves
        bool reset = false;             // the peer leaves with a reset while the game waits for it
    } cases[] = {
        {"an input before the greeting", Join({Input(0, 5), Hello(0)}),
         "The other player sent a message before its greeting: the link is closed.", -1},
        {"preferences before the greeting", Join({Fields(kMsgPrefs, {1}, {0}), Hello(0)}),
         "The other player sent a message before its greeting: the link is closed.", -1},
        {"a greeting that claims the local player's slot", Hello(1),
         "The other player runs another game set-up: the link is closed.", -1},
        {"an input of another size", Join({Hello(0), Fields(kMsgInput, {0}, {5, 5})}),
         "The other player sent a malformed message: the link is closed.", -1},
        {"a length no message has", Join({Hello(0), HugeHeader()}),
         "The other player sent a malformed message: the link is closed.", -1},
        // Frame 0's input 5 and frame 1's 2, each sent again with other bits: (5+1) + (2+1).
        {"inputs replayed, duplicated and out of order",
         Join({Hello(0), Input(1, 2), Input(0, 5), Input(0, 9), Input(1, 7), Input(0, 5), Hello(0)}), nullptr,
         9},
        {"last inputs, a farewell and the end of the stream at once", Hello(0),
         "The other player left the game.", 9, Join({Input(0, 5), Input(1, 2), Fields(kMsgBye, {})})},
        {"last inputs and the end of the stream at once", Hello(0), "The other player left the game.", 9,
         Join({Input(0, 5), Input(1, 2)})},
        // Eight frames run on predictions (local input 1 each) before the game waits for the peer.
        {"a reset while the game waits for the peer",
         Hello(0),
         "The link to the other player failed.",
         8,
         {},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LinkRun run = RunLinkAgainst(c.bytes, c.last, c.reset);
        int disconnected = 0;
        for (const SessionEvent& e : run.events)
            if (e.code == DisconnectedFromPlayer) {
                ++disconnected;
                EXPECT_EQ(e.a, 0);
            }
        if (c.closed) {
            EXPECT_NE(run.console.find(c.closed), std::string::npos) << run.console;
            EXPECT_EQ(disconnected, 1) << run.console;
        } else {
            EXPECT_EQ(run.console.find("the link is closed"), std::string::npos) << run.console;
            EXPECT_EQ(disconnected, 0) << run.console;
        }
        EXPECT_EQ(run.counter, c.counter) << run.console;
    }
}

// A connection from `from` to the listening player's port that sends `bytes` at once.
int JoinFrom(const char* from, int port, const std::vector<uint8_t>& bytes) {
    const int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    inet_pton(AF_INET, from, &at.sin_addr);
    EXPECT_EQ(bind(c, reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << from;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(connect(c, reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << from;
    if (!bytes.empty()) {
        EXPECT_EQ(send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    return c;
}
bool HasEvent(const CounterGame& g, int32_t code) {
    for (const SessionEvent& e : g.events)
        if (e.code == code) return true;
    return false;
}

// A connection to the listening player (0) from another address than the configured peer's is closed
// unread, and the listener goes on waiting; the configured address then joins.
TEST(RollbackLink, TheListeningPlayerTakesOnlyTheConfiguredAddress) {
    const int port = test_support::FreeLoopbackPort();
    ConsoleCapture console;
    CounterGame g;
    NetworkConfig config;
    config.localPlayer = 0;
    config.host = "127.0.0.2";
    config.port = port;
    NetworkBackend link(&g, 2, 1, 0, false, false, config);
    g.backend = &link;

    const int stranger = JoinFrom("127.0.0.1", port, Hello(1)); // greets as player 1 at once
    for (int i = 0; i < 50; ++i) {
        link.Poll();
        usleep(2000);
    }
    EXPECT_NE(console.Debug().find("A connection from 127.0.0.1 is not the other player's: it is closed."),
              std::string::npos)
        << console.Debug();
    EXPECT_FALSE(HasEvent(g, PlayerAssigned)) << "the stranger's greeting was taken";
    pollfd p{stranger, POLLIN, 0};
    char byte;
    EXPECT_EQ(poll(&p, 1, 2000), 1);
    EXPECT_LE(recv(stranger, &byte, 1, 0), 0) << "the stranger's connection stayed open";
    close(stranger);

    const int peer = JoinFrom("127.0.0.2", port, Hello(1));
    for (int i = 0; i < 200 && !HasEvent(g, PlayerAssigned); ++i) {
        link.Poll();
        usleep(2000);
    }
    EXPECT_TRUE(HasEvent(g, PlayerAssigned)) << console.Debug();
    close(peer);
}

// Connections from the configured address that end, or send anything but a greeting of this game,
// before they greet are dropped one by one while the listening player goes on waiting; the other
// player then joins. The game hears of no player leaving who never joined.
TEST(RollbackLink, TheListeningPlayerWaitsOnAfterConnectionsThatNeverGreeted) {
    const int port = test_support::FreeLoopbackPort();
    ConsoleCapture console;
    CounterGame g;
    NetworkConfig config;
    config.localPlayer = 0;
    config.host = "127.0.0.1";
    config.port = port;
    NetworkBackend link(&g, 2, 1, 0, false, false, config);
    g.backend = &link;
    const std::string http = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } strays[] = {
        {"closed at once", {}},
        {"not framed", std::vector<uint8_t>(http.begin(), http.end())},
        {"input before a greeting", Input(0, 1)},
        {"the greeting of another set-up", Hello(0)},
    };
    for (const auto& stray : strays) {
        SCOPED_TRACE(stray.name);
        const size_t before = console.Debug().size();
        const int c = JoinFrom("127.0.0.1", port, stray.bytes);
        close(c);
        for (int i = 0; i < 200 && console.Debug().find("Waiting for the other player again.", before) ==
                                       std::string::npos;
             ++i) {
            link.Poll();
            usleep(2000);
        }
        EXPECT_NE(console.Debug().find("Waiting for the other player again.", before), std::string::npos)
            << console.Debug();
    }
    const int peer = JoinFrom("127.0.0.1", port, Hello(1));
    for (int i = 0; i < 200 && !HasEvent(g, PlayerAssigned); ++i) {
        link.Poll();
        usleep(2000);
    }
    EXPECT_TRUE(HasEvent(g, PlayerAssigned)) << console.Debug();
    EXPECT_FALSE(HasEvent(g, DisconnectedFromPlayer));
    // The other player was greeted on its own connection.
    std::vector<uint8_t> got(64);
    pollfd p{peer, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    const ssize_t n = recv(peer, got.data(), got.size(), 0);
    const std::vector<uint8_t> hello = Hello(0);
    ASSERT_GE(n, static_cast<ssize_t>(hello.size()));
    EXPECT_TRUE(std::equal(hello.begin(), hello.end(), got.begin()));
    close(peer);
}

TEST(RollbackSession, ABrokenConditionEndsTheProcessWithAFailureCode) {
    void (*saved)(int) = g_RollbackExit;
    g_RollbackExit = [](int code) { throw ExitCalled(code); };
    CounterGame g;
    {
        Sync sync(&g);
        for (int i = 0; i < 30; ++i)
            sync.IncrementFrame();
        try {
            sync.LoadFrame(3); // 27 frames back: the ring of 22 no longer holds it
            ADD_FAILURE() << "no assertion";
        } catch (const ExitCalled& e) {
            EXPECT_NE(e.code, 0);
        }
        EXPECT_TRUE(sync.LoadFrame(25));
        EXPECT_EQ(sync.FrameCount(), 25);
    }
    GameInput in;
    try {
        in.Init(GAMEINPUT_MAX_BYTES + 1, nullptr);
        ADD_FAILURE() << "no assertion";
    } catch (const ExitCalled& e) {
        EXPECT_NE(e.code, 0);
    }
    g_RollbackExit = saved;
}

} // namespace
