// The network builtins and the socket table in process: limits of the table and of servers, ids
// and sizes that name nothing or too much, and the release of a server's clients.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <gtest/gtest.h>
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Register.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/Networking/Network_Functions.h"
#include "Files/Networking/zpServer.h"
#include "Files/Networking/zpSocket.h"
#include "Files/Support/DS_Map.h"
#include "Files/Support/DS_Registry.h"
#include "Platform/Timing.h"
#include "support/call_builtin.h"
#include "support/console_capture.h"
#include "support/free_port.h"
#include "values/values_support.h"

namespace {

double Call(const char* name, std::vector<RValue> args) {
    RValue r = CallBuiltinByName(name, std::move(args));
    return r.Kind() == KIND_NUMBER ? r.val : -999;
}

class NetTable : public ::testing::Test {
  protected:
    void SetUp() override {
        RegisterAllBuiltins(); // first: the registration installs the error hooks the capture replaces
        capture = std::make_unique<ErrorCapture>();
        Network_Shutdown();
    }
    void TearDown() override {
        Network_Shutdown();
        AsyncRequests_Clear();
        Buffer_FreeAll();
        capture.reset();
    }
    // A text argument released with the test (the builtins take copies).
    RValue S(const char* text) { return keep(Str(text)); }
    std::unique_ptr<ErrorCapture> capture;
    ValueKeeper keep;
    ConsoleCapture console;
};

TEST_F(NetTable, TheTableHoldsTenTwentyFourIdsAndReusesTheLowestFree) {
    for (int i = 0; i < kSocketTableSize; ++i)
        ASSERT_EQ(Call("network_create_socket", {Num(0)}), i);
    EXPECT_EQ(capture->Take(), "");
    EXPECT_EQ(Call("network_create_socket", {Num(0)}), -1);
    EXPECT_EQ(capture->Take(), "Cannot allocate any more sockets");
    EXPECT_EQ(Call("network_create_server", {Num(0), Num(0), Num(4)}), -1);
    EXPECT_EQ(capture->Take(), "Cannot allocate anymore sockets");
    Call("network_destroy", {Num(700)});
    Call("network_destroy", {Num(5)});
    EXPECT_EQ(Call("network_create_socket", {Num(0)}), 5);
    Call("network_destroy", {Num(5000)}); // outside the table: logged, nothing else
    EXPECT_NE(console.Debug().find("FreeSocket: Specified socket 5000 invalid"), std::string::npos);
}

TEST_F(NetTable, ServerArgumentsAtTheirLimits) {
    struct Case {
        int type, maximum;
        const char* error;
    } cases[] = {
        {0, 1015, "Maximum number of clients for server must be less than 1014 on this platform"},
        {0, 0, "Maximum number of clients for server cannot be less than 1"},
        {7, 4, "Error: WSS not yet implemented"},
        {2, 4, "Error: Bluetooth not yet implemented"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Call("network_create_server", {Num(c.type), Num(0), Num(c.maximum)}), -1);
        EXPECT_EQ(capture->Take(), c.error);
    }
    EXPECT_EQ(Call("network_create_server", {Num(0), Num(0), Num(1014)}), 0);
    EXPECT_EQ(capture->Take(), "");
}

TEST_F(NetTable, IdsAndSizesThatNameNothingOrTooMuchAreRefused) {
    RValue buffer = CallBuiltinByName("buffer_create", {Num(8), Num(0), Num(1)});
    int32_t server = static_cast<int32_t>(Call("network_create_server", {Num(1), Num(0), Num(4)}));
    int32_t sock = static_cast<int32_t>(Call("network_create_socket", {Num(1)}));
    ASSERT_GE(server, 0);
    ASSERT_GE(sock, 0);
    for (int id : {-1, 1024, 999, server}) { // negative, outside, free, a server
        EXPECT_EQ(Call("network_send_packet", {Num(id), buffer, Num(4)}), -1) << id;
        EXPECT_EQ(capture->Take(), "Illegal socket index") << id;
        EXPECT_EQ(Call("network_connect", {Num(id), S("127.0.0.1"), Num(1)}), -1) << id;
        EXPECT_EQ(capture->Take(), "Illegal socket index") << id;
    }
    for (int size : {-1, 9, 0x7FFFFFFF}) {
        EXPECT_EQ(Call("network_send_raw", {Num(sock), buffer, Num(size)}), -1) << size;
        EXPECT_NE(capture->Take(), "") << size;
    }
    EXPECT_EQ(Call("network_send_udp", {Num(2000), S("127.0.0.1"), Num(9), buffer, Num(4)}), -1);
    EXPECT_EQ(capture->Take(), ""); // an id outside the table is a failure, not a script error
    EXPECT_EQ(Call("network_send_udp", {Num(sock), S("no.such.host.invalid"), Num(9), buffer, Num(4)}), -5);
    Call("network_set_config", {Num(2), Num(server)});
    EXPECT_EQ(capture->Take(), "unable to enable reliable UDP on a server it must be a socket");
    EXPECT_EQ(Call("network_set_config", {Num(99), Num(0)}), -1);
    EXPECT_EQ(capture->Take(), "network_set_config : unknown parameter");
}

TEST_F(NetTable, DestroyingAServerFreesItsClientsWithoutEvents) {
    int32_t server = static_cast<int32_t>(Call("network_create_server_raw", {Num(0), Num(0), Num(4)}));
    ASSERT_EQ(server, 0);
    // The port the system gave the listening socket.
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    zpSocket* listener = nullptr;
    {
        SocketTableEntry* e = Network_Entry(server);
        ASSERT_TRUE(e && e->server);
        listener = e->server->m_listen;
    }
    ASSERT_EQ(getsockname(listener->m_handle, reinterpret_cast<sockaddr*>(&a), &n), 0);
    int port = a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
    int peers[2];
    for (int& fd : peers) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    }
    for (int i = 0; i < 50 && !(Network_Entry(2)->inUse); ++i) {
        Network_Process();
        usleep(10000);
    }
    ASSERT_TRUE(Network_Entry(1)->inUse && Network_Entry(2)->inUse);
    EXPECT_TRUE(Network_Entry(1)->acceptedClient);
    int32_t events = AsyncRequests_Pending(); // the two connections
    EXPECT_EQ(events, 2);
    Call("network_destroy", {Num(server)});
    for (int id = 0; id < 3; ++id)
        EXPECT_FALSE(Network_Entry(id)->inUse) << id;
    // No disconnect events; the connections' own events, not delivered yet, are taken back.
    EXPECT_EQ(AsyncRequests_Pending(), 0);
    EXPECT_EQ(Call("network_create_socket", {Num(0)}), 0);
    for (int fd : peers)
        close(fd);
}

} // namespace

