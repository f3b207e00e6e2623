// The live-wallpaper link: a TCP client of the host application on the loopback. Every message in
// both directions is an unsigned 32-bit little-endian length and that many bytes of JSON text. The
// client pings every ten seconds, reconnects at ping time after a loss, keeps a partial message
// across reads and drops the connection when a length is larger than any message may be.
//
// Any local program can listen on the host's port, and the protocol carries no secret: the link
// takes as its host only a program of the user the game runs as. A host that sends faster than the
// game handles waits: each update handles a bounded number of messages and the rest stay in the
// system's buffer, and the debug log of the link is bounded per ping interval.
#pragma once
#include <sys/types.h>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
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

// The owner of the loopback connection's other end in a /proc/net/tcp table: the user id of the
// socket whose local end is the host's address and whose remote end is ours (both IPv4 addresses as
// in_addr's s_addr, network byte order, as the table prints them), or -1 when the table has no such
// connection.
long WallpaperPeerOwner(const std::string& procNetTcp, uint32_t hostAddress, int hostPort,
                        uint32_t ourAddress, int ourPort);

class NetworkManager {
  public:
    static constexpr int kReadSize = 65536;
    static constexpr int64_t kPingInterval = 10000000; // microseconds
    // Work of one update: at most this many messages, bytes of messages and time (at least one
    // message); the rest waits in the system's buffer, which makes a flooding host wait.
    static constexpr int kMessagesPerProcess = 4096;
    static constexpr size_t kBytesPerProcess = 1u << 20;
    static constexpr std::chrono::microseconds kTimePerProcess{2000};
    // Debug lines about received messages per ping interval; the rest are counted.
    static constexpr int kLogLinesPerInterval = 64;
    // Bytes waiting for a host that does not read; beyond this the link is dropped.
    static constexpr size_t kMaxOutgoing = 4u << 20;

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
    // A debug line about what the host sent, within the lines of the interval (the rest are
    // counted): a host sending a flood of bad messages cannot fill the log.
    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));

  private:
    void Close();
    bool Flush(); // false after an error (the socket is dropped)
    // Once the connection is made: whether the program at the other end runs as our user.
    int CheckHost(); // 1 checked, 0 still connecting, -1 refused or failed (the socket is dropped)
    std::string m_host;
    int m_port;
    int m_socket = -1;
    int64_t m_lastPing = 0;
    bool m_hostChecked = false;
    std::string m_outgoing;
    WallpaperFramer m_framer;
    std::deque<std::string> m_ready; // messages received and not handled yet
    int m_logLines = 0;
    int m_unlogged = 0;
    std::function<void(const std::string&)> m_onMessage;
};
