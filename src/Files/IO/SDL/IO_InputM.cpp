/*
 * Turns SDL's keyboard, text, mouse, touch and device events into the engine's own input calls,
 * and answers its live questions about keys, cursor, window and display. IO_HandleSDLEvent takes
 * one event at a time; keys pass through OnKey, which translates them into virtual-key codes,
 * notes them in s_KeyState and reports them on. Simulated keys go the other way: PushKey turns a
 * code back into a scancode and queues an SDL event that comes in like a real one. IO_InstallSDL
 * puts the functions into g_InputPlatform, and IO_SDLFocusLost clears the shared key table.
 */
#include "Files/IO/SDL/IO_InputM.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/IO_Input.h"
#include "Files/IO/IO_Platform.h"
#include "Files/Run/Run_GameChange.h"
#include "SDL/Graphics_WindowM.h"
#include <SDL.h>
#include <cstring>

namespace {

// Live key state as the key events that reached the window tell it (the system's key state
// follows the same events).
uint8_t s_KeyState[256];

// Gives the code by the key's place alone, whatever the layout types there, and 0 for a place
// without a code. The range tests rely on SDL numbering those scancodes in a row: F5 is four after
// F1, so 0x70 + 4 = 0x74. F13 starts a second run in SDL, and both zeros follow their nines, so
// these have tests of their own.
int32_t PlaceKey(int32_t sc) {
    if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12) return 0x70 + (sc - SDL_SCANCODE_F1);
    if (sc >= SDL_SCANCODE_F13 && sc <= SDL_SCANCODE_F24) return 0x7C + (sc - SDL_SCANCODE_F13);
    if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_9) return 0x61 + (sc - SDL_SCANCODE_KP_1);
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return 'A' + (sc - SDL_SCANCODE_A);
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return '1' + (sc - SDL_SCANCODE_1);
    switch (sc) {
    case SDL_SCANCODE_0:
        return '0';
    case SDL_SCANCODE_KP_0:
        return 0x60;
    case SDL_SCANCODE_BACKSPACE:
        return 0x08;
    case SDL_SCANCODE_TAB:
        return 0x09;
    case SDL_SCANCODE_CLEAR:
        return 0x0C;
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_RETURN2:
    case SDL_SCANCODE_KP_ENTER:
        return 0x0D;
    // Left and right share one code here; SideKeyCodeFromSDL and the shift codes in OnKey and
    // AsyncKeyDown tell the sides apart.
    case SDL_SCANCODE_LSHIFT:
    case SDL_SCANCODE_RSHIFT:
        return 0x10;
    case SDL_SCANCODE_LCTRL:
    case SDL_SCANCODE_RCTRL:
        return 0x11;
    case SDL_SCANCODE_LALT:
    case SDL_SCANCODE_RALT:
        return 0x12;
    case SDL_SCANCODE_PAUSE:
        return 0x13;
    case SDL_SCANCODE_CAPSLOCK:
        return 0x14;
    case SDL_SCANCODE_ESCAPE:
        return 0x1B;
    case SDL_SCANCODE_SPACE:
        return 0x20;
    case SDL_SCANCODE_PAGEUP:
        return 0x21;
    case SDL_SCANCODE_PAGEDOWN:
        return 0x22;
    case SDL_SCANCODE_END:
        return 0x23;
    case SDL_SCANCODE_HOME:
        return 0x24;
    case SDL_SCANCODE_LEFT:
        return 0x25;
    case SDL_SCANCODE_UP:
        return 0x26;
    case SDL_SCANCODE_RIGHT:
        return 0x27;
    case SDL_SCANCODE_DOWN:
        return 0x28;
    case SDL_SCANCODE_SELECT:
        return 0x29;
    case SDL_SCANCODE_EXECUTE:
        return 0x2B;
    case SDL_SCANCODE_PRINTSCREEN:
        return 0x2C;
    case SDL_SCANCODE_INSERT:
        return 0x2D;
    case SDL_SCANCODE_DELETE:
        return 0x2E;
    case SDL_SCANCODE_HELP:
        return 0x2F;
    case SDL_SCANCODE_LGUI:
        return 0x5B;
    case SDL_SCANCODE_RGUI:
        return 0x5C;
    case SDL_SCANCODE_APPLICATION:
        return 0x5D;
    case SDL_SCANCODE_SLEEP:
        return 0x5F;
    case SDL_SCANCODE_KP_MULTIPLY:
        return 0x6A;
    case SDL_SCANCODE_KP_PLUS:
        return 0x6B;
    case SDL_SCANCODE_SEPARATOR:
        return 0x6C;
    case SDL_SCANCODE_KP_MINUS:
        return 0x6D;
    case SDL_SCANCODE_KP_PERIOD:
    case SDL_SCANCODE_KP_DECIMAL:
        return 0x6E;
    case SDL_SCANCODE_KP_DIVIDE:
        return 0x6F;
    case SDL_SCANCODE_NUMLOCKCLEAR:
        return 0x90;
    case SDL_SCANCODE_SCROLLLOCK:
        return 0x91;
    case SDL_SCANCODE_AC_BACK:
        return 0xA6;
    case SDL_SCANCODE_AC_FORWARD:
        return 0xA7;
    case SDL_SCANCODE_AC_REFRESH:
        return 0xA8;
    case SDL_SCANCODE_AC_STOP:
        return 0xA9;
    case SDL_SCANCODE_AC_SEARCH:
        return 0xAA;
    case SDL_SCANCODE_AC_BOOKMARKS:
        return 0xAB;
    case SDL_SCANCODE_AC_HOME:
        return 0xAC;
    case SDL_SCANCODE_MUTE:
    case SDL_SCANCODE_AUDIOMUTE:
        return 0xAD;
    case SDL_SCANCODE_VOLUMEDOWN:
        return 0xAE;
    case SDL_SCANCODE_VOLUMEUP:
        return 0xAF;
    case SDL_SCANCODE_AUDIONEXT:
        return 0xB0;
    case SDL_SCANCODE_AUDIOPREV:
        return 0xB1;
    case SDL_SCANCODE_AUDIOSTOP:
        return 0xB2;
    case SDL_SCANCODE_AUDIOPLAY:
        return 0xB3;
    case SDL_SCANCODE_MAIL:
        return 0xB4;
    case SDL_SCANCODE_MEDIASELECT:
        return 0xB5;
    case SDL_SCANCODE_SEMICOLON:
        return 0xBA;
    case SDL_SCANCODE_EQUALS:
        return 0xBB;
    case SDL_SCANCODE_COMMA:
        return 0xBC;
    case SDL_SCANCODE_MINUS:
        return 0xBD;
    case SDL_SCANCODE_PERIOD:
        return 0xBE;
    case SDL_SCANCODE_SLASH:
        return 0xBF;
    case SDL_SCANCODE_GRAVE:
        return 0xC0;
    case SDL_SCANCODE_LEFTBRACKET:
        return 0xDB;
    case SDL_SCANCODE_BACKSLASH:
        return 0xDC;
    case SDL_SCANCODE_RIGHTBRACKET:
        return 0xDD;
    case SDL_SCANCODE_APOSTROPHE:
        return 0xDE;
    case SDL_SCANCODE_NONUSBACKSLASH:
        return 0xE2;
    default:
        return 0;
    }
}

