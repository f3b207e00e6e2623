/*
 * Gathers keyboard, mouse and touch input in two stages, so that the game sees one steady state
 * per frame. The IO_On hooks note events as they arrive, mainly in g_PendingInput and
 * g_TouchSlots; IO_Update then clears the latches of the last frame and lets IO_ApplyPendingInput
 * carry the pending state into g_InputState, which the accessors and the key and button tests
 * read. A raw replay skips that step and supplies the frame itself. Code that sets or clears
 * something for longer than a frame has to write both copies, since the next apply would otherwise
 * bring the old pending value back.
 */
#include "Files/Debug/Debug_Overlay.h"
#include "Files/IO/IO_Input.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/IO_AsyncEvents.h"
#include "Files/IO/IO_Coordinates.h"
#include "Files/IO/IO_Dialog.h"
#include "Files/IO/IO_Gesture.h"
#include "Files/IO/IO_Platform.h"
#include "Files/IO/IO_Recorder.h"
#include "Files/IO/IO_VirtualKeys.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Runner/Runner_Form.h"
#include <algorithm>
#include <cstdint>
#include <cstring>

InputState g_InputState;
// Filled by the hooks between frames. Its press, release and wheel latches stay set until
// IO_ApplyPendingInput has passed them on, so a short tap between two frames is not lost.
PendingInput g_PendingInput;
// Counts the code points of the typed text before its ending zero; code that changes the text must
// keep the two in step.
int32_t g_TypedLength = 0;
// A slot below IO_DEVICE_COUNT doubles as the mouse device of the same number. Pointer id 0 in a
// slot in use marks the mouse's left button.
TouchSlot g_TouchSlots[IO_TOUCH_SLOT_COUNT];
InputPlatform g_InputPlatform = {};
uint32_t g_LegacyJoystickPresence = LEGACY_JOYSTICK_RECHECK;

namespace {
bool ValidKey(int32_t key) {
    return key >= 0 && key < IO_KEY_COUNT;
}
bool ValidButton(int32_t button) {
    return button >= 1 && button <= IO_BUTTON_COUNT;
}
bool ValidDevice(int32_t device) {
    return device >= 0 && device < IO_DEVICE_COUNT;
}
int32_t MapKey(int32_t key) {
    // A key outside the range comes back unchanged, so the hooks test the result, not the key they
    // were given.
    return ValidKey(key) ? g_InputState.keyMap[key] : key;
}

// The resync flag starts set, so the first frame starts from the current copy; every key maps to
// itself.
struct InputStateInit {
    InputStateInit() {
        g_PendingInput.resync = 1;
        for (int32_t k = 0; k < IO_KEY_COUNT; ++k)
            g_InputState.keyMap[k] = k;
    }
} s_InputStateInit;
} // namespace

// ---------------------------------------------------------------------------------------------
// Platform wrappers

bool InputPlatform_PhysicalKeyDown(int32_t key) {
    return g_InputPlatform.physicalKeyDown && g_InputPlatform.physicalKeyDown(key);
}
void InputPlatform_WindowSize(int32_t* width, int32_t* height) {
    *width = *height = 0;
    if (g_InputPlatform.windowSize) g_InputPlatform.windowSize(width, height);
}
void InputPlatform_PumpMessages() {
    if (g_InputPlatform.pumpMessages) g_InputPlatform.pumpMessages();
}
void InputPlatform_DisplayDpi(float* x, float* y) {
    *x = *y = 96;
    if (g_InputPlatform.displayDpi) g_InputPlatform.displayDpi(x, y);
    // The negated test also replaces NaN, not just zero and negative values.
    if (!(*x > 0)) *x = 96;
    if (!(*y > 0)) *y = 96;
}

bool InputPlatform_LegacyJoystick(int32_t index, int32_t* x, int32_t* y, uint32_t* buttons) {
    *x = *y = 32767;
    *buttons = 0;
    // Without a platform function the answer is false and the outputs keep the defaults set above.
    return g_InputPlatform.legacyJoystick && g_InputPlatform.legacyJoystick(index, x, y, buttons);
}

// ---------------------------------------------------------------------------------------------
// Hooks

void IO_OnKeyDown(int32_t key, int32_t, bool autoRepeat) {
    int32_t mapped = MapKey(key);
    if (!ValidKey(mapped)) return;
    PendingInput& p = g_PendingInput;
    p.previousKey = p.currentKey;
    p.currentKey = p.lastKey = mapped;
    // A press needs a key that was up and an event that is no auto-repeat. A held key that
    // IO_ClearKey has cleared therefore comes back as down without counting as a second press.
    if (!p.keyDown[mapped] && !autoRepeat) p.keyPressed[mapped] = 1;
    p.keyDown[mapped] = 1;
}

