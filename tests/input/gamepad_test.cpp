// Gamepads: values through dead zones and thresholds, the script's constants per slot, mapped
// joysticks, the gamepad builtins, and the SDL back end driven by SDL virtual joysticks (standard
// controllers in slots 0..3, joysticks through the mapping database in 4..11, rumble).
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/Gamepad_Mapping.h"
#include "Files/IO/SDL/IO_InputM.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Runner/Runner_Form.h"
#include "input_support.h"
#include <SDL.h>

using namespace input_test;

namespace {

TEST(GamepadValues, DeadZonesThresholdsAndCodes) {
    GamepadDevice d(GAMEPAD_STANDARD_BUTTONS, GAMEPAD_STANDARD_AXES);
    float axes[4] = {0.5f, -0.2f, 1.0f, -1.0f};
    float buttons[16] = {};
    // 128/255 is about 0.502, just above the default threshold of 0.5.
    buttons[PAD_LEFT_TRIGGER] = 128.0f / 255.0f;
    d.SetValues(buttons, axes);
    d.axisDeadZone = 0.25f;
    // What lies beyond the dead zone is stretched back to the full range: (0.5 - 0.25) / (1 -
    // 0.25) = 1/3. Axis 1 at -0.2 is inside the zone and reads 0.
    EXPECT_NEAR(d.AxisValue(0), 1.0f / 3.0f, 1e-6);
    EXPECT_EQ(d.AxisValue(1), 0.0f);
    EXPECT_NEAR(d.AxisValue(0 | 0x8000), -1.0f / 3.0f, 1e-6) << "bit 15 negates";
    EXPECT_EQ(d.AxisValue(4), 0.0f) << "beyond the axes";
    EXPECT_EQ(d.AxisValue(-1), 0.0f);
    // Bit 0x1000 in an axis code selects a button. Its value skips the dead zone: stretched like
    // an axis it would read about 0.336, not 0.502.
    EXPECT_NEAR(d.AxisValue(0x1000 | PAD_LEFT_TRIGGER), 128.0f / 255.0f, 1e-6) << "a button read as an axis";
    // With a dead zone of 1 the stretching would divide by 1 - 1 = 0, so this end needs its own
    // handling: full deflection still reads 1 or -1 and anything less reads 0.
    d.axisDeadZone = 1;
    EXPECT_EQ(d.AxisValue(0), 0.0f);
    EXPECT_EQ(d.AxisValue(2), 1.0f);
    EXPECT_EQ(d.AxisValue(3), -1.0f);
    d.axisDeadZone = 0;
    // Buttons against the threshold; axes read as buttons, each half.
    EXPECT_TRUE(d.ButtonDown(PAD_LEFT_TRIGGER)) << "128/255 is past the 0.5 threshold";
    EXPECT_NEAR(d.ButtonValue(PAD_LEFT_TRIGGER), 128.0f / 255.0f, 1e-6);
    // In a button code 0x1000 selects an axis and 0x2000 its negative half. Axis 0 stands at
    // exactly 0.5, so a value equal to the threshold counts as down.
    EXPECT_TRUE(d.ButtonDown(0x1000 | 0)) << "axis 0's positive half at 0.5";
    EXPECT_FALSE(d.ButtonDown(0x1000 | 0x2000 | 0));
    EXPECT_TRUE(d.ButtonDown(0x1000 | 0x2000 | 3)) << "axis 3's negative half";
    EXPECT_FALSE(d.ButtonDown(0x1000 | 9)) << "an axis the pad lacks reads 0";
    // -1 has the bits 0x1000 and 0x2000 set as well, so a negative code must be refused before its
    // flags are looked at.
    EXPECT_FALSE(d.ButtonDown(-1));
    EXPECT_FALSE(d.ButtonDown(16));
    EXPECT_TRUE(d.ButtonPressed(PAD_LEFT_TRIGGER));
    // Pressed compares the last two sets of values. Giving the same values again leaves the button
    // down but ends the press.
    d.SetValues(buttons, axes);
    EXPECT_FALSE(d.ButtonPressed(PAD_LEFT_TRIGGER));
    float none[16] = {};
    d.SetValues(none, nullptr);
    EXPECT_TRUE(d.ButtonReleased(PAD_LEFT_TRIGGER));
    EXPECT_EQ(d.axes[0], 0.5f) << "a null array leaves that part";
    // Motor strengths are clamped to 0..1, so 1.5 becomes 1 and -2 becomes 0.
    d.SetVibration(1.5f, -2.0f);
    EXPECT_EQ(d.leftMotor, 1.0f);
    EXPECT_EQ(d.rightMotor, 0.0f);
}

TEST(GamepadValues, TheScriptsConstantsPerSlot) {
    // A script constant with the value expected for a standard slot and for a joystick slot. The
    // two layouts number their inputs differently, so the slot has to be known to translate a
    // code.
    struct Case {
        int32_t code, standard, joystick;
    };
    // For joysticks the first sixteen constants count up from 32769, so 32778 gives 9. From 32799
    // the offset is 32783, giving 16 and, for 32810, 27, because axis constants such as 32785 lie
    // in between. An unknown constant gives 0 on a standard slot and passes unchanged on a
    // joystick; plain indices such as 5 pass unchanged on both.
    const Case buttons[] = {
        {32769, PAD_A, 0},
        {32772, PAD_Y, 3},
        {32773, PAD_LEFT_SHOULDER, 4},
        {32775, PAD_LEFT_TRIGGER, 6},
        {32777, PAD_BACK, 8},
        {32778, PAD_START, 9},
        {32781, PAD_DPAD_UP, 12},
        {32784, PAD_DPAD_RIGHT, 15},
        {32799, 0, 16},
        {32810, 0, 27},
        {32800 + 50, 0, 32850},
        {5, 5, 5},
    };
    for (const Case& c : buttons) {
        EXPECT_EQ(Gamepad_GetButtonValue(0, c.code), c.standard) << c.code;
        EXPECT_EQ(Gamepad_GetButtonValue(4, c.code), c.joystick) << c.code;
    }
    // 32769 is 0x8001, axis 1 with the bit that negates, and 32771 is the same for axis 3. The
    // vertical axes of standard pads are stored with up positive, and this turns them round for
    // the script. Slots 3 and 11 are the last of their kinds.
    const Case axes[] = {{32785, 0, 0},     {32786, 32769, 1}, {32787, 2, 2},
                         {32788, 32771, 3}, {32790, 0, 32790}, {7, 7, 7}};
    for (const Case& c : axes) {
        EXPECT_EQ(Gamepad_MapAxisConstant(3, c.code), c.standard) << c.code;
        EXPECT_EQ(Gamepad_MapAxisConstant(11, c.code), c.joystick) << c.code;
    }
}

TEST(GamepadValues, AMappedJoystickReportsMappedThenUnusedRawInputs) {
    MarkMainThread();
    GamepadDevice d(GAMEPAD_JOYSTICK_BUTTONS, GAMEPAD_JOYSTICK_AXES);
    d.slot = 5;
    // The line names raw buttons 0 to 9, raw axes 0 and 1, and bit 1 of hat 0. Raw buttons 10 and
    // 11 and raw axis 2 are left over, and the checks below look for them after the mapped ones.
    d.SetTestMapping("abcd,Twelve,a:b0,b:b1,x:b2,y:b3,leftshoulder:b4,rightshoulder:b5,back:b6,start:b7,"
                     "leftstick:b8,rightstick:b9,leftx:a0,lefty:a1,dpup:h0.1");
    float raw[12] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1};
    float rawAxes[3] = {-1, 0.5f, 0.25f};
    int32_t hats[1] = {1};
    d.ApplyRaw(raw, 12, rawAxes, 3, hats, 1);
    // Raw button 10 lands at index 28 and raw axis 2 at index 4, behind the four mapped axes. The
    // mapped part keeps its full size even for controls the line does not name, so the leftover
    // indices do not depend on how complete a mapping is.
    EXPECT_EQ(d.buttonCount, 30) << "28 mapped buttons and the two raw buttons nobody maps";
    EXPECT_EQ(d.axisCount, 5);
    EXPECT_EQ(d.buttons[0], 1.0f);
    EXPECT_EQ(d.buttons[12], 1.0f) << "d-pad up from the hat";
    EXPECT_EQ(d.buttons[28], 1.0f);
    EXPECT_EQ(d.axes[0], -1.0f);
    EXPECT_EQ(d.axes[4], 0.25f) << "the unmapped raw axis";
    EXPECT_TRUE(d.connected);
    d.SetConnected(false);
    EXPECT_EQ(d.buttons[0], 0.0f) << "a lost device reads zero";
    // One event for the device appearing with its first values and one for its loss.
    EXPECT_EQ(InputAsync_PendingCount(), 2);
    InputAsync_Clear();
    // Without a mapping the next raw values are taken as they are: 12 buttons again, and the hat
    // is reported as a hat instead of a d-pad button.
    d.RemoveMapping();
    d.ApplyRaw(raw, 12, rawAxes, 3, hats, 1);
    EXPECT_EQ(d.buttonCount, 12);
    EXPECT_EQ(d.hatCount, 1);
    EXPECT_EQ(d.hats[0], 1);
    InputAsync_Clear();
}

