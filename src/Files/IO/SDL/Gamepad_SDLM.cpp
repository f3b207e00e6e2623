// Gamepads on SDL. Devices that SDL knows as game controllers take slots 0..3 with their buttons in
// the XInput order and their sticks' up positive; every other joystick (and a fifth controller)
// takes a slot of 4..11 and is shaped by our mapping database. SDL's device events stand in for the
// system's device-change message.
#include "Files/Code/Code_Console.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/Gamepad_Mapping.h"
#include "Files/IO/IO_Platform.h"
#include "Files/IO/SDL/IO_InputM.h"
#include "Files/Runner/Runner_Form.h"
#include <SDL.h>
#include <algorithm>
#include <dlfcn.h>
#include <link.h>
#include <vector>

namespace {

constexpr uint32_t kLostDevice = 0x8007001E; // the "input lost" result the lost-device line reports

struct StandardPad {
    SDL_GameController* pad = nullptr;
    SDL_JoystickID id = -1;
};
struct RawPad {
    SDL_Joystick* stick;
    SDL_JoystickID id;
    int32_t slot;
    std::string name;
};

StandardPad s_Standard[GAMEPAD_STANDARD_SLOTS];
std::vector<RawPad> s_Raw;
bool s_Started = false;

bool StandardPadsEnabled() {
    return (g_GameHeader.featureMask & 4) != 0;
}

bool Opened(SDL_JoystickID id) {
    for (const StandardPad& p : s_Standard)
        if (p.pad && p.id == id) return true;
    for (const RawPad& r : s_Raw)
        if (r.id == id) return true;
    return false;
}

const char* Description(SDL_JoystickType type) {
    switch (type) {
    case SDL_JOYSTICK_TYPE_GAMECONTROLLER:
        return "XInput STANDARD GAMEPAD";
    case SDL_JOYSTICK_TYPE_WHEEL:
        return "XInput WHEEL";
    case SDL_JOYSTICK_TYPE_ARCADE_STICK:
        return "XInput ARCADE STICK";
    case SDL_JOYSTICK_TYPE_FLIGHT_STICK:
        return "XInput FLIGHT STICK";
    case SDL_JOYSTICK_TYPE_DANCE_PAD:
        return "XInput DANCE PAD";
    case SDL_JOYSTICK_TYPE_GUITAR:
        return "XInput GUITAR";
    case SDL_JOYSTICK_TYPE_DRUM_KIT:
        return "XInput DRUM KIT";
    case SDL_JOYSTICK_TYPE_ARCADE_PAD:
        return "XInput ARCADE PAD";
    default:
        return "XInput device";
    }
}

void DropStandard(int32_t slot) {
    StandardPad& p = s_Standard[slot];
    if (p.pad) SDL_GameControllerClose(p.pad);
    p = StandardPad{};
    if (GamepadDevice* d = Gamepad_Get(slot)) {
        d->SetDescription("");
        d->SetConnected(false);
    }
}

void DropRaw(size_t i) {
    RawPad r = s_Raw[i];
    s_Raw.erase(s_Raw.begin() + static_cast<std::ptrdiff_t>(i));
    if (GamepadDevice* d = Gamepad_Get(r.slot)) {
        d->SetConnected(false);
        d->SetDescription("");
    }
    Gamepad_PushFreeSlot(r.slot);
    SDL_JoystickClose(r.stick);
}

bool OpenStandard(int deviceIndex) {
    for (int32_t slot = 0; slot < GAMEPAD_STANDARD_SLOTS && slot < Gamepad_Count(); ++slot) {
        if (s_Standard[slot].pad) continue;
        SDL_GameController* pad = SDL_GameControllerOpen(deviceIndex);
        if (!pad) return false;
        s_Standard[slot] = {pad, SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad))};
        GamepadDevice* d = Gamepad_Get(slot);
        d->SetConnected(true);
        d->SetDescription(Description(SDL_JoystickGetType(SDL_GameControllerGetJoystick(pad))));
        return true;
    }
    return false;
}

void OpenRaw(int deviceIndex) {
    int32_t slot = Gamepad_PopFreeSlot();
    if (slot < 0) return; // every joystick slot is taken
    SDL_Joystick* stick = SDL_JoystickOpen(deviceIndex);
    if (!stick) {
        Gamepad_PushFreeSlot(slot);
        return;
    }
    const char* name = SDL_JoystickName(stick);
    s_Raw.push_back({stick, SDL_JoystickInstanceID(stick), slot, name ? name : ""});
    GamepadDevice* d = Gamepad_Get(slot);
    SDL_JoystickGUID guid = SDL_JoystickGetGUID(stick);
    d->FindMapping(guid.data);
    d->SetDescription(d->mapping ? d->mapping->name.c_str() : s_Raw.back().name.c_str());
}