void IO_OnKeyUp(int32_t key, int32_t) {
    int32_t mapped = MapKey(key);
    if (!ValidKey(mapped)) return;
    PendingInput& p = g_PendingInput;
    // Falls back to the key held before: with 65 held, pressing and releasing 68 makes 65 current
    // again. Releasing 65 then finds previousKey equal to itself and still flagged as down, so the
    // comparison with mapped is what gives 0.
    if (p.currentKey == mapped) {
        bool previousHeld = ValidKey(p.previousKey) && p.keyDown[p.previousKey];
        p.currentKey = previousHeld && p.previousKey != mapped ? p.previousKey : 0;
    }
    p.keyDown[mapped] = 0;
    p.keyReleased[mapped] = 1;
}

void IO_OnChar(uint32_t codePoint) {
    DebugOverlay_AddInputCharacter(codePoint);
    PendingInput& p = g_PendingInput;
    p.lastChar = static_cast<int32_t>(codePoint);
    if (g_TypedLength >= IO_TEXT_CAPACITY - 1) {
        // A full text keeps only its last character before the new one goes on.
        p.typed[0] = g_TypedLength > 0 ? p.typed[g_TypedLength - 1] : 0;
        g_TypedLength = 1;
    }
    // Code 8 takes off the last character; other codes below 32 change only lastChar. The zero
    // written afterwards keeps the text terminated in either case.
    if (codePoint == 8 && g_TypedLength > 0) {
        --g_TypedLength;
    } else if (codePoint >= 32) {
        p.typed[g_TypedLength++] = codePoint;
    }
    p.typed[g_TypedLength] = 0;
}

void IO_OnMouseDown(int32_t button, int32_t x, int32_t y) {
    if (!ValidButton(button)) return;
    PendingInput& p = g_PendingInput;
    p.lastButton = p.heldButton = button;
    if (!p.mouseDown[button - 1]) p.mousePressed[button - 1] = 1;
    p.mouseDown[button - 1] = 1;
    if (button != 1) return;
    // The left button also takes the first free device slot, so the mouse shows up as a contact
    // beside the touches. When every device slot is taken, the button flags set above still count.
    for (int32_t i = 0; i < IO_DEVICE_COUNT; ++i) {
        if (g_TouchSlots[i].state != TOUCH_FREE) continue;
        g_TouchSlots[i] = TouchSlot{TOUCH_NEW, x, y, 0, 0};
        p.contactFlags[i] = 1;
        return;
    }
}

void IO_OnMouseUp(int32_t button, int32_t x, int32_t y) {
    if (!ValidButton(button)) return;
    PendingInput& p = g_PendingInput;
    p.heldButton = 0;
    // The press stays latched: a click whose down and up fall between two frames is seen as both.
    p.mouseDown[button - 1] = 0;
    p.mouseReleased[button - 1] = 1;
    if (button != 1) return;
    for (int32_t i = 0; i < IO_DEVICE_COUNT; ++i) {
        TouchSlot& s = g_TouchSlots[i];
        // The mouse's slot is known by id 0, not by its position. A free slot may hold id 0 as
        // well, hence the state test.
        if (s.pointerId != 0 || !(s.state & TOUCH_IN_USE)) continue;
        s = TouchSlot{TOUCH_FREE, x, y, 0, 0};
        p.contactFlags[i] = 0;
        return;
    }
}

void IO_OnMouseMove(int32_t x, int32_t y) {
    g_PendingInput.mouseX = x;
    g_PendingInput.mouseY = y;
    // The touch slot the left button holds moves with the mouse, so that a drag is followed.
    for (int32_t i = 0; i < IO_DEVICE_COUNT; ++i) {
        TouchSlot& s = g_TouchSlots[i];
        if (s.pointerId != 0 || !(s.state & TOUCH_IN_USE)) continue;
        s.x = x;
        s.y = y;
        break;
    }
}

void IO_OnMouseWheelUp() {
    g_PendingInput.wheelUp = 1;
}
void IO_OnMouseWheelDown() {
    g_PendingInput.wheelDown = 1;
}

