// The rollback session: numbered frames driven by every player's packed inputs, a backend that
// decides when the game starts, where each frame's inputs come from and when the state is saved,
// loaded and simulated again, and the listener through which the backend reaches the game.
// Main thread only; no locks.
#pragma once
#include <cstdint>
#include <vector>

namespace Rollback {

enum RollbackResult : int32_t {
    Ok = 0,
    NoBackend = 1,
    PlayerOutOfRange = 3,
    Unsupported = 5,
    NotRunning = 6,
    NotSynchronized = 7,
    InvalidRequest = 11,
    TooLong = 14,
};

enum SessionEventCode : int32_t {
    ConnectedToPlayer = 1000,
    SynchronizingWithPlayer = 1001,
    SynchronizedWithPlayer = 1002,
    Running = 1003,
    DisconnectedFromPlayer = 1004,
    TimeSync = 1005,
    ConnectionInterrupted = 1006,
    ConnectionResumed = 1007,
    GameFull = 1008,
    PlayerAssigned = 1009,
    ClientVersionUnsupported = 1010,
    ProtocolUnsupported = 1011,
    GameEnded = 1012,
    Chat = 1013,
    PlayerPrefs = 1014,
    LatencyTooHigh = 1015,
    PlayerJoined = 1016,
};

constexpr int32_t kMaxPrefsBytes = 800;
constexpr int32_t kChatBytes = 128;
constexpr int32_t GAMEINPUT_MAX_BYTES = 30;
constexpr int32_t kSavedFrameRing = 22;

struct SessionEvent {
    int32_t code = 0;
    int32_t a = 0;
    int32_t b = 0;
    int32_t c = 0;
    char text[kChatBytes] = {};
    uint8_t data[kMaxPrefsBytes] = {};
};

struct RollbackPlayer {
    int32_t kind = 0;
    int32_t number = 1;
};

// One frame's input of up to 30 bytes.
struct GameInput {
    int32_t frame = 0;
    int32_t marker = 0;
    int32_t size = 0;
    uint8_t bits[GAMEINPUT_MAX_BYTES] = {};
    void Init(int32_t newSize, const uint8_t* bytes);
};

class SessionListener {
  public:
    virtual ~SessionListener() = default;
    virtual bool SaveState(uint8_t** state, int32_t* size, uint8_t** ids, int32_t* idSize) = 0;
    virtual bool CompressState(const uint8_t* bytes, uint32_t size, uint8_t** out, uint32_t* outSize) = 0;
    virtual bool LoadState(const uint8_t* state, int32_t size, const uint8_t* ids, int32_t idSize) = 0;
    virtual bool DecompressState(const uint8_t* bytes, uint32_t size, uint8_t** out, uint32_t* outSize) = 0;
    virtual bool LogState(const char* fileName, const uint8_t* state, int32_t size) = 0;
    virtual bool CompareStates(const uint8_t* first, int32_t firstSize, const uint8_t* second,
                               int32_t secondSize) = 0;
    virtual uint8_t* AllocateBuffer(uint32_t size) = 0;
    virtual void FreeBuffer(uint8_t* memory) = 0;
    virtual bool AdvanceFrame() = 0;
    virtual bool OnEvent(const SessionEvent& event) = 0;
    virtual bool AvatarsReady() = 0;
    // The checksum peers compare for a saved state: the state less what is meant to differ from
    // one machine to the next.
    virtual uint32_t SharedChecksum(const uint8_t* state, int32_t size);
};

struct SessionStatistics {
    int32_t pingMs = 0;
    int32_t sendQueue = 0;
    int32_t framesAhead = 0;
};

class Backend {
  public:
    virtual ~Backend() = default;
    virtual int32_t Poll() { return Ok; }
    virtual int32_t AddPlayer(const RollbackPlayer& player, int32_t* handle) = 0;
    virtual int32_t AddLocalInput(int32_t handle, const uint8_t* bytes, int32_t size) = 0;
    virtual int32_t SynchronizeInputs(uint8_t* out, int32_t size, int32_t* disconnectFlags) = 0;
    virtual int32_t AdvanceFrame() { return Ok; }
    virtual int32_t SetFrameDelay(int32_t) { return Unsupported; }
    virtual int32_t SetRandomInput(bool) { return Unsupported; }
    virtual int32_t SyncOnFrame(int32_t) { return Unsupported; }
    virtual int32_t StartGame() { return Unsupported; }
    virtual int32_t Chat(const char*, int32_t) { return Unsupported; }
    virtual int32_t SetPlayerPrefs(const uint8_t*, uint32_t, int32_t) { return Unsupported; }
    virtual int32_t SetOwnPrefs(const uint8_t*, uint32_t) { return Unsupported; }
    virtual int32_t SetExtraLatency(int32_t) { return Unsupported; }
    virtual int32_t GetConfirmedFrame() { return -1; }
    virtual void AfterPoll(SessionStatistics*) {}
};

// Start-up and preference rules shared by the backends.
struct StartRules {
    bool running = false;
    bool manualStart = false;
    bool usePrefs = false;
    bool started = false;
    bool prefsSet = false;
    // Raises Running once the game may start.
    void Poll(SessionListener* listener);
    int32_t StartGame();
    int32_t SetPrefs(SessionListener* listener, const uint8_t* bytes, uint32_t size, int32_t player);
};

class SinglePlayerBackend : public Backend {
  public:
    SinglePlayerBackend(SessionListener* listener, bool manualStart, bool usePrefs);
    int32_t Poll() override;
    int32_t AddPlayer(const RollbackPlayer& player, int32_t* handle) override;
    int32_t AddLocalInput(int32_t handle, const uint8_t* bytes, int32_t size) override;
    int32_t SynchronizeInputs(uint8_t* out, int32_t size, int32_t* disconnectFlags) override;
    int32_t AdvanceFrame() override;
    int32_t SyncOnFrame(int32_t) override { return Ok; }
    int32_t StartGame() override { return m_rules.StartGame(); }
    int32_t Chat(const char* text, int32_t recipient) override;
    int32_t SetOwnPrefs(const uint8_t* bytes, uint32_t size) override;
    int32_t GetConfirmedFrame() override { return m_frame; }

