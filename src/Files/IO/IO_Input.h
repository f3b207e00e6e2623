// The per-frame input state of keyboard, mouse and touch. It exists twice: the pending copy, which
// the window's input hooks write between frames, and the current copy, which every reader sees and
// which IO_Update rebuilds once per frame from the pending copy. Pressed and released flags are
// latches: a press or release at any time between two updates is seen for exactly one frame.
//
// Mouse and touch share ten devices 0..9. Each touch contact, and the mouse's left button, holds one
// of the touch slots; the slot number is the device number of that contact. All state is global and
// touched only on the main thread.
#pragma once
#include <cstdint>

constexpr int32_t IO_KEY_COUNT = 256;
constexpr int32_t IO_DEVICE_COUNT = 10;
constexpr int32_t IO_BUTTON_COUNT = 5;
constexpr int32_t IO_TOUCH_SLOT_COUNT = 128;
constexpr int32_t IO_TEXT_CAPACITY = 1024; // code points of keyboard_string

// Touch slot states: free, a contact that began since the last frame, a held contact.
constexpr int32_t TOUCH_FREE = 0;
constexpr int32_t TOUCH_NEW = static_cast<int32_t>(0x80000003u);
constexpr int32_t TOUCH_HELD = static_cast<int32_t>(0x80000002u);
constexpr int32_t TOUCH_IN_USE = static_cast<int32_t>(0x80000000u);

struct TouchSlot {
    int32_t state;
    int32_t x, y; // client position
    int32_t extra;
    int32_t pointerId; // 0 the mouse's left button; the system's id for touches; -1 after a touch ended
};

// The current copy.
struct InputState {
    uint8_t keyDown[IO_KEY_COUNT];
    uint8_t keyPressed[IO_KEY_COUNT];
    uint8_t keyReleased[IO_KEY_COUNT];
    int32_t keyMap[IO_KEY_COUNT];
    int32_t lastKey, currentKey, lastChar;
    uint32_t typed[IO_TEXT_CAPACITY + 1];
    uint8_t anyPressedExtra, anyReleasedExtra, anyHeldExtra; // ORed into the any-key keyboard events
    int32_t deviceX[IO_DEVICE_COUNT], deviceY[IO_DEVICE_COUNT];
    int32_t lastButton[IO_DEVICE_COUNT], heldButton[IO_DEVICE_COUNT];
    uint8_t mouseDown[IO_DEVICE_COUNT][IO_BUTTON_COUNT];
    uint8_t mousePressed[IO_DEVICE_COUNT][IO_BUTTON_COUNT];
    uint8_t mouseReleased[IO_DEVICE_COUNT][IO_BUTTON_COUNT];
    uint8_t wheelUp[IO_DEVICE_COUNT], wheelDown[IO_DEVICE_COUNT];
    int32_t windowMouseX, windowMouseY;
    int32_t cursorScreenX, cursorScreenY;
    int32_t mouseDeltaX, mouseDeltaY;
    int32_t previousMouseX, previousMouseY;
    uint8_t mouseLocked;
    int32_t lockSettleFrames;
    int32_t frameCounter;
};

// The pending copy, written by the hooks.
struct PendingInput {
    uint8_t keyDown[IO_KEY_COUNT];
    uint8_t keyPressed[IO_KEY_COUNT];
    uint8_t keyReleased[IO_KEY_COUNT];
    int32_t lastKey, currentKey, lastChar;
    int32_t previousKey; // the current key before the most recent key-down
    uint32_t typed[IO_TEXT_CAPACITY + 1];
    int32_t lastButton, heldButton; // device 0
    uint8_t mouseDown[IO_BUTTON_COUNT], mousePressed[IO_BUTTON_COUNT], mouseReleased[IO_BUTTON_COUNT];
    uint8_t wheelUp, wheelDown;
    int32_t mouseX, mouseY; // client position from the last mouse move
    int32_t contactFlags[IO_DEVICE_COUNT];
    int32_t previousContactFlags[IO_DEVICE_COUNT];
    uint8_t resync; // the next apply first copies the current state into this copy
};

extern InputState g_InputState;
extern PendingInput g_PendingInput;
extern int32_t g_TypedLength; // code points of the typed text; shared by both copies
extern TouchSlot g_TouchSlots[IO_TOUCH_SLOT_COUNT];

