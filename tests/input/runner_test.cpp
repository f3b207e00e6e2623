// Input through the runner as a process. The test re-runs its own binary as the runner with a
// compiled-script table of its own: an object whose Step event plays the user (SDL events pushed
// into the window's queue, virtual joysticks plugged in and out) and prints what the frame's input
// state and the input events were. So the window's events go the whole way of the runner's own
// start-up: event pump, input hooks, the per-frame update, the events and the builtins.
#include "Files/Code/Code_Runtime.h"
#include "Files/IO/IO_Coordinates.h"
#include "Files/IO/IO_Recorder.h"
#include "Files/Run/Run_Body.h"
#include "SDL/Graphics_WindowM.h"
#include "Platform/Timing.h"
#include "input_support.h"
#include "objects/objects_support.h"
#include <SDL.h>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace input_test;
using namespace objects_test;

namespace {

constexpr int kLastFrame = 14;
bool g_Playback = false;

void Push(SDL_Event e) {
    e.common.timestamp = SDL_GetTicks();
    SDL_PushEvent(&e);
}
void Key(bool down, SDL_Scancode sc) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
    Push(e);
}
void Text(const char* text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    snprintf(e.text.text, sizeof e.text.text, "%s", text);
    Push(e);
}
int g_MouseX = 0, g_MouseY = 0;
void Move(int x, int y) {
    g_MouseX = x;
    g_MouseY = y;
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    Push(e);
}
void Button(bool down, uint8_t b) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = b;
    e.button.x = g_MouseX;
    e.button.y = g_MouseY;
    Push(e);
}
void Wheel(int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = y;
    Push(e);
}

// What the user does during frame n (seen from frame n + 1 on).
void PlayUser(int n) {
    if (g_Playback) {
        // A replay takes no live input: these must not show.
        if (n == 2) {
            Key(true, SDL_SCANCODE_Z);
            Move(5, 5);
            Button(true, SDL_BUTTON_LEFT);
        }
        return;
    }
    switch (n) {
    case 2:
        Key(true, SDL_SCANCODE_A);
        Text("a");
        Move(100, 50);
        break;
    case 3:
        Button(true, SDL_BUTTON_LEFT);
        break;
    case 4:
        Key(false, SDL_SCANCODE_A);
        Move(120, 60);
        Wheel(1);
        break;
    case 5:
        Button(false, SDL_BUTTON_LEFT);
        Key(true, SDL_SCANCODE_LSHIFT);
        Text("B");
        break;
    case 6:
        Key(false, SDL_SCANCODE_LSHIFT);
        Key(true, SDL_SCANCODE_BACKSPACE);
        Key(false, SDL_SCANCODE_BACKSPACE);
        break;
    case 7:
        Key(true, SDL_SCANCODE_RCTRL);
        Button(true, SDL_BUTTON_RIGHT);
        Button(false, SDL_BUTTON_RIGHT);
        break;
    case 8:
        Key(false, SDL_SCANCODE_RCTRL);
        Key(true, SDL_SCANCODE_RETURN);
        Key(false, SDL_SCANCODE_RETURN);
        break;
    case 9: // a quick click, down and up within one frame, as on a menu button or a touchpad tap
        Move(40, 30);
        Button(true, SDL_BUTTON_LEFT);
        Button(false, SDL_BUTTON_LEFT);
        break;
    default:
        break;
    }
}

// A builtin called the way compiled game code calls it; its result as a number.
double CallGame(CInstance* self, const char* name, std::initializer_list<double> args = {}) {
    int32_t index = -1;
    FindFunctionIndex(name, &index);
    std::vector<RValue> values;
    for (double a : args)
        values.push_back(Num(a));
    std::vector<RValue*> pointers;
    for (RValue& v : values)
        pointers.push_back(&v);
    RValue result;
    InitUnsetValue(&result);
    CallBuiltinByIndex(self, self, result, static_cast<int>(values.size()), index, pointers.data());
    double v = result.Kind() == KIND_NUMBER ? result.val + 0.0 : 0; // no negative zero in the printouts
    FreeValue(&result);
    return v;
}

std::string List(const uint8_t* flags) {
    std::string s;
    for (int k = 0; k < 256; ++k)
        if (flags[k]) s += std::to_string(k) + " ";
    return s;
}