  private:
    SessionListener* m_listener;
    StartRules m_rules;
    int32_t m_frame = -1;
    GameInput m_input;
};

struct SavedFrame {
    uint8_t* state = nullptr;
    int32_t stateSize = 0;
    uint8_t* ids = nullptr;
    int32_t idSize = 0;
    int32_t frame = -1;
    int32_t checksum = 0;
};

// The frame counter with its ring of saved frames.
class Sync {
  public:
    explicit Sync(SessionListener* listener) : m_listener(listener) {}
    virtual ~Sync();
    Sync(const Sync&) = delete;
    Sync& operator=(const Sync&) = delete;
    void SaveCurrentFrame();
    void IncrementFrame();
    // Loads a frame still held by the ring; false (after the assertion report) when it is not.
    bool LoadFrame(int32_t frame);
    SavedFrame& GetLastSavedFrame();
    int32_t FrameCount() const { return m_frameCount; }
    // The checksum of a frame the ring still holds; false when it holds another frame there.
    bool ChecksumOf(int32_t frame, uint32_t* out) const;
    // The frame's saved state, or null when the ring holds another frame there.
    const SavedFrame* Find(int32_t frame) const;

  private:
    SessionListener* m_listener;
    SavedFrame m_frames[kSavedFrameRing];
    int32_t m_head = -1;
    int32_t m_frameCount = 0;
};

class SyncTestBackend : public Backend {
  public:
    SyncTestBackend(SessionListener* listener, const char* name, int32_t playerCount, int32_t inputSize,
                    bool manualStart, bool usePrefs);
    ~SyncTestBackend() override;
    int32_t Poll() override;
    int32_t AddPlayer(const RollbackPlayer& player, int32_t* handle) override;
    int32_t AddLocalInput(int32_t handle, const uint8_t* bytes, int32_t size) override;
    int32_t SynchronizeInputs(uint8_t* out, int32_t size, int32_t* disconnectFlags) override;
    int32_t AdvanceFrame() override;
    int32_t SetRandomInput(bool on) override {
        m_randomInput = on;
        return Ok;
    }
    int32_t SyncOnFrame(int32_t) override {
        m_syncFrame = m_sync.FrameCount();
        return Ok;
    }
    int32_t StartGame() override { return m_rules.StartGame(); }
    int32_t Chat(const char* text, int32_t recipient) override;
    int32_t SetPlayerPrefs(const uint8_t* bytes, uint32_t size, int32_t player) override;
    int32_t SetOwnPrefs(const uint8_t* bytes, uint32_t size) override;
    int32_t GetConfirmedFrame() override;
    // Mismatches found so far (each also reported on standard error).
    int32_t Mismatches() const { return m_mismatches; }