class GamepadBuiltins : public ::testing::Test {
  protected:
    // The back end is emptied before loading, so the builtins are tried with no pad library behind
    // them, whatever an earlier test had installed.
    void SetUp() override {
        EnsureInputBuiltins();
        ResetInput();
        g_GamepadBackend = GamepadBackend{};
        g_RunnerOptions.noDirectInput = false;
        Gamepad_Load();
    }
    void TearDown() override {
        Gamepad_FreeAll();
        InputAsync_Clear();
        ScriptError_Reset();
    }
};

TEST_F(GamepadBuiltins, SlotsAnswersAndRangeErrors) {
    ConsoleCapture out;
    EXPECT_EQ(CallNum("gamepad_get_device_count"), 12);
    EXPECT_EQ(CallNum("gamepad_is_supported"), 0) << "no pad library here";
    EXPECT_EQ(CallText("gamepad_get_guid", {Num(0)}), "none");
    EXPECT_EQ(CallText("gamepad_get_guid", {Num(99)}), "device index out of range");
    EXPECT_EQ(CallText("gamepad_get_mapping", {Num(4)}), "no mapping");
    EXPECT_EQ(CallText("gamepad_get_mapping", {Num(-1)}), "device index out of range");
    EXPECT_EQ(CallText("gamepad_get_description", {Num(12)}), "");
    EXPECT_EQ(CallNum("gamepad_get_button_threshold", {Num(1)}), 0.5);
    EXPECT_EQ(CallNum("gamepad_is_connected", {Num(2147483647.0)}), 0);
    EXPECT_EQ(CallText("gamepad_axis_value", {Num(20), Num(32785)}), "undefined")
        << "the result is left alone";
    // Both arguments are wrong here, the slot and the value. No range message may appear, which
    // shows that the slot is checked first.
    CallNum("gamepad_set_axis_deadzone", {Num(20), Num(1.5)});
    EXPECT_FALSE(out.Has("Axis dead zone")) << "an out-of-range slot never reads the value";
    CallNum("gamepad_set_axis_deadzone", {Num(0), Num(1.5)});
    EXPECT_TRUE(out.Has("Axis dead zone is outside the accepted range")) << out.Text();
    // The error is cleared between the two bad calls so that the second one starts fresh.
    ScriptError_Reset();
    CallNum("gamepad_set_button_threshold", {Num(0), Num(-0.1)});
    EXPECT_TRUE(out.Has("Button threshold is outside the accepted range"));
    ScriptError_Reset();
    EXPECT_EQ(CallNum("gamepad_set_axis_deadzone", {Num(0), Num(0.25)}), 0);
    EXPECT_EQ(CallNum("gamepad_get_axis_deadzone", {Num(0)}), 0.25);
    // A disconnected slot reads every button as held once the threshold is 0.
    EXPECT_EQ(CallNum("gamepad_button_check", {Num(1), Num(32769)}), 0);
    CallNum("gamepad_set_button_threshold", {Num(1), Num(0)});
    EXPECT_EQ(CallNum("gamepad_button_check", {Num(1), Num(32769)}), 1);
    EXPECT_TRUE(out.Has("!!!!! SDL game controller support not found. Gamepad support disabled"));
    EXPECT_EQ(CallText("gamepad_get_option", {Num(0), Str("rumble")}), "undefined");
    EXPECT_TRUE(out.Has("Could not get option 'rumble' for gamepad 0.\n"));
    EXPECT_EQ(CallText("gamepad_set_option", {Num(0), Str("rumble"), Num(1)}), "0");
    EXPECT_TRUE(out.Has("Failed to set option 'rumble' for gamepad 0.\n"));
    // The mapping does not come back word for word: the platform field is added after the name and
    // the list ends with a comma.
    CallNum("gamepad_test_mapping", {Num(4), Str("abcd,Tested,a:b1")});
    EXPECT_EQ(CallText("gamepad_get_mapping", {Num(4)}), "abcd,Tested,platform:linux,a:b1,");
    CallNum("gamepad_remove_mapping", {Num(4)});
    EXPECT_EQ(CallText("gamepad_get_mapping", {Num(4)}), "no mapping");
    EXPECT_EQ(CallNum("gamepad_set_vibration", {Num(0), Num(2), Num(0.5)}), 0);
    EXPECT_EQ(Gamepad_Get(0)->leftMotor, 1.0f);
}

