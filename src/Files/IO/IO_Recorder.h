// Input recording and playback, two ways:
//  - the recorder of the pvc_* builtins: the chosen parts of the input state (mouse device 0 or all
//    ten devices, the keyboard) frame by frame after a header with the random generator's state,
//    zlib-compressed into a file of the save folder; playing it back also repeats random numbers;
//  - the raw file of -record and -playback: the whole input state every frame, 5146 bytes a frame.
//    A playback replaces the live input and runs without waiting for real time: the runner's clock
//    moves by exactly one frame period per frame.
// Both are serviced from IO_Update. Messages go to the debug console; nothing raises a script error.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int32_t INPUT_RECORDING_VERSION = 20817;
constexpr int32_t INPUT_RECORD_MOUSE0 = 1, INPUT_RECORD_MOUSE_ALL = 2, INPUT_RECORD_KEYBOARD = 4;
constexpr size_t INPUT_RAW_RECORD_SIZE = 5146;

struct InputRecorder {
    char* text = nullptr; // the header's text; null until a playback is loaded
    int32_t reserved = 0;
    bool hasRecordBuffer = false;
    std::vector<uint8_t> record; // the recording so far (uncompressed)
    bool hasPlaybackBuffer = false;
    std::vector<uint8_t> playback; // the loaded recording (decompressed)
    size_t playbackPosition = 0;
    int32_t frameCount = 0;
    size_t frameCountPosition = 0;
    int32_t playbackSize = 0;
    int32_t flags = 0;
    int32_t framesDone = 0;
    bool playingBack = false;
    bool recording = false;
};
extern InputRecorder g_InputRecorder;

void InputRecorder_StartRecording(int32_t flags);
void InputRecord_Frame();
void InputRecord_Save(const char* name);
// Loads a recording from the game's folder or the save folder. False (nothing to play) when the
// file is missing, cannot be inflated, or its header is foreign or damaged.
bool InputPlayback_Load(const char* name);
// The same from the file's bytes (the compressed form).
bool InputPlayback_LoadBytes(const uint8_t* data, size_t size, const char* name);
void InputRecorder_StartPlayback();
void InputPlayback_Frame();
// Back to idle, every buffer freed (game end).
void InputRecorder_Reset();
// The bytes of one frame record for the flags.
size_t InputRecord_FrameSize(int32_t flags);

// The raw file of the command line.
void InputRaw_Open();  // from IO_Init: opens the file -record or -playback names
void InputRaw_Close(); // from IO_Shutdown
bool InputRaw_IsPlayingBack();
void InputRaw_PlaybackFrame(); // reads the next whole record into the current input state
void InputRaw_RecordFrame();   // writes the current input state when recording
// While a -record or -playback session runs, the time the game sees (delta_time, current_time,
// get_timer, randomize, real-time time sources) is frame time: one frame period per frame from 0.
// The files hold input only, so a replay repeats the recording only if the game's time does too,
// whatever frame rate either run reached. Sets *micros and answers true inside a session; leaves
// it alone and answers false outside.
bool InputRaw_GameTime(int64_t* micros);
// The time the game sees now: the session's frame time, else GetTimeMicros.
int64_t InputRaw_GameTimeNow();
// The record of the current input state, and a record read back into it. Decoding needs a whole
// record: a shorter one changes nothing and answers false.
void InputRaw_Encode(uint8_t out[INPUT_RAW_RECORD_SIZE]);
bool InputRaw_Decode(const uint8_t* data, size_t size);
