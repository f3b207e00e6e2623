// The window shell under the offscreen video driver: creation from the header and the block, and
// window events turned into pending input.
#include "Files/Code/Code_Console.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_GameChange.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/IO/IO_Input.h"
#include "Kilnworks.h"
#include "SDL/Graphics_WindowM.h"
#include <SDL.h>
#include <gtest/gtest.h>

namespace {

// Opens a real SDL window for each test and hands hand-made events straight to MainWindowProc,
// then reads the globals they change: the pending input, the shared block, the pending window size
// and the frame timing. Key and Button build events, and Push stamps and delivers them. Those
// globals outlive a test, so SetUp clears the input and header before the window is created, and
// TearDown destroys the window and resets the timing. Only the closing test also pumps messages.
class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The last argument 0 keeps a driver already chosen in the environment.
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        MarkMainThread();
        IO_Clear();
        g_PendingInput = PendingInput{};
        g_GameHeader = GameDataHeader{};
        g_GameHeader.gameName = "Window";
        g_Running = true;
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without a
        // window.
        ASSERT_TRUE(CreateMainWindow(320, 200)) << SDL_GetError();
    }
    void TearDown() override {
        DestroyMainWindow();
        g_Running = false;
        // The resize test leaves a device reset countdown behind, which must not reach later
        // tests.
        g_FrameTiming = FrameTiming{};
    }
    static void Push(SDL_Event e) {
        // SDL stamps events as they enter its queue. These go around the queue, so the time is set
        // here.
        e.common.timestamp = SDL_GetTicks();
        MainWindowProc(e);
    }
    static SDL_Event Key(bool down, SDL_Scancode sc, SDL_Keycode kc, bool repeat = false) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.keysym.scancode = sc;
        e.key.keysym.sym = kc;
        e.key.repeat = repeat;
        return e;
    }
    static SDL_Event Button(bool down, uint8_t b, int x, int y) {
        SDL_Event e{};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.button = b;
        e.button.x = x;
        e.button.y = y;
        return e;
    }
};

TEST_F(WindowTest, TheWindowTakesTheHeaderSizeAndRecordsItInTheBlock) {
    int w = 0, h = 0;
    SDL_GetWindowSize(g_MainWindow, &w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 200);
    EXPECT_EQ(g_pSharedBlock->clientWidth, 320);
    EXPECT_EQ(g_pSharedBlock->clientHeight, 200);
}

TEST_F(WindowTest, KeysReachThePendingInput) {
    // A reference, so it shows each change that Push makes.
    const PendingInput& p = g_PendingInput;
    constexpr int kKeyA = 'A';
    struct Case {
        SDL_Scancode sc;
        SDL_Keycode kc;
        int key, side;
    };
    // A `side` of 0 means the key has one code only. Left Ctrl must set both the general code 0x11
    // and its own 0xA2, and its release must clear both.
    const Case cases[] = {{SDL_SCANCODE_A, SDLK_a, 'A', 0},
                          {SDL_SCANCODE_7, SDLK_7, '7', 0},
                          {SDL_SCANCODE_F4, SDLK_F4, 0x73, 0},
                          {SDL_SCANCODE_LEFT, SDLK_LEFT, 0x25, 0},
                          {SDL_SCANCODE_LCTRL, SDLK_LCTRL, 0x11, 0xA2},
                          {SDL_SCANCODE_RALT, SDLK_RALT, 0x12, 0xA5}};
    for (const Case& c : cases) {
        Push(Key(true, c.sc, c.kc));
        EXPECT_EQ(p.keyDown[c.key], 1) << c.key;
        if (c.side) {
            EXPECT_EQ(p.keyDown[c.side], 1) << c.side;
        }
        Push(Key(false, c.sc, c.kc));
        EXPECT_EQ(p.keyDown[c.key], 0) << c.key;
        if (c.side) {
            EXPECT_EQ(p.keyDown[c.side], 0) << c.side;
        }
    }
    // Clears the press left by the loop above, where A was one of the keys.
    g_PendingInput.keyPressed[kKeyA] = 0;
    Push(Key(true, SDL_SCANCODE_A, SDLK_a));
    // Cleared again while A is still held, so a 1 after the next event could only come from the
    // repeat.
    g_PendingInput.keyPressed[kKeyA] = 0;
    Push(Key(true, SDL_SCANCODE_A, SDLK_a, true));
    EXPECT_EQ(g_PendingInput.keyPressed[kKeyA], 0) << "an auto-repeat is no new press";
}