namespace {

int BoundPort(int fd) {
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port)
                                   : ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

TEST_F(NetTable, ASynchronousConnectToAServerOfTheSameGameCompletes) {
    int32_t server = static_cast<int32_t>(Call("network_create_server", {Num(0), Num(0), Num(4)}));
    ASSERT_EQ(server, 0);
    int port = BoundPort(Network_Entry(server)->server->m_listen->m_handle);
    int32_t sock = static_cast<int32_t>(Call("network_create_socket", {Num(0)}));
    // The server greets and answers while the client waits: both sides are in this process.
    EXPECT_EQ(Call("network_connect", {Num(sock), S("localhost"), Num(port)}), 0);
    EXPECT_NE(console.Debug().find("Handshake completed"), std::string::npos) << console.Debug();
    for (int i = 0; i < 20; ++i)
        Network_Process();
    ASSERT_TRUE(Network_Entry(2)->inUse);
    EXPECT_EQ(Network_Entry(2)->socket->m_serverClientState, kClientConnected);
    EXPECT_STREQ(Network_Entry(sock)->socket->m_address, "127.0.0.1");
}

// The server's side closed first, so its end of the connection waits in TIME_WAIT for a minute: a
// server made again on the port (a game restarted at once) listens without a failed bind.
TEST_F(NetTable, ARestartedServerListensAtOnceOnItsPort) {
    int32_t server = static_cast<int32_t>(Call("network_create_server", {Num(0), Num(0), Num(4)}));
    ASSERT_EQ(server, 0);
    const int port = BoundPort(Network_Entry(server)->server->m_listen->m_handle);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    for (int i = 0; i < 50 && !Network_Entry(1)->inUse; ++i) {
        Network_Process();
        usleep(2000);
    }
    ASSERT_TRUE(Network_Entry(1)->inUse);
    Call("network_destroy", {Num(server)}); // closes the client's connection first
    char sink[64];
    while (recv(fd, sink, sizeof sink, 0) > 0) {
    }
    close(fd);
    usleep(20000);
    EXPECT_EQ(Call("network_create_server", {Num(0), Num(port), Num(4)}), 0);
    EXPECT_EQ(console.Debug().find("Can't bind port"), std::string::npos) << console.Debug();
}

// Clients that never answer the greeting: a full server makes room by dropping the one that has
// waited longest, and each is dropped once its handshake has taken too long; neither posts an event.
TEST_F(NetTable, UnfinishedHandshakesMakeRoomAndTimeOut) {
    ManualClock clock{1000000};
    SetClockSource(&clock);
    int32_t server = static_cast<int32_t>(Call("network_create_server", {Num(0), Num(0), Num(2)}));
    ASSERT_EQ(server, 0);
    const int port = BoundPort(Network_Entry(server)->server->m_listen->m_handle);
    zpServer* s = Network_Entry(server)->server;
    auto connectOne = [&]() {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        return fd;
    };
    auto accepted = [&](int32_t id) {
        for (int i = 0; i < 100 && !Network_Entry(id)->inUse; ++i) {
            Network_Process();
            usleep(2000);
        }
        return Network_Entry(id)->inUse;
    };
    int first = connectOne();
    ASSERT_TRUE(accepted(1));
    clock.Advance(1000);
    int second = connectOne();
    ASSERT_TRUE(accepted(2));
    EXPECT_EQ(s->m_clientCount, 2);
    // A third while both still wait: the first goes (its slot is the lowest free), the third comes.
    clock.Advance(1000);
    int third = connectOne();
    for (int i = 0; i < 100 && console.Debug().find("to make room") == std::string::npos; ++i) {
        Network_Process();
        usleep(2000);
    }
    EXPECT_NE(console.Debug().find("Client(1) dropped before its handshake ended"), std::string::npos);
    EXPECT_EQ(s->m_clientCount, 2);
    char greeting[64];
    size_t got = 0;
    for (ssize_t n; (n = recv(first, greeting + got, sizeof greeting - got, 0)) > 0;)
        got += static_cast<size_t>(n);
    EXPECT_EQ(got, 18u); // it had its greeting, then the end
    // Past the handshake's time: the rest go, and the server is empty again.
    clock.Advance(kServerHandshakeMicros + 1);
    Network_Process();
    EXPECT_EQ(s->m_clientCount, 0);
    for (int id = 1; id < 4; ++id)
        EXPECT_FALSE(Network_Entry(id)->inUse) << id;
    EXPECT_EQ(AsyncRequests_Pending(), 0); // never connected: no events
    SetClockSource(nullptr);
    for (int fd : {first, second, third})
        close(fd);
}

// Writes never wait: what the peer has not taken yet is queued, and a socket the game destroys
// right after a large send still delivers all of it before the connection ends.
TEST_F(NetTable, WritesQueueAndASocketDestroyedAfterASendStillDeliversIt) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    listen(listener, 1);
    int32_t sock = static_cast<int32_t>(Call("network_create_socket", {Num(0)}));
    ASSERT_EQ(Call("network_connect_raw", {Num(sock), S("127.0.0.1"), Num(BoundPort(listener))}), 0);
    int peer = accept(listener, nullptr, nullptr);
    constexpr int kSize = 8 << 20;
    RValue buffer = CallBuiltinByName("buffer_create", {Num(kSize), Num(0), Num(1)});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Call("network_send_raw", {Num(sock), buffer, Num(kSize)}), kSize);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500)); // no waiting
    EXPECT_GT(Network_Entry(sock)->socket->QueuedBytes(), 0u); // the peer has read nothing yet
    Call("network_destroy", {Num(sock)});
    fcntl(peer, F_SETFL, O_NONBLOCK);
    size_t got = 0;
    char sink[65536];
    bool ended = false;
    for (int i = 0; i < 2000 && !ended; ++i) {
        Network_Process(); // sends what lingers
        ssize_t n;
        while ((n = recv(peer, sink, sizeof sink, 0)) > 0)
            got += static_cast<size_t>(n);
        ended = n == 0;
        if (!ended) usleep(1000);
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(got, static_cast<size_t>(kSize));
    close(peer);
    close(listener);
}

