// Fuzz target: the byte stream of a network rollback peer: framed messages cut from reads of the
// sizes the first byte picks, each payload through the link's message parser with the input size
// the second byte picks. Whatever parses must hold what its kind promises (an input of the agreed
// size, preferences within their limit); nothing may be read outside the bytes.
#include <cstdint>
#include <cstdlib>
#include "Files/Networking/Network_Wire.h"
#include "multiplayer/lib/NetworkBackend.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t chunk = 1 + data[0] % 64;
    const int32_t inputSize = data[1] % 32;
    netwire::KwsSplitter splitter;
    uint32_t sum = 0;
    for (size_t at = 2; at < size; at += chunk) {
        splitter.Append(data + at, std::min(chunk, size - at));
        for (;;) {
            const uint8_t* message = nullptr;
            uint32_t length = 0;
            const auto r = splitter.Next(netwire::KwsSplitter::Mode::Framed, &message, &length);
            if (r == netwire::KwsSplitter::Result::Violation) {
                splitter.Clear();
                break;
            }
            if (r != netwire::KwsSplitter::Result::Message) break;
            Rollback::NetMessage m;
            if (!Rollback::ParseNetMessage(message, length, inputSize, &m)) continue;
            if (m.type == Rollback::kMsgInput && (m.frame < 0 || m.bytes.size() != size_t(inputSize)))
                abort();
            if (m.type == Rollback::kMsgPrefs && m.bytes.size() > size_t(Rollback::kMaxPrefsBytes)) abort();
            for (uint8_t b : m.bytes)
                sum += b;
        }
    }
    volatile uint32_t sink = sum;
    (void)sink;
    return 0;
}
