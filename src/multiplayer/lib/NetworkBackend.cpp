#include "multiplayer/lib/NetworkBackend.h"
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include "Files/Code/Code_Console.h"
#include "Files/Networking/Network_Functions.h"
#include "Files/Networking/Network_Wire.h"
#include "Files/Networking/zpSocket.h"
#include "Platform/Timing.h"

namespace Rollback {

namespace {
void PutS32(std::vector<uint8_t>& out, int32_t v) {
    uint8_t b[4];
    memcpy(b, &v, 4);
    out.insert(out.end(), b, b + 4);
}
int32_t GetS32(const uint8_t* p) {
    int32_t v;
    memcpy(&v, p, 4);
    return v;
}
} // namespace

bool ParseNetworkConfig(const std::string& peer, const std::string& player, NetworkConfig* out,
                        std::string* error) {
    size_t colon = peer.rfind(':');
    if (peer.empty() || colon == std::string::npos || colon == 0) {
        *error = "no peer address";
        return false;
    }
    char* end = nullptr;
    long port = strtol(peer.c_str() + colon + 1, &end, 10);
    if (!end || *end || port < 1 || port > 65535) {
        *error = "bad peer port";
        return false;
    }
    if (player != "0" && player != "1") {
        *error = "the local player must be 0 or 1";
        return false;
    }
    out->host = peer.substr(0, colon);
    out->port = static_cast<int32_t>(port);
    out->localPlayer = player == "1" ? 1 : 0;
    return true;
}

bool ParseNetMessage(const uint8_t* d, uint32_t n, int32_t inputSize, NetMessage* m) {
    if (n < 1) return false;
    m->type = d[0];
    m->bytes.clear();
    switch (m->type) {
    case kMsgHello:
        if (n != 17) return false;
        m->player = GetS32(d + 1);
        m->players = GetS32(d + 5);
        m->inputSize = GetS32(d + 9);
        m->frame = GetS32(d + 13); // the frame delay
        return true;
    case kMsgInput:
        if (inputSize < 0 || n != 5u + static_cast<uint32_t>(inputSize)) return false;
        m->frame = GetS32(d + 1);
        m->bytes.assign(d + 5, d + n);
        return m->frame >= 0;
    case kMsgPrefs: {
        if (n < 5) return false;
        int32_t size = GetS32(d + 1);
        if (size < 0 || size > kMaxPrefsBytes || n != 5u + static_cast<uint32_t>(size)) return false;
        m->bytes.assign(d + 5, d + n);
        return true;
    }
    case kMsgChecksum:
        if (n != 9) return false;
        m->frame = GetS32(d + 1);
        memcpy(&m->checksum, d + 5, 4);
        return true;
    case kMsgBye:
        return n == 1;
    default:
        return false;
    }
}

Backend* CreateNetworkBackend(SessionListener* listener, int32_t players, int32_t inputSize,
                              int32_t frameDelay, bool manualStart, bool usePrefs,
                              const NetworkConfig& config) {
    return new NetworkBackend(listener, players, inputSize, frameDelay, manualStart, usePrefs, config);
}

NetworkBackend::NetworkBackend(SessionListener* listener, int32_t players, int32_t inputSize,
                               int32_t frameDelay, bool manualStart, bool usePrefs,
                               const NetworkConfig& config)
    : m_listener(listener), m_players(players), m_inputSize(inputSize),
      m_frameDelay(frameDelay < 0 ? 0 : frameDelay), m_config(config), m_sync(listener) {
    m_rules.manualStart = manualStart;
    m_rules.usePrefs = usePrefs;
    m_confirmed[0] = m_confirmed[1] = m_frameDelay - 1;
    m_lastKnown[0].assign(static_cast<size_t>(inputSize), 0);
    m_lastKnown[1].assign(static_cast<size_t>(inputSize), 0);
    Network_EnsureStarted();
    if (m_players != 2) {
        DebugConsole->Output("A network rollback game has two players, not %d.\n", m_players);
        m_closed = true;
        return;
    }
    if (m_config.localPlayer == 0) {
        // Only the configured peer's address is the other player (a wildcard address lets anyone be).
        sockaddr_storage peer{};
        char text[64] = {};
        if (Network_ResolveAddress(m_config.host.c_str(), &peer) &&
            Network_AddressToText(reinterpret_cast<sockaddr*>(&peer), text, sizeof text))
            m_peerAddress = text;
        m_anyPeer = m_peerAddress == "0.0.0.0" || m_peerAddress == "::";
        if (m_peerAddress.empty())
            DebugConsole->Output("The other player's address %s does not resolve: nobody can join.\n",
                                 m_config.host.c_str());
        m_listen = std::make_unique<zpSocket>();
        m_listen->Init(eSocketType_tcp);
        if (m_listen->Create() < 0 || m_listen->BindAny(m_config.port) != 0 || m_listen->Listen(1) != 0) {
            DebugConsole->Output("Could not listen for the other player on port %d.\n", m_config.port);
            m_closed = true;
        }
    }
}

NetworkBackend::~NetworkBackend() {
    m_ending = true; // the game is going: it hears of no link closed now
    if (m_peer && !m_connecting && !m_closed) {
        Send({kMsgBye}); // once, without waiting: a peer that does not read misses the farewell
        if (m_peer) m_peer->m_dropPeer = true;
    }
}

void NetworkBackend::CloseLink(const char* why) {
    DebugConsole->Output("%s\n", why);
    if (m_listen && !m_helloReceived && !m_ending) {
        // The connection never showed itself to be the other player's (it closed, failed or sent
        // something else before a greeting of this game): it goes, and the listening player waits
        // for the next one, so that a stray connection cannot keep the other player out for good.
        DebugConsole->Output("Waiting for the other player again.\n");
        if (m_peer) m_peer->m_dropPeer = true;
        m_peer.reset();
        m_pending.clear();
        m_backlog = false;
        m_ended = nullptr;
        m_helloSent = false; // the next connection is greeted anew
        return;
    }
    const bool wasUp = m_peer && !m_connecting;
    m_closed = true;
    if (m_peer) m_peer->m_dropPeer = true; // what the peer has not taken goes with the link
    m_peer.reset();
    m_connecting = false;
    m_pending.clear();
    m_backlog = false;
    // The link is never opened again: without the other player's inputs the game cannot go past the
    // prediction window, so it is told, once, that the other player is gone.
    if (wasUp && !m_ending) {
        SessionEvent e;
        e.code = DisconnectedFromPlayer;
        e.a = 1 - m_config.localPlayer;
        m_listener->OnEvent(e);
    }
}

// What the socket does not take at once waits in its queue and goes out as it takes more: the frame
// never waits for a peer. A message goes only over a link that is up.
void NetworkBackend::Send(const std::vector<uint8_t>& payload) {
    if (!m_peer || m_connecting || m_closed) return;
    if (m_peer->QueuedBytes() + netwire::kHeaderSize + payload.size() > static_cast<size_t>(kMaxSendQueue)) {
        CloseLink("The other player does not take what is sent: the link is closed.");
        return;
    }
    uint8_t header[netwire::kHeaderSize];
    netwire::WriteHeader(header, static_cast<uint32_t>(payload.size()));
    if (m_peer->WriteParts(header, sizeof header, payload.data(), payload.size()) < 0)
        CloseLink("The link to the other player failed.");
}

void NetworkBackend::Flush() {
    if (!m_peer || m_connecting || m_closed || m_peer->QueuedBytes() == 0) return;
    if (!m_peer->FlushWrites()) CloseLink("The link to the other player failed.");
}

void NetworkBackend::Connect() {
    if (m_closed) return;
    if (m_listen) {
        if (m_peer) {
            if (m_helloReceived || GetTimeMicros() - m_acceptedAt < kGreetingWaitMicros) return;
            // Dropped as any connection that never greeted is: the next one is taken at once.
            char why[160];
            snprintf(why, sizeof why, "The connection from %s sent no greeting in %d seconds: it is closed.",
                     m_peer->m_address, static_cast<int>(kGreetingWaitMicros / 1000000));
            CloseLink(why);
            if (m_peer || m_closed) return;
        }
        int fd = m_listen->Accept();
        if (fd < 0) return;
        auto s = std::make_unique<zpSocket>();
        s->InitAccepted(fd, eSocketType_tcp, false);
        s->ReadPeerName();
        if (!m_anyPeer && (m_peerAddress.empty() || m_peerAddress != s->m_address)) {
            DebugConsole->Output("A connection from %s is not the other player's: it is closed.\n",
                                 s->m_address);
            return; // the socket closes with `s`; the next connection may be the other player's
        }
        m_peer = std::move(s);
        m_acceptedAt = GetTimeMicros();
    } else {
        // The connect runs while the game does: each poll looks whether it has finished, and one
        // that fails or takes too long is started again a little later.
        const int64_t now = GetTimeMicros();
        if (m_peer && !m_connecting) return;
        if (!m_peer) {
            if (now < m_nextConnectAttempt) return;
            m_nextConnectAttempt = now + 100000;
            auto s = std::make_unique<zpSocket>();
            s->Init(eSocketType_tcp);
            const bool wasAsync = g_network_async_connect;
            g_network_async_connect = true;
            const int r = s->Connect(m_config.host.c_str(), m_config.port);
            g_network_async_connect = wasAsync;
            if (r != 0) return;
            m_peer = std::move(s);
            m_connecting = true;
            m_connectStarted = now;
        }
        int error = 0;
        const int state = Network_ConnectState(m_peer->m_handle, 0, &error);
        if (state == 0 && now - m_connectStarted < kConnectAttemptMicros) return;
        if (state <= 0) { // refused (not listening yet), or no answer: try again
            m_peer.reset();
            m_connecting = false;
            m_nextConnectAttempt = now + 100000;
            return;
        }
        m_connecting = false;
    }
    DebugConsole->Output("Connected to the other player.\n");
}

void NetworkBackend::Receive() {
    if (!m_peer || m_connecting || m_closed) return;
    uint8_t buf[16384];
    size_t budget = kMaxReceivePerPoll;
    // A peer that leaves often sends its last inputs just before the end of its stream: what came
    // before the end is used first, then the link is closed. A connection that fails (a reset) ends
    // the link too: a game waiting for the peer's inputs sends nothing that would find it out.
    while (!m_backlog && !m_ended && budget > 0) {
        long n = m_peer->Read(buf, std::min(sizeof buf, budget), 0);
        if (n == 0) {
            m_ended = "The other player left the game.";
            break;
        }
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                m_ended = "The link to the other player failed.";
            break;
        }
        m_pending.insert(m_pending.end(), buf, buf + n);
        budget -= static_cast<size_t>(n);
    }
    netwire::KwsSplitter splitter;
    splitter.Append(m_pending.data(), m_pending.size());
    size_t used = 0;
    m_backlog = false;
    for (int32_t handled = 0;; ++handled) {
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        if (handled == kMaxMessagesPerPoll) {
            m_backlog = true; // the rest is handled by the next polls
            break;
        }
        netwire::KwsSplitter::Result r = splitter.Next(netwire::KwsSplitter::Mode::Framed, &data, &length);
        if (r == netwire::KwsSplitter::Result::None) break;
        NetMessage m;
        if (r != netwire::KwsSplitter::Result::Message || !ParseNetMessage(data, length, m_inputSize, &m)) {
            CloseLink("The other player sent a malformed message: the link is closed.");
            return;
        }
        used += netwire::kHeaderSize + length;
        Handle(m);
        if (m_closed || !m_peer) return; // closed, or a connection of a listener dropped
    }
    m_pending.erase(m_pending.begin(),
                    m_pending.begin() + static_cast<ptrdiff_t>(std::min(used, m_pending.size())));
    if (m_backlog) return;
    if (m_ended) {
        CloseLink(m_ended);
        return;
    }
    // No message of the link is larger than a preferences message: more bytes than that without a
    // whole message cannot come from a working peer.
    if (m_pending.size() > netwire::kHeaderSize + 5u + static_cast<size_t>(kMaxPrefsBytes))
        CloseLink("The other player sent a malformed message: the link is closed.");
}

