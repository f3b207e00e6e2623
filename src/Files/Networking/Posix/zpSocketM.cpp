// The system half of zpSocket on POSIX sockets: dual-stack IPv6 sockets (IPv4 peers through
// IPv4-mapped addresses) with an IPv4 fallback where the machine has no IPv6, non-blocking, with
// TCP's delay algorithm off; poll instead of select (no limit on handles); MSG_NOSIGNAL on every
// send, so a peer that went away never raises SIGPIPE.
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>
#include "Files/Code/Code_Console.h"
#include "Files/Networking/Network_Functions.h"
#include "Files/Networking/zpSocket.h"
#include "Platform/Timing.h"

namespace {
// Does the system calls behind zpSocket, along with name look-up, the interface list and the last
// sends of closed connections. Addresses travel as sockaddr_in6, IPv4 in mapped form, and ToFamily
// converts them just before a connect or send. Create makes the handle and fixes its family, which
// binding, connecting and sending rely on. Writes go directly to the system, and what it does not
// take waits in m_outQueue for FlushWrites. Look-up threads share only their own locked record;
// the interface set and the lingering list have no lock here, so their callers must not overlap.
std::atomic<uint8_t> s_interfacesChanged{1};
// Indexes of the interfaces that have a link-local IPv6 address; SendBroadcast uses them as scope
// ids.
std::set<uint32_t> s_interfaces;
// -1 until probed, then 0 or 1 for the rest of the process.
int s_hasIPv6 = -1;

bool IsMapped(const in6_addr& a) {
    return IN6_IS_ADDR_V4MAPPED(&a);
}

void SetNonBlocking(int fd, bool on) {
    int flags = fcntl(fd, F_GETFL, 0);
    // If the flags cannot be read, the descriptor is left as it is instead of having its other
    // flags overwritten.
    if (flags >= 0) fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}

// The address in the socket's own family: a mapped address becomes IPv4 on an IPv4 socket.
bool ToFamily(int family, const sockaddr_storage& in, sockaddr_storage* out, socklen_t* length) {
    // The input must be in sockaddr_in6 form, as Network_ResolveAddress delivers it, even for an
    // IPv4 peer.
    const sockaddr_in6* a6 = reinterpret_cast<const sockaddr_in6*>(&in);
    if (family == AF_INET6) {
        *out = in;
        *length = sizeof(sockaddr_in6);
        return true;
    }
    if (!IsMapped(a6->sin6_addr)) return false; // an IPv6 peer cannot be reached without IPv6
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    // Copied without conversion: both structures hold the port in network byte order.
    v4.sin_port = a6->sin6_port;
    // A mapped address is 10 zero bytes, FF FF and then the 4 bytes of the IPv4 address.
    memcpy(&v4.sin_addr, a6->sin6_addr.s6_addr + 12, 4);
    memset(out, 0, sizeof *out);
    memcpy(out, &v4, sizeof v4);
    *length = sizeof v4;
    return true;
}

// Expects the sockaddr_in6 layout. The cast keeps only the low 16 bits, so 65537 would become port
// 1.
void SetPort(sockaddr_storage* a, int port) {
    reinterpret_cast<sockaddr_in6*>(a)->sin6_port = htons(static_cast<uint16_t>(port));
}

int PortOf(const sockaddr* a) {
    if (a->sa_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(a)->sin_port);
    if (a->sa_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(a)->sin6_port);
    return 0;
}

// Gives the events that occurred, 0 on time-out and a negative value on failure. A positive result
// can also be POLLERR or POLLHUP, which poll reports unasked, so it means there is something to
// look at and not that the operation succeeded.
int WaitFor(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    int r;
    // An interrupted wait starts again with its full time.
    do {
        r = poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    if (r <= 0) return r;
    return p.revents;
}
} // namespace

// Probes by opening a datagram socket once and remembers the answer. It tells that the system can
// create such sockets, not that an IPv6 network can be reached.
bool Network_HasIPv6() {
    if (s_hasIPv6 < 0) {
        int fd = socket(AF_INET6, SOCK_DGRAM, 0);
        s_hasIPv6 = fd >= 0 ? 1 : 0;
        if (fd >= 0) close(fd);
    }
    return s_hasIPv6 == 1;
}

int Network_Startup() {
    // Sends use MSG_NOSIGNAL; TLS writes go through the same descriptors, so the signal is off
    // for the whole process as well: a peer that vanishes never ends the runner.
    signal(SIGPIPE, SIG_IGN);
    Network_HasIPv6();
    return 0;
}

void Network_LogLastError() {
    // Must be called straight after the failing call, before anything else can change errno.
    int e = errno;
    const char* line = nullptr;
    switch (e) {
    case EINTR:
        line = "Error (WSAEINTR): interrupted system call\n";
        break;
    case EBADF:
        line = "Error (WSAEBADF): bad file number\n";
        break;
    case EACCES:
        line = "Error (WSAEACCES): permission denied\n";
        break;
    case EFAULT:
        line = "Error (WSAEFAULT): bad address\n";
        break;
    case EINVAL:
        line = "Error (WSAEINVAL): invalid argument\n";
        break;
    case EMFILE:
        line = "Error (WSAEMFILE): too many open files\n";
        break;
    case EWOULDBLOCK:
        line = "Error (WSAEWOULDBLOCK): operation would block\n";
        break;
    case EINPROGRESS:
        line = "Error (WSAEINPROGRESS): operation now in progress\n";
        break;
    case EALREADY:
        line = "Error (WSAEALREADY): operation already in progress\n";
        break;
    case ENOTSOCK:
        line = "Error (WSAENOTSOCK): socket operation on non-socket\n";
        break;
    case EDESTADDRREQ:
        line = "Error (WSAEDESTADDRREQ): destination address required\n";
        break;
    case EPROTOTYPE:
        line = "Error (WSAEPROTOTYPE): protocol wrong type for socket\n";
        break;
    case EPROTONOSUPPORT:
        line = "Error (WSAEPROTONOSUPPORT): protocol not suppported\n";
        break;
    case EOPNOTSUPP:
        line = "Error (WSAEOPNOTSUPP): operation not supported on socket\n";
        break;
    case ETIMEDOUT:
        line = "Error (WSAETIMEDOUT): Connection timed out.\n";
        break;
    case ECONNREFUSED:
        line = "Error (WSAECONNREFUSED): Connection refused.\n";
        break;
    case EMSGSIZE:
        line = "Error (WSAEMSGSIZE): message too long\n";
        break;
    case ENOPROTOOPT:
        line = "Error (WSAENOPROTOOPT): bad protocol option\n";
        break;
    default:
        break;
    }
    // Errors not listed above print nothing.
    if (line) DebugConsolePrintf("%s", line);
}

// Gives an address in sockaddr_in6 form with port 0, IPv4 in mapped form; on failure *out is
// unchanged. It can block for as long as the resolver takes, which is why Connect moves host names
// to a thread when connecting asynchronously.
bool Network_ResolveAddress(const char* host, sockaddr_storage* out) {
    if (!host) return false;
    // Settled without the resolver, and as IPv4 loopback even where the name would also give an
    // IPv6 address.
    if (strcmp(host, "localhost") == 0) host = "127.0.0.1";
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_ALL | AI_ADDRCONFIG | AI_V4MAPPED;
    addrinfo* list = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &list) != 0 || !list) {
        // AI_ADDRCONFIG refuses everything on a machine with only loopback: ask once more without.
        hints.ai_flags = AI_ALL | AI_V4MAPPED;
        if (getaddrinfo(host, nullptr, &hints, &list) != 0 || !list) return false;
    }
    sockaddr_in6 v4{}, v6{};
    bool haveV4 = false, haveV6 = false;
    // A later entry overwrites an earlier one of the same kind, so the last IPv4 and the last IPv6
    // address of the list remain.
    for (addrinfo* a = list; a; a = a->ai_next) {
        if (a->ai_family == AF_INET6) {
            const sockaddr_in6* s = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
            if (IsMapped(s->sin6_addr)) {
                v4 = *s;
                haveV4 = true;
            } else {
                v6 = *s;
                haveV6 = true;
            }
        } else if (a->ai_family == AF_INET) {
            const sockaddr_in* s = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
            // Builds the same mapped form the resolver may deliver itself, so callers need to
            // handle one layout only.
            v4 = sockaddr_in6{};
            v4.sin6_family = AF_INET6;
            v4.sin6_addr.s6_addr[10] = 0xFF;
            v4.sin6_addr.s6_addr[11] = 0xFF;
            memcpy(v4.sin6_addr.s6_addr + 12, &s->sin_addr, 4);
            haveV4 = true;
        }
    }
    freeaddrinfo(list);
    if (!haveV4 && !haveV6) return false;
    memset(out, 0, sizeof *out);
    // IPv4 wins when the host has both.
    sockaddr_in6 chosen = haveV4 ? v4 : v6;
    chosen.sin6_port = 0;
    memcpy(out, &chosen, sizeof chosen);
    return true;
}