// Drops what has gone, then takes in what is new.
void DeviceChange() {
    if (!s_Started) return;
    for (int32_t slot = 0; slot < GAMEPAD_STANDARD_SLOTS; ++slot)
        if (s_Standard[slot].pad && !SDL_GameControllerGetAttached(s_Standard[slot].pad)) DropStandard(slot);
    for (size_t i = s_Raw.size(); i-- > 0;)
        if (!SDL_JoystickGetAttached(s_Raw[i].stick)) DropRaw(i);
    int n = SDL_NumJoysticks();
    for (int i = 0; i < n; ++i) {
        if (Opened(SDL_JoystickGetDeviceInstanceID(i))) continue;
        if (SDL_IsGameController(i) && StandardPadsEnabled() && OpenStandard(i)) continue;
        OpenRaw(i);
    }
}

float Unit(Sint16 v) {
    return std::clamp(static_cast<float>(v) / 32767.0f, -1.0f, 1.0f);
}

// A stick value as the standard pads give it: up positive, -32768..32767 spread over -1..1.
float StickValue(int32_t raw) {
    return static_cast<float>(((static_cast<double>(raw) + 32768.0) / 65535.0 - 0.5) * 2.0);
}

void PollStandard(int32_t slot) {
    SDL_GameController* pad = s_Standard[slot].pad;
    GamepadDevice* d = Gamepad_Get(slot);
    if (!d || !d->connected || !pad) return;
    if (!SDL_GameControllerGetAttached(pad)) {
        DropStandard(slot);
        return;
    }
    static const SDL_GameControllerButton kOrder[GAMEPAD_STANDARD_BUTTONS] = {
        SDL_CONTROLLER_BUTTON_DPAD_UP,
        SDL_CONTROLLER_BUTTON_DPAD_DOWN,
        SDL_CONTROLLER_BUTTON_DPAD_LEFT,
        SDL_CONTROLLER_BUTTON_DPAD_RIGHT,
        SDL_CONTROLLER_BUTTON_START,
        SDL_CONTROLLER_BUTTON_BACK,
        SDL_CONTROLLER_BUTTON_LEFTSTICK,
        SDL_CONTROLLER_BUTTON_RIGHTSTICK,
        SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
        SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
        SDL_CONTROLLER_BUTTON_INVALID,
        SDL_CONTROLLER_BUTTON_INVALID,
        SDL_CONTROLLER_BUTTON_A,
        SDL_CONTROLLER_BUTTON_B,
        SDL_CONTROLLER_BUTTON_X,
        SDL_CONTROLLER_BUTTON_Y};
    float buttons[GAMEPAD_STANDARD_BUTTONS];
    for (int32_t i = 0; i < GAMEPAD_STANDARD_BUTTONS; ++i)
        buttons[i] = kOrder[i] == SDL_CONTROLLER_BUTTON_INVALID
                         ? 0.0f
                         : (SDL_GameControllerGetButton(pad, kOrder[i]) ? 1.0f : 0.0f);
    buttons[PAD_LEFT_TRIGGER] =
        std::clamp(SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT) / 32767.0f, 0.0f, 1.0f);
    buttons[PAD_RIGHT_TRIGGER] =
        std::clamp(SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT) / 32767.0f, 0.0f, 1.0f);
    auto axis = [pad](SDL_GameControllerAxis a) {
        return static_cast<int32_t>(SDL_GameControllerGetAxis(pad, a));
    };
    auto up = [](int32_t v) { return std::min(32767, -v); }; // SDL's y grows downwards
    float axes[GAMEPAD_STANDARD_AXES] = {
        StickValue(axis(SDL_CONTROLLER_AXIS_LEFTX)), StickValue(up(axis(SDL_CONTROLLER_AXIS_LEFTY))),
        StickValue(axis(SDL_CONTROLLER_AXIS_RIGHTX)), StickValue(up(axis(SDL_CONTROLLER_AXIS_RIGHTY)))};
    d->SetValues(buttons, axes);
    SDL_GameControllerRumble(pad, static_cast<Uint16>(d->leftMotor * 65535.0f),
                             static_cast<Uint16>(d->rightMotor * 65535.0f), 1000);
}