int32_t NetworkBackend::FurthestPeerFrame() const {
    return m_sync.FrameCount() + m_frameDelay + 4 * kMaxPredictionFrames + 64;
}

void NetworkBackend::AdvanceConfirmed(int32_t player) {
    const auto& inputs = m_inputs[player];
    while (inputs.count(m_confirmed[player] + 1))
        ++m_confirmed[player];
}

void NetworkBackend::DropOldFrames() {
    const int32_t keepFrom = std::min(m_confirmed[0], m_confirmed[1]) - kKeptFrames;
    auto dropBelow = [keepFrom](auto& map) { map.erase(map.begin(), map.lower_bound(keepFrom)); };
    dropBelow(m_inputs[0]);
    dropBelow(m_inputs[1]);
    dropBelow(m_predictions);
    dropBelow(m_localChecksums);
    dropBelow(m_peerChecksums);
}

void NetworkBackend::Handle(const NetMessage& m) {
    const int32_t peer = 1 - m_config.localPlayer;
    // Nothing the peer sends counts before its greeting showed it to be the other player of this
    // game: a working peer greets first.
    if (!m_helloReceived && m.type != kMsgHello) {
        CloseLink("The other player sent a message before its greeting: the link is closed.");
        return;
    }
    switch (m.type) {
    case kMsgHello:
        if (m.player != peer || m.players != m_players || m.inputSize != m_inputSize ||
            m.frame != m_frameDelay) {
            CloseLink("The other player runs another game set-up: the link is closed.");
            return;
        }
        m_helloReceived = true;
        break;
    case kMsgInput: {
        // An input far beyond what the prediction window allows cannot come from a working peer.
        if (m.frame > FurthestPeerFrame()) {
            CloseLink("The other player sent an input for a frame far ahead: the link is closed.");
            return;
        }
        if (m.frame <= m_confirmed[peer] || m_inputs[peer].count(m.frame)) return;
        m_inputs[peer][m.frame] = m.bytes;
        AdvanceConfirmed(peer);
        auto used = m_predictions.find(m.frame);
        if (used != m_predictions.end()) {
            if (used->second != m.bytes && (m_firstIncorrect < 0 || m.frame < m_firstIncorrect))
                m_firstIncorrect = m.frame;
            m_predictions.erase(used);
        }
        break;
    }
    case kMsgPrefs: {
        SessionEvent e;
        e.code = PlayerPrefs;
        e.a = peer;
        e.b = static_cast<int32_t>(m.bytes.size());
        if (!m.bytes.empty()) memcpy(e.data, m.bytes.data(), m.bytes.size());
        if (!m_listener->OnEvent(e))
            CloseLink("The other player sent preferences that cannot be read: the link is closed.");
        break;
    }
    case kMsgChecksum:
        // Checksums name the frames both sides compare: multiples of the interval, never beyond what
        // the peer can have confirmed. Frames already behind the kept window are past comparing.
        if (m.frame <= 0 || m.frame % kChecksumInterval != 0 || m.frame > FurthestPeerFrame()) {
            CloseLink("The other player sent a checksum for a frame it cannot have: the link is closed.");
            return;
        }
        if (m.frame >= std::min(m_confirmed[0], m_confirmed[1]) - kKeptFrames)
            m_peerChecksums[m.frame] = m.checksum;
        break;
    case kMsgBye:
        CloseLink("The other player left the game.");
        break;
    default:
        break;
    }
}

