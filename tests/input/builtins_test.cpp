// The keyboard, mouse, device-mouse and virtual-key builtins and the input variables, each answered
// from event-fed input state.
#include "Files/Buffer/IBuffer.h"
#include <cmath>
#include "Files/IO/IO_Coordinates.h"
#include "input_support.h"

using namespace input_test;

namespace {

// Checks the input builtins and variables against events fed in by hand. A test reports keys,
// buttons, touches or characters through the IO_On functions, calls IO_Update to turn them into
// the state of one frame, and then asks the builtins by name as a script would. Each further
// IO_Update is another frame, which is how pressed, held and released are told apart. A fake
// platform stands in for the system: it holds the direct key states and records simulated keys.
// The last test leaves events aside and takes the virtual key table through its saved form.
class InputBuiltins : public ::testing::Test {
  protected:
    // Input state is shared by the whole process, so each test starts from an empty one; keys held
    // by an earlier test would change the answers for any key and no key.
    void SetUp() override {
        EnsureInputBuiltins();
        ResetInput();
    }
};

TEST_F(InputBuiltins, KeyTests) {
    IO_OnKeyDown(65, 0, false);
    IO_Update();
    struct Case {
        const char* name;
        double key;
        double want;
    };
    // Code 1 asks for any key and code 0 for no key. With 65 just pressed, check(1) is 1 and
    // check(0) is 0, while released(0) is 1 because nothing was let go. Codes outside the key
    // range answer 0, up to the limits of a 32-bit integer. The direct check gives 0 for 65, since
    // events do not reach the platform's own key states.
    const Case held[] = {
        {"keyboard_check", 65, 1},
        {"keyboard_check", 66, 0},
        {"keyboard_check", 1, 1},
        {"keyboard_check", 0, 0},
        {"keyboard_check", 300, 0},
        {"keyboard_check", -5, 0},
        {"keyboard_check_pressed", 65, 1},
        {"keyboard_check_pressed", 1, 1},
        {"keyboard_check_pressed", 0, 0},
        {"keyboard_check_released", 65, 0},
        {"keyboard_check_released", 0, 1},
        {"keyboard_check_released", 1, 0},
        {"keyboard_check_direct", 65, 0},
        {"keyboard_check", 2147483647.0, 0},
        {"keyboard_check", -2147483648.0, 0},
    };
    for (const Case& c : held)
        EXPECT_EQ(CallNum(c.name, {Num(c.key)}), c.want) << c.name << "(" << c.key << ")";
    // A frame without events: 65 stays held but no longer counts as pressed.
    IO_Update();
    EXPECT_EQ(CallNum("keyboard_check_pressed", {Num(0)}), 1) << "no key went down this frame";
    EXPECT_EQ(CallNum("keyboard_check", {Num(65)}), 1);
    IO_OnKeyUp(65, 0);
    IO_Update();
    EXPECT_EQ(CallNum("keyboard_check_released", {Num(65)}), 1);
    EXPECT_EQ(CallNum("keyboard_check_released", {Num(1)}), 1);
    Fake().keys[90] = true;
    EXPECT_EQ(CallNum("keyboard_check_direct", {Num(90)}), 1) << "direct asks the platform now";
    // Nothing is held by now, as 65 was released. Key 90 is down only on the platform's side and
    // does not count here.
    EXPECT_TRUE(Keyboard_Check(0)) << "the compiled code's own test";
}

TEST_F(InputBuiltins, KeyMapAndSimulatedKeys) {
    // The map acts on the incoming event, so pressing 65 is stored as 66 and 65 itself stays up.
    CallNum("keyboard_set_map", {Num(65), Num(66)});
    EXPECT_EQ(CallNum("keyboard_get_map", {Num(65)}), 66);
    IO_OnKeyDown(65, 0, false);
    IO_Update();
    EXPECT_EQ(CallNum("keyboard_check", {Num(66)}), 1);
    EXPECT_EQ(CallNum("keyboard_check", {Num(65)}), 0);
    CallNum("keyboard_unset_map");
    EXPECT_EQ(CallNum("keyboard_get_map", {Num(65)}), 65);
    // A code outside the table has no entry and comes back as it was given.
    EXPECT_EQ(CallNum("keyboard_get_map", {Num(-3)}), -3);

    // 256 + 70 is 326, and its low eight bits are 70, so press and release reach the same key.
    CallNum("keyboard_key_press", {Num(256 + 70)});
    CallNum("keyboard_key_release", {Num(70)});
    // Has to stop the test when the count is wrong, because the next lines index both entries.
    ASSERT_EQ(Fake().simulated.size(), 2u);
    EXPECT_EQ(Fake().simulated[0], (std::pair<int32_t, bool>{70, true})) << "the low eight bits";
    EXPECT_EQ(Fake().simulated[1], (std::pair<int32_t, bool>{70, false}));

    EXPECT_EQ(CallNum("keyboard_get_numlock"), 0);
    CallNum("keyboard_set_numlock", {Num(1)});
    EXPECT_EQ(CallNum("keyboard_get_numlock"), 1);
    // The platform can only toggle the lock, so a second request for the state it already has must
    // not send another toggle.
    CallNum("keyboard_set_numlock", {Num(1)});
    EXPECT_TRUE(Fake().numLock) << "no toggle when the lock is already as wished";
}

TEST_F(InputBuiltins, MouseTests) {
    IO_OnMouseDown(1, 10, 10);
    IO_OnMouseDown(3, 10, 10);
    IO_OnMouseWheelDown();
    IO_Update();
    struct Case {
        const char* name;
        double button;
        double want;
    };
    // For the mouse, -1 asks for any button and 0 for none, unlike the keyboard's 1 and 0. Buttons
    // 1 and 3 are down, so check(0) is 0, and released(0) is 1 because none was let go. Button 6
    // does not exist and answers 0.
    const Case cases[] = {
        {"mouse_check_button", 1, 1},          {"mouse_check_button", 3, 1},
        {"mouse_check_button", 2, 0},          {"mouse_check_button", -1, 1},
        {"mouse_check_button", 0, 0},          {"mouse_check_button", 6, 0},
        {"mouse_check_button_pressed", 3, 1},  {"mouse_check_button_pressed", 0, 0},
        {"mouse_check_button_released", 0, 1}, {"mouse_check_button_released", -1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CallNum(c.name, {Num(c.button)}), c.want) << c.name << "(" << c.button << ")";
    EXPECT_EQ(CallNum("mouse_wheel_down"), 1);
    EXPECT_EQ(CallNum("mouse_wheel_up"), 0);
    CallNum("mouse_clear", {Num(-1)});
    EXPECT_EQ(CallNum("mouse_check_button_pressed", {Num(-1)}), 0) << "cleared for the rest of the frame";
    EXPECT_EQ(Fake().pumps, 1) << "waiting messages are drained first";
    IO_OnKeyDown(75, 0, false);
    IO_Update();
    CallNum("keyboard_clear", {Num(75)});
    EXPECT_EQ(CallNum("keyboard_check", {Num(75)}), 0);
    IO_OnKeyDown(76, 0, false);
    IO_Update();
    CallNum("io_clear");
    // Asks for any key, so one check shows that io_clear left nothing held, 76 included.
    EXPECT_EQ(CallNum("keyboard_check", {Num(1)}), 0);
}

// A touch takes the next free slot, and the builtins address that slot and not the touch's own id:
// the touch with id 8 is device 3. Slots and devices without a touch answer 0.
TEST_F(InputBuiltins, DeviceMouseAndTouchDevices) {
    IO_OnTouchDown(5, 40, 50); // slot 0
    IO_OnTouchDown(6, 60, 70); // slot 1
    IO_OnTouchDown(7, 80, 90); // slot 2
    IO_OnTouchDown(8, 11, 22); // slot 3
    IO_Update();
    EXPECT_EQ(CallNum("device_mouse_check_button", {Num(3), Num(1)}), 1);
    EXPECT_EQ(CallNum("device_mouse_check_button_pressed", {Num(3), Num(1)}), 1);
    EXPECT_EQ(CallNum("device_mouse_check_button", {Num(4), Num(1)}), 0);
    EXPECT_EQ(CallNum("device_mouse_check_button", {Num(10), Num(1)}), 0);
    EXPECT_EQ(CallNum("device_mouse_raw_x", {Num(3)}), 11);
    EXPECT_EQ(CallNum("device_mouse_raw_y", {Num(3)}), 22);
    // A device beyond the last one gives 0 for the raw position, but undefined for the GUI
    // position checked further down.
    EXPECT_EQ(CallNum("device_mouse_raw_x", {Num(12)}), 0);
    EXPECT_EQ(CallNum("device_mouse_x", {Num(1)}), 60) << "no room: window position";
    EXPECT_EQ(CallNum("device_mouse_x_to_gui", {Num(2)}), 80);
    EXPECT_EQ(CallText("device_mouse_y_to_gui", {Num(10)}), "undefined");
    // The release names the touch id again; the slot reports it after the next update.
    IO_OnTouchUp(8, 11, 22);
    IO_Update();
    EXPECT_EQ(CallNum("device_mouse_check_button_released", {Num(3), Num(1)}), 1);
}

TEST_F(InputBuiltins, Variables) {
    IO_OnKeyDown(65, 0, false);
    // The character code E9 hex is above 127, so its UTF-8 form takes two bytes, C3 A9, and the
    // variables must hold both.
    IO_OnChar(0xE9);
    IO_OnMouseDown(2, 5, 5);
    IO_OnMouseMove(12, 34);
    IO_Update();
    EXPECT_EQ(GetVar("keyboard_key"), "65");
    EXPECT_EQ(GetVar("keyboard_lastkey"), "65");
    EXPECT_EQ(GetVar("keyboard_lastchar"), "\xc3\xa9");
    EXPECT_EQ(GetVar("keyboard_string"), "\xc3\xa9");
    EXPECT_EQ(GetVar("mouse_button"), "2");
    EXPECT_EQ(GetVar("mouse_lastbutton"), "2");
    EXPECT_EQ(GetVar("mouse_x"), "12");
    EXPECT_EQ(GetVar("mouse_y"), "34");
    SetVar("keyboard_string", Str("hello"));
    EXPECT_EQ(GetVar("keyboard_string"), "hello");
    SetVar("keyboard_string", Num(5)); // another kind: the empty string
    EXPECT_EQ(GetVar("keyboard_string"), "");
    // The last character holds one character only, so the rest of the text is dropped.
    SetVar("keyboard_lastchar", Str("xyz"));
    EXPECT_EQ(GetVar("keyboard_lastchar"), "x");
    SetVar("keyboard_key", Num(300)); // outside 0..255: kept
    EXPECT_EQ(GetVar("keyboard_key"), "65");
    // A fraction is rounded and not cut off: 70.6 becomes 71.
    SetVar("keyboard_key", Num(70.6));
    EXPECT_EQ(GetVar("keyboard_key"), "71");
    SetVar("keyboard_lastkey", Num(80));
    EXPECT_EQ(GetVar("keyboard_lastkey"), "80");
    IO_Update();
    EXPECT_EQ(GetVar("keyboard_key"), "0") << "setting the last key clears the pending current key";
    SetVar("mouse_button", Num(3));
    EXPECT_EQ(GetVar("mouse_button"), "3");
    SetVar("mouse_lastbutton", Num(9)); // no such button: ignored
    EXPECT_EQ(GetVar("mouse_lastbutton"), "2");
}

// Numbers beyond the integer range given to the input variables convert as the processor converts
// (the sanitized build stopped the game at the out-of-range cast): the key and button setters then
// see a code outside their range and keep what they held; the last key takes the number as it is.
TEST_F(InputBuiltins, VariablesTakeNumbersBeyondTheIntegerRange) {
    IO_OnKeyDown(65, 0, false);
    IO_OnMouseDown(2, 5, 5);
    IO_Update();
    const double nan = std::nan("");
    // The list takes values far outside on both sides, the first whole number above INT32_MAX, a
    // NaN and infinity.
    for (double n : {1e10, -1e10, 2147483648.0, nan, HUGE_VAL}) {
        SCOPED_TRACE(n);
        for (const char* held : {"keyboard_key", "mouse_button", "mouse_lastbutton"}) {
            // The three variables hold different values, so each is compared with its own reading
            // from just before the write.
            std::string before = GetVar(held);
            SetVar(held, Num(n));
            EXPECT_EQ(GetVar(held), before) << held;
        }
        SetVar("keyboard_lastkey", Num(n));
        // On this conversion each number that does not fit gives the smallest 32-bit integer,
        // whatever its sign, so all five inputs read back alike.
        EXPECT_EQ(GetVar("keyboard_lastkey"), "-2147483648");
    }
}

TEST_F(InputBuiltins, VirtualKeys) {
    // The arguments are left, top, width, height and key code, so this key covers x 100 to 150 and
    // y 100 to 140. Handles start at 1.
    double k = CallNum("virtual_key_add", {Num(100), Num(100), Num(50), Num(40), Num(65)});
    EXPECT_EQ(k, 1);
    EXPECT_EQ(CallNum("virtual_key_add", {Num(0), Num(0), Num(0), Num(10), Num(66)}), 2);
    // A touch inside key 1: pressed, then held; sliding out releases.
    IO_OnTouchDown(3, 120, 120);
    // Virtual keys are tested against the snapshot, so it is taken before each IO_Update. The two
    // calls together make one frame.
    IO_TakeTouchSnapshot();
    IO_Update();
    EXPECT_EQ(CallNum("keyboard_check_pressed", {Num(65)}), 1);
    IO_TakeTouchSnapshot();
    IO_Update();
    EXPECT_EQ(CallNum("keyboard_check", {Num(65)}), 1);
    EXPECT_EQ(CallNum("keyboard_check_pressed", {Num(65)}), 0);
    // The finger is still down but has left the rectangle. That alone lets the key go.
    IO_OnTouchMove(3, 300, 300);
    IO_TakeTouchSnapshot();
    IO_Update();
    EXPECT_EQ(CallNum("keyboard_check_released", {Num(65)}), 1);
    EXPECT_EQ(CallNum("keyboard_check", {Num(66)}), 0) << "a key of width 0 is never hit";
    IO_OnTouchUp(3, 300, 300);

    // Shown keys are drawn as two triangles each, in window pixels.
    CallNum("virtual_key_show", {Num(1)});
    // Room for 24 vertices of two floats each, the limit passed to the call below.
    float xy[12 * 4];
    ASSERT_EQ(VirtualKeys_BuildVertices(xy, 24), 6);
    EXPECT_EQ(xy[0], 100);
    EXPECT_EQ(xy[1], 100);
    // Third vertex, the corner opposite the first one: 100 + 50 and 100 + 40.
    EXPECT_EQ(xy[4], 150);
    EXPECT_EQ(xy[5], 140);
    CallNum("virtual_key_hide", {Num(1)});
    EXPECT_EQ(VirtualKeys_BuildVertices(xy, 24), 0);

    // The table is 128 keys; only the first 32 react to touches.
    for (int i = 3; i <= 128; ++i)
        EXPECT_EQ(CallNum("virtual_key_add", {Num(0), Num(0), Num(640), Num(480), Num(67)}), i);
    // With all 128 places in use, adding gives -1 and not a handle.
    EXPECT_EQ(CallNum("virtual_key_add", {Num(0), Num(0), Num(1), Num(1), Num(67)}), -1);
    CallNum("virtual_key_delete", {Num(40)});
    // The place just freed is used again, so handle 40 now carries key code 68, which no other key
    // has.
    EXPECT_EQ(CallNum("virtual_key_add", {Num(0), Num(0), Num(640), Num(480), Num(68)}), 40);
    IO_OnTouchDown(4, 1, 1);
    IO_TakeTouchSnapshot();
    IO_Update();
    // Comes from handles 3 to 32, which lie in the part of the table that reacts.
    EXPECT_EQ(CallNum("keyboard_check", {Num(67)}), 1);
    EXPECT_EQ(CallNum("keyboard_check", {Num(68)}), 0) << "key 40 never reacts";
    // A key code outside the key arrays drives nothing.
    CallNum("virtual_key_delete", {Num(3)});
    // Handle 3 is within the reacting part and under the touch, so the next update really does
    // meet the code 100000. There is no value to compare; the update has to get through without
    // using the code as an index.
    EXPECT_EQ(CallNum("virtual_key_add", {Num(0), Num(0), Num(640), Num(480), Num(100000)}), 3);
    IO_TakeTouchSnapshot();
    IO_Update();
    VirtualKey_ClearAll();
    // Counts from 0, while the handles that scripts see count from 1.
    EXPECT_EQ(VirtualKey_FindFree(), 0);
}

TEST_F(InputBuiltins, IllegalVirtualKeyHandlesRaise) {
    ConsoleCapture out;
    // The values just outside the valid range of 1 to 128, and a negative one.
    for (double h : {0.0, 129.0, -1.0})
        CallNum("virtual_key_delete", {Num(h)});
    EXPECT_TRUE(out.Has("Illegal virtual key handle")) << out.Text();
    // Clears the raised error so that it does not carry over into the tests that follow.
    ScriptError_Reset();
}

TEST_F(InputBuiltins, KeysAtTheCoordinateLimits) {
    EXPECT_EQ(CallNum("virtual_key_add", {Num(2147483600.0), Num(0), Num(2147483647.0), Num(10), Num(65)}),
              1);
    // The left edge is only 47 below INT32_MAX, so adding the width would overflow. The edge is
    // held at the limit, which keeps right from ending up below left.
    EXPECT_EQ(g_VirtualKeys[0].right, INT32_MAX) << "the far edge stops at the largest coordinate";
    // The touch's y of 5 lies within the key's height, so only the x test can keep the key from
    // reacting.
    IO_OnTouchDown(3, 5, 5);
    IO_TakeTouchSnapshot();
    IO_Update();
    EXPECT_EQ(CallNum("keyboard_check", {Num(65)}), 0);
}

} // namespace

namespace {

// The saved-game block of the virtual keys: marker 852, the count, then 44 bytes a key.
TEST(VirtualKeySaves, BlocksRoundTripAndCountsBeyondTheTableAreReadPast) {
    MarkMainThread();
    VirtualKeys_Init();
    // Nearly every field has a number of its own, so two fields swapped in the saved order would
    // show. The edges agree with the size: 1 + 10 is 11 and 2 + 20 is 22.
    g_VirtualKeys[3] =
        VirtualKey{VIRTUAL_KEY_IN_USE | VIRTUAL_KEY_SHOWN, 3, 1, 2, 11, 22, 10, 20, {5, 6}, 65, 0};
    IBuffer saved;
    VirtualKeys_Save(&saved);
    // The whole table is saved, unused places included: 8 + 5632 makes 5640 bytes.
    EXPECT_EQ(saved.m_usedSize, 8 + 128 * 44);
    // Empties the table, so that what is read afterwards can come only from the buffer.
    VirtualKeys_Init();
    // Saving leaves the position at the end of the data, and loading reads from the current
    // position.
    saved.Seek(0, 0);
    ASSERT_TRUE(VirtualKeys_Load(&saved));
    EXPECT_EQ(g_VirtualKeys[3].key, 65);
    EXPECT_EQ(g_VirtualKeys[3].bottom, 22);
    EXPECT_EQ(g_VirtualKeys[3].state[1], 6);
    EXPECT_EQ(g_VirtualKeys[3].flags, VIRTUAL_KEY_IN_USE | VIRTUAL_KEY_SHOWN);

    // A block claiming 200 keys: the table takes 128, the rest is read past, what follows stays in step.
    auto block = [](int32_t count, int32_t records) {
        auto* b = new IBuffer();
        RValue v;
        auto put = [&](int32_t type, double x) {
            InitReal(&v, x);
            b->Write(type, &v);
        };
        put(BUFFER_S32, VIRTUAL_KEY_SAVE_MARKER);
        // The claimed count is separate from the records really written, so a block can claim more
        // than it holds.
        put(BUFFER_S32, count);
        for (int32_t i = 0; i < records; ++i) {
            put(BUFFER_S16, VIRTUAL_KEY_IN_USE);
            put(BUFFER_S16, i);
            // Two 16-bit fields and ten 32-bit words make the 44 bytes of a record. The word with
            // index 8 is the key code, after four edges, two sizes and two states.
            for (int32_t w = 0; w < 10; ++w)
                put(BUFFER_S32, w == 8 ? 66 : i); // key code 66
        }
        put(BUFFER_S32, 777); // what the saved game holds next
        b->Seek(0, 0);
        return b;
    };
    // The used bytes of a block and `extra` more, in a fixed buffer of exactly that size.
    std::vector<uint8_t> bytes;
    // Copies the used bytes into the vector and builds the new buffer on it. The vector is
    // declared outside the lambda so that it outlives the buffer, and each call replaces its
    // content. A fixed buffer cannot grow, so its end is a real end.
    auto exact = [&bytes](IBuffer* grown, size_t extra) {
        bytes.assign(grown->m_data, grown->m_data + grown->m_usedSize);
        bytes.resize(bytes.size() + extra, 0);
        delete grown;
        return new IBuffer(bytes.data(), static_cast<int32_t>(bytes.size()), BUFFER_FIXED, 1, false);
    };
    IBuffer* big = block(200, 200);
    ASSERT_TRUE(VirtualKeys_Load(big));
    // Record 127 fills the last place of the table. Records 128 to 199 have no place and must not
    // be stored.
    EXPECT_EQ(g_VirtualKeys[127].key, 66);
    EXPECT_EQ(g_VirtualKeys[127].index, 127);
    RValue next;
    InitReal(&next, 0);
    big->Read(BUFFER_S32, &next);
    // 72 surplus records, 3168 bytes, had to be read past. A load that stopped at the table's size
    // would return part of record 128 here.
    EXPECT_EQ(ValueToInt32(&next), 777) << "the block was read to its end";
    delete big;
    // Far more keys claimed than the block holds, and the block ending inside a word.
    IBuffer* lying = exact(block(INT32_MAX, 2), 1);
    // The load before this one set the key to 66, so it is zeroed to show whether the cut-off
    // record gets stored.
    g_VirtualKeys[2].key = 0;
    // A block that ends early still counts as loaded, and the records that were whole are kept.
    EXPECT_TRUE(VirtualKeys_Load(lying));
    EXPECT_EQ(g_VirtualKeys[1].key, 66);
    EXPECT_EQ(g_VirtualKeys[2].key, 0) << "a record the block ends inside is not taken";
    delete lying;
    IBuffer foreign;
    // One more than the marker 852, so the block is refused by its first word.
    InitReal(&next, 853);
    foreign.Write(BUFFER_S32, &next);
    foreign.Seek(0, 0);
    EXPECT_FALSE(VirtualKeys_Load(&foreign));
    VirtualKeys_Free();
}

} // namespace
