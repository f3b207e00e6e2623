// The main window on SDL2: creation from the header's size (or the parent runner's window after a
// game change) as an OpenGL window that stays hidden until the first present, the message pump, and the
// window procedure that turns window events into pending input. Input is not interpreted here: key,
// character, button, wheel and position changes go to the input sink, which the frame copies and evaluates.
#pragma once
#include "Files/Graphics/Graphics_Window.h"
#include <cstdint>

union SDL_Event;
struct SDL_Window;

// Where the window procedure writes input. The input area installs its own routines; until then
// the defaults keep the changes in g_PendingWindowInput.
struct WindowInputSink {
    void (*keyDown)(int key, bool repeat);
    void (*keyUp)(int key);
    void (*charTyped)(uint32_t codePoint);
    void (*mouseDown)(int button, int x, int y);
    void (*mouseUp)(int button, int x, int y);
    void (*mouseMove)(int x, int y);
    void (*wheelUp)();
    void (*wheelDown)();
    void (*releaseMouseButtons)(); // focus lost: every held button and touch of all devices
    void (*clearKeyboard)();       // the application was deactivated
};
extern WindowInputSink g_WindowInputSink;
void ResetWindowInputSink();

// What the default sink records.
struct PendingWindowInput {
    uint8_t keyDown[256];
    uint32_t keyRepeats;
    uint8_t mouseDown[6]; // buttons 1..5
    int32_t mouseX, mouseY;
    int32_t wheelUp, wheelDown;
    uint32_t typed[64];
    int32_t typedCount;
};
extern PendingWindowInput g_PendingWindowInput;

extern SDL_Window* g_MainWindow;
extern int32_t g_MouseCaptureCount;

bool CreateMainWindow(int width, int height);
void DestroyMainWindow();
// Drains the event queue on the main thread.
void PumpMessages();
// Handles one event the way the window procedure does.
void MainWindowProc(const SDL_Event& event);
void PostQuitToMainWindow();
void BringMainWindowToFront();
// The script-facing key code of an SDL key (Windows virtual-key numbering); 0 when unmapped.
int KeyCodeFromSDL(int scancode, int keycode);
// Installs the window into the runner's start-up hooks, the precise sleep's pump and the graphics
// back end (the window-system operations and the OpenGL device).
void InstallWindowShell();
// The window-system operations of the graphics window on SDL.
void InstallWindowPlatform();
