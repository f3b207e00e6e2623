// Peer-to-peer rollback over the runner's TCP sockets, for two players: each side sends its local
// inputs (delayed by the frame delay) in framed messages, predicts the peer's input as its last
// known one, and when a real input differs from the prediction loads the first wrong frame and
// simulates forward again. Player 0 listens, player 1 connects. Confirmed frames are compared by
// checksum every kChecksumInterval frames; a difference is reported as a desync.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include "multiplayer/lib/RollbackSession.h"

class zpSocket;

namespace Rollback {

struct NetworkConfig {
    int32_t localPlayer = 0;
    std::string host = "127.0.0.1";
    int32_t port = 0;
};

// "host:port" and the local player ("0" or "1"); false (with the reason) when either is unusable.
bool ParseNetworkConfig(const std::string& peer, const std::string& player, NetworkConfig* out,
                        std::string* error);
Backend* CreateNetworkBackend(SessionListener* listener, int32_t players, int32_t inputSize,
                              int32_t frameDelay, bool manualStart, bool usePrefs,
                              const NetworkConfig& config);

// The messages of the link (payloads of framed messages), exposed for the parser's fuzz target.
enum NetMessageType : uint8_t { kMsgHello = 1, kMsgInput = 2, kMsgPrefs = 3, kMsgChecksum = 4, kMsgBye = 5 };
struct NetMessage {
    uint8_t type = 0;
    int32_t player = 0, players = 0, inputSize = 0; // hello
    int32_t frame = 0;                              // input, checksum
    uint32_t checksum = 0;
    std::vector<uint8_t> bytes; // input bits or preference bytes
};
// Parses one payload; false for anything malformed (unknown type, wrong length).
bool ParseNetMessage(const uint8_t* data, uint32_t length, int32_t inputSize, NetMessage* out);

constexpr int32_t kChecksumInterval = 60;
constexpr int32_t kMaxPredictionFrames = 8;
// What one poll takes from the other player: the rest waits in the system's buffer for the next
// frame, so a peer that floods the link slows itself, never the game.
constexpr int32_t kMaxReceivePerPoll = 64 * 1024;
// The messages one poll handles, each a decode and some (preferences) an event of the game: a peer
// that floods the link with small messages costs the game no more than this a frame. A working peer
// has never more than a few frames' inputs in flight. What is left waits, whole, for the next poll,
// and the socket is read again only once it has been handled.
constexpr int32_t kMaxMessagesPerPoll = 256;
// Bytes waiting to go to a peer that does not read; beyond this the link is closed.
constexpr int32_t kMaxSendQueue = 1024 * 1024;
// Confirmed inputs and compared checksums older than this many frames behind the confirmed frame are
// dropped: rollbacks never reach further back than the saved-frame ring.
constexpr int32_t kKeptFrames = 4 * kChecksumInterval;
// A connect attempt that has not finished in this time is given up and started again.
constexpr int64_t kConnectAttemptMicros = 2000000;
// How long the listening player waits for a connection's greeting. A working peer greets on the
// frame its connect finishes, so a second is slow even on a loaded machine or a lossy link (a few
// retransmissions); a connection still silent after this is not the other player, and holding it
// would keep the other player out for good.
constexpr int64_t kGreetingWaitMicros = 10000000;

class NetworkBackend : public Backend {
  public:
    NetworkBackend(SessionListener* listener, int32_t players, int32_t inputSize, int32_t frameDelay,
                   bool manualStart, bool usePrefs, const NetworkConfig& config);
    ~NetworkBackend() override;
    int32_t Poll() override;
    int32_t AddPlayer(const RollbackPlayer& player, int32_t* handle) override;
    int32_t AddLocalInput(int32_t handle, const uint8_t* bytes, int32_t size) override;
    int32_t SynchronizeInputs(uint8_t* out, int32_t size, int32_t* disconnectFlags) override;
    int32_t AdvanceFrame() override;
    int32_t SetFrameDelay(int32_t frames) override;
    int32_t SyncOnFrame(int32_t) override { return Ok; }
    int32_t StartGame() override { return m_rules.StartGame(); }
    int32_t SetOwnPrefs(const uint8_t* bytes, uint32_t size) override;
    int32_t GetConfirmedFrame() override;
    int32_t Desyncs() const { return m_desyncs; }

  private:
    void Connect();
    void Send(const std::vector<uint8_t>& payload);
    void Flush();
    void Receive();
    // The highest frame up to which a player's inputs are all known.
    void AdvanceConfirmed(int32_t player);
    void DropOldFrames();
    // The furthest frame a working peer can name in an input or a checksum now.
    int32_t FurthestPeerFrame() const;
    void CloseLink(const char* why);
    void Handle(const NetMessage& m);
    void CheckSimulation();
    void ReportChecksums();
    const std::vector<uint8_t>& InputFor(int32_t player, int32_t frame, bool* predicted);

    SessionListener* m_listener;
    int32_t m_players;
    int32_t m_inputSize;
    int32_t m_frameDelay;
    NetworkConfig m_config;
    StartRules m_rules;
    Sync m_sync;
    std::unique_ptr<zpSocket> m_listen;
    std::string m_peerAddress; // the configured peer's address as text (player 0)
    bool m_anyPeer = false;    // the configured address is a wildcard
    std::unique_ptr<zpSocket> m_peer;
    bool m_connecting = false; // m_peer is a connect still under way
    int64_t m_connectStarted = 0;
    int64_t m_acceptedAt = 0;       // when the listening player took m_peer
    std::vector<uint8_t> m_pending; // received bytes not yet split into messages
    bool m_backlog = false;         // m_pending holds whole messages past the last poll's budget
    const char* m_ended = nullptr;  // why the stream ended, once what came before it is handled
    bool m_helloSent = false, m_helloReceived = false, m_assigned = false, m_closed = false;
    bool m_ending = false; // in the destructor
    int64_t m_nextConnectAttempt = 0;
    bool m_rollingBack = false;
    int32_t m_firstIncorrect = -1;
    std::map<int32_t, std::vector<uint8_t>> m_inputs[2];   // confirmed inputs by frame
    std::map<int32_t, std::vector<uint8_t>> m_predictions; // the peer's input used for a frame
    int32_t m_confirmed[2] = {-1, -1};
    std::vector<uint8_t> m_lastKnown[2];
    std::map<int32_t, uint32_t> m_localChecksums, m_peerChecksums;
    int32_t m_lastChecked = -1;
    int32_t m_desyncs = 0;
    std::vector<uint8_t> m_scratch;
};

} // namespace Rollback
