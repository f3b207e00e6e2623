// The SDL layer: key codes from SDL keys (layout-aware letters and digits), and SDL events through
// the window's event pump into the input state, under the offscreen video driver.
#include "Files/IO/SDL/IO_InputM.h"
#include "Files/Run/Run_GameChange.h"
#include "Files/Runner/Runner_Form.h"
#include "Kilnworks.h"
#include "SDL/Graphics_WindowM.h"
#include "input_support.h"
#include <SDL.h>

using namespace input_test;

namespace {

// Turns SDL input into the runner's key codes and input state and checks both ends. The first test
// calls the key-code conversions directly, with no window. The fixture's tests build SDL_Event
// values, queue them with Send, and let Frame pass them through the window's pump and then
// IO_Update, after which the IO_ queries or the script functions are read. The input state, touch
// slots and platform hooks are globals, so SetUp resets them before installing the SDL hooks, and
// a queued event has no effect until something drains the queue.
TEST(SdlKeys, KeyCodesFollowTheLayoutForLettersAndDigits) {
    struct Case {
        SDL_Scancode sc;
        SDL_Keycode kc;
        int32_t key;
    };
    const Case cases[] = {
        {SDL_SCANCODE_A, SDLK_a, 'A'},
        {SDL_SCANCODE_Q, SDLK_a, 'A'}, // AZERTY: the layout's letter
        {SDL_SCANCODE_A, SDLK_q, 'Q'},
        {SDL_SCANCODE_SEMICOLON, SDLK_m, 'M'}, // a letter on a punctuation key
        {SDL_SCANCODE_M, SDLK_COMMA, 0xBC},    // punctuation on a letter key
        {SDL_SCANCODE_A, 0x444, 'A'},          // a Cyrillic letter: the key's place
        {SDL_SCANCODE_1, SDLK_AMPERSAND, '1'}, // AZERTY digit row
        {SDL_SCANCODE_0, SDLK_0, '0'},
        {SDL_SCANCODE_KP_1, SDLK_KP_1, 0x61},
        {SDL_SCANCODE_KP_0, SDLK_KP_0, 0x60},
        {SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, 0x0D},
        {SDL_SCANCODE_KP_PLUS, SDLK_KP_PLUS, 0x6B},
        {SDL_SCANCODE_F1, SDLK_F1, 0x70},
        {SDL_SCANCODE_F12, SDLK_F12, 0x7B},
        {SDL_SCANCODE_F13, SDLK_F13, 0x7C},
        {SDL_SCANCODE_F24, SDLK_F24, 0x87},
        {SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, 0x10},
        {SDL_SCANCODE_RCTRL, SDLK_RCTRL, 0x11},
        {SDL_SCANCODE_LALT, SDLK_LALT, 0x12},
        {SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 0x1B},
        {SDL_SCANCODE_SPACE, SDLK_SPACE, 0x20},
        {SDL_SCANCODE_DELETE, SDLK_DELETE, 0x2E},
        {SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE, 0xC0},
        {SDL_SCANCODE_NONUSBACKSLASH, SDLK_LESS, 0xE2},
        {SDL_SCANCODE_LGUI, SDLK_LGUI, 0x5B},
        {SDL_SCANCODE_NUMLOCKCLEAR, SDLK_NUMLOCKCLEAR, 0x90},
        {SDL_SCANCODE_UNKNOWN, SDLK_UNKNOWN, 0},
        {SDL_SCANCODE_KBDILLUMUP, SDLK_KBDILLUMUP, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeyCodeFromSDL(c.sc, c.kc), c.key) << SDL_GetScancodeName(c.sc);
    // The side code is a second code beside the generic one: right control gives 0x11 in the table
    // above and 0xA3 here.
    EXPECT_EQ(SideKeyCodeFromSDL(SDL_SCANCODE_LCTRL), 0xA2);
    EXPECT_EQ(SideKeyCodeFromSDL(SDL_SCANCODE_RCTRL), 0xA3);
    EXPECT_EQ(SideKeyCodeFromSDL(SDL_SCANCODE_LALT), 0xA4);
    EXPECT_EQ(SideKeyCodeFromSDL(SDL_SCANCODE_RALT), 0xA5);
    EXPECT_EQ(SideKeyCodeFromSDL(SDL_SCANCODE_LSHIFT), 0) << "shift sides come from the live state";
    // A simulated key code goes out as a key that gives it back.
    for (int32_t key : {65, 90, 53, 0x0D, 0x25, 0x70, 0x60, 0xA0, 0xA3, 0xBC}) {
        auto sc = static_cast<SDL_Scancode>(ScancodeForKeyCode(key));
        ASSERT_NE(sc, SDL_SCANCODE_UNKNOWN) << key;
        int32_t shiftSide = sc == SDL_SCANCODE_LSHIFT ? 0xA0 : sc == SDL_SCANCODE_RSHIFT ? 0xA1 : 0;
        // A code may come back by any of three routes: 65 as the generic code, 0xA3 as the side
        // code of right control, and 0xA0 through shiftSide alone, because SideKeyCodeFromSDL
        // answers 0 for shift.
        int32_t back[3] = {KeyCodeFromSDL(sc, SDL_GetKeyFromScancode(sc)), SideKeyCodeFromSDL(sc), shiftSide};
        EXPECT_TRUE(back[0] == key || back[1] == key || back[2] == key) << key;
    }
    EXPECT_EQ(ScancodeForKeyCode(7), 0) << "a code without a key";
}

class SdlEvents : public ::testing::Test {
  protected:
    void SetUp() override {
        // Set before the window exists, since SDL reads the variable when its video starts. The
        // final 0 keeps a driver already chosen in the environment.
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        MarkMainThread();
        g_GameHeader = GameDataHeader{};
        g_GameHeader.gameName = "SdlInput";
        ASSERT_TRUE(CreateMainWindow(320, 200)) << SDL_GetError();
        ResetInput(false);
        // Gives the input layer the same pump that Frame calls, which lets io_clear drain the
        // queue without a Frame.
        IO_InstallSDL(PumpMessages);
        g_pSharedBlock->hasFocus = 1;
        EnsureInputBuiltins();
    }
    void TearDown() override {
        DestroyMainWindow();
        // The hook table is global and would otherwise outlive the window just destroyed.
        g_InputPlatform = InputPlatform{};
    }
    // Queues the event as the system would and lets the next frame take it in.
    static void Send(SDL_Event e) {
        e.common.timestamp = SDL_GetTicks();
        // SDL copies the event into its queue, so the parameter may go out of scope at once.
        SDL_PushEvent(&e);
    }
    static void Frame() {
        // The pump must come first: it hands the events to the input hooks, and IO_Update then
        // makes them this frame's state. The other way round, each event would show one frame
        // late.
        PumpMessages();
        IO_Update();
    }
    static SDL_Event Key(bool down, SDL_Scancode sc, bool repeat = false) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.keysym.scancode = sc;
        e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
        e.key.repeat = repeat;
        return e;
    }
    // A mouse id of 0 passes for an ordinary mouse; SDL_TOUCH_MOUSEID marks a button event that
    // SDL made from a finger.
    static SDL_Event Button(bool down, uint8_t b, int x, int y, uint32_t which = 0) {
        SDL_Event e{};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.button = b;
        e.button.x = x;
        e.button.y = y;
        e.button.which = which;
        return e;
    }
    static SDL_Event Finger(uint32_t type, SDL_FingerID id, float x, float y) {
        SDL_Event e{};
        e.type = type;
        e.tfinger.fingerId = id;
        e.tfinger.x = x;
        e.tfinger.y = y;
        return e;
    }
};

TEST_F(SdlEvents, KeysCharactersAndTheGenericAndSideCodes) {
    Send(Key(true, SDL_SCANCODE_RCTRL));
    Send(Key(true, SDL_SCANCODE_LSHIFT));
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    // One text event carrying two characters, the second of them two bytes long in UTF-8. The
    // backspace sent next has to remove both bytes together to leave "h".
    strcpy(text.text.text, "h\xc3\xa9");
    Send(text);
    Send(Key(true, SDL_SCANCODE_BACKSPACE));
    Frame();
    EXPECT_TRUE(IO_KeyDown(0x11) && IO_KeyDown(0xA3)) << "generic and right control";
    EXPECT_FALSE(IO_KeyDown(0xA2));
    EXPECT_TRUE(IO_KeyDown(0x10) && IO_KeyDown(0xA0)) << "shift and, from the live state, left shift";
    EXPECT_FALSE(IO_KeyDown(0xA1));
    EXPECT_STREQ(IO_GetKeyboardString(), "h") << "backspace types character 8";
    EXPECT_EQ(IO_GetLastChar(), 8);
    struct CharKey {
        SDL_Scancode sc;
        int32_t ch;
    };
    // No text event is sent for these keys, so the last character can come only from the key-down
    // itself.
    for (CharKey c : {CharKey{SDL_SCANCODE_RETURN, 13}, CharKey{SDL_SCANCODE_KP_ENTER, 13},
                      CharKey{SDL_SCANCODE_TAB, 9}, CharKey{SDL_SCANCODE_ESCAPE, 27}}) {
        Send(Key(true, c.sc));
        Send(Key(false, c.sc));
        Frame();
        EXPECT_EQ(IO_GetLastChar(), c.ch) << SDL_GetScancodeName(c.sc);
    }
    EXPECT_STREQ(IO_GetKeyboardString(), "h") << "control characters are not stored";
    Send(Key(false, SDL_SCANCODE_LSHIFT));
    Send(Key(false, SDL_SCANCODE_RCTRL));
    Frame();
    // Release latches last one frame, so all three codes are read after the same Frame.
    EXPECT_TRUE(IO_KeyReleased(0xA0) && IO_KeyReleased(0xA3) && IO_KeyReleased(0x10));
}

TEST_F(SdlEvents, MouseButtonsInTheScriptNumberingAndTheWheel) {
    SDL_Event move{};
    move.type = SDL_MOUSEMOTION;
    move.motion.x = 30;
    move.motion.y = 40;
    Send(move);
    // SDL numbers middle 2 and right 3, while scripts use 2 for right and 3 for middle; X2 is 5 in
    // both.
    Send(Button(true, SDL_BUTTON_RIGHT, 30, 40));
    Send(Button(true, SDL_BUTTON_MIDDLE, 30, 40));
    Send(Button(true, SDL_BUTTON_X2, 30, 40));
    Send(Button(true, SDL_BUTTON_LEFT, 1, 1, SDL_TOUCH_MOUSEID)); // made from a finger: not the mouse
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    // A positive y normally means up. With the flipped direction the 2 counts as -2, which is
    // down.
    wheel.wheel.y = 2;
    wheel.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
    Send(wheel);
    Frame();
    EXPECT_TRUE(IO_MouseButtonDown(2, 0)) << "right is button 2";
    EXPECT_TRUE(IO_MouseButtonDown(3, 0)) << "middle is button 3";
    EXPECT_TRUE(IO_MouseButtonDown(5, 0));
    EXPECT_FALSE(IO_MouseButtonDown(1, 0));
    EXPECT_TRUE(IO_MouseWheelDown(0)) << "a flipped wheel turns the other way";
    // The finger-made click was at 1,1, so a result of 30 shows that it did not move the mouse
    // either.
    EXPECT_EQ(CallNum("device_mouse_raw_x", {Num(0)}), 30);
    // No button-up was sent, so the held right button can be let go only by the focus event.
    SDL_Event focus{};
    focus.type = SDL_WINDOWEVENT;
    focus.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    Send(focus);
    Frame();
    EXPECT_FALSE(IO_MouseButtonDown(2, 0)) << "focus loss clears device 0";
}

TEST_F(SdlEvents, FingersHoldTouchSlots) {
    // Finger id 0 is the telling case: a pointerId of 0 in a touch slot means the mouse's left
    // button, so this id has to be stored as another value.
    Send(Finger(SDL_FINGERDOWN, 0, 0.5f, 0.25f));
    Send(Finger(SDL_FINGERDOWN, 7, 0.1f, 0.1f));
    Frame();
    EXPECT_TRUE(IO_MouseButtonPressed(1, 0) && IO_MouseButtonDown(1, 1));
    // Finger positions are fractions of the 320 by 200 window: 0.5 * 320 = 160 and 0.25 * 200 =
    // 50.
    EXPECT_EQ(IO_GetDeviceRawMouseX(0), 160);
    EXPECT_EQ(IO_GetDeviceRawMouseY(0), 50);
    EXPECT_NE(g_TouchSlots[0].pointerId, 0) << "a finger never passes for the mouse";
    Send(Finger(SDL_FINGERMOTION, 0, 0.75f, 0.5f));
    Send(Finger(SDL_FINGERUP, 7, 0.1f, 0.1f));
    Frame();
    EXPECT_EQ(IO_GetDeviceRawMouseX(0), 240);
    EXPECT_TRUE(IO_MouseButtonReleased(1, 1));
}

TEST_F(SdlEvents, SimulatedKeysArriveThroughTheEventQueue) {
    CallNum("keyboard_key_press", {Num(65)});
    EXPECT_EQ(CallNum("keyboard_check", {Num(65)}), 0) << "not before the queue is drained";
    Frame();
    EXPECT_EQ(CallNum("keyboard_check_pressed", {Num(65)}), 1);
    CallNum("keyboard_key_release", {Num(65)});
    Frame();
    EXPECT_EQ(CallNum("keyboard_check_released", {Num(65)}), 1);
    // A simulated side code travels as the right control key, so it sets the generic code as well.
    CallNum("keyboard_key_press", {Num(0xA3)});
    Frame();
    EXPECT_TRUE(IO_KeyDown(0x11) && IO_KeyDown(0xA3));
    // This release is still queued when io_clear runs, and no Frame follows, so the check sees the
    // work of io_clear alone.
    CallNum("keyboard_key_release", {Num(0xA3)});
    CallNum("io_clear");
    EXPECT_FALSE(IO_KeyDown(0x11)) << "io_clear drains the queue, then clears";
}

} // namespace
