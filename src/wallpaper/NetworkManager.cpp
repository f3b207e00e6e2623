#include "wallpaper/NetworkManager.h"
#include "Files/Code/Code_Console.h"
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

bool WallpaperFramer::Feed(const uint8_t* data, size_t size, std::vector<std::string>* out) {
    if (size) m_buffer.append(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    bool ok = true;
    while (m_buffer.size() - at >= 4) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(m_buffer.data() + at);
        uint32_t length = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                          static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
        if (length > kMaxMessage) {
            ok = false;
            break;
        }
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

std::string WallpaperFramer::Frame(const char* text, size_t length) {
    std::string out(4, '\0');
    uint32_t n = static_cast<uint32_t>(length);
    for (int i = 0; i < 4; ++i)
        out[static_cast<size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xFF);
    out.append(text, length);
    return out;
}

NetworkManager::NetworkManager(const char* host, int port, std::function<void(const std::string&)> onMessage)
    : m_host(host), m_port(port), m_onMessage(std::move(onMessage)) {}

NetworkManager::~NetworkManager() {
    Close();
}

void NetworkManager::Close() {
    if (m_socket >= 0) close(m_socket);
    m_socket = -1;
    m_outgoing.clear();
    m_framer.Reset();
}

void NetworkManager::Connect() {
    if (m_socket >= 0) return;
    m_socket = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    DebugConsole->Output("Connecting to %s:%i...\n", m_host.c_str(), m_port);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(m_port));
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

bool NetworkManager::Flush() {
    while (m_socket >= 0 && !m_outgoing.empty()) {
        ssize_t n = send(m_socket, m_outgoing.data(), m_outgoing.size(), MSG_NOSIGNAL);
        if (n > 0) {
            m_outgoing.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOTCONN || errno == EINTR))
            return true; // still connecting, or the socket is full: later
        DebugConsole->Output("Error sending packet. Error code: %i!\n", n < 0 ? -errno : 0);
        Close();
        return false;
    }
    return m_socket >= 0;
}

int NetworkManager::Send(const char* text, size_t length) {
    if (m_socket < 0 || length > WallpaperFramer::kMaxMessage) return -1;
    m_outgoing += WallpaperFramer::Frame(text, length);
    return Flush() ? static_cast<int>(length + 4) : -1;
}

void NetworkManager::Process(int64_t now) {
    if (now - m_lastPing >= kPingInterval) {
        m_lastPing = now;
        Connect();
        if (m_socket < 0) return;
        static const char kPing[] = "{\"type\": \"ping\"}";
        if (Send(kPing, sizeof kPing - 1) < 0) return;
    }
    if (m_socket < 0 || !Flush()) return;
    int waiting = 0;
    if (ioctl(m_socket, FIONREAD, &waiting) != 0 || waiting <= 0) return;
    static uint8_t buffer[kReadSize];
    for (;;) {
        ssize_t n = recv(m_socket, buffer, sizeof buffer, 0);
        DebugConsole->Output("NetworkManager::Process, read %i bytes.\n", static_cast<int>(n));
        if (n <= 0) return;
        std::vector<std::string> messages;
        bool ok = m_framer.Feed(buffer, static_cast<size_t>(n), &messages);
        for (const std::string& m : messages) {
            DebugConsole->Output("NetworkManager::Process, processing message of %i bytes: %s.\n",
                                 static_cast<int>(m.size()), m.c_str());
            if (m_onMessage) m_onMessage(m);
            if (m_socket < 0) return;
        }
        if (!ok) {
            DebugConsole->Output("NetworkManager::Process, a message length above %u bytes; the connection "
                                 "is dropped.\n",
                                 WallpaperFramer::kMaxMessage);
            Close();
            return;
        }
    }
}
