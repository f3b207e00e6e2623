/*
 * Turns what the platform back end reads from a pad into the per-slot values that scripts query. A
 * raw poll enters through ApplyRaw, which shapes it with the slot's mapping, sizes the arrays and
 * passes them to SetValues; that first moves the current values into the previous ones, so the
 * pressed and released queries can compare two polls. The queries take codes already translated
 * for the slot by the two functions at the end. Gamepad_Load rebuilds the slot table, the stack of
 * free joystick slots and the load result, and Gamepad_FreeAll clears them.
 */
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/IO_Platform.h"
#include "Files/Code/Code_Console.h"
#include "Files/IO/Gamepad_Mapping.h"
#include "Files/IO/IO_AsyncEvents.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Support/DS_Registry.h"
#include <algorithm>
#include <cmath>
#include <cstring>

// Starts with null functions; each call below tests its pointer first, so a back end may leave
// some unset.
GamepadBackend g_GamepadBackend = {};
std::vector<GamepadDevice*> g_GamepadSlots;

namespace {
// A game can end the process from inside an event (an uncaught exception or a fatal error calls
// exit), with no shutdown run: the devices go with the slot table, not after it.
struct SlotOwner {
    // Statics of one file are destroyed in reverse order of construction, so this runs while
    // g_GamepadSlots, defined above, still exists. After Gamepad_FreeAll the table is empty and
    // nothing is left to delete.
    ~SlotOwner() {
        for (GamepadDevice* d : g_GamepadSlots)
            delete d;
        g_GamepadSlots.clear();
    }
} s_SlotOwner;

bool s_LibraryLoaded = false;
bool s_Warned = false;
std::vector<int32_t> s_FreeSlots; // a stack: back() is taken next

template <typename T> void ResizeKeep(std::vector<T>& v, int32_t n) {
    v.resize(static_cast<size_t>(n > 0 ? n : 0), T{});
}
// Copies as many elements as v holds, not as many as the source has: v must be resized to the
// incoming count first.
template <typename T> void CopyIn(std::vector<T>& v, const T* from) {
    if (from) std::copy(from, from + v.size(), v.begin());
}

void PostConnection(int32_t slot, bool connected) {
    int32_t map =
        DS_CreateMapFromPairs(2, "event_type", 0.0, connected ? "gamepad discovered" : "gamepad lost",
                              "pad_index", static_cast<double>(slot), nullptr);
    InputAsync_Post(ASYNC_SYSTEM, map);
}
} // namespace

// ---------------------------------------------------------------------------------------------
// A device

GamepadDevice::GamepadDevice(int32_t buttonCount, int32_t axisCount) {
    Init(buttonCount, axisCount);
}

// Frees only a mapping the device owns itself; GamepadMapping_Delete leaves database records
// alone.
GamepadDevice::~GamepadDevice() {
    if (mapping) GamepadMapping_Delete(mapping);
    for (GamepadOption& o : options)
        FreeValue(&o.value);
}

// Back to a blank pad without hats; slot, connected and options are not touched. The constructor
// can call this because mapping already starts as null.
void GamepadDevice::Init(int32_t nButtons, int32_t nAxes) {
    buttonCount = nButtons;
    axisCount = nAxes;
    hatCount = 0;
    previousButtons.assign(static_cast<size_t>(nButtons), 0.0f);
    buttons.assign(static_cast<size_t>(nButtons), 0.0f);
    axes.assign(static_cast<size_t>(nAxes), 0.0f);
    previousAxes.assign(static_cast<size_t>(nAxes), 0.0f);
    hats.clear();
    previousHats.clear();
    buttonThreshold = 0.5f;
    axisDeadZone = 0;
    leftMotor = rightMotor = 0;
    if (mapping) GamepadMapping_Delete(mapping);
    mapping = nullptr;
    guidText.clear();
    description[0] = '\0';
}

