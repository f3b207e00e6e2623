// Loopback echo of framed messages (64 B and 64 KiB; alternating, also 4 KiB and 1 MiB) through the
// runner's socket layer and frame splitter, against a plain blocking C client doing the same exchange
// with the same echo peer in the same run; 1,000 clients connecting at once to one server of the socket
// table; and received messages handed on, delivered and echoed with 1k, 10k and 100k of them waiting.
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <benchmark/benchmark.h>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include "Files/Code/Code_Register.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/Networking/Network_Functions.h"
#include "Files/Networking/Network_Wire.h"
#include "Files/Networking/zpServer.h"
#include "Files/Networking/zpSocket.h"
#include "bench_support.h"

namespace {

int Messages() {
    return bench_support::Smoke() ? 100 : 10000;
}

bool ReadAll(int fd, void* to, size_t n) {
    uint8_t* p = static_cast<uint8_t*>(to);
    while (n > 0) {
        ssize_t r = recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool WriteAll(int fd, const void* from, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(from);
    while (n > 0) {
        ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// A plain blocking echo peer of framed messages on a loopback port; each connection is served on a
// thread of its own, so two clients can take turns.
struct EchoPeer {
    int listener = -1;
    int port = 0;
    std::thread thread;
    std::vector<std::thread> served;
    EchoPeer() {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
        listen(listener, 4);
        thread = std::thread([this] {
            for (;;) {
                int c = accept(listener, nullptr, nullptr);
                if (c < 0) return;
                served.emplace_back([c] { Serve(c); });
            }
        });
    }
    static void Serve(int c) {
        int one = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::vector<uint8_t> buffer;
        uint8_t header[12];
        while (ReadAll(c, header, 12)) {
            uint32_t n = netwire::ReadU32(header + 8);
            buffer.resize(12 + n);
            memcpy(buffer.data(), header, 12);
            if (!ReadAll(c, buffer.data() + 12, n) || !WriteAll(c, buffer.data(), buffer.size())) break;
        }
        close(c);
    }
    ~EchoPeer() {
        shutdown(listener, SHUT_RDWR);
        close(listener);
        thread.join();
        for (std::thread& t : served)
            t.join();
    }
};

EchoPeer& Peer() {
    static EchoPeer peer;
    return peer;
}

void Report(benchmark::State& state, size_t size) {
    double messages = static_cast<double>(state.iterations()) * Messages();
    state.counters["msg/s"] = benchmark::Counter(messages, benchmark::Counter::kIsRate);
    state.counters["MB/s"] =
        benchmark::Counter(messages * static_cast<double>(size) / 1e6, benchmark::Counter::kIsRate);
}

// The runner's side of the exchange: zpSocket::SendFramed out (header and payload in one call,
// the rest queued when the system takes less), reads into the splitter back.
struct RunnerClient {
    zpSocket s;
    std::vector<uint8_t> payload;
    explicit RunnerClient(size_t size) : payload(size, 0x42) {
        Network_EnsureStarted();
        s.Init(eSocketType_tcp);
        s.AllocReceiveBuffer(65536);
    }
    bool Connect() { return s.Connect("127.0.0.1", Peer().port) == 0; }
    // One message there and back; false when the connection failed.
    bool Echo() {
        if (s.SendFramed(payload.data(), static_cast<int>(payload.size())) < 0) return false;
        for (;;) {
            // As a frame's network step: queued bytes go out when the system takes them, and what
            // arrived is read straight into the splitter (ProcessStream's reads).
            pollfd p{s.m_handle, static_cast<short>(POLLIN | (s.QueuedBytes() ? POLLOUT : 0)), 0};
            poll(&p, 1, 1000);
            if (s.QueuedBytes() && !s.FlushWrites()) return false;
            s.ReadIntoSplitter(kNetReadPerStep);
            if (s.m_peerClosed) return false;
            const uint8_t* d;
            uint32_t n;
            if (s.m_splitter.Next(netwire::KwsSplitter::Mode::Framed, &d, &n) ==
                netwire::KwsSplitter::Result::Message)
                return true;
        }
    }
};

// The plain blocking C client.
struct PlainClient {
    int fd = -1;
    std::vector<uint8_t> out, in;
    explicit PlainClient(size_t size) : out(12 + size, 0x42), in(12 + size) {
        netwire::WriteHeader(out.data(), static_cast<uint32_t>(size));
    }
    ~PlainClient() {
        if (fd >= 0) close(fd);
    }
    bool Connect() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(Peer().port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    bool Echo() { return WriteAll(fd, out.data(), out.size()) && ReadAll(fd, in.data(), in.size()); }
};

void BM_FramedEchoRunner(benchmark::State& state) {
    size_t size = static_cast<size_t>(state.range(0));
    RunnerClient c(size);
    if (!c.Connect()) {
        state.SkipWithError("connect failed");
        return;
    }
    for (auto _ : state)
        for (int m = 0; m < Messages(); ++m)
            if (!c.Echo()) break;
    Report(state, size);
}

void BM_FramedEchoPlainC(benchmark::State& state) {
    size_t size = static_cast<size_t>(state.range(0));
    PlainClient c(size);
    if (!c.Connect()) {
        state.SkipWithError("connect failed");
        return;
    }
    for (auto _ : state)
        for (int m = 0; m < Messages(); ++m)
            if (!c.Echo()) break;
    Report(state, size);
}

// Both clients connected at once, taking turns a batch of messages at a time (each goes first every
// other round); counters: each side's time per message and "runner_over_c", the ratio, and the
// ratio of the client thread's CPU time, "cpu_runner_over_c".
void BM_FramedEchoAlternating(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    // About 16 MiB a batch, from 20 to 2,000 messages.
    const int batch = bench_support::Smoke()
                          ? 5
                          : static_cast<int>(std::clamp<size_t>((16u << 20) / (size + 12), 20, 2000));
    RunnerClient runner(size);
    PlainClient plain(size);
    if (!runner.Connect() || !plain.Connect()) {
        state.SkipWithError("connect failed");
        return;
    }
    double ours = 0, theirs = 0, oursCpu = 0, theirsCpu = 0;
    int64_t rounds = 0;
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            const bool runnerSide = (side == 0) == (rounds % 2 == 0);
            const auto t0 = std::chrono::steady_clock::now();
            const double cpu0 = bench_support::ThreadSeconds();
            for (int m = 0; m < batch; ++m)
                if (!(runnerSide ? runner.Echo() : plain.Echo())) {
                    state.SkipWithError("echo failed");
                    return;
                }
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
            (runnerSide ? ours : theirs) += took.count();
            (runnerSide ? oursCpu : theirsCpu) += bench_support::ThreadSeconds() - cpu0;
        }
        ++rounds;
    }
    const double messages = static_cast<double>(rounds) * batch;
    state.counters["runner_us"] = 1e6 * ours / messages;
    state.counters["c_us"] = 1e6 * theirs / messages;
    state.counters["runner_over_c"] = theirs > 0 ? ours / theirs : 0;
    // The client thread's own CPU time (the system calls and copies, not the waits for the peer).
    state.counters["cpu_runner_over_c"] = theirsCpu > 0 ? oursCpu / theirsCpu : 0;
}

BENCHMARK(BM_FramedEchoRunner)->Arg(64)->Arg(65536)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FramedEchoPlainC)->Arg(64)->Arg(65536)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FramedEchoAlternating)
    ->Arg(64)
    ->Arg(4096)
    ->Arg(65536)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(bench_support::Smoke() ? 1 : 20);

// 1,000 clients connect at once; the time until the server has accepted every one.
void BM_ThousandClientsConnect(benchmark::State& state) {
    int clients = bench_support::Smoke() ? 50 : 1000;
    rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    Network_EnsureStarted();
    for (auto _ : state) {
        state.PauseTiming();
        Network_Shutdown();
        int32_t slot = Network_AllocSlot();
        zpServer* server = new zpServer(true);
        Network_Entry(slot)->server = server;
        if (server->Open(eSocketType_tcp, 0, 1014, false) != 0) {
            state.SkipWithError("no server");
            return;
        }
        server->SetId(slot);
        sockaddr_storage bound{};
        socklen_t n = sizeof bound;
        getsockname(server->m_listen->m_handle, reinterpret_cast<sockaddr*>(&bound), &n);
        int port = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                               : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
        std::vector<int> fds;
        state.ResumeTiming();
        for (int i = 0; i < clients; ++i) {
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
            fds.push_back(fd);
            if (i % 64 == 63) server->Process(); // the backlog drains while clients keep coming
        }
        while (server->m_clientCount < clients)
            server->Process();
        state.PauseTiming();
        for (int fd : fds)
            close(fd);
        Network_Shutdown();
        state.ResumeTiming();
    }
    state.counters["clients"] = clients;
}
BENCHMARK(BM_ThousandClientsConnect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

namespace {

// A socket of the table (the game's) joined to a peer end that a thread drains, for the benchmarks
// of received messages.
struct TableSocketPair {
    int32_t slot = -1;
    zpSocket* socket = nullptr;
    int peer = -1;
    std::atomic<bool> stop{false};
    std::thread drainer;
    TableSocketPair() {
        static const bool registered = (RegisterAllBuiltins(), true);
        (void)registered;
        Network_Shutdown();
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
        peer = fds[1];
        slot = Network_AllocSlot();
        socket = new zpSocket();
        socket->Init(eSocketType_tcp);
        socket->m_id = slot;
        socket->AllocReceiveBuffer(65536);
        socket->m_handle = fds[0];
        Network_Entry(slot)->socket = socket;
        drainer = std::thread([this] {
            uint8_t sink[65536];
            while (!stop.load()) {
                pollfd p{peer, POLLIN, 0};
                if (poll(&p, 1, 10) > 0 && recv(peer, sink, sizeof sink, 0) <= 0) return;
            }
        });
    }
    ~TableSocketPair() {
        stop = true;
        drainer.join();
        Network_Shutdown();
        AsyncRequests_Clear();
        close(peer);
    }
};

zpSocket* g_echoTo = nullptr;
int64_t g_delivered = 0;
// Echoes each delivered message back to its socket, as a game's Async event would.
void EchoObserver(int32_t, int32_t) {
    ++g_delivered;
    if (g_echoTo) g_echoTo->SendFramed("", 0);
}

// Messages waiting in a socket when the frames begin: each frame's network step hands on its share,
// the asynchronous step delivers them and the observer echoes each. The cost per message stays the
// same whatever the backlog.
void BM_ReceiveAndEchoBacklog(benchmark::State& state) {
    const int64_t backlog = state.range(0);
    TableSocketPair pair;
    if (!pair.socket) {
        state.SkipWithError("no socket pair");
        return;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(backlog) * netwire::kHeaderSize);
    for (int64_t i = 0; i < backlog; ++i)
        netwire::WriteHeader(bytes.data() + i * netwire::kHeaderSize, 0);
    g_AsyncEventObserver = &EchoObserver;
    g_echoTo = pair.socket;
    int64_t frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        pair.socket->m_splitter.Append(bytes.data(), bytes.size());
        pair.socket->m_backlog = true;
        g_delivered = 0;
        state.ResumeTiming();
        while (g_delivered < backlog) {
            Network_Process();
            AsyncRequests_Dispatch();
            ++frames;
        }
    }
    g_AsyncEventObserver = nullptr;
    g_echoTo = nullptr;
    const double messages = static_cast<double>(state.iterations()) * static_cast<double>(backlog);
    state.counters["msg/s"] = benchmark::Counter(messages, benchmark::Counter::kIsRate);
    state.counters["ns/msg"] =
        benchmark::Counter(messages * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["frames"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ReceiveAndEchoBacklog)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Events of received messages already waiting undelivered (each holding its buffer and its map):
// one more message costs the same however many wait.
void BM_ReceiveWithEventsWaiting(benchmark::State& state) {
    const int64_t waiting = state.range(0);
    TableSocketPair pair;
    if (!pair.socket) {
        state.SkipWithError("no socket pair");
        return;
    }
    for (int64_t i = 0; i < waiting; ++i)
        pair.socket->DeliverData(0, nullptr, -1);
    constexpr int kBatch = 1000;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            pair.socket->DeliverData(0, nullptr, -1);
        state.PauseTiming();
        // Back to the same backlog: the newest events go (the oldest keep their low slots).
        AsyncRequests_Clear();
        for (int64_t i = 0; i < waiting; ++i)
            pair.socket->DeliverData(0, nullptr, -1);
        state.ResumeTiming();
    }
    const double messages = static_cast<double>(state.iterations()) * kBatch;
    state.counters["msg/s"] = benchmark::Counter(messages, benchmark::Counter::kIsRate);
    state.counters["ns/msg"] =
        benchmark::Counter(messages * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReceiveWithEventsWaiting)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
