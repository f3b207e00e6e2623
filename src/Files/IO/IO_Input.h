// The per-frame input state the input events read: keys held, pressed and released this frame,
// mouse buttons and wheel of device 0, and the room mouse position. Window code queues key and
// button changes; IO_Update moves the queued changes into the frame's arrays at the frame start.
#pragma once
#include <cstdint>

struct InputState {
    bool keyDown[256];     // held
    bool keyPressed[256];  // went down this frame
    bool keyReleased[256]; // went up this frame
    bool mouseDown[4];     // 1 left, 2 right, 3 middle
    bool mousePressed[4];
    bool mouseReleased[4];
    bool wheelUp, wheelDown;
    int32_t mouseX, mouseY; // room coordinates of device 0
    // Any-key flags of a recorded input file being played back (otherwise clear).
    bool recordedHeld, recordedPressed, recordedReleased;
};
extern InputState g_InputState;

// Queues a key or button change (window procedure); applied by the next IO_Update.
void IO_QueueKey(int32_t key, bool down);
void IO_QueueMouseButton(int32_t button, bool down);
void IO_QueueWheel(int32_t delta);
void IO_SetMousePosition(int32_t x, int32_t y);
// Moves the queued changes into the frame's arrays (pressed/released last one frame).
void IO_Update();
// Clears every key, button and queued change (room start of a new game, errors).
void IO_Clear();
