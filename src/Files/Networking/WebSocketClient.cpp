/*
 * Carries a WebSocket connection from host name to closed link as a state machine whose steps are
 * retried later instead of waited for. The constructor starts a lookup or a connect, and Pump then
 * moves the phase on through TLS, the upgrade request and the server's reply until the connection
 * is open or has failed. Once open, Send and the control replies share one output queue, so frames
 * keep their order, and Receive reads and parses the input. A failure before opening shows as the
 * Failed phase; a loss afterwards sets closed while the phase stays Open.
 */
#include "Files/Networking/WebSocketClient.h"
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>
#include "Files/Code/Code_Base64.h"
#include "Files/Code/Code_Console.h"
#include "Files/Networking/zpSocket.h"

using namespace netwire;

namespace {
// Pump goes through these in order, skipping Resolving for a numeric host and Tls for a plain ws
// URL. It leaves neither Open nor Failed.
enum class Phase { Resolving, Connecting, Tls, Request, Response, Open, Failed };

// Created on first use and shared by later wss connections. It stays null when OpenSSL cannot make
// a context, and Pump then fails the connection.
SSL_CTX* ClientContext() {
    static SSL_CTX* ctx = [] {
        SSL_CTX* c = SSL_CTX_new(TLS_client_method());
        if (c) {
            SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
            SSL_CTX_set_default_verify_paths(c); // the system's trust store (or SSL_CERT_FILE)
            // Without this a client handshake would go through even with a certificate that does
            // not verify.
            SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
        }
        return c;
    }();
    return ctx;
}
} // namespace

struct WebSocketClient::Impl {
    int32_t id = -1;
    WebSocketURL url;
    std::string protocol;
    int fd = -1;
    SSL* ssl = nullptr;
    Phase phase = Phase::Connecting;
    std::string key;
    std::string request;
    size_t requestSent = 0;
    std::vector<uint8_t> response;
    WsFrameReader frames;
    std::vector<uint8_t> last;
    std::vector<uint8_t> out; // bytes the connection has not taken yet, from outSent
    size_t outSent = 0;
    // Set when an opened connection is lost or ended. The descriptor stays open until the
    // destructor, and messages already buffered can still be handed out by Receive.
    bool closed = false;
    std::shared_ptr<NetworkLookup> lookup; // the host name being looked up (Phase::Resolving)

