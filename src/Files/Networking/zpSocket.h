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
    // Sends every byte (waiting while the system's buffer is full, at most the send time-out per
    // stall); the bytes sent, or -1 when none could be.
    long Write(const void* data, size_t n);
    long ReceiveFrom(void* destination, size_t n, int extraFlags, std::string* sender, int* senderPort);
    int SendToAddress(const char* host, int port, const void* data, size_t n);
    int Connect(const char* host, int port);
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
    bool ProcessStream(zpServer* server);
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
    bool m_dropPeer = false; // a protocol violation: the server drops the client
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
    zpServer* m_server = nullptr;
    std::set<uint32_t> m_joined;
};

// System-layer services.
int Network_Startup();
void Network_LogLastError();
// A host's address as an IPv6 (IPv4-mapped for IPv4) address with port 0; false when none.
bool Network_ResolveAddress(const char* host, sockaddr_storage* out);
bool Network_AddressToText(const sockaddr* address, char* text, size_t size);
std::string Network_ResolveToText(const char* host);
bool Network_RefreshInterfaces();
const std::set<uint32_t>& Network_Interfaces();
void Network_HexDump(const uint8_t* data, int32_t length);
// Whether the machine can make IPv6 sockets (else every socket is IPv4).
bool Network_HasIPv6();