void GamepadDevice::SetConnected(bool flag) {
    // ApplyRaw passes true on every poll, so without this test scripts would get a "gamepad
    // discovered" event each time.
    if (flag == connected) return;
    connected = flag;
    PostConnection(slot, flag);
    if (flag) return;
    // Current and previous values are cleared together, so losing a pad with a button held does
    // not show up as a release.
    for (auto* v : {&previousButtons, &buttons, &axes, &previousAxes})
        std::fill(v->begin(), v->end(), 0.0f);
    std::fill(hats.begin(), hats.end(), 0);
    std::fill(previousHats.begin(), previousHats.end(), 0);
    for (GamepadOption& o : options) {
        FreeValue(&o.value);
        // The entry stays in the list, so its kind must stop referring to the value just freed.
        o.value.kind = KIND_UNDEFINED;
    }
}

// The GUID text is kept even when no mapping is found. A found record still belongs to the
// database, and the device only points to it.
void GamepadDevice::FindMapping(const uint8_t guid[16]) {
    if (mapping) GamepadMapping_Delete(mapping);
    guidText = GamepadMapping_GuidText(guid);
    mapping = GamepadMapping_Find(guid);
    if (!mapping) DebugConsole->Output("No gamepad mapping found for GUID %s\n", guidText.c_str());
}

void GamepadDevice::RemoveMapping() {
    if (mapping) GamepadMapping_Delete(mapping);
    mapping = nullptr;
}

void GamepadDevice::SetTestMapping(const char* line) {
    RemoveMapping();
    // The parsed record is not in the database, so this device owns it and the next removal really
    // deletes it.
    mapping = GamepadMapping_AddFromString(line);
}

void GamepadDevice::SetValues(const float* newButtons, const float* newAxes) {
    // The old values must be saved before the new ones are copied in. With a null array the two
    // sets end up equal, so no press or release is seen for that part.
    previousButtons = buttons;
    previousAxes = axes;
    CopyIn(buttons, newButtons);
    CopyIn(axes, newAxes);
}

void GamepadDevice::SetValuesAndHats(const float* newButtons, const float* newAxes, const int32_t* newHats) {
    SetValues(newButtons, newAxes);
    previousHats = hats;
    CopyIn(hats, newHats);
}

// Current and previous arrays change size together, because CodeValue checks one count before it
// indexes either of them.
void GamepadDevice::Resize(int32_t nButtons, int32_t nAxes) {
    if (nButtons != buttonCount) {
        ResizeKeep(buttons, nButtons);
        ResizeKeep(previousButtons, nButtons);
        buttonCount = nButtons;
    }
    if (nAxes != axisCount) {
        ResizeKeep(axes, nAxes);
        ResizeKeep(previousAxes, nAxes);
        axisCount = nAxes;
    }
}

void GamepadDevice::ResizeWithHats(int32_t nButtons, int32_t nAxes, int32_t nHats) {
    Resize(nButtons, nAxes);
    if (nHats != hatCount) {
        ResizeKeep(hats, nHats);
        ResizeKeep(previousHats, nHats);
        hatCount = nHats;
    }
}

