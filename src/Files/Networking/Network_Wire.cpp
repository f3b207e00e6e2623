/*
 * Turns bytes from streams, datagrams and HTTP heads into messages, and writes the matching
 * headers and frames, without touching a socket. The two stream readers work alike: the caller
 * adds bytes, then calls Next until nothing complete is left, and uses each result before going
 * on, because results point into the reader's own buffers. Bytes already taken are only skipped by
 * an offset and are dropped when more are added. The upgrade parser keeps no state, so it is given
 * everything received so far each time, and the key it yields goes into WebSocketAcceptKey for the
 * answer.
 */
#include "Files/Networking/Network_Wire.h"
#include <algorithm>
#include <cstring>
#include <strings.h>
#include <sys/random.h>
#include "Files/Code/Code_Base64.h"
#include "Files/Function/Zeph_SHA1.h"

namespace netwire {

// Needs room for 12 bytes at out. The second word repeats the header's own size, which both
// readers of this header check besides the magic. A payload of 5 bytes gives DE C0 AD DE, 0C 00 00
// 00, 05 00 00 00.
void WriteHeader(uint8_t* out, uint32_t payloadLength) {
    WriteU32(out, kMessageMagic);
    WriteU32(out + 4, kHeaderSize);
    WriteU32(out + 8, payloadLength);
}

// ---------------------------------------------------------------------------------------------
// Framed stream

void KwsSplitter::Append(const uint8_t* bytes, size_t n) {
    // An empty append leaves the buffer where it is, so pointers from Next stay valid and memcpy
    // never sees a null source.
    if (n == 0) return;
    memcpy(Space(n), bytes, n);
    Commit(n);
}

// Moves the pending bytes to the front, grows the buffer if needed and returns the place behind
// them. m_end does not move here: bytes written to the room count only after Commit. Pointers that
// Next gave out are stale afterwards.
uint8_t* KwsSplitter::Space(size_t n, size_t* room) {
    if (m_offset > 0) { // messages handed out before are done with: drop their bytes
        // The ranges may overlap, so memcpy would not do: with offset 10 and end 100, 90 bytes
        // move down by only 10.
        if (m_end > m_offset) memmove(m_bytes.data(), m_bytes.data() + m_offset, m_end - m_offset);
        m_end -= m_offset;
        m_offset = 0;
    }
    const size_t need = m_end + n;
    if (need > m_bytes.size()) {
        // Doubling keeps the number of copies small while a long message arrives in many reads.
        size_t grown = std::max(need, m_bytes.size() * 2);
        // A message whose header is here needs no more than its own length: a buffer twice that
        // size would be held for nothing.
        if (m_end >= kHeaderSize && ReadU32(m_bytes.data()) == kMessageMagic &&
            ReadU32(m_bytes.data() + 4) == kHeaderSize) {
            // The stated length is capped because Next may not have judged this header yet. With
            // 65536 bytes held, 4096 more wanted and a stated payload of 70000, need is 69632 and
            // doubling gives 131072, but whole is 70012, so the buffer grows to 70012. The outer
            // max keeps the room asked for even when the bytes run on into a following message.
            const size_t whole =
                size_t(kHeaderSize) + std::min<size_t>(ReadU32(m_bytes.data() + 8), kMaxMessage);
            grown = std::max(need, std::min(grown, whole));
        }
        if (grown > m_bytes.capacity()) {
            std::vector<uint8_t> bigger;
            bigger.reserve(grown); // exactly this much: resize alone may double it
            bigger.resize(grown);
            // Only the bytes up to m_end mean anything; the rest of the vector is free room.
            if (m_end) memcpy(bigger.data(), m_bytes.data(), m_end);
            m_bytes.swap(bigger);
        } else {
            // The capacity suffices, so this does not reallocate.
            m_bytes.resize(grown);
        }
    }
    *room = m_bytes.size() - m_end;
    return m_bytes.data() + m_end;
}

void KwsSplitter::Trim() {
    constexpr size_t kKept = 256 * 1024;
    // Frees the memory that earlier results of Next point into, so the caller must be done with
    // them.
    if (Pending() == 0 && m_bytes.capacity() > kKept) {
        // Swapping with an empty vector releases the memory, which clear() would keep.
        std::vector<uint8_t>().swap(m_bytes);
        Clear();
    }
}

// Takes the first complete message at m_offset. It moves no bytes, so several messages of one read
// can be taken by repeated calls. None and Violation change neither the buffer nor the outputs, so
// asking again without new bytes gives the same answer.
KwsSplitter::Result KwsSplitter::Next(Mode mode, const uint8_t** data, uint32_t* length) {
    size_t avail = m_end - m_offset;
    const uint8_t* p = m_bytes.data() + m_offset;
    if (avail == 0) return Result::None;
    auto take = [&](size_t skip, size_t n) {
        *data = p + skip;
        *length = static_cast<uint32_t>(n);
        m_offset += skip + n;
        return Result::Message;
    };
    if (mode == Mode::Raw) {
        // A longer run comes out in pieces of at most kMaxMessage; the rest stays for the next
        // call.
        if (avail > kMaxMessage) avail = kMaxMessage;
        return take(0, avail);
    }
    // Bytes beyond the 16 stay buffered and are read in whatever mode the next call names.
    if (mode == Mode::HandshakeAnswer) return avail >= 16 ? take(0, 16) : Result::None;
    if (avail < kHeaderSize) return Result::None;
    uint32_t magic = ReadU32(p), second = ReadU32(p + 4), third = ReadU32(p + 8);
    if (magic == kMessageMagic && second == kHeaderSize) {
        // Judged from the header alone, before waiting: otherwise the stream would go on
        // collecting bytes for a body that is never accepted.
        if (third > kMaxMessage) return Result::Violation;
        // With a stated payload of 5, 16 bytes in the buffer leave 4 after the header and the
        // answer is None; the 17th completes the message. A payload of 0 is complete at once and
        // gives a message of length 0.
        if (avail - kHeaderSize < third) return Result::None;
        return take(kHeaderSize, third);
    }
    if (magic == kDebugMagic && second == kDebugHeaderSize) {
        // The length counts the whole packet: below its own header it could never be taken.
        if (third < kDebugPacketMinimum || third > kMaxMessage) return Result::Violation;
        if (avail < third) return Result::None;
        // Unlike a framed message, a debugger packet is handed on with its header, since its
        // length includes it.
        return take(0, third);
    }
    // There is no search for a later header, so a good message behind the unknown bytes is lost
    // with them.
    Clear();
    return Result::Malformed;
}

void UnpackDatagram(const uint8_t* bytes, uint32_t n, const uint8_t** data, uint32_t* length) {
    *data = bytes;
    *length = n;
    // The size test must come first: it keeps the reads inside a short datagram and the
    // subtraction below from wrapping. Of 20 bytes whose header names 5, those 5 are delivered and
    // the last 3 ignored.
    if (n < kHeaderSize || ReadU32(bytes) != kMessageMagic || ReadU32(bytes + 4) != kHeaderSize) return;
    uint32_t payload = ReadU32(bytes + 8);
    if (payload > n - kHeaderSize) return; // names more than the datagram holds: whole
    *data = bytes + kHeaderSize;
    *length = payload;
}

// ---------------------------------------------------------------------------------------------
// HTTP heads

const std::string* HttpHead::Find(const char* name) const {
    // The result points into headers, so it lasts only until the head is parsed into again or
    // destroyed.
    for (const auto& h : headers)
        if (strcasecmp(h.first.c_str(), name) == 0) return &h.second;
    return nullptr;
}

static std::string Trim(const char* b, const char* e) {
    while (b < e && (*b == ' ' || *b == '\t'))
        ++b;
    while (e > b && (e[-1] == ' ' || e[-1] == '\t'))
        --e;
    return std::string(b, e);
}

// Works in two passes: the first only looks for the blank line, the second splits the lines.
// Incomplete and TooLarge therefore leave *head untouched, while Malformed may leave it partly
// filled.
HeadResult ParseHttpHead(const char* bytes, size_t n, HttpHead* head) {
    // The head ends at the first empty line (CR LF CR LF, or bare LFs).
    size_t end = 0, limit = n < kMaxHttpHead ? n : kMaxHttpHead;
    // Each call scans from the first byte again, which the limit keeps cheap. The look-ahead may
    // read past the limit, though not past n, so a blank line can end just beyond the cap; the
    // check after the loop catches that.
    for (size_t i = 0; i < limit; ++i) {
        if (bytes[i] != '\n') continue;
        if (i + 1 < n && bytes[i + 1] == '\n') {
            end = i + 2;
            break;
        }
        // For "A", CR, LF, CR, LF the match is at i = 2, and end becomes 5, the count with the
        // blank line included.
        if (i + 2 < n && bytes[i + 1] == '\r' && bytes[i + 2] == '\n') {
            end = i + 3;
            break;
        }
    }
    if (end == 0) return n >= kMaxHttpHead ? HeadResult::TooLarge : HeadResult::Incomplete;
    if (end > kMaxHttpHead) return HeadResult::TooLarge;
    head->headers.clear();
    head->firstLine.clear();
    head->length = end;
    const char* p = bytes;
    const char* stop = bytes + end;
    bool first = true;
    while (p < stop) {
        const char* e = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(stop - p)));
        if (!e) e = stop;
        // Drops the CR of a CR LF ending, so both kinds of line end give the same text.
        const char* lineEnd = (e > p && e[-1] == '\r') ? e - 1 : e;
        if (lineEnd == p) break; // the blank line
        if (first) {
            head->firstLine.assign(p, lineEnd);
            first = false;
        } else {
            // Splits at the first colon only, so a value such as "host:80" keeps its own.
            const char* colon = static_cast<const char*>(memchr(p, ':', static_cast<size_t>(lineEnd - p)));
            if (!colon || colon == p) return HeadResult::Malformed;
            // Repeated names are all kept in order of arrival, and Find gives the first.
            head->headers.emplace_back(Trim(p, colon), Trim(colon + 1, lineEnd));
        }
        p = e + 1;
    }
    // Bytes that begin with a blank line hold no first line and count as malformed.
    return first ? HeadResult::Malformed : HeadResult::Complete;
}

