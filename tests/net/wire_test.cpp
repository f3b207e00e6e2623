// The network's readers of outside bytes as pure tables: the framed-stream splitter with lengths at
// their limits, datagram unpacking, the upgrade request, the WebSocket codec (the RFC 6455
// examples, masking, fragments, control frames, caps) and WebSocket URLs.
#include <cstring>
#include <gtest/gtest.h>
#include "Files/Networking/Network_Wire.h"

using namespace netwire;

namespace {

// Builds one well-formed message: a 12-byte header that carries the payload length, then the
// payload from offset 12. An empty payload gives the bare 12 bytes.
std::vector<uint8_t> Framed(const std::string& payload) {
    std::vector<uint8_t> d(12 + payload.size());
    WriteHeader(d.data(), static_cast<uint32_t>(payload.size()));
    memcpy(d.data() + 12, payload.data(), payload.size());
    return d;
}

// Lays three chosen words at offsets 0, 4 and 8 with no payload behind them, so a test can state
// lengths or magics that WriteHeader would not produce.
std::vector<uint8_t> Header(uint32_t magic, uint32_t second, uint32_t third) {
    std::vector<uint8_t> d(12);
    WriteU32(d.data(), magic);
    WriteU32(d.data() + 4, second);
    WriteU32(d.data() + 8, third);
    return d;
}

// Everything the splitter gives after appending the chunks one by one.
std::vector<std::string> SplitChunks(const std::vector<std::vector<uint8_t>>& chunks,
                                     KwsSplitter::Result* last = nullptr) {
    // One splitter lives through all the chunks, so a message begun in one chunk can be finished
    // by a later one.
    KwsSplitter s;
    std::vector<std::string> out;
    for (const auto& c : chunks) {
        s.Append(c.data(), c.size());
        // Drains the splitter after each chunk, since one chunk may complete several messages. Any
        // result other than Message ends the drain, but the next chunk is still appended.
        for (;;) {
            const uint8_t* d = nullptr;
            uint32_t n = 0;
            KwsSplitter::Result r = s.Next(KwsSplitter::Mode::Framed, &d, &n);
            // Written before the break, so the caller ends up with the result that stopped the
            // last drain and never with Message. With no chunks at all it stays untouched.
            if (last) *last = r;
            if (r != KwsSplitter::Result::Message) break;
            // Copies the bytes out before the splitter is called again, so the results don't
            // depend on how long d stays valid.
            out.emplace_back(reinterpret_cast<const char*>(d), n);
        }
    }
    return out;
}

TEST(NetSplitter, MessagesSplitAndMergedComeOutWholeAndInOrder) {
    std::vector<uint8_t> a = Framed("first"), b = Framed("second!"), both = a;
    both.insert(both.end(), b.begin(), b.end());
    // Byte by byte: delivered once, when the last byte arrives.
    std::vector<std::vector<uint8_t>> bytes;
    // Makes 17 chunks of one byte each: 12 of header and 5 of "first". A single entry in the
    // result shows that the first 16 appends delivered nothing.
    for (uint8_t c : a)
        bytes.push_back({c});
    EXPECT_EQ(SplitChunks(bytes), std::vector<std::string>{"first"});
    EXPECT_EQ(SplitChunks({both}), (std::vector<std::string>{"first", "second!"}));
    // Split inside the second header.
    std::vector<uint8_t> head(both.begin(), both.begin() + 20), tail(both.begin() + 20, both.end());
    EXPECT_EQ(SplitChunks({head, tail}), (std::vector<std::string>{"first", "second!"}));
    // A zero length is still a message: the result is one empty string, not an empty list.
    EXPECT_EQ(SplitChunks({Framed("")}), std::vector<std::string>{""});
}

// The third header word is judged as soon as the 12 header bytes are there, without waiting for a
// payload. An acceptable length gives None, an impossible one Violation, and a wrong magic or
// second word Malformed.
TEST(NetSplitter, LengthsAtTheirLimits) {
    struct Case {
        std::vector<uint8_t> bytes;
        KwsSplitter::Result expected;
    } cases[] = {
        // the largest message waits for its bytes; one more is refused before anything is kept
        {Header(kMessageMagic, 12, kMaxMessage), KwsSplitter::Result::None},
        {Header(kMessageMagic, 12, kMaxMessage + 1), KwsSplitter::Result::Violation},
        {Header(kMessageMagic, 12, 0xFFFFFFFFu), KwsSplitter::Result::Violation}, // 12 + len would wrap
        {Header(kDebugMagic, 44, 15), KwsSplitter::Result::Violation},            // shorter than its header
        {Header(kDebugMagic, 44, 0), KwsSplitter::Result::Violation},
        {Header(kDebugMagic, 44, 16), KwsSplitter::Result::None},
        {Header(kMessageMagic, 13, 0), KwsSplitter::Result::Malformed},
        {Header(0x12345678, 12, 0), KwsSplitter::Result::Malformed},
    };
    for (const Case& c : cases) {
        KwsSplitter::Result r;
        // Each case is a single chunk, so the drain runs at least once and r is always set before
        // it is compared.
        SplitChunks({c.bytes}, &r);
        EXPECT_EQ(static_cast<int>(r), static_cast<int>(c.expected));
    }
    // A whole debugger packet (header included) of exactly its 16-byte minimum.
    std::vector<uint8_t> packet = Header(kDebugMagic, 44, 16);
    // Adds 4 bytes of value 7 to the 12 of the header. For this magic the third word counts the
    // whole packet, so 16 means 12 + 4, whereas for kMessageMagic it counts the payload alone.
    packet.resize(16, 7);
    KwsSplitter s;
    s.Append(packet.data(), packet.size());
    const uint8_t* d;
    uint32_t n;
    ASSERT_EQ(s.Next(KwsSplitter::Mode::Framed, &d, &n), KwsSplitter::Result::Message);
    // The debugger packet is handed over with its header, so n is 16 and not 4.
    EXPECT_EQ(n, 16u);
    EXPECT_EQ(s.Pending(), 0u);
}

// After Malformed the same splitter must still be usable, with no reset between the junk and the
// good message.
TEST(NetSplitter, MalformedBytesAreDroppedAndTheStreamGoesOn) {
    KwsSplitter s;
    std::vector<uint8_t> junk(20, 0xAB), good = Framed("ok");
    s.Append(junk.data(), junk.size());
    const uint8_t* d;
    uint32_t n;
    EXPECT_EQ(s.Next(KwsSplitter::Mode::Framed, &d, &n), KwsSplitter::Result::Malformed);
    // All 20 junk bytes go, not just the 12 that were read as a header. If the other 8 stayed,
    // they would sit in front of the next header and spoil it too.
    EXPECT_EQ(s.Pending(), 0u);
    s.Append(good.data(), good.size());
    ASSERT_EQ(s.Next(KwsSplitter::Mode::Framed, &d, &n), KwsSplitter::Result::Message);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d), n), "ok");
}