int32_t NetworkBackend::Poll() {
    Connect();
    if (m_peer && !m_connecting && !m_helloSent) {
        std::vector<uint8_t> hello{kMsgHello};
        PutS32(hello, m_config.localPlayer);
        PutS32(hello, m_players);
        PutS32(hello, m_inputSize);
        PutS32(hello, m_frameDelay);
        Send(hello);
        m_helloSent = true;
    }
    Flush();
    Receive();
    if (m_helloReceived && !m_assigned && !m_closed) { // a link closed since is no game
        m_assigned = true;
        SessionEvent e;
        e.code = PlayerAssigned;
        e.a = m_config.localPlayer;
        e.b = m_players;
        e.c = -1;
        m_listener->OnEvent(e);
    }
    if (m_assigned) m_rules.Poll(m_listener);
    CheckSimulation();
    ReportChecksums();
    DropOldFrames();
    return Ok;
}

int32_t NetworkBackend::AddPlayer(const RollbackPlayer& player, int32_t* handle) {
    if (player.number < 1 || player.number > m_players) return PlayerOutOfRange;
    if (handle) *handle = player.number - 1;
    return Ok;
}

int32_t NetworkBackend::GetConfirmedFrame() {
    return std::min({m_sync.FrameCount() - 1, m_confirmed[0], m_confirmed[1]});
}