bool HeaderHasToken(const std::string& value, const char* token) {
    size_t start = 0, tokenLength = strlen(token);
    // The last part sets start to size + 1, which ends the loop. In "keep-alive, Upgrade" the
    // second part matches "Upgrade" once trimmed; "Upgrades" would not, as the lengths must agree.
    while (start <= value.size()) {
        size_t comma = value.find(',', start);
        if (comma == std::string::npos) comma = value.size();
        std::string part = Trim(value.data() + start, value.data() + comma);
        if (part.size() == tokenLength && strncasecmp(part.c_str(), token, tokenLength) == 0) return true;
        start = comma + 1;
    }
    return false;
}

HeadResult ParseUpgradeRequest(const char* bytes, size_t n, std::string* key, const char** reason) {
    // Judges as many bytes as are there, so a peer speaking another protocol is refused from its
    // first wrong byte instead of being waited for. "GE" passes and ends as Incomplete; "GEX"
    // fails.
    if (n >= 1 && (bytes[0] != 'G' || (n >= 2 && bytes[1] != 'E') || (n >= 3 && bytes[2] != 'T') ||
                   (n >= 4 && bytes[3] != ' '))) {
        *reason = "first packet isn't a HTTP request";
        return HeadResult::Malformed;
    }
    HttpHead head;
    HeadResult r = ParseHttpHead(bytes, n, &head);
    if (r == HeadResult::TooLarge) *reason = "request too large";
    if (r == HeadResult::Malformed) *reason = "first packet isn't a HTTP request";
    // On Incomplete neither *key nor *reason has been written.
    if (r != HeadResult::Complete) return r;
    const std::string* k = head.Find("Sec-WebSocket-Key");
    const std::string* c = head.Find("Connection");
    const std::string* u = head.Find("Upgrade");
    *reason = nullptr;
    // The order decides which single reason is given: wrong values come before missing headers. A
    // request that lacks all three is reported for its key.
    if (u && !HeaderHasToken(*u, "websocket"))
        *reason = "'Upgrade' is not 'websocket'";
    else if (c && !HeaderHasToken(*c, "Upgrade"))
        *reason = "'Connection' does not contain 'Upgrade'";
    else if (!k || k->empty())
        *reason = "'Sec-WebSocket-Key' was not sent";
    else if (!c)
        *reason = "'Connection' was not sent";
    else if (!u)
        *reason = "'Upgrade' was not sent";
    if (*reason) return HeadResult::Malformed;
    *key = *k;
    return HeadResult::Complete;
}

