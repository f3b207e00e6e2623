// What the network reads from outside, as pure code without sockets: the splitter of the 12-byte
// framed protocol, the HTTP head reader of the WebSocket upgrade (both directions), the WebSocket
// frame reader and writer, WebSocket URLs and the accept key. Every length read from the wire is
// checked against a cap before anything is allocated for it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace netwire {

constexpr uint32_t kMessageMagic = 0xDEADC0DEu;
constexpr uint32_t kHeaderSize = 12;
constexpr uint32_t kDebugMagic = 0xBE11C0DEu;
constexpr uint32_t kDebugHeaderSize = 44;    // the second word of a debugger packet
constexpr uint32_t kDebugPacketMinimum = 16; // its header: a packet is never shorter
constexpr uint32_t kMaxMessage = 16u * 1024u * 1024u;
constexpr size_t kMaxHttpHead = 8192;

// The handshake records: the server greets ("KW:Studio-Connect" and its NUL) or refuses
// ("KW:BYE"); the client answers with a 16-byte request, the server with a 12-byte reply.
constexpr char kGreeting[] = "KW:Studio-Connect";
constexpr int32_t kGreetingSize = 18;
constexpr char kRefusal[] = "KW:BYE";
constexpr uint32_t kClientSigA = 0x314B5743u; // "CWK1"
constexpr uint32_t kClientSigB = 0x4B534831u; // "1HSK"
constexpr uint32_t kServerSigA = 0x314B5753u; // "SWK1"
constexpr uint32_t kServerSigB = 0x4B534832u; // "2HSK"

inline uint32_t ReadU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void WriteU32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
void WriteHeader(uint8_t* out, uint32_t payloadLength);

// The stream splitter: bytes go in with Append, messages come out with Next. A message's bytes
// stay valid until the next Append.
class KwsSplitter {
  public:
    enum class Mode {
        Framed,          // 12-byte headers (and whole debugger packets)
        Raw,             // everything that is there is one message
        HandshakeAnswer, // 16 bytes at a time (a server's client that was greeted)
    };
    enum class Result {
        None,      // nothing complete (the rest waits for more bytes)
        Message,   // *data, *length
        Malformed, // not a header of this protocol: everything buffered was dropped
        Violation, // a header names a length outside the limits: the peer must be dropped
    };
    void Append(const uint8_t* bytes, size_t n);
    // Room for n more bytes to be read into directly (no copy through another buffer); Commit
    // then counts the bytes written there. The room is valid until the next call.
    uint8_t* Space(size_t n) {
        size_t room;
        return Space(n, &room);
    }
    // Room for at least `least` bytes; *room is all there is (the buffer grows only when needed).
    uint8_t* Space(size_t least, size_t* room);
    void Commit(size_t n) { m_end += n; }
    Result Next(Mode mode, const uint8_t** data, uint32_t* length);
    size_t Pending() const { return m_end - m_offset; }
    // The bytes held for this stream (what it costs in memory).
    size_t Capacity() const { return m_bytes.capacity(); }
    // Gives a large buffer back once nothing is pending (a message of megabytes held it).
    void Trim();
    void Clear() {
        m_end = 0;
        m_offset = 0;
    }

  private:
    std::vector<uint8_t> m_bytes; // its size is the room; m_offset..m_end the bytes not yet taken
    size_t m_offset = 0;
    size_t m_end = 0;
};

// One datagram: a valid header that fits gives its payload; anything else is delivered whole.
void UnpackDatagram(const uint8_t* bytes, uint32_t n, const uint8_t** data, uint32_t* length);

// An HTTP head: the first line and the header lines up to the blank line.
struct HttpHead {
    std::string firstLine;
    std::vector<std::pair<std::string, std::string>> headers; // values trimmed of blanks
    size_t length = 0;                                        // bytes up to and with the blank line
    // The first header of that name, compared without regard to letter case; null when none.
    const std::string* Find(const char* name) const;
};
enum class HeadResult { Incomplete, Complete, TooLarge, Malformed };
// Reads the head at the start of the bytes; Incomplete until the blank line arrives, TooLarge when
// none arrives within kMaxHttpHead bytes.
HeadResult ParseHttpHead(const char* bytes, size_t n, HttpHead* head);
// Whether a comma-separated header value holds the token (letter case ignored).
bool HeaderHasToken(const std::string& value, const char* token);

// The server side of the opening handshake: on Complete the client's key is in *key; on a failure
// *reason names it (the texts of the log line).
HeadResult ParseUpgradeRequest(const char* bytes, size_t n, std::string* key, const char** reason);
// The Sec-WebSocket-Accept value of a key.
std::string WebSocketAcceptKey(const std::string& key);

// WebSocket frames. The reader takes a stream of frames and gives whole messages and control
// frames; payloads are unmasked; messages are capped.
constexpr uint8_t kOpContinuation = 0, kOpText = 1, kOpBinary = 2, kOpClose = 8, kOpPing = 9, kOpPong = 10;
constexpr uint16_t kCloseNormal = 1000, kCloseProtocol = 1002, kCloseTooBig = 1009;

class WsFrameReader {
  public:
    enum class Kind { NeedMore, Message, Ping, Pong, Close, Error };
    struct Event {
        Kind kind = Kind::NeedMore;
        const uint8_t* data = nullptr; // valid until the next Append
        size_t length = 0;
        bool text = false;
        uint16_t code = 0; // Close: the peer's status (0 none); Error: the status to close with
        uint8_t opcode = 0;
        uint8_t header = 0; // Error: the failing frame's first byte
        size_t left = 0;    // Error: the bytes from that frame on
    };
    explicit WsFrameReader(size_t maxMessage = kMaxMessage) : m_max(maxMessage) {}
    void Append(const uint8_t* bytes, size_t n);
    // After a Close or an Error the reader gives nothing more.
    Event Next();
    // The frames Next has read since the last call, the fragments of a message not yet whole among
    // them: a peer that sends a message in many tiny frames makes that much work.
    size_t TakeFramesRead() {
        const size_t n = m_framesRead;
        m_framesRead = 0;
        return n;
    }
    bool Stopped() const { return m_stopped; }
    size_t Capacity() const { return m_bytes.capacity() + m_message.capacity(); }

  private:
    Event Fail(uint16_t code, uint8_t opcode, uint8_t header, size_t left);
    std::vector<uint8_t> m_bytes;
    size_t m_offset = 0;
    std::vector<uint8_t> m_message;
    bool m_assembling = false;
    bool m_text = false;
    bool m_stopped = false;
    size_t m_framesRead = 0;
    size_t m_max;
};

// Appends one frame (FIN set). A masked frame takes its key from the system's random source.
void WebSocket_WriteFrame(std::vector<uint8_t>& out, const uint8_t* data, size_t n, bool masked,
                          uint8_t opcode);

struct WebSocketURL {
    bool secure = false;
    std::string host;
    uint16_t port = 0;
    std::string path;
};
// Parses "ws://host:port/path"; a text without a scheme takes the default security. False with
// the failure text "Invalid WebSocket URL '...'" in *error.
bool WebSocketURL_Parse(const std::string& text, bool defaultSecure, WebSocketURL* url, std::string* error);

} // namespace netwire