// The mode is chosen per call, so one splitter can pass from the fixed-size handshake answer to
// raw bytes without losing what is already buffered.
TEST(NetSplitter, HandshakeAnswerAndRawModes) {
    KwsSplitter s;
    std::vector<uint8_t> bytes(20, 1);
    s.Append(bytes.data(), 10);
    const uint8_t* d;
    uint32_t n;
    // A handshake answer is exactly 16 bytes with no header, so 10 bytes are not enough and remain
    // buffered.
    EXPECT_EQ(s.Next(KwsSplitter::Mode::HandshakeAnswer, &d, &n), KwsSplitter::Result::None);
    s.Append(bytes.data(), 10);
    ASSERT_EQ(s.Next(KwsSplitter::Mode::HandshakeAnswer, &d, &n), KwsSplitter::Result::Message);
    // Of the 20 bytes only 16 are taken; anything that came along behind the answer is left for
    // the next call.
    EXPECT_EQ(n, 16u);
    ASSERT_EQ(s.Next(KwsSplitter::Mode::Raw, &d, &n), KwsSplitter::Result::Message); // the other 4
    EXPECT_EQ(n, 4u);
    // Raw mode gives whatever is buffered, but an empty buffer is None rather than a message of
    // length 0.
    EXPECT_EQ(s.Next(KwsSplitter::Mode::Raw, &d, &n), KwsSplitter::Result::None);
}

// A datagram whose header doesn't hold up is not refused: it is passed on whole, from offset 0.
// The header is removed only when the magic fits and the named payload is really there.
TEST(NetSplitter, DatagramsLoseAValidHeaderOnly) {
    std::vector<uint8_t> valid = Framed("abc");
    valid.push_back('z'); // bytes after the named payload are not delivered
    // Names 100 payload bytes but carries none, so all 12 bytes come back as data.
    std::vector<uint8_t> tooLong = Header(kMessageMagic, 12, 100);
    std::vector<uint8_t> shortOne = {1, 2, 3};
    struct Case {
        std::vector<uint8_t> bytes;
        size_t offset, length;
    } cases[] = {{valid, 12, 3}, {tooLong, 0, 12}, {shortOne, 0, 3}, {Header(1, 12, 0), 0, 12}};
    for (const Case& c : cases) {
        const uint8_t* d;
        uint32_t n;
        UnpackDatagram(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &d, &n);
        // The result points into the caller's own buffer, so it is good only as long as that
        // buffer is. Offset 12 means the header was skipped.
        EXPECT_EQ(d - c.bytes.data(), static_cast<ptrdiff_t>(c.offset));
        EXPECT_EQ(n, c.length);
    }
}