// Hashes the key's text exactly as sent, without decoding it, followed by the fixed GUID of the
// WebSocket standard. The 20 digest bytes become 28 base64 characters, which fit in text together
// with a NUL.
std::string WebSocketAcceptKey(const std::string& key) {
    static const char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    SHA1Context sha;
    SHA1_Init(&sha);
    SHA1_Update(&sha, key.data(), static_cast<int>(key.size()));
    // The GUID's terminating NUL is not part of the hash.
    SHA1_Update(&sha, kGuid, static_cast<int>(sizeof kGuid - 1));
    SHA1_Final(&sha);
    uint8_t digest[20];
    // The digest comes as five integers and is laid out highest byte first, whatever the machine's
    // byte order: 0x01020304 gives 01 02 03 04.
    for (int i = 0; i < 5; ++i)
        for (int b = 0; b < 4; ++b)
            digest[i * 4 + b] = static_cast<uint8_t>(sha.messageDigest[i] >> (24 - 8 * b));
    char text[32];
    base64_encode(digest, sizeof digest, text, sizeof text);
    return text;
}

// ---------------------------------------------------------------------------------------------
// WebSocket frames

void WsFrameReader::Append(const uint8_t* bytes, size_t n) {
    // Once stopped, nothing is stored, so a peer that keeps sending cannot make the buffer grow.
    if (m_stopped) return;
    if (m_offset > 0) {
        m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(m_offset));
        m_offset = 0;
    }
    m_bytes.insert(m_bytes.end(), bytes, bytes + n);
}