TEST_F(NetTable, AStreamThatBreaksTheLengthLimitIsClosed) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    listen(listener, 1);
    int32_t sock = static_cast<int32_t>(Call("network_create_socket", {Num(0)}));
    ASSERT_EQ(Call("network_connect_raw", {Num(sock), S("127.0.0.1"), Num(BoundPort(listener))}), 0);
    zpSocket* s = Network_Entry(sock)->socket;
    s->m_raw = false; // a raw connect, then framed reading: no handshake peer is needed
    int peer = accept(listener, nullptr, nullptr);
    uint8_t header[12];
    netwire::WriteHeader(header, netwire::kMaxMessage + 1);
    ASSERT_EQ(send(peer, header, sizeof header, 0), 12);
    for (int i = 0; i < 50 && s->m_handle >= 0; ++i) {
        Network_Process();
        usleep(2000);
    }
    EXPECT_LT(s->m_handle, 0);
    EXPECT_EQ(AsyncRequests_Pending(), 0);
    uint8_t byte;
    EXPECT_EQ(recv(peer, &byte, 1, 0), 0); // the peer sees the connection end
    close(peer);
    close(listener);
}

} // namespace

namespace {

// A port is 16 bits: one outside 0 to 65535 was cut to its low bits, so a send, a connect or a
// server given 65536 + p reached, or listened on every address at, port p. Each is refused.
TEST_F(NetTable, PortsOutsideTheirRangeAreRefusedNotCutToAnotherPort) {
    const int receiver = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0),
              listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    const int udpPort = BoundPort(receiver), tcpPort = BoundPort(listener);
    RValue buffer = CallBuiltinByName("buffer_create", {Num(4), Num(0), Num(1)});
    const int32_t udp = static_cast<int32_t>(Call("network_create_socket", {Num(1)}));
    ASSERT_GE(udp, 0);
    for (int port : {udpPort + 65536, udpPort - 65536, udpPort + 131072}) {
        EXPECT_LT(Call("network_send_udp_raw", {Num(udp), S("127.0.0.1"), Num(port), buffer, Num(4)}), 0)
            << port;
        EXPECT_LT(Call("network_send_udp", {Num(udp), S("127.0.0.1"), Num(port), buffer, Num(4)}), 0) << port;
    }
    for (int port : {tcpPort + 65536, tcpPort - 65536}) {
        const int32_t tcp = static_cast<int32_t>(Call("network_create_socket", {Num(0)}));
        EXPECT_LT(Call("network_connect_raw", {Num(tcp), S("127.0.0.1"), Num(port)}), 0) << port;
        EXPECT_LT(Call("network_connect", {Num(tcp), S("127.0.0.1"), Num(port)}), 0) << port;
        Call("network_destroy", {Num(tcp)});
    }
    usleep(50000);
    char byte[64];
    EXPECT_LT(recv(receiver, byte, sizeof byte, MSG_DONTWAIT), 0)
        << "a datagram reached the port cut from the one given";
    fcntl(listener, F_SETFL, O_NONBLOCK);
    const int accepted = accept(listener, nullptr, nullptr);
    EXPECT_LT(accepted, 0) << "a connect reached the port cut from the one given";
    if (accepted >= 0) close(accepted);
    close(receiver);
    close(listener);
    // A server, and a socket bound to a port of its own, on a port that is free: given it plus 65536
    // they fail, listening nowhere.
    const int port = test_support::FreeLoopbackPort();
    EXPECT_EQ(Call("network_create_server", {Num(0), Num(port + 65536), Num(4)}), -1);
    EXPECT_EQ(Call("network_create_server_raw", {Num(1), Num(port + 65536), Num(4)}), -1);
    EXPECT_EQ(Call("network_create_socket_ext", {Num(1), Num(port - 65536)}), -1);
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    at.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_NE(connect(probe, reinterpret_cast<sockaddr*>(&at), sizeof at), 0)
        << "a server listens on the port cut from the one given";
    close(probe);
}