    void Fail() {
        phase = Phase::Failed;
        CloseAll();
    }
    // Frees the TLS session before closing the descriptor under it; SSL_free does not close a
    // descriptor given by SSL_set_fd. Both fields are reset, so the destructor can call this again
    // after Fail.
    void CloseAll() {
        if (ssl) {
            SSL_free(ssl);
            ssl = nullptr;
        }
        if (fd >= 0) close(fd);
        fd = -1;
    }
    // Bytes in or out: >0 done, 0 would block, -1 the connection is gone.
    long IoRead(void* b, size_t n) {
        if (ssl) {
            int r = SSL_read(ssl, b, static_cast<int>(n));
            if (r > 0) return r;
            int e = SSL_get_error(ssl, r);
            // Under TLS a read may first have to write, and a write may first have to read, so
            // either WANT result means to try again later.
            return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE ? 0 : -1;
        }
        ssize_t r = recv(fd, b, n, MSG_DONTWAIT);
        if (r > 0) return r;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
        return -1;
    }
    long IoWrite(const void* b, size_t n) {
        if (ssl) {
            int r = SSL_write(ssl, b, static_cast<int>(n));
            if (r > 0) return r;
            int e = SSL_get_error(ssl, r);
            return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE ? 0 : -1;
        }
        ssize_t r = send(fd, b, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r >= 0) return r;
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
    }
    // Sends what the connection takes and keeps the rest for later (Flush); never waits. False
    // when the connection failed or the peer left more than the limit unread.
    bool Flush() {
        // outSent marks how far the queue has gone out, so a partial write only moves the mark: of
        // 100 bytes with 60 taken, the next call starts at byte 60. The buffer is emptied once the
        // last byte is taken.
        while (outSent < out.size()) {
            long r = IoWrite(out.data() + outSent, out.size() - outSent);
            if (r < 0) return false;
            if (r == 0) return true;
            outSent += static_cast<size_t>(r);
        }
        out.clear();
        outSent = 0;
        return true;
    }
    // Older bytes go first, so frames reach the server in the order they were queued. New bytes
    // are written directly while nothing older waits, and the rest is copied into out: of a
    // 100-byte frame with 60 taken, 40 are kept.
    bool Queue(const std::vector<uint8_t>& bytes) {
        if (!Flush()) return false;
        size_t done = 0;
        while (out.empty() && done < bytes.size()) {
            long r = IoWrite(bytes.data() + done, bytes.size() - done);
            if (r < 0) return false;
            if (r == 0) break;
            done += static_cast<size_t>(r);
        }
        if (done == bytes.size()) return true;
        // Counts what would be waiting after this call. With 300 of 1000 queued bytes sent and 50
        // new ones not taken, that is 750.
        if (out.size() - outSent + bytes.size() - done > kNetSendQueueLimit) {
            DebugConsolePrintf("Socket(%d): the server does not read what is sent to it, closing\n", id);
            return false;
        }
        // The sent part goes first, so what is held is only what waits.
        out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(outSent));
        outSent = 0;
        out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(done), bytes.end());
        return true;
    }

    void Start() {
        if (!Network_IsNumericHost(url.host.c_str())) {
            // A host name is looked up on a thread of its own: a slow resolver holds no frame.
            lookup = Network_StartLookup(url.host.c_str());
            phase = Phase::Resolving;
            return;
        }
        sockaddr_storage a;
        if (!Network_ResolveAddress(url.host.c_str(), &a)) {
            NoAddress();
            return;
        }
        Open(a);
    }
    void NoAddress() {
        DebugConsolePrintf("Socket(%d): Error opening WinHTTP connection (error code %u)\n", id, 0u);
        Fail();
    }
    // Starts the connection to the host's address (port 0) and makes the upgrade request.
    void Open(sockaddr_storage a) {
        phase = Phase::Connecting;
        sockaddr_storage target;
        reinterpret_cast<sockaddr_in6*>(&a)->sin6_port = htons(url.port);
        socklen_t length = sizeof(sockaddr_in6);
        int family = AF_INET6;
        target = a;
        // Without IPv6 on this machine only a mapped address can be used. Its last four bytes, at
        // offset 12, are the IPv4 address, so ::ffff:a.b.c.d becomes a.b.c.d, with the port copied
        // as it stands.
        if (!Network_HasIPv6()) {
            const sockaddr_in6* a6 = reinterpret_cast<const sockaddr_in6*>(&a);
            if (!IN6_IS_ADDR_V4MAPPED(&a6->sin6_addr)) {
                Fail();
                return;
            }
            sockaddr_in v4{};
            v4.sin_family = AF_INET;
            v4.sin_port = a6->sin6_port;
            memcpy(&v4.sin_addr, a6->sin6_addr.s6_addr + 12, 4);
            memset(&target, 0, sizeof target);
            memcpy(&target, &v4, sizeof v4);
            length = sizeof v4;
            family = AF_INET;
        }
        fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            Fail();
            return;
        }
        int one = 1, zero = 0;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Clearing IPV6_V6ONLY lets this socket reach IPv4 hosts through their mapped addresses.
        if (family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
        // A non-blocking connect normally reports EINPROGRESS; its outcome is picked up in the
        // Connecting phase.
        if (connect(fd, reinterpret_cast<sockaddr*>(&target), length) != 0 && errno != EINPROGRESS) {
            DebugConsolePrintf("Socket(%d): WebSocket connection failed (error code %u)\n", id,
                               unsigned(errno));
            Fail();
            return;
        }
        uint8_t nonce[16];
        size_t got = 0;
        // getrandom can return fewer bytes than asked or be interrupted, so the loop goes on until
        // all 16 are filled. In base64 they make 24 characters, which fit in text with the
        // terminator.
        while (got < sizeof nonce) {
            ssize_t r = getrandom(nonce + got, sizeof nonce - got, 0);
            if (r > 0) got += static_cast<size_t>(r);
        }
        char text[32];
        base64_encode(nonce, sizeof nonce, text, sizeof text);
        key = text;
        std::string hostHeader = url.host;
        // The Host header leaves out the scheme's default port: a ws URL on port 8080 gets
        // ":8080", a wss URL on 443 gets nothing.
        if ((url.secure && url.port != 443) || (!url.secure && url.port != 80))
            hostHeader += ":" + std::to_string(url.port);
        request = "GET " + url.path + " HTTP/1.1\r\nHost: " + hostHeader +
                  "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                  "\r\nSec-WebSocket-Version: 13\r\nUser-Agent: Kilnworks\r\n";
        // The sub-protocol is the script's text: a line break in it could add headers of its own.
        if (!protocol.empty() && protocol.find_first_of("\r\n") == std::string::npos)
            request += "Sec-WebSocket-Protocol: " + protocol + "\r\n";
        request += "\r\n";
    }

    // Runs the phases as far as they go now: return means that the step must wait or that the
    // connection has settled, continue means to try again at once. GetState and Receive call it
    // repeatedly, so each phase must be able to resume from the stored fields.
    void Pump() {
        for (;;) {
            switch (phase) {
            case Phase::Resolving: {
                sockaddr_storage a{};
                const int state = Network_LookupState(*lookup, &a);
                if (state == 0) return;
                lookup.reset();
                if (state < 0) {
                    NoAddress();
                    return;
                }
                Open(a);
                continue;
            }
            case Phase::Connecting: {
                int error = 0;
                const int state = Network_ConnectState(fd, 0, &error);
                if (state == 0) return;
                if (state < 0) {
                    DebugConsolePrintf("Socket(%d): WebSocket connection failed (error code %u)\n", id,
                                       unsigned(error));
                    Fail();
                    return;
                }
                if (url.secure) {
                    SSL_CTX* ctx = ClientContext();
                    ssl = ctx ? SSL_new(ctx) : nullptr;
                    if (!ssl) {
                        Fail();
                        return;
                    }
                    SSL_set_fd(ssl, fd);
                    // A write the connection cannot take at once is finished later from the queue.
                    SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
                    SSL_set_tlsext_host_name(ssl, url.host.c_str());
                    SSL_set1_host(ssl, url.host.c_str()); // the certificate must name this host
                    phase = Phase::Tls;
                } else {
                    phase = Phase::Request;
                }
                continue;
            }
            case Phase::Tls: {
                int r = SSL_connect(ssl);
                if (r == 1) {
                    phase = Phase::Request;
                    continue;
                }
                int e = SSL_get_error(ssl, r);
                if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return;
                // A refused certificate also ends the handshake here, and the verify result tells
                // it apart from a broken connection.
                long verify = SSL_get_verify_result(ssl);
                DebugConsolePrintf("Socket(%d): TLS handshake failed (%s)\n", id,
                                   verify != X509_V_OK ? X509_verify_cert_error_string(verify)
                                                       : "connection");
                Fail();
                return;
            }
            case Phase::Request: {
                long r = IoWrite(request.data() + requestSent, request.size() - requestSent);
                if (r < 0) {
                    Fail();
                    return;
                }
                if (r == 0) return;
                requestSent += static_cast<size_t>(r);
                if (requestSent == request.size()) phase = Phase::Response;
                continue;
            }
            case Phase::Response: {
                uint8_t b[4096];
                long r = IoRead(b, sizeof b);
                if (r < 0) {
                    DebugConsolePrintf("Socket(%d): Bad response (error code %u)\n", id, 0u);
                    Fail();
                    return;
                }
                if (r == 0) return;
                // The reply may arrive in pieces, so the bytes are gathered and the whole is
                // parsed again after each read.
                response.insert(response.end(), b, b + r);
                HttpHead head;
                HeadResult h =
                    ParseHttpHead(reinterpret_cast<const char*>(response.data()), response.size(), &head);
                if (h == HeadResult::Incomplete) continue;
                if (h != HeadResult::Complete) {
                    Fail();
                    return;
                }
                const std::string* accept = head.Find("Sec-WebSocket-Accept");
                // In "HTTP/1.1 101" the status code takes positions 9 to 11, hence the minimum of
                // 12 characters.
                bool is101 = head.firstLine.size() >= 12 && head.firstLine.compare(9, 3, "101") == 0;
                if (!is101) {
                    DebugConsolePrintf("Socket(%d): Bad HTTP response code from server (%s)\n", id,
                                       head.firstLine.c_str());
                    std::string body(response.begin() + static_cast<std::ptrdiff_t>(head.length),
                                     response.end());
                    size_t start = 0;
                    while (start < body.size()) {
                        size_t nl = body.find('\n', start);
                        // The last line may lack a line break and then runs to the end of the
                        // body.
                        if (nl == std::string::npos) nl = body.size();
                        DebugConsolePrintf("Socket(%d): %s\n", id, body.substr(start, nl - start).c_str());
                        start = nl + 1;
                    }
                    Fail();
                    return;
                }
                // The accept value is derived from the key sent, so a match shows that the server
                // answered this very request as a WebSocket server.
                if (!accept || *accept != WebSocketAcceptKey(key)) {
                    DebugConsolePrintf("Socket(%d): WebSocket upgrade failed (error code %u)\n", id, 0u);
                    Fail();
                    return;
                }
                DebugConsolePrintf("Socket(%d): WebSocket connection established\n", id);
                // The server may send frames right behind the head; those bytes came with the same
                // reads and would be lost if not passed on.
                if (response.size() > head.length)
                    frames.Append(response.data() + head.length, response.size() - head.length);
                response.clear();
                phase = Phase::Open;
                return;
            }
            case Phase::Open:
                // Once open, this only sends queued bytes; reading is left to Receive.
                if (!closed && !Flush()) {
                    DebugConsolePrintf("Socket(%d) - Lost connection to %s\n", id, url.host.c_str());
                    closed = true;
                }
                return;
            case Phase::Failed:
                return;
            }
        }
    }

    void SendControl(uint8_t opcode, const uint8_t* data, size_t n) {
        std::vector<uint8_t> frame;
        // RFC 6455 requires a client to mask its frames, hence true here where the server passes
        // false.
        WebSocket_WriteFrame(frame, data, n, true, opcode);
        if (!Queue(frame) && !closed) {
            DebugConsolePrintf("Socket(%d) - Lost connection to %s\n", id, url.host.c_str());
            closed = true;
        }
    }
};