void GamepadDevice::ApplyRaw(const float* rawButtons, int32_t nButtons, const float* rawAxes, int32_t nAxes,
                             const int32_t* rawHats, int32_t nHats) {
    // Without a mapping the device takes the raw layout, hats included. With one, the hats only
    // feed the mapping and the device's own hat arrays stay as they are.
    if (!mapping) {
        ResizeWithHats(nButtons, nAxes, nHats);
        SetValuesAndHats(rawButtons, rawAxes, rawHats);
        SetConnected(true);
        return;
    }
    // Ids 16 to 27 are the stick axes and their halves, so they are left out here. The position in
    // this list is the button index: id 28 ("back") becomes button 16.
    static const int32_t kButtonIds[GAMEPAD_MAPPED_BUTTONS] = {
        0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39};
    static const int32_t kAxisIds[GAMEPAD_MAPPED_AXES] = {MAP_LEFTX, MAP_LEFTY, MAP_RIGHTX, MAP_RIGHTY};
    std::vector<float> outButtons, outAxes;
    for (int32_t id : kButtonIds)
        outButtons.push_back(getMappedPadValueForMappingInput(mapping, id, rawAxes, nAxes, rawButtons,
                                                              nButtons, rawHats, nHats));
    for (int32_t id : kAxisIds)
        outAxes.push_back(getMappedPadValueForMappingInput(mapping, id, rawAxes, nAxes, rawButtons, nButtons,
                                                           rawHats, nHats));
    std::vector<uint8_t> usedButtons(static_cast<size_t>(std::max(nButtons, 1)));
    std::vector<uint8_t> usedAxes(static_cast<size_t>(std::max(nAxes, 1)));
    GamepadMapping_MarkUsedButtons(mapping, usedButtons.data(), nButtons);
    GamepadMapping_MarkUsedAxes(mapping, usedAxes.data(), nAxes);
    // Unused raw buttons follow from index 28 in their raw order. For example, 12 raw buttons of
    // which the mapping uses 11 give 28 + 1 = 29 buttons.
    for (int32_t i = 0; i < nButtons; ++i)
        if (!usedButtons[i]) outButtons.push_back(rawButtons[i]);
    for (int32_t i = 0; i < nAxes; ++i)
        if (!usedAxes[i]) outAxes.push_back(rawAxes[i]);
    // Must come before SetValues, which copies as many values as the arrays hold.
    Resize(static_cast<int32_t>(outButtons.size()), static_cast<int32_t>(outAxes.size()));
    SetValues(outButtons.data(), outAxes.data());
    SetConnected(true);
}

void GamepadDevice::SetDescription(const char* text) {
    // Longer text is cut to 511 bytes plus the terminator.
    snprintf(description, sizeof description, "%s", text ? text : "");
}

float GamepadDevice::AxisValue(int32_t code) const {
    if (code < 0) return 0;
    // A button read as an axis returns here, before the dead zone and the sign are applied.
    if (code & 0x1000) {
        int32_t b = code & ~0x1000;
        return b < buttonCount ? buttons[b] : 0;
    }
    float sign = 1;
    if (code & 0x8000) {
        sign = -1;
        code &= ~0x8000;
    }
    if (code >= axisCount) return 0;
    float v = axes[code];
    float d = axisDeadZone;
    if (d > 0) {
        float mag = std::fabs(v);
        float direction = v >= 0 ? 1.0f : -1.0f;
        // Beyond the dead zone the rest is stretched to start at 0 and still reach 1: with a zone
        // of 0.2, 0.6 gives (0.6 - 0.2) / 0.8 = 0.5. A zone of 1 or more is handled apart, since 1
        // - d could be 0.
        if (mag < d)
            v = 0;
        else if (d >= 1)
            v = direction;
        else
            v = (mag - d) / (1 - d) * direction;
    }
    return v * sign;
}

// Reads one code from the arrays passed in, so the same decoding serves the current and the
// previous poll. Codes outside the pad's counts give 0.
float GamepadDevice::CodeValue(int32_t code, const std::vector<float>& b, const std::vector<float>& a) const {
    if (code < 0) return 0;
    if (!(code & 0x1000)) return code < buttonCount ? b[code] : 0;
    // For example, 0x3001 loses 0x1000 here, and the 0x2000 left over selects the negative half of
    // axis 1.
    code &= ~(0x1000 | 0x4000);
    bool negativeHalf = (code & 0x2000) != 0;
    int32_t index = code & ~0x2000;
    if (index >= axisCount) return 0;
    float v = a[index];
    // The negative half comes back as a positive size, so -0.8 reads as 0.8 and can be compared
    // with the button threshold.
    if (negativeHalf) return v < -axisDeadZone ? std::fabs(v) : 0;
    return v > -axisDeadZone ? v : 0;
}

