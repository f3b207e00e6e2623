// The one video player: a file decoded with FFmpeg on a worker thread that shows each picture when
// the playback clock reaches its time stamp; the newest picture is kept as RGBA for the video_draw
// builtin, the sound goes to a play queue of the audio engine, and scripts hear "video_start" and
// "video_end" through asynchronous events (Other 70). All functions here run on the main thread.
#pragma once
#include <cstdint>

// Player states.
enum VideoState : int32_t {
    VIDEO_NEW = 0,
    VIDEO_STARTING = 1,
    VIDEO_PLAYING = 2,
    VIDEO_STOPPED = 4,
    VIDEO_PAUSED = 5,
    VIDEO_CLOSE_REQUESTED = 6,
    VIDEO_CLOSING = 7,
    VIDEO_CLOSED = 8,
    VIDEO_RELEASED = 9,
};

constexpr int32_t ASYNC_VIDEO = 70;
// Streams with larger pictures are refused at open (their RGBA frame would not fit the budget).
constexpr int32_t kVideoMaxWidth = 7680;
constexpr int32_t kVideoMaxHeight = 4320;

void Video_Open(const char* path);
// video_close: a playing or paused video is asked to close; otherwise nothing.
void Video_RequestClose();
// Copies min(width x height x 4, frame size) bytes of the newest picture; false with no player.
bool Video_CopyFrame(uint8_t* destination, int32_t width, int32_t height);
double Video_IsClosed();
double Video_GetWidth();
double Video_GetHeight();
double Video_GetStatus();
void Video_SetLoop(double loop);
double Video_IsLooping();
double Video_GetDuration();
double Video_GetPosition();
double Video_GetFormat();
double Video_GetVolume();
void Video_SetVolume(double volume);
void Video_Pause();
void Video_Resume();
void Video_SeekTo(double milliseconds);
// Each frame after the room was drawn: events, sound, volume and the closing steps.
void Video_Update();
// Game end: the worker is stopped and everything released at once (no event).
void Video_Shutdown();

// The player's state code (-1 with no player) and the pictures it skipped because they were late.
int32_t Video_State();
int64_t Video_DroppedFrames();
