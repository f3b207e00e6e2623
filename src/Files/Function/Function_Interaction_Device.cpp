// The device-mouse builtins, the virtual keys and input recording (registered beside the platform
// builtins of the same family).
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Value.h"
#include "Files/Function/Function_Interaction.h"
#include "Files/IO/IO_Coordinates.h"
#include "Files/IO/IO_Input.h"
#include "Files/IO/IO_Recorder.h"
#include "Files/IO/IO_VirtualKeys.h"
#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

namespace {

// Writes a truth as the real 1 or 0, so the three button checks below answer with a number and not
// with a boolean value.
void SetDeviceTruth(RValue& r, bool v) {
    AssignReal(&r, v ? 1 : 0);
}

// Scripts give the device first and the button second, while the Mouse_ calls take the button
// first. The arguments are therefore swapped on the way through, here and in the pressed and
// released variants.
void DeviceCheck(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    int32_t device = ArgInt32(a, 0);
    SetDeviceTruth(r, Mouse_CheckButton(ArgInt32(a, 1), device));
}
void DeviceCheckPressed(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    int32_t device = ArgInt32(a, 0);
    SetDeviceTruth(r, Mouse_CheckButtonPressed(ArgInt32(a, 1), device));
}
void DeviceCheckReleased(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    int32_t device = ArgInt32(a, 0);
    SetDeviceTruth(r, Mouse_CheckButtonReleased(ArgInt32(a, 1), device));
}
void DeviceX(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    AssignReal(&r, IO_GetRoomMouseX(ArgInt32(a, 0)));
}
void DeviceY(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    AssignReal(&r, IO_GetRoomMouseY(ArgInt32(a, 0)));
}
void RawX(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    AssignReal(&r, IO_GetDeviceRawMouseX(ArgInt32(a, 0)));
}
void RawY(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    AssignReal(&r, IO_GetDeviceRawMouseY(ArgInt32(a, 0)));
}
// Shared body of the two GUI conversions; wantY picks which half of the converted point is
// returned. The old result is released before the range test, because both ways out then write the
// result directly.
void ToGui(RValue& r, RValue* a, bool wantY) {
    int32_t device = ArgInt32(a, 0);
    FreeValue(&r);
    // A device outside 0..IO_DEVICE_COUNT-1 answers undefined instead of a number, so a script can
    // tell it from a real coordinate.
    if (device < 0 || device >= IO_DEVICE_COUNT) {
        r.kind = KIND_UNDEFINED;
        return;
    }
    float gx, gy;
    // The conversion takes and returns a whole point, so both raw coordinates are fetched even
    // though one of them is dropped afterwards.
    IO_RawToGUI(static_cast<float>(IO_GetDeviceRawMouseX(device)),
                static_cast<float>(IO_GetDeviceRawMouseY(device)), &gx, &gy);
    // Rounds down, also below zero: 12.7 gives 12 and -0.5 gives -1, so positions left of or above
    // the origin do not collapse onto 0.
    InitReal(&r, std::floor(static_cast<double>(wantY ? gy : gx)));
}
void XToGui(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    ToGui(r, a, false);
}
void YToGui(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    ToGui(r, a, true);
}

void KeyAdd(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    // The answer is -1 from the start, which is what a script gets when no free key is left and
    // the routine returns early.
    AssignReal(&r, -1);
    int32_t x = ArgInt32(a, 0), y = ArgInt32(a, 1), w = ArgInt32(a, 2), h = ArgInt32(a, 3),
            key = ArgInt32(a, 4);
    int32_t i = VirtualKey_FindFree();
    if (i < 0) return;
    VirtualKey& k = g_VirtualKeys[i];
    k.x = x;
    k.y = y;
    k.width = w;
    k.height = h;
    k.key = key;
    // The far edges in 64 bits: a key reaching past the largest coordinate ends there.
    k.right = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(x) + w, INT32_MAX));
    // With y = 2147483600 and h = 100 the sum is 2147483700, which is cut to 2147483647; added in
    // 32 bits it would overflow.
    k.bottom = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(y) + h, INT32_MAX));
    // A slot can be reused, so the state and button of its former key are wiped here.
    k.state[0] = k.state[1] = 0;
    k.button = 0;
    // Assigned and not or-ed in: leftover flags vanish, and the key starts without
    // VIRTUAL_KEY_SHOWN until virtual_key_show sets it.
    k.flags = VIRTUAL_KEY_IN_USE;
    // Slot 0 becomes handle 1, so 0 is not a valid handle and KeyIndex has to subtract the 1
    // again.
    AssignReal(&r, i + 1);
}
// The key of a handle, or -1 after "Illegal virtual key handle".
int32_t KeyIndex(RValue* a) {
    // Widened before the subtraction, since the smallest 32-bit number minus 1 would overflow.
    int64_t i = static_cast<int64_t>(ArgInt32(a, 0)) - 1; // handles count from 1
    if (i < 0 || i >= g_VirtualKeyCount) {
        RaiseScriptError("Illegal virtual key handle");
        return -1;
    }
    return static_cast<int32_t>(i);
}
void KeyDelete(RValue&, CInstance*, CInstance*, int, RValue* a) {
    int32_t i = KeyIndex(a);
    // On a bad handle KeyIndex has already raised the error, so the callers need only skip their
    // work when the index is negative.
    if (i >= 0) VirtualKey_Delete(i);
}
void KeyShow(RValue&, CInstance*, CInstance*, int, RValue* a) {
    int32_t i = KeyIndex(a);
    if (i >= 0) g_VirtualKeys[i].flags |= VIRTUAL_KEY_SHOWN;
}
void KeyHide(RValue&, CInstance*, CInstance*, int, RValue* a) {
    int32_t i = KeyIndex(a);
    // Clears just the one bit; the key keeps its slot, its handle and VIRTUAL_KEY_IN_USE, and can
    // be shown again.
    if (i >= 0) g_VirtualKeys[i].flags &= ~VIRTUAL_KEY_SHOWN;
}

