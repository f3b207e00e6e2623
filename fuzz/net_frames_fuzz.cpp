// Fuzz target: a peer's byte stream through the framed-protocol splitter, fed in reads of the
// sizes the first byte picks and in the modes a connection passes through, and the same bytes as
// one datagram.
#include <cstdint>
#include <vector>
#include <cstring>
#include "Files/Networking/Network_Wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    size_t chunk = 1 + data[0] % 64;
    const uint8_t* bytes = data + 1;
    size_t n = size - 1;
    netwire::KwsSplitter splitter;
    uint32_t sum = 0;
    for (size_t at = 0; at < n; at += chunk) {
        size_t take = n - at < chunk ? n - at : chunk;
        splitter.Append(bytes + at, take);
        for (;;) {
            const uint8_t* message = nullptr;
            uint32_t length = 0;
            auto mode = (data[0] & 0xC0) == 0x40 ? netwire::KwsSplitter::Mode::HandshakeAnswer
                                                 : netwire::KwsSplitter::Mode::Framed;
            auto r = splitter.Next(mode, &message, &length);
            if (r == netwire::KwsSplitter::Result::Violation) {
                splitter.Clear();
                break;
            }
            if (r != netwire::KwsSplitter::Result::Message) break;
            for (uint32_t i = 0; i < length; ++i) // every byte handed out must be readable
                sum += message[i];
        }
    }
    const uint8_t* payload = nullptr;
    uint32_t length = 0;
    netwire::UnpackDatagram(bytes, static_cast<uint32_t>(n), &payload, &length);
    for (uint32_t i = 0; i < length; ++i)
        sum += payload[i];
    volatile uint32_t sink = sum; // keeps the reads from being optimised away
    (void)sink;
    return 0;
}
