// Costs of input per frame and at start-up: the frame's input update with a busy pending copy
// (keys, characters, buttons), a joystick poll through its mapping, and parsing the mapping
// database.
#include <benchmark/benchmark.h>
#include <string>
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/Gamepad_Mapping.h"
#include "Files/IO/IO_AsyncEvents.h"
#include "Files/IO/IO_Input.h"
#include "Files/IO/IO_VirtualKeys.h"
#include "Platform/Thread.h"

namespace {

// Each iteration stands for one frame. The eight key codes slide up by one a frame and wrap within
// 65 to 80: n = 0 presses 65 to 72, n = 12 presses 77 to 80 and then 65 to 68.
void InputUpdate(benchmark::State& state) {
    MarkMainThread();
    VirtualKeys_Init();
    int32_t n = 0;
    for (auto _ : state) {
        for (int32_t k = 0; k < 8; ++k)
            IO_OnKeyDown(65 + ((n + k) & 15), 0, false);
        IO_OnChar('a');
        IO_OnMouseMove(n & 511, 100);
        IO_OnMouseDown(1 + (n & 1), n & 511, 100);
        IO_Update();
        // Releases come after IO_Update, so the next iteration's update is the first to follow
        // them. They must use the same n as the presses, hence the increment at the end.
        for (int32_t k = 0; k < 8; ++k)
            IO_OnKeyUp(65 + ((n + k) & 15), 0);
        IO_OnMouseUp(1 + (n & 1), n & 511, 100);
        benchmark::DoNotOptimize(Keyboard_Check(1));
        ++n;
    }
    VirtualKeys_Free();
}
BENCHMARK(InputUpdate);

void MappedJoystickPoll(benchmark::State& state) {
    MarkMainThread();
    GamepadDevice pad(GAMEPAD_JOYSTICK_BUTTONS, GAMEPAD_JOYSTICK_AXES);
    pad.SetTestMapping("abcd,Pad,a:b0,b:b1,x:b2,y:b3,leftshoulder:b4,rightshoulder:b5,lefttrigger:a2,"
                       "righttrigger:a5,back:b6,start:b7,guide:b8,leftstick:b9,rightstick:b10,dpup:h0.1,"
                       "dpdown:h0.4,dpleft:h0.8,dpright:h0.2,leftx:a0,lefty:a1,rightx:a3,righty:a4");
    float buttons[12] = {1, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    float axes[6] = {0.1f, -0.2f, -1, 0.3f, 0.4f, 1};
    // 3 sets bits 1 and 2, which the mapping above gives to dpup (h0.1) and dpright (h0.2): a
    // diagonal.
    int32_t hats[1] = {3};
    for (auto _ : state) {
        pad.ApplyRaw(buttons, 12, axes, 6, hats, 1);
        benchmark::DoNotOptimize(pad.ButtonDown(0) + pad.AxisValue(1));
    }
    InputAsync_Clear();
}
BENCHMARK(MappedJoystickPoll);

void ParseMappingDatabase(benchmark::State& state) {
    std::string text;
    for (int i = 0; i < 40; ++i) // a database of some two hundred lines
        text += kGamepadMappingText;
    for (auto _ : state) {
        benchmark::DoNotOptimize(GamepadMapping_ParseLine(text.c_str(), text.size()));
        // Freeing inside the loop keeps one pass's mappings from piling up into the next, so the
        // measured time covers parsing and freeing together.
        GamepadMapping_FreeAll();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(ParseMappingDatabase);

} // namespace