TEST_F(NetTable, DualStackSocketsReachIPv4AndIPv6Peers) {
    RValue r = keep(CallBuiltinByName("network_resolve", {S("localhost")}));
    EXPECT_STREQ(ValueStringText(&r), "127.0.0.1"); // whatever the system's own answer is
    if (!Network_HasIPv6()) GTEST_SKIP() << "this machine has no IPv6";
    int probe = socket(AF_INET6, SOCK_DGRAM, 0);
    sockaddr_in6 loop{};
    loop.sin6_family = AF_INET6;
    loop.sin6_addr = in6addr_loopback;
    bool usable = bind(probe, reinterpret_cast<sockaddr*>(&loop), sizeof loop) == 0;
    close(probe);
    if (!usable) GTEST_SKIP() << "this machine has no IPv6 loopback";
    RValue resolved = keep(CallBuiltinByName("network_resolve", {S("::1")}));
    EXPECT_STREQ(ValueStringText(&resolved), "::1");
    RValue buffer = CallBuiltinByName("buffer_create", {Num(4), Num(0), Num(1)});
    int32_t a = static_cast<int32_t>(Call("network_create_socket_ext", {Num(1), Num(0)}));
    int32_t b = static_cast<int32_t>(Call("network_create_socket_ext", {Num(1), Num(0)}));
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    int port = BoundPort(Network_Entry(b)->socket->m_handle);
    for (const char* host : {"::1", "127.0.0.1"}) {
        EXPECT_EQ(Call("network_send_udp_raw", {Num(a), S(host), Num(port), buffer, Num(4)}), 4) << host;
        int32_t before = AsyncRequests_Pending();
        for (int i = 0; i < 100 && AsyncRequests_Pending() == before; ++i) {
            Network_Process();
            usleep(1000);
        }
        EXPECT_EQ(AsyncRequests_Pending(), before + 1) << host;
        EXPECT_STREQ(Network_Entry(b)->socket->m_address, host);
    }
}

} // namespace