// Everything needed from the failing frame comes in by value, because its bytes are dropped here.
// The stop is final: behind a bad frame there is no telling where the next one starts.
WsFrameReader::Event WsFrameReader::Fail(uint16_t code, uint8_t opcode, uint8_t header, size_t left) {
    m_stopped = true;
    m_bytes.clear();
    m_offset = 0;
    m_message.clear();
    Event e;
    e.kind = Kind::Error;
    e.code = code;
    e.opcode = opcode;
    e.header = header;
    e.left = left;
    return e;
}

// Reads one frame per pass. Until a frame is complete nothing is consumed, so its header is simply
// parsed again on the next call. Fragments are gathered over several passes or calls; a control
// frame between them is returned at once and leaves the gathered part alone.
WsFrameReader::Event WsFrameReader::Next() {
    for (;;) {
        Event e;
        if (m_stopped) return e;
        size_t avail = m_bytes.size() - m_offset;
        uint8_t* p = m_bytes.data() + m_offset;
        if (avail < 2) return e;
        bool fin = p[0] & 0x80;
        uint8_t opcode = p[0] & 0x0F;
        bool masked = p[1] & 0x80;
        uint64_t length = p[1] & 0x7F;
        size_t header = 2;
        // 126 and 127 are not lengths but say that 2 or 8 length bytes follow, highest first: 126,
        // 01, 2C means 300.
        if (length == 126) {
            if (avail < 4) return e;
            length = uint64_t(p[2]) << 8 | p[3];
            header = 4;
        } else if (length == 127) {
            if (avail < 10) return e;
            length = 0;
            for (int i = 0; i < 8; ++i)
                length = length << 8 | p[2 + i];
            header = 10;
        }
        bool control = opcode >= 8;
        if (opcode > kOpBinary && opcode != kOpClose && opcode != kOpPing && opcode != kOpPong)
            return Fail(kCloseProtocol, opcode, p[0], avail);
        // The WebSocket standard limits control frames to 125 bytes and forbids splitting them.
        if (control && (length > 125 || !fin)) return Fail(kCloseProtocol, opcode, p[0], avail);
        // Capped before anything waits for the payload: a stated length is never trusted for memory.
        size_t assembled = m_assembling && opcode == kOpContinuation ? m_message.size() : 0;
        // Each fragment may fit while the whole does not: with a cap of 16 MiB, 10 MiB gathered
        // and a continuation of 7 MiB fails. Testing length alone first keeps the sum from
        // wrapping.
        if (length > m_max || assembled + length > m_max) return Fail(kCloseTooBig, opcode, p[0], avail);
        size_t keyAt = header;
        if (masked) header += 4;
        // Must come before the unmasking, which works in place: a frame unmasked twice would be
        // masked again.
        if (avail < header + length) return e;
        uint8_t* payload = p + header;
        if (masked)
            for (size_t i = 0; i < length; ++i)
                payload[i] ^= p[keyAt + (i & 3)];
        m_offset += header + static_cast<size_t>(length);
        ++m_framesRead;
        e.data = payload;
        e.length = static_cast<size_t>(length);
        e.opcode = opcode;
        switch (opcode) {
        case kOpPing:
            e.kind = Kind::Ping;
            return e;
        case kOpPong:
            e.kind = Kind::Pong;
            return e;
        case kOpClose:
            e.kind = Kind::Close;
            // The status is two bytes, highest first: 03 E8 is 1000. A shorter payload leaves code
            // at 0.
            if (length >= 2) e.code = static_cast<uint16_t>(payload[0] << 8 | payload[1]);
            m_stopped = true;
            return e;
        default:
            break;
        }
        // Only a message's first frame says whether it is text; continuations keep that answer.
        if (opcode != kOpContinuation) m_text = opcode == kOpText;
        // Delivered straight from m_bytes without a copy; a message still being gathered is
        // dropped.
        if (fin && opcode != kOpContinuation) { // a whole message in one frame
            m_assembling = false;
            m_message.clear();
            e.kind = Kind::Message;
            e.text = m_text;
            return e;
        }
        // Emptied when a new message starts and not when the last one was given out, since that
        // event's data still points here.
        if (opcode != kOpContinuation) m_message.clear();
        m_message.insert(m_message.end(), payload, payload + length);
        m_assembling = true;
        if (!fin) continue;
        m_assembling = false;
        e.kind = Kind::Message;
        e.data = m_message.data();
        e.length = m_message.size();
        e.text = m_text;
        return e;
    }
}

