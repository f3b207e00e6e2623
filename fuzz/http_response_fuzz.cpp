// Fuzz target: whole HTTP responses (status line, headers, body) as a server may send them, read by
// the runner's transport and delivered as the request builtins deliver them: http_get's text,
// http_request's buffer and http_get_file's file, picked by the first byte. A server of the
// target's own on 127.0.0.1 answers every connection with the rest of the input and closes.
//
// The process first moves into a network namespace of its own with only the loopback device: a
// response's redirect may name any address, and none may be reached from here. Where no namespace
// can be made the target reads nothing.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Register.h"
#include "Files/IO/HttpTransport.h"
#include "Files/Support/DS_Registry.h"
#include "fuzz_files.h"

namespace {

bool IsolateNetwork() {
    if (unshare(CLONE_NEWNET) != 0) return false;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq request{};
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    return up;
}

// Answers each connection, once its request head arrived, with the current response, then closes.
class OneShotServer {
  public:
    OneShotServer() {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(m_listen, 16) != 0 || getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            abort();
        m_url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/r";
        std::thread([this] { Loop(); }).detach();
    }
    void Set(const uint8_t* data, size_t size) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_response.assign(reinterpret_cast<const char*>(data), size);
    }
    const std::string& Url() const { return m_url; }

  private:
    void Loop() {
        for (;;) {
            int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::string head;
            char buf[2048];
            while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
                ssize_t n = recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                head.append(buf, static_cast<size_t>(n));
            }
            std::string response;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                response = m_response;
            }
            for (size_t sent = 0; sent < response.size();) {
                ssize_t n = send(fd, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<size_t>(n);
            }
            close(fd);
        }
    }
    int m_listen = -1;
    std::string m_url;
    std::mutex m_lock;
    std::string m_response;
};

RValue Text(const char* text) {
    RValue v{};
    SetStringValue(&v, text);
    return v;
}

void Call(const char* name, RValue* args, int argc) {
    int32_t index = -1;
    if (!FindFunctionIndex(name, &index)) abort();
    RValue result{};
    result.kind = KIND_UNDEFINED;
    g_BuiltinFunctions[index].routine(result, nullptr, nullptr, argc, args);
    FreeValue(&result);
    for (int i = 0; i < argc; ++i)
        FreeValue(&args[i]);
}

bool g_Isolated = false;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_Isolated = IsolateNetwork();
    if (!g_Isolated) fprintf(stderr, "http_response: no network namespace of its own; no input is read\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!g_Isolated || size < 1) return 0;
    static const std::string save = fuzz_files::SaveFolder();
    static bool registered = (RegisterAllBuiltins(), HttpTransport_SetTimeouts(2000, 2000), true);
    (void)registered;
    static OneShotServer server;
    server.Set(data + 1, size - 1);
    const std::string& url = server.Url();
    int32_t buffer = -1;
    switch (data[0] % 3) {
    case 0: {
        RValue args[] = {Text(url.c_str())};
        Call("http_get", args, 1);
        break;
    }
    case 1: {
        buffer = Buffer_Create(0, BUFFER_GROW, 1);
        Buffer_Get(buffer)->m_position = 0;
        const int32_t headers = DS_CreateMapFromPairs(0);
        RValue args[4] = {Text(url.c_str()), Text("GET"), {}, {}};
        InitReal(&args[2], headers);
        InitRefValue(&args[3], REF_BUFFER, buffer);
        Call("http_request", args, 4);
        break;
    }
    default: {
        RValue args[] = {Text(url.c_str()), Text("dl/file.bin")};
        Call("http_get_file", args, 2);
        break;
    }
    }
    // Every response ends (the server closes after it): a transfer still running after the
    // transport's own time limits is a hang.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (AsyncRequests_Pending() > 0) {
        if (std::chrono::steady_clock::now() > end) abort();
        AsyncRequests_Dispatch();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (buffer >= 0) Buffer_Free(buffer);
    DS_FreeAll();
    ScriptError_Reset();
    return 0;
}
