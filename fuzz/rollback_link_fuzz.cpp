// Fuzz target: the byte stream of a network rollback peer. An input whose first byte has its high
// bit clear is cut into framed messages (reads of the sizes that byte picks), each payload through
// the link's message parser with the input size the second byte picks: whatever parses must hold
// what its kind promises (an input of the agreed size, preferences within their limit). Any other
// input goes to a real link over the loopback: the game connects, the peer greets it with the same
// set-up and then sends the input's bytes, and the game runs frames (polls, local inputs, rollbacks
// and checksum reports) on what the link made of them. Nothing may be read outside the bytes, and
// every input must end with the frames run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "Files/Code/Code_Console.h"
#include "Files/Networking/Network_Wire.h"
#include "multiplayer/lib/NetworkBackend.h"

namespace {
using namespace Rollback;

// A game of one counter that adds the players' first input bytes each frame.
class CounterGame : public SessionListener {
  public:
    Backend* backend = nullptr;
    int32_t inputSize = 1;
    int32_t counter = 0;
    bool SaveState(uint8_t** state, int32_t* size, uint8_t** ids, int32_t* idSize) override {
        *state = AllocateBuffer(4);
        memcpy(*state, &counter, 4);
        *size = 4;
        *ids = nullptr;
        *idSize = 0;
        return true;
    }
    bool LoadState(const uint8_t* state, int32_t size, const uint8_t*, int32_t) override {
        if (size == 4) memcpy(&counter, state, 4);
        return true;
    }
    bool CompressState(const uint8_t*, uint32_t, uint8_t**, uint32_t*) override { return false; }
    bool DecompressState(const uint8_t*, uint32_t, uint8_t**, uint32_t*) override { return false; }
    bool LogState(const char*, const uint8_t*, int32_t) override { return false; }
    bool CompareStates(const uint8_t*, int32_t, const uint8_t*, int32_t) override { return true; }
    uint8_t* AllocateBuffer(uint32_t size) override { return new uint8_t[size ? size : 1]; }
    void FreeBuffer(uint8_t* memory) override { delete[] memory; }
    bool AdvanceFrame() override {
        std::vector<uint8_t> in(static_cast<size_t>(2 * inputSize), 0);
        int32_t flags = -1;
        if (backend->SynchronizeInputs(in.data(), 2 * inputSize, &flags) != Ok) return false;
        counter += in[0] + in[static_cast<size_t>(inputSize)];
        backend->AdvanceFrame();
        return true;
    }
    bool OnEvent(const SessionEvent&) override { return true; }
    bool AvatarsReady() override { return true; }
};

void PutS32(std::vector<uint8_t>& out, int32_t v) {
    uint8_t b[4];
    memcpy(b, &v, 4);
    out.insert(out.end(), b, b + 4);
}

void Parse(const uint8_t* data, size_t size) {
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
            NetMessage m;
            if (!ParseNetMessage(message, length, inputSize, &m)) continue;
            if (m.type == kMsgInput && (m.frame < 0 || m.bytes.size() != size_t(inputSize))) abort();
            if (m.type == kMsgPrefs && m.bytes.size() > size_t(kMaxPrefsBytes)) abort();
            for (uint8_t b : m.bytes)
                sum += b;
        }
    }
    volatile uint32_t sink = sum;
    (void)sink;
}

// A listening socket on a free loopback port, made once.
int Listener(int* port) {
    static int fd = -1, bound = 0;
    if (fd < 0) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof at;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(fd, 8) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&at), &n) != 0)
            abort();
        bound = ntohs(at.sin_port);
    }
    *port = bound;
    return fd;
}

void Session(const uint8_t* data, size_t size) {
    static TErrStreamConsole quiet;
    DebugConsole = &quiet;
    quiet.Clear();
    const int32_t inputSize = 1 + data[1] % 8, delay = data[0] & 3;
    NetworkConfig config;
    config.localPlayer = 1;
    const int listener = Listener(&config.port);
    CounterGame game;
    game.inputSize = inputSize;
    NetworkBackend link(&game, 2, inputSize, delay, false, false, config);
    game.backend = &link;
    int peer = -1;
    for (int i = 0; i < 100 && peer < 0; ++i) {
        link.Poll();
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 10) == 1) peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (peer < 0) return;
    // The peer ends with a reset: no connection of the thousands a run makes waits out TIME_WAIT.
    linger reset{1, 0};
    setsockopt(peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    std::vector<uint8_t> hello{kMsgHello};
    for (int32_t v : {0, 2, inputSize, delay})
        PutS32(hello, v);
    std::vector<uint8_t> stream(netwire::kHeaderSize);
    netwire::WriteHeader(stream.data(), static_cast<uint32_t>(hello.size()));
    stream.insert(stream.end(), hello.begin(), hello.end());
    stream.insert(stream.end(), data + 2, data + size);
    (void)!send(peer, stream.data(), stream.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    for (int frame = 0; frame < 24; ++frame) {
        link.Poll();
        std::vector<uint8_t> local(static_cast<size_t>(inputSize), static_cast<uint8_t>(frame));
        if (link.AddLocalInput(0, local.data(), inputSize) == Ok) game.AdvanceFrame();
    }
    close(peer);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    if (data[0] & 0x80)
        Session(data, size);
    else
        Parse(data, size);
    return 0;
}
