// The player input object and the script file Input on the runner: a data file naming the game's
// script library, Input and oIO routines, started through the runner's own start-up; the input state
// and the gamepad slots are set by hand and oIO's events run as the runner runs them.
#include <gtest/gtest.h>
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/IO_Input.h"
#include "Files/Object/Object_Instance.h"
#include "Platform/Timing.h"
#include "builder/Builder_Sprites.h"
#include "scripts_support.h"
#include <cstring>

namespace scripts_input_test {
using namespace scripts_test;

const V U; // undefined

// These are positions in the object list that SetUpTestSuite builds, so the order there must
// match.
enum : int32_t { kIO = 0, kStandIn = 1 };

V Str(const char* text) {
    V v;
    NewStringValue(&v, text);
    return v;
}
// Another kind gives a fixed text, so a failed comparison prints something readable and no string
// is read from a value that holds none.
std::string Text(const RValue& v) {
    return v.Kind() == KIND_STRING ? std::string(ValueStringText(&v)) : std::string("<not a string>");
}

// The game's routine of that name, run with the instance as self (as compiled code calls a script or
// dispatches an event).
PFUNC_KWLScript ScriptRoutine(const char* name) {
    const kit::Routine* r = Scripts_FindRoutine(name);
    return r ? reinterpret_cast<PFUNC_KWLScript>(r->routine) : nullptr;
}
// Calls the routine with the instance as both self and other. args is taken by value, so the
// pointers handed over stay valid until the call returns. A name with no routine gives back the
// untouched, undefined result instead of failing here.
V RunAs(CInstance* self, const char* name, std::vector<V> args = {}) {
    std::vector<RValue*> ptrs;
    // The loop variable must be a reference: the routine needs the addresses of the vector's
    // elements, not of a copy that dies with each round.
    for (V& a : args)
        ptrs.push_back(&a);
    V result;
    PFUNC_KWLScript fn = ScriptRoutine(name);
    if (fn) fn(self, self, result, static_cast<int>(ptrs.size()), ptrs.data());
    return result;
}
void Event(CInstance* self, const char* name) {
    const kit::Routine* r = Scripts_FindRoutine(name);
    // A fatal assertion in a helper returns from the helper alone, so the test goes on after it.
    ASSERT_NE(r, nullptr) << name;
    reinterpret_cast<PFUNC_KWLEvent>(r->routine)(self, self);
}

CInstance* Inst(int32_t id) {
    return FindInstanceById(id);
}
// A missing instance and an unset variable both come back as undefined, so a caller that needs to
// tell them apart must ask Inst first.
V Var(int32_t id, const char* name) {
    V out;
    CInstance* i = Inst(id);
    if (!i) return out;
    GetVariableOfObject(SelfObject(i), Variable_FindOrAdd(name), WholeValueIndex, &out, false, false);
    return out.Kind() == KIND_UNSET ? V() : out;
}
// The id must name an existing instance: unlike Var, the lookup's result goes straight on without
// a test.
void SetVar(int32_t id, const char* name, V value) {
    SetVariableOnTarget(SelfObject(Inst(id)), Variable_FindOrAdd(name), WholeValueIndex, &value);
}
void SetGlobalVar(const char* name, V value) {
    SetGlobalVariable(Variable_FindOrAdd(name), WholeValueIndex, &value);
}
double Num(int32_t id, const char* name) {
    return Var(id, name).Real();
}
bool Flag(int32_t id, const char* name) {
    V v = Var(id, name);
    return ValueToBool(&v);
}

// A new input object, as the game manager makes one: {mode, gi} applied after PreCreate, before Create.
int32_t NewIO(int mode, int gi = 0) {
    // The fields travel as a struct in the fifth argument of instance_create_depth, which is what
    // makes them present before Create reads them. In these tests mode 0 is the keyboard and mouse
    // controller and mode 1 the gamepad one.
    V fields = CallBuiltinNamed("@@NewKWLObject@@", {});
    V m(mode), g(gi);
    SetVariableOnTarget(fields.pObj, Variable_FindOrAdd("mode"), WholeValueIndex, &m);
    SetVariableOnTarget(fields.pObj, Variable_FindOrAdd("gi"), WholeValueIndex, &g);
    return static_cast<int32_t>(CallBuiltinNamed("instance_create_depth", {0, 0, 0, kIO, fields}).Real());
}
// Plays the worm: an object without events that has a position and a head_dir, which the gamepad
// aim falls back on when the sticks are centred.
int32_t NewStandIn(double x, double y, double headDir) {
    const int32_t id =
        static_cast<int32_t>(CallBuiltinNamed("instance_create_depth", {x, y, 0, kStandIn}).Real());
    SetVar(id, "head_dir", headDir);
    return id;
}

// One step of input: what is held, pressed and released this step.
struct Keys {
    std::vector<int> held, pressed, released;
    std::vector<int> buttonsHeld, buttonsPressed; // mouse 1 to 5
    bool wheelUp = false, wheelDown = false;
    int currentKey = 0;
    // The comma expression assigns first and then yields the object itself, so calls can be
    // chained, as in Keys().Held({37}).Pressed({39}).
    Keys& Held(std::vector<int> k) { return held = std::move(k), *this; }
    Keys& Pressed(std::vector<int> k) { return pressed = std::move(k), *this; }
    Keys& Released(std::vector<int> k) { return released = std::move(k), *this; }
    Keys& ButtonsHeld(std::vector<int> b) { return buttonsHeld = std::move(b), *this; }
    Keys& ButtonsPressed(std::vector<int> b) { return buttonsPressed = std::move(b), *this; }
    Keys& WheelUp() { return wheelUp = true, *this; }
    Keys& WheelDown() { return wheelDown = true, *this; }
    Keys& Current(int key) { return currentKey = key, *this; }
};
// Describes one whole step: the key and mouse button arrays are wiped first, so nothing held in
// the last step leaks into this one. The pointer position is not touched; a test that moves the
// pointer writes windowMouseX itself and its value stays for later steps.
void SetInput(const Keys& k) {
    InputState& s = g_InputState;
    memset(s.keyDown, 0, sizeof s.keyDown);
    memset(s.keyPressed, 0, sizeof s.keyPressed);
    memset(s.keyReleased, 0, sizeof s.keyReleased);
    memset(s.mouseDown, 0, sizeof s.mouseDown);
    memset(s.mousePressed, 0, sizeof s.mousePressed);
    memset(s.mouseReleased, 0, sizeof s.mouseReleased);
    s.wheelUp[0] = k.wheelUp;
    s.wheelDown[0] = k.wheelDown;
    for (int key : k.held)
        s.keyDown[key] = 1;
    // A key that goes down in this step is also held in it, so a press satisfies the held tests
    // too.
    for (int key : k.pressed)
        s.keyPressed[key] = s.keyDown[key] = 1;
    for (int key : k.released)
        s.keyReleased[key] = 1;
    // Buttons are numbered from 1 but stored from 0: the right button, 2, goes to mouseDown[0][1].
    for (int b : k.buttonsHeld)
        s.mouseDown[0][b - 1] = 1;
    for (int b : k.buttonsPressed)
        s.mousePressed[0][b - 1] = s.mouseDown[0][b - 1] = 1;
    // Not derived from the pressed keys, so a test of kwl_Script_get_binding passes the key twice,
    // once to Pressed and once to Current.
    s.currentKey = k.currentKey;
}

// A gamepad in slot 0: standard buttons by index, axes (raw, before any dead zone) LH, LV, RH, RV as the
// scripts see them, positive right and down (the slot keeps the vertical axes up-positive).
struct Pad {
    std::vector<int> buttons;
    float axes[4] = {0, 0, 0, 0};
    Pad& Buttons(std::vector<int> b) { return buttons = std::move(b), *this; }
    Pad& Axes(float lh, float lv, float rh, float rv) {
        axes[0] = lh, axes[1] = lv, axes[2] = rh, axes[3] = rv;
        return *this;
    }
};
// Replaces the whole reading of slot 0: buttons and axes not named in p go to 0. Calling it with
// the same Pad twice therefore stands for a control that is held still, while an empty Pad in
// between makes the next reading a fresh movement.
void SetPad(const Pad& p) {
    GamepadDevice* d = Gamepad_Get(0);
    ASSERT_NE(d, nullptr);
    d->connected = true;
    // Sized by the device's own counts, since SetValues receives bare pointers without a length.
    std::vector<float> b(static_cast<size_t>(d->buttonCount), 0.0f),
        a(static_cast<size_t>(d->axisCount), 0.0f);
    for (int i : p.buttons)
        b[static_cast<size_t>(i)] = 1.0f;
    // Indexes 1 and 3 are the vertical axes and change sign: a stick pushed up, -0.5 for the
    // scripts, is stored as 0.5. Axes past the fourth stay 0.
    for (size_t i = 0; i < 4 && i < a.size(); ++i)
        a[i] = (i % 2 ? -1.0f : 1.0f) * p.axes[i];
    d->SetValues(b.data(), a.data());
}

class InputObject : public ::testing::Test {
  protected:
    // Runs once for the tests of one process, which then share the runner, its globals and its
    // room. That is why the tests destroy the instances they make and SetUp puts the shared
    // settings back.
    static void SetUpTestSuite() {
        ScriptFiles f =
            GameWithScriptFiles({"Vector2", "Bezier", "UtilityFunctions", "Audio", "PhysImpactSystem",
                                 "get_total_gravity", "DecalSystem", "Input", "oIO"});
        f.game.width = 1280;
        f.game.height = 720;
        // Events refer to code by its index in the data file. The search goes by name, so the
        // indexes stay right when script files are added; a name not found gives -1.
        auto code = [&](const char* name) {
            for (size_t i = 0; i < f.game.code.size(); ++i)
                if (f.game.code[i].name == name) return static_cast<int32_t>(i);
            return -1;
        };
        // The cursor the Draw GUI End event draws: sprite 37.
        for (int i = 0; i < 37; ++i) {
            // A sprite's index is its position in the list, so 37 absent entries, 0 to 36, push
            // the cursor to index 37.
            kiln::SpriteDesc empty;
            empty.present = false;
            f.game.sprites.push_back(empty);
        }
        kiln::SpriteDesc cursor;
        cursor.name = "sCursor";
        cursor.width = cursor.height = 4;
        // 4 by 4 pixels of 4 bytes, 64 bytes at 255, so the same buffer serves as picture and as a
        // full mask.
        std::vector<uint8_t> opaque(4 * 4 * 4, 255);
        kiln::MakeMasks(cursor, {opaque});
        kiln::AddSpriteFrames(f.game.graphics, cursor, {opaque});
        f.game.sprites.push_back(cursor);
        kiln::WorldDescription w;
        kiln::ObjectDesc io, standIn;
        io.name = "oIO";
        io.persistent = true;
        // Each entry is event type, event number and code index, so {2, 1} and {2, 2} are the two
        // alarms. The tests call the routines by name through Event, but creation relies on the
        // PreCreate and Create entries.
        io.events = {{14, 0, code("kwl_Object_oIO_PreCreate_0")}, {0, 0, code("kwl_Object_oIO_Create_0")},
                     {3, 1, code("kwl_Object_oIO_Step_1")},       {2, 1, code("kwl_Object_oIO_Alarm_1")},
                     {2, 2, code("kwl_Object_oIO_Alarm_2")},      {7, 4, code("kwl_Object_oIO_Other_4")},
                     {8, 75, code("kwl_Object_oIO_Draw_75")},     {12, 0, code("kwl_Object_oIO_CleanUp_0")}};
        standIn.name = "oStandIn";
        // The order gives oIO index 0 and oStandIn index 1, the values of kIO and kStandIn.
        w.objects = {io, standIn};
        kiln::RoomDesc room;
        room.name = "rInput";
        room.width = 4000;
        room.height = 3000;
        room.viewsEnabled = true;
        kiln::RoomViewDesc view;
        view.visible = true;
        // With its size of 1280 by 720 the view is centred on (1640, 860), the point the
        // coordinate test starts from.
        view.x = 1000;
        view.y = 500;
        view.width = 1280;
        view.height = 720;
        view.portWidth = 1280;
        view.portHeight = 720;
        room.views = {view};
        w.rooms = {room};
        f.game.roomOrder = {0};
        // CTest runs each test as a process of its own, side by side: each keeps its settings file in a
        // save folder of its own, so one test's bindings never reach another.
        setenv("XDG_DATA_HOME", TempDir().c_str(), 1);
        s_runner = new StartedRunner(WriteFile("input_object.win", Build(f, w)));
    }
    static void TearDownTestSuite() {
        delete s_runner;
        s_runner = nullptr;
    }
    void SetUp() override {
        // A failed start ends SetUp here and the test body is skipped, so no test runs against a
        // runner that is not up.
        ASSERT_TRUE(s_runner && s_runner->started);
        // The headless clock starts at 0; controllers join once `current_time` has passed their ban.
        if (auto* clock = dynamic_cast<ManualClock*>(GetClockSource())) clock->Advance(10000000);
        // Cleared so that TearDown reports errors of this test and not those of an earlier one.
        g_ErrorOccurred = 0;
        SetInput({});
        // From here on SetUp restores what tests change: the pause flag and the camera's position,
        // size and angle. The GUI is 1920 wide over a view of 1280, which gives the scale of 1.5
        // used in the expected values.
        SetGlobalVar("paused", V::Bool(false));
        CallBuiltinNamed("display_set_gui_size", {1920, 1080});
        V cam = CallBuiltinNamed("view_get_camera", {0});
        CallBuiltinNamed("camera_set_view_pos", {cam, 1000, 500});
        CallBuiltinNamed("camera_set_view_size", {cam, 1280, 720});
        CallBuiltinNamed("camera_set_view_angle", {cam, 0});
    }
    void TearDown() override {
        EXPECT_EQ(g_ErrorOccurred, 0)
            << "no script error on any path: " << (g_LastErrorRecord ? g_LastErrorRecord->text : "");
    }
    static StartedRunner* s_runner;
};
StartedRunner* InputObject::s_runner = nullptr;

// Copies one row of a two-dimensional array variable. A variable that is no array, a row past the
// end and a row that is no array itself all give an empty vector, so the comparison fails instead
// of the read.
std::vector<V> Row(int32_t id, const char* var, int row) {
    V all = Var(id, var);
    std::vector<V> out;
    if (all.Kind() != KIND_ARRAY || row >= all.pArray->length) return out;
    const RValue& r = all.pArray->pItems[row];
    for (int32_t i = 0; r.Kind() == KIND_ARRAY && i < r.pArray->length; ++i)
        out.push_back(V(r.pArray->pItems[i]));
    return out;
}
// Row 0 holds the primary codes and row 1 the secondary ones, with the action as the column.
std::vector<double> Codes(int32_t id, int row) {
    std::vector<double> out;
    for (const V& v : Row(id, "key_bindings", row))
        out.push_back(v.Real());
    return out;
}
// A prompt as text: texts in quotes, icon numbers as "#n" (only 64-bit integers count as icons).
std::string Prompt(const RValue& v) {
    if (v.Kind() == KIND_STRING) return "\"" + Text(v) + "\"";
    // The kind is kept visible because an icon and a plain number can have the same value: icon 0
    // prints "#0", while "0" is the answer for a code without a prompt.
    if (v.Kind() == KIND_INT64) return "#" + std::to_string(v.v64);
    if (v.Kind() == KIND_NUMBER) return std::to_string(static_cast<int>(v.val));
    return "?";
}
std::string Prompts(int32_t id, int row) {
    std::string s;
    for (const V& v : Row(id, "button_prompts", row))
        s += (s.empty() ? "" : " ") + (v.Kind() == KIND_STRING ? "\"" + Text(v) + "\"" : Prompt(v));
    return s;
}

TEST_F(InputObject, CreateLeavesTheDefaultBindingsWhenThereIsNoSettingsFile) {
    // A settings file left by another test in the same save folder would override the defaults
    // checked below.
    CallBuiltinNamed("file_delete", {Str("settings.ini")});
    const int32_t io = NewIO(0);
    // Positive codes are keys, -1 to -5 mouse buttons, -6 and -7 the wheel up and down, and 0 is
    // unbound. Column 7, the pulse, is -1, the left button; column 9, interact, is 70, the F key.
    EXPECT_EQ(Codes(io, 0), (std::vector<double>{13, 27, -1, -6, -7, 27, 9, -1, -2, 70}));
    EXPECT_EQ(Codes(io, 1), (std::vector<double>{32, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Default icons are plain numbers and print without "#"; those looked up from a code are
    // 64-bit integers and print with it, as in the settings file test below.
    EXPECT_EQ(Prompts(io, 0), "\"E\" 41 25 28 29 41 42 25 26 \"F\"");
    EXPECT_EQ(Prompts(io, 1), "14 15 14 33 31 24 23 14 15 16");
    // The rest of Create: an inactive controller with the cursor in the GUI's middle.
    EXPECT_FALSE(Flag(io, "active"));
    EXPECT_EQ(Num(io, "player_object"), -4);
    // Half of the 1920 by 1080 GUI that SetUp chose.
    EXPECT_EQ(Num(io, "gmx"), 960);
    EXPECT_EQ(Num(io, "gmy"), 540);
    // This is 0xFFFFFFFF as an unsigned number; kept as a signed 32-bit integer it would read -1.
    EXPECT_EQ(Var(io, "worm_colour").Real(), 4294967295.0);
    V alarm;
    // Var reads a variable whole, so the single entry alarm[2] needs the direct call with its
    // index.
    GetVariableOfObject(SelfObject(Inst(io)), Variable_FindOrAdd("alarm"), 2, &alarm, false, false);
    EXPECT_EQ(alarm.Real(), 2);
    EXPECT_EQ(Var(io, "leave").Kind(), (uint32_t)KIND_STRUCT);
    // The globals of the binding layer.
    V map = GlobalVar("button_prompt_map");
    V pulse = CallBuiltinNamed("ds_map_find_value", {map, Str("pulse")});
    EXPECT_EQ(pulse.Kind(), (uint32_t)KIND_INT64);
    EXPECT_EQ(pulse.v64, 7);
    EXPECT_EQ(GlobalVar("binding_start").Real(), 5);
    V labels = GlobalVar("key_binding_definitions");
    ASSERT_EQ(labels.Kind(), (uint32_t)KIND_ARRAY);
    // Labels share their columns with key_bindings: label 9 belongs to the code 70 and label 7 to
    // the code -1 seen above.
    EXPECT_EQ(Text(labels.pArray->pItems[9]), "Interact");
    EXPECT_EQ(Text(labels.pArray->pItems[7]), "Pulse");
    // oIO is persistent and the runner is shared, so without this the object would still be there
    // for the next test.
    CallBuiltinNamed("instance_destroy", {V(io)});
}

TEST_F(InputObject, TheSettingsFileOverridesBindingsTwoToNine) {
    CallBuiltinNamed("ini_open", {Str("settings.ini")});
    CallBuiltinNamed("ini_write_real", {Str("Key Bindings"), Str("Pulse"), 32});
    CallBuiltinNamed("ini_write_real", {Str("Key Bindings"), Str("Interact"), 69});
    CallBuiltinNamed("ini_write_real", {Str("Key Bindings"), Str("UI accept"), 50});
    CallBuiltinNamed("ini_write_real", {Str("Key Bindings"), Str("Pause"), 27}); // its own default
    CallBuiltinNamed("ini_write_real", {Str("Key Bindings"), Str("Journal"), 1});
    CallBuiltinNamed("ini_write_real", {Str("Secondary Key Bindings"), Str("Pause"), 80});
    // The file has to be closed before NewIO, because Create opens and reads it.
    CallBuiltinNamed("ini_close", {});
    const int32_t io = NewIO(0);
    // Create has read the file by now; deleting it keeps these bindings out of later tests in the
    // same process.
    CallBuiltinNamed("file_delete", {Str("settings.ini")});
    // Against the defaults, column 6 goes from 9 to 1 (Journal), column 7 from -1 to 32 (Pulse)
    // and column 9 from 70 to 69 (Interact). Column 0 keeps 13 although the file says 50.
    EXPECT_EQ(Codes(io, 0), (std::vector<double>{13, 27, -1, -6, -7, 27, 1, 32, -2, 69}))
        << "UI accept is never overridden; stiffen has no key";
    EXPECT_EQ(Codes(io, 1), (std::vector<double>{32, 0, 0, 0, 0, 80, 0, 0, 0, 0}));
    // Pause was read as 27, its current code, and keeps the plain 41. Journal's code 1 has no
    // prompt and gives 0, Pulse's 32 gives icon #43 and Interact's 69 gives "E".
    EXPECT_EQ(Prompts(io, 0), "\"E\" 41 25 28 29 41 0 #43 26 \"E\"")
        << "a changed primary code takes its prompt (0 for one the table lacks); a code read equal to the "
           "current one keeps it";

    // The tests read these bindings: Escape or P pauses; any key journals (code 1).
    SetInput(Keys().Pressed({80}));
    EXPECT_TRUE(RunAs(Inst(io), "kwl_Script_check_bound_pressed", {5}).Real());
    SetInput(Keys().Pressed({27}));
    EXPECT_TRUE(RunAs(Inst(io), "kwl_Script_check_bound_pressed", {5}).Real());
    SetInput(Keys().Held({65}));
    EXPECT_TRUE(RunAs(Inst(io), "kwl_Script_check_bound", {6}).Real());
    CallBuiltinNamed("instance_destroy", {V(io)});
}

TEST_F(InputObject, BindingTestsByKindOfCode) {
    const int32_t io = NewIO(0);
    struct Case {
        const char* what;
        Keys keys;
        const char* test;
        int index;
        bool expected;
    };
    // The index is the column of the default bindings: 0 accept, 3 wheel up, 6 Tab, 7 and 8 the
    // left and right buttons, 9 the F key. A wheel code answers the held, pressed and released
    // tests alike, whereas a key answers by its state. Space reaches column 0 through the
    // secondary row.
    const Case cases[] = {
        {"Tab held", Keys().Held({9}), "kwl_Script_check_bound", 6, true},
        {"Tab held is not a press", Keys().Held({9}), "kwl_Script_check_bound_pressed", 6, false},
        {"wheel up, pressed", Keys().WheelUp(), "kwl_Script_check_bound_pressed", 3, true},
        {"wheel up, held", Keys().WheelUp(), "kwl_Script_check_bound", 3, true},
        {"wheel up, released", Keys().WheelUp(), "kwl_Script_check_bound_released", 3, true},
        {"wheel down is not up", Keys().WheelDown(), "kwl_Script_check_bound", 3, false},
        {"right button held", Keys().ButtonsHeld({2}), "kwl_Script_check_bound", 8, true},
        // Nothing held: keyboard_check(0) would be true, so an unbound row must not test key 0.
        {"nothing held", {}, "kwl_Script_check_bound", 8, false},
        {"left button pressed", Keys().ButtonsPressed({1}), "kwl_Script_check_bound_pressed", 7, true},
        {"Space is the second accept", Keys().Pressed({32}), "kwl_Script_check_bound_pressed", 0, true},
        {"F released", Keys().Released({70}), "kwl_Script_check_bound_released", 9, true},
    };
    for (const Case& c : cases) {
        SetInput(c.keys);
        EXPECT_EQ(RunAs(Inst(io), c.test, {V(c.index)}).Real() != 0, c.expected) << c.what;
    }
    // A code below -7 tests nothing, whatever is held.
    V bindings = Var(io, "key_bindings");
    // The copy still points at the instance's own array, so the write below changes the binding
    // the script reads. Column 8 is chosen because its secondary code is 0: nothing else can make
    // the test true.
    V primary(bindings.pArray->pItems[0]);
    primary.pArray->pItems[8].val = -9;
    SetInput(Keys().Held({9, 32}).ButtonsHeld({1, 2, 3}).WheelUp().WheelDown());
    EXPECT_FALSE(RunAs(Inst(io), "kwl_Script_check_bound", {8}).Real());
    CallBuiltinNamed("instance_destroy", {V(io)});
}

TEST_F(InputObject, PromptsOfCodes) {
    // The odd cases sit at the edges: -8 lies just past the wheel codes, 300 is no key, 65.5 is
    // not whole and 1e300 does not fit an integer. They must give 0 instead of being rounded or
    // cut to a neighbouring code.
    const struct {
        double code;
        const char* prompt;
    } cases[] = {
        {0, "\"Unbound\""}, {65, "\"A\""}, {101, "\"5\""},  {27, "#41"},       {-4, "\"Mouse 4\""},
        {-8, "0"},          {300, "0"},    {220, "\"\\\""}, {19, "\"Pause\""}, {161, "\"Right Shift\""},
        {-6, "#28"},        {16, "#40"},   {160, "#40"},    {123, "\"F12\""},  {226, "\"< >\""},
        {-1, "#25"},        {65.5, "0"},   {1e300, "0"}};
    const int32_t io = NewIO(0);
    for (const auto& c : cases)
        EXPECT_EQ(Prompt(RunAs(Inst(io), "kwl_Script_get_binding_prompt", {c.code})), c.prompt) << c.code;
    int known = 0;
    // Starts at 1 because code 0 has the prompt "Unbound" and would add one to the count.
    for (int code = 1; code < 512; ++code)
        known += Prompt(RunAs(Inst(io), "kwl_Script_get_binding_prompt", {V(code)})) != "0";
    EXPECT_EQ(known, 106) << "the key table's codes";
    CallBuiltinNamed("instance_destroy", {V(io)});
}

TEST_F(InputObject, GetBindingKeysBeforeButtonsBeforeTheWheel) {
    const int32_t io = NewIO(0);
    auto binding = [&](const Keys& k) {
        SetInput(k);
        return RunAs(Inst(io), "kwl_Script_get_binding");
    };
    // Escape is refused although it has a prompt, icon #41; code 255 at the end is refused because
    // it has none.
    EXPECT_EQ(binding(Keys().Pressed({27}).Current(27)).Kind(), (uint32_t)KIND_UNDEFINED) << "Escape";
    EXPECT_EQ(binding(Keys().Pressed({70}).Current(70)).Real(), 70);
    EXPECT_EQ(binding(Keys().Pressed({70}).ButtonsPressed({1}).Current(70)).Real(), 70);
    // With two buttons down at once the lower number wins.
    EXPECT_EQ(binding(Keys().ButtonsPressed({1, 2})).Real(), -1);
    EXPECT_EQ(binding(Keys().ButtonsPressed({5}).WheelUp()).Real(), -5);
    EXPECT_EQ(binding(Keys().WheelUp().WheelDown()).Real(), -6);
    EXPECT_EQ(binding(Keys().WheelDown()).Real(), -7);
    EXPECT_EQ(binding(Keys().Pressed({255}).Current(255)).Kind(), (uint32_t)KIND_UNDEFINED) << "no prompt";
    CallBuiltinNamed("instance_destroy", {V(io)});
}

TEST_F(InputObject, RoomAndGuiCoordinatesAboutTheViewCentre) {
    const int32_t io = NewIO(0);
    CInstance* self = Inst(io);
    auto at = [&](const char* fn, double x, double y) { return RunAs(self, fn, {x, y}).Real(); };
    // View (1000, 500) 1280 x 720 in a 1920 x 1080 GUI: k = 1.5.
    EXPECT_NEAR(at("kwl_Script_guix", 1640, 860), 960, 1e-3);
    // The view's centre (1640, 860) lands on the GUI's centre. The right edge is 640 units from
    // it, so x = 2280 gives 960 + 640 * 1.5 = 1920.
    EXPECT_NEAR(at("kwl_Script_guiy", 1640, 860), 540, 1e-3);
    EXPECT_NEAR(at("kwl_Script_guix", 2280, 860), 1920, 1e-3);
    EXPECT_NEAR(at("kwl_Script_guiy", 2280, 1220), 1080, 1e-3);
    EXPECT_NEAR(at("kwl_Script_guix", 2280, 1220), 1920, 1e-3);
    // The way back divides by the scale: 1640 + (1920 - 960) / 1.5 = 2280.
    EXPECT_NEAR(at("kwl_Script_iguix", 1920, 540), 2280, 1e-3);
    EXPECT_NEAR(at("kwl_Script_iguiy", 1920, 540), 860, 1e-3);
    // The third argument is optional: undefined and 0 must both act as if it were left out.
    EXPECT_EQ(RunAs(self, "kwl_Script_guix", {1700, 900, U}).Real(), at("kwl_Script_guix", 1700, 900));
    EXPECT_EQ(RunAs(self, "kwl_Script_guix", {1700, 900, 0}).Real(), at("kwl_Script_guix", 1700, 900));
    // Only the width fills the GUI: the view's bottom edge lands at gh / 2 + (vh / 2) * gw / vw.
    CallBuiltinNamed("camera_set_view_size", {CallBuiltinNamed("view_get_camera", {0}), 1280, 1000});
    // The view now spans y from 500 to 1500, centred on 1000. Its bottom edge lands at 540 + 750 =
    // 1290, below the 1080 of the GUI.
    EXPECT_NEAR(at("kwl_Script_guiy", 1640, 1500), 540 + 500 * 1.5, 1e-3);
    // Back to the old height, since the turned view below is again measured from (1640, 860).
    CallBuiltinNamed("camera_set_view_size", {CallBuiltinNamed("view_get_camera", {0}), 1280, 720});
    // A view turned by 90 degrees: 100 units right of the centre is 150 pixels above the GUI centre.
    CallBuiltinNamed("camera_set_view_angle", {CallBuiltinNamed("view_get_camera", {0}), 90});
    // The offset (100, 0) is scaled to 150 and turned to point up, giving (960, 540 - 150).
    EXPECT_NEAR(at("kwl_Script_guix", 1740, 860), 960, 1e-3);
    EXPECT_NEAR(at("kwl_Script_guiy", 1740, 860), 390, 1e-3);
    EXPECT_NEAR(at("kwl_Script_iguix", 960, 390), 1740, 1e-3);
    EXPECT_NEAR(at("kwl_Script_iguiy", 960, 390), 860, 1e-3);
    EXPECT_NEAR(at("kwl_Script_iguix", 960, 540), 1640, 1e-3) << "the centre maps back to the centre";
    CallBuiltinNamed("instance_destroy", {V(io)});
}

TEST_F(InputObject, KeyboardControllerJoinsAndPublishesItsActions) {
    const int32_t io = NewIO(0);
    CInstance* self = Inst(io);
    // Inactive and no input: the step ends at the join test and changes nothing.
    SetVar(io, "ui_h", 7);
    // The 7 is a marker no input could produce: a step that got past the join test would overwrite
    // it with -1, 0 or 1.
    SetInput({});
    Event(self, "kwl_Object_oIO_Step_1");
    EXPECT_FALSE(Flag(io, "active"));
    EXPECT_EQ(Num(io, "ui_h"), 7);
    // Enter joins, and the same step already reads it.
    SetInput(Keys().Pressed({13}));
    Event(self, "kwl_Object_oIO_Step_1");
    EXPECT_TRUE(Flag(io, "active"));
    EXPECT_TRUE(Flag(io, "ui_a"));
    EXPECT_TRUE(Flag(io, "dismiss_popup"));
    struct Case {
        const char* what;
        Keys keys;
        std::vector<std::pair<const char*, double>> expected;
    };
    // The controller has joined by now and stays active through the cases, so each step fills the
    // variables. In "right pressed, left held" both keys are down, so ui_h_held cancels out to 0,
    // while ui_h sees the fresh press alone and is 1.
    const Case cases[] = {
        {"Escape",
         Keys().Pressed({27}),
         {{"ui_b", 1}, {"toggle_pause", 1}, {"ui_a", 0}, {"dismiss_popup", 1}}},
        {"E and Space accept", Keys().Pressed({69}), {{"ui_a", 1}, {"smile", 0}}},
        {"Space", Keys().Pressed({32}), {{"ui_a", 1}, {"smile", 1}}},
        {"right pressed, left held", Keys().Held({37}).Pressed({39}), {{"ui_h", 1}, {"ui_h_held", 0}}},
        {"down held", Keys().Held({40}), {{"ui_v", 0}, {"ui_v_held", 1}}},
        {"Tab held", Keys().Held({9}), {{"journal", 1}, {"respawn", 1}, {"journal_pressed", 0}}},
        {"left and right buttons",
         Keys().ButtonsHeld({2}).ButtonsPressed({1}),
         {{"pulse", 1}, {"stiffen", 1}, {"mouse_1", 1}, {"mouse_1_pressed", 1}}},
        {"F", Keys().Pressed({70}), {{"interact", 1}, {"interact_held", 1}}},
        {"wheel down", Keys().WheelDown(), {{"scroll", 1}, {"smooth_scroll", 1}}},
        {"nothing", {}, {{"pulse", 0}, {"ui_x", 0}, {"dismiss_popup", 0}, {"show_cursor", 1}}},
    };
    for (const Case& c : cases) {
        SetInput(c.keys);
        Event(self, "kwl_Object_oIO_Step_1");
        // Just the variables a case is about are listed; the others are not checked.
        for (const auto& [name, value] : c.expected)
            EXPECT_EQ(Num(io, name), value) << c.what << ": " << name;
    }
    // Paused: the worm's actions keep their last values, the menus still read the keys.
    SetInput(Keys().ButtonsHeld({1}));
    Event(self, "kwl_Object_oIO_Step_1");
    // pulse was set by the held button in the step before. The next input holds no button, so a
    // pulse that is still true shows that the paused step did not write it.
    SetGlobalVar("paused", V::Bool(true));
    SetInput(Keys().Pressed({27}));
    Event(self, "kwl_Object_oIO_Step_1");
    EXPECT_TRUE(Flag(io, "pulse"));
    EXPECT_TRUE(Flag(io, "ui_b"));
    SetGlobalVar("paused", V::Bool(false));
    // Leaving bans rejoining for a second.
    CallWith(self, Var(io, "leave"), {});
    // leave is a method value kept in the instance, so it is called through the variable and not
    // by a routine name.
    EXPECT_FALSE(Flag(io, "active"));
    V now;
    GetBuiltinGlobalVariableAt(Variable_FindOrAdd("current_time"), WholeValueIndex, &now);
    // The exact match relies on the clock standing still between the call and this reading.
    EXPECT_EQ(Num(io, "banned_until"), now.Real() + 1000);
    SetInput(Keys().Pressed({13}));
    Event(self, "kwl_Object_oIO_Step_1");
    EXPECT_FALSE(Flag(io, "active")) << "still banned";
    EXPECT_TRUE(Flag(io, "ui_a")) << "a banned controller still fills its variables";
    // Moves the end of the ban to 1000 before now instead of advancing the clock. Enter is still
    // pressed in the input state, so the next step joins.
    SetVar(io, "banned_until", Num(io, "banned_until") - 2000);
    Event(self, "kwl_Object_oIO_Step_1");
    EXPECT_TRUE(Flag(io, "active"));
    CallBuiltinNamed("instance_destroy", {V(io)});
}

TEST_F(InputObject, KeyboardAimAndCursorFollowTheMouseThroughTheView) {
    const int32_t io = NewIO(0);
    const int32_t worm = NewStandIn(1500, 900, 0);
    SetVar(io, "player_object", worm);
    CInstance* self = Inst(io);
    // Some input is needed: with none, the step of an inactive controller ends at the join test.
    SetInput(Keys().ButtonsHeld({1}));
    Event(self, "kwl_Object_oIO_Step_1");
    EXPECT_EQ(Num(io, "mx"), 0) << "the cursor ignores the pointer until Alarm 2";
    Event(self, "kwl_Object_oIO_Alarm_2");
    g_InputState.windowMouseX = 320;
    g_InputState.windowMouseY = 180;
    Event(self, "kwl_Object_oIO_Step_1");
    const double mx = Num(io, "mx"), my = Num(io, "my");
    // The expected values come from the scripts themselves, so this checks that oIO uses them; the
    // mapping from room to GUI has its own test above.
    EXPECT_EQ(mx, RunAs(self, "kwl_Script_rmx").Real());
    EXPECT_EQ(my, RunAs(self, "kwl_Script_rmy").Real());
    EXPECT_NEAR(Num(io, "gmx"), RunAs(self, "kwl_Script_guix", {mx, my}).Real(), 1e-9);
    EXPECT_NEAR(Num(io, "aimdir"), CallBuiltinNamed("point_direction", {1500, 900, mx, my}).Real(), 1e-9);
    EXPECT_NEAR(Num(io, "aimdist"), CallBuiltinNamed("point_distance", {1500, 900, mx, my}).Real(), 1e-9);
    // The worm gone: the aim keeps its last values, and nothing fails.
    const double aimdir = Num(io, "aimdir");
    CallBuiltinNamed("instance_destroy", {V(worm)});
    // The pointer moves so that an aim worked out afresh would differ from the kept one.
    g_InputState.windowMouseX = 10;
    Event(self, "kwl_Object_oIO_Step_1");
    EXPECT_EQ(Num(io, "aimdir"), aimdir);
    CallBuiltinNamed("instance_destroy", {V(io)});
}

TEST_F(InputObject, CursorFadesInAndTheCleanUpDestroysThePromptMap) {
    const int32_t io = NewIO(0);
    CInstance* self = Inst(io);
    // Set directly, so that the drawing can be tested without a step that joins.
    SetVar(io, "active", V::Bool(true));
    // Each draw covers 0.4 of the way left to 1: 0.4, then 0.4 + 0.6 * 0.4 = 0.64. The sixth value
    // would be 0.953344, but the fade ends there with exactly 1.
    const double expected[] = {0.4, 0.64, 0.784, 0.8704, 0.92224, 1};
    for (double e : expected) {
        Event(self, "kwl_Object_oIO_Draw_75");
        EXPECT_NEAR(Num(io, "cursor_alpha"), e, 1e-9);
    }
    SetVar(io, "show_cursor", V::Bool(false));
    Event(self, "kwl_Object_oIO_Draw_75");
    // Fading out covers the same 0.4 of the way towards 0: 1 becomes 0.6.
    EXPECT_NEAR(Num(io, "cursor_alpha"), 0.6, 1e-9);
    V map = GlobalVar("button_prompt_map");
    EXPECT_TRUE(CallBuiltinNamed("ds_exists", {map, 1}).Real());
    // Event runs the routine alone and leaves the instance alive, so CleanUp can be run a second
    // time below.
    Event(self, "kwl_Object_oIO_CleanUp_0");
    EXPECT_FALSE(CallBuiltinNamed("ds_exists", {map, 1}).Real());
    Event(self, "kwl_Object_oIO_CleanUp_0"); // the next input object's CleanUp finds it gone: no error
    CallBuiltinNamed("instance_destroy", {V(io)});
}

TEST_F(InputObject, GamepadControllerMenusAndDeadZones) {
    // The pad must be connected before NewIO, because Create sets the dead zone on the device in
    // its slot.
    SetPad({});
    const int32_t io = NewIO(1, 0);
    CInstance* self = Inst(io);
    EXPECT_FLOAT_EQ(Gamepad_Get(0)->axisDeadZone, 0.35f) << "set in Create";
    // No input: not joined; A joins.
    SetPad({});
    Event(self, "kwl_Object_oIO_Step_1");
    EXPECT_FALSE(Flag(io, "active"));
    SetPad(Pad().Buttons({PAD_A}));
    Event(self, "kwl_Object_oIO_Step_1");
    EXPECT_TRUE(Flag(io, "active"));
    EXPECT_TRUE(Flag(io, "ui_a"));
    EXPECT_TRUE(Flag(io, "pulse"));
    EXPECT_TRUE(Flag(io, "mouse_1_pressed"));
    // The left stick from the centre to fully right: one menu step, held while it stays.
    SetPad({});
    // A step with the stick centred comes first, so that the full reading after it counts as a
    // movement.
    Event(self, "kwl_Object_oIO_Step_1");
    SetPad(Pad().Axes(1, 0, 0, 0));
    Event(self, "kwl_Object_oIO_Step_1");
    EXPECT_EQ(Num(io, "ui_h"), 1);
    EXPECT_EQ(Num(io, "ui_h_held"), 1);
    // The same reading again: the stick has not moved, so ui_h falls back to 0 while ui_h_held
    // stays 1.
    SetPad(Pad().Axes(1, 0, 0, 0));
    Event(self, "kwl_Object_oIO_Step_1");
    EXPECT_EQ(Num(io, "ui_h"), 0);
    EXPECT_EQ(Num(io, "ui_h_held"), 1);
    // D-pad left pressed while the stick moves right from the centre: sign(-1 + lh).
    for (const auto& [raw, expected] : {std::pair<float, double>{0.675f, -1}, {1.0f, 0}}) {
        // The stick returns to the centre in both rounds; otherwise the second would start from
        // 0.675 and not be a movement from the centre.
        SetPad({});
        Event(self, "kwl_Object_oIO_Step_1");
        // After the dead zone 0.675 becomes (0.675 - 0.35) / 0.65 = 0.5, so the sign of -1 + 0.5
        // is -1. A full 1.0 stays 1 and cancels the D-pad to 0.
        SetPad(Pad().Buttons({PAD_DPAD_LEFT}).Axes(raw, 0, 0, 0));
        Event(self, "kwl_Object_oIO_Step_1");
        EXPECT_EQ(Num(io, "ui_h"), expected) << raw;
    }
    // Select and X: journal, respawn, delete.
    SetPad(Pad().Buttons({PAD_BACK, PAD_X}));
    Event(self, "kwl_Object_oIO_Step_1");
    EXPECT_TRUE(Flag(io, "journal"));
    EXPECT_TRUE(Flag(io, "respawn"));
    EXPECT_TRUE(Flag(io, "ui_x"));
    EXPECT_TRUE(Flag(io, "interact"));
    // No worm: the cursor goes far off screen.
    EXPECT_EQ(Num(io, "gmx"), -9999999);
    EXPECT_EQ(Num(io, "gmy"), -9999999);
    EXPECT_FALSE(Flag(io, "show_cursor"));
    CallBuiltinNamed("instance_destroy", {V(io)});
}

TEST_F(InputObject, GamepadAimsAroundTheWormWithBothSticks) {
    SetPad({});
    const int32_t io = NewIO(1, 0);
    const int32_t worm = NewStandIn(1500, 900, 90);
    SetVar(io, "player_object", worm);
    // Active from the start, so that steps with centred sticks are not stopped at the join test.
    SetVar(io, "active", V::Bool(true));
    CInstance* self = Inst(io);
    // Right stick fully right, no game camera: view 0's camera (1280 x 720, angle 0) gives the scale.
    SetPad(Pad().Axes(0, 0, 1, 0));
    Event(self, "kwl_Object_oIO_Step_1");
    // Angles start at the right and grow counter-clockwise: right is 0 and up is 90.
    EXPECT_NEAR(Num(io, "aimdir"), 0, 1e-4);
    // Full deflection reaches 360, half of the view's height of 720.
    EXPECT_NEAR(Num(io, "aimdist"), 360, 1e-3);
    // The aim point starts at 0 and covers half the distance to 1860, which gives 930.
    EXPECT_NEAR(Num(io, "mx"), 0 + (1500 + 360 - 0) * 0.5, 1e-3) << "half way from the last aim point";
    EXPECT_FLOAT_EQ(Gamepad_Get(0)->axisDeadZone, 0.025f) << "the aim is measured with the small dead zone";
    // Readings that sum to (0, -0.5) after the 0.025 dead zone: up, a quarter of the reach.
    const float raw = 0.5f * 0.975f + 0.025f;
    // raw is 0.5125, which the small dead zone turns back into (0.5125 - 0.025) / 0.975 = 0.5.
    // Shared between the sticks it is 0.25625 on each, below 0.35.
    SetPad(Pad().Axes(0, -raw / 2, 0, -raw / 2));
    Event(self, "kwl_Object_oIO_Step_1");
    EXPECT_EQ(Num(io, "aimdist"), 0) << "each stick alone stays inside 0.35: the sticks count as centred";
    // On one stick 0.5125 is beyond 0.35, so the aim is taken.
    SetPad(Pad().Axes(0, 0, 0, -raw));
    Event(self, "kwl_Object_oIO_Step_1");
    EXPECT_NEAR(Num(io, "aimdir"), 90, 1e-4);
    // The distance grows with the square of the deflection: 360 * 0.5 * 0.5 = 90.
    EXPECT_NEAR(Num(io, "aimdist"), 90, 1e-3);
    // A turned camera turns the screen-relative stick.
    CallBuiltinNamed("camera_set_view_angle", {CallBuiltinNamed("view_get_camera", {0}), 30});
    SetPad(Pad().Axes(0, 0, 1, 0));
    Event(self, "kwl_Object_oIO_Step_1");
    EXPECT_NEAR(Num(io, "aimdir"), 30, 1e-4);
    // Sticks centred: along the worm's head, 100 units out while pulsing, on the worm otherwise.
    SetPad(Pad().Buttons({PAD_A}));
    Event(self, "kwl_Object_oIO_Step_1");
    EXPECT_NEAR(Num(io, "mx"), 1500, 1e-3);
    // head_dir is 90, straight up, and y grows downwards: 900 - 100 = 800. The point is reached in
    // one step, without the half way easing of the stick aim.
    EXPECT_NEAR(Num(io, "my"), 800, 1e-3);
    // With the sticks centred the large dead zone is back in place, where the aim above left
    // 0.025.
    EXPECT_FLOAT_EQ(Gamepad_Get(0)->axisDeadZone, 0.35f);
    SetPad({});
    Event(self, "kwl_Object_oIO_Step_1");
    EXPECT_NEAR(Num(io, "mx"), 1500, 1e-3);
    EXPECT_NEAR(Num(io, "my"), 900, 1e-3);
    // The camera is still turned by 30 degrees here, so the GUI cursor has to follow the view's
    // angle as well.
    EXPECT_NEAR(Num(io, "gmx"), RunAs(self, "kwl_Script_guix", {1500, 900}).Real(), 1e-9);
    CallBuiltinNamed("instance_destroy", {V(worm)});
    CallBuiltinNamed("instance_destroy", {V(io)});
}

} // namespace scripts_input_test
