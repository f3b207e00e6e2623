// The WebSocket client of sockets of types 6 (ws) and 7 (wss): our own on a non-blocking socket,
// with OpenSSL for wss (the peer's certificate and host name verified against the system's trust
// store). It runs on the main thread: every call advances its connection as far as it can without
// waiting (WaitForConnection waits on poll).
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>
#include "Files/Networking/Network_Wire.h"

class WebSocketClient {
  public:
    enum State { kConnecting = 0, kOpen = 1, kFailed = 2 };
    WebSocketClient(int32_t socketId, const netwire::WebSocketURL& url, const std::string& protocol);
    ~WebSocketClient();
    WebSocketClient(const WebSocketClient&) = delete;
    WebSocketClient& operator=(const WebSocketClient&) = delete;

    int GetState();
    int WaitForConnection(int milliseconds);
    bool Send(const void* data, size_t n, bool text);
    // The next whole message; the bytes stay valid until the next call.
    bool Receive(const uint8_t** data, size_t* n, bool* text);
    bool IsClosed();

  private:
    struct Impl;
    std::unique_ptr<Impl> m;
};
