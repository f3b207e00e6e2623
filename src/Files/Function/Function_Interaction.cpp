/*
 * Exposes keyboard and mouse state to scripts and registers the interaction builtins. The routines
 * are thin: each converts its script arguments, calls the input layer, and yes-or-no answers go
 * back through Truth. Calls that go through g_InputPlatform test the function pointer first, so a
 * platform without that ability answers false or does nothing. The clearing routines pump waiting
 * messages before they wipe state. Registration walks one table that also holds the dialog and
 * highscore routines, and finishes with the gesture builtins.
 */
#include "Files/Function/Function_Interaction.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Value.h"
#include "Files/IO/Gamepad_Mapping.h"
#include "Files/IO/IO_Dialog.h"
#include "Files/IO/IO_Input.h"
#include "Files/IO/IO_Platform.h"

// Zeroed before any code runs, so each hook reads as null until its owner installs it.
// RegisterTextFunctions fills in the two text hooks.
InteractionHooks g_InteractionHooks = {};

namespace {

using Routine = void (*)(RValue&, CInstance*, CInstance*, int, RValue*);

// Scripts get yes-or-no answers as the reals 1 and 0, not as a bool value.
void Truth(RValue& result, bool v) {
    AssignReal(&result, v ? 1 : 0);
}

void KeyboardCheck(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Truth(r, Keyboard_Check(ArgInt32(a, 0)));
}
void KeyboardCheckPressed(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Truth(r, Keyboard_CheckPressed(ArgInt32(a, 0)));
}
void KeyboardCheckReleased(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Truth(r, Keyboard_CheckReleased(ArgInt32(a, 0)));
}
void KeyboardCheckDirect(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    int32_t key = ArgInt32(a, 0);
    // Asks the platform directly rather than reading the state behind Keyboard_Check. The null
    // test short-circuits, so a missing callback means "not down".
    Truth(r, g_InputPlatform.asyncKeyDown && g_InputPlatform.asyncKeyDown(key));
}
void KeyboardGetNumlock(RValue& r, CInstance*, CInstance*, int, RValue*) {
    Truth(r, g_InputPlatform.numLockOn && g_InputPlatform.numLockOn());
}
void KeyboardSetNumlock(RValue&, CInstance*, CInstance*, int, RValue* a) {
    bool on = ArgBool(a, 0);
    bool now = g_InputPlatform.numLockOn && g_InputPlatform.numLockOn();
    // The platform offers only a toggle, so the wanted state is compared with the present one
    // first. Asking for on while the lock is already on must do nothing, or the toggle would
    // switch it off.
    if (on != now && g_InputPlatform.toggleNumLock) g_InputPlatform.toggleNumLock();
}
void KeyboardKeyPress(RValue&, CInstance*, CInstance*, int, RValue* a) {
    // Key codes are cut to one byte, so 321 (0x141) is simulated as 65 (0x41).
    int32_t key = ArgInt32(a, 0) & 0xFF;
    if (g_InputPlatform.simulateKey) g_InputPlatform.simulateKey(key, true);
}
void KeyboardKeyRelease(RValue&, CInstance*, CInstance*, int, RValue* a) {
    // This mask must stay the same as in KeyboardKeyPress; otherwise a release could name a
    // different key from the press it should end.
    int32_t key = ArgInt32(a, 0) & 0xFF;
    if (g_InputPlatform.simulateKey) g_InputPlatform.simulateKey(key, false);
}
void KeyboardSetMap(RValue&, CInstance*, CInstance*, int, RValue* a) {
    // C++ does not fix the order in which call arguments are evaluated. Reading the key into a
    // local first makes sure argument 0 is converted before argument 1.
    int32_t key = ArgInt32(a, 0);
    IO_SetKeyMap(key, ArgInt32(a, 1));
}
void KeyboardGetMap(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    AssignReal(&r, IO_GetKeyMap(ArgInt32(a, 0)));
}
void KeyboardUnsetMap(RValue&, CInstance*, CInstance*, int, RValue*) {
    IO_ResetKeyMap();
}
void KeyboardClear(RValue&, CInstance*, CInstance*, int, RValue* a) {
    int32_t key = ArgInt32(a, 0);
    InputPlatform_PumpMessages(); // waiting key messages turn into state first, then are cleared
    IO_ClearKey(key);
}
void MouseCheckButton(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Truth(r, Mouse_CheckButton(ArgInt32(a, 0), 0));
}
void MouseCheckButtonPressed(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Truth(r, Mouse_CheckButtonPressed(ArgInt32(a, 0), 0));
}
void MouseCheckButtonReleased(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Truth(r, Mouse_CheckButtonReleased(ArgInt32(a, 0), 0));
}
void MouseWheelUp(RValue& r, CInstance*, CInstance*, int, RValue*) {
    Truth(r, IO_MouseWheelUp(0));
}
void MouseWheelDown(RValue& r, CInstance*, CInstance*, int, RValue*) {
    Truth(r, IO_MouseWheelDown(0));
}
void MouseClear(RValue&, CInstance*, CInstance*, int, RValue* a) {
    int32_t button = ArgInt32(a, 0);
    // As in KeyboardClear, pumping has to come first: a click still waiting in the queue would
    // otherwise turn into state after the clear and show up as a fresh press.
    InputPlatform_PumpMessages();
    // -1 stands for all buttons. Buttons count from 1, so the loop includes IO_BUTTON_COUNT
    // itself.
    if (button == -1) {
        for (int32_t b = 1; b <= IO_BUTTON_COUNT; ++b)
            IO_ClearMouseButton(b, 0);
    } else {
        IO_ClearMouseButton(button, 0);
    }
}
void IoClear(RValue&, CInstance*, CInstance*, int, RValue*) {
    // The same order as the single-key and single-button clears, here for the whole input state.
    InputPlatform_PumpMessages();
    IO_Clear();
}
// The on-screen keyboard and browser capture have no counterpart here.
void NoEffect(RValue&, CInstance*, CInstance*, int, RValue*) {}

bool s_DoubleClickEnabled = false; // kept; nothing reads it
void DeviceMouseDbclickEnable(RValue&, CInstance*, CInstance*, int argc, RValue* a) {
    if (argc >= 1) s_DoubleClickEnabled = ArgBool(a, 0);
}

// One row of the registration table: the script name, the routine behind it, and the argument
// count passed to AddBuiltinFunction.
struct Entry {
    const char* name;
    Routine routine;
    int argc;
};

} // namespace