void ControlStep(CInstance* self, CInstance*) {
    KWL_EVENT_BEGIN("kwl_Object_oInput_Step_0");
    int n = static_cast<int>(CurrentFrame());
    const InputState& s = g_InputState;
    std::string buttons;
    for (int b = 1; b <= 3; ++b)
        buttons += std::to_string(IO_MouseButtonDown(b, 0)) + std::to_string(IO_MouseButtonPressed(b, 0)) +
                   std::to_string(IO_MouseButtonReleased(b, 0)) + "/";
    if (n == 5) CallGame(self, "randomize");
    // What the game reads of time and chance: a replay must see the same, however slowly the
    // recording ran (frames 3 to 6 of the recording take over twice the frame period).
    printf("FRAME %d held[%s] pressed[%s] released[%s] last=%d cur=%d char=%d text=%s mouse=%d,%d "
           "buttons=%s wheel=%d%d dt=%lld timer=%.0f random=%.0f\n",
           n, List(s.keyDown).c_str(), List(s.keyPressed).c_str(), List(s.keyReleased).c_str(),
           IO_GetLastKey(), IO_GetCurrentKey(), IO_GetLastChar(), IO_GetKeyboardString(), IO_GetRoomMouseX(0),
           IO_GetRoomMouseY(0), buttons.c_str(), IO_MouseWheelUp(0), IO_MouseWheelDown(0),
           static_cast<long long>(g_FrameInterval), CallGame(self, "get_timer"),
           CallGame(self, "irandom", {1000000}));
    if (!g_Playback && n >= 3 && n <= 6) usleep(75000); // a loaded machine: about 13 frames a second
    printf("TIME %d %lld\n", n, static_cast<long long>(GetTimeMicros()));
    fflush(stdout);
    PlayUser(n);
    if (n == kLastFrame) CallGame(self, "game_end");
}

void Event(CInstance* self, CInstance*) {
    KWL_EVENT_BEGIN("kwl_Object_oInput_Event");
    printf("EVENT %llu %s\n", static_cast<unsigned long long>(CurrentFrame()),
           EventShort(g_EventType, g_EventNumber).c_str());
    fflush(stdout);
}

// Gamepads: a standard controller plugged in at frame 2 with A held at frame 4 and its stick
// pushed up, pulled out at frame 6; a plain joystick plugged in at frame 7, out at frame 10.
int g_Pad = -1, g_Stick = -1;
void PadStep(CInstance* self, CInstance*) {
    KWL_EVENT_BEGIN("kwl_Object_oPad_Step_0");
    int n = static_cast<int>(CurrentFrame());
    auto call = [self](const char* name, std::initializer_list<double> args) {
        return CallGame(self, name, args);
    };
    printf("PAD %d connected=%g,%g,%g a=%g pressed=%g lefty=%g buttons=%g\n", n,
           call("gamepad_is_connected", {0}), call("gamepad_is_connected", {4}),
           call("gamepad_get_device_count", {}), call("gamepad_button_check", {0, 32769}),
           call("gamepad_button_check_pressed", {0, 32769}), call("gamepad_axis_value", {0, 32786}),
           call("gamepad_button_count", {4}));
    fflush(stdout);
    SDL_VirtualJoystickDesc d{};
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    switch (n) {
    case 2:
        d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        d.naxes = 6;
        d.nbuttons = 15;
        d.name = "Runner pad";
        g_Pad = SDL_JoystickAttachVirtualEx(&d);
        break;
    case 4: {
        SDL_Joystick* j = SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(g_Pad));
        SDL_JoystickSetVirtualButton(j, 0, 1);    // A
        SDL_JoystickSetVirtualAxis(j, 1, -32768); // left stick fully up
        break;
    }
    case 6:
        SDL_JoystickDetachVirtual(g_Pad);
        break;
    case 7:
        d.type = SDL_JOYSTICK_TYPE_UNKNOWN;
        d.naxes = 2;
        d.nbuttons = 6;
        d.name = "Runner stick";
        g_Stick = SDL_JoystickAttachVirtualEx(&d);
        break;
    case 10:
        SDL_JoystickDetachVirtual(0);
        break;
    case 12:
        CallGame(self, "game_end");
        break;
    default:
        break;
    }
}

