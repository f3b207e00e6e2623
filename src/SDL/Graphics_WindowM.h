// The main window on SDL2: creation from the header's size (or the parent runner's window after a
// game change), the message pump, and the window procedure. Input events go to the input hooks
// through the SDL input layer (Files/IO/SDL), which the next frame's input update evaluates.
#pragma once
#include <cstdint>

union SDL_Event;
struct SDL_Window;

// The window size waiting for the graphics back end after a resize (-1, -1 for a zero dimension).
extern int32_t g_PendingWindowWidth, g_PendingWindowHeight;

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
// Installs the window into the runner's start-up hooks and the precise sleep's pump, and the SDL
// input layer into the input code.
void InstallWindowShell();
