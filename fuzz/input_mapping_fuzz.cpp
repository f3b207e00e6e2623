// Fuzz target: the controller mapping database's parser on arbitrary text, then what the parsed
// records drive: lookups, the text form, mapped values of a pad with few inputs, and a joystick
// shaped by each record. Nothing may read outside the pad's arrays.
#include "Files/Code/Code_Console.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/Gamepad_Mapping.h"
#include "Files/IO/IO_AsyncEvents.h"
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        g_ConsoleStdoutOff = true;
        return true;
    }();
    (void)once;
    std::string text(reinterpret_cast<const char*>(data), size);
    GamepadMapping_ParseLine(text.c_str(), text.size());
    if (GamepadMapping* single = GamepadMapping_AddFromString(text.c_str())) GamepadMapping_AddToDatabase(single);
    uint8_t guid[16] = {};
    memcpy(guid, data, size < 16 ? size : 16);
    GamepadMapping_Find(guid);
    const float axes[2] = {-1, 0.5f};
    const float buttons[3] = {1, 0, 1};
    const int32_t hats[1] = {9};
    GamepadDevice pad(GAMEPAD_JOYSTICK_BUTTONS, GAMEPAD_JOYSTICK_AXES);
    for (GamepadMapping* m = g_GamepadMappings; m; m = m->next) {
        GamepadMapping_ToText(m);
        for (int32_t id = -1; id <= GAMEPAD_MAPPING_INPUTS; ++id)
            getMappedPadValueForMappingInput(m, id, axes, 2, buttons, 3, hats, 1);
        pad.mapping = m;
        pad.ApplyRaw(buttons, 3, axes, 2, hats, 1);
        for (int32_t code : {0, 27, 40, 0x1000 | 3, 0x1000 | 0x2000 | 1, 0x8001, -1})
            pad.ButtonDown(code), pad.AxisValue(code);
    }
    pad.mapping = nullptr; // the database's records are not the pad's to free
    GamepadMapping_FreeAll();
    InputAsync_Clear();
    return 0;
}