int32_t NetworkBackend::AddLocalInput(int32_t, const uint8_t* bytes, int32_t size) {
    if (!m_rules.running) return NotRunning;
    // Never run further ahead of the other player than a rollback can repair.
    if (m_sync.FrameCount() - GetConfirmedFrame() > kMaxPredictionFrames) return NotSynchronized;
    const int32_t frame = m_sync.FrameCount() + m_frameDelay;
    auto& mine = m_inputs[m_config.localPlayer];
    if (mine.count(frame)) return Ok; // sent already: the peer has that one
    std::vector<uint8_t> in(static_cast<size_t>(m_inputSize), 0);
    memcpy(in.data(), bytes, static_cast<size_t>(std::min(size, m_inputSize)));
    mine[frame] = in;
    AdvanceConfirmed(m_config.localPlayer);
    std::vector<uint8_t> msg{kMsgInput};
    PutS32(msg, frame);
    msg.insert(msg.end(), in.begin(), in.end());
    Send(msg);
    return Ok;
}

const std::vector<uint8_t>& NetworkBackend::InputFor(int32_t player, int32_t frame, bool* predicted) {
    *predicted = false;
    m_scratch.assign(static_cast<size_t>(m_inputSize), 0);
    if (frame < m_frameDelay) return m_scratch;
    auto& inputs = m_inputs[player];
    auto it = inputs.find(frame);
    if (it != inputs.end()) return it->second;
    *predicted = true;
    auto before = inputs.lower_bound(frame);
    if (before != inputs.begin()) return std::prev(before)->second; // the last known input carries on
    return m_scratch;
}

