// The gamepad builtins. A slot outside the table leaves the result as it was (or answers the texts
// below) and does nothing else; the only errors are the two range checks of the setters.
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Value.h"
#include "Files/Function/Function_Interaction.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/Gamepad_Mapping.h"
#include <string>

namespace {

// Null stands for a slot outside the table, so callers must test the pointer before they use it.
GamepadDevice* Slot(RValue* a) {
    return Gamepad_Get(ArgInt32(a, 0));
}
void SetPadTruth(RValue& r, bool v) {
    AssignReal(&r, v ? 1 : 0);
}

void IsSupported(RValue& r, CInstance*, CInstance*, int, RValue*) {
    SetPadTruth(r, Gamepad_XInputAvailable());
}
void GetDeviceCount(RValue& r, CInstance*, CInstance*, int, RValue*) {
    AssignReal(&r, Gamepad_Count());
}
void IsConnected(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    GamepadDevice* d = Slot(a);
    // The null test comes first, so a slot outside the table reads as not connected.
    SetPadTruth(r, d && d->connected);
}
void GetDescription(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    GamepadDevice* d = Slot(a);
    SetStringValue(&r, d ? d->description : nullptr);
}
void GetButtonThreshold(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    GamepadDevice* d = Slot(a);
    // A slot outside the table reads as 0, the same answer as a threshold that was set to 0.
    AssignReal(&r, d ? d->buttonThreshold : 0);
}
void SetButtonThreshold(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    GamepadDevice* d = Slot(a);
    // The slot is tested before the value: for a slot outside the table even an out-of-range
    // threshold raises no error.
    if (!d) return;
    float v = ArgFloat(a, 1);
    // Written as a negated range so that a NaN is refused too, since its comparisons are all
    // false. The ends count as valid: 0 and 1 pass, 1.5 is an error.
    if (!(v >= 0 && v <= 1)) {
        RaiseScriptError("Button threshold is outside the accepted range");
        return;
    }
    d->buttonThreshold = v;
    // The result becomes 0 only after a successful change; the error path above leaves both the
    // result and the stored threshold as they were.
    AssignReal(&r, 0);
}
void GetAxisDeadzone(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    GamepadDevice* d = Slot(a);
    AssignReal(&r, d ? d->axisDeadZone : 0);
}
void SetAxisDeadzone(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    GamepadDevice* d = Slot(a);
    if (!d) return;
    float v = ArgFloat(a, 1);
    // Same rule as for the button threshold: 0 to 1 with both ends included, and NaN refused by
    // the negated form.
    if (!(v >= 0 && v <= 1)) {
        RaiseScriptError("Axis dead zone is outside the accepted range");
        return;
    }
    d->axisDeadZone = v;
    AssignReal(&r, 0);
}
void ButtonCount(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    GamepadDevice* d = Slot(a);
    // The count is given for connected devices only. A disconnected slot answers 0 although its
    // record may still hold a count, and so do the axis and hat counts below.
    AssignReal(&r, d && d->connected ? d->buttonCount : 0);
}
void AxisCount(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    GamepadDevice* d = Slot(a);
    AssignReal(&r, d && d->connected ? d->axisCount : 0);
}
void HatCount(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    GamepadDevice* d = Slot(a);
    AssignReal(&r, d && d->connected ? d->hatCount : 0);
}

// The button and axis readers: the slot, then the code translated for it.
template <typename Read> void Button(RValue& r, RValue* a, Read read) {
    // The warning comes before the slot test, so it is also reached by calls for slots outside the
    // table.
    Gamepad_WarnNoXInput();
    // The slot number is kept beside the device pointer, because the translation of the button
    // code goes by the number.
    int32_t slot = ArgInt32(a, 0);
    GamepadDevice* d = Gamepad_Get(slot);
    if (!d) return;
    // The second argument is the script's button code; the reader sees only the translated one.
    // Each builtin below supplies a small function that picks the device query and the form of its
    // answer.
    read(r, d, Gamepad_GetButtonValue(slot, ArgInt32(a, 1)));
}
void ButtonCheck(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Button(r, a, [](RValue& out, GamepadDevice* d, int32_t code) { SetPadTruth(out, d->ButtonDown(code)); });
}
void ButtonCheckPressed(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Button(r, a,
           [](RValue& out, GamepadDevice* d, int32_t code) { SetPadTruth(out, d->ButtonPressed(code)); });
}
void ButtonCheckReleased(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Button(r, a,
           [](RValue& out, GamepadDevice* d, int32_t code) { SetPadTruth(out, d->ButtonReleased(code)); });
}
void ButtonValue(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    // Unlike the three checks this passes the device's value on as a number and does not reduce it
    // to 1 or 0.
    Button(r, a, [](RValue& out, GamepadDevice* d, int32_t code) { AssignReal(&out, d->ButtonValue(code)); });
}
void AxisValue(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Gamepad_WarnNoXInput();
    int32_t slot = ArgInt32(a, 0);
    GamepadDevice* d = Gamepad_Get(slot);
    if (!d) return;
    // Axis constants have their own translation, which is why this does not go through Button.
    AssignReal(&r, d->AxisValue(Gamepad_MapAxisConstant(slot, ArgInt32(a, 1))));
}
void HatValue(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Gamepad_WarnNoXInput();
    GamepadDevice* d = Slot(a);
    if (!d) return;
    int32_t hat = ArgInt32(a, 1);
    // The index is tested against hatCount before it is cast to an unsigned type, as a negative
    // one would turn into a huge index. With hatCount = 1, hat 0 is read and hats -1 and 1 answer
    // 0.
    AssignReal(&r, hat >= 0 && hat < d->hatCount ? d->hats[static_cast<size_t>(hat)] : 0);
}
void RemoveMapping(RValue&, CInstance*, CInstance*, int, RValue* a) {
    // A slot outside the table is skipped without a message.
    if (GamepadDevice* d = Slot(a)) d->RemoveMapping();
}
void TestMapping(RValue&, CInstance*, CInstance*, int, RValue* a) {
    GamepadDevice* d = Slot(a);
    if (!d) return;
    std::string line = ArgString(a, 1);
    // The mapping text is handed to this one device; it is not entered in the mapping database
    // here.
    d->SetTestMapping(line.c_str());
}
void GetMapping(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    GamepadDevice* d = Slot(a);
    if (!d) return SetStringValue(&r, "device index out of range");
    // The text is a temporary string that lives until the end of the full expression, long enough
    // for SetStringValue to read it. A device without a mapping answers a fixed text instead.
    SetStringValue(&r, d->mapping ? GamepadMapping_ToText(d->mapping).c_str() : "no mapping");
}
void GetGuid(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    GamepadDevice* d = Slot(a);
    if (!d) return SetStringValue(&r, "device index out of range");
    SetStringValue(&r, d->guidText.empty() ? "none" : d->guidText.c_str());
}
void SetVibration(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Gamepad_WarnNoXInput();
    GamepadDevice* d = Slot(a);
    if (!d) return;
    float left = ArgFloat(a, 1), right = ArgFloat(a, 2);
    // The two strengths are passed on as the script gave them, with no range check as in the
    // threshold setters.
    d->SetVibration(left, right);
    AssignReal(&r, 0);
}
// Does nothing, but is registered so that scripts calling it find the builtin.
void Enumerate(RValue&, CInstance*, CInstance*, int, RValue*) {}
// The parsed line joins the database, so that it takes effect for devices bound from now on.
void AddMappingFromString(RValue&, CInstance*, CInstance*, int, RValue* a) {
    std::string line = ArgString(a, 0);
    GamepadMapping* m = GamepadMapping_AddFromString(line.c_str());
    // A line that cannot be parsed is only reported on the console; the script goes on and nothing
    // is added to the database.
    if (!m) {
        OutputConsole->Output("Unable to parse mapping string - %s\n", line.c_str());
        return;
    }
    GamepadMapping_AddToDatabase(m);
}
void AddMappingFromFile(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    std::string name = ArgString(a, 0);
    // The result is the number returned by the loader.
    AssignReal(&r, GamepadMapping_LoadFile(name.c_str()));
}
void GetHardwareMappings(RValue& r, CInstance*, CInstance*, int, RValue*) {
    std::string all;
    // Walks the linked database from its head. Every mapping ends with a line break, the last one
    // included, and an empty database gives the empty string.
    for (GamepadMapping* m = g_GamepadMappings; m; m = m->next)
        all += GamepadMapping_ToText(m) + "\n";
    SetStringValue(&r, all.c_str());
}
void SetColour(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Gamepad_WarnNoXInput();
    GamepadDevice* d = Slot(a);
    if (!d) return;
    d->SetColour(ArgInt32(a, 1));
    AssignReal(&r, 0);
}
// Null when the option name is not a string. Both option builtins then match nothing and report an
// empty name.
const char* OptionName(RValue* a) {
    return a[1].Kind() == KIND_STRING ? ValueStringText(&a[1]) : nullptr;
}
void GetOption(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Gamepad_WarnNoXInput();
    int32_t slot = ArgInt32(a, 0);
    GamepadDevice* d = Gamepad_Get(slot);
    if (!d) return;
    const char* name = OptionName(a);
    // The first option with the name is answered with its value; the return skips the console line
    // and the undefined result below.
    for (GamepadOption& o : d->options)
        if (name && o.name == name) return CopyValue(&r, &o.value);
    OutputConsole->Output("Could not get option '%s' for gamepad %d.\n", name ? name : "", slot);
    // An unknown option answers undefined. The old result is released first because the kind is
    // then overwritten directly.
    FreeValue(&r);
    r.kind = KIND_UNDEFINED;
}
void SetOption(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Gamepad_WarnNoXInput();
    int32_t slot = ArgInt32(a, 0);
    GamepadDevice* d = Gamepad_Get(slot);
    if (!d) return;
    const char* name = OptionName(a);
    for (GamepadOption& o : d->options) {
        if (!name || o.name != name) continue;
        // The old value is released before the new one is copied over it; the other way round, the
        // new value would be the one released.
        FreeValue(&o.value);
        CopyValue(&o.value, &a[2]);
        // Set on every successful call, even if the new value equals the old one.
        o.changed = true;
        FreeValue(&r);
        // This builtin answers with a real boolean, true for a stored option and false for an
        // unknown one, unlike the setters above that answer the number 0. The result is released
        // first because InitBoolValue writes over it.
        InitBoolValue(&r, 1);
        return;
    }
    OutputConsole->Output("Failed to set option '%s' for gamepad %d.\n", name ? name : "", slot);
    FreeValue(&r);
    InitBoolValue(&r, 0);
}

// One row of the registration table. The routines do not look at their argument count, so argc
// must cover the highest argument read: SetOption reads a[2] and is entered with 3.
struct GamepadEntry {
    const char* name;
    void (*routine)(RValue&, CInstance*, CInstance*, int, RValue*);
    int argc;
};

} // namespace