namespace {

// A WebSocket client of the game connects to the game's own WebSocket server: the upgrade, then
// the handshake inside WebSocket messages, then a framed packet inside one binary message.
// What a WebSocket server logs for the frames that end a client's connection: a Close names the
// status it carries (0 included), an unknown opcode its frame's first byte and the bytes left, and a
// known control frame that breaks the protocol (too long, fragmented) is not called unknown.
TEST_F(NetTable, AWebSocketServerLogsWhatEndedEachClientsConnection) {
    int32_t server = static_cast<int32_t>(Call("network_create_server_raw", {Num(6), Num(0), Num(8)}));
    ASSERT_EQ(server, 0);
    const int port = BoundPort(Network_Entry(server)->server->m_listen->m_handle);
    struct Case {
        std::vector<uint8_t> frame; // unmasked
        const char* logged;
    } cases[] = {
        {{0x88, 0x00}, "Connection closed, no error."},
        {{0x88, 0x02, 0x00, 0x00}, "Connection closed, error code 0."},
        {{0x88, 0x02, 0x03, 0xE9, 'x'}, "Connection closed, error code 1001."},
        {{0x83, 0x01, 'x', 'y', 'z'}, "Unknown WebSocket opcode 3 (header is 0x83, length is 5)"},
        {{0x09, 0x00}, "Malformed WebSocket control frame (opcode 9), closing"},
        {{0x89, 0x7E, 0x00, 0xC8}, "Malformed WebSocket control frame (opcode 9), closing"},
    };
    const char* upgrade = "GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        const size_t from = console.Debug().size(); // what this case logs comes after
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        std::vector<uint8_t> bytes(upgrade, upgrade + strlen(upgrade));
        bytes.insert(bytes.end(), c.frame.begin(), c.frame.end());
        ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
        for (int i = 0; i < 200 && console.Debug().find("Disconnected", from) == std::string::npos; ++i) {
            Network_Process();
            usleep(1000);
        }
        const std::string logged = console.Debug().substr(from);
        EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
        if (strstr(c.logged, "Malformed")) {
            EXPECT_EQ(logged.find("Unknown WebSocket opcode"), std::string::npos) << logged;
        }
        close(fd);
    }
}

TEST_F(NetTable, AWebSocketClientShakesHandsWithAWebSocketServerOfTheSameGame) {
    int32_t server = static_cast<int32_t>(Call("network_create_server", {Num(6), Num(0), Num(4)}));
    ASSERT_EQ(server, 0);
    int port = BoundPort(Network_Entry(server)->server->m_listen->m_handle);
    int32_t sock = static_cast<int32_t>(Call("network_create_socket", {Num(6)}));
    std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/";
    EXPECT_EQ(Call("network_connect", {Num(sock), S(url.c_str()), Num(0)}), 0) << console.Debug();
    EXPECT_NE(console.Debug().find("switching to WS protocol"), std::string::npos) << console.Debug();
    EXPECT_NE(console.Debug().find("Handshake completed"), std::string::npos) << console.Debug();
    RValue buffer = CallBuiltinByName("buffer_create", {Num(4), Num(0), Num(1)});
    EXPECT_EQ(Call("network_send_packet", {Num(sock), buffer, Num(4)}), 4);
    int32_t before = AsyncRequests_Pending();
    for (int i = 0; i < 100 && AsyncRequests_Pending() < before + 2; ++i) {
        Network_Process();
        usleep(1000);
    }
    EXPECT_EQ(AsyncRequests_Pending(), before + 1); // the data event (the connect was posted before)
    ASSERT_TRUE(Network_Entry(2)->inUse);
    EXPECT_EQ(Network_Entry(2)->socket->m_serverClientState, kClientConnected);
}

} // namespace

