#include "Files/IO/IO_Recorder.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Random.h"
#include "Files/IO/IO_AsyncEvents.h"
#include "Files/IO/IO_Input.h"
#include "Files/IO/LoadSave.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Support/DS_Registry.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <zlib.h>

InputRecorder g_InputRecorder;

namespace {

// ---- Little-endian words ----------------------------------------------------------------------

void PutI32(std::vector<uint8_t>& out, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

int32_t GetI32(const uint8_t* p) {
    return static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

// Reads values one after another from a block; a read past the end answers 0 and is remembered.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at;
    bool short_ = false;
    int32_t I32() {
        if (at > size || size - at < 4) {
            short_ = true;
            at = size;
            return 0;
        }
        int32_t v = GetI32(data + at);
        at += 4;
        return v;
    }
};

char* CopyText(const char* text) {
    size_t n = strlen(text);
    char* copy = static_cast<char*>(MemAlloc(n + 1, __FILE__, __LINE__, false));
    memcpy(copy, text, n + 1);
    return copy;
}

// ---- Frame records ------------------------------------------------------------------------------

int32_t DeviceCount(int32_t flags) {
    return (flags & INPUT_RECORD_MOUSE_ALL) ? IO_DEVICE_COUNT : (flags & INPUT_RECORD_MOUSE0) ? 1 : 0;
}

void WriteFrame(std::vector<uint8_t>& out, int32_t flags) {
    const InputState& s = g_InputState;
    for (int32_t d = 0; d < DeviceCount(flags); ++d) {
        PutI32(out, s.deviceX[d]);
        PutI32(out, s.deviceY[d]);
        PutI32(out, s.lastButton[d]);
        PutI32(out, s.heldButton[d]);
        for (int32_t b = 0; b < IO_BUTTON_COUNT; ++b) {
            PutI32(out, s.mouseDown[d][b]);
            PutI32(out, s.mouseReleased[d][b]);
            PutI32(out, s.mousePressed[d][b]);
        }
        PutI32(out, s.wheelUp[d]);
        PutI32(out, s.wheelDown[d]);
    }
    if (!(flags & INPUT_RECORD_KEYBOARD)) return;
    PutI32(out, s.lastKey);
    PutI32(out, s.currentKey);
    for (int32_t k = 0; k < IO_KEY_COUNT; ++k) {
        PutI32(out, s.keyDown[k]);
        PutI32(out, s.keyReleased[k]);
        PutI32(out, s.keyPressed[k]);
    }
    PutI32(out, s.anyPressedExtra);
    PutI32(out, s.anyReleasedExtra);
    PutI32(out, s.anyHeldExtra);
}

uint8_t Flag(Reader& r) {
    return r.I32() != 0 ? 1 : 0;
}

void ReadFrame(Reader& r, int32_t flags) {
    InputState& s = g_InputState;
    for (int32_t d = 0; d < DeviceCount(flags); ++d) {
        s.deviceX[d] = r.I32();
        s.deviceY[d] = r.I32();
        s.lastButton[d] = r.I32();
        s.heldButton[d] = r.I32();
        for (int32_t b = 0; b < IO_BUTTON_COUNT; ++b) {
            s.mouseDown[d][b] = Flag(r);
            s.mouseReleased[d][b] = Flag(r);
            s.mousePressed[d][b] = Flag(r);
        }
        s.wheelUp[d] = Flag(r);
        s.wheelDown[d] = Flag(r);
    }
    if (!(flags & INPUT_RECORD_KEYBOARD)) return;
    s.lastKey = r.I32();
    s.currentKey = r.I32();
    for (int32_t k = 0; k < IO_KEY_COUNT; ++k) {
        s.keyDown[k] = Flag(r);
        s.keyReleased[k] = Flag(r);
        s.keyPressed[k] = Flag(r);
    }
    s.anyPressedExtra = Flag(r);
    s.anyReleasedExtra = Flag(r);
    s.anyHeldExtra = Flag(r);
}

// zlib inflation into a block that grows by its first capacity whenever it fills up.
bool Inflate(const uint8_t* data, size_t size, std::vector<uint8_t>* out) {
    out->clear();
    if (size == 0 || size > UINT_MAX) return false;
    z_stream z{};
    int err = inflateInit(&z);
    if (err != Z_OK) {
        DebugConsole->Output("inflateInit failed with error:%d\n", err);
        return false;
    }
    size_t step = size * 2 > 8192 ? size * 2 : 8192;
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    for (;;) {
        size_t have = out->size();
        if (have + step > static_cast<size_t>(INT32_MAX)) {
            err = Z_MEM_ERROR; // the playback size is a 32-bit count
            break;
        }
        out->resize(have + step);
        z.next_out = out->data() + have;
        z.avail_out = static_cast<uInt>(step);
        err = inflate(&z, Z_NO_FLUSH);
        out->resize(have + (step - std::min<size_t>(step, z.avail_out))); // what inflate wrote
        if (err == Z_STREAM_END) break;
        if (err != Z_OK && !(err == Z_BUF_ERROR && z.avail_out == 0)) break;
        if (z.avail_in == 0 && z.avail_out != 0) {
            err = Z_DATA_ERROR; // the stream stops before its end
            break;
        }
    }
    inflateEnd(&z);
    if (err != Z_STREAM_END) {
        DebugConsole->Output("inflate failed with error:%d %s\n", err, z.msg ? z.msg : "");
        out->clear();
        return false;
    }
    return true;
}

void PostPlaybackStopped() {
    int32_t map = DS_CreateMapFromPairs(1, "type", 0.0, "ReplayPlaybackStopped");
    InputAsync_Post(ASYNC_SYSTEM, map);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The recorder of the pvc_* builtins

size_t InputRecord_FrameSize(int32_t flags) {
    size_t words = static_cast<size_t>(DeviceCount(flags)) * 21;
    if (flags & INPUT_RECORD_KEYBOARD) words += 773;
    return words * 4;
}

void InputRecorder_StartRecording(int32_t flags) {
    InputRecorder& r = g_InputRecorder;
    if (r.playingBack) {
        DebugConsole->Output("Input already playing back, can't record\n");
        return;
    }
    if (r.recording) {
        DebugConsole->Output("Input already recording, can't record\n");
        return;
    }
    if (r.hasRecordBuffer) {
        DebugConsole->Output("Record buffer already set, can't record\n");
        return;
    }
    r.record.clear();
    r.record.reserve(1024);
    r.hasRecordBuffer = true;
    r.recording = true;
    r.flags = flags;
    r.frameCount = 0;
    RandomState random;
    RandomSaveState(&random);
    PutI32(r.record, INPUT_RECORDING_VERSION);
    PutI32(r.record, random.seed);
    PutI32(r.record, static_cast<int32_t>(random.index));
    for (uint32_t w : random.words)
        PutI32(r.record, static_cast<int32_t>(w));
    PutI32(r.record, r.reserved);
    r.frameCountPosition = r.record.size();
    PutI32(r.record, 0);
    PutI32(r.record, flags);
    const char* text = r.text ? r.text : "\x04"; // a missing text is written as the text 0x04
    r.record.insert(r.record.end(), text, text + strlen(text) + 1);
    r.framesDone = 0;
}

void InputRecord_Frame() {
    InputRecorder& r = g_InputRecorder;
    if (!r.recording) {
        DebugConsole->Output("Not recording, can't record frame\n");
        return;
    }
    if (!r.hasRecordBuffer) {
        DebugConsole->Output("Unable to find RecordBuffer, can't record frame\n");
        return;
    }
    ++r.frameCount;
    ++r.framesDone;
    WriteFrame(r.record, r.flags);
}

void InputRecord_Save(const char* name) {
    InputRecorder& r = g_InputRecorder;
    r.recording = false;
    if (!r.hasRecordBuffer) {
        DebugConsole->Output("Unable to find RecordBuffer, can't save recording\n");
        return;
    }
    uint32_t count = static_cast<uint32_t>(r.frameCount);
    for (int i = 0; i < 4; ++i)
        r.record[r.frameCountPosition + i] = static_cast<uint8_t>(count >> (8 * i));
    uLongf packedSize = compressBound(r.record.size());
    std::vector<uint8_t> packed(packedSize);
    if (compress(packed.data(), &packedSize, r.record.data(), r.record.size()) != Z_OK || packedSize == 0) {
        DebugConsole->Output("Unable to Compress buffer\n");
        return;
    }
    // A recording that could not be written stays, so that a later save can still keep it.
    if (!WriteSaveFile(name, packed.data(), packedSize)) {
        DebugConsole->Output("Unable to write input recording %s\n", name ? name : "");
        return;
    }
    r.record.clear();
    r.record.shrink_to_fit();
    r.hasRecordBuffer = false;
}

bool InputPlayback_LoadBytes(const uint8_t* data, size_t size, const char* name) {
    InputRecorder& r = g_InputRecorder;
    std::vector<uint8_t> plain;
    if (size == 0) {
        DebugConsole->Output("Damaged input playback %s\n", name ? name : "");
        return false;
    }
    if (!Inflate(data, size, &plain)) return false;
    Reader in{plain.data(), plain.size(), 0};
    int32_t version = in.I32();
    if (version != INPUT_RECORDING_VERSION) {
        DebugConsole->Output("Version mismatch in input playback %d to %d \n", version,
                             INPUT_RECORDING_VERSION);
        return false;
    }
    RandomState random;
    random.seed = in.I32();
    random.index = static_cast<uint32_t>(in.I32());
    for (uint32_t& w : random.words)
        w = static_cast<uint32_t>(in.I32());
    in.I32(); // reserved
    int32_t frameCount = in.I32();
    int32_t flags = in.I32();
    const void* end = in.at < plain.size() ? memchr(plain.data() + in.at, 0, plain.size() - in.at) : nullptr;
    // A header cut short, or a text without its end, is not played (nothing of it is used).
    if (in.short_ || !end) {
        DebugConsole->Output("Damaged input playback %s\n", name ? name : "");
        return false;
    }
    const char* text = reinterpret_cast<const char*>(plain.data() + in.at);
    in.at += strlen(text) + 1;
    RandomRestoreState(&random);
    if (r.text) MemFree(r.text);
    r.text = CopyText(text);
    r.frameCount = frameCount;
    r.flags = flags;
    r.playbackSize = static_cast<int32_t>(plain.size());
    r.playbackPosition = in.at;
    r.playback.swap(plain);
    r.hasPlaybackBuffer = true;
    r.framesDone = 0;
    DebugConsole->Output("Found input playback of %d frames \n", frameCount);
    return true;
}

bool InputPlayback_Load(const char* name) {
    size_t size = 0;
    uint8_t* bytes = ReadBundleFile(name, &size);
    if (!bytes) bytes = ReadSaveFile(name, &size);
    if (!bytes) {
        DebugConsole->Output("Unable to load file unable to playback input %s\n", name ? name : "");
        return false;
    }
    bool loaded = InputPlayback_LoadBytes(bytes, size, name);
    MemFree(bytes);
    return loaded;
}

void InputRecorder_StartPlayback() {
    InputRecorder& r = g_InputRecorder;
    if (r.playingBack) {
        DebugConsole->Output("Input already playing back\n");
        return;
    }
    if (r.recording) {
        DebugConsole->Output("Input already recording, can't playback\n");
        return;
    }
    r.playingBack = true;
}

void InputPlayback_Frame() {
    InputRecorder& r = g_InputRecorder;
    if (r.recording) {
        DebugConsole->Output("Recording, can't playback frame\n");
        return;
    }
    if (!r.hasPlaybackBuffer) {
        DebugConsole->Output("Unable to find PlayBuffer, can't playback frame\n");
        return;
    }
    // The end: every recorded frame played, or too few bytes left for a whole frame record.
    size_t frameSize = InputRecord_FrameSize(r.flags);
    size_t left = r.playback.size() - r.playbackPosition;
    if (r.framesDone >= r.frameCount || left < frameSize) {
        DebugConsole->Output("Ending playback as we have reached the end of the buffer %d\n", r.playbackSize);
        r.playingBack = false;
        PostPlaybackStopped();
        return;
    }
    ++r.framesDone;
    Reader in{r.playback.data(), r.playback.size(), r.playbackPosition};
    ReadFrame(in, r.flags);
    r.playbackPosition = in.at;
}

void InputRecorder_Reset() {
    InputRecorder& r = g_InputRecorder;
    if (r.text) MemFree(r.text);
    r = InputRecorder{};
}

// ---------------------------------------------------------------------------------------------
// The raw file of -record and -playback

namespace {
FILE* s_RawFile = nullptr;
bool s_RawRecord = false, s_RawPlayback = false, s_RawEnded = false;
ManualClock* s_PlaybackClock = nullptr; // while a replay's clock is installed
// The replay's clock outlives every replay: the collector's and the sound mixer's threads read the
// installed clock without a lock, so one swapped out may still be in use for a moment.
ManualClock& PlaybackClock() {
    static ManualClock clock;
    return clock;
}
double s_PlaybackTime = 0;
// The session's frame time (see InputRaw_GameTime), advanced once per frame in both directions.
bool s_GameTimeActive = false;
double s_GameTime = 0;
void AdvanceGameTime() {
    if (s_GameTimeActive) s_GameTime += 1000000.0 / g_FrameRateTimer.GetFrameRate();
}

// The record's fields in file order; Visit takes (values, count) for 32-bit words and one-byte flags.
template <typename State, typename Visit> void RawFields(State& s, Visit&& visit) {
    visit(&s.lastChar, 1);
    visit(s.typed, IO_TEXT_CAPACITY + 1);
    visit(&s.lastKey, 1);
    visit(&s.currentKey, 1);
    visit(s.keyDown, IO_KEY_COUNT);
    visit(s.keyReleased, IO_KEY_COUNT);
    visit(s.keyPressed, IO_KEY_COUNT);
    visit(s.lastButton, IO_DEVICE_COUNT);
    visit(s.heldButton, IO_DEVICE_COUNT);
    visit(&s.mouseDown[0][0], IO_DEVICE_COUNT * IO_BUTTON_COUNT);
    visit(&s.mouseReleased[0][0], IO_DEVICE_COUNT * IO_BUTTON_COUNT);
    visit(&s.mousePressed[0][0], IO_DEVICE_COUNT * IO_BUTTON_COUNT);
    visit(s.wheelUp, IO_DEVICE_COUNT);
    visit(s.wheelDown, IO_DEVICE_COUNT);
    visit(&s.cursorScreenX, 1);
    visit(&s.cursorScreenY, 1);
    visit(&s.windowMouseX, 1);
    visit(&s.windowMouseY, 1);
}

// Writes the fields at the cursor, little-endian.
struct RawWriter {
    uint8_t* p;
    template <typename T> void operator()(const T* values, size_t count) {
        for (size_t i = 0; i < count; ++i)
            for (size_t b = 0; b < sizeof(T); ++b)
                *p++ = static_cast<uint8_t>(static_cast<uint32_t>(values[i]) >> (8 * b));
    }
};
// Reads the fields from the cursor; flags become 0 or 1.
struct RawReader {
    const uint8_t* p;
    template <typename T> void operator()(T* values, size_t count) {
        for (size_t i = 0; i < count; ++i, p += 4)
            values[i] = static_cast<T>(GetI32(p));
    }
    void operator()(uint8_t* values, size_t count) {
        for (size_t i = 0; i < count; ++i)
            values[i] = *p++ != 0 ? 1 : 0;
    }
};
} // namespace

void InputRaw_Encode(uint8_t out[INPUT_RAW_RECORD_SIZE]) {
    RawFields(g_InputState, RawWriter{out});
}

bool InputRaw_Decode(const uint8_t* data, size_t size) {
    if (size < INPUT_RAW_RECORD_SIZE) return false;
    InputState& s = g_InputState;
    RawFields(s, RawReader{data});
    s.typed[IO_TEXT_CAPACITY] = 0; // the text always ends inside its array
    // A record holds the characters that were typed: a value no character has (a surrogate, or past
    // U+10FFFF, as a damaged file gives) reads as the replacement character, so that keyboard_string
    // and keyboard_lastchar stay valid UTF-8.
    auto character = [](uint32_t c) { return c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) ? 0xFFFDu : c; };
    for (uint32_t* c = s.typed; *c; ++c)
        *c = character(*c);
    s.lastChar = static_cast<int32_t>(character(static_cast<uint32_t>(s.lastChar)));
    // What the record leaves out follows from what it holds: the text's length, and the mouse's
    // place as device 0.
    g_TypedLength = UTF32_Length(s.typed);
    s.deviceX[0] = s.windowMouseX;
    s.deviceY[0] = s.windowMouseY;
    return true;
}

void InputRaw_Open() {
    InputRaw_Close();
    const RunnerOptions& o = g_RunnerOptions;
    if (!o.recordFile || !(o.recordInput || o.playbackInput)) return;
    s_RawPlayback = o.playbackInput; // playback wins
    s_RawRecord = !s_RawPlayback;
    s_RawEnded = false;
    s_RawFile = fopen(o.recordFile, s_RawPlayback ? "rb" : "w+b");
    if (!s_RawFile) {
        if (s_RawPlayback)
            DebugConsole->Output("Unable to open input file %s\n", o.recordFile);
        else
            DebugConsole->Output("Unable to open record file %s for writing: %s\n", o.recordFile,
                                 strerror(errno));
        s_RawRecord = false;
        return;
    }
    setvbuf(s_RawFile, nullptr, _IONBF, 0);
    s_GameTimeActive = true;
    s_GameTime = 0;
    if (s_RawPlayback) {
        // Frames follow each other without waiting for real time, and the replay's clock starts at 0
        // (current_time, get_timer) whenever it is started: a game that reads the time replays alike.
        s_PlaybackClock = &PlaybackClock();
        // Never backwards, for the threads still reading it.
        s_PlaybackClock->Set(std::max(s_PlaybackClock->NowMicros(), ClockNowMicros()));
        SetClockSource(s_PlaybackClock, true);
        s_PlaybackTime = static_cast<double>(s_PlaybackClock->NowMicros());
    }
}

void InputRaw_Close() {
    if (s_RawFile) fclose(s_RawFile);
    s_RawFile = nullptr;
    s_RawRecord = s_RawPlayback = s_RawEnded = false;
    s_GameTimeActive = false;
    if (s_PlaybackClock) {
        if (GetClockSource() == s_PlaybackClock) SetClockSource(nullptr, false);
        s_PlaybackClock = nullptr;
    }
}

bool InputRaw_IsPlayingBack() {
    return s_RawPlayback;
}

bool InputRaw_GameTime(int64_t* micros) {
    if (!s_GameTimeActive) return false;
    *micros = static_cast<int64_t>(s_GameTime);
    return true;
}

int64_t InputRaw_GameTimeNow() {
    int64_t now = 0;
    return InputRaw_GameTime(&now) ? now : GetTimeMicros();
}

void InputRaw_PlaybackFrame() {
    AdvanceGameTime();
    if (s_PlaybackClock) {
        // One frame period per frame, whatever the pacing slept.
        s_PlaybackTime += 1000000.0 / g_FrameRateTimer.GetFrameRate();
        int64_t target = static_cast<int64_t>(s_PlaybackTime);
        int64_t now = s_PlaybackClock->NowMicros();
        if (now < target)
            s_PlaybackClock->Set(target);
        else
            s_PlaybackTime = static_cast<double>(now);
    }
    if (!s_RawFile || s_RawEnded) return;
    uint8_t record[INPUT_RAW_RECORD_SIZE];
    size_t n = fread(record, 1, sizeof record, s_RawFile);
    // A record cut short by the end of the file is not applied: the state stays whole.
    if (!InputRaw_Decode(record, n)) s_RawEnded = true;
}

void InputRaw_RecordFrame() {
    if (!g_RunnerOptions.recordInput) return;
    AdvanceGameTime(); // game time goes on even after a failed write ended the recording
    if (!s_RawRecord || !s_RawFile) return;
    uint8_t record[INPUT_RAW_RECORD_SIZE];
    InputRaw_Encode(record);
    if (fwrite(record, 1, sizeof record, s_RawFile) != sizeof record || fflush(s_RawFile) != 0) {
        // A full disk or a lost file ends the recording once, with the reason, rather than every frame
        // failing unseen.
        DebugConsole->Output("Unable to write record file %s: %s\n", g_RunnerOptions.recordFile,
                             strerror(errno));
        s_RawRecord = false;
    }
}
