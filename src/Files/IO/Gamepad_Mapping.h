// The controller mapping database: text lines in the game-controller mapping format ("GUID,name,
// key:value,...") that tell how the raw buttons, axes and hats of a joystick become the standard
// layout. Records are keyed by the device's 16-byte GUID and a platform; the database is a list,
// newest first, filled from the embedded text (our Linux section), then "gamecontrollerdb.txt",
// then the SDL_GAMECONTROLLERCONFIG variable, and later by the mapping builtins. Lookups take the
// newest record of the running platform, so later lines override earlier ones.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

constexpr int32_t GAMEPAD_MAPPING_INPUTS = 40;
constexpr int32_t MAPPING_NONE = 0, MAPPING_AXIS = 1, MAPPING_BUTTON = 2, MAPPING_HAT = 3;
constexpr int32_t MAPPING_POSITIVE = 1, MAPPING_NEGATIVE = 2, MAPPING_INVERTED = 4;
constexpr int32_t MAPPING_PLATFORM_WINDOWS = 0, MAPPING_PLATFORM_MAC = 1, MAPPING_PLATFORM_ANDROID = 4,
                  MAPPING_PLATFORM_LINUX = 6;

// Mapping input ids with a meaning of their own.
enum MappingInput : int32_t {
    MAP_LEFTX = 16,
    MAP_LEFTY = 19,
    MAP_RIGHTX = 22,
    MAP_RIGHTY = 25,
};

struct GamepadMappingEntry {
    int32_t type = MAPPING_NONE;
    int32_t index = -1;
    int32_t hatMask = -1;
    int32_t flags = 0;
};

struct GamepadMapping {
    GamepadMapping* next = nullptr;
    std::string guid; // as written in the line (compared without case)
    std::string name;
    int32_t platform = MAPPING_PLATFORM_LINUX;
    bool inDatabase = false;
    GamepadMappingEntry entries[GAMEPAD_MAPPING_INPUTS];
};

// The platform this runner runs on (new records take it).
constexpr int32_t GamepadMapping_RunningPlatform() {
    return MAPPING_PLATFORM_LINUX;
}
// The name of a mapping input id ("a", "leftx", "+lefty", ...), or null.
const char* GamepadMapping_InputName(int32_t id);

// The database list (newest first) and its size.
extern GamepadMapping* g_GamepadMappings;
int32_t GamepadMapping_Count();
// Parses a text of lines into database records; answers how many were added.
int32_t GamepadMapping_ParseLine(const char* text, size_t length);
// One line as a record outside the database (the caller owns it), or null when the line has fewer
// than two commas.
GamepadMapping* GamepadMapping_AddFromString(const char* line);
// Puts a record made by GamepadMapping_AddFromString at the head of the database.
void GamepadMapping_AddToDatabase(GamepadMapping* record);
// Reads the file from the save folder when it is there, else from the game's folder, and parses it.
int32_t GamepadMapping_LoadFile(const char* name);
// The newest record of the running platform for the GUID, or null.
GamepadMapping* GamepadMapping_Find(const uint8_t guid[16]);
// The line form of a record (platform third, entries in id order, signs not written).
std::string GamepadMapping_ToText(const GamepadMapping* record);
// Clears the flags, then sets flags[i] for each entry of that type whose index i is below length.
void GamepadMapping_MarkUsedAxes(const GamepadMapping* record, uint8_t* flags, int32_t length);
void GamepadMapping_MarkUsedButtons(const GamepadMapping* record, uint8_t* flags, int32_t length);
// The mapped value of an input from the raw arrays (see the Part's candidates and output ranges).
float getMappedPadValueForMappingInput(const GamepadMapping* record, int32_t id, const float* axes,
                                       int32_t axisCount, const float* buttons, int32_t buttonCount,
                                       const int32_t* hats, int32_t hatCount);
// 32 lower-case hex digits of the GUID.
std::string GamepadMapping_GuidText(const uint8_t guid[16]);

// Start-up: the embedded text, "gamecontrollerdb.txt", then SDL_GAMECONTROLLERCONFIG.
void GamepadMapping_LoadDatabase();
// Frees every record of the database.
void GamepadMapping_FreeAll();
// Frees a record that is not in the database.
void GamepadMapping_Delete(GamepadMapping* record);

// The embedded mapping text (the Linux section).
extern const char kGamepadMappingText[];
