// Fuzz target: datagrams from reliable-UDP peers through the receiving side (checksum, kinds,
// acknowledgements, duplicates, the peer table) with the timers run between them. The input is a
// list of records: a control byte, a length byte, then that many bytes. The control byte picks the
// sender (one of four ports), whether the bytes are sent as they are or as the type, sequence and
// body of a packet with a true checksum (so that most records get past the check), whether the
// timers run after it, and whether the game sends a reliable packet of its own first (so that
// acknowledgements find something to clear). Every input must end cleanly and leave nothing behind.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "Files/Networking/Rely.h"
#include "fuzz_init.h"

namespace {
int SentDatagrams(int32_t, const char*, int, const uint8_t* data, size_t n) {
    volatile uint8_t sink = n ? data[n - 1] : 0; // every byte handed to the system must be readable
    (void)sink;
    return 0;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInitOnce();
    static TErrStreamConsole quiet;
    DebugConsole = &quiet;
    quiet.Clear();
    static bool routed = (Rely_SetSendRoutine(&SentDatagrams), true);
    (void)routed;
    uint32_t sum = 0;
    for (size_t at = 0; at + 2 <= size;) {
        const uint8_t control = data[at];
        const size_t n = std::min<size_t>(data[at + 1], size - at - 2);
        const uint8_t* bytes = data + at + 2;
        at += 2 + n;
        const int port = 9000 + (control & 3);
        if (control & 0x10) {
            const uint8_t body[3] = {control, 1, 2};
            Rely_Send(7, "127.0.0.1", port, body, sizeof body);
        }
        std::vector<uint8_t> datagram(bytes, bytes + n);
        if ((control & 4) && n >= 5) {
            uint32_t sequence;
            memcpy(&sequence, bytes + 1, 4);
            datagram = Rely_BuildPacket(bytes[0], sequence, bytes + 5, n - 5);
            if (!Rely_ChecksumOk(datagram.data(), datagram.size())) abort();
        }
        const uint8_t* payload = nullptr;
        uint32_t length = 0;
        if (Rely_Receive(7, datagram.data(), static_cast<uint32_t>(datagram.size()), "127.0.0.1", port,
                         &payload, &length)) {
            if (payload < datagram.data() || payload + length > datagram.data() + datagram.size()) abort();
            for (uint32_t i = 0; i < length; ++i)
                sum += payload[i];
        }
        if (control & 8) Rely_Update();
        if (Rely_PeerCount() > kRelyMaxPeers) abort();
    }
    Rely_ForgetSocket(7);
    if (Rely_PeerCount() != 0 || Rely_PendingCount() != 0) abort();
    Rely_Reset();
    volatile uint32_t sink = sum;
    (void)sink;
    return 0;
}