bool IsLetterPlace(int32_t sc) {
    return sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z;
}
// These codes must stay equal to the ones PlaceKey gives the same signs, since scripts should see
// one code for a comma wherever the layout puts it. 0 means the character is not one of these
// signs.
int32_t PunctuationKey(int32_t keycode) {
    switch (keycode) {
    case ';':
        return 0xBA;
    case '=':
        return 0xBB;
    case ',':
        return 0xBC;
    case '-':
        return 0xBD;
    case '.':
        return 0xBE;
    case '/':
        return 0xBF;
    case '`':
        return 0xC0;
    case '[':
        return 0xDB;
    case '\\':
        return 0xDC;
    case ']':
        return 0xDD;
    case '\'':
        return 0xDE;
    default:
        return 0;
    }
}

// The characters a key stroke also types that SDL's text events leave out.
uint32_t ControlCharacter(int32_t sc) {
    // OnKey asks this for presses only, repeats included, so a held Backspace types 8 again and
    // again. 0 means there is nothing to type.
    switch (sc) {
    case SDL_SCANCODE_BACKSPACE:
        return 8;
    case SDL_SCANCODE_TAB:
        return 9;
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_RETURN2:
    case SDL_SCANCODE_KP_ENTER:
        return 13;
    case SDL_SCANCODE_ESCAPE:
        return 27;
    default:
        return 0;
    }
}

