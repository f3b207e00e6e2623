#include "Files/IO/IO_Input.h"
#include <cstring>

InputState g_InputState = {};

namespace {
struct QueuedChange {
    int16_t code;  // key code, or -1..-3 for mouse buttons 1..3, -10 wheel
    int16_t value; // 1 down, 0 up; wheel: +1 up, -1 down
};
QueuedChange s_Queue[512];
int32_t s_QueueCount = 0;

void Push(int16_t code, int16_t value) {
    if (s_QueueCount < static_cast<int32_t>(sizeof s_Queue / sizeof s_Queue[0]))
        s_Queue[s_QueueCount++] = {code, value};
}
} // namespace

void IO_QueueKey(int32_t key, bool down) {
    if (key >= 0 && key < 256) Push(static_cast<int16_t>(key), down ? 1 : 0);
}
void IO_QueueMouseButton(int32_t button, bool down) {
    if (button >= 1 && button <= 3) Push(static_cast<int16_t>(-button), down ? 1 : 0);
}
void IO_QueueWheel(int32_t delta) {
    if (delta != 0) Push(-10, delta > 0 ? 1 : -1);
}
void IO_SetMousePosition(int32_t x, int32_t y) {
    g_InputState.mouseX = x;
    g_InputState.mouseY = y;
}

void IO_Update() {
    InputState& s = g_InputState;
    memset(s.keyPressed, 0, sizeof s.keyPressed);
    memset(s.keyReleased, 0, sizeof s.keyReleased);
    memset(s.mousePressed, 0, sizeof s.mousePressed);
    memset(s.mouseReleased, 0, sizeof s.mouseReleased);
    s.wheelUp = s.wheelDown = false;
    for (int32_t i = 0; i < s_QueueCount; ++i) {
        const QueuedChange& c = s_Queue[i];
        if (c.code == -10) {
            (c.value > 0 ? s.wheelUp : s.wheelDown) = true;
            continue;
        }
        bool down = c.value != 0;
        bool* held = c.code >= 0 ? &s.keyDown[c.code] : &s.mouseDown[-c.code];
        bool* pressed = c.code >= 0 ? &s.keyPressed[c.code] : &s.mousePressed[-c.code];
        bool* released = c.code >= 0 ? &s.keyReleased[c.code] : &s.mouseReleased[-c.code];
        if (down && !*held) *pressed = true;
        if (!down && *held) *released = true;
        *held = down;
    }
    s_QueueCount = 0;
}

void IO_Clear() {
    int32_t x = g_InputState.mouseX, y = g_InputState.mouseY;
    g_InputState = InputState{};
    g_InputState.mouseX = x;
    g_InputState.mouseY = y;
    s_QueueCount = 0;
}