// Appends to out without disturbing frames already there. data must not point into out, which may
// move as it grows. For close, ping and pong the caller keeps n at 125 or less, the limit the
// reader enforces.
void WebSocket_WriteFrame(std::vector<uint8_t>& out, const uint8_t* data, size_t n, bool masked,
                          uint8_t opcode) {
    out.push_back(static_cast<uint8_t>(0x80 | opcode));
    uint8_t maskBit = masked ? 0x80 : 0;
    // Picks the shortest form that holds n: 125 fits the second byte, 300 becomes 126, 01, 2C, and
    // 65536 needs 127 and eight bytes.
    if (n <= 125) {
        out.push_back(static_cast<uint8_t>(maskBit | n));
    } else if (n < 65536) {
        out.push_back(maskBit | 126);
        out.push_back(static_cast<uint8_t>(n >> 8));
        out.push_back(static_cast<uint8_t>(n));
    } else {
        out.push_back(maskBit | 127);
        for (int i = 7; i >= 0; --i)
            out.push_back(static_cast<uint8_t>(uint64_t(n) >> (8 * i)));
    }
    uint8_t key[4] = {0, 0, 0, 0};
    if (masked) {
        // A key a peer or a proxy cannot foresee (the point of masking); retried on a short read.
        size_t got = 0;
        while (got < 4) {
            ssize_t r = getrandom(key + got, 4 - got, 0);
            if (r > 0) got += static_cast<size_t>(r);
        }
        out.insert(out.end(), key, key + 4);
    }
    // The payload is masked in its copy inside out, so the caller's data stays unchanged.
    size_t start = out.size();
    if (n) out.insert(out.end(), data, data + n);
    if (masked)
        for (size_t i = 0; i < n; ++i)
            out[start + i] ^= key[i & 3];
}

// ---------------------------------------------------------------------------------------------
// URLs

bool WebSocketURL_Parse(const std::string& text, bool defaultSecure, WebSocketURL* url, std::string* error) {
    *error = "Invalid WebSocket URL '" + text + "'";
    // Filled apart from *url, which changes only on success. *error is set beforehand, so each
    // early return already carries its text.
    WebSocketURL u;
    size_t hostStart = 0;
    u.secure = defaultSecure;
    if (text.size() >= 3) {
        size_t sep = std::string::npos;
        for (size_t i = 0; i + 2 < text.size(); ++i)
            if (text[i] == ':' && text[i + 1] == '/' && text[i + 2] == '/') {
                sep = i;
                break;
            }
        if (sep != std::string::npos) {
            std::string scheme = text.substr(0, sep);
            if (scheme == "ws")
                u.secure = false;
            else if (scheme == "wss")
                u.secure = true;
            else
                return false;
            hostStart = sep + 1;
            while (hostStart < text.size() && text[hostStart] == '/')
                ++hostStart;
        }
    }
    size_t hostEnd = text.find_first_of(":/", hostStart);
    if (hostEnd == std::string::npos) hostEnd = text.size();
    u.host = text.substr(hostStart, hostEnd - hostStart);
    if (u.host.empty()) return false;
    size_t at = hostEnd;
    if (at < text.size() && text[at] == ':') {
        ++at;
        uint32_t port = 0;
        size_t digits = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            port = port * 10 + uint32_t(text[at] - '0');
            // Tested after each digit, so a long row of digits cannot wrap around into a valid
            // port.
            if (port > 65535) return false;
            ++at;
            ++digits;
        }
        // A colon must be followed by a number; the default port applies only without a colon.
        if (digits == 0) return false;
        u.port = static_cast<uint16_t>(port);
    } else {
        u.port = u.secure ? 443 : 80;
    }
    if (at == text.size()) {
        u.path = "/";
    } else {
        // Catches text straight after the port, as in "h:80x".
        if (text[at] != '/') return false;
        u.path = text.substr(at);
    }
    // Host and path go into the request's lines: a line break would end the line and add headers
    // of the text's own, a blank or another control character would break the request line.
    for (const std::string* part : {&u.host, &u.path})
        for (unsigned char c : *part)
            if (c <= ' ' || c == 0x7F) return false;
    *url = u;
    error->clear();
    return true;
}

} // namespace netwire
