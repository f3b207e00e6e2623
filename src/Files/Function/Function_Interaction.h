// The interaction builtins: keyboard and mouse, dialogs and the highscore table, gamepads,
// gestures, the device mouse, virtual keys and input recording.
#pragma once
#include <cstdint>

class CInstance;
struct RValue;

// keyboard_*, mouse_*, io_clear, the dialog and highscore builtins, then the gesture builtins.
void RegisterInteractionFunctions();
// gamepad_* (then the mapping database is loaded).
void RegisterGamepadFunctions();
// gesture_*.
void RegisterGestureFunctions();
// device_mouse_*, virtual_key_*, pvc_*.
void RegisterInputDeviceFunctions();

// What the dialog and highscore builtins need from elsewhere: text drawing for draw_highscore (the
// font area installs it), and the file sandbox told about a file the player chose (read or write).
struct InteractionHooks {
    void (*drawText)(float x, float y, const char* text);
    float (*textWidth)(const char* text);
    void (*fileChosen)(const char* path, bool forWriting);
};
extern InteractionHooks g_InteractionHooks;

// The dialog and highscore routines (registered in RegisterInteractionFunctions' order).
namespace interaction {
void ShowMessage(RValue&, CInstance*, CInstance*, int, RValue*);
void ShowQuestion(RValue&, CInstance*, CInstance*, int, RValue*);
void ShowMessageAsync(RValue&, CInstance*, CInstance*, int, RValue*);
void ShowQuestionAsync(RValue&, CInstance*, CInstance*, int, RValue*);
void ShowError(RValue&, CInstance*, CInstance*, int, RValue*);
void ShowInfo(RValue&, CInstance*, CInstance*, int, RValue*);
void LoadInfo(RValue&, CInstance*, CInstance*, int, RValue*);
void HighscoreClear(RValue&, CInstance*, CInstance*, int, RValue*);
void HighscoreAdd(RValue&, CInstance*, CInstance*, int, RValue*);
void HighscoreValue(RValue&, CInstance*, CInstance*, int, RValue*);
void HighscoreName(RValue&, CInstance*, CInstance*, int, RValue*);
void DrawHighscore(RValue&, CInstance*, CInstance*, int, RValue*);
void GetInteger(RValue&, CInstance*, CInstance*, int, RValue*);
void GetIntegerAsync(RValue&, CInstance*, CInstance*, int, RValue*);
void GetString(RValue&, CInstance*, CInstance*, int, RValue*);
void GetStringAsync(RValue&, CInstance*, CInstance*, int, RValue*);
void GetLoginAsync(RValue&, CInstance*, CInstance*, int, RValue*);
void GetOpenFilename(RValue&, CInstance*, CInstance*, int, RValue*);
void GetSaveFilename(RValue&, CInstance*, CInstance*, int, RValue*);
void GetOpenFilenameExt(RValue&, CInstance*, CInstance*, int, RValue*);
void GetSaveFilenameExt(RValue&, CInstance*, CInstance*, int, RValue*);
} // namespace interaction