// ---------------------------------------------------------------------------------------------
// The SDL back end

struct Rumble {
    uint16_t low = 0, high = 0;
    int calls = 0;
};

// SDL calls this with the userdata given at attaching, which is how a plain function finds the
// running fixture's record. Returning 0 reports success.
int SDLCALL RecordRumble(void* user, Uint16 low, Uint16 high) {
    auto* r = static_cast<Rumble*>(user);
    r->low = low;
    r->high = high;
    ++r->calls;
    return 0;
}

class SdlPads : public ::testing::Test {
  protected:
    Rumble rumble;
    void SetUp() override {
        EnsureInputBuiltins();
        ResetInput();
        // The mapping database is global. A line left in it could match a stick that a test
        // expects to be raw.
        GamepadMapping_FreeAll();
        g_GameHeader = GameDataHeader{};
        g_GameHeader.featureMask = ~0ull;
        g_RunnerOptions.noDirectInput = false;
        // The joystick subsystem has to be up before a virtual device can be attached, and the
        // back end has to be installed before Gamepad_Load looks for it.
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_EVENTS), 0) << SDL_GetError();
        Gamepad_InstallSDL();
        Gamepad_Load();
        ASSERT_TRUE(Gamepad_XInputAvailable());
    }
    void TearDown() override {
        // SDL renumbers the devices after a detach, so index 0 is valid as long as any remain. The
        // devices hold a pointer to this fixture's rumble record and must be gone before it is
        // destroyed; the slots are then freed while SDL is still running.
        while (SDL_NumJoysticks() > 0)
            SDL_JoystickDetachVirtual(0);
        Gamepad_FreeAll();
        g_GamepadBackend = GamepadBackend{};
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_EVENTS);
        InputAsync_Clear();
    }
    int Attach(bool controller, int axes, int buttons, int hats, const char* name, uint16_t vendor = 0) {
        SDL_VirtualJoystickDesc d{};
        d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        // As a game controller the device gets SDL's own controller layout and can fill a standard
        // slot; as an unknown type it stays a plain joystick.
        d.type = controller ? SDL_JOYSTICK_TYPE_GAMECONTROLLER : SDL_JOYSTICK_TYPE_UNKNOWN;
        d.naxes = static_cast<Uint16>(axes);
        d.nbuttons = static_cast<Uint16>(buttons);
        d.nhats = static_cast<Uint16>(hats);
        d.vendor_id = vendor;
        d.product_id = 7;
        d.name = name;
        d.userdata = &rumble;
        d.Rumble = RecordRumble;
        return SDL_JoystickAttachVirtualEx(&d);
    }
    // The window's event pump as far as devices go: device events reach the input layer.
    static void Pump() {
        SDL_Event e;
        while (SDL_PollEvent(&e))
            IO_HandleSDLEvent(e);
    }
    // SDL finds a joystick by instance id only while someone has it open. The input layer does the
    // opening, so this is used after Pump; before that it would return null.
    static SDL_Joystick* Stick(int deviceIndex) {
        return SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(deviceIndex));
    }
};