// Packs the state into bits, shift 1, alt 2 and ctrl 4, so shift with ctrl gives 5. The KMOD masks
// cover the left and the right key alike.
int32_t Modifiers(uint16_t mod) {
    return ((mod & KMOD_SHIFT) ? 1 : 0) | ((mod & KMOD_ALT) ? 2 : 0) | ((mod & KMOD_CTRL) ? 4 : 0);
}

// A button without a script number gives 0, and IO_HandleSDLEvent then drops the event.
int32_t MouseButton(uint8_t sdlButton) {
    switch (sdlButton) { // right and middle swap into the script numbering
    case SDL_BUTTON_LEFT:
        return 1;
    case SDL_BUTTON_RIGHT:
        return 2;
    case SDL_BUTTON_MIDDLE:
        return 3;
    case SDL_BUTTON_X1:
        return 4;
    case SDL_BUTTON_X2:
        return 5;
    default:
        return 0;
    }
}

// Decodes SDL's UTF-8 text and sends one IO_OnChar per code point, not per byte.
void TypeText(const char* text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        uint32_t cp = *p++;
        // The lead byte tells how many bytes follow, and the mask strips its length bits. For C3
        // A9, extra is 1, C3 & 1F leaves 3, and (3 << 6) | 29 hex gives E9, the letter é.
        int extra = cp >= 0xF0 ? 3 : cp >= 0xE0 ? 2 : cp >= 0xC0 ? 1 : 0;
        if (extra) cp &= 0x3Fu >> extra;
        // Stops at a byte that is not a continuation byte. The closing zero is such a byte, so a
        // sequence cut short cannot carry the read past the end of the text.
        for (int i = 0; i < extra && (*p & 0xC0) == 0x80; ++i)
            cp = (cp << 6) | (*p++ & 0x3F);
        IO_OnChar(cp);
    }
}

// Client pixels of a finger's window-relative position.
void FingerPoint(const SDL_TouchFingerEvent& f, int32_t* x, int32_t* y) {
    // SDL gives finger positions as fractions of the window, so 0.5 in a window 800 wide becomes
    // 400. The fraction of a pixel is dropped, and 1.0 gives the full width, one past the last
    // pixel.
    int32_t w, h;
    InputPlatform_WindowSize(&w, &h);
    *x = static_cast<int32_t>(f.x * static_cast<float>(w));
    *y = static_cast<int32_t>(f.y * static_cast<float>(h));
}
// Keeps the low 30 bits and adds 1, so the id is always positive and fits an int32_t however large
// SDL's 64-bit finger id is.
int32_t PointerId(SDL_FingerID finger) {
    return static_cast<int32_t>(static_cast<uint64_t>(finger) & 0x3FFFFFFF) + 1; // 0 is the mouse
}