TEST_F(WindowTest, MouseButtonsCaptureAndWheel) {
    const PendingInput& p = g_PendingInput;
    Push(Button(true, SDL_BUTTON_LEFT, 10, 20));
    Push(Button(true, SDL_BUTTON_RIGHT, 11, 21));
    EXPECT_EQ(p.mouseDown[0], 1);
    // SDL numbers the middle button 2 and the right one 3, while the pending input keeps right at
    // index 1 and middle at index 2. The two must be swapped on the way in.
    EXPECT_EQ(p.mouseDown[1], 1) << "right is button 2";
    // The capture is counted per held button, so it ends with the last release and not the first.
    EXPECT_EQ(g_MouseCaptureCount, 2);
    Push(Button(false, SDL_BUTTON_LEFT, 12, 22));
    EXPECT_EQ(g_MouseCaptureCount, 1) << "one button still holds the capture";
    Push(Button(false, SDL_BUTTON_RIGHT, 12, 22));
    EXPECT_EQ(g_MouseCaptureCount, 0);
    // Left held on purpose, so that the loss of focus below has a button to release.
    Push(Button(true, SDL_BUTTON_MIDDLE, 1, 2));
    EXPECT_EQ(p.mouseDown[2], 1) << "middle is button 3";
    SDL_Event move{};
    move.type = SDL_MOUSEMOTION;
    move.motion.x = 1;
    move.motion.y = 2;
    Push(move);
    EXPECT_EQ(p.mouseX, 1);

    SDL_Event focus{};
    focus.type = SDL_WINDOWEVENT;
    focus.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    Push(focus);
    EXPECT_EQ(p.mouseDown[2], 0) << "losing focus releases held buttons";
    EXPECT_EQ(g_pSharedBlock->hasFocus, 0);

    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = 1;
    Push(wheel);
    // A turn of -2 still gives a wheelDown of 1: the field marks a direction and does not add up
    // steps. The event with 0 after it must leave both marks as they are.
    wheel.wheel.y = -2;
    Push(wheel);
    wheel.wheel.y = 0;
    Push(wheel);
    EXPECT_EQ(p.wheelUp, 1);
    EXPECT_EQ(p.wheelDown, 1);

    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    // Three bytes but two characters: "a", then C3 A9, the UTF-8 form of U+00E9. Typed text is
    // stored by code point, so index 1 holds 0xE9 and not 0xC3.
    strcpy(text.text.text, "a\xc3\xa9");
    Push(text);
    ASSERT_EQ(g_TypedLength, 2);
    EXPECT_EQ(p.typed[1], 0xE9u);
}

TEST_F(WindowTest, ResizeRecordsThePendingSize) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
    e.window.data1 = 640;
    // One side of 0 voids the whole size: both pending values read -1, and the width of 640 is not
    // kept alone.
    e.window.data2 = 0;
    Push(e);
    EXPECT_EQ(g_PendingWindowWidth, -1);
    EXPECT_EQ(g_PendingWindowHeight, -1);
    // The countdown starts even for such a size. In the frame loop's own test a start of 3 gives
    // two frames with device objects kept released and the reset on the third, so 10 puts the
    // reset on the tenth frame.
    EXPECT_EQ(g_FrameTiming.deviceResetCountdown, 10);
}

TEST_F(WindowTest, ClosingTheWindowEndsTheMainLoop) {
    // Capture starts before the event is pushed, so the end line is caught whether the event or
    // the pump prints it.
    testing::internal::CaptureStdout();
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    e.window.windowID = SDL_GetWindowID(g_MainWindow);
    Push(e);
    PumpMessages();
    std::string out = testing::internal::GetCapturedStdout();
    // Closing the window ends the game with code 254, which sets it apart from the 0 of a run that
    // reaches its frame limit.
    EXPECT_NE(out.find("###game_end###254"), std::string::npos) << out;
    EXPECT_FALSE(g_Running);
    EXPECT_TRUE(g_QuitReceived);
}

} // namespace