namespace {
int32_t FindTouch(int32_t pointerId) {
    // Freed slots still carry an id, so only slots in use are compared.
    for (int32_t i = 0; i < IO_TOUCH_SLOT_COUNT; ++i)
        if ((g_TouchSlots[i].state & TOUCH_IN_USE) && g_TouchSlots[i].pointerId == pointerId) return i;
    return -1;
}
void PlaceTouch(int32_t slot, int32_t x, int32_t y, bool contact) {
    // Touches in slots beyond the devices live in g_TouchSlots only, from where
    // IO_TakeTouchSnapshot hands them to the virtual keys. For the others the position reaches the
    // current state at once, while the contact waits for the next IO_ApplyPendingInput.
    if (slot >= IO_DEVICE_COUNT) return;
    g_InputState.deviceX[slot] = x;
    g_InputState.deviceY[slot] = y;
    g_PendingInput.contactFlags[slot] = contact ? 1 : 0;
}
} // namespace

void IO_OnTouchDown(int32_t pointerId, int32_t x, int32_t y) {
    // Id 0 is reserved for the mouse, and a second down of a pointer that already has a slot would
    // occupy another one. With no slot free the touch is dropped, and its later moves and its up
    // find nothing.
    if (pointerId == 0 || FindTouch(pointerId) >= 0) return;
    for (int32_t i = 0; i < IO_TOUCH_SLOT_COUNT; ++i) {
        if (g_TouchSlots[i].state != TOUCH_FREE) continue;
        g_TouchSlots[i] = TouchSlot{TOUCH_NEW, x, y, 0, pointerId};
        PlaceTouch(i, x, y, true);
        return;
    }
}

void IO_OnTouchMove(int32_t pointerId, int32_t x, int32_t y) {
    int32_t i = pointerId == 0 ? -1 : FindTouch(pointerId);
    if (i < 0) return;
    g_TouchSlots[i].x = x;
    g_TouchSlots[i].y = y;
    g_TouchSlots[i].state = TOUCH_HELD;
    PlaceTouch(i, x, y, true);
}

void IO_OnTouchUp(int32_t pointerId, int32_t x, int32_t y) {
    int32_t i = pointerId == 0 ? -1 : FindTouch(pointerId);
    if (i < 0) return;
    g_TouchSlots[i] = TouchSlot{TOUCH_FREE, x, y, 0, -1};
    PlaceTouch(i, x, y, false);
}

void IO_OnFocusLost() {
    IO_ClearKeyboard();
    IO_ClearMouseDevice(0);
    for (int32_t i = 0; i < IO_TOUCH_SLOT_COUNT; ++i)
        g_TouchSlots[i] = TouchSlot{TOUCH_FREE, g_TouchSlots[i].x, g_TouchSlots[i].y, 0, -1};
    // previousContactFlags is left alone, so the next IO_ApplyPendingInput sees a contact held on
    // device 1 or above as ended and latches its release.
    memset(g_PendingInput.contactFlags, 0, sizeof g_PendingInput.contactFlags);
}

// ---------------------------------------------------------------------------------------------
// The pending-to-current step