WebSocketClient::WebSocketClient(int32_t socketId, const WebSocketURL& url, const std::string& protocol)
    : m(std::make_unique<Impl>()) {
    m->id = socketId;
    m->url = url;
    m->protocol = protocol;
    m->Start();
    if (m->phase != Phase::Failed) m->Pump();
}

WebSocketClient::~WebSocketClient() {
    m->CloseAll();
}

// Asking for the state also advances the connection. One that is lost after opening still reports
// kOpen; IsClosed tells of that.
int WebSocketClient::GetState() {
    m->Pump();
    if (m->phase == Phase::Open) return kOpen;
    if (m->phase == Phase::Failed) return kFailed;
    return kConnecting;
}

// Waits in slices of at most 50 ms: 120 ms is waited as 50, 50 and 20. Zero checks once, and a
// negative time waits until the connection opens or fails.
int WebSocketClient::WaitForConnection(int milliseconds) {
    int waited = 0;
    for (;;) {
        int state = GetState();
        if (state != kConnecting || (milliseconds >= 0 && waited >= milliseconds)) return state;
        // A finished connect shows as writable, while the later phases wait for input. During a
        // lookup fd is -1, which poll ignores, so the call simply sleeps for the slice.
        pollfd p{m->fd, static_cast<short>(m->phase == Phase::Connecting ? POLLOUT : POLLIN), 0};
        int slice = milliseconds < 0 ? 50 : std::min(50, milliseconds - waited);
        poll(&p, 1, slice);
        waited += slice;
    }
}