// Mapped addresses are printed as plain IPv4, so a peer reads the same on an IPv6 and an IPv4
// socket. If the address cannot be written, the result is false and text does not hold a usable
// address.
bool Network_AddressToText(const sockaddr* address, char* text, size_t size) {
    if (size == 0) return false;
    text[0] = 0;
    if (address->sa_family == AF_INET) {
        return inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                         static_cast<socklen_t>(size)) != nullptr;
    }
    if (address->sa_family != AF_INET6) return false;
    const sockaddr_in6* a = reinterpret_cast<const sockaddr_in6*>(address);
    if (IsMapped(a->sin6_addr))
        return inet_ntop(AF_INET, a->sin6_addr.s6_addr + 12, text, static_cast<socklen_t>(size)) != nullptr;
    if (!inet_ntop(AF_INET6, &a->sin6_addr, text, static_cast<socklen_t>(size))) return false;
    // A link-local address is only meaningful together with its interface, so the scope id is
    // appended: "%2" for interface 2.
    if (IN6_IS_ADDR_LINKLOCAL(&a->sin6_addr)) {
        size_t n = strlen(text);
        snprintf(text + n, size - n, "%%%u", a->sin6_scope_id);
    }
    return true;
}

std::string Network_ResolveToText(const char* host) {
    sockaddr_storage a;
    // The longest IPv6 text has 45 characters; with "%", ten digits and the NUL that makes 57.
    char text[64];
    if (!Network_ResolveAddress(host, &a)) return "";
    if (!Network_AddressToText(reinterpret_cast<sockaddr*>(&a), text, sizeof text)) return "";
    return text;
}

