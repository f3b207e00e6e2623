// The game's general options (OPTN chunk): the flags and values the runner consults, and the named
// constants the chunk carries. Two layouts exist: an older one of one word per option and a newer
// one, marked by a negative first word, whose boolean options share one flags word.
#pragma once
#include <cstdint>

struct GameOptions {
    bool showCursor = true;
    uint32_t windowColour = 0xFFFFFF; // 0xBBGGRR
    bool altEnterFullScreen = true;
    bool freezeWhenInactive = false;
    bool abortOnAllErrors = false;
    bool sandboxOff = false;             // not reset between games
    bool inclusiveBoundingBoxes = false; // not reset between games
    uint32_t drawColour = 0xFFFFFFFF;    // not reset between games
    int32_t version[4] = {};             // major, minor, build, revision
    // The other constants, as owned name and value texts (null for none); entries past the last
    // stored one stay empty.
    int32_t constantCount = 0;
    char** constantNames = nullptr;
    char** constantValues = nullptr;
};
extern GameOptions g_GameOptions;

// Puts the options the chunk owns back to their defaults and frees the constants (before each load).
void Options_Reset();
// Reads the chunk (payload offsets count from the image's start) and applies what it sets. False
// only for a newer layout whose version is not 2 (nothing is read then).
bool Options_LoadChunk(const uint8_t* payload, uint32_t length, const uint8_t* image, uint64_t imageSize);
// Hands the OPTN chunk to the reader above.
void Options_Register();