int32_t NetworkBackend::SynchronizeInputs(uint8_t* out, int32_t size, int32_t* disconnectFlags) {
    const int32_t frame = m_sync.FrameCount();
    if (frame == 0 && !m_rollingBack) {
        uint32_t c = 0;
        if (!m_sync.ChecksumOf(0, &c)) m_sync.SaveCurrentFrame();
    }
    for (int32_t p = 0; p < 2; ++p) {
        bool predicted = false;
        const std::vector<uint8_t>& in = InputFor(p, frame, &predicted);
        if (predicted && p != m_config.localPlayer) m_predictions[frame] = in;
        int32_t at = p * m_inputSize;
        if (at + m_inputSize <= size) memcpy(out + at, in.data(), static_cast<size_t>(m_inputSize));
    }
    if (disconnectFlags) *disconnectFlags = 0;
    return Ok;
}

int32_t NetworkBackend::AdvanceFrame() {
    m_sync.IncrementFrame();
    return Ok;
}

int32_t NetworkBackend::SetFrameDelay(int32_t frames) {
    if (m_helloSent) return InvalidRequest; // both sides agreed on the delay in their greeting
    m_frameDelay = frames < 0 ? 0 : frames;
    m_confirmed[0] = m_confirmed[1] = m_frameDelay - 1; // no input is known before the greeting
    return Ok;
}

int32_t NetworkBackend::SetOwnPrefs(const uint8_t* bytes, uint32_t size) {
    int32_t r = m_rules.SetPrefs(m_listener, bytes, size, m_config.localPlayer);
    if (r == Ok) {
        std::vector<uint8_t> msg{kMsgPrefs};
        PutS32(msg, static_cast<int32_t>(size));
        msg.insert(msg.end(), bytes, bytes + size);
        Send(msg);
    }
    return r;
}

void NetworkBackend::CheckSimulation() {
    if (m_firstIncorrect < 0 || m_rollingBack) return;
    const int32_t current = m_sync.FrameCount();
    const int32_t from = m_firstIncorrect;
    m_firstIncorrect = -1;
    if (from >= current) return;
    RollbackLog("Rolling back from frame %d to %d.\n", current, from);
    if (!m_sync.LoadFrame(from)) return;
    m_rollingBack = true;
    while (m_sync.FrameCount() < current)
        if (!m_listener->AdvanceFrame()) break;
    m_rollingBack = false;
}

void NetworkBackend::ReportChecksums() {
    const int32_t confirmed = GetConfirmedFrame();
    for (int32_t f = (m_lastChecked / kChecksumInterval + 1) * kChecksumInterval; f <= confirmed;
         f += kChecksumInterval) {
        m_lastChecked = f;
        const SavedFrame* saved = m_sync.Find(f);
        if (!saved) continue;
        uint32_t c = m_listener->SharedChecksum(saved->state, saved->stateSize);
        m_localChecksums[f] = c;
        DebugConsole->Output("Rollback frame %d confirmed, checksum %08x\n", f, c);
        std::vector<uint8_t> msg{kMsgChecksum};
        PutS32(msg, f);
        PutS32(msg, static_cast<int32_t>(c));
        Send(msg);
    }
    for (auto it = m_peerChecksums.begin(); it != m_peerChecksums.end();) {
        auto mine = m_localChecksums.find(it->first);
        if (mine == m_localChecksums.end()) {
            ++it;
            continue;
        }
        if (mine->second != it->second) {
            ++m_desyncs;
            fprintf(stderr, "Desync at frame %d: checksum %08x here, %08x at the other player\n", it->first,
                    mine->second, it->second);
        }
        it = m_peerChecksums.erase(it);
    }
}

} // namespace Rollback