void OnKey(const SDL_KeyboardEvent& k, bool down) {
    int32_t sc = k.keysym.scancode;
    int32_t key = KeyCodeFromSDL(sc, k.keysym.sym);
    int32_t side = SideKeyCodeFromSDL(sc);
    // The shift sides, 160 and 161, go only into the key table. Unlike the ctrl and alt sides they
    // are not reported as a second key event.
    int32_t shiftSide = sc == SDL_SCANCODE_LSHIFT ? 160 : sc == SDL_SCANCODE_RSHIFT ? 161 : 0;
    // One stroke can set several entries: left ctrl marks both 0x11 and 0xA2, left shift both 0x10
    // and 160. A code of 0 means none and is skipped, so entry 0 stays clear.
    for (int32_t code : {key, side, shiftSide})
        if (code) s_KeyState[code] = down ? 1 : 0;
    if (!key) return;
    int32_t mods = Modifiers(k.keysym.mod);
    if (down) {
        // The general code goes first, then the side code, then the typed character, so Return
        // arrives as key 0x0D followed by character 13. Printable characters come separately
        // through SDL_TEXTINPUT.
        IO_OnKeyDown(key, mods, k.repeat != 0);
        if (side) IO_OnKeyDown(side, mods, k.repeat != 0);
        if (uint32_t c = ControlCharacter(sc)) IO_OnChar(c);
    } else {
        IO_OnKeyUp(key, mods);
        if (side) IO_OnKeyUp(side, mods);
    }
}

// ---- The platform table ----------------------------------------------------------------------

bool PhysicalKeyDown(int32_t key) {
    // Codes come from callers, so the range is tested before the table is indexed; outside 0..255
    // the answer is false.
    return key >= 0 && key < 256 && s_KeyState[key];
}

// Asks SDL's own key state instead of s_KeyState, so it also sees a press whose event is still
// waiting in the queue. Keys queued by PushKey do not show here, because SDL_PushEvent leaves that
// state alone.
bool AsyncKeyDown(int32_t key) {
    // Brings the state array up to date; the events gathered stay queued for the normal handling.
    SDL_PumpEvents();
    int n = 0;
    const Uint8* state = SDL_GetKeyboardState(&n);
    for (int sc = 0; sc < n; ++sc) {
        if (!state[sc]) continue;
        // A held key answers to its general, side and shift-side codes. Key 1 stands for any key:
        // it matches as soon as a held key has a code from 8 to 254.
        int32_t codes[3] = {KeyCodeFromSDL(sc, SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(sc))),
                            SideKeyCodeFromSDL(sc),
                            sc == SDL_SCANCODE_LSHIFT   ? 160
                            : sc == SDL_SCANCODE_RSHIFT ? 161
                                                        : 0};
        for (int32_t c : codes)
            if (c && (c == key || (key == 1 && c >= 8 && c <= 254))) return true;
    }
    return false;
}

// Desktop coordinates, not relative to the window as those of the mouse events are.
void CursorScreenPosition(int32_t* x, int32_t* y) {
    int gx = 0, gy = 0;
    SDL_GetGlobalMouseState(&gx, &gy);
    *x = gx;
    *y = gy;
}

// Without a window the size is 0 by 0.
void WindowSize(int32_t* w, int32_t* h) {
    int ww = 0, hh = 0;
    if (g_MainWindow) SDL_GetWindowSize(g_MainWindow, &ww, &hh);
    *w = ww;
    *h = hh;
}

void SetMousePosition(int32_t x, int32_t y) {
    if (g_MainWindow) SDL_WarpMouseInWindow(g_MainWindow, x, y);
}

bool WindowActive() {
    // Having no window counts as active. PollPads asks this too and leaves the standard pads
    // unpolled while the window lacks focus.
    return !g_MainWindow || g_pSharedBlock->hasFocus;
}

bool NumLockOn() {
    return (SDL_GetModState() & KMOD_NUM) != 0;
}

// Only queues the event; the key table and the key calls change when the event is later handled.
// The zeroed event leaves repeat at 0, so a simulated press counts as a fresh one.
void PushKey(int32_t key, bool down) {
    int32_t sc = ScancodeForKeyCode(key);
    if (!sc) return; // a key code without a key on this keyboard
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.timestamp = SDL_GetTicks();
    e.key.windowID = g_MainWindow ? SDL_GetWindowID(g_MainWindow) : 0;
    e.key.keysym.scancode = static_cast<SDL_Scancode>(sc);
    e.key.keysym.sym = SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(sc));
    e.key.keysym.mod = SDL_GetModState();
    SDL_PushEvent(&e);
}