void RegisterInteractionFunctions() {
    using namespace interaction;
    Dialog_SetCaption(nullptr);
    // Rows are registered from top to bottom, so their order here is the order the builtins are
    // added in. Names mapped to NoEffect remain registered, which lets scripts that call them
    // still find a builtin.
    static const Entry kTable[] = {
        {"show_message", ShowMessage, 1},
        {"show_question", ShowQuestion, 1},
        {"show_message_async", ShowMessageAsync, 1},
        {"show_question_async", ShowQuestionAsync, 1},
        {"show_error", ShowError, 2},
        {"show_info", ShowInfo, 0},
        {"load_info", LoadInfo, 1},
        {"highscore_clear", HighscoreClear, 0},
        {"highscore_add", HighscoreAdd, 2},
        {"highscore_value", HighscoreValue, 1},
        {"highscore_name", HighscoreName, 1},
        {"draw_highscore", DrawHighscore, 4},
        {"get_integer", GetInteger, 2},
        {"get_integer_async", GetIntegerAsync, 2},
        {"get_string", GetString, 2},
        {"get_string_async", GetStringAsync, 2},
        {"get_login_async", GetLoginAsync, 2},
        {"get_open_filename", GetOpenFilename, 2},
        {"get_save_filename", GetSaveFilename, 2},
        {"get_open_filename_ext", GetOpenFilenameExt, 4},
        {"get_save_filename_ext", GetSaveFilenameExt, 4},
        {"keyboard_get_numlock", KeyboardGetNumlock, 0},
        {"keyboard_set_numlock", KeyboardSetNumlock, 1},
        {"keyboard_key_press", KeyboardKeyPress, 1},
        {"keyboard_key_release", KeyboardKeyRelease, 1},
        {"keyboard_set_map", KeyboardSetMap, 2},
        {"keyboard_get_map", KeyboardGetMap, 1},
        {"keyboard_unset_map", KeyboardUnsetMap, 0},
        {"keyboard_check", KeyboardCheck, 1},
        {"keyboard_check_pressed", KeyboardCheckPressed, 1},
        {"keyboard_check_released", KeyboardCheckReleased, 1},
        {"keyboard_check_direct", KeyboardCheckDirect, 1},
        {"mouse_check_button", MouseCheckButton, 1},
        {"mouse_check_button_pressed", MouseCheckButtonPressed, 1},
        {"mouse_check_button_released", MouseCheckButtonReleased, 1},
        {"mouse_wheel_up", MouseWheelUp, 0},
        {"mouse_wheel_down", MouseWheelDown, 0},
        {"keyboard_virtual_show", NoEffect, 4},
        {"keyboard_virtual_hide", NoEffect, 0},
        {"keyboard_virtual_status", NoEffect, 0},
        {"keyboard_virtual_height", NoEffect, 0},
        {"keyboard_clear", KeyboardClear, 1},
        {"mouse_clear", MouseClear, 1},
        {"io_clear", IoClear, 0},
        {"device_mouse_dbclick_enable", DeviceMouseDbclickEnable, 0},
        {"browser_input_capture", NoEffect, 1},
    };
    for (const Entry& e : kTable)
        AddBuiltinFunction(e.name, e.routine, e.argc, false);
    // Gesture builtins come after the whole table, so adding a row above shifts their place in the
    // registration order.
    RegisterGestureFunctions();
}