void IO_ApplyPendingInput() {
    InputState& s = g_InputState;
    PendingInput& p = g_PendingInput;
    // Whatever the hooks gathered in the fields copied here is dropped in favour of the current
    // state. IO_Update has already emptied the current latches, so no old press is repeated. Mouse
    // position and contacts are not part of the copy.
    if (p.resync) {
        p.resync = 0;
        p.lastChar = s.lastChar;
        memcpy(p.typed, s.typed, sizeof p.typed);
        p.lastKey = s.lastKey;
        p.currentKey = s.currentKey;
        memcpy(p.keyDown, s.keyDown, sizeof p.keyDown);
        memcpy(p.keyPressed, s.keyPressed, sizeof p.keyPressed);
        memcpy(p.keyReleased, s.keyReleased, sizeof p.keyReleased);
        p.lastButton = s.lastButton[0];
        p.heldButton = s.heldButton[0];
        memcpy(p.mouseDown, s.mouseDown[0], sizeof p.mouseDown);
        memcpy(p.mouseReleased, s.mouseReleased[0], sizeof p.mouseReleased);
        memcpy(p.mousePressed, s.mousePressed[0], sizeof p.mousePressed);
        p.wheelUp = s.wheelUp[0];
        p.wheelDown = s.wheelDown[0];
    }
    // The left and right shift keys come from the live key state while the generic shift is down.
    for (int32_t side : {160, 161}) {
        // Compares with s.keyDown of the frame before, so this has to run before that array is
        // overwritten below. On letting go, live is false while s.keyDown is still 1, which
        // latches one release; the frame after finds both 0.
        bool live = InputPlatform_PhysicalKeyDown(side);
        if (live && p.keyDown[16]) {
            p.keyDown[side] = 1;
            p.keyReleased[side] = 0;
            if (!s.keyDown[side]) p.keyPressed[side] = 1;
        } else {
            p.keyDown[side] = 0;
            p.keyPressed[side] = 0;
            if (live != (s.keyDown[side] != 0)) p.keyReleased[side] = 1;
        }
    }
    s.lastChar = p.lastChar;
    memcpy(s.typed, p.typed, sizeof s.typed);
    s.lastKey = p.lastKey;
    s.currentKey = p.currentKey;
    memcpy(s.keyDown, p.keyDown, sizeof s.keyDown);
    // Latches are added to the current ones rather than copied over them; IO_Update empties those
    // before it calls this.
    for (int32_t k = 0; k < IO_KEY_COUNT; ++k) {
        if (p.keyPressed[k]) s.keyPressed[k] = 1;
        if (p.keyReleased[k]) s.keyReleased[k] = 1;
    }
    s.lastButton[0] = p.lastButton;
    s.heldButton[0] = p.heldButton;
    memcpy(s.mouseDown[0], p.mouseDown, sizeof p.mouseDown);
    s.wheelUp[0] = p.wheelUp;
    s.wheelDown[0] = p.wheelDown;
    if (g_InputPlatform.cursorScreenPosition)
        g_InputPlatform.cursorScreenPosition(&s.cursorScreenX, &s.cursorScreenY);
    s.windowMouseX = p.mouseX;
    s.windowMouseY = p.mouseY;

    // Which device the mouse is this frame: the touch slot its left button holds, else device 0
    // unless a touch holds slot 0.
    int32_t mouseDevice = -1, firstCovered = 0;
    for (int32_t i = 0; i < IO_DEVICE_COUNT; ++i) {
        TouchSlot& t = g_TouchSlots[i];
        if ((t.state & TOUCH_IN_USE) && t.pointerId == 0) {
            s.windowMouseX = t.x;
            s.windowMouseY = t.y;
            t.state = TOUCH_HELD;
            mouseDevice = i;
            break;
        }
    }
    // With slot 0 free, device 0 keeps the left button copied from p.mouseDown above. The contact
    // loop then starts at 1, or the empty contact flag of slot 0 would overwrite it.
    if (mouseDevice < 0 && g_TouchSlots[0].state == TOUCH_FREE) {
        mouseDevice = 0;
        firstCovered = 1;
    }
    if (mouseDevice >= 0) {
        s.deviceX[mouseDevice] = s.windowMouseX;
        s.deviceY[mouseDevice] = s.windowMouseY;
        for (int32_t b = 0; b < IO_BUTTON_COUNT; ++b) {
            // Presses and releases follow the mouse to its device: with a touch in slot 0 and the
            // mouse in slot 1, device 1 gets them.
            if (p.mousePressed[b]) s.mousePressed[mouseDevice][b] = 1;
            if (p.mouseReleased[b]) s.mouseReleased[mouseDevice][b] = 1;
        }
    }
    // A contact acts as the left button of its device: 1 after 0 latches a press, 0 after 1 a
    // release, and two equal flags latch nothing.
    for (int32_t d = firstCovered; d < IO_DEVICE_COUNT; ++d) {
        bool contact = (p.contactFlags[d] & 1) != 0;
        bool changed = contact != ((p.previousContactFlags[d] & 1) != 0);
        s.mouseDown[d][0] = contact ? 1 : 0;
        if (changed) (contact ? s.mousePressed[d][0] : s.mouseReleased[d][0]) = 1;
    }
    // Has to follow the comparison above, as these flags are the old values for the next frame.
    memcpy(p.previousContactFlags, p.contactFlags, sizeof p.contactFlags);
    // The latches have been passed on, so each press counts in one frame. keyDown and mouseDown
    // stay, because they tell what is still held.
    memset(p.keyPressed, 0, sizeof p.keyPressed);
    memset(p.keyReleased, 0, sizeof p.keyReleased);
    memset(p.mousePressed, 0, sizeof p.mousePressed);
    memset(p.mouseReleased, 0, sizeof p.mouseReleased);
    p.wheelUp = p.wheelDown = 0;
}

// ---------------------------------------------------------------------------------------------
// The frame's update