void AsyncEvent(CInstance* self, CInstance*) {
    KWL_EVENT_BEGIN("kwl_Object_oPad_Other_75");
    printf("ASYNC %llu %s %s\n", static_cast<unsigned long long>(CurrentFrame()),
           MapText(g_AsyncLoad, "event_type").c_str(), MapText(g_AsyncLoad, "pad_index").c_str());
    fflush(stdout);
}

CompiledTable& Table() {
    static CompiledTable t;
    if (t.entries.empty())
        t.entries = {EventEntry("kwl_Object_oInput_Step_0", ControlStep),
                     EventEntry("kwl_Object_oInput_Event", Event),
                     EventEntry("kwl_Object_oPad_Step_0", PadStep),
                     EventEntry("kwl_Object_oPad_Other_75", AsyncEvent)};
    return t;
}

std::vector<uint8_t> InputGame() {
    using E = kiln::EventDesc;
    kiln::ObjectDesc o;
    o.name = "oInput";
    o.events = {E{3, 0, 0}, E{9, 65, 1}, E{10, 65, 1}, E{6, 53, 1}, E{6, 56, 1}, E{6, 60, 1}, E{9, 13, 1}};
    // A button: an 8 x 8 sprite at (36, 26) whose left-pressed and left-released mouse events
    // report themselves (the frame-9 click lands on it).
    kiln::ObjectDesc button;
    button.name = "oButton";
    button.sprite = 0;
    button.events = {E{6, 4, 1}, E{6, 7, 1}};
    kiln::WorldDescription w;
    w.objects = {o, button};
    kiln::RoomDesc r;
    r.name = "rInput";
    r.width = 320; // the window's size: room and window points agree
    r.height = 200;
    r.instances = {{0, 0, 0, 100001}, {36, 26, 1, 100002}};
    w.rooms = {r};
    kiln::GameDescription g = GameWithCode(Table().Names());
    const std::vector<uint8_t> solid(8 * 8 * 4, 255);
    kiln::SpriteDesc sprite;
    sprite.name = "sButton";
    sprite.width = sprite.height = 8;
    kiln::MakeMasks(sprite, {solid});
    kiln::AddSpriteFrames(g.graphics, sprite, {solid});
    g.sprites.push_back(sprite);
    g.roomOrder = {0};
    g.speed = 30;
    return kiln::BuildDataFile(g, w);
}

std::vector<uint8_t> PadGame() {
    using E = kiln::EventDesc;
    kiln::ObjectDesc o;
    o.name = "oPad";
    o.events = {E{3, 0, 2}, E{7, 75, 3}};
    kiln::WorldDescription w;
    w.objects = {o};
    kiln::RoomDesc r;
    r.name = "rPad";
    r.instances = {{0, 0, 0, 100001}};
    w.rooms = {r};
    kiln::GameDescription g = GameWithCode(Table().Names());
    g.roomOrder = {0};
    g.speed = 60;
    return kiln::BuildDataFile(g, w);
}

std::string TempFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    static std::string dir;
    if (dir.empty()) {
        char tmpl[] = "/tmp/kiln_input_run_XXXXXX";
        dir = mkdtemp(tmpl);
    }
    std::string path = dir + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (f) {
        if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    return path;
}

// The child: the runner's own entry with this test's compiled code (never returns).
void RunAsChild(const char* args) {
    Table().Install();
    InstallWindowShell();
    g_Playback = strstr(args, "-playback") != nullptr;
    std::string line = std::string("runner ") + args;
    int code = RunnerMain(line.c_str(), "/proc/self/exe");
    fflush(stdout);
    _exit(code);
}

// Runs this binary's current test as the runner with the arguments; answers its output.
std::string RunChild(const std::string& runnerArgs, int* code) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string cmd = "KILN_INPUT_CHILD=\"" + runnerArgs +
                      "\" SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy /proc/" + std::to_string(getpid()) +
                      "/exe --gtest_filter=" + test->test_suite_name() + "." + test->name() + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int status = pclose(p);
    *code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return out;
}

std::vector<std::string> Lines(const std::string& out, const std::string& prefix) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.rfind(prefix, 0) == 0) lines.push_back(line);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}