// The dots per inch of the display holding the window (the display's own answer; 96 when it has none).
void DisplayDpi(float* x, float* y) {
    // Without a window the first display is asked. The outputs are written only when SDL has an
    // answer, so the caller must set its default values beforehand.
    int display = g_MainWindow ? SDL_GetWindowDisplayIndex(g_MainWindow) : 0;
    float h = 0, v = 0;
    if (display >= 0 && SDL_GetDisplayDPI(display, nullptr, &h, &v) == 0) {
        *x = h;
        *y = v;
    }
}

void ToggleNumLock() {
    // A queued key event does not change SDL's modifier state, so the flag is flipped by hand. It
    // comes first so that both pushed events carry the new state.
    SDL_SetModState(static_cast<SDL_Keymod>(SDL_GetModState() ^ KMOD_NUM));
    PushKey(0x90, true);
    PushKey(0x90, false);
}

} // namespace

// The layout's letter or digit wins, and the place decides the rest. On a French layout the key at
// the US Q place types "a" and gives 'A', while the unshifted top-row "&" is no digit and falls
// back to its place, '1'. Keypad digits have keycodes of their own and so keep 0x60 to 0x69.
int32_t KeyCodeFromSDL(int32_t scancode, int32_t keycode) {
    if (keycode >= SDLK_a && keycode <= SDLK_z) return 'A' + (keycode - SDLK_a);
    if (keycode >= SDLK_0 && keycode <= SDLK_9) return '0' + (keycode - SDLK_0);
    // The French comma sits at the US M place; without this step it would give 'M', the same code
    // as the real M key.
    if (IsLetterPlace(scancode)) {
        // Punctuation that the layout puts on a letter key keeps its own code; a letter of another
        // script goes by the key's place.
        if (int32_t oem = PunctuationKey(keycode)) return oem;
    }
    return PlaceKey(scancode);
}

// Shift is left out on purpose of the callers' handling: OnKey and AsyncKeyDown add 160 and 161
// themselves, and a code returned here would make OnKey report a second key event.
int32_t SideKeyCodeFromSDL(int32_t scancode) {
    switch (scancode) {
    case SDL_SCANCODE_LCTRL:
        return 0xA2;
    case SDL_SCANCODE_RCTRL:
        return 0xA3;
    case SDL_SCANCODE_LALT:
        return 0xA4;
    case SDL_SCANCODE_RALT:
        return 0xA5;
    default:
        return 0;
    }
}

int32_t ScancodeForKeyCode(int32_t key) {
    // Only the low byte counts, so 0x141 is looked up as 0x41, 'A'.
    key &= 0xFF;
    // The side codes need their own cases because KeyCodeFromSDL gives only the general ones, so
    // the search below would not find them.
    switch (key) {
    case 0xA0:
        return SDL_SCANCODE_LSHIFT;
    case 0xA1:
        return SDL_SCANCODE_RSHIFT;
    case 0xA2:
        return SDL_SCANCODE_LCTRL;
    case 0xA3:
        return SDL_SCANCODE_RCTRL;
    case 0xA4:
        return SDL_SCANCODE_LALT;
    case 0xA5:
        return SDL_SCANCODE_RALT;
    default:
        break;
    }
    // Asks the layout first, so on a French keyboard 'A' finds the key that types "a". A layout
    // without Latin letters has no such key, and the search below then goes by place.
    if (key >= 'A' && key <= 'Z') {
        SDL_Scancode sc = SDL_GetScancodeFromKey(SDLK_a + (key - 'A'));
        if (sc != SDL_SCANCODE_UNKNOWN) return sc;
    }
    // The lowest matching scancode wins: 0x0D gives the main Return rather than the keypad's
    // Enter. Using KeyCodeFromSDL keeps both directions in agreement.
    for (int sc = 1; sc < SDL_NUM_SCANCODES; ++sc)
        if (KeyCodeFromSDL(sc, SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(sc))) == key) return sc;
    return 0;
}

