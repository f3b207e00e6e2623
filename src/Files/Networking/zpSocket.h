// One network endpoint of the runner: a TCP or UDP socket, a WebSocket client, or a client
// connection that a server accepted. The system calls are in Posix/zpSocketM.cpp, the protocol
// (connecting, the handshake, framing, receiving and delivering) in zpSocket.cpp. Everything runs
// on the main thread under "SocketMutex" (Network_Functions.h).
#pragma once
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <sys/socket.h>
#include <vector>
#include "Files/Networking/Network_Wire.h"

class zpServer;
class WebSocketClient;
struct NetworkLookup;

enum SocketType : uint32_t {
    eSocketType_tcp = 0,
    eSocketType_udp = 1,
    eSocketType_bluetooth = 2,
    eSocketType_ws = 6,
    eSocketType_wss = 7,
};
inline bool IsStreamKind(uint32_t t) {
    return t == 0 || t == 3 || t == 6 || t == 7;
}
inline bool IsDatagramKind(uint32_t t) {
    return t == 1 || t == 4 || t == 5;
}
inline bool IsWebSocketKind(uint32_t t) {
    return t == 6 || t == 7;
}

// What one peer may cost a frame: each socket hands on at most this many messages (or datagrams)
// and reads at most this many bytes per network step, and the step as a whole hands on at most
// kNetMessagesPerStep; what is left waits for the next frame.
constexpr int32_t kNetMessagesPerSocket = 256;
constexpr int32_t kNetMessagesPerStep = 1024;
constexpr size_t kNetReadPerStep = 1u << 20;
// Bytes waiting to be sent on one socket: one message of the largest size fits beside what is
// queued already; a peer that lets more pile up is dropped.
constexpr size_t kNetSendQueueLimit = size_t(netwire::kMaxMessage) + (1u << 20);
// Bytes all peers together may make the runner hold (unfinished messages, unsent data); a peer
// whose growth would pass it is dropped.
constexpr int64_t kNetHeldBytesLimit = int64_t(128) << 20;
// What each peer may hold beside it, whatever the others hold.
constexpr int64_t kNetFreeHeldBytes = int64_t(256) << 10;
// A server's client must finish its greeting answer or WebSocket upgrade within this time.
constexpr int64_t kServerHandshakeMicros = 10000000;

// The message budget of one network step: the outermost scope (the frame's step, the servers'
// processing during a synchronous connect, a server processed on its own) sets it.
class NetworkStepBudget {
  public:
    NetworkStepBudget();
    ~NetworkStepBudget();
    NetworkStepBudget(const NetworkStepBudget&) = delete;
    NetworkStepBudget& operator=(const NetworkStepBudget&) = delete;
    static int32_t Left();
    static void Take(int32_t n);
};

// Server-client states.
constexpr int32_t kClientNone = 0, kClientGreeted = 1, kClientConnected = 2, kClientClosed = 3,
                  kClientUpgradeAwaited = 4;

class zpSocket {
  public:
    zpSocket();
    ~zpSocket();
    zpSocket(const zpSocket&) = delete;
    zpSocket& operator=(const zpSocket&) = delete;

    void Init(uint32_t type);
    void InitAccepted(int handle, uint32_t type, bool withBuffer);
    int PostInit() { return 0; }
    void AllocReceiveBuffer(int32_t size);

    // System layer.
    int Create();
    int Bind(const sockaddr* address, socklen_t length);
    int BindAny(int port); // the any-address of the socket's family
    int Listen(int backlog);
    int Accept();
    void CloseHandle();
    int AvoidTimeWait();
    int SetTimeouts(int receiveMs, int sendMs);
    int BytesAvailable();
    long Read(void* destination, size_t n, int extraFlags);
    // Sends what the system takes at once and queues the rest (sent by FlushWrites, the network
    // step and the next Write); never waits. n when every byte was sent or queued; -1 when the
    // connection failed or the queue would pass its limit (the peer is then to be dropped).
    long Write(const void* data, size_t n);
    // Write of two parts that follow each other on the wire (a header and its payload).
    long WriteParts(const void* first, size_t firstLength, const void* second, size_t secondLength);
    // Sends queued bytes as far as the system takes them; false when the connection failed.
    bool FlushWrites();
    size_t QueuedBytes() const { return m_outQueue.size() - m_outSent; }
    // Counts what the socket holds in memory against the limit shared by every peer; false (the
    // peer is to be dropped) when its growth would pass it.
    bool UpdateHeld();
    long ReceiveFrom(void* destination, size_t n, int extraFlags, std::string* sender, int* senderPort);
    int SendToAddress(const char* host, int port, const void* data, size_t n);
    // With g_network_async_connect set, a host name the resolver does not answer within
    // kConnectLookupWaitMs is looked up on a thread of its own and the connect goes on in
    // ProcessConnect (0 is returned at once, m_lookup set).
    int Connect(const char* host, int port);
    // The part of Connect after the look-up: the address (port 0) and the port to reach.
    int ConnectTo(const sockaddr_storage& address, int port);
    // Where a look-up started by Connect stands: 1 resolved (*address set), 0 still asking, -1
    // no address for the host.
    int LookupState(sockaddr_storage* address);
    // Network_ConnectState of the socket, with a failure reported on the debug console.
    int PollConnect();
    void ReadPeerName();
    int SendBroadcast(int port, const void* data, size_t n);
    void SetMulticast(bool on);
    void UpdateMulticast(const std::set<uint32_t>& interfaces);

