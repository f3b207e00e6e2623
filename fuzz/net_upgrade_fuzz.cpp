// Fuzz target: an HTTP head as a WebSocket peer sends it: the server's upgrade-request reader on
// every prefix length the first byte picks, the head reader the client uses for the reply, and the
// bytes as a WebSocket URL.
#include <cstdint>
#include <string>
#include "Files/Networking/Network_Wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const char* text = reinterpret_cast<const char*>(data + 1);
    size_t n = size - 1;
    size_t step = 1 + data[0] % 97;
    for (size_t cut = 0; cut <= n; cut += step) {
        std::string key;
        const char* reason = nullptr;
        if (netwire::ParseUpgradeRequest(text, cut, &key, &reason) == netwire::HeadResult::Complete)
            (void)netwire::WebSocketAcceptKey(key);
    }
    netwire::HttpHead head;
    if (netwire::ParseHttpHead(text, n, &head) == netwire::HeadResult::Complete) {
        if (const std::string* v = head.Find("Connection")) (void)netwire::HeaderHasToken(*v, "upgrade");
    }
    netwire::WebSocketURL url;
    std::string error;
    netwire::WebSocketURL_Parse(std::string(text, n), data[0] & 1, &url, &error);
    return 0;
}