// The sign is tested here as well because CodeValue gives 0 for a negative code, which would count
// as down with a threshold of 0.
bool GamepadDevice::ButtonDown(int32_t code) const {
    return code >= 0 && CodeValue(code, buttons, axes) >= buttonThreshold;
}
// True only when the threshold was crossed between the last two polls: with 0.5, going from 0.3 to
// 0.7 is a press, from 0.7 to 0.9 is not. It stays true until the next poll moves the values on.
bool GamepadDevice::ButtonPressed(int32_t code) const {
    return code >= 0 && CodeValue(code, buttons, axes) >= buttonThreshold &&
           CodeValue(code, previousButtons, previousAxes) < buttonThreshold;
}
bool GamepadDevice::ButtonReleased(int32_t code) const {
    return code >= 0 && CodeValue(code, buttons, axes) < buttonThreshold &&
           CodeValue(code, previousButtons, previousAxes) >= buttonThreshold;
}
float GamepadDevice::ButtonValue(int32_t code) const {
    return CodeValue(code, buttons, axes);
}

void GamepadDevice::SetVibration(float left, float right) {
    leftMotor = std::clamp(left, 0.0f, 1.0f);
    rightMotor = std::clamp(right, 0.0f, 1.0f);
    // std::clamp passes NaN through, because its comparisons with NaN are false, so NaN is turned
    // into 0 afterwards.
    if (std::isnan(left)) leftMotor = 0;
    if (std::isnan(right)) rightMotor = 0;
}

void GamepadDevice::SetColour(int32_t) {}

// ---------------------------------------------------------------------------------------------
// The slot table

int32_t Gamepad_Count() {
    return static_cast<int32_t>(g_GamepadSlots.size());
}

// Null for a slot out of range and for an entry that has no device yet.
GamepadDevice* Gamepad_Get(int32_t slot) {
    return slot >= 0 && slot < Gamepad_Count() ? g_GamepadSlots[static_cast<size_t>(slot)] : nullptr;
}

void Gamepad_SetCount(int32_t count) {
    OutputConsole->Output("Attempting to set gamepadcount to %d\n", count);
    if (count < 0) count = 0;
    if (count == Gamepad_Count()) return;
    // New entries are null, and no device is deleted when the table shrinks, which is why
    // Gamepad_Load frees the old ones first. The stack of free slots is not adjusted either.
    g_GamepadSlots.resize(static_cast<size_t>(count), nullptr);
}

void Gamepad_Load() {
    Gamepad_FreeAll();
    bool joysticks = !g_RunnerOptions.noDirectInput;
    Gamepad_SetCount(GAMEPAD_STANDARD_SLOTS + (joysticks ? GAMEPAD_JOYSTICK_SLOTS : 0));
    for (int32_t i = 0; i < Gamepad_Count(); ++i) {
        bool standard = i < GAMEPAD_STANDARD_SLOTS;
        g_GamepadSlots[i] = new GamepadDevice(standard ? GAMEPAD_STANDARD_BUTTONS : GAMEPAD_JOYSTICK_BUTTONS,
                                              standard ? GAMEPAD_STANDARD_AXES : GAMEPAD_JOYSTICK_AXES);
        g_GamepadSlots[i]->slot = i;
    }
    s_FreeSlots.clear();
    // Pushed from the highest slot down, so that slot 4 is on top. Without joystick slots the loop
    // does not run and the stack stays empty.
    for (int32_t i = Gamepad_Count() - 1; i >= GAMEPAD_STANDARD_SLOTS; --i)
        s_FreeSlots.push_back(i);
    // Comes last, so that the back end finds every slot ready when it starts.
    s_LibraryLoaded = g_GamepadBackend.load && g_GamepadBackend.load();
}

void Gamepad_PollAll() {
    if (g_GamepadBackend.poll && !g_GamepadSlots.empty()) g_GamepadBackend.poll();
}

void Gamepad_DeviceChange() {
    // The recheck flag is set even when there are no slots or no back end.
    g_LegacyJoystickPresence |= LEGACY_JOYSTICK_RECHECK;
    if (g_GamepadBackend.deviceChange && !g_GamepadSlots.empty()) g_GamepadBackend.deviceChange();
}

