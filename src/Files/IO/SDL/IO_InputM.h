// The SDL half of input: SDL key, text, mouse, finger and device events become the input hooks of
// Files/IO (Windows virtual-key codes stay the script-facing key codes), and SDL answers the input
// code's questions about live key state, the cursor, the window, Num Lock and simulated keys.
#pragma once
#include <cstdint>

union SDL_Event;

// The key code of an SDL key: letters and digits follow the keyboard layout through the key code
// (falling back to the key's place when the layout gives no Latin letter or digit there); every
// other key goes by its place (scan code). Shift, Control and Alt give their generic codes 16, 17,
// 18. 0 for keys without a code.
int32_t KeyCodeFromSDL(int32_t scancode, int32_t keycode);
// The left or right code that Control and Alt also report (162..165), else 0.
int32_t SideKeyCodeFromSDL(int32_t scancode);
// The scan code that gives a key code on the current layout (0 when none does).
int32_t ScancodeForKeyCode(int32_t key);

// Hands one SDL event to the input hooks; false when it is not an input event.
bool IO_HandleSDLEvent(const SDL_Event& event);
// The window lost the focus: keys and device 0 cleared, touches released.
void IO_SDLFocusLost();
// Fills the input platform table, the gamepad back end and the dialog service with SDL's.
void IO_InstallSDL(void (*pumpMessages)());
// The gamepad back end on SDL game controllers (slots 0..3) and joysticks (slots 4..11).
void Gamepad_InstallSDL();
// The dialog service on SDL message boxes and zenity.
void Dialog_InstallSDL();
