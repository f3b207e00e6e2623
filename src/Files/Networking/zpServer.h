// A listening endpoint: a stream server (TCP, or WebSocket for type 6) accepts clients, greets or
// refuses them, runs the server side of the handshake and the WebSocket upgrade; a datagram server
// receives on its one socket. Every accepted client has its own slot in the socket table.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class zpSocket;

// The debugger link's side of a server whose listening socket carries the debugger-link mark: its
// clients take no slot of the socket table and post no events to the game; these routines get them.
struct DebugLinkEvents {
    void (*connected)(zpSocket* client) = nullptr; // the handshake completed
    void (*packet)(zpSocket* client, const uint8_t* data, int32_t n) = nullptr;
    void (*disconnected)(zpSocket* client) = nullptr;
    // The client has not proved the link's token yet: like a half-open handshake it may be dropped
    // to make room, so peers that never prove it cannot keep the tool out.
    bool (*unproven)(zpSocket* client) = nullptr;
};
extern DebugLinkEvents g_DebugLinkEvents;

class zpServer {
  public:
    explicit zpServer(bool raw);
    ~zpServer();
    zpServer(const zpServer&) = delete;
    zpServer& operator=(const zpServer&) = delete;

    int Open(uint32_t type, int port, int maximumClients, bool debuggerLink);
    // A numeric address to listen on instead of every address (set before Open).
    std::string m_bindAddress;
    // The port the listening socket is bound to (the system's choice when Open was given 0).
    int BoundPort() const;
    void SetId(int32_t id);
    void Process();
    void HandleMessage(zpSocket* client, const uint8_t* data, int32_t n, int32_t messageType);
    // A WebSocket client's bytes: the upgrade request while it is awaited, frames after it.
    // At most `budget` messages are handed on (it is lowered by them); the client's m_backlog says
    // whether frames wait for the next step. False when the client is to be dropped.
    bool ReceiveWebSocketBytes(zpSocket* client, const uint8_t* data, size_t n, int32_t& budget);
    bool RemoveClient(zpSocket* socket);
    void Close();

    zpSocket* m_listen = nullptr;
    std::vector<zpSocket*> m_members; // the listening socket and every client read by the server
    std::vector<uint8_t> m_receive;
    int32_t m_id = -1;
    bool m_raw = false;
    uint32_t m_type = 0;
    int32_t m_maxClients = 1014;
    int32_t m_clientCount = 0;

  private:
    void ProcessStream();
    void Accept();
    void Drop(zpSocket* client, bool postEvent);
    // When the server is full: drops the client that has waited longest in its handshake; false
    // when every client has finished it.
    bool EvictOldestHandshake();
    std::vector<zpSocket*> m_dropped; // clients dropped in this step (their memory may be reused)
    size_t m_rotate = 0;              // where the next step starts reading, so no client always comes last
    void HandleWebSocketUpgrade(zpSocket* client, int32_t& budget);
};