// The request mixes upper and lower case in header names, leaves out the blank after one colon,
// adds blanks around values and hides Upgrade in a list of Connection tokens.
TEST(NetUpgrade, RequestsAreReadWithoutRegardToCaseOrSplitting) {
    const std::string request =
        "GET /chat HTTP/1.1\r\nHost: server.example.com\r\nupgrade:websocket\r\n"
        "CONNECTION:   keep-alive, Upgrade  \r\nsec-websocket-key:  dGhlIHNhbXBsZSBub25jZQ== "
        "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    std::string key;
    const char* reason = nullptr;
    // Tries every proper prefix, from no bytes up to all but the final line feed. The caller
    // passes the head from its start each time, and a partial one must never be judged complete or
    // malformed.
    for (size_t cut = 0; cut < request.size(); ++cut)
        ASSERT_EQ(ParseUpgradeRequest(request.data(), cut, &key, &reason), HeadResult::Incomplete) << cut;
    ASSERT_EQ(ParseUpgradeRequest(request.data(), request.size(), &key, &reason), HeadResult::Complete);
    // The blanks on both sides of the value are gone. They must be, because the accept key is
    // computed from this exact text.
    EXPECT_EQ(key, "dGhlIHNhbXBsZSBub25jZQ==");
    EXPECT_EQ(WebSocketAcceptKey(key), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo="); // the RFC's example
}

// Each head is complete, ending in an empty line, so the answer is a refusal and not Incomplete. A
// header line without a colon gets the same reason as a wrong request line.
TEST(NetUpgrade, BadRequestsNameTheirFault) {
    struct Case {
        std::string request;
        const char* reason;
    } cases[] = {
        {"POST / HTTP/1.1\r\n\r\n", "first packet isn't a HTTP request"},
        {"GET / HTTP/1.1\r\nUpgrade: h2c\r\nConnection: Upgrade\r\nSec-WebSocket-Key: k\r\n\r\n",
         "'Upgrade' is not 'websocket'"},
        {"GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: close\r\nSec-WebSocket-Key: k\r\n\r\n",
         "'Connection' does not contain 'Upgrade'"},
        {"GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
         "'Sec-WebSocket-Key' was not sent"},
        {"GET / HTTP/1.1\r\nUpgrade: websocket\r\nSec-WebSocket-Key: k\r\n\r\n", "'Connection' was not sent"},
        {"GET / HTTP/1.1\r\nConnection: Upgrade\r\nSec-WebSocket-Key: k\r\n\r\n", "'Upgrade' was not sent"},
        {"GET / HTTP/1.1\r\nno colon here\r\n\r\n", "first packet isn't a HTTP request"},
    };
    for (const Case& c : cases) {
        std::string key;
        const char* reason = nullptr;
        EXPECT_EQ(ParseUpgradeRequest(c.request.data(), c.request.size(), &key, &reason),
                  HeadResult::Malformed);
        // Compares the text, not the pointers. Since reason starts as null, a refusal that failed
        // to set it would show up here.
        EXPECT_STREQ(reason, c.reason) << c.request;
    }
    // A head that never ends is refused once it passes 8 KiB.
    std::string endless = "GET / HTTP/1.1\r\nX: " + std::string(kMaxHttpHead, 'a');
    std::string key;
    const char* reason = nullptr;
    EXPECT_EQ(ParseUpgradeRequest(endless.data(), kMaxHttpHead - 1, &key, &reason), HeadResult::Incomplete);
    EXPECT_EQ(ParseUpgradeRequest(endless.data(), endless.size(), &key, &reason), HeadResult::TooLarge);
}

// Feeds all the bytes at once and collects events until the reader needs more or reports Close or
// Error. NeedMore itself is not recorded, so an empty result means no event was finished.
std::vector<WsFrameReader::Event> ReadAll(WsFrameReader& r, const std::vector<uint8_t>& bytes,
                                          std::vector<std::string>* payloads) {
    r.Append(bytes.data(), bytes.size());
    std::vector<WsFrameReader::Event> events;
    for (;;) {
        WsFrameReader::Event e = r.Next();
        if (e.kind == WsFrameReader::Kind::NeedMore) break;
        events.push_back(e);
        // Keeps payloads in step with events, one entry for each. Tests read these copies and not
        // the events' data pointers, which a later Next may have outdated.
        payloads->emplace_back(reinterpret_cast<const char*>(e.data), e.length);
        if (e.kind == WsFrameReader::Kind::Close || e.kind == WsFrameReader::Kind::Error) break;
    }
    return events;
}

// The second frame has the mask 37 fa 21 3d, used in turn on each byte: 7f ^ 37 = 48 'H', 9f ^ fa
// = 65 'e', and the fifth byte starts the mask again, 58 ^ 37 = 6f 'o'.
TEST(NetWebSocketCodec, TheRfcExamplesDecode) {
    // Unmasked and masked "Hello", a fragmented "Hello", a ping "Hello", then a close with 1001.
    std::vector<uint8_t> bytes = {0x81, 0x05, 'H',  'e',  'l',  'l',  'o',  0x81, 0x85, 0x37, 0xfa,
                                  0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58, 0x01, 0x03, 'H',  'e',
                                  'l',  0x80, 0x02, 'l',  'o',  0x89, 0x05, 'H',  'e',  'l',  'l',
                                  'o',  0x88, 0x02, 0x03, 0xE9, 0x81, 0x01, 'x'};
    WsFrameReader r;
    std::vector<std::string> p;
    auto events = ReadAll(r, bytes, &p);
    // Seven frames give five events: the two fragments "Hel" and "lo" join into one message, and
    // the frame after the close is never reported.
    ASSERT_EQ(events.size(), 5u);
    const WsFrameReader::Kind kinds[] = {WsFrameReader::Kind::Message, WsFrameReader::Kind::Message,
                                         WsFrameReader::Kind::Message, WsFrameReader::Kind::Ping,
                                         WsFrameReader::Kind::Close};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(events[i].kind, kinds[i]) << i;
    EXPECT_EQ(p[0], "Hello");
    EXPECT_EQ(p[1], "Hello");
    EXPECT_EQ(p[2], "Hello");
    // The text flag must come from the first fragment (opcode 1), because the one that ends the
    // message has the continuation opcode 0.
    EXPECT_TRUE(events[2].text);
    EXPECT_EQ(p[3], "Hello");
    // The close code is the first two payload bytes, high byte first: 0x03E9 = 3 * 256 + 233 =
    // 1001.
    EXPECT_EQ(events[4].code, 1001);
    EXPECT_EQ(r.Next().kind, WsFrameReader::Kind::NeedMore); // nothing after the close
}

TEST(NetWebSocketCodec, FramesSplitAnywhereAndWrittenFramesRoundTrip) {
    // These sizes sit on the edges of the three length forms: up to 125 in the second byte itself,
    // 126 to 65535 in two more bytes, and from 65536 in eight more. Size 0 checks a frame that is
    // all header.
    for (size_t size : {size_t(0), size_t(125), size_t(126), size_t(65535), size_t(65536)}) {
        std::string payload(size, 'q');
        for (bool masked : {false, true}) {
            std::vector<uint8_t> frame;
            WebSocket_WriteFrame(frame, reinterpret_cast<const uint8_t*>(payload.data()), size, masked,
                                 kOpBinary);
            // A masked frame has 4 more bytes for the key, so 65536 masked bytes need 10 + 4 = 14
            // bytes of header.
            size_t header = (size <= 125 ? 2 : size < 65536 ? 4 : 10) + (masked ? 4 : 0);
            ASSERT_EQ(frame.size(), header + size);
            // 0x82 is the final-fragment bit 0x80 together with the binary opcode 2, so each
            // payload goes out as a single frame.
            EXPECT_EQ(frame[0], 0x82);
            WsFrameReader r;
            // The cut is at least 1 and always short of the whole frame, even for the 2-byte empty
            // one, so the first Next can't have a full message.
            size_t cut = frame.size() / 2 > 3 ? 3 : frame.size() / 2; // inside the header
            r.Append(frame.data(), cut);
            EXPECT_EQ(r.Next().kind, WsFrameReader::Kind::NeedMore);
            r.Append(frame.data() + cut, frame.size() - cut);
            WsFrameReader::Event e = r.Next();
            ASSERT_EQ(e.kind, WsFrameReader::Kind::Message) << size;
            // The payload comes back the same whether masked or not, so the reader has undone the
            // mask the writer applied.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.data), e.length), payload);
            EXPECT_FALSE(e.text);
        }
    }
}

// The table's oversized frames consist of a header only, so they must be refused from the stated
// length, before any payload arrives.
TEST(NetWebSocketCodec, LengthsBeyondTheCapsAndBadFramesCloseTheConnection) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint16_t code;
    } cases[] = {
        {{0x82, 0x7F, 0x80, 0, 0, 0, 0, 0, 0, 0}, kCloseTooBig}, // 2^63 bytes
        {{0x82, 0x7F, 0, 0, 0, 0, 0x01, 0, 0, 1}, kCloseTooBig}, // 16 MiB + 1
        {{0x83, 0x00}, kCloseProtocol},                          // reserved opcode
        {{0x89, 0x7E, 0x00, 0x80}, kCloseProtocol},              // a ping longer than 125
        {{0x09, 0x00}, kCloseProtocol},                          // a fragmented ping
    };
    for (const Case& c : cases) {
        WsFrameReader r;
        std::vector<std::string> p;
        auto events = ReadAll(r, c.bytes, &p);
        // A single event shows that nothing was delivered ahead of the error. The reader then
        // stays stopped.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, WsFrameReader::Kind::Error);
        EXPECT_EQ(events[0].code, c.code);
        EXPECT_TRUE(r.Stopped());
    }
    // Fragments that together pass the cap are refused at the fragment that crosses it.
    WsFrameReader small(8);
    std::vector<uint8_t> bytes = {0x02, 0x05, 1, 2, 3, 4, 5, 0x80, 0x04, 1, 2, 3, 4};
    std::vector<std::string> p;
    auto events = ReadAll(small, bytes, &p);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, kCloseTooBig);
}

