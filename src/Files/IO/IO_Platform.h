// What the input code asks of the system: live key and cursor state, the window's size, focus and
// cursor placement, simulated key strokes and the message pump. The platform layer (Files/IO/SDL)
// fills this table at start-up; until then (and in tests that feed events by hand) every entry is
// null and the input code answers as if there were no keyboard, no cursor and no window.
#pragma once
#include <cstdint>

struct InputPlatform {
    // Whether the physical key (a key code 0..255) is down now, as the key messages so far tell.
    bool (*physicalKeyDown)(int32_t key);
    // Whether the key is down on the device at this moment (key 1: any key 8..254).
    bool (*asyncKeyDown)(int32_t key);
    // The cursor's position on the screen.
    void (*cursorScreenPosition)(int32_t* x, int32_t* y);
    // The window's client size in pixels (0, 0 without a window).
    void (*windowSize)(int32_t* width, int32_t* height);
    // Moves the cursor to a client position.
    void (*setMousePosition)(int32_t x, int32_t y);
    // Whether the game's window is the active one (true without a window).
    bool (*windowActive)();
    // Num Lock: the lock's state, and a simulated press and release of the key.
    bool (*numLockOn)();
    void (*toggleNumLock)();
    // Queues a key stroke of a key code as if the user had made it.
    void (*simulateKey)(int32_t key, bool down);
    // Drains the window's message queue into the input hooks.
    void (*pumpMessages)();
    // The display's dots per inch (96 when the display does not say).
    void (*displayDpi)(float* x, float* y);
    // Legacy joystick 0 or 1 (the first two joysticks attached): its X and Y position on the old
    // joystick interface's scale 0..65535 (centre 32767) and its buttons, one bit each; false when
    // there is no such joystick.
    bool (*legacyJoystick)(int32_t index, int32_t* x, int32_t* y, uint32_t* buttons);
};
extern InputPlatform g_InputPlatform;

// Convenience wrappers that answer the "no platform" defaults.
bool InputPlatform_PhysicalKeyDown(int32_t key);
void InputPlatform_WindowSize(int32_t* width, int32_t* height);
void InputPlatform_PumpMessages();
void InputPlatform_DisplayDpi(float* x, float* y);
bool InputPlatform_LegacyJoystick(int32_t index, int32_t* x, int32_t* y, uint32_t* buttons);

// Which legacy joysticks were there when last asked: bit 0 joystick 1, bit 1 joystick 2, and bit 16
// asks the joystick event phase to look again (set at start and whenever devices come or go).
extern uint32_t g_LegacyJoystickPresence;
constexpr uint32_t LEGACY_JOYSTICK_RECHECK = 1u << 16;