void RegisterGamepadFunctions() {
    static const GamepadEntry kTable[] = {
        {"gamepad_is_supported", IsSupported, 0},
        {"gamepad_get_device_count", GetDeviceCount, 0},
        {"gamepad_is_connected", IsConnected, 1},
        {"gamepad_get_description", GetDescription, 1},
        {"gamepad_get_button_threshold", GetButtonThreshold, 1},
        {"gamepad_set_button_threshold", SetButtonThreshold, 2},
        {"gamepad_get_axis_deadzone", GetAxisDeadzone, 1},
        {"gamepad_set_axis_deadzone", SetAxisDeadzone, 2},
        {"gamepad_button_count", ButtonCount, 1},
        {"gamepad_button_check", ButtonCheck, 2},
        {"gamepad_button_check_pressed", ButtonCheckPressed, 2},
        {"gamepad_button_check_released", ButtonCheckReleased, 2},
        {"gamepad_button_value", ButtonValue, 2},
        {"gamepad_axis_count", AxisCount, 1},
        {"gamepad_axis_value", AxisValue, 2},
        {"gamepad_hat_value", HatValue, 2},
        {"gamepad_hat_count", HatCount, 1},
        {"gamepad_remove_mapping", RemoveMapping, 1},
        {"gamepad_test_mapping", TestMapping, 2},
        {"gamepad_get_mapping", GetMapping, 1},
        {"gamepad_get_guid", GetGuid, 1},
        {"gamepad_set_vibration", SetVibration, 3},
        {"gamepad_enumerate", Enumerate, 0},
        {"gamepad_add_hardware_mapping_from_string", AddMappingFromString, 1},
        {"gamepad_add_hardware_mapping_from_file", AddMappingFromFile, 1},
        {"gamepad_get_hardware_mappings", GetHardwareMappings, 0},
        {"gamepad_set_color", SetColour, 2},
        {"gamepad_set_colour", SetColour, 2},
        {"gamepad_set_option", SetOption, 3},
        {"gamepad_get_option", GetOption, 2},
    };
    for (const GamepadEntry& e : kTable)
        AddBuiltinFunction(e.name, e.routine, e.argc, false);
    // Registration also loads the mapping database, so a single call prepares the builtins and the
    // mappings they list and extend.
    GamepadMapping_LoadDatabase();
}