namespace {
void ClearLatches() {
    InputState& s = g_InputState;
    memset(s.keyPressed, 0, sizeof s.keyPressed);
    memset(s.keyReleased, 0, sizeof s.keyReleased);
    memset(s.mousePressed, 0, sizeof s.mousePressed);
    memset(s.mouseReleased, 0, sizeof s.mouseReleased);
    memset(s.wheelUp, 0, sizeof s.wheelUp);
    memset(s.wheelDown, 0, sizeof s.wheelDown);
}

// a - b held to the 32-bit range: a replayed record may place the mouse anywhere an int32 reaches.
int32_t Movement(int32_t a, int32_t b) {
    // Worked out in 64 bits: 2147483647 - (-1) is 2147483648, which is then held to 2147483647
    // instead of overflowing.
    int64_t d = static_cast<int64_t>(a) - b;
    return static_cast<int32_t>(std::clamp<int64_t>(d, INT32_MIN, INT32_MAX));
}

// The mouse's movement since the last frame; while locked, its offset from the window's centre
// (and the cursor goes back there) after ten settling frames. A replay moves no cursor.
void UpdateMouseDeltas(bool moveCursor) {
    InputState& s = g_InputState;
    if (s.mouseLocked) {
        int32_t w, h;
        InputPlatform_WindowSize(&w, &h);
        // A window of 1280 by 720 has its centre at 640, 360, so a mouse at 650, 350 gives a
        // movement of 10, -10.
        int32_t cx = w / 2, cy = h / 2;
        if (s.lockSettleFrames > 0) {
            --s.lockSettleFrames;
            s.mouseDeltaX = s.mouseDeltaY = 0;
        } else {
            s.mouseDeltaX = Movement(s.windowMouseX, cx);
            s.mouseDeltaY = Movement(s.windowMouseY, cy);
        }
        // Done during the settling frames too, so that the first offset measured after them starts
        // from the centre.
        if (moveCursor && g_InputPlatform.setMousePosition) g_InputPlatform.setMousePosition(cx, cy);
    } else {
        s.mouseDeltaX = Movement(s.windowMouseX, s.previousMouseX);
        s.mouseDeltaY = Movement(s.windowMouseY, s.previousMouseY);
    }
    // Kept up while locked as well, so that the first frame after unlocking measures from the last
    // position and not from where the lock began.
    s.previousMouseX = s.windowMouseX;
    s.previousMouseY = s.windowMouseY;
}
} // namespace

void IO_Update() {
    ++g_InputState.frameCounter;
    // Must come before the new input: IO_ApplyPendingInput only adds latches, so a press would
    // otherwise be reported again in later frames.
    ClearLatches();
    if (InputRaw_IsPlayingBack()) {
        // A replay: the recorded frame stands in for the live input, gamepads and virtual keys.
        InputRaw_PlaybackFrame();
        UpdateMouseDeltas(false);
    } else {
        // Goes first, because the mouse movement is worked out from the window position it sets.
        IO_ApplyPendingInput();
        UpdateMouseDeltas(true);
        Gamepad_PollAll();
        IO_UpdateVirtualKeys();
        // Runs after the keys, mouse, gamepads and virtual keys have been brought up to date for
        // this frame.
        if (g_InputRecorder.recording)
            InputRecord_Frame();
        else if (g_InputRecorder.playingBack)
            InputPlayback_Frame();
    }
    InputRaw_RecordFrame();
}

void IO_TakeTouchSnapshot() {
    VirtualKeys_TakeTouchSnapshot(g_TouchSlots, IO_TOUCH_SLOT_COUNT);
}

void IO_Init() {
    VirtualKeys_Init();
    g_TypedLength = 0;
    g_InputState.typed[0] = 0;
    g_PendingInput.typed[0] = 0;
    IO_Clear();
    IO_ResetKeyMap();
    // A game starts with the mouse free, whatever a game before it in this process left.
    g_InputState.mouseLocked = 0;
    g_InputState.lockSettleFrames = 0;
    memset(g_TouchSlots, 0, sizeof g_TouchSlots);
    // Makes the first frame copy the cleared state over the keys, buttons and text the hooks
    // gather before it.
    g_PendingInput.resync = 1;
    InputRaw_Open();
    g_FrameHooks.copyPendingInput = IO_TakeTouchSnapshot;
    g_FrameHooks.drawVirtualKeys = IO_DrawVirtualKeys;
    IO_InstallWindowServices();
    Dialog_SetCaption(g_GameHeader.gameName);
    Gamepad_Load();
}