TEST_F(SdlPads, StandardControllersTakeSlotsZeroToThreeInTheXInputOrder) {
    int pad = Attach(true, 6, 15, 0, "Test controller");
    Pump();
    GamepadDevice* d = Gamepad_Get(0);
    EXPECT_TRUE(d->connected);
    EXPECT_STREQ(d->description, "XInput STANDARD GAMEPAD");
    EXPECT_EQ(TakeAsync({"event_type", "pad_index"}),
              (std::vector<std::string>{"75:event_type=gamepad discovered,pad_index=0,"}));
    SDL_Joystick* j = Stick(pad);
    SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_B, 1);
    SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 1);
    SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_BACK, 1);
    // This raw axis runs from -32768 to 32767 and becomes a trigger of 0 to 32767: (2000 + 32768)
    // / 2 = 17384, or about 0.53, just over the 0.5 threshold.
    SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 2000); // past half way on this pad's axis
    SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_LEFTY, 32767);      // down
    SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_RIGHTX, -32768);    // left
    // This only stores the strengths; IO_Update passes them to SDL. Half of 65535 is cut down to
    // 32767, and full strength is 65535.
    CallNum("gamepad_set_vibration", {Num(0), Num(0.5), Num(1)});
    IO_Update();
    EXPECT_EQ(d->buttons[PAD_B], 1.0f);
    EXPECT_EQ(d->buttons[PAD_DPAD_LEFT], 1.0f);
    EXPECT_EQ(d->buttons[PAD_BACK], 1.0f);
    EXPECT_EQ(d->buttons[PAD_A], 0.0f);
    EXPECT_NEAR(d->buttons[PAD_LEFT_TRIGGER], 17384.0f / 32767.0f, 0.001f);
    EXPECT_LT(d->axes[1], -0.9999f) << "the standard pads report up as positive";
    EXPECT_EQ(d->axes[2], -1.0f);
    // The sign changes twice: the slot stores down as negative, and the constant 32786 asks for
    // axis 1 negated, so the script gets down as positive.
    EXPECT_NEAR(CallNum("gamepad_axis_value", {Num(0), Num(32786)}), 1.0, 1e-4) << "down reads positive";
    EXPECT_EQ(CallNum("gamepad_button_check", {Num(0), Num(32770)}), 1) << "face button 2 is B";
    EXPECT_EQ(CallNum("gamepad_button_check", {Num(0), Num(32777)}), 1) << "select is back";
    EXPECT_EQ(CallNum("gamepad_button_check", {Num(0), Num(32775)}), 1) << "the trigger past the threshold";
    // 16 is the size of the standard layout, where the two triggers count as buttons, not the 15
    // buttons the device was attached with.
    EXPECT_EQ(CallNum("gamepad_button_count", {Num(0)}), 16);
    EXPECT_EQ(rumble.low, 32767);
    EXPECT_EQ(rumble.high, 65535) << "the motors go to the pad with the poll";
    CallNum("gamepad_set_vibration", {Num(0), Num(0), Num(0)});
    IO_Update();
    EXPECT_EQ(rumble.low + rumble.high, 0) << "and stop with it";

    SDL_JoystickDetachVirtual(pad);
    // The event pump alone is enough for the loss: the slot is emptied and the event posted
    // without waiting for an IO_Update.
    Pump();
    EXPECT_FALSE(d->connected);
    EXPECT_STREQ(d->description, "");
    EXPECT_EQ(d->buttons[PAD_B], 0.0f);
    EXPECT_EQ(TakeAsync({"event_type", "pad_index"}),
              (std::vector<std::string>{"75:event_type=gamepad lost,pad_index=0,"}));
}