namespace {

// The resolver the asynchronous connects ask: each name answers after its delay, with the loopback
// address or with none.
struct SlowName {
    const char* host;
    int delayMs;
    bool found;
};
const SlowName kSlowNames[] = {
    {"slow-found.test", 300, true}, {"slow-missing.test", 300, false}, {"quick-missing.test", 0, false}};
bool SlowResolver(const char* host, sockaddr_storage* out) {
    for (const SlowName& n : kSlowNames)
        if (strcmp(host, n.host) == 0) {
            usleep(static_cast<useconds_t>(n.delayMs) * 1000);
            return n.found && Network_ResolveAddress("127.0.0.1", out);
        }
    return false;
}

struct ConnectEvent {
    int32_t id;
    int32_t succeeded;
    std::string ip;
    int32_t port;
};
std::vector<ConnectEvent> s_ConnectEvents;
void ObserveConnects(int32_t, int32_t map) {
    CDS_Map* m = DS_GetMap(map);
    if (!m) return;
    std::map<std::string, RValue*> fields;
    m->ForEachEntry([&](DsMapEntry* e) {
        if (const char* key = ValueStringText(&e->key)) fields[key] = &e->value;
    });
    if (!fields.count("type") || NumericValue(fields["type"]) != 4) return;
    const char* ip = ValueStringText(fields["ip"]);
    s_ConnectEvents.push_back({(int32_t)NumericValue(fields["id"]),
                               (int32_t)NumericValue(fields["succeeded"]), ip ? ip : "",
                               (int32_t)NumericValue(fields["port"])});
}

// A host name whose look-up takes long holds no frame: the asynchronous connect (TCP or WebSocket)
// returns the socket's id at once and the connect goes on when the name is found, ending in one
// connect event either way; a name the resolver refuses at once still fails a TCP connect's call
// itself.
TEST_F(NetTable, AsynchronousConnectsDoNotWaitForASlowNameLookUp) {
    auto* saved = g_NetworkLookupHook;
    g_NetworkLookupHook = SlowResolver;
    s_ConnectEvents.clear();
    g_AsyncEventObserver = ObserveConnects;
    // A raw TCP server and a raw WebSocket server to be reached.
    int32_t server = static_cast<int32_t>(Call("network_create_server_raw", {Num(0), Num(0), Num(4)}));
    int32_t webServer = static_cast<int32_t>(Call("network_create_server_raw", {Num(6), Num(0), Num(4)}));
    ASSERT_GE(server, 0);
    ASSERT_GE(webServer, 0);
    const int ports[2] = {BoundPort(Network_Entry(server)->server->m_listen->m_handle),
                          BoundPort(Network_Entry(webServer)->server->m_listen->m_handle)};
    struct Case {
        const char* routine;
        int type;
        const char* host;
        bool returnsId;
        int succeeded; // the one connect event's, -1 none
    } cases[] = {
        {"network_connect_raw_async", 0, "slow-found.test", true, 1},
        {"network_connect_async", 0, "slow-missing.test", true, 0},
        {"network_connect_raw_async", 0, "slow-missing.test", true, 0},
        {"network_connect_async", 0, "quick-missing.test", false, -1},
        {"network_connect_raw_async", 6, "ws://slow-found.test/", true, 1},
        {"network_connect_raw_async", 6, "ws://slow-missing.test/", true, 0},
    };
    size_t expected = 0;
    for (const Case& c : cases)
        expected += c.succeeded >= 0 ? 1 : 0;
    std::vector<int32_t> ids;
    for (const Case& c : cases) {
        const int32_t sock = static_cast<int32_t>(Call("network_create_socket", {Num(c.type)}));
        ids.push_back(sock);
        const int port = ports[c.type == 6 ? 1 : 0];
        const auto start = std::chrono::steady_clock::now();
        const double r = Call(c.routine, {Num(sock), S(c.host), Num(port)});
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(r, c.returnsId ? sock : -1) << c.routine << " " << c.host;
        EXPECT_LT(ms, 100.0) << c.routine << " " << c.host << ": the look-up takes 300 ms";
    }
    for (int i = 0; i < 200 && s_ConnectEvents.size() < expected; ++i) {
        Network_Process();
        AsyncRequests_Dispatch();
        usleep(10000);
    }
    for (int i = 0; i < 10; ++i) { // nothing more comes
        Network_Process();
        AsyncRequests_Dispatch();
    }
    for (size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(std::string(cases[k].routine) + " " + cases[k].host);
        std::vector<ConnectEvent> mine;
        for (const ConnectEvent& e : s_ConnectEvents)
            if (e.id == ids[k]) mine.push_back(e);
        ASSERT_EQ(mine.size(), cases[k].succeeded < 0 ? 0u : 1u);
        if (mine.empty()) continue;
        EXPECT_EQ(mine[0].succeeded, cases[k].succeeded);
        if (cases[k].succeeded == 1 && cases[k].type == 0) {
            EXPECT_EQ(mine[0].ip, "127.0.0.1");
            EXPECT_EQ(mine[0].port, ports[0]);
        }
    }
    g_AsyncEventObserver = nullptr;
    g_NetworkLookupHook = saved;
}

} // namespace