  private:
    SessionListener* m_listener;
    Sync m_sync;
    int32_t m_playerCount;
    int32_t m_inputSize;
    int32_t m_lastVerified = 0;
    int32_t m_syncFrame = -1;
    bool m_rollingBack = false;
    bool m_randomInput = true;
    StartRules m_rules;
    std::vector<GameInput> m_current;
    std::vector<GameInput> m_last;
    int32_t m_savedFrame = 0;
    int32_t m_savedChecksum = 0;
    std::vector<uint8_t> m_savedState;
    std::vector<GameInput> m_savedInputs;
    int32_t m_mismatches = 0;
};

class RollbackSession {
  public:
    RollbackSession() = default;
    ~RollbackSession();
    RollbackSession(const RollbackSession&) = delete;
    RollbackSession& operator=(const RollbackSession&) = delete;

    int32_t CreateSinglePlayer(SessionListener* listener, bool manualStart, bool usePrefs);
    int32_t CreateSyncTest(SessionListener* listener, const char* name, int32_t playerCount,
                           int32_t inputSize, bool manualStart, bool usePrefs);
    // Installs any backend (the network backend is made by its own factory).
    void Install(Backend* backend);
    Backend* GetBackend() const { return m_backend; }

    int32_t Poll();
    int32_t AddPlayer(const RollbackPlayer& player, int32_t* handle);
    int32_t AddLocalInput(int32_t handle, const uint8_t* bytes, int32_t size);
    int32_t SynchronizeInputs(uint8_t* out, int32_t size, int32_t* disconnectFlags);
    int32_t AdvanceFrame();
    int32_t SetFrameDelay(int32_t frames);
    int32_t SetRandomInput(bool on);
    int32_t SyncOnFrame(int32_t fromAdvance);
    int32_t StartGame();
    int32_t SetPlayerPrefs(const uint8_t* bytes, uint32_t size, int32_t player);
    int32_t SetOwnPrefs(const uint8_t* bytes, uint32_t size);
    int32_t SetExtraLatency(int32_t ms);
    int32_t GetConfirmedFrame();

    int32_t stateInstanceBytes = 0;
    int32_t stateInstanceCount = 0;

  private:
    Backend* m_backend = nullptr;
    SessionStatistics m_stats;
};

// The Fletcher-32 variant over signed 16-bit words that saved frames are compared by.
uint32_t StateChecksum(const uint8_t* bytes, int32_t count);
// The rollback log ("ggpo_log" switches it on, "ggpo_log_file" sends it to "log-<pid>.log").
void RollbackLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool EnvFlagIsTrue(const char* name);
// A broken internal condition: reported and the process ends with a failure code (through
// g_RollbackExit; when that returns, so does this).
void RollbackAssert(const char* condition, const char* file, int line);
// Stops in an attached debugger; does nothing when no debugger traces the process.
void RollbackDebugBreak();
// The process's exit routine for a failed assertion (tests replace it to observe the report).
extern void (*g_RollbackExit)(int code);

} // namespace Rollback
