/*
 * Holds the session front end, two offline backends and the helpers they share. RollbackSession
 * owns one backend and passes calls on to it. In a backend the order is Poll until the Running
 * event, then for each frame AddLocalInput, SynchronizeInputs and AdvanceFrame. The single-player
 * backend just collects and clears inputs, while the sync test also saves each frame through Sync,
 * loads the previous one, simulates it again and compares checksums. Sync keeps a ring of states
 * whose buffers the listener creates and frees. Failed assertions end in g_RollbackExit.
 */
#include "multiplayer/lib/RollbackSession.h"
#include <SDL.h>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

namespace Rollback {

namespace {
// _exit skips exit handlers and static destructors and does not flush stdio, so the open streams
// are flushed by hand first; otherwise the last log lines could be lost.
void ExitProcess(int code) {
    fflush(nullptr);
    _exit(code);
}
} // namespace

// A replaceable hook. If a replacement returns, execution carries on after the failed assertion,
// so code behind RollbackAssert must still leave valid results.
void (*g_RollbackExit)(int code) = ExitProcess;

// Both assertions may return when the exit hook is replaced, so the size is clamped again below to
// 0..GAMEINPUT_MAX_BYTES before it is used as a copy length. A null bytes pointer gives an
// all-zero input.
void GameInput::Init(int32_t newSize, const uint8_t* bytes) {
    if (newSize == 0) RollbackAssert("new_size", __FILE__, __LINE__);
    if (newSize > GAMEINPUT_MAX_BYTES)
        RollbackAssert("new_size <= GAMEINPUT_MAX_BYTES * GAMEINPUT_MAX_PLAYERS", __FILE__, __LINE__);
    frame = marker = -1;
    size = newSize < 0 ? 0 : (newSize > GAMEINPUT_MAX_BYTES ? GAMEINPUT_MAX_BYTES : newSize);
    memset(bits, 0, sizeof bits);
    if (bytes) memcpy(bits, bytes, static_cast<size_t>(size));
}

uint32_t SessionListener::SharedChecksum(const uint8_t* state, int32_t size) {
    return StateChecksum(state, size);
}

// ---- start rules --------------------------------------------------------------------------------

void StartRules::Poll(SessionListener* listener) {
    // With neither manual start nor preferences, the first poll raises Running. Otherwise polls do
    // nothing until StartGame has set started. The event is raised once.
    if (running) return;
    if ((!manualStart && !usePrefs) || started) {
        SessionEvent e;
        e.code = Running;
        // Set before the callback, so a handler that polls again does not raise a second event and
        // one that adds input is not refused.
        running = true;
        listener->OnEvent(e);
    }
}

// One prefsSet flag serves all players: when preferences are in use, a single accepted SetPrefs
// call, for whichever player, is enough to allow the start. The Running event itself comes from
// the next Poll.
int32_t StartRules::StartGame() {
    if (usePrefs && !prefsSet) return InvalidRequest;
    started = true;
    return Ok;
}

// Preferences are accepted only before Running. They are not stored here: the listener receives
// them in the event and has to keep what it needs.
int32_t StartRules::SetPrefs(SessionListener* listener, const uint8_t* bytes, uint32_t size, int32_t player) {
    if (!usePrefs || running) return InvalidRequest;
    if (size > static_cast<uint32_t>(kMaxPrefsBytes)) return TooLong;
    SessionEvent e;
    e.code = PlayerPrefs;
    e.a = player;
    e.b = static_cast<int32_t>(size);
    if (size && bytes) memcpy(e.data, bytes, size);
    listener->OnEvent(e);
    // Set after the callback, so a handler that calls StartGame on the first preferences event
    // still gets InvalidRequest.
    prefsSet = true;
    return Ok;
}

namespace {
// Chat goes straight back to the local listener as an event. Text longer than the event's buffer
// is cut, and null becomes an empty text.
int32_t RaiseChat(SessionListener* listener, const char* text, int32_t recipient) {
    SessionEvent e;
    e.code = Chat;
    e.a = 0;
    e.b = recipient;
    snprintf(e.text, sizeof e.text, "%s", text ? text : "");
    listener->OnEvent(e);
    return Ok;
}
} // namespace

// ---- single player ------------------------------------------------------------------------------

SinglePlayerBackend::SinglePlayerBackend(SessionListener* listener, bool manualStart, bool usePrefs)
    : m_listener(listener) {
    m_rules.manualStart = manualStart;
    m_rules.usePrefs = usePrefs;
}

int32_t SinglePlayerBackend::Poll() {
    m_rules.Poll(m_listener);
    return Ok;
}

// Player numbers start at 1 and handles at 0, so the only player here is number 1 with handle 0.
int32_t SinglePlayerBackend::AddPlayer(const RollbackPlayer& player, int32_t* handle) {
    if (player.number != 1) return PlayerOutOfRange;
    if (handle) *handle = 0;
    return Ok;
}

int32_t SinglePlayerBackend::AddLocalInput(int32_t, const uint8_t* bytes, int32_t size) {
    if (!m_rules.running) return NotRunning;
    // Bits are merged, not replaced, so several calls in one frame add up: 0x01 followed by 0x04
    // gives 0x05. AdvanceFrame clears them for the next frame.
    for (int32_t i = 0; i < size && i < GAMEINPUT_MAX_BYTES; ++i)
        m_input.bits[i] |= bytes[i];
    return Ok;
}

int32_t SinglePlayerBackend::SynchronizeInputs(uint8_t* out, int32_t size, int32_t* disconnectFlags) {
    // A block larger than GAMEINPUT_MAX_BYTES is filled only that far; the bytes after it keep
    // what the caller had there.
    int32_t n = size < GAMEINPUT_MAX_BYTES ? size : GAMEINPUT_MAX_BYTES;
    if (n > 0) memcpy(out, m_input.bits, static_cast<size_t>(n));
    if (disconnectFlags) *disconnectFlags = 0;
    return Ok;
}

int32_t SinglePlayerBackend::AdvanceFrame() {
    ++m_frame;
    memset(m_input.bits, 0, sizeof m_input.bits);
    return Ok;
}

int32_t SinglePlayerBackend::Chat(const char* text, int32_t recipient) {
    return RaiseChat(m_listener, text, recipient);
}

int32_t SinglePlayerBackend::SetOwnPrefs(const uint8_t* bytes, uint32_t size) {
    return m_rules.SetPrefs(m_listener, bytes, size, 0);
}

// ---- sync ---------------------------------------------------------------------------------------

Sync::~Sync() {
    // The buffers belong to the listener's allocator, so the listener must outlive this object.
    for (SavedFrame& f : m_frames) {
        if (f.state) m_listener->FreeBuffer(f.state);
        if (f.ids) m_listener->FreeBuffer(f.ids);
    }
}

// Frames that differ by a multiple of kSavedFrameRing share a slot, so a save evicts the older
// one. Its buffers are freed and the slot reset before the listener fills it, which also makes
// saving the same frame again during a replay free of leaks.
void Sync::SaveCurrentFrame() {
    SavedFrame& e = m_frames[m_frameCount % kSavedFrameRing];
    if (e.state) m_listener->FreeBuffer(e.state);
    if (e.ids) m_listener->FreeBuffer(e.ids);
    e = SavedFrame{};
    e.frame = m_frameCount;
    m_listener->SaveState(&e.state, &e.stateSize, &e.ids, &e.idSize);
    e.checksum = static_cast<int32_t>(StateChecksum(e.state, e.stateSize));
    RollbackLog("=== Saved frame info %d (size: %d  checksum: %08x).\n", e.frame, e.stateSize,
                static_cast<uint32_t>(e.checksum));
    m_head = m_frameCount;
}

void Sync::IncrementFrame() {
    ++m_frameCount;
    SaveCurrentFrame();
}

// Makes a saved frame current again. The slot must still hold exactly this frame, since a newer
// one may have overwritten it. A negative number is looked up in slot 0 to keep the index in
// range.
bool Sync::LoadFrame(int32_t frame) {
    SavedFrame& e = m_frames[(frame < 0 ? 0 : frame) % kSavedFrameRing];
    if (e.frame != frame) {
        RollbackAssert("state->frame == frame", __FILE__, __LINE__);
        return false;
    }
    RollbackLog("=== Loading frame info %d (size: %d  checksum: %08x).\n", e.frame, e.stateSize,
                static_cast<uint32_t>(e.checksum));
    if (!e.state || e.stateSize == 0) {
        RollbackAssert("state->state && state->state_size", __FILE__, __LINE__);
        return false;
    }
    m_listener->LoadState(e.state, e.stateSize, e.ids, e.idSize);
    // Moving both counters back makes the next IncrementFrame save frame + 1 over the entry from
    // the first run. The loaded buffers stay in the ring and can be loaded again.
    m_frameCount = m_head = e.frame;
    return true;
}

// Returns false, leaving the output untouched, for a frame never saved or already overwritten in
// the ring.
bool Sync::ChecksumOf(int32_t frame, uint32_t* out) const {
    if (frame < 0) return false;
    const SavedFrame& e = m_frames[frame % kSavedFrameRing];
    if (e.frame != frame || !e.state) return false;
    *out = static_cast<uint32_t>(e.checksum);
    return true;
}

// The pointer refers to the ring slot itself, so it stays meaningful only until a later save
// reuses that slot.
const SavedFrame* Sync::Find(int32_t frame) const {
    if (frame < 0) return nullptr;
    const SavedFrame& e = m_frames[frame % kSavedFrameRing];
    return e.frame == frame && e.state ? &e : nullptr;
}

SavedFrame& Sync::GetLastSavedFrame() {
    return m_frames[(m_head < 0 ? 0 : m_head) % kSavedFrameRing];
}

// ---- sync test ----------------------------------------------------------------------------------

SyncTestBackend::SyncTestBackend(SessionListener* listener, const char*, int32_t playerCount,
                                 int32_t inputSize, bool manualStart, bool usePrefs)
    : m_listener(listener), m_sync(listener), m_playerCount(playerCount), m_inputSize(inputSize),
      m_current(static_cast<size_t>(playerCount > 0 ? playerCount : 0)),
      m_last(static_cast<size_t>(playerCount > 0 ? playerCount : 0)) {
    m_rules.manualStart = manualStart;
    m_rules.usePrefs = usePrefs;
}

SyncTestBackend::~SyncTestBackend() = default;

int32_t SyncTestBackend::Poll() {
    m_rules.Poll(m_listener);
    return Ok;
}

// Numbers 1..m_playerCount map to handles 0..m_playerCount - 1, which index m_current directly.
int32_t SyncTestBackend::AddPlayer(const RollbackPlayer& player, int32_t* handle) {
    if (player.number < 1 || player.number > m_playerCount) return PlayerOutOfRange;
    if (handle) *handle = player.number - 1;
    return Ok;
}

int32_t SyncTestBackend::AddLocalInput(int32_t handle, const uint8_t* bytes, int32_t size) {
    if (!m_rules.running) return NotRunning;
    if (handle < 0 || handle >= m_playerCount) return PlayerOutOfRange;
    for (int32_t i = 0; i < size && i < GAMEINPUT_MAX_BYTES; ++i)
        m_current[static_cast<size_t>(handle)].bits[i] |= bytes[i];
    return Ok;
}

int32_t SyncTestBackend::SynchronizeInputs(uint8_t* out, int32_t size, int32_t* disconnectFlags) {
    // A replay must see the inputs of the first run, so it reads m_savedInputs; a normal frame
    // reads the freshly collected m_current.
    const std::vector<GameInput>* source = &m_savedInputs;
    if (!m_rollingBack) {
        // IncrementFrame saves only after counting up, so frame 0 has to be saved here, before the
        // game first advances, or it could never be loaded.
        if (m_sync.FrameCount() == 0) m_sync.SaveCurrentFrame();
        // Random bytes replace the input of every player but the first. They are drawn only
        // outside a replay, because new values there would make the checksums differ for no fault
        // of the game.
        if (m_randomInput && m_playerCount >= 2)
            for (int32_t p = 1; p < m_playerCount; ++p)
                for (int32_t i = 0; i < m_inputSize && i < GAMEINPUT_MAX_BYTES; ++i)
                    m_current[static_cast<size_t>(p)].bits[i] = static_cast<uint8_t>(rand() & 0xFF);
        source = &m_current;
    }
    // AdvanceFrame later keeps m_last as the inputs for the replay, so this must hold exactly what
    // the game was given.
    m_last = *source;
    int32_t each = m_inputSize < GAMEINPUT_MAX_BYTES ? m_inputSize : GAMEINPUT_MAX_BYTES;
    for (int32_t p = 0; p < m_playerCount && p < static_cast<int32_t>(m_last.size()); ++p) {
        // Players lie m_inputSize bytes apart: with 4-byte inputs, player 1 occupies bytes 4 to 7,
        // and a block of 6 bytes would receive player 0 alone.
        int32_t at = p * m_inputSize;
        if (at + each > size) break; // the caller's block is shorter: never write past it
        memcpy(out + at, m_last[static_cast<size_t>(p)].bits, static_cast<size_t>(each));
    }
    if (disconnectFlags) *disconnectFlags = 0;
    return Ok;
}

// Saves the new frame, then proves it by a replay. With f0 = 10 and m_lastVerified = 10, frame 11
// is saved and its state copied, frame 10 is loaded, the listener advances once with the same
// inputs, and the new frame 11 must have the same checksum. Then m_lastVerified becomes 11.
int32_t SyncTestBackend::AdvanceFrame() {
    const int32_t f0 = m_sync.FrameCount();
    m_sync.IncrementFrame();
    for (GameInput& in : m_current)
        memset(in.bits, 0, sizeof in.bits);
    // This is the nested call made by the replay: saving the frame again is all it has to do, and
    // the outer call does the comparing.
    if (m_rollingBack) return Ok;

    m_savedFrame = f0 + 1;
    m_savedInputs = m_last;
    SavedFrame& last = m_sync.GetLastSavedFrame();
    // A deep copy is needed because the replay saves the same frame number into the same slot,
    // which frees the first run's buffer.
    m_savedState.assign(last.state, last.state + (last.state ? last.stateSize : 0));
    m_savedChecksum = last.checksum;

    // These frames are taken as verified without a replay, which gives later checks a frame to
    // load.
    if (f0 == m_syncFrame || f0 == m_syncFrame + 1) {
        m_lastVerified = f0 + 1;
        return Ok;
    }
    if (m_lastVerified >= f0 + 1) return Ok;

    if (!m_sync.LoadFrame(m_lastVerified)) return Ok;
    // Must be set before the callback: the nested SynchronizeInputs then returns the saved inputs,
    // and the nested AdvanceFrame stops early instead of starting a replay of its own.
    m_rollingBack = true;
    m_listener->AdvanceFrame();
    // The replay covers a single step, so the callback has to end in exactly one AdvanceFrame on
    // this backend to arrive at the saved frame number.
    if (m_savedFrame != m_sync.FrameCount()) {
        fprintf(stderr, "Frame number %d does not match saved frame number %d\n", m_savedFrame, f0 + 1);
        RollbackDebugBreak();
    }
    SavedFrame& again = m_sync.GetLastSavedFrame();
    // On a mismatch both states are written out and handed to the listener for comparison. The run
    // then goes on, so m_mismatches can count further ones.
    if (again.checksum != m_savedChecksum) {
        ++m_mismatches;
        const int32_t n = static_cast<int32_t>(m_savedState.size());
        m_listener->LogState("state-original.log", m_savedState.data(), n);
        m_listener->LogState("state-rollback.log", again.state, again.stateSize);
        m_listener->CompareStates(m_savedState.data(), n, again.state, again.stateSize);
        fprintf(stderr, "Checksum for frame %d does not match saved (%d != %d)\n", f0 + 1, again.checksum,
                m_savedChecksum);
        RollbackDebugBreak();
    }
    m_lastVerified = f0 + 1;
    m_rollingBack = false;
    return Ok;
}

int32_t SyncTestBackend::Chat(const char* text, int32_t recipient) {
    return RaiseChat(m_listener, text, recipient);
}

int32_t SyncTestBackend::SetPlayerPrefs(const uint8_t* bytes, uint32_t size, int32_t player) {
    return m_rules.SetPrefs(m_listener, bytes, size, player);
}

int32_t SyncTestBackend::SetOwnPrefs(const uint8_t* bytes, uint32_t size) {
    return m_rules.SetPrefs(m_listener, bytes, size, 0);
}

// Outside a replay the newest frame is not yet counted as confirmed: at frame 11 this gives 10. At
// frame 0 the result is held at 0.
int32_t SyncTestBackend::GetConfirmedFrame() {
    int32_t f = m_sync.FrameCount() - (m_rollingBack ? 0 : 1);
    return f < 0 ? 0 : f;
}

// ---- session ------------------------------------------------------------------------------------

RollbackSession::~RollbackSession() {
    delete m_backend;
}

// The new backend is in place before the old one is destroyed, so m_backend never points at an
// object being deleted. The session owns whatever is installed.
void RollbackSession::Install(Backend* backend) {
    Backend* old = m_backend;
    m_backend = backend;
    delete old;
}

int32_t RollbackSession::CreateSinglePlayer(SessionListener* listener, bool manualStart, bool usePrefs) {
    Install(new SinglePlayerBackend(listener, manualStart, usePrefs));
    return Ok;
}

int32_t RollbackSession::CreateSyncTest(SessionListener* listener, const char* name, int32_t playerCount,
                                        int32_t inputSize, bool manualStart, bool usePrefs) {
    Install(new SyncTestBackend(listener, name, playerCount, inputSize, manualStart, usePrefs));
    return Ok;
}

int32_t RollbackSession::Poll() {
    if (!m_backend) return NoBackend;
    // The result is kept while AfterPoll brings m_stats up to date, so the caller still gets the
    // poll's own code.
    int32_t r = m_backend->Poll();
    m_backend->AfterPoll(&m_stats);
    return r;
}

// Before a Create call there is no backend, and each forwarded call answers NoBackend instead of
// dereferencing null.
#define FORWARD(call) return m_backend ? m_backend->call : NoBackend
int32_t RollbackSession::AddPlayer(const RollbackPlayer& player, int32_t* handle) {
    FORWARD(AddPlayer(player, handle));
}
int32_t RollbackSession::AddLocalInput(int32_t handle, const uint8_t* bytes, int32_t size) {
    FORWARD(AddLocalInput(handle, bytes, size));
}
int32_t RollbackSession::SynchronizeInputs(uint8_t* out, int32_t size, int32_t* flags) {
    FORWARD(SynchronizeInputs(out, size, flags));
}
int32_t RollbackSession::AdvanceFrame() {
    FORWARD(AdvanceFrame());
}
int32_t RollbackSession::SetFrameDelay(int32_t frames) {
    FORWARD(SetFrameDelay(frames));
}
int32_t RollbackSession::SetRandomInput(bool on) {
    FORWARD(SetRandomInput(on));
}
int32_t RollbackSession::SyncOnFrame(int32_t fromAdvance) {
    FORWARD(SyncOnFrame(fromAdvance));
}
int32_t RollbackSession::StartGame() {
    FORWARD(StartGame());
}
int32_t RollbackSession::SetPlayerPrefs(const uint8_t* bytes, uint32_t size, int32_t player) {
    FORWARD(SetPlayerPrefs(bytes, size, player));
}
int32_t RollbackSession::SetOwnPrefs(const uint8_t* bytes, uint32_t size) {
    FORWARD(SetOwnPrefs(bytes, size));
}
int32_t RollbackSession::SetExtraLatency(int32_t ms) {
    FORWARD(SetExtraLatency(ms));
}
#undef FORWARD
int32_t RollbackSession::GetConfirmedFrame() {
    // Not forwarded through the macro, because the result is a frame number: -1 means no backend,
    // where an error code could be taken for a frame.
    return m_backend ? m_backend->GetConfirmedFrame() : -1;
}

// ---- checksum, log, assertion -------------------------------------------------------------------

uint32_t StateChecksum(const uint8_t* bytes, int32_t count) {
    // Two running sums over 16-bit words, the second adding up the first so that word order
    // matters. Both start at 0xFFFF; the bytes 01 00 give sums 0x10000 and 0x1FFFF, which fold to
    // 1 and 0x10000, then to 1 and 1, so the result is 0x00010001. Null, negative or zero-length
    // input gives 0xFFFFFFFF.
    int32_t sum1 = 0xFFFF, sum2 = 0xFFFF;
    if (!bytes || count < 0) count = 0;
    int32_t words = count / 2;
    const uint8_t* p = bytes;
    while (words > 0) {
        // The sums are folded after at most 360 words. As they can wrap, another block length can
        // change the result, and checksums are only comparable when both sides use the same one.
        int32_t block = words > 360 ? 360 : words;
        words -= block;
        // The sums are signed 32-bit words that wrap: the additions run unsigned.
        for (int32_t i = 0; i < block; ++i, p += 2) {
            // Assembled low byte first, so the result does not depend on the host's byte order.
            // The word is signed: FF FF adds -1, not 65535.
            int16_t w = static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
            sum1 = static_cast<int32_t>(static_cast<uint32_t>(sum1) +
                                        static_cast<uint32_t>(static_cast<int32_t>(w)));
            sum2 = static_cast<int32_t>(static_cast<uint32_t>(sum2) + static_cast<uint32_t>(sum1));
        }
        sum1 = (sum1 & 0xFFFF) + (sum1 >> 16);
        sum2 = (sum2 & 0xFFFF) + (sum2 >> 16);
    }
    // A last odd byte is added unsigned, unlike the words: FF adds 255.
    if (count & 1) {
        sum1 = static_cast<int32_t>(static_cast<uint32_t>(sum1) + bytes[count - 1]);
        sum2 = static_cast<int32_t>(static_cast<uint32_t>(sum2) + static_cast<uint32_t>(sum1));
    }
    uint32_t hi = static_cast<uint32_t>((sum2 & 0xFFFF) + (sum2 >> 16));
    uint32_t lo = static_cast<uint32_t>((sum1 & 0xFFFF) + (sum1 >> 16));
    return (hi << 16) | lo;
}

// True for a nonzero whole number or "true" in any letter case: "2" and "TRUE" count, while "0",
// "1x" and "yes" do not.
bool EnvFlagIsTrue(const char* name) {
    const char* v = getenv(name);
    if (!v) return false;
    char buf[1024];
    snprintf(buf, sizeof buf, "%s", v);
    char* end = nullptr;
    long n = strtol(buf, &end, 10);
    if (end != buf && *end == '\0' && n != 0) return true;
    return strcasecmp(buf, "true") == 0;
}

void RollbackLog(const char* format, ...) {
    static int enabled = -1;
    static FILE* file = nullptr;
    static std::chrono::steady_clock::time_point start;
    // The environment is read on the first call only; changing the variables later has no effect.
    if (enabled < 0) {
        enabled = EnvFlagIsTrue("ggpo_log") ? 1 : 0;
        if (enabled) {
            start = std::chrono::steady_clock::now();
            if (EnvFlagIsTrue("ggpo_log_file")) {
                char name[64];
                snprintf(name, sizeof name, "log-%d.log", static_cast<int>(getpid()));
                file = fopen(name, "w");
            }
        }
    }
    if (!enabled) return;
    // If the log file was not asked for or could not be opened, lines go to standard output.
    FILE* out = file ? file : stdout;
    long long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    // Seconds since the first call, with milliseconds: 12345 ms prints as 12.345.
    fprintf(out, "%lld.%03lld : ", ms / 1000, ms % 1000);
    va_list ap;
    va_start(ap, format);
    vfprintf(out, format, ap);
    va_end(ap);
    // Flushed on every call, so the log is complete up to the last message even if the process
    // dies.
    fflush(out);
}

void RollbackDebugBreak() {
    // Only a tracing debugger can take the trap; without one SIGTRAP would end the process.
    FILE* f = fopen("/proc/self/status", "r");
    if (!f) return;
    char line[256];
    bool traced = false;
    // The kernel reports TracerPid as 0 when no debugger is attached.
    while (fgets(line, sizeof line, f))
        if (strncmp(line, "TracerPid:", 10) == 0) traced = atoi(line + 10) != 0;
    fclose(f);
    if (traced) raise(SIGTRAP);
}

// Reports to the log, standard error and possibly a message box before calling the exit hook, so
// the text is out before the process ends. The box blocks until it is dismissed.
void RollbackAssert(const char* condition, const char* file, int line) {
    char text[1023];
    snprintf(text, sizeof text, "Assertion: %s @ %s:%d (pid:%d)", condition, file, line,
             static_cast<int>(getpid()));
    RollbackLog("%s\n\n\n\n", text);
    fprintf(stderr, "%s\n", text);
    // A message box needs a display; headless runs have the line on standard error.
    const char* driver = getenv("SDL_VIDEODRIVER");
    bool headless = driver && (strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0);
    if (!headless && (getenv("DISPLAY") || getenv("WAYLAND_DISPLAY")))
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, "GGPO Assertion Failed", text, nullptr);
    g_RollbackExit(1);
}

} // namespace Rollback