// Text without a scheme takes its security from defaultSecure, which also picks the default port:
// 443 if secure, otherwise 80. A missing path becomes "/", and a query stays part of the path.
TEST(NetWebSocketUrl, UrlsParseAsTheyShould) {
    struct Case {
        const char* text;
        bool defaultSecure, ok, secure;
        // The fields from here on are compared only when ok is true; in refused rows they are
        // fillers.
        const char* host;
        int port;
        const char* path;
    } cases[] = {
        {"ws://example.org", false, true, false, "example.org", 80, "/"},
        {"wss://example.org:8443/a/b?c=d", false, true, true, "example.org", 8443, "/a/b?c=d"},
        {"example.org", true, true, true, "example.org", 443, "/"},
        {"127.0.0.1:9000", false, true, false, "127.0.0.1", 9000, "/"},
        {"http://example.org", false, false, false, "", 0, ""},
        {"://example.org", false, false, false, "", 0, ""},
        {"ws://", false, false, false, "", 0, ""},
        {"ws://host:", false, false, false, "", 0, ""},
        {"ws://host:65536", false, false, false, "", 0, ""},
        {"ws://host:65535", false, true, false, "host", 65535, "/"},
        {"ws://host:80x", false, false, false, "", 0, ""},
        // Nothing that would end or break the request line: line breaks (added headers), blanks,
        // other control characters, in the path or in the host.
        {"ws://host/a\r\nX-Evil: 1", false, false, false, "", 0, ""},
        {"ws://host/a\nb", false, false, false, "", 0, ""},
        {"ws://host/a b", false, false, false, "", 0, ""},
        {"ws://host/a\tb", false, false, false, "", 0, ""},
        {"ws://host/a\x7f", false, false, false, "", 0, ""},
        {"ws://ho\rst/", false, false, false, "", 0, ""},
        {"ws://host/a%0D%0Ab", false, true, false, "host", 80, "/a%0D%0Ab"}, // escaped, it is text
    };
    for (const Case& c : cases) {
        WebSocketURL u;
        std::string error;
        ASSERT_EQ(WebSocketURL_Parse(c.text, c.defaultSecure, &u, &error), c.ok) << c.text;
        if (!c.ok) {
            // The message quotes the input unchanged, including any line breaks or control
            // characters in it.
            EXPECT_EQ(error, std::string("Invalid WebSocket URL '") + c.text + "'");
            continue;
        }
        EXPECT_EQ(u.secure, c.secure) << c.text;
        EXPECT_EQ(u.host, c.host);
        EXPECT_EQ(u.port, c.port);
        EXPECT_EQ(u.path, c.path);
    }
}

} // namespace
