// A listening endpoint: a stream server (TCP, or WebSocket for type 6) accepts clients, greets or
// refuses them, runs the server side of the handshake and the WebSocket upgrade; a datagram server
// receives on its one socket. Every accepted client has its own slot in the socket table.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

class zpSocket;

class zpServer {
  public:
    explicit zpServer(bool raw);
    ~zpServer();
    zpServer(const zpServer&) = delete;
    zpServer& operator=(const zpServer&) = delete;

    int Open(uint32_t type, int port, int maximumClients, bool debuggerLink);
    void SetId(int32_t id);
    void Process();
    void HandleMessage(zpSocket* client, const uint8_t* data, int32_t n, int32_t messageType);
    // A WebSocket client's bytes: the upgrade request while it is awaited, frames after it.
    bool ReceiveWebSocketBytes(zpSocket* client, const uint8_t* data, size_t n);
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
    void HandleWebSocketUpgrade(zpSocket* client);
};