void IO_Shutdown() {
    Gamepad_FreeAll();
    InputRaw_Close();
    InputRecorder_Reset();
    VirtualKeys_Free();
    Gesture_Shutdown();
    Dialog_Shutdown();
    InputAsync_Clear();
    // Taken out only while it is still this function, so a hook that something else has installed
    // since then stays in place.
    if (g_FrameHooks.copyPendingInput == IO_TakeTouchSnapshot) g_FrameHooks.copyPendingInput = nullptr;
    if (g_FrameHooks.drawVirtualKeys == IO_DrawVirtualKeys) g_FrameHooks.drawVirtualKeys = nullptr;
    IO_RemoveWindowServices();
}

// ---------------------------------------------------------------------------------------------
// Clearing

namespace {
// Clears both copies, since a pending keyDown left set would return with the next
// IO_ApplyPendingInput. Keys that were down get no release latch.
void ClearKeys() {
    InputState& s = g_InputState;
    PendingInput& p = g_PendingInput;
    s.lastKey = s.currentKey = s.lastChar = 0;
    p.lastKey = p.currentKey = p.lastChar = 0;
    s.anyPressedExtra = s.anyReleasedExtra = s.anyHeldExtra = 0;
    memset(s.keyDown, 0, sizeof s.keyDown);
    memset(s.keyPressed, 0, sizeof s.keyPressed);
    memset(s.keyReleased, 0, sizeof s.keyReleased);
    memset(p.keyDown, 0, sizeof p.keyDown);
    memset(p.keyPressed, 0, sizeof p.keyPressed);
    memset(p.keyReleased, 0, sizeof p.keyReleased);
}
} // namespace

void IO_Clear() {
    g_TypedLength = 0;
    g_InputState.typed[0] = 0;
    memcpy(g_PendingInput.typed, g_InputState.typed, sizeof g_PendingInput.typed);
    ClearKeys();
    IO_ClearMouseDevice(0);
}

void IO_ClearKeyboard() {
    ClearKeys();
}

void IO_ClearKey(int32_t key) {
    if (!ValidKey(key)) return;
    g_InputState.keyDown[key] = g_InputState.keyPressed[key] = g_InputState.keyReleased[key] = 0;
    g_PendingInput.keyDown[key] = g_PendingInput.keyPressed[key] = g_PendingInput.keyReleased[key] = 0;
}

void IO_ClearMouseDevice(int32_t device) {
    if (!ValidDevice(device)) return;
    InputState& s = g_InputState;
    s.lastButton[device] = s.heldButton[device] = 0;
    memset(s.mouseDown[device], 0, sizeof s.mouseDown[device]);
    memset(s.mousePressed[device], 0, sizeof s.mousePressed[device]);
    memset(s.mouseReleased[device], 0, sizeof s.mouseReleased[device]);
    s.wheelUp[device] = s.wheelDown[device] = 0;
    // Without this the next contact pass would set the left button down again for a touch that is
    // still held.
    g_PendingInput.contactFlags[device] = 0;
    // The pending button and wheel fields describe device 0 alone, so clearing another device must
    // not touch them.
    if (device != 0) return;
    PendingInput& p = g_PendingInput;
    p.lastButton = p.heldButton = 0;
    memset(p.mouseDown, 0, sizeof p.mouseDown);
    memset(p.mousePressed, 0, sizeof p.mousePressed);
    memset(p.mouseReleased, 0, sizeof p.mouseReleased);
    p.wheelUp = p.wheelDown = 0;
}

void IO_ClearMouseButton(int32_t button, int32_t device) {
    if (!ValidButton(button) || !ValidDevice(device)) return;
    int32_t b = button - 1;
    InputState& s = g_InputState;
    s.mouseDown[device][b] = s.mousePressed[device][b] = s.mouseReleased[device][b] = 0;
    if (device == 0) {
        PendingInput& p = g_PendingInput;
        p.mouseDown[b] = p.mousePressed[b] = p.mouseReleased[b] = 0;
    }
    // Button 1 gives the mask ~1, which ends the contact; the other buttons clear bits that the
    // contact test does not read.
    g_PendingInput.contactFlags[device] &= ~(1 << b);
}

// ---------------------------------------------------------------------------------------------
// Accessors

