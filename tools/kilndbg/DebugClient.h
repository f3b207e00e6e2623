// A small client of the runner's remote debugger link (the kilndbg tool and the tests use it): connects on
// loopback, runs the greeting and handshake, sends requests and reads replies; and a reader of the replies'
// records.
#pragma once
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace debug_client {

constexpr uint32_t kMagic = 0xBE11C0DEu;

// A request: the 16-byte header (its length patched by Finish) and the command's data.
class Request {
  public:
    explicit Request(uint32_t command) {
        U32(kMagic);
        U32(44);
        U32(0);
        U32(command);
    }
    Request& U32(uint32_t v) { return Put(&v, 4); }
    Request& U64(uint64_t v) { return Put(&v, 8); }
    Request& F64(double v) { return Put(&v, 8); }
    Request& Blob(const std::string& text) { // with its NUL, as the tool sends texts
        U32(static_cast<uint32_t>(text.size() + 1));
        return Put(text.c_str(), text.size() + 1);
    }
    Request& Put(const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
        return *this;
    }
    const std::vector<uint8_t>& Finish() {
        uint32_t n = static_cast<uint32_t>(bytes.size());
        memcpy(bytes.data() + 8, &n, 4);
        return bytes;
    }
    std::vector<uint8_t> bytes;
};

// Reads records of a reply in order; `ok` turns false at the first read past the end.
class Reply {
  public:
    Reply() = default;
    explicit Reply(std::vector<uint8_t> b) : bytes(std::move(b)) {}
    template <typename T> T Get() {
        T v{};
        if (pos + sizeof(T) > bytes.size()) {
            ok = false;
            pos = bytes.size();
            return v;
        }
        memcpy(&v, bytes.data() + pos, sizeof(T));
        pos += sizeof(T);
        return v;
    }
    uint32_t U32() { return Get<uint32_t>(); }
    int32_t S32() { return Get<int32_t>(); }
    uint64_t U64() { return Get<uint64_t>(); }
    double F64() { return Get<double>(); }
    std::string Text() {
        uint32_t n = U32();
        if (!ok || n == 0 || pos + n > bytes.size()) {
            ok = false;
            return "";
        }
        std::string s(reinterpret_cast<const char*>(bytes.data() + pos), n - 1);
        pos += n;
        return s;
    }
    // A value record: its kind, and the number or text it carries.
    struct Value {
        uint32_t kind = 0xFFFFFFFFu;
        double number = 0;
        std::string text;
        uint64_t address = 0;   // arrays, pointers, 64-bit integers, references and structs
        int32_t objectKind = 0; // structs
    };
    Value ReadValue() {
        Value v;
        v.kind = U32();
        switch (v.kind & 0x0FFFFFFFu) {
        case 0:
        case 13:
            v.number = F64();
            break;
        case 1:
            v.text = Text();
            break;
        case 2:
        case 3:
        case 10:
        case 15:
            v.address = U64();
            break;
        case 6:
            v.address = U64();
            v.objectKind = S32();
            break;
        case 7:
            v.number = S32();
            break;
        default:
            break;
        }
        return v;
    }
    std::vector<uint8_t> bytes;
    size_t pos = 0;
    bool ok = true;
};

class Client {
  public:
    ~Client() { Close(); }
    // Connects to host:port (a numeric IPv4 address; retrying until the deadline while the runner
    // starts) and completes the greeting and handshake.
    bool Connect(int port, int seconds = 30, const char* host = "127.0.0.1") {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        if (inet_pton(AF_INET, host, &a.sin_addr) != 1) return false;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) break;
            close(fd);
            fd = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (fd < 0) return false;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::vector<uint8_t> greeting;
        if (!ReadExact(18, &greeting) || memcmp(greeting.data(), "KW:Studio-Connect", 18) != 0) return false;
        uint32_t hello[4] = {0x314B5743u, 0x4B534831u, 16, 0};
        if (!WriteAll(hello, sizeof hello)) return false;
        std::vector<uint8_t> answer;
        return ReadExact(12, &answer) && Reply(answer).U32() == 0x314B5753u;
    }
    // Proves the token to a link that asks for one (command 22: its challenge, answered with the
    // HMAC-SHA256 of it keyed by the token). True when the link serves this client now, also when it
    // asked for nothing.
    bool ProveToken(const std::string& token) {
        Request ask(22);
        Reply challenge = Ask(ask);
        if (challenge.U32() != 22) return false;
        const uint32_t n = challenge.U32();
        if (!challenge.ok || n == 0) return challenge.ok;
        if (n != 32 || challenge.pos + 32 > challenge.bytes.size()) return false;
        uint8_t mac[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (!HMAC(EVP_sha256(), token.data(), static_cast<int>(token.size()),
                  challenge.bytes.data() + challenge.pos, 32, mac, &length))
            return false;
        Request answer(22);
        answer.Put(mac, length);
        Reply accepted = Ask(answer);
        return accepted.U32() == 22 && accepted.U32() == 1 && accepted.ok;
    }
    bool Send(Request& r) {
        const std::vector<uint8_t>& b = r.Finish();
        return WriteAll(b.data(), b.size());
    }
    // A reply: magic, total length, then the rest; the header's words stay in the reply.
    Reply Receive() {
        std::vector<uint8_t> head;
        if (!ReadExact(8, &head)) return Reply{};
        Reply h(head);
        uint32_t magic = h.U32(), total = h.U32();
        // The runner caps its replies at 17 MiB.
        if (magic != kMagic || total < 8 || total > (17u << 20)) return Reply{};
        std::vector<uint8_t> rest;
        if (!ReadExact(total - 8, &rest)) return Reply{};
        head.insert(head.end(), rest.begin(), rest.end());
        Reply r(head);
        r.pos = 8;
        return r;
    }
    Reply Ask(Request& r) {
        if (!Send(r)) return Reply{};
        return Receive();
    }
    void Close() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    int fd = -1;

  private:
    bool WriteAll(const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        while (n > 0) {
            ssize_t w = send(fd, b, n, MSG_NOSIGNAL);
            if (w <= 0) return false;
            b += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }
    bool ReadExact(size_t n, std::vector<uint8_t>* out, int timeoutMs = 20000) {
        out->resize(n);
        size_t got = 0;
        while (got < n) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, timeoutMs) <= 0) return false;
            ssize_t r = recv(fd, out->data() + got, n - got, 0);
            if (r <= 0) return false;
            got += static_cast<size_t>(r);
        }
        return true;
    }
};

// A free port on loopback (bound, read and released: the runner takes it right after): one the system
// chooses, or, when KILN_TEST_PORTS="low-high" names a range (machines that share ports between
// test runs), a free one in it; test processes running side by side start at different places in it.
inline int FreeLoopbackPort() {
    int low = 0, high = 0;
    if (const char* range = getenv("KILN_TEST_PORTS");
        !range || sscanf(range, "%d-%d", &low, &high) != 2 || low <= 0 || high < low || high > 65535)
        low = high = 0;
    static int next = low + static_cast<int>(getpid()) % (high - low + 1);
    for (int tries = 0; tries <= high - low; ++tries) {
        const int candidate = low == 0 ? 0 : next;
        if (low) next = next >= high ? low : next + 1; // ports given out are not given again soon
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(candidate));
        socklen_t n = sizeof a;
        int port = -1;
        if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
            port = ntohs(a.sin_port);
        close(s);
        if (port > 0 || low == 0) return port;
    }
    return -1;
}

} // namespace debug_client