namespace {

struct NetEvent {
    int type, id, socket, size;
};
std::vector<NetEvent>* s_seen = nullptr;
void (*s_onEvent)(const NetEvent&) = nullptr;

int MapInt(int32_t map, const char* key) {
    CDS_Map* m = DS_GetMap(map);
    RValue k;
    NewStringValue(&k, key);
    const DsMapEntry* e = m ? m->Find(&k) : nullptr;
    FreeValue(&k);
    return e ? static_cast<int>(NumericValue(&e->value)) : -1;
}

// The networking events one step delivers, with what the observer does on each.
std::vector<NetEvent> DeliverNetworkEvents(void (*onEvent)(const NetEvent&) = nullptr) {
    std::vector<NetEvent> seen;
    s_seen = &seen;
    s_onEvent = onEvent;
    void (*saved)(int32_t, int32_t) = g_AsyncEventObserver;
    g_AsyncEventObserver = [](int32_t kind, int32_t map) {
        if (kind != ASYNC_EVENT_NETWORKING) return;
        NetEvent e{MapInt(map, "type"), MapInt(map, "id"), MapInt(map, "socket"), MapInt(map, "size")};
        s_seen->push_back(e);
        if (s_onEvent) s_onEvent(e);
    };
    AsyncRequests_Dispatch();
    g_AsyncEventObserver = saved;
    s_seen = nullptr;
    s_onEvent = nullptr;
    return seen;
}

int UdpSocketOn(int port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    return fd;
}

} // namespace

// A framed server over WebSockets reads its framed protocol as a stream running through the
// WebSocket messages: a handshake answer and packets that a client splits over several binary
// messages are taken once their last byte arrives, each packet handed on once and whole.
TEST_F(NetTable, AFramedWebSocketServerJoinsWhatAClientSplitsOverSeveralMessages) {
    const int32_t server = static_cast<int32_t>(Call("network_create_server", {Num(6), Num(0), Num(4)}));
    ASSERT_GE(server, 0);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(BoundPort(Network_Entry(server)->server->m_listen->m_handle)));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    fcntl(fd, F_SETFL, O_NONBLOCK);
    std::string received;
    // Sends the bytes as one unmasked binary message per part, then lets the server read them.
    auto sendParts = [&](const std::vector<std::vector<uint8_t>>& parts) {
        std::vector<uint8_t> wire;
        for (const std::vector<uint8_t>& part : parts) {
            wire.push_back(0x82);
            wire.push_back(static_cast<uint8_t>(part.size()));
            wire.insert(wire.end(), part.begin(), part.end());
        }
        ASSERT_EQ(send(fd, wire.data(), wire.size(), MSG_NOSIGNAL), static_cast<ssize_t>(wire.size()));
    };
    auto pump = [&](const std::string& until) {
        for (int i = 0; i < 200 && received.find(until) == std::string::npos; ++i) {
            Network_Process();
            char b[4096];
            const ssize_t n = recv(fd, b, sizeof b, 0);
            if (n > 0) received.append(b, static_cast<size_t>(n));
            usleep(1000);
        }
        for (int i = 0; i < 5; ++i)
            Network_Process();
    };
    const char* upgrade = "GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    ASSERT_EQ(send(fd, upgrade, strlen(upgrade), MSG_NOSIGNAL), static_cast<ssize_t>(strlen(upgrade)));
    pump("KW:Studio-Connect");
    ASSERT_NE(received.find("KW:Studio-Connect"), std::string::npos) << console.Debug();
    // The answer to the greeting in two messages.
    uint8_t answer[16];
    netwire::WriteU32(answer, netwire::kClientSigA);
    netwire::WriteU32(answer + 4, netwire::kClientSigB);
    netwire::WriteU32(answer + 8, 16);
    netwire::WriteU32(answer + 12, 0);
    sendParts({{answer, answer + 10}, {answer + 10, answer + 16}});
    std::string reply(12, '\0');
    netwire::WriteU32(reinterpret_cast<uint8_t*>(reply.data()), netwire::kServerSigA);
    netwire::WriteU32(reinterpret_cast<uint8_t*>(reply.data()) + 4, netwire::kServerSigB);
    netwire::WriteU32(reinterpret_cast<uint8_t*>(reply.data()) + 8, 12);
    pump(reply);
    ASSERT_NE(received.find(reply), std::string::npos) << console.Debug();
    // "hello" framed, cut in three messages; the last one also holds all of "ab".
    std::vector<uint8_t> hello(netwire::kHeaderSize), ab(netwire::kHeaderSize);
    netwire::WriteHeader(hello.data(), 5);
    hello.insert(hello.end(), {'h', 'e', 'l', 'l', 'o'});
    netwire::WriteHeader(ab.data(), 2);
    ab.insert(ab.end(), {'a', 'b'});
    std::vector<uint8_t> last(hello.begin() + 14, hello.end());
    last.insert(last.end(), ab.begin(), ab.end());
    sendParts({{hello.begin(), hello.begin() + 7}, {hello.begin() + 7, hello.begin() + 14}, last});
    for (int i = 0; i < 20; ++i) { // no reply is awaited: the server reads what is there
        Network_Process();
        usleep(1000);
    }
    std::vector<std::pair<int, int>> seen; // (type, size)
    for (const NetEvent& e : DeliverNetworkEvents())
        seen.push_back({e.type, e.type == 3 ? e.size : 0});
    const std::vector<std::pair<int, int>> expected = {{1, 0}, {3, 5}, {3, 2}};
    EXPECT_EQ(seen, expected) << console.Debug();
    close(fd);
}

