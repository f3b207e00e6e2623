// Fuzz target: a WebSocket peer's byte stream through the frame reader, in reads of the sizes the
// first byte picks, with a small message cap so that the caps are reached too.
#include <cstdint>
#include <vector>
#include "Files/Networking/Network_Wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    size_t chunk = 1 + data[0] % 32;
    netwire::WsFrameReader reader(data[0] & 0x80 ? 4096 : netwire::kMaxMessage);
    uint32_t sum = 0;
    for (size_t at = 1; at < size; at += chunk) {
        size_t take = size - at < chunk ? size - at : chunk;
        reader.Append(data + at, take);
        for (;;) {
            netwire::WsFrameReader::Event e = reader.Next();
            if (e.kind == netwire::WsFrameReader::Kind::NeedMore) break;
            for (size_t i = 0; i < e.length; ++i)
                sum += e.data[i];
            if (e.kind == netwire::WsFrameReader::Kind::Ping) {
                std::vector<uint8_t> pong;
                netwire::WebSocket_WriteFrame(pong, e.data, e.length, true, netwire::kOpPong);
            }
        }
    }
    volatile uint32_t sink = sum; // keeps the reads from being optimised away
    (void)sink;
    return 0;
}