// Hooks the window calls (main thread). Modifier bits are accepted and ignored.
void IO_OnKeyDown(int32_t key, int32_t modifiers, bool autoRepeat);
void IO_OnKeyUp(int32_t key, int32_t modifiers);
void IO_OnChar(uint32_t codePoint);
void IO_OnMouseDown(int32_t button, int32_t x, int32_t y);
void IO_OnMouseUp(int32_t button, int32_t x, int32_t y);
void IO_OnMouseMove(int32_t x, int32_t y);
void IO_OnMouseWheelUp();
void IO_OnMouseWheelDown();
// Touch contacts (pointer ids other than 0): begin, move and end in the touch slots.
void IO_OnTouchDown(int32_t pointerId, int32_t x, int32_t y);
void IO_OnTouchMove(int32_t pointerId, int32_t x, int32_t y);
void IO_OnTouchUp(int32_t pointerId, int32_t x, int32_t y);
// Focus loss: the keyboard and device 0 are cleared and every touch slot is released.
void IO_OnFocusLost();

// Life cycle.
void IO_Init();
void IO_Update();
void IO_ApplyPendingInput();
void IO_Shutdown();
// The copy of the touch slots the virtual keys read (taken by the frame loop before each frame).
void IO_TakeTouchSnapshot();

// Clearing.
void IO_Clear();
void IO_ClearKeyboard();
void IO_ClearKey(int32_t key);
void IO_ClearMouseDevice(int32_t device);
void IO_ClearMouseButton(int32_t button, int32_t device);

// Accessors of the current copy: an index outside its range reads 0; a setter does nothing.
bool IO_KeyDown(int32_t key);
bool IO_KeyPressed(int32_t key);
bool IO_KeyReleased(int32_t key);
int32_t IO_GetKeyMap(int32_t key);
void IO_SetKeyMap(int32_t key, int32_t value);
void IO_ResetKeyMap();
int32_t IO_GetLastKey();
void IO_SetLastKey(int32_t key);
int32_t IO_GetCurrentKey();
void IO_SetCurrentKey(int32_t key);
int32_t IO_GetLastChar();
void IO_SetLastChar(int8_t character);
// The last char as a one-character UTF-8 text (a static buffer), and the last char set from the
// first byte of a text (nothing for null).
const char* IO_LastCharText();
void IO_SetLastCharText(const char* text);
// The typed text as UTF-8 (a static buffer, valid until the next call).
const char* IO_GetKeyboardString();
void IO_SetKeyboardString(const char* text);
bool IO_MouseButtonDown(int32_t button, int32_t device);
bool IO_MouseButtonPressed(int32_t button, int32_t device);
bool IO_MouseButtonReleased(int32_t button, int32_t device);
int32_t IO_GetMouseButton(int32_t device);
void IO_SetMouseButton(int32_t button, int32_t device);
int32_t IO_GetMouseLastButton(int32_t device);
void IO_SetMouseLastButton(int32_t button, int32_t device);
bool IO_MouseWheelUp(int32_t device);
bool IO_MouseWheelDown(int32_t device);
int32_t IO_GetDeviceRawMouseX(int32_t device);
int32_t IO_GetDeviceRawMouseY(int32_t device);
// Mouse lock (the window's relative-mouse mode): deltas are 0 for ten frames after a change.
void IO_SetMouseLocked(bool locked);
int32_t IO_GetMouseDeltaX();
int32_t IO_GetMouseDeltaY();
// Number of code points before the terminating 0.
int32_t UTF32_Length(const uint32_t* text);

// Key tests of the keyboard builtins: 0 no key has the flag, 1 any key has it, 2..255 that key.
bool Keyboard_Check(int32_t key);
bool Keyboard_CheckPressed(int32_t key);
bool Keyboard_CheckReleased(int32_t key);
// Mouse tests: 0 no button, -1 any button, 1..5 that button of the device.
bool Mouse_CheckButton(int32_t button, int32_t device);
bool Mouse_CheckButtonPressed(int32_t button, int32_t device);
bool Mouse_CheckButtonReleased(int32_t button, int32_t device);