bool IO_KeyDown(int32_t key) {
    return ValidKey(key) && g_InputState.keyDown[key];
}
bool IO_KeyPressed(int32_t key) {
    return ValidKey(key) && g_InputState.keyPressed[key];
}
bool IO_KeyReleased(int32_t key) {
    return ValidKey(key) && g_InputState.keyReleased[key];
}
int32_t IO_GetKeyMap(int32_t key) {
    return MapKey(key);
}
void IO_SetKeyMap(int32_t key, int32_t value) {
    // The value itself is not checked: a key mapped outside the key range is silenced, because the
    // hooks ignore such a result.
    if (ValidKey(key)) g_InputState.keyMap[key] = value;
}
void IO_ResetKeyMap() {
    for (int32_t k = 0; k < IO_KEY_COUNT; ++k)
        g_InputState.keyMap[k] = k;
}
int32_t IO_GetLastKey() {
    return g_InputState.lastKey;
}
// Writes the pending copy too, so the value outlives the next apply. Zeroing the pending
// currentKey makes IO_GetCurrentKey answer 0 from then on, until another key goes down.
void IO_SetLastKey(int32_t key) {
    g_InputState.lastKey = key;
    g_PendingInput.lastKey = key;
    g_PendingInput.currentKey = 0;
}
int32_t IO_GetCurrentKey() {
    return g_InputState.currentKey;
}
// Changes the current copy only, so the next IO_ApplyPendingInput replaces it with the pending
// key.
void IO_SetCurrentKey(int32_t key) {
    if (ValidKey(key)) g_InputState.currentKey = key;
}
int32_t IO_GetLastChar() {
    return g_InputState.lastChar;
}
void IO_SetLastChar(int8_t character) {
    g_InputState.lastChar = character;
    g_PendingInput.lastChar = character;
}

namespace {
// Appends the UTF-8 bytes of a code point.
char* PutUtf8(char* out, uint32_t c) {
    // Writes no ending zero and returns the place after the last byte, where the caller goes on.
    // For example 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
    if (c < 0x80) {
        *out++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *out++ = static_cast<char>(0xC0 | (c >> 6));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (c >> 12));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | ((c >> 18) & 0x07));
        *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}
} // namespace

const char* IO_LastCharText() {
    // Room for four bytes and the ending zero. The buffer is static, so the next call overwrites a
    // text returned earlier.
    static char s_Text[5];
    *PutUtf8(s_Text, static_cast<uint32_t>(g_InputState.lastChar)) = '\0';
    return s_Text;
}

void IO_SetLastCharText(const char* text) {
    if (text) IO_SetLastChar(static_cast<int8_t>(text[0]));
}

int32_t UTF32_Length(const uint32_t* text) {
    // The text must not be null and must end in 0, as no limit stops the search.
    int32_t n = 0;
    while (text[n])
        ++n;
    return n;
}

const char* IO_GetKeyboardString() {
    // Sized for four UTF-8 bytes per code point and the ending zero, and shared between calls: a
    // caller that needs the text longer has to copy it.
    static char s_Text[IO_TEXT_CAPACITY * 4 + 1];
    char* out = s_Text;
    for (int32_t i = 0; i <= IO_TEXT_CAPACITY && g_InputState.typed[i]; ++i)
        out = PutUtf8(out, g_InputState.typed[i]);
    *out = '\0';
    return s_Text;
}

void IO_SetKeyboardString(const char* text) {
    int32_t n = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : "");
    while (*p && n < IO_TEXT_CAPACITY) {
        uint32_t c = *p++;
        // The lead byte tells how many bytes follow, and the mask keeps its own bits: for C3 A9
        // extra is 1, C3 & 1F is 3, and 3 << 6 | 29 gives E9 (all hexadecimal).
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (extra) c &= 0x3Fu >> extra;
        // Stops at the first byte that is no continuation, the ending zero included, so a sequence
        // cut short does not read past the text; that byte is then decoded on its own.
        for (int i = 0; i < extra && (*p & 0xC0) == 0x80; ++i)
            c = (c << 6) | (*p++ & 0x3F);
        g_InputState.typed[n++] = c;
    }
    g_InputState.typed[n] = 0;
    // A byte sequence that decodes to 0 (an overlong form, a lead byte without its continuation)
    // ends the text there: the length counts what the text holds, so that typing goes on after it.
    g_TypedLength = UTF32_Length(g_InputState.typed);
    // Otherwise the next apply would bring the old pending text back.
    memcpy(g_PendingInput.typed, g_InputState.typed, sizeof g_PendingInput.typed);
}