bool Network_RefreshInterfaces() {
    // The flag is cleared before the list is read, so a change that arrives during the reading
    // causes another one next time. It starts at 1, which makes the first call read the list.
    if (s_interfacesChanged.exchange(0) == 0) return false;
    s_interfaces.clear();
    ifaddrs* list = nullptr;
    // The old set is gone by now, so this too counts as a change: true with an empty set.
    if (getifaddrs(&list) != 0) return true;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET6) continue;
        const sockaddr_in6* a = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
        if (IN6_IS_ADDR_LINKLOCAL(&a->sin6_addr)) s_interfaces.insert(if_nametoindex(i->ifa_name));
    }
    freeifaddrs(list);
    return true;
}

// A reference to the live set: the next refresh changes what the caller holds.
const std::set<uint32_t>& Network_Interfaces() {
    return s_interfaces;
}

// ---------------------------------------------------------------------------------------------

int zpSocket::Create() {
    // An existing handle is kept and only has its options applied again. The result is that of
    // SetTimeouts, 0 when everything worked.
    if (m_handle < 0) {
        int kind;
        if (IsStreamKind(m_type) && m_type != 3)
            kind = SOCK_STREAM;
        else if (m_type == eSocketType_udp)
            kind = SOCK_DGRAM;
        else
            return -1;
        // The family is remembered because BindAny, ToFamily and the multicast code must build
        // addresses to match it.
        m_family = Network_HasIPv6() ? AF_INET6 : AF_INET;
        // SOCK_CLOEXEC keeps the handle out of programs the process starts.
        m_handle = socket(m_family, kind | SOCK_CLOEXEC, 0);
        if (m_handle < 0) {
            DebugConsolePrintf("Error: Can't create socket\n");
            return -1;
        }
    }
    int one = 1, zero = 0, r = 0;
    // Both options concern connections, so datagram sockets skip them.
    if (m_type != eSocketType_udp) {
        if (setsockopt(m_handle, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
            DebugConsolePrintf("Error (0x%8x): Could not set socket option\n", errno);
            return -1;
        }
        // Switched on with 0 seconds, closing resets the connection and discards unsent data.
        // Switched off, close returns at once and the system still delivers what it has taken.
        linger l{m_debuggerLink ? 1 : 0, 0};
        if (setsockopt(m_handle, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0) {
            DebugConsolePrintf("Error (0x%08x): Could not set socket option\n", errno);
            return -1;
        }
    }
    // Switched off so that one IPv6 socket also serves IPv4 peers. It has to happen before the
    // socket is bound.
    if (m_family == AF_INET6 && setsockopt(m_handle, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero) != 0) {
        DebugConsolePrintf("Error attempting to set IPV6_V6ONLY\n");
        return -1;
    }
    SetNonBlocking(m_handle, true);
    r = SetTimeouts(m_receiveTimeout, m_sendTimeout);
    return r;
}

int zpSocket::Bind(const sockaddr* address, socklen_t length) {
    // A stream socket may take a port whose last connections still linger in TIME_WAIT (a server
    // restarted at once); a port that something listens on stays refused.
    if (IsStreamKind(m_type)) {
        int one = 1;
        setsockopt(m_handle, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    int r = bind(m_handle, address, length);
    // A datagram socket comes here without SO_REUSEADDR set, so a port already in use is logged
    // before the second attempt tries to share it. For a stream socket the retry repeats the same
    // setting.
    if (r != 0) {
        DebugConsolePrintf("Error (0x%8x): Can't bind port\n", errno);
        DebugConsolePrintf("Setting SO_REUSEADDR and retrying...");
        int one = 1;
        setsockopt(m_handle, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        r = bind(m_handle, address, length);
        if (r != 0) DebugConsolePrintf("Error (0x%8x): Can't bind port even with SO_REUSEADDR\n", errno);
    }
    return r;
}

// Has to run before a port is cast to 16 bits: 65536 would turn into 0, which asks the system for
// any free port.
bool Network_CheckPort(int port) {
    if (port >= 0 && port <= 65535) return true;
    DebugConsolePrintf("Error: port %d is outside 0 to 65535\n", port);
    return false;
}

int zpSocket::BindAny(int port) {
    if (!Network_CheckPort(port)) return -1;
    // m_family is set by Create, so that must have run first. Port 0 lets the system choose.
    if (m_family == AF_INET6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_any;
        a.sin6_port = htons(static_cast<uint16_t>(port));
        return Bind(reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return Bind(reinterpret_cast<sockaddr*>(&a), sizeof a);
}

int zpSocket::Listen(int backlog) {
    int r = listen(m_handle, backlog);
    if (r != 0) DebugConsolePrintf("Error: Can't listen to socket\n");
    return r;
}

int zpSocket::Accept() {
    sockaddr_storage a;
    socklen_t n = sizeof a;
    // On Linux an accepted handle does not take over the listener's non-blocking mode, so it is
    // asked for here.
    int fd = accept4(m_handle, reinterpret_cast<sockaddr*>(&a), &n, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0 || errno == EAGAIN || errno == EWOULDBLOCK) { // EAGAIN: all taken
        // A success ends the run of failures, so the next failure is logged again.
        if (fd >= 0) m_acceptFailing = false;
        return fd;
    }
    // Out of descriptors, the waiting connection fails again every step until others close: the
    // error is said once, not once a frame.
    if (!m_acceptFailing) Network_LogLastError();
    m_acceptFailing = true;
    return fd;
}

void zpSocket::CloseHandle() {
    if (m_handle >= 0) close(m_handle);
    // A second call then closes nothing. Kept, the old number might by then belong to another
    // descriptor.
    m_handle = -1;
    // What the connection had not sent or handed on goes with it.
    m_outQueue.clear();
    m_outSent = 0;
    m_peerClosed = false;
}

// Makes the coming close reset the connection, so this side does not keep its port in TIME_WAIT;
// data not yet sent is lost with it. Call it before CloseHandle.
int zpSocket::AvoidTimeWait() {
    linger l{1, 0};
    int r = m_handle >= 0 ? setsockopt(m_handle, SOL_SOCKET, SO_LINGER, &l, sizeof l) : -1;
    if (r != 0) DebugConsolePrintf("Error (0x%08x): Could not set socket option\n", errno);
    return r;
}

int zpSocket::SetTimeouts(int receiveMs, int sendMs) {
    // Stored even without a handle, because Create applies the stored values to the one it makes.
    m_receiveTimeout = receiveMs;
    m_sendTimeout = sendMs;
    if (m_handle < 0) return 0;
    // Split into seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
    timeval rt{receiveMs / 1000, (receiveMs % 1000) * 1000};
    int r = setsockopt(m_handle, SOL_SOCKET, SO_RCVTIMEO, &rt, sizeof rt);
    if (r == 0) {
        timeval st{sendMs / 1000, (sendMs % 1000) * 1000};
        r = setsockopt(m_handle, SOL_SOCKET, SO_SNDTIMEO, &st, sizeof st);
    }
    return r;
}

int zpSocket::BytesAvailable() {
    int n = 0;
    // No handle and a failed query both read as nothing available.
    if (m_handle < 0 || ioctl(m_handle, FIONREAD, &n) != 0) return 0;
    return n;
}

long zpSocket::Read(void* destination, size_t n, int extraFlags) {
    if (m_handle < 0) return -1;
    // Never waits. The caller must tell the results apart: on a stream 0 means the peer has
    // finished sending, while -1 with EAGAIN only means that nothing is there now.
    return recv(m_handle, destination, n, extraFlags | MSG_DONTWAIT);
}

namespace {
// One non-blocking send: the bytes taken (0 when the system's buffer is full), -1 when the
// connection failed.
long SendSome(int handle, const uint8_t* p, size_t n) {
    for (;;) {
        ssize_t r = send(handle, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r >= 0) return static_cast<long>(r);
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}
} // namespace

// True means the connection still works, not that the queue is empty: bytes may remain when the
// system's buffer is full. False means there is no handle or the send failed.
bool zpSocket::FlushWrites() {
    if (m_handle < 0) return false;
    while (m_outSent < m_outQueue.size()) {
        long r = SendSome(m_handle, m_outQueue.data() + m_outSent, m_outQueue.size() - m_outSent);
        if (r < 0) return false;
        // The buffer is full; the rest stays queued from m_outSent on for a later call.
        if (r == 0) return true;
        m_outSent += static_cast<size_t>(r);
    }
    m_outQueue.clear();
    m_outSent = 0;
    // clear() keeps the memory, so above 256 KiB it is released explicitly, and UpdateHeld is
    // called because the amount held has changed.
    if (m_outQueue.capacity() > (256u << 10)) {
        std::vector<uint8_t>().swap(m_outQueue); // a burst is over: its memory goes back
        UpdateHeld();
    }
    return true;
}

namespace {
// A closed socket's handle with the bytes it still owed. The entry owns the handle, and whoever
// removes the entry closes it.
struct Lingering {
    int handle;
    std::vector<uint8_t> bytes;
    // Bytes at the front of the vector that are already sent; they are skipped, not erased.
    size_t sent;
    // Deadline on the clock of GetTimeMicros, in microseconds.
    int64_t until;
};
std::vector<Lingering> s_lingering;
// Counts each entry's full size until the entry goes, not only its unsent part, so adding and
// removing always use the same number.
size_t s_lingeringBytes = 0;

// Sends what the connection takes; true when it is done with (all sent, failed or out of time).
bool SendLingering(Lingering& l, int64_t now) {
    while (l.sent < l.bytes.size()) {
        long r = SendSome(l.handle, l.bytes.data() + l.sent, l.bytes.size() - l.sent);
        if (r < 0) return true;
        // The deadline is looked at only when the system takes nothing more, so a peer that is
        // still reading at that moment is not cut off.
        if (r == 0) return now > l.until;
        l.sent += static_cast<size_t>(r);
    }
    return true;
}
} // namespace

// On true the list has taken over the handle and a copy of the bytes. On false, when the limit for
// all lingering bytes would be passed, the handle remains the caller's to close.
bool Network_Linger(int handle, const uint8_t* bytes, size_t n) {
    if (s_lingeringBytes + n > static_cast<size_t>(kNetHeldBytesLimit)) return false;
    s_lingering.push_back(
        Lingering{handle, std::vector<uint8_t>(bytes, bytes + n), 0, GetTimeMicros() + kLingerMicros});
    s_lingeringBytes += n;
    return true;
}

void Network_SendLingering() {
    // One time serves the whole pass, which never blocks: each connection gets what its buffer
    // takes now.
    const int64_t now = GetTimeMicros();
    for (size_t i = 0; i < s_lingering.size();) {
        if (!SendLingering(s_lingering[i], now)) {
            ++i;
            continue;
        }
        close(s_lingering[i].handle);
        s_lingeringBytes -= s_lingering[i].bytes.size();
        // The last entry fills the gap, so i is not advanced and the moved entry is handled next.
        // The order of the list does not matter, as each entry is a connection of its own.
        s_lingering[i] = std::move(s_lingering.back());
        s_lingering.pop_back();
    }
}

void Network_CloseLingering() {
    for (Lingering& l : s_lingering) {
        // One last attempt whose result is ignored: the handle is closed either way, and what the
        // system did not take is given up.
        SendLingering(l, 0);
        close(l.handle);
    }
    s_lingering.clear();
    s_lingeringBytes = 0;
}

long zpSocket::Write(const void* data, size_t n) {
    return WriteParts(data, n, nullptr, 0);
}

// Sends two pieces as one run of bytes, such as a header and its payload. It returns the full
// length once everything is sent or queued, so a success does not mean the peer has it, and the
// caller never has to send a remainder. -1 means the connection failed or is to be dropped.
long zpSocket::WriteParts(const void* first, size_t firstLength, const void* second, size_t secondLength) {
    if (m_handle < 0) return -1;
    // Older bytes must leave first. If some stay queued, the loop below is skipped and all new
    // bytes go behind them; sending now would put them out of order.
    if (!FlushWrites()) return -1;
    const size_t n = firstLength + secondLength;
    size_t sent = 0;
    // Both parts in one call, straight from where they are (no copy into one buffer).
    while (QueuedBytes() == 0 && sent < n) {
        iovec parts[2];
        int count = 0;
        if (sent < firstLength)
            parts[count++] =
                iovec{const_cast<uint8_t*>(static_cast<const uint8_t*>(first)) + sent, firstLength - sent};
        // How far into the second part the sending has come. With parts of 12 and 100 bytes and 50
        // taken, this is 38, and the next call offers only the last 62.
        const size_t intoSecond = sent > firstLength ? sent - firstLength : 0;
        if (secondLength > intoSecond)
            parts[count++] = iovec{const_cast<uint8_t*>(static_cast<const uint8_t*>(second)) + intoSecond,
                                   secondLength - intoSecond};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<size_t>(count);
        ssize_t r = sendmsg(m_handle, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r < 0 && errno == EINTR) continue;
        // A full buffer is no failure; it leads to the queue below. Other errors end the write.
        if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        if (r <= 0) break;
        sent += static_cast<size_t>(r);
    }
    if (sent == n) return static_cast<long>(n);
    const size_t rest = n - sent;
    // Checked before anything is added, so a peer that does not read cannot make the queue pass
    // the limit.
    if (QueuedBytes() + rest > kNetSendQueueLimit) {
        DebugConsolePrintf("Socket(%d): the peer does not read what is sent to it (%zu bytes waiting), "
                           "closing the connection\n",
                           m_id, QueuedBytes() + rest);
        // Only marks the connection; the handle is not closed here.
        m_dropPeer = true;
        return -1;
    }
    // What was sent goes before more is added, so the queue holds only unsent bytes however long a
    // slow peer keeps it from draining.
    if (m_outSent > 0) {
        m_outQueue.erase(m_outQueue.begin(), m_outQueue.begin() + static_cast<std::ptrdiff_t>(m_outSent));
        m_outSent = 0;
    }
    const uint8_t* a = static_cast<const uint8_t*>(first);
    const uint8_t* b = static_cast<const uint8_t*>(second);
    // Queues exactly what was not sent: in the example of 12 and 100 bytes with 50 taken, nothing
    // of the first part and 62 bytes of the second.
    if (sent < firstLength) m_outQueue.insert(m_outQueue.end(), a + sent, a + firstLength);
    const size_t intoSecond = sent > firstLength ? sent - firstLength : 0;
    if (secondLength > intoSecond) m_outQueue.insert(m_outQueue.end(), b + intoSecond, b + secondLength);
    // A refusal here marks the peer to be dropped, just as passing the queue limit does.
    if (!UpdateHeld()) {
        m_dropPeer = true;
        return -1;
    }
    return static_cast<long>(n);
}

long zpSocket::ReceiveFrom(void* destination, size_t n, int extraFlags, std::string* sender,
                           int* senderPort) {
    if (m_handle < 0) return -1;
    sockaddr_storage a{};
    socklen_t length = sizeof a;
    // Takes one datagram per call, and one longer than n loses its end. A result of 0 is an empty
    // datagram, not the end of anything.
    ssize_t r = recvfrom(m_handle, destination, n, extraFlags | MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&a),
                         &length);
    // On failure *sender and *senderPort keep their old values.
    if (r >= 0) {
        char text[256];
        Network_AddressToText(reinterpret_cast<sockaddr*>(&a), text, sizeof text);
        if (sender) *sender = text;
        if (senderPort) *senderPort = PortOf(reinterpret_cast<sockaddr*>(&a));
    }
    return r;
}

// Gives 0 on success, -2 without a handle or when the send fails, -3 when fewer bytes went out and
// -5 when the target cannot be used. The host is resolved on every call, so a name, unlike a
// numeric address, may block on the resolver.
int zpSocket::SendToAddress(const char* host, int port, const void* data, size_t n) {
    sockaddr_storage a, target;
    socklen_t length = 0;
    if (m_handle < 0) return -2;
    // An unknown host, or a port no address has, is a failure of its own.
    if (!Network_CheckPort(port) || !Network_ResolveAddress(host, &a)) return -5;
    SetPort(&a, port);
    // Fails for an IPv6 target on a machine that has only IPv4 sockets.
    if (!ToFamily(m_family, a, &target, &length)) return -5;
    ssize_t r = sendto(m_handle, data, n, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&target), length);
    if (r < 0) {
        Network_LogLastError();
        return -2;
    }
    return static_cast<size_t>(r) < n ? -3 : 0;
}

// One host name being looked up for an asynchronous connect: the thread that asks the resolver and
// the socket share it, so either may go first (a socket destroyed meanwhile just lets go of it).
struct NetworkLookup {
    // Guards the three result fields below; found and address mean something only once done is
    // true.
    std::mutex lock;
    std::condition_variable answered;
    bool done = false;
    bool found = false;
    sockaddr_storage address{};
};

// The resolver for look-ups made by Network_StartLookup. Synchronous connects and SendToAddress
// call Network_ResolveAddress directly.
bool (*g_NetworkLookupHook)(const char* host, sockaddr_storage* out) = Network_ResolveAddress;

bool Network_IsNumericHost(const char* host) {
    in6_addr a6;
    in_addr a4;
    // These hosts need no name server, so Connect resolves them in place. "localhost" belongs here
    // because Network_ResolveAddress replaces it itself.
    return strcmp(host, "localhost") == 0 || inet_pton(AF_INET, host, &a4) == 1 ||
           inet_pton(AF_INET6, host, &a6) == 1;
}

std::shared_ptr<NetworkLookup> Network_StartLookup(const char* host) {
    auto lookup = std::make_shared<NetworkLookup>();
    // The resolver is read here, on the caller's thread: the look-up thread may outlive a change of it.
    auto* const resolve = g_NetworkLookupHook;
    try {
        // The thread holds its own share of the record and its own copy of the name, since it runs
        // detached and may outlast both the socket and the caller's text.
        std::thread([lookup, resolve, name = std::string(host)] {
            sockaddr_storage a{};
            const bool found = resolve(name.c_str(), &a);
            // Locked only after the resolver has answered, so asking for the state never waits for
            // a slow look-up.
            std::lock_guard<std::mutex> guard(lookup->lock);
            lookup->found = found;
            lookup->address = a;
            lookup->done = true;
            lookup->answered.notify_all();
        }).detach();
    } catch (const std::system_error&) { // no thread to be had: ask here
        // No thread shares the record yet, so no lock is needed. The caller waits here for the
        // resolver.
        lookup->found = resolve(host, &lookup->address);
        lookup->done = true;
    }
    return lookup;
}

int Network_LookupState(NetworkLookup& lookup, sockaddr_storage* address) {
    std::lock_guard<std::mutex> guard(lookup.lock);
    // 0 means still running; after that 1 is found and -1 not found. *address is written only once
    // the look-up is done.
    if (!lookup.done) return 0;
    *address = lookup.address;
    return lookup.found ? 1 : -1;
}

int zpSocket::LookupState(sockaddr_storage* address) {
    return m_lookup ? Network_LookupState(*m_lookup, address) : -1;
}

// 0 means the connect has not failed so far. In asynchronous mode it may still be waiting for the
// name or the peer; in synchronous mode the connection stands. -1 is a failure.
int zpSocket::Connect(const char* host, int port) {
    sockaddr_storage a{};
    // Lets go of an earlier look-up, so its late answer cannot start a connect to the old host.
    m_lookup.reset();
    if (!Network_CheckPort(port)) return -1;
    if (g_network_async_connect && !Network_IsNumericHost(host)) {
        // A slow resolver must not hold the frame: the answer is waited for only briefly, and a
        // later one finishes the connect in ProcessConnect.
        std::shared_ptr<NetworkLookup> lookup = Network_StartLookup(host);
        bool answered, found = false;
        {
            std::unique_lock<std::mutex> guard(lookup->lock);
            // The lock is released while waiting. The condition also covers an answer that came
            // before the wait began, and wake-ups without one.
            answered = lookup->answered.wait_for(guard, std::chrono::milliseconds(kConnectLookupWaitMs),
                                                 [&] { return lookup->done; });
            if (answered) {
                found = lookup->found;
                a = lookup->address;
            }
        }
        if (!answered) {
            // Kept with its port so that the connect can be finished once the answer arrives. The
            // start time is taken now, so the wait for the name has a beginning too.
            m_lookup = std::move(lookup);
            m_lookupPort = port;
            m_connectStart = GetTimeMicros();
            return 0;
        }
        if (!found) return -1;
    } else if (!Network_ResolveAddress(host, &a)) {
        return -1;
    }
    return ConnectTo(a, port);
}

// Takes an address in sockaddr_in6 form and starts the connect. In synchronous mode it also waits
// for the outcome, and closes the handle on a time-out or refusal.
int zpSocket::ConnectTo(const sockaddr_storage& address, int port) {
    sockaddr_storage a = address, target;
    socklen_t length = 0;
    SetPort(&a, port);
    char text[64];
    Network_AddressToText(reinterpret_cast<sockaddr*>(&a), text, sizeof text);
    // Set before the first step that can fail, because the messages below print it.
    snprintf(m_address, sizeof m_address, "%s", text);
    m_port = port;
    if (m_handle < 0 && Create() < 0) return -1;
    if (m_handle < 0) return -1;
    if (!ToFamily(m_family, a, &target, &length)) {
        DebugConsolePrintf("Socket(%d): Connection to %s failed (%u)\n", m_id, m_address,
                           unsigned(EAFNOSUPPORT));
        CloseHandle();
        return -1;
    }
    SetNonBlocking(m_handle, true);
    int r = connect(m_handle, reinterpret_cast<sockaddr*>(&target), length);
    // EINPROGRESS is the normal answer of a non-blocking socket. After EINTR the system goes on
    // connecting as well, so both lead to the wait.
    if (r != 0 && errno != EINPROGRESS && errno != EINTR) {
        DebugConsolePrintf("Socket(%d): Connection to %s failed (%u)\n", m_id, m_address, unsigned(errno));
        CloseHandle();
        return -1;
    }
    if (g_network_async_connect) {
        // The outcome is not known yet; PollConnect asks for it later.
        m_connectPending = true;
        m_connectStart = GetTimeMicros();
        return 0;
    }
    int error = 0;
    const int state = Network_ConnectState(m_handle, g_network_connect_timeout, &error);
    if (state > 0) return 0;
    if (state < 0)
        DebugConsolePrintf("Socket(%d): Connection to %s failed (%u)\n", m_id, m_address, unsigned(error));
    else
        DebugConsolePrintf("Socket(%d): Connection to %s failed (timeout)\n", m_id, m_address);
    CloseHandle();
    return -1;
}

// Gives 1 when connected, -1 when it failed with the reason in *error, and 0 when the outcome is
// still open: out of time, asked to quit or poll itself failed.
int Network_ConnectState(int handle, int timeoutMs, int* error) {
    *error = 0;
    // A long wait goes in slices, each ending early when the runner is asked to quit.
    const int64_t until = GetTimeMicros() + int64_t(timeoutMs) * 1000;
    for (int left = timeoutMs;;) {
        // With a time-out of 0 this looks once without waiting, and the loop then ends because
        // left is 0.
        const int r = WaitFor(handle, POLLOUT, std::min(left, 50));
        if (r > 0) break;
        if (r < 0) return 0;
        // Recomputed from the clock, so slices that took longer do not add up. Adding 999 rounds
        // up: 400 us left gives 1 ms, where plain division would give 0 and end the wait early.
        left = static_cast<int>(std::max<int64_t>(0, (until - GetTimeMicros() + 999) / 1000));
        if (left == 0 || Network_QuitRequested()) return 0;
    }
    socklen_t length = sizeof *error;
    // The socket becomes writable after a failed connect as well, so only SO_ERROR tells the two
    // apart. Reading it also clears it, so a failure is reported here once.
    if (getsockopt(handle, SOL_SOCKET, SO_ERROR, error, &length) != 0) *error = errno;
    return *error == 0 ? 1 : -1;
}

int zpSocket::PollConnect() {
    int error = 0;
    // One look without waiting, fit for calling repeatedly. A failure is logged, but the handle
    // stays open for the caller to deal with.
    const int state = Network_ConnectState(m_handle, 0, &error);
    if (state < 0) DebugConsolePrintf("Socket(%d): Connection failed (%u)\n", m_id, unsigned(error));
    return state;
}

void zpSocket::ReadPeerName() {
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    // Without a peer name the stored address and port stay as they were.
    if (getpeername(m_handle, reinterpret_cast<sockaddr*>(&a), &n) != 0) return;
    Network_AddressToText(reinterpret_cast<sockaddr*>(&a), m_address, sizeof m_address);
    m_otherPort = PortOf(reinterpret_cast<sockaddr*>(&a));
}

// Sends one IPv4 broadcast and, with multicast on, one IPv6 datagram per known interface. A
// failure does not stop the remaining sends; the result is 0 or the code of the last failure.
int zpSocket::SendBroadcast(int port, const void* data, size_t n) {
    int result = 0;
    if (m_handle < 0) return -2;
    // The system refuses broadcasts until this option is set; the flag saves setting it each time.
    if (!m_broadcastEnabled) {
        int one = 1;
        if (setsockopt(m_handle, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) == 0) {
            m_broadcastEnabled = true;
        } else {
            DebugConsolePrintf("Error setting SO_BROADCAST option (%u)\n", unsigned(errno));
            result = -1;
        }
    }
    if (m_broadcastEnabled) {
        sockaddr_storage a{}, target;
        socklen_t length = 0;
        sockaddr_in6* a6 = reinterpret_cast<sockaddr_in6*>(&a);
        // Builds the broadcast address in mapped form. ToFamily turns that into plain IPv4 on an
        // IPv4 socket and leaves it alone on an IPv6 one, so it cannot fail here.
        a6->sin6_family = AF_INET6;
        a6->sin6_addr.s6_addr[10] = a6->sin6_addr.s6_addr[11] = 0xFF;
        memset(a6->sin6_addr.s6_addr + 12, 0xFF, 4);
        SetPort(&a, port);
        ToFamily(m_family, a, &target, &length);
        ssize_t r = sendto(m_handle, data, n, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&target), length);
        if (r < 0) {
            DebugConsolePrintf("Error sending broadcast message to 255.255.255.255:%d (%u)\n", port,
                               unsigned(errno));
            result = -2;
        } else if (static_cast<size_t>(r) < n) {
            result = -3;
        }
    }
    // IPv6 has no broadcast; the group of all nodes on a link takes its place.
    if (m_multicast && m_family == AF_INET6) {
        for (uint32_t index : s_interfaces) {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            inet_pton(AF_INET6, "ff02::1", &a.sin6_addr);
            a.sin6_port = htons(static_cast<uint16_t>(port));
            // The group exists separately on each link, so the scope id has to name the interface
            // to send through.
            a.sin6_scope_id = index;
            if (sendto(m_handle, data, n, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
                DebugConsolePrintf("Failed to send multicast message to [FF02::1%%%u]:%d: (%u)\n", index,
                                   port, unsigned(errno));
                result = -2;
            }
        }
    }
    return result;
}

void zpSocket::SetMulticast(bool on) {
    m_multicast = on;
    // Switching off passes an empty set, which makes UpdateMulticast leave every group. Switching
    // on joins the interfaces known from the last refresh.
    if (m_type == eSocketType_udp) UpdateMulticast(on ? s_interfaces : std::set<uint32_t>());
}

// Brings the joined groups in line with the given interfaces and touches only the differences:
// with 2 and 3 joined and 3 and 4 given, it leaves 2, keeps 3 and joins 4.
void zpSocket::UpdateMulticast(const std::set<uint32_t>& interfaces) {
    if (m_handle < 0 || m_family != AF_INET6) return;
    ipv6_mreq m{};
    inet_pton(AF_INET6, "ff02::1", &m.ipv6mr_multiaddr);
    for (auto it = m_joined.begin(); it != m_joined.end();) {
        if (interfaces.count(*it)) {
            ++it;
            continue;
        }
        m.ipv6mr_interface = *it;
        if (setsockopt(m_handle, IPPROTO_IPV6, IPV6_LEAVE_GROUP, &m, sizeof m) != 0)
            DebugConsolePrintf("[Socket %d] Failed to leave multicast group FF02::1%%%u (error code %u)\n",
                               m_id, *it, unsigned(errno));
        // Forgotten even when leaving failed, so it is not tried again on each update. erase gives
        // the next entry, which is why the loop does not step forward itself.
        it = m_joined.erase(it);
    }
    for (uint32_t index : interfaces) {
        if (m_joined.count(index)) continue;
        m.ipv6mr_interface = index;
        // Only a join that worked is remembered, so a failed one is tried again at the next
        // update.
        if (setsockopt(m_handle, IPPROTO_IPV6, IPV6_JOIN_GROUP, &m, sizeof m) == 0)
            m_joined.insert(index);
        else
            DebugConsolePrintf("[Socket %d] Failed to join multicast group FF02::1%%%u (error code %u)\n",
                               m_id, index, unsigned(errno));
    }
}