void Gamepad_FreeAll() {
    // The back end stops before the devices are deleted, so it cannot write to one that is gone.
    // The empty-table test keeps a second call from shutting it down again.
    if (g_GamepadBackend.shutdown && !g_GamepadSlots.empty()) g_GamepadBackend.shutdown();
    for (GamepadDevice* d : g_GamepadSlots)
        delete d;
    g_GamepadSlots.clear();
    s_FreeSlots.clear();
    s_LibraryLoaded = false;
}

bool Gamepad_XInputAvailable() {
    return s_LibraryLoaded;
}

void Gamepad_WarnNoXInput() {
    if (s_LibraryLoaded || s_Warned) return;
    // Not reset by Gamepad_FreeAll, so the message appears at most once per process even if the
    // pads are loaded again.
    s_Warned = true;
    DebugConsole->Output("!!!!! %s not found. Gamepad support disabled", "SDL game controller support");
}

void Gamepad_PostConnectionEvent() {
    for (GamepadDevice* d : g_GamepadSlots)
        if (d && d->connected) PostConnection(d->slot, true);
}

int32_t Gamepad_PopFreeSlot() {
    // -1 means that no joystick slot is free.
    if (s_FreeSlots.empty()) return -1;
    int32_t slot = s_FreeSlots.back();
    s_FreeSlots.pop_back();
    return slot;
}

void Gamepad_PushFreeSlot(int32_t slot) {
    // Standard slots are never handed out, and a slot already on the stack is ignored; pushed
    // twice, it would be given to two devices.
    if (slot >= GAMEPAD_STANDARD_SLOTS && slot < Gamepad_Count() &&
        std::find(s_FreeSlots.begin(), s_FreeSlots.end(), slot) == s_FreeSlots.end())
        s_FreeSlots.push_back(slot);
}

// ---------------------------------------------------------------------------------------------
// The script's constants

int32_t Gamepad_GetButtonValue(int32_t slot, int32_t code) {
    // Values below 32768 are taken as plain indices and pass unchanged.
    if (code < 32768) return code;
    bool standard = slot < GAMEPAD_STANDARD_SLOTS;
    if (code >= 32769 && code <= 32784) {
        static const int32_t kStandard[16] = {PAD_A,
                                              PAD_B,
                                              PAD_X,
                                              PAD_Y,
                                              PAD_LEFT_SHOULDER,
                                              PAD_RIGHT_SHOULDER,
                                              PAD_LEFT_TRIGGER,
                                              PAD_RIGHT_TRIGGER,
                                              PAD_BACK,
                                              PAD_START,
                                              PAD_LEFT_STICK,
                                              PAD_RIGHT_STICK,
                                              PAD_DPAD_UP,
                                              PAD_DPAD_DOWN,
                                              PAD_DPAD_LEFT,
                                              PAD_DPAD_RIGHT};
        // 32769 becomes PAD_A, which is 12, on slot 0, but button 0 on slot 4, where ApplyRaw puts
        // the mapping's "a".
        return standard ? kStandard[code - 32769] : code - 32769;
    }
    // The twelve codes land on 16 to 27, the mapped buttons that ApplyRaw places after the first
    // sixteen.
    if (code >= 32799 && code <= 32810) return standard ? 0 : 16 + (code - 32799);
    return standard ? 0 : code;
}

int32_t Gamepad_MapAxisConstant(int32_t slot, int32_t code) {
    // Translate a code only once: 32786 on slot 0 becomes 0x8001, which is 32769, and a second
    // pass would turn that into 0.
    if (code < 32768) return code;
    bool standard = slot < GAMEPAD_STANDARD_SLOTS;
    if (code >= 32785 && code <= 32788) {
        int32_t axis = code - 32785;
        // The standard pads report up as positive: their vertical axes are read negated, so that
        // down is positive on every pad.
        return standard && (axis == 1 || axis == 3) ? (axis | 0x8000) : axis;
    }
    return standard ? 0 : code;
}
