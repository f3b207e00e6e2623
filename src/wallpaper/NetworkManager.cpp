/*
 * Keeps a non-blocking TCP link to a local host program and cuts its byte stream into
 * length-prefixed messages for a callback. Process drives it: when the ping is due it connects if
 * needed and queues a ping, then it flushes queued bytes, reads, and hands on what the framer
 * completed. Sending and reading both wait until the peer's user id has been matched against the
 * kernel's connection table. Failures in connecting, checking, sending or framing end in Close,
 * which empties the queues and framer, so a new connection starts from nothing.
 */
#include "wallpaper/NetworkManager.h"
#include "Files/Code/Code_Console.h"
#include "Files/Networking/zpSocket.h"
#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <chrono>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

// Bytes 05 00 00 00 "hello" 02 00 yield "hello" and move the offset to 9; the last two bytes stay
// buffered until the rest of that length field arrives.
bool WallpaperFramer::Feed(const uint8_t* data, size_t size, std::vector<std::string>* out) {
    if (size) m_buffer.append(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    bool ok = true;
    while (m_buffer.size() - at >= 4) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(m_buffer.data() + at);
        uint32_t length = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                          static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
        // Tested before waiting for the body, otherwise a huge length would keep the buffer
        // growing toward a message that is never accepted.
        if (length > kMaxMessage) {
            ok = false;
            break;
        }
        // The loop condition guarantees at least 4 bytes after the offset, so this unsigned
        // subtraction cannot wrap.
        if (m_buffer.size() - at - 4 < length) break;
        out->emplace_back(m_buffer, at + 4, length);
        at += 4 + static_cast<size_t>(length);
    }
    if (!ok)
        m_buffer.clear();
    else
        m_buffer.erase(0, at);
    return ok;
}

// The length goes out low byte first whatever the machine's byte order: 300 becomes 2C 01 00 00.
std::string WallpaperFramer::Frame(const char* text, size_t length) {
    std::string out(4, '\0');
    uint32_t n = static_cast<uint32_t>(length);
    for (int i = 0; i < 4; ++i)
        out[static_cast<size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xFF);
    out.append(text, length);
    return out;
}

// With both ends on one machine the table holds a row for each end; matching the host's address as
// the local one picks the host's row, since the mirrored row would give our own user id.
long WallpaperPeerOwner(const std::string& table, uint32_t hostAddress, int hostPort, uint32_t ourAddress,
                        int ourPort) {
    std::istringstream lines(table);
    std::string line;
    std::getline(lines, line); // the column titles
    while (std::getline(lines, line)) {
        // "sl: local rem st tx:rx tr:when retransmits uid ..."; addresses are the 32-bit value of
        // the address as it is stored, in hexadecimal, and ports are hexadecimal numbers.
        unsigned localAddress = 0, localPort = 0, remoteAddress = 0, remotePort = 0, state = 0;
        long uid = -1;
        // Starred fields are not counted, so 6 means every wanted value was read. Ports are
        // hexadecimal: 38183 appears as 9527.
        if (sscanf(line.c_str(), " %*u: %8X:%4X %8X:%4X %2X %*X:%*X %*X:%*X %*X %ld", &localAddress,
                   &localPort, &remoteAddress, &remotePort, &state, &uid) != 6)
            continue;
        // State 1 is an established connection.
        if (localAddress == hostAddress && localPort == static_cast<unsigned>(hostPort) &&
            remoteAddress == ourAddress && remotePort == static_cast<unsigned>(ourPort) && state == 1)
            return uid;
    }
    return -1;
}

NetworkManager::NetworkManager(const char* host, int port, std::function<void(const std::string&)> onMessage)
    : m_host(host), m_port(port), m_onMessage(std::move(onMessage)) {}

NetworkManager::~NetworkManager() {
    Close();
}

// The ping time is left alone, so a dropped link is not retried before the next ping is due.
void NetworkManager::Close() {
    if (m_socket >= 0) close(m_socket);
    m_socket = -1;
    m_hostChecked = false;
    m_outgoing.clear();
    m_framer.Reset();
    m_ready.clear();
}

void NetworkManager::Log(const char* format, ...) {
    if (m_logLines >= kLogLinesPerInterval) {
        ++m_unlogged;
        return;
    }
    ++m_logLines;
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    DebugConsole->Output("%s", line);
}

void NetworkManager::Connect() {
    if (m_socket >= 0) return;
    m_socket = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    DebugConsole->Output("Connecting to %s:%i...\n", m_host.c_str(), m_port);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(m_port));
    // The host must be a dotted IPv4 address; no name lookup takes place.
    int result = m_socket < 0 || inet_pton(AF_INET, m_host.c_str(), &address.sin_addr) != 1 ? -1 : 0;
    if (result == 0) {
        result = connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        if (result < 0 && errno == EINPROGRESS) result = 0; // finishes while the game runs
    }
    if (result < 0) {
        DebugConsole->Output("Error connecting socket to %s:%i. Error code: %i, errno: %i!\n", m_host.c_str(),
                             m_port, result, errno);
        Close();
    }
}

