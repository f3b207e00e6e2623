// Gamepad slots as scripts see them: slots 0..3 are standard controllers (buttons in the XInput
// order, axes with up positive), slots 4..11 raw joysticks shaped by the controller mapping
// database. Each slot is a GamepadDevice holding the values of the last two polls, its dead zone and
// button threshold, a description, a GUID text and its mapping. A platform back end fills the slots
// once per frame (Gamepad_PollAll from IO_Update) and reports devices coming and going; connections
// and losses reach scripts as asynchronous system events.
#pragma once
#include "Files/Code/Code_Value.h"
#include <cstdint>
#include <string>
#include <vector>

struct GamepadMapping;

constexpr int32_t GAMEPAD_STANDARD_SLOTS = 4;
constexpr int32_t GAMEPAD_JOYSTICK_SLOTS = 8;
constexpr int32_t GAMEPAD_STANDARD_BUTTONS = 16, GAMEPAD_STANDARD_AXES = 4;
constexpr int32_t GAMEPAD_JOYSTICK_BUTTONS = 128, GAMEPAD_JOYSTICK_AXES = 40;
constexpr int32_t GAMEPAD_MAPPED_BUTTONS = 28, GAMEPAD_MAPPED_AXES = 4;

// Standard button order of slots 0..3.
enum StandardButton : int32_t {
    PAD_DPAD_UP = 0,
    PAD_DPAD_DOWN,
    PAD_DPAD_LEFT,
    PAD_DPAD_RIGHT,
    PAD_START,
    PAD_BACK,
    PAD_LEFT_STICK,
    PAD_RIGHT_STICK,
    PAD_LEFT_SHOULDER,
    PAD_RIGHT_SHOULDER,
    PAD_LEFT_TRIGGER,
    PAD_RIGHT_TRIGGER,
    PAD_A,
    PAD_B,
    PAD_X,
    PAD_Y,
};

struct GamepadOption {
    std::string name;
    RValue value;
    bool changed;
};

class GamepadDevice {
  public:
    GamepadDevice(int32_t buttons, int32_t axes);
    ~GamepadDevice();
    GamepadDevice(const GamepadDevice&) = delete;
    GamepadDevice& operator=(const GamepadDevice&) = delete;

    bool connected = false;
    int32_t buttonCount = 0, axisCount = 0, hatCount = 0;
    std::vector<float> previousButtons, buttons, axes, previousAxes;
    std::vector<int32_t> hats, previousHats;
    GamepadMapping* mapping = nullptr;
    std::string guidText; // empty: none
    float buttonThreshold = 0.5f;
    float axisDeadZone = 0;
    float leftMotor = 0, rightMotor = 0;
    char description[512] = {};
    std::vector<GamepadOption> options; // none are defined on this platform
    int32_t slot = -1;                  // -1 while in no slot

    void Init(int32_t buttonCount, int32_t axisCount);
    // Posts "gamepad discovered" or "gamepad lost" when the flag changes; a loss zeroes every value.
    void SetConnected(bool flag);
    // Binds the database mapping of the GUID (the previous one is dropped unless it is the
    // database's); "No gamepad mapping found for GUID %s\n" when there is none.
    void FindMapping(const uint8_t guid[16]);
    void RemoveMapping();
    // Replaces the mapping by one parsed from the line (none when the line does not parse).
    void SetTestMapping(const char* line);
    // Previous values := current; then the new values (a null array leaves that part).
    void SetValues(const float* newButtons, const float* newAxes);
    void SetValuesAndHats(const float* newButtons, const float* newAxes, const int32_t* newHats);
    // New sizes; values kept up to the smaller size, new entries 0.
    void Resize(int32_t newButtons, int32_t newAxes);
    void ResizeWithHats(int32_t newButtons, int32_t newAxes, int32_t newHats);
    // One poll of a raw device: through its mapping (28 mapped buttons and 4 mapped axes, then the
    // raw ones the mapping leaves unused) or as it is; then the device counts as connected.
    void ApplyRaw(const float* rawButtons, int32_t nButtons, const float* rawAxes, int32_t nAxes,
                  const int32_t* rawHats, int32_t nHats);
    void SetDescription(const char* text);

    // Values by translated code (see the gamepad builtins): axes with the dead zone, buttons
    // against the threshold; bit 0x1000 reads an axis as a button or a button as an axis, bit 0x2000
    // the axis's negative half, bit 0x8000 negates an axis.
    float AxisValue(int32_t code) const;
    bool ButtonDown(int32_t code) const;
    bool ButtonPressed(int32_t code) const;
    bool ButtonReleased(int32_t code) const;
    float ButtonValue(int32_t code) const;
    void SetVibration(float left, float right);
    void SetColour(int32_t colour);

  private:
    float CodeValue(int32_t code, const std::vector<float>& b, const std::vector<float>& a) const;
};

// The platform's pad library: started while the game is prepared, polled every frame, told when
// devices come and go, stopped at game end.
struct GamepadBackend {
    bool (*load)(); // true when the library is there
    void (*poll)();
    void (*deviceChange)();
    void (*shutdown)();
};
extern GamepadBackend g_GamepadBackend;

// The slot table.
extern std::vector<GamepadDevice*> g_GamepadSlots;
int32_t Gamepad_Count();
GamepadDevice* Gamepad_Get(int32_t slot);
void Gamepad_SetCount(int32_t count);
// Makes the slots (4 standard, then the joystick slots unless -nodirectinput) and starts the back end.
void Gamepad_Load();
void Gamepad_PollAll();
void Gamepad_DeviceChange();
void Gamepad_FreeAll();
bool Gamepad_XInputAvailable();
// The one-time "no pad library" message.
void Gamepad_WarnNoXInput();
// Re-posts "gamepad discovered" for every connected slot (game restart).
void Gamepad_PostConnectionEvent();
// The free joystick slots: the next device takes the slot freed last (4 first at start).
int32_t Gamepad_PopFreeSlot();
void Gamepad_PushFreeSlot(int32_t slot);
// Translation of the script's gamepad constants for a slot.
int32_t Gamepad_GetButtonValue(int32_t slot, int32_t code);
int32_t Gamepad_MapAxisConstant(int32_t slot, int32_t code);
