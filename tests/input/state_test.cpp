// The input state fed through the window's hooks, frame by frame: latches, the current key, shift
// sides from the live key state, typed text, mouse devices and touch slots, the mouse lock, focus
// loss and clearing.
#include "input_support.h"
#include "Files/IO/IO_Coordinates.h"
#include "Files/Room/Room_Main.h"
#include <climits>

using namespace input_test;

namespace {

class InputState_ : public ::testing::Test {
  protected:
    void SetUp() override { ResetInput(); }
};

TEST_F(InputState_, KeyLatchesLastOneFrameAndRepeatsDoNotPressAgain) {
    IO_OnKeyDown(65, 0, false);
    IO_OnKeyUp(65, 0);
    IO_Update();
    EXPECT_TRUE(IO_KeyPressed(65) && IO_KeyReleased(65)) << "a tap between frames shows both latches";
    EXPECT_FALSE(IO_KeyDown(65));
    IO_Update();
    EXPECT_FALSE(IO_KeyPressed(65) || IO_KeyReleased(65)) << "latches last one frame";

    IO_OnKeyDown(66, 0, false);
    IO_Update();
    EXPECT_TRUE(IO_KeyPressed(66));
    for (int i = 0; i < 3; ++i) {
        IO_OnKeyDown(66, 0, true); // auto-repeat
        IO_Update();
        EXPECT_TRUE(IO_KeyDown(66));
        EXPECT_FALSE(IO_KeyPressed(66));
    }
    IO_OnKeyDown(66, 0, false); // a key-down of a held key without the repeat flag: no new press
    IO_Update();
    EXPECT_FALSE(IO_KeyPressed(66));
}

TEST_F(InputState_, TheCurrentKeyFallsBackToTheEarlierHeldKey) {
    struct Step {
        bool down;
        int32_t key;
        int32_t current, last;
    };
    const Step steps[] = {
        {true, 65, 65, 65},  {true, 66, 66, 66}, {false, 66, 65, 66}, // back to the earlier held key
        {false, 65, 0, 66},  {true, 67, 67, 67}, {true, 68, 68, 68},
        {false, 67, 68, 68}, {false, 68, 0, 68}, // releasing the earlier key keeps the current one
    };
    for (const Step& s : steps) {
        if (s.down)
            IO_OnKeyDown(s.key, 0, false);
        else
            IO_OnKeyUp(s.key, 0);
        IO_Update();
        EXPECT_EQ(IO_GetCurrentKey(), s.current) << s.key << (s.down ? " down" : " up");
        EXPECT_EQ(IO_GetLastKey(), s.last) << s.key;
    }
    IO_OnKeyDown(300, 0, false); // outside 0..255: ignored
    IO_Update();
    EXPECT_EQ(IO_GetLastKey(), 68);
}

TEST_F(InputState_, ShiftSidesFollowTheLiveKeys) {
    Fake().keys[160] = true; // left shift held on the keyboard
    IO_OnKeyDown(16, 1, false);
    IO_Update();
    EXPECT_TRUE(IO_KeyDown(16) && IO_KeyDown(160));
    EXPECT_TRUE(IO_KeyPressed(160));
    EXPECT_FALSE(IO_KeyDown(161));
    IO_Update();
    EXPECT_TRUE(IO_KeyDown(160));
    EXPECT_FALSE(IO_KeyPressed(160));
    Fake().keys[160] = false;
    Fake().keys[161] = true;
    IO_Update();
    EXPECT_FALSE(IO_KeyDown(160));
    EXPECT_TRUE(IO_KeyReleased(160));
    EXPECT_TRUE(IO_KeyDown(161) && IO_KeyPressed(161));
    Fake().keys[161] = false;
    IO_OnKeyUp(16, 0);
    IO_Update();
    EXPECT_FALSE(IO_KeyDown(16) || IO_KeyDown(161));
    EXPECT_TRUE(IO_KeyReleased(161));
}

TEST_F(InputState_, TypedText) {
    for (uint32_t c : {97u, 98u, 1u, 31u, 127u, 0xE9u, 0x1F600u})
        IO_OnChar(c);
    IO_Update();
    EXPECT_STREQ(IO_GetKeyboardString(), "ab\x7f\xc3\xa9\xf0\x9f\x98\x80")
        << "control characters are not kept";
    EXPECT_EQ(IO_GetLastChar(), 0x1F600);
    for (int i = 0; i < 3; ++i)
        IO_OnChar(8);
    IO_Update();
    EXPECT_STREQ(IO_GetKeyboardString(), "ab");
    IO_OnChar(8);
    IO_OnChar(8);
    IO_OnChar(8); // on an empty text: nothing
    IO_Update();
    EXPECT_STREQ(IO_GetKeyboardString(), "");
    EXPECT_EQ(IO_GetLastChar(), 8);

    // A full text is cut to its last character before the next one goes on.
    std::string long1023(1022, 'x');
    long1023 += 'y';
    IO_SetKeyboardString(long1023.c_str());
    EXPECT_EQ(g_TypedLength, 1023);
    IO_OnChar('z');
    IO_Update();
    EXPECT_STREQ(IO_GetKeyboardString(), "yz");

    IO_SetKeyboardString(std::string(2000, 'q').c_str());
    EXPECT_EQ(strlen(IO_GetKeyboardString()), 1024u) << "setting keeps the first 1024 code points";
    IO_OnChar('r');
    IO_Update();
    EXPECT_STREQ(IO_GetKeyboardString(), "qr") << "the pending copy took the set text";
    IO_SetKeyboardString(nullptr);
    EXPECT_STREQ(IO_GetKeyboardString(), "");
}

// Text set by the game that holds bytes decoding to 0 ends there, and typing goes on where it ends
// (a length counted past the 0 would put every typed character after it, unseen).
TEST_F(InputState_, TypedTextSetWithBytesThatDecodeToZeroTakesTypingAfterIt) {
    const struct {
        const char *set, *shown;
    } cases[] = {
        {"\300\200abc", ""},        // an overlong 0 (octal escapes: they take three digits at most)
        {"ab\340\200\200cd", "ab"}, // a three-byte overlong 0
        {"ab\300x", "ab"},          // a lead byte without its continuation
        {"ab\360", "ab"},           // a lead byte at the end
    };
    for (const auto& c : cases) {
        IO_SetKeyboardString(c.set);
        EXPECT_EQ(g_TypedLength, static_cast<int32_t>(UTF32_Length(g_InputState.typed))) << c.set;
        IO_OnChar('z');
        IO_Update();
        EXPECT_EQ(std::string(IO_GetKeyboardString()), std::string(c.shown) + "z") << c.set;
    }
}

TEST_F(InputState_, MouseButtonsWheelAndTheMouseDevice) {
    IO_OnMouseMove(30, 40);
    IO_OnMouseDown(2, 30, 40);
    IO_OnMouseUp(2, 30, 40);
    IO_OnMouseWheelUp();
    IO_Update();
    EXPECT_TRUE(IO_MouseButtonReleased(2, 0));
    EXPECT_TRUE(IO_MouseButtonPressed(2, 0)) << "down and up between frames: a click, pressed and released";
    EXPECT_FALSE(IO_MouseButtonDown(2, 0));
    EXPECT_TRUE(IO_MouseWheelUp(0));
    EXPECT_FALSE(IO_MouseWheelDown(0));
    EXPECT_EQ(IO_GetDeviceRawMouseX(0), 30);
    EXPECT_EQ(IO_GetDeviceRawMouseY(0), 40);
    EXPECT_EQ(IO_GetMouseLastButton(0), 2);
    IO_Update();
    EXPECT_FALSE(IO_MouseWheelUp(0)) << "one frame";

    // The left button holds touch slot 0: device 0 follows it.
    IO_OnMouseDown(1, 50, 60);
    IO_Update();
    EXPECT_TRUE(IO_MouseButtonDown(1, 0) && IO_MouseButtonPressed(1, 0));
    EXPECT_EQ(g_TouchSlots[0].pointerId, 0);
    EXPECT_EQ(IO_GetMouseButton(0), 1);
    IO_OnMouseMove(70, 80); // a drag moves the held button's slot
    IO_Update();
    EXPECT_EQ(IO_GetDeviceRawMouseX(0), 70);
    EXPECT_EQ(IO_GetDeviceRawMouseY(0), 80);
    IO_OnMouseUp(1, 52, 61);
    IO_Update();
    EXPECT_TRUE(IO_MouseButtonReleased(1, 0));
    EXPECT_FALSE(IO_MouseButtonDown(1, 0));
    EXPECT_EQ(g_TouchSlots[0].state, TOUCH_FREE);
    EXPECT_EQ(IO_GetMouseButton(0), 0);
    for (int32_t bad : {-1, 0, 6})
        EXPECT_FALSE(IO_MouseButtonDown(bad, 0)) << bad;
    EXPECT_FALSE(IO_MouseButtonDown(1, 10));
    EXPECT_EQ(IO_GetDeviceRawMouseX(10), 0);
}

TEST_F(InputState_, TouchesAreDevicesAndMoveTheMouseAside) {
    IO_OnTouchDown(7, 100, 110); // slot 0: device 0
    IO_OnTouchDown(9, 200, 210); // slot 1
    IO_Update();
    EXPECT_TRUE(IO_MouseButtonDown(1, 0) && IO_MouseButtonPressed(1, 0));
    EXPECT_TRUE(IO_MouseButtonDown(1, 1) && IO_MouseButtonPressed(1, 1));
    EXPECT_EQ(IO_GetDeviceRawMouseX(1), 200);
    // The mouse's left button takes the first free slot while slot 0 holds a touch.
    IO_OnMouseMove(5, 6);
    IO_OnMouseDown(1, 5, 6);
    IO_Update();
    EXPECT_EQ(g_TouchSlots[2].pointerId, 0);
    EXPECT_TRUE(IO_MouseButtonDown(1, 2));
    EXPECT_EQ(IO_GetDeviceRawMouseX(2), 5);
    IO_OnTouchMove(9, 220, 230);
    IO_OnTouchUp(7, 100, 110);
    IO_Update();
    EXPECT_TRUE(IO_MouseButtonReleased(1, 0));
    EXPECT_FALSE(IO_MouseButtonDown(1, 0));
    EXPECT_EQ(IO_GetDeviceRawMouseY(1), 230);
    EXPECT_EQ(g_TouchSlots[0].pointerId, -1);
    // All ten low slots taken: the mouse's button finds none, and no device takes the mouse.
    IO_OnMouseUp(1, 5, 6);
    for (int32_t i = 0; i < 20; ++i)
        IO_OnTouchDown(100 + i, i, i);
    IO_OnMouseDown(1, 0, 0);
    IO_Update();
    for (int32_t d = 0; d < IO_DEVICE_COUNT; ++d)
        EXPECT_NE(g_TouchSlots[d].pointerId, 0) << d;
    EXPECT_TRUE(IO_MouseButtonDown(1, 9)) << "the touch in slot 9";
    EXPECT_EQ(g_TouchSlots[15].pointerId, 114) << "touches beyond the ten devices still hold slots";
    IO_OnFocusLost();
    IO_Update();
    for (int32_t d = 0; d < IO_DEVICE_COUNT; ++d)
        EXPECT_FALSE(IO_MouseButtonDown(1, d)) << "focus loss releases every touch: " << d;
}

TEST_F(InputState_, MouseLockSettlesForTenFramesThenReportsTheOffsetFromTheCentre) {
    IO_OnMouseMove(100, 100);
    IO_Update();
    IO_OnMouseMove(110, 95);
    IO_Update();
    EXPECT_EQ(IO_GetMouseDeltaX(), 10);
    EXPECT_EQ(IO_GetMouseDeltaY(), -5);
    IO_SetMouseLocked(true);
    for (int i = 0; i < 10; ++i) {
        IO_OnMouseMove(400, 300);
        IO_Update();
        EXPECT_EQ(IO_GetMouseDeltaX(), 0) << i;
    }
    IO_OnMouseMove(330, 250);
    IO_Update();
    EXPECT_EQ(IO_GetMouseDeltaX(), 10);
    EXPECT_EQ(IO_GetMouseDeltaY(), 10);
    EXPECT_EQ(Fake().movedToX, 320) << "the cursor goes back to the centre";
    EXPECT_EQ(Fake().movedToY, 240);
}

TEST_F(InputState_, ClearingAndFocusLoss) {
    IO_OnKeyDown(65, 0, false);
    IO_OnChar('a');
    IO_OnMouseDown(3, 1, 1);
    IO_Update();
    IO_OnFocusLost();
    EXPECT_FALSE(IO_KeyDown(65));
    EXPECT_FALSE(IO_MouseButtonDown(3, 0));
    EXPECT_STREQ(IO_GetKeyboardString(), "a") << "the typed text stays";
    IO_Update();
    EXPECT_FALSE(IO_KeyDown(65)) << "the pending copy was cleared too";
    IO_OnKeyDown(66, 0, false);
    IO_Update();
    IO_Clear();
    EXPECT_STREQ(IO_GetKeyboardString(), "");
    EXPECT_EQ(IO_GetLastKey(), 0);
    IO_Update();
    EXPECT_FALSE(IO_KeyDown(66));
    IO_OnKeyDown(67, 0, false);
    IO_Update();
    IO_ClearKey(67);
    IO_Update();
    EXPECT_FALSE(IO_KeyDown(67));
    IO_ClearKey(-1);
    IO_ClearKey(256);
    IO_ClearMouseButton(9, 0);
    IO_ClearMouseDevice(10);
}

TEST_F(InputState_, TheKeyMapStoresKeysUnderOtherCodes) {
    IO_SetKeyMap(65, 66);
    IO_OnKeyDown(65, 0, false);
    IO_Update();
    EXPECT_TRUE(IO_KeyDown(66));
    EXPECT_FALSE(IO_KeyDown(65));
    IO_SetKeyMap(67, 999); // a mapped code outside 0..255 is dropped
    IO_OnKeyDown(67, 0, false);
    IO_Update();
    EXPECT_FALSE(IO_KeyDown(67));
    EXPECT_EQ(IO_GetKeyMap(400), 400);
    IO_ResetKeyMap();
    EXPECT_EQ(IO_GetKeyMap(65), 65);
}

// Window positions through a view whose port lies at the ends of the integer range (a damaged save once
// put a view there): the port's far edge and a position's distance from its near edge lie beyond 32 bits,
// and a room position beyond the range converts as the processor converts (the lowest value).
TEST_F(InputState_, PortsAtTheEndsOfTheIntegerRangeMapWithoutOverflow) {
    const InputViewHooks hooks = g_InputViewHooks;
    g_InputViewHooks = {}; // the mapping of the input layer itself, with no window
    CRoom room;
    room.viewsEnabled = true;
    CView& v = *room.views[0];
    v.visible = true;
    Run_CurrentRoom = &room;
    const struct {
        int32_t portX, portWidth, x;
        float viewX;
        int32_t inView, roomX;
    } cases[] = {
        {INT_MAX, INT_MAX, INT_MAX, 0, 0, 0},                   // the port ends beyond the range: inside it
        {INT_MAX - 10, 640, INT_MAX - 4, 100, 0, 106},          // near the top end, as anywhere
        {INT_MIN, 640, INT_MIN + 10, -50, 0, -40},              // near the bottom end
        {INT_MIN, 640, INT_MAX, 0, -1, INT_MIN},                // 2^32 - 1 port pixels away: beyond the range
        {INT_MIN, 640, 0, 2147483000.0f, -1, INT_MIN},          // 2^31 away
        {INT_MAX, 1, INT_MIN, 0, -1, INT_MIN},                  // below the port by almost 2^32
        {INT_MIN, INT_MAX, INT_MIN + (1 << 24), 0, 0, 1 << 24}, // in a port as wide as the range
        {INT_MIN, INT_MAX, -1, 0, -1, INT_MIN},                 // just past its far edge
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.portX << " + " << c.portWidth << " at " << c.x);
        v.portX = c.portX;
        v.portWidth = c.portWidth;
        v.viewWidth = static_cast<float>(c.portWidth);
        v.viewX = c.viewX;
        v.portY = 0;
        EXPECT_EQ(IO_ViewAtPoint(c.x, 5), c.inView);
        int32_t rx = 0, ry = 0;
        IO_WindowToView(0, c.x, 5, &rx, &ry);
        EXPECT_EQ(rx, c.roomX);
        EXPECT_EQ(ry, 5);
        IO_WindowToRoom(c.x, 5, &rx, &ry); // the only view maps a position outside its port all the same
        EXPECT_EQ(rx, c.roomX);
    }
    Run_CurrentRoom = nullptr;
    g_InputViewHooks = hooks;
}

} // namespace