void RecordInput(RValue&, CInstance*, CInstance*, int, RValue* a) {
    InputRecorder_StartRecording(ArgInt32(a, 0));
}
void SaveRecording(RValue&, CInstance*, CInstance*, int, RValue* a) {
    std::string name = ArgString(a, 0);
    InputRecord_Save(name.c_str());
}
// A recording that cannot be loaded is not played.
void PlayRecording(RValue&, CInstance*, CInstance*, int, RValue* a) {
    std::string name = ArgString(a, 0);
    if (InputPlayback_Load(name.c_str())) InputRecorder_StartPlayback();
}

// One row of the registration table. The routines ignore the count they are called with, so argc
// must cover the highest argument they read: KeyAdd reads a[4] and is entered with 5.
struct DeviceEntry {
    const char* name;
    void (*routine)(RValue&, CInstance*, CInstance*, int, RValue*);
    int argc;
};

} // namespace

void RegisterInputDeviceFunctions() {
    static const DeviceEntry kTable[] = {
        {"device_mouse_check_button", DeviceCheck, 2},
        {"device_mouse_check_button_pressed", DeviceCheckPressed, 2},
        {"device_mouse_check_button_released", DeviceCheckReleased, 2},
        {"device_mouse_x", DeviceX, 1},
        {"device_mouse_y", DeviceY, 1},
        {"device_mouse_raw_x", RawX, 1},
        {"device_mouse_raw_y", RawY, 1},
        {"device_mouse_x_to_gui", XToGui, 1},
        {"device_mouse_y_to_gui", YToGui, 1},
        {"virtual_key_add", KeyAdd, 5},
        {"virtual_key_delete", KeyDelete, 1},
        {"virtual_key_show", KeyShow, 1},
        {"virtual_key_hide", KeyHide, 1},
        {"pvc_record_input_playback", RecordInput, 1},
        {"pvc_save_input_playback", SaveRecording, 1},
        {"pvc_input_playback", PlayRecording, 1},
    };
    for (const DeviceEntry& e : kTable)
        AddBuiltinFunction(e.name, e.routine, e.argc, false);
}