// Events already waiting for a socket the game destroys never run: not for the socket, not for a
// server's clients that go with it, and not under the id's next owner; other sockets' events all
// arrive, each once, also when the destroy happens in one of the step's own events.
TEST_F(NetTable, NoEventArrivesForASocketAfterTheGameDestroysIt) {
    const int32_t a = static_cast<int32_t>(Call("network_create_socket_ext", {Num(1), Num(0)}));
    const int32_t b = static_cast<int32_t>(Call("network_create_socket_ext", {Num(1), Num(0)}));
    const int32_t server = static_cast<int32_t>(Call("network_create_server_raw", {Num(0), Num(0), Num(4)}));
    ASSERT_EQ(server, 2);
    const int toA = UdpSocketOn(BoundPort(Network_Entry(a)->socket->m_handle));
    const int toB = UdpSocketOn(BoundPort(Network_Entry(b)->socket->m_handle));
    int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(BoundPort(Network_Entry(server)->server->m_listen->m_handle)));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    // Each UDP socket gets datagrams of sizes 1 to 4; the server's client connects and sends.
    for (int n = 1; n <= 4; ++n) {
        EXPECT_EQ(send(toA, "aaaa", static_cast<size_t>(n), 0), n);
        EXPECT_EQ(send(toB, "bbbb", static_cast<size_t>(n), 0), n);
    }
    usleep(20000);
    Network_Process();
    ASSERT_TRUE(Network_Entry(3)->inUse && Network_Entry(3)->acceptedClient);
    EXPECT_EQ(send(client, "hello", 5, 0), 5);
    usleep(20000);
    Network_Process();
    // Destroyed before the events run: the server (its client 3 with it) and socket a, whose id the
    // next socket takes at once.
    Call("network_destroy", {Num(server)});
    Call("network_destroy", {Num(a)});
    EXPECT_EQ(Call("network_create_socket", {Num(0)}), a);
    std::vector<NetEvent> seen = DeliverNetworkEvents();
    std::string sizes;
    for (const NetEvent& e : seen) {
        EXPECT_EQ(e.type, 3);
        EXPECT_EQ(e.id, b) << "an event of a destroyed socket";
        sizes += std::to_string(e.size);
    }
    EXPECT_EQ(sizes, "1234");
    EXPECT_EQ(AsyncRequests_Pending(), 0);

    // Destroyed by the game in the event of its second datagram: the rest of its events are taken
    // back; c's events, before and after, each run once.
    const int32_t c = static_cast<int32_t>(Call("network_create_socket_ext", {Num(1), Num(0)}));
    const int toC = UdpSocketOn(BoundPort(Network_Entry(c)->socket->m_handle));
    for (int n = 1; n <= 4; ++n) {
        EXPECT_EQ(send(toB, "bbbb", static_cast<size_t>(n), 0), n);
        EXPECT_EQ(send(toC, "cccc", static_cast<size_t>(n), 0), n);
    }
    usleep(20000);
    Network_Process();
    static int32_t s_b;
    s_b = b;
    seen = DeliverNetworkEvents([](const NetEvent& e) {
        if (e.id == s_b && e.size == 2) Call("network_destroy", {Num(s_b)});
    });
    std::string order;
    for (const NetEvent& e : seen)
        order += (e.id == b ? "b" : e.id == c ? "c" : "?") + std::to_string(e.size) + " ";
    EXPECT_EQ(order, "b1 b2 c1 c2 c3 c4 ");
    EXPECT_EQ(AsyncRequests_Pending(), 0);
    EXPECT_FALSE(Network_Entry(b)->inUse);
    for (int fd : {toA, toB, toC, client})
        close(fd);
}