TEST_F(SdlPads, JoysticksTakeTheFreedSlotThroughTheMappingDatabase) {
    int first = Attach(false, 3, 12, 1, "Stick one", 0x4b57);
    // This stick stays in slot 5 throughout, so the newcomer below has a choice between the freed
    // slot 4 and the untouched ones from 6 on, and must take 4.
    int second = Attach(false, 2, 4, 0, "Stick two", 0x4b58);
    Pump();
    IO_Update();
    EXPECT_TRUE(Gamepad_Get(4)->connected);
    EXPECT_TRUE(Gamepad_Get(5)->connected);
    EXPECT_EQ(Gamepad_Get(4)->buttonCount, 12) << "no mapping: the raw layout";
    EXPECT_EQ(Gamepad_Get(4)->hatCount, 1);
    EXPECT_STREQ(Gamepad_Get(4)->description, "Stick one");
    // The GUID holds the vendor low byte first, so 0x4b57 is written "574b" at characters 8 to 11.
    EXPECT_EQ(Gamepad_Get(4)->guidText.substr(8, 4), "574b") << "the SDL GUID carries the vendor";
    // Right is 2 and down is 4, so the diagonal reads 6. The stick has a single hat, and asking
    // for hat 1 gives 0.
    SDL_JoystickSetVirtualHat(Stick(first), 0, SDL_HAT_RIGHTDOWN);
    SDL_JoystickSetVirtualAxis(Stick(first), 2, -32768);
    IO_Update();
    EXPECT_EQ(CallNum("gamepad_hat_value", {Num(4), Num(0)}), 6);
    EXPECT_EQ(CallNum("gamepad_hat_value", {Num(4), Num(1)}), 0);
    EXPECT_EQ(CallNum("gamepad_axis_value", {Num(4), Num(2)}), -1);
    // Drains the events of the first two sticks, so the list compared at the end holds only what
    // happens to slot 4 from here on.
    TakeAsync({});

    // Out goes the first; a newcomer with a mapping line in the database takes the freed slot 4.
    SDL_JoystickDetachVirtual(first);
    Pump();
    EXPECT_FALSE(Gamepad_Get(4)->connected);
    // The four zeros after "ff00" stand where the device's own GUID has its name checksum, so the
    // match has to work without it. "594b" is the vendor and "0700" the product id that Attach
    // sets.
    std::string guid = "ff000000594b00000700000000007600"; // vendor 0x4b59 without the name checksum
    GamepadMapping_ParseLine((guid + ",Mapped stick,a:b2,b:b0,leftx:a1,lefty:a0,dpdown:h0.4,").c_str(), 200);
    // The mapping line is already in the database when the stick arrives, so the slot takes its
    // name and layout from there and "Stick three" never shows.
    int third = Attach(false, 2, 3, 1, "Stick three", 0x4b59);
    Pump();
    IO_Update();
    GamepadDevice* d = Gamepad_Get(4);
    EXPECT_TRUE(d->connected);
    EXPECT_STREQ(d->description, "Mapped stick");
    EXPECT_EQ(d->buttonCount, 29) << "28 mapped buttons and raw button 1, which the mapping leaves";
    SDL_JoystickSetVirtualButton(Stick(third), 2, 1);
    SDL_JoystickSetVirtualHat(Stick(third), 0, SDL_HAT_DOWN);
    IO_Update();
    EXPECT_EQ(CallNum("gamepad_button_check", {Num(4), Num(32769)}), 1) << "A is raw button 2";
    // 32782 - 32769 = 13, down in the mapped layout. The hat gives 4 for down, which is the bit
    // named in dpdown:h0.4.
    EXPECT_EQ(CallNum("gamepad_button_check", {Num(4), Num(32782)}), 1) << "d-pad down from the hat";
    // Searching backwards from position 0 can only match at the start, so this compares the
    // beginning of the mapping and leaves the rest open.
    EXPECT_EQ(CallText("gamepad_get_mapping", {Num(4)}).rfind(guid + ",Mapped stick,platform:linux,a:b2,", 0),
              0u);
    EXPECT_EQ(TakeAsync({"event_type", "pad_index"}),
              (std::vector<std::string>{"75:event_type=gamepad lost,pad_index=4,",
                                        "75:event_type=gamepad discovered,pad_index=4,"}));
    (void)second;
}