// Runs its check once per connection, and only after the connection is made, because the table
// lookup accepts established rows alone.
int NetworkManager::CheckHost() {
    if (m_hostChecked) return 1;
    int error = 0;
    const int state = Network_ConnectState(m_socket, 0, &error);
    if (state == 0) return 0; // still connecting
    if (state < 0) {          // nobody listens: the next ping tries again
        DebugConsole->Output("Error sending packet. Error code: %i!\n", -error);
        Close();
        return -1;
    }
    sockaddr_in ours{}, host{};
    socklen_t n = sizeof ours, m = sizeof host;
    std::ifstream file("/proc/net/tcp");
    std::stringstream table;
    table << file.rdbuf();
    long owner = -1;
    if (getsockname(m_socket, reinterpret_cast<sockaddr*>(&ours), &n) == 0 &&
        getpeername(m_socket, reinterpret_cast<sockaddr*>(&host), &m) == 0)
        owner = WallpaperPeerOwner(table.str(), host.sin_addr.s_addr, ntohs(host.sin_port),
                                   ours.sin_addr.s_addr, ntohs(ours.sin_port));
    // A failed address query or a missing row leaves -1, which counts as a refusal.
    if (owner < 0 || static_cast<uid_t>(owner) != geteuid()) {
        DebugConsole->Output("The program at %s:%i does not run as this user: it is not taken as the "
                             "live-wallpaper host.\n",
                             m_host.c_str(), m_port);
        Close();
        return -1;
    }
    m_hostChecked = true;
    return 1;
}

bool NetworkManager::Flush() {
    if (m_socket < 0) return false;
    const int host = CheckHost();
    // While still connecting this reports success, and the queued bytes stay for a later call.
    if (host <= 0) return host == 0; // nothing goes out before the host is known
    while (m_socket >= 0 && !m_outgoing.empty()) {
        // Without MSG_NOSIGNAL, writing to a connection the host has closed would raise SIGPIPE,
        // which by default ends the process.
        ssize_t n = send(m_socket, m_outgoing.data(), m_outgoing.size(), MSG_NOSIGNAL);
        if (n > 0) {
            m_outgoing.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOTCONN || errno == EINTR))
            return true; // the socket is full: later
        DebugConsole->Output("Error sending packet. Error code: %i!\n", n < 0 ? -errno : 0);
        Close();
        return false;
    }
    return m_socket >= 0;
}

// A result of length + 4 means accepted, not necessarily sent: the 16-byte ping returns 20 even
// while the connection is pending.
int NetworkManager::Send(const char* text, size_t length) {
    if (m_socket < 0 || length > WallpaperFramer::kMaxMessage) return -1;
    if (m_outgoing.size() + length + 4 > kMaxOutgoing) {
        DebugConsole->Output("The live-wallpaper host does not take what is sent: the link is dropped.\n");
        Close();
        return -1;
    }
    m_outgoing += WallpaperFramer::Frame(text, length);
    return Flush() ? static_cast<int>(length + 4) : -1;
}

void NetworkManager::Process(int64_t now) {
    if (now - m_lastPing >= kPingInterval) {
        m_lastPing = now;
        if (m_unlogged > 0)
            DebugConsole->Output("NetworkManager::Process, %i more lines about received messages were not "
                                 "logged.\n",
                                 m_unlogged);
        m_logLines = m_unlogged = 0;
        // The ping time is already updated, so a failed attempt waits a full interval.
        Connect();
        if (m_socket < 0) return;
        static const char kPing[] = "{\"type\": \"ping\"}";
        if (Send(kPing, sizeof kPing - 1) < 0) return;
    }
    // Flush also succeeds while connecting, hence the separate test before reading.
    if (m_socket < 0 || !Flush() || !m_hostChecked) return;
    // One buffer shared by all instances, so calls must not overlap across threads.
    static uint8_t buffer[kReadSize];
    const auto began = std::chrono::steady_clock::now();
    auto spent = [began] { return std::chrono::steady_clock::now() - began; };
    int handled = 0;
    size_t bytes = 0;
    for (;;) {
        // Waiting messages are drained before more is read, so a fast host fills the socket's
        // buffer and is slowed by TCP itself.
        while (!m_ready.empty()) {
            const size_t size = m_ready.front().size();
            // The first message passes regardless of limits, so each update progresses. After
            // 600,000 bytes, a second message of that size would exceed 1,048,576 and waits.
            if (handled > 0 && (handled >= kMessagesPerProcess || bytes + size > kBytesPerProcess ||
                                spent() > kTimePerProcess))
                return; // the rest waits for the next update
            // Taken out of the queue before the callback, because a handler that calls Send can
            // reach Close, which clears the queue.
            const std::string message = std::move(m_ready.front());
            m_ready.pop_front();
            ++handled;
            bytes += size;
            Log("NetworkManager::Process, processing message of %i bytes: %.200s%s.\n",
                static_cast<int>(size), message.c_str(), size > 200 ? "..." : "");
            if (m_onMessage) m_onMessage(message);
            if (m_socket < 0) return;
        }
        if (spent() > kTimePerProcess) return;
        ssize_t n = recv(m_socket, buffer, sizeof buffer, MSG_DONTWAIT);
        // An empty socket and a host that closed both end the update here; the socket is kept
        // until a send fails.
        if (n <= 0) return;
        Log("NetworkManager::Process, read %i bytes.\n", static_cast<int>(n));
        std::vector<std::string> messages;
        bool ok = m_framer.Feed(buffer, static_cast<size_t>(n), &messages);
        for (std::string& m : messages)
            m_ready.push_back(std::move(m));
        // Close also discards messages just queued ahead of the bad length.
        if (!ok) {
            DebugConsole->Output("NetworkManager::Process, a message length above %u bytes; the connection "
                                 "is dropped.\n",
                                 WallpaperFramer::kMaxMessage);
            Close();
            return;
        }
    }
}
