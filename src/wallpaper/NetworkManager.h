// The live-wallpaper link: a TCP client of the host application on the loopback. Every message in
// both directions is an unsigned 32-bit little-endian length and that many bytes of JSON text. The
// client pings every ten seconds, reconnects at ping time after a loss, keeps a partial message
// across reads and drops the connection when a length is larger than any message may be.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

constexpr int kWallpaperPort = 38183;

// Splits the received byte stream into messages.
class WallpaperFramer {
  public:
    static constexpr uint32_t kMaxMessage = 1u << 20;
    // Appends the bytes and moves every complete message to *out, oldest first. False when a length
    // field is above kMaxMessage: nothing after it can be trusted, the buffer is dropped.
    bool Feed(const uint8_t* data, size_t size, std::vector<std::string>* out);
    size_t Pending() const { return m_buffer.size(); }
    void Reset() { m_buffer.clear(); }
    // The length field and the text.
    static std::string Frame(const char* text, size_t length);

  private:
    std::string m_buffer;
};

class NetworkManager {
  public:
    static constexpr int kReadSize = 65536;
    static constexpr int64_t kPingInterval = 10000000; // microseconds

    NetworkManager(const char* host, int port, std::function<void(const std::string&)> onMessage);
    ~NetworkManager();
    // Starts a connection (without waiting for it) unless there is a socket.
    void Connect();
    // Each update: the ping (and a reconnect) when it is due, then the messages that arrived.
    void Process(int64_t nowMicros);
    // Sends one message; what the socket took (-1 without a socket or after an error, which drops it).
    // Bytes the socket cannot take yet wait and go first at the next Process.
    int Send(const char* text, size_t length);
    bool HasSocket() const { return m_socket >= 0; }

  private:
    void Close();
    bool Flush(); // false after an error (the socket is dropped)
    std::string m_host;
    int m_port;
    int m_socket = -1;
    int64_t m_lastPing = 0;
    std::string m_outgoing;
    WallpaperFramer m_framer;
    std::function<void(const std::string&)> m_onMessage;
};