    // Protocol.
    int ConnectWrap(const char* address, int port, bool handshake);
    void ProcessConnect();
    int ProcessKWSHandshakeData2();
    int ReadExact(void* destination, int n);
    int SendFramed(const void* data, int n);
    int SendTo(const char* host, int port, const void* data, int n, bool framed);
    int SendWebSocket(const void* data, int n, bool framed, bool text);
    // Hands on at most the socket's share of the step's budget; the rest waits (m_backlog).
    bool ProcessStream(zpServer* server);
    // Reads what has arrived, at most `limit` bytes, into the splitter; the bytes read. The end of
    // the stream or a failed read sets m_peerClosed.
    size_t ReadIntoSplitter(size_t limit);
    void ProcessDatagrams();
    void DeliverData(int32_t length, const uint8_t* data, int32_t messageType);
    void StartWebSocket();
    void FreeBuffers();
    void Close();
    // The splitter's mode for this socket in its present state.
    netwire::KwsSplitter::Mode SplitMode() const;

    int m_handle = -1;
    int m_family = 0; // AF_INET6, or AF_INET where the machine has no IPv6
    uint32_t m_type = 0;
    int32_t m_serverClientState = kClientNone;
    bool m_debuggerLink = false;
    bool m_connectPending = false;
    bool m_wsConnectPending = false;
    bool m_handshakeWanted = false;
    bool m_handshakeActive = false;
    bool m_reliable = false;
    bool m_raw = false;
    bool m_multicast = false;
    bool m_broadcastEnabled = false;
    bool m_acceptFailing = false;    // the last accept failed (said once until one succeeds)
    bool m_dropPeer = false;         // a protocol violation or a send queue past its limit: dropped
    bool m_backlog = false;          // received messages wait for the next step
    bool m_peerClosed = false;       // the peer ended the stream (the rest of its messages still go on)
    int64_t m_acceptedAt = 0;        // a server's client: when it was accepted
    int64_t m_held = 0;              // bytes counted against kNetHeldBytesLimit
    std::vector<uint8_t> m_outQueue; // bytes not yet taken by the system, from m_outSent
    size_t m_outSent = 0;
    int32_t m_handshakeStep = 0;
    int64_t m_handshakeStepStart = 0;
    int64_t m_connectStart = 0;
    std::vector<uint8_t> m_receive;
    std::vector<uint8_t> m_send;
    netwire::KwsSplitter m_splitter;
    std::unique_ptr<netwire::WsFrameReader> m_frames; // a WebSocket server's client
    std::vector<uint8_t> m_upgradeRequest;            // bytes of an upgrade request so far
    int32_t m_id = -1;
    char m_address[64] = {};
    int32_t m_port = 0;
    int32_t m_otherPort = 0;
    int32_t m_receiveTimeout = 120;
    int32_t m_sendTimeout = 120;
    std::string m_wsProtocol;
    std::unique_ptr<netwire::WebSocketURL> m_wsUrl;
    std::unique_ptr<WebSocketClient> m_wsClient;
    std::shared_ptr<NetworkLookup> m_lookup; // a host name still being looked up for Connect
    int32_t m_lookupPort = 0;                // the port that connect is to reach
    zpServer* m_server = nullptr;
    std::set<uint32_t> m_joined;
};

// A connection closed by the game with bytes still queued: it stays open, out of the table, until
// they are sent (the network step sends them), the peer fails or kLingerMicros pass; false when
// too much lingers already (the caller closes it at once).
constexpr int64_t kLingerMicros = 10000000;
bool Network_Linger(int handle, const uint8_t* bytes, size_t n);
void Network_SendLingering();
// Closes every lingering connection after a last attempt to send (the game's end).
void Network_CloseLingering();

// A port is 16 bits: one outside 0 to 65535 is logged and refused (false), never cut to its low bits
// (65536 + p would be p).
bool Network_CheckPort(int port);

// System-layer services.
int Network_Startup();
void Network_LogLastError();
// A host's address as an IPv6 (IPv4-mapped for IPv4) address with port 0; false when none.
bool Network_ResolveAddress(const char* host, sockaddr_storage* out);
// The look-up an asynchronous connect runs on a thread of its own (Network_ResolveAddress unless
// a test puts a resolver of its own here), and how long the connect waits for its answer before
// it lets the look-up go on behind the game's frames.
extern bool (*g_NetworkLookupHook)(const char* host, sockaddr_storage* out);
constexpr int kConnectLookupWaitMs = 5;
// A host name looked up on a thread of its own (through g_NetworkLookupHook), so that a slow
// resolver holds no frame; Network_LookupState tells where it stands: 1 resolved (*address set), 0
// still asking, -1 no address for the host.
std::shared_ptr<NetworkLookup> Network_StartLookup(const char* host);
int Network_LookupState(NetworkLookup& lookup, sockaddr_storage* address);
// Whether the text names an address itself (no resolver needs to be asked).
bool Network_IsNumericHost(const char* host);
bool Network_AddressToText(const sockaddr* address, char* text, size_t size);
std::string Network_ResolveToText(const char* host);
bool Network_RefreshInterfaces();
const std::set<uint32_t>& Network_Interfaces();
void Network_HexDump(const uint8_t* data, int32_t length);
// Where a non-blocking connect stands after waiting at most timeoutMs: 1 connected, 0 still under
// way, -1 failed (*error: the system's reason).
int Network_ConnectState(int handle, int timeoutMs, int* error);
// Whether the machine can make IPv6 sockets (else every socket is IPv4).
bool Network_HasIPv6();