TEST(InputRunner, ARecordedSessionReplaysToTheSameInputFrameByFrame) {
    if (const char* args = getenv("KILN_INPUT_CHILD")) RunAsChild(args);
    std::string game = TempFile("input.win", InputGame());
    std::string raw = TempFile("session.raw", {});
    int code = -1;
    std::string recorded = RunChild("-game " + game + " -record " + raw, &code);
    ASSERT_EQ(code, 0) << recorded;
    std::vector<std::string> frames = Lines(recorded, "FRAME"), events = Lines(recorded, "EVENT");
    ASSERT_EQ(frames.size(), static_cast<size_t>(kLastFrame)) << recorded;
    // The live session reached the scripts: keys, characters, buttons, wheel and input events.
    EXPECT_EQ(frames[2].substr(0, frames[2].find(" dt=")),
              "FRAME 3 held[65 ] pressed[65 ] released[] last=65 cur=65 char=97 text=a mouse=100,50 "
              "buttons=000/000/000/ wheel=00");
    // The recording runs on frame time: one period (at 30 frames a second) per frame, slow or not.
    long long lastTimer = -1;
    for (size_t k = 1; k < frames.size(); ++k) {
        const size_t dt = frames[k].find(" dt="), at = frames[k].find(" timer=");
        ASSERT_TRUE(dt != std::string::npos && at != std::string::npos) << frames[k];
        EXPECT_NEAR(atof(frames[k].c_str() + dt + 4), 33333.5, 0.5) << frames[k];
        const long long timer = atoll(frames[k].c_str() + at + 7);
        if (lastTimer >= 0) {
            EXPECT_NEAR(static_cast<double>(timer - lastTimer), 33333.5, 0.5) << frames[k];
        }
        lastTimer = timer;
    }
    EXPECT_NE(frames[3].find("mouse=100,50 buttons=110/"), std::string::npos) << frames[3];
    EXPECT_NE(frames[4].find("mouse=120,60 buttons=100/"), std::string::npos) << "a drag: " << frames[4];
    EXPECT_NE(frames[4].find("released[65 ]"), std::string::npos) << frames[4];
    EXPECT_NE(frames[4].find("wheel=10"), std::string::npos) << frames[4];
    EXPECT_NE(frames[5].find("held[16 160 ]"), std::string::npos) << "shift and its left side: " << frames[5];
    EXPECT_NE(frames[5].find("text=aB"), std::string::npos) << frames[5];
    EXPECT_NE(frames[6].find("char=8 text=a "), std::string::npos) << frames[6];
    EXPECT_NE(frames[7].find("held[17 163 ]"), std::string::npos) << frames[7];
    EXPECT_NE(frames[7].find("/011/"), std::string::npos) << "right pressed and released: " << frames[7];
    EXPECT_NE(frames[8].find("char=13"), std::string::npos) << frames[8];
    EXPECT_NE(frames[9].find("mouse=40,30 buttons=011/000/000/"), std::string::npos)
        << "a click within one frame is pressed and released: " << frames[9];
    for (const char* e : {"EVENT 3 Press65", "EVENT 4 Event6.53", "EVENT 5 Release65", "EVENT 5 Event6.60",
                          "EVENT 6 Event6.56", "EVENT 9 Press13", "EVENT 10 Event6.53", "EVENT 10 Event6.56",
                          "EVENT 10 Event6.4", "EVENT 10 Event6.7"})
        EXPECT_NE(std::find(events.begin(), events.end(), e), events.end()) << e << "\n" << recorded;
    struct stat st {};
    ASSERT_EQ(stat(raw.c_str(), &st), 0);
    EXPECT_EQ(static_cast<size_t>(st.st_size), kLastFrame * INPUT_RAW_RECORD_SIZE) << "one record a frame";

    std::string replayed = RunChild("-game " + game + " -playback " + raw, &code);
    ASSERT_EQ(code, 0) << replayed;
    EXPECT_EQ(Lines(replayed, "FRAME"), frames) << replayed;
    EXPECT_EQ(Lines(replayed, "EVENT"), events);
    // The replay runs on game time: exactly one frame period (at 30 frames a second) per frame.
    std::vector<std::string> times = Lines(replayed, "TIME");
    ASSERT_EQ(times.size(), static_cast<size_t>(kLastFrame));
    long long first = 0, last = 0;
    int n = 0;
    sscanf(times[1].c_str(), "TIME %d %lld", &n, &first);
    sscanf(times.back().c_str(), "TIME %d %lld", &n, &last);
    EXPECT_NEAR(static_cast<double>(last - first), (kLastFrame - 2) * 1000000.0 / 30, 2.0 * kLastFrame);
}