// True means the event was an input event and is dealt with, even when it was deliberately
// ignored; false leaves it to the caller.
bool IO_HandleSDLEvent(const SDL_Event& e) {
    switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        OnKey(e.key, e.type == SDL_KEYDOWN);
        return true;
    case SDL_TEXTINPUT:
        TypeText(e.text.text);
        return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        if (e.button.which == SDL_TOUCH_MOUSEID) return true; // fingers arrive as touches
        int32_t b = MouseButton(e.button.button);
        if (!b) return true;
        if (e.type == SDL_MOUSEBUTTONDOWN)
            IO_OnMouseDown(b, e.button.x, e.button.y);
        else
            IO_OnMouseUp(b, e.button.x, e.button.y);
        return true;
    }
    case SDL_MOUSEMOTION:
        if (e.motion.which != SDL_TOUCH_MOUSEID) IO_OnMouseMove(e.motion.x, e.motion.y);
        return true;
    case SDL_MOUSEWHEEL: {
        if (e.wheel.which == SDL_TOUCH_MOUSEID) return true;
        // A flipped wheel reports its direction reversed, so the sign is turned back. Only the
        // sign is used: a y of 3 still gives one wheel step, and a purely sideways turn gives
        // none.
        int32_t y = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
        if (y > 0)
            IO_OnMouseWheelUp();
        else if (y < 0)
            IO_OnMouseWheelDown();
        return true;
    }
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP: {
        int32_t x, y;
        FingerPoint(e.tfinger, &x, &y);
        int32_t id = PointerId(e.tfinger.fingerId);
        if (e.type == SDL_FINGERDOWN)
            IO_OnTouchDown(id, x, y);
        else if (e.type == SDL_FINGERMOTION)
            IO_OnTouchMove(id, x, y);
        else
            IO_OnTouchUp(id, x, y);
        return true;
    }
    case SDL_JOYDEVICEADDED:
    case SDL_JOYDEVICEREMOVED:
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMOVED:
        // SDL may announce one controller both as a joystick and as a controller. The DeviceChange
        // installed by Gamepad_InstallSDL compares against what is already open, so a second
        // announcement opens nothing twice.
        Gamepad_DeviceChange();
        return true;
    default:
        return false;
    }
}

void IO_SDLFocusLost() {
    // A key let go while another window has the focus may send no release here and would stay
    // held. The table is cleared before IO_OnFocusLost, so key queries made from there already
    // find the keys up.
    memset(s_KeyState, 0, sizeof s_KeyState);
    IO_OnFocusLost();
}

// Sets the entries one by one and leaves the others as they are; Gamepad_InstallSDL adds
// legacyJoystick to the same table. This only installs functions: the controllers start later,
// when the backend's Load runs.
void IO_InstallSDL(void (*pumpMessages)()) {
    g_InputPlatform.physicalKeyDown = PhysicalKeyDown;
    g_InputPlatform.asyncKeyDown = AsyncKeyDown;
    g_InputPlatform.cursorScreenPosition = CursorScreenPosition;
    g_InputPlatform.windowSize = WindowSize;
    g_InputPlatform.setMousePosition = SetMousePosition;
    g_InputPlatform.windowActive = WindowActive;
    g_InputPlatform.numLockOn = NumLockOn;
    g_InputPlatform.toggleNumLock = ToggleNumLock;
    g_InputPlatform.simulateKey = PushKey;
    g_InputPlatform.pumpMessages = pumpMessages;
    g_InputPlatform.displayDpi = DisplayDpi;
    Gamepad_InstallSDL();
    Dialog_InstallSDL();
}