// True means that the frame was sent or queued, not that the server has it.
bool WebSocketClient::Send(const void* data, size_t n, bool text) {
    if (m->phase != Phase::Open) return false;
    if (m->closed) {
        DebugConsolePrintf("Attempted to send packet on closed WebSocket\n");
        return false;
    }
    std::vector<uint8_t> frame;
    WebSocket_WriteFrame(frame, static_cast<const uint8_t*>(data), n, true, text ? kOpText : kOpBinary);
    if (!m->Queue(frame)) {
        DebugConsolePrintf("WinHttpWebSocketSend: %u\n", 0u);
        return false;
    }
    return true;
}

// Takes the next message from bytes already read and goes to the connection only when the frame
// reader needs more. False covers both nothing to deliver now and a lost connection, so callers
// tell them apart with IsClosed.
bool WebSocketClient::Receive(const uint8_t** data, size_t* n, bool* text) {
    m->Pump();
    if (m->phase != Phase::Open) return false;
    // Control frames are answered here, a bounded number per call: a server that sends nothing
    // but pings, or a message in endless tiny fragments, cannot keep the caller's frame.
    for (size_t work = 0; work < static_cast<size_t>(kNetMessagesPerSocket);) {
        WsFrameReader::Event e = m->frames.Next();
        // A pass that finishes no frame still counts as one, so the loop ends even when data
        // trickles in.
        work += std::max<size_t>(1, m->frames.TakeFramesRead());
        switch (e.kind) {
        case WsFrameReader::Kind::Message:
            m->last.assign(e.data, e.data + e.length);
            *data = m->last.data();
            *n = m->last.size();
            *text = e.text;
            return true;
        case WsFrameReader::Kind::Ping:
            m->SendControl(kOpPong, e.data, e.length);
            if (m->closed) return false; // it never read our answers
            continue;
        case WsFrameReader::Kind::Pong:
            continue;
        case WsFrameReader::Kind::Close:
        case WsFrameReader::Kind::Error: {
            if (!m->closed) {
                // A Close is answered with the normal code and an error with the reader's own. The
                // code goes high byte first: 1002 is sent as 0x03 0xEA.
                uint16_t code = e.kind == WsFrameReader::Kind::Close ? kCloseNormal : e.code;
                uint8_t b[2] = {uint8_t(code >> 8), uint8_t(code & 0xFF)};
                m->SendControl(kOpClose, b, 2); // a Close is answered with a Close
                DebugConsolePrintf("Socket(%d) - Lost connection to %s\n", m->id, m->url.host.c_str());
            }
            m->closed = true;
            return false;
        }
        case WsFrameReader::Kind::NeedMore:
            break;
        }
        if (m->closed || m->frames.Stopped()) return false;
        uint8_t b[16384];
        long r = m->IoRead(b, sizeof b);
        if (r < 0) {
            if (!m->closed)
                DebugConsolePrintf("Socket(%d) - Lost connection to %s\n", m->id, m->url.host.c_str());
            m->closed = true;
            return false;
        }
        if (r == 0) return false;
        m->frames.Append(b, static_cast<size_t>(r));
    }
    return false; // the rest waits for the next call
}

// Stays false for a connection that failed before it opened; GetState reports that one.
bool WebSocketClient::IsClosed() {
    return m->closed;
}