// A damaged record replayed through the runner: the typed values no character has (a surrogate and
// one past U+10FFFF) come to the game as replacement characters, never as bytes that are no UTF-8.
TEST(InputRunner, ADamagedRecordReplaysTypedTextAsValidUtf8) {
    if (const char* args = getenv("KILN_INPUT_CHILD")) RunAsChild(args);
    std::string game = TempFile("input.win", InputGame());
    std::vector<uint8_t> record(INPUT_RAW_RECORD_SIZE), file;
    auto put = [&](size_t at, uint32_t word) {
        for (int b = 0; b < 4; ++b)
            record[at + b] = static_cast<uint8_t>(word >> (8 * b));
    };
    put(0, 0xD800); // the last character, then the text
    put(4, 'a');
    put(8, 0xD800);
    put(12, 0x110000);
    put(16, 'b');
    for (int k = 0; k < kLastFrame; ++k)
        file.insert(file.end(), record.begin(), record.end());
    int code = -1;
    std::string replayed = RunChild("-game " + game + " -playback " + TempFile("damaged.raw", file), &code);
    ASSERT_EQ(code, 0) << replayed;
    std::vector<std::string> frames = Lines(replayed, "FRAME");
    ASSERT_EQ(frames.size(), static_cast<size_t>(kLastFrame)) << replayed;
    for (const std::string& frame : frames)
        EXPECT_NE(frame.find("char=65533 text=a\xEF\xBF\xBD\xEF\xBF\xBD"
                             "b mouse="),
                  std::string::npos)
            << frame;
}

TEST(InputRunner, GamepadsJoinAndLeaveThroughTheRunner) {
    if (const char* args = getenv("KILN_INPUT_CHILD")) RunAsChild(args);
    std::string game = TempFile("pad.win", PadGame());
    int code = -1;
    std::string out = RunChild("-game " + game, &code);
    ASSERT_EQ(code, 0) << out;
    std::vector<std::string> async = Lines(out, "ASYNC");
    // The audio engine reports its device once at start in the same System event: not a gamepad's.
    std::erase_if(async,
                  [](const std::string& l) { return l.find("audio_system_status") != std::string::npos; });
    EXPECT_EQ(async, (std::vector<std::string>{"ASYNC 3 gamepad discovered 0", "ASYNC 7 gamepad lost 0",
                                               "ASYNC 8 gamepad discovered 4", "ASYNC 11 gamepad lost 4"}))
        << out;
    std::vector<std::string> pads = Lines(out, "PAD");
    ASSERT_GE(pads.size(), 11u) << out;
    // A centred stick reads a hair off 0: the standard pads spread -32768..32767 over -1..1.
    const char* expected[] = {
        "PAD 1 connected=0,0,12 a=0 pressed=0 lefty=0 buttons=0",
        "PAD 3 connected=1,0,12 a=0 pressed=0 lefty=-1.5259e-05 buttons=0",
        "PAD 5 connected=1,0,12 a=1 pressed=1 lefty=-1 buttons=0", // the stick up reads -1: down is positive
        "PAD 6 connected=1,0,12 a=1 pressed=0 lefty=-1 buttons=0",
        "PAD 7 connected=0,0,12 a=0 pressed=0 lefty=0 buttons=0", // a lost pad reads zero
        "PAD 8 connected=0,1,12 a=0 pressed=0 lefty=0 buttons=6", // the joystick's own six buttons
        "PAD 11 connected=0,0,12 a=0 pressed=0 lefty=0 buttons=0",
    };
    for (const char* line : expected) {
        int frame = atoi(line + 4);
        EXPECT_EQ(pads[static_cast<size_t>(frame - 1)], line) << out;
    }
}

} // namespace
