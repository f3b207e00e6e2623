// "options.ini": an ini file in the folder of the game data file with the settings the runner needs
// before the graphics start. It is read once while the game loads, only from the game's own folder
// (never from the writable save folder), and kept for the run. Keys (a missing key changes nothing):
//
//   any section: PreGraphicsInitFile  "|"-separated native libraries of the game folder; the first
//                                     that exists is loaded and its PreGraphicsInitialisation
//                                     called with PreGraphicsInitArg (an empty text when missing)
//   [Windows]    SleepMargin          the frame pacing's sleep margin in ms (negative counts as 0),
//                                     unless the command line gave -sleepmargin
//                VertexBufferMethod   0, 1 or 2, unless -multivb or -novb was given
//                AlternateSyncMethod  non-zero: manual vsync, unless -manualvsync was given
//   [DEFAULT]    OrientLandscape, OrientLandscapeFlipped, OrientPortrait, OrientPortraitFlipped
//                                     "True", "False" or a number: allowed orientations
//                Debug                non-zero: debug mode, as -debug
//                Trace                non-zero: script tracing on, zero: off (as -trace)
#pragma once
#include <string>

class IniFile;

// The path beside the data file, the start-up console lines, the read and ReadOptionsIni. A
// missing file changes nothing.
void OptionsIni_Load(const char* dataFilePath);
// "options.ini" in the data file's folder (its path up to the last "/", else the last "\").
std::string OptionsIni_PathFor(const char* dataFilePath);
// The options ini of this run, or null.
const IniFile* OptionsIni_Get();
// Forgets the options ini (shutdown, game change).
void OptionsIni_Free();

// Applies every key above: first ApplyPreGraphicsOptions, then the [DEFAULT] keys.
void ReadOptionsIni(const IniFile* ini);
// The pre-graphics libraries (sections in name order) and the [Windows] keys.
void ApplyPreGraphicsOptions(const IniFile* ini);
// Splits the list at "|" (runs count as one), and for the first name that exists in the game
// folder loads that library and calls its function with the argument text. False when no name
// exists ("Failed to initialized extension, tried files: %s.\n"), the library does not load or
// lacks the function.
// The real path of a regular file the name stands for inside the game folder (links followed, it
// stays there) and outside the save folder; empty otherwise. Native code loads only from there.
std::string GameFolderLibrary(const std::string& name);
// A function the loaded library defines itself. The loader's lookup also finds what the library's
// dependencies define (the C library's system, for one), which a game's data must not reach: such
// a name gives null with the defining file in *foreign; a name nobody defines gives null with
// *foreign empty.
void* GameLibrarySymbol(void* library, const char* name, std::string* foreign);
bool CallPreGraphicsInit(const char* libraries, const char* function, const char* argument);

// The orientations options.ini allows (all true until a key says otherwise).
struct OrientationPermissions {
    bool landscape = true;
    bool landscapeFlipped = true;
    bool portrait = true;
    bool portraitFlipped = true;
};
OrientationPermissions OptionsIni_Orientations();