bool IO_MouseButtonDown(int32_t button, int32_t device) {
    return ValidButton(button) && ValidDevice(device) && g_InputState.mouseDown[device][button - 1];
}
bool IO_MouseButtonPressed(int32_t button, int32_t device) {
    return ValidButton(button) && ValidDevice(device) && g_InputState.mousePressed[device][button - 1];
}
bool IO_MouseButtonReleased(int32_t button, int32_t device) {
    return ValidButton(button) && ValidDevice(device) && g_InputState.mouseReleased[device][button - 1];
}
int32_t IO_GetMouseButton(int32_t device) {
    return ValidDevice(device) ? g_InputState.heldButton[device] : 0;
}
void IO_SetMouseButton(int32_t button, int32_t device) {
    // For device 0 this lasts until the next IO_ApplyPendingInput, which overwrites the value with
    // the pending one.
    if (ValidButton(button) && ValidDevice(device)) g_InputState.heldButton[device] = button;
}
int32_t IO_GetMouseLastButton(int32_t device) {
    return ValidDevice(device) ? g_InputState.lastButton[device] : 0;
}
void IO_SetMouseLastButton(int32_t button, int32_t device) {
    if (ValidButton(button) && ValidDevice(device)) g_InputState.lastButton[device] = button;
}
bool IO_MouseWheelUp(int32_t device) {
    return ValidDevice(device) && g_InputState.wheelUp[device];
}
bool IO_MouseWheelDown(int32_t device) {
    return ValidDevice(device) && g_InputState.wheelDown[device];
}
int32_t IO_GetDeviceRawMouseX(int32_t device) {
    return ValidDevice(device) ? g_InputState.deviceX[device] : 0;
}
int32_t IO_GetDeviceRawMouseY(int32_t device) {
    return ValidDevice(device) ? g_InputState.deviceY[device] : 0;
}

void IO_SetMouseLocked(bool locked) {
    // Asking for the state already set returns here, so a game that locks the mouse in every frame
    // does not restart the settling count and hold the movement at 0.
    if ((g_InputState.mouseLocked != 0) == locked) return;
    g_InputState.mouseLocked = locked ? 1 : 0;
    g_InputState.lockSettleFrames = 10;
}
int32_t IO_GetMouseDeltaX() {
    return g_InputState.mouseDeltaX;
}
int32_t IO_GetMouseDeltaY() {
    return g_InputState.mouseDeltaY;
}

// ---------------------------------------------------------------------------------------------
// Key and button tests

namespace {
bool KeyTest(const uint8_t* flags, int32_t key) {
    // Key 0 asks whether no flag is set and key 1 whether at least one is, so Keyboard_Check(0) is
    // true while nothing is held. IO_KeyDown(0), in contrast, reads entry 0 itself.
    if (key == 0 || key == 1) {
        bool any = false;
        for (int32_t k = 0; k < IO_KEY_COUNT && !any; ++k)
            any = flags[k] != 0;
        return key == 1 ? any : !any;
    }
    return ValidKey(key) && flags[key];
}
bool ButtonTest(uint8_t (*flags)[IO_BUTTON_COUNT], int32_t button, int32_t device) {
    if (!ValidDevice(device)) return false;
    // Here -1 means any button and 0 none, which leaves 1 for the left button, stored at index 0.
    // A device outside the range answers false even to the question for none.
    if (button == 0 || button == -1) {
        bool any = false;
        for (int32_t b = 0; b < IO_BUTTON_COUNT; ++b)
            any = any || flags[device][b] != 0;
        return button == -1 ? any : !any;
    }
    return ValidButton(button) && flags[device][button - 1];
}
} // namespace

bool Keyboard_Check(int32_t key) {
    return KeyTest(g_InputState.keyDown, key);
}
bool Keyboard_CheckPressed(int32_t key) {
    return KeyTest(g_InputState.keyPressed, key);
}
bool Keyboard_CheckReleased(int32_t key) {
    return KeyTest(g_InputState.keyReleased, key);
}
bool Mouse_CheckButton(int32_t button, int32_t device) {
    return ButtonTest(g_InputState.mouseDown, button, device);
}
// True only in the frame whose update latched the press, as the next IO_Update clears it;
// Mouse_CheckButton stays true while the button is held.
bool Mouse_CheckButtonPressed(int32_t button, int32_t device) {
    return ButtonTest(g_InputState.mousePressed, button, device);
}
bool Mouse_CheckButtonReleased(int32_t button, int32_t device) {
    return ButtonTest(g_InputState.mouseReleased, button, device);
}