TEST_F(SdlPads, AFifthControllerIsAJoystickAndANinthJoystickWaits) {
    // Thirteen devices meet twelve slots. Four controllers fill 0 to 3, the fifth joins the
    // joysticks in 4 to 11 with seven of the sticks, and the eighth stick is left over.
    for (int i = 0; i < 5; ++i)
        Attach(true, 6, 15, 0, "Controller");
    for (int i = 0; i < 8; ++i)
        Attach(false, 2, 2, 0, "Stick");
    Pump();
    IO_Update();
    for (int slot = 0; slot < 12; ++slot)
        EXPECT_TRUE(Gamepad_Get(slot)->connected) << slot;
    EXPECT_EQ(Gamepad_Get(4)->buttonCount, 15) << "the fifth controller, raw";
    // Losing a standard controller empties slot 0 and nothing moves in: neither the fifth
    // controller, which keeps its joystick slot, nor the waiting stick, which can only use 4 to
    // 11.
    SDL_JoystickDetachVirtual(0);
    Pump();
    IO_Update();
    EXPECT_FALSE(Gamepad_Get(0)->connected);
    int connected = 0;
    for (int slot = 4; slot < 12; ++slot)
        connected += Gamepad_Get(slot)->connected;
    EXPECT_EQ(connected, 8) << "the waiting joystick found no place while all eight were taken";
}

} // namespace
