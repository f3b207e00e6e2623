// A tiny HTTP/1.1 server for the HTTP tests, on 127.0.0.1 and a port the system picks. One thread
// accepts; each connection gets a thread that reads one request and answers by its path, then
// closes. Paths:
//   /text/<body>   200 with that body          /empty   200 with no body
//   /status/<n>    status n, body "status"     /dup     the header X-Dup twice, body "d"
//   /echo          the whole request as the body (request line, headers, body)
//   /big/<n>       200 with n bytes ("0123456789" repeated), announced by Content-Length
//   /slow          200, half the body, a pause of 300 ms, the other half
//   /hold          nothing until Release() (or the server stops); then 200 "held"
//   /announce/<n>  headers announcing n bytes, then nothing until Release() (or the server stops)
//   /redirect      302 to /text/moved
//   /silent        headers never come (the client's timeout ends it)
//   /cut/<n>       200 announcing 100,000 bytes, of which n come before the connection closes
//   /overlong/<n>  200 announcing n bytes (any digits), of which 5 come before the connection closes
//   /endless       200 without a length and a body that never ends (until the client goes)
//   /setcookie/<c> 200 with "Set-Cookie: <c>; Path=/", body "set"
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace files_test {

class LocalHttpServer {
  public:
    LocalHttpServer() {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(m_listen, 64);
        socklen_t len = sizeof addr;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_acceptor = std::thread([this] { AcceptLoop(); });
    }
    ~LocalHttpServer() {
        m_stopping = true;
        Release();
        shutdown(m_listen, SHUT_RDWR);
        close(m_listen);
        m_acceptor.join();
        std::lock_guard<std::mutex> lock(m_lock);
        for (std::thread& t : m_workers)
            t.join();
    }
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    void Release() {
        std::lock_guard<std::mutex> lock(m_holdLock);
        m_released = true;
        m_holdWake.notify_all();
    }
    int MaxConcurrent() const { return m_maxConcurrent.load(); }
    int Held() const { return m_held.load(); }
    int Requests() const { return m_requests.load(); }

  private:
    void AcceptLoop() {
        for (;;) {
            int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (m_stopping) return;
                continue;
            }
            std::lock_guard<std::mutex> lock(m_lock);
            m_workers.emplace_back([this, fd] { Serve(fd); });
        }
    }

    static void Send(int fd, const std::string& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<size_t>(n);
        }
    }
    static std::string Response(const std::string& status, const std::string& body,
                                const std::string& extra = "") {
        return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
               "Connection: close\r\n\r\n" + body;
    }

    void Serve(int fd) {
        int now = ++m_concurrent;
        for (int seen = m_maxConcurrent.load();
             now > seen && !m_maxConcurrent.compare_exchange_weak(seen, now);) {
        }
        ++m_requests;
        std::string request;
        char buf[4096];
        size_t headerEnd = std::string::npos;
        while (headerEnd == std::string::npos) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            request.append(buf, static_cast<size_t>(n));
            headerEnd = request.find("\r\n\r\n");
        }
        if (headerEnd != std::string::npos) {
            size_t length = 0;
            for (const char* name : {"Content-Length: ", "content-length: "}) {
                size_t at = request.find(name);
                if (at != std::string::npos && at < headerEnd)
                    length = std::stoul(request.substr(at + strlen(name)));
            }
            while (request.size() < headerEnd + 4 + length) {
                ssize_t n = recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, static_cast<size_t>(n));
            }
            Answer(fd, request);
        }
        --m_concurrent;
        close(fd);
    }

    void Answer(int fd, const std::string& request) {
        size_t sp = request.find(' ');
        std::string path = request.substr(sp + 1, request.find(' ', sp + 1) - sp - 1);
        auto starts = [&](const char* p) { return path.compare(0, strlen(p), p) == 0; };
        if (starts("/text/")) {
            Send(fd, Response("200 OK", path.substr(6)));
        } else if (path == "/empty") {
            Send(fd, Response("200 OK", ""));
        } else if (starts("/status/")) {
            Send(fd, Response(path.substr(8) + " Status", "status"));
        } else if (path == "/dup") {
            Send(fd, Response("200 OK", "d", "X-Dup: first\r\nX-Dup: second\r\n"));
        } else if (path == "/echo") {
            Send(fd, Response("200 OK", request));
        } else if (starts("/big/")) {
            std::string body;
            size_t n = std::stoul(path.substr(5));
            while (body.size() < n)
                body += "0123456789";
            body.resize(n);
            Send(fd, Response("200 OK", body));
        } else if (path == "/slow") {
            std::string body(2000, 's');
            std::string all = Response("200 OK", body);
            Send(fd, all.substr(0, all.size() - 1000));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            Send(fd, all.substr(all.size() - 1000));
        } else if (path == "/hold") {
            ++m_held;
            std::unique_lock<std::mutex> lock(m_holdLock);
            m_holdWake.wait(lock, [this] { return m_released || m_stopping; });
            lock.unlock();
            Send(fd, Response("200 OK", "held"));
        } else if (starts("/announce/")) {
            Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + path.substr(10) + "\r\n\r\n");
            ++m_held;
            std::unique_lock<std::mutex> lock(m_holdLock);
            m_holdWake.wait(lock, [this] { return m_released || m_stopping; });
        } else if (path == "/redirect") {
            Send(fd, Response("302 Found", "", "Location: /text/moved\r\n"));
        } else if (starts("/cut/")) {
            const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n";
            Send(fd, head + std::string(std::stoul(path.substr(5)), 'c'));
        } else if (starts("/overlong/")) {
            Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + path.substr(10) +
                         "\r\nConnection: close\r\n\r\nhello");
        } else if (path == "/endless") {
            Send(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
            const std::string chunk(65536, 'e');
            while (!m_stopping && send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
            }
        } else if (starts("/setcookie/")) {
            Send(fd, Response("200 OK", "set", "Set-Cookie: " + path.substr(11) + "; Path=/\r\n"));
        } else if (path == "/silent") {
            std::unique_lock<std::mutex> lock(m_holdLock);
            m_holdWake.wait_for(lock, std::chrono::seconds(20), [this] { return m_stopping.load(); });
        } else {
            Send(fd, Response("404 Not Found", "none"));
        }
    }

    int m_listen = -1;
    int m_port = 0;
    std::thread m_acceptor;
    std::mutex m_lock;
    std::vector<std::thread> m_workers;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_concurrent{0}, m_maxConcurrent{0}, m_held{0}, m_requests{0};
    std::mutex m_holdLock;
    std::condition_variable m_holdWake;
    bool m_released = false;
};

} // namespace files_test