void PollRaw(RawPad& r) {
    GamepadDevice* d = Gamepad_Get(r.slot);
    if (!d) return;
    if (!SDL_JoystickGetAttached(r.stick)) {
        d->SetConnected(false);
        OutputConsole->Output("Lost device -> %s - %08x\n", r.name.c_str(), kLostDevice);
        return;
    }
    int32_t nb = std::clamp(SDL_JoystickNumButtons(r.stick), 0, GAMEPAD_JOYSTICK_BUTTONS);
    int32_t na = std::clamp(SDL_JoystickNumAxes(r.stick), 0, GAMEPAD_JOYSTICK_AXES);
    int32_t nh = std::clamp(SDL_JoystickNumHats(r.stick), 0, 4);
    float buttons[GAMEPAD_JOYSTICK_BUTTONS], axes[GAMEPAD_JOYSTICK_AXES];
    int32_t hats[4];
    for (int32_t i = 0; i < nb; ++i)
        buttons[i] = SDL_JoystickGetButton(r.stick, i) ? 1.0f : 0.0f;
    for (int32_t i = 0; i < na; ++i)
        axes[i] = Unit(SDL_JoystickGetAxis(r.stick, i));
    for (int32_t i = 0; i < nh; ++i)
        hats[i] = SDL_JoystickGetHat(r.stick, i); // up 1, right 2, down 4, left 8, as scripts read them
    d->ApplyRaw(buttons, nb, axes, na, hats, nh);
}

// SDL loads the device-watching library (libudev) when the controllers start and unloads it when
// they stop. That library keeps thread-local data: unloading it leaves each thread's record of that
// data pointing at freed memory, which a leak checker's scan at exit then reads. Libraries with
// thread-local data stay loaded for the life of the process; controllers started again reuse them.
void KeepThreadLocalLibrariesLoaded() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            if (!info->dlpi_name || !info->dlpi_name[0]) return 0; // the program itself
            for (int i = 0; i < info->dlpi_phnum; ++i)
                if (info->dlpi_phdr[i].p_type == PT_TLS) {
                    dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
                    break;
                }
            return 0;
        },
        nullptr);
}

bool Load() {
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS) != 0) {
        DebugConsole->Output("SDL game controllers: %s\n", SDL_GetError());
        return false;
    }
    KeepThreadLocalLibrariesLoaded();
    s_Started = true;
    DeviceChange();
    return true;
}

void PollPads() {
    if (!s_Started) return;
    SDL_JoystickUpdate();
    for (RawPad& r : s_Raw)
        PollRaw(r);
    if (!StandardPadsEnabled() || !(g_InputPlatform.windowActive ? g_InputPlatform.windowActive() : true))
        return;
    for (int32_t slot = 0; slot < GAMEPAD_STANDARD_SLOTS; ++slot)
        PollStandard(slot);
}

// The old joystick interface's joysticks 0 and 1: the joysticks at those device indices, each
// opened once and opened again when another joystick comes to stand at its index.
SDL_Joystick* s_Legacy[2] = {};

void CloseLegacy() {
    for (SDL_Joystick*& j : s_Legacy) {
        if (j) SDL_JoystickClose(j);
        j = nullptr;
    }
}

bool LegacyJoystick(int32_t index, int32_t* x, int32_t* y, uint32_t* buttons) {
    if (!s_Started || index < 0 || index > 1) return false;
    SDL_Joystick*& j = s_Legacy[index];
    bool here = index < SDL_NumJoysticks();
    if (j && (!here || SDL_JoystickGetDeviceInstanceID(index) != SDL_JoystickInstanceID(j))) {
        SDL_JoystickClose(j);
        j = nullptr;
    }
    if (!here) return false;
    if (!j) j = SDL_JoystickOpen(index);
    if (!j) return false;
    // The old interface reads axes as 0..65535 with the centre at 32767.
    int axes = SDL_JoystickNumAxes(j);
    if (axes > 0) *x = SDL_JoystickGetAxis(j, 0) + 32768;
    if (axes > 1) *y = SDL_JoystickGetAxis(j, 1) + 32768;
    int n = std::min(SDL_JoystickNumButtons(j), 32);
    for (int b = 0; b < n; ++b)
        if (SDL_JoystickGetButton(j, b)) *buttons |= 1u << b;
    return true;
}

void Shutdown() {
    if (!s_Started) return;
    CloseLegacy();
    for (StandardPad& p : s_Standard) {
        if (p.pad) SDL_GameControllerClose(p.pad);
        p = StandardPad{};
    }
    for (RawPad& r : s_Raw)
        SDL_JoystickClose(r.stick);
    s_Raw.clear();
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS);
    s_Started = false;
}

} // namespace

void Gamepad_InstallSDL() {
    g_GamepadBackend = GamepadBackend{Load, PollPads, DeviceChange, Shutdown};
    g_InputPlatform.legacyJoystick = LegacyJoystick;
}
