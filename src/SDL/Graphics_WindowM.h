// The main window on SDL2: creation from the header's size (or the parent runner's window after a
// game change) as an OpenGL window that stays hidden until the first present, the message pump, and the
// window procedure. Input events go to the input hooks through the SDL input layer (Files/IO/SDL),
// which the next frame's input update evaluates.
#pragma once
#include "Files/Graphics/Graphics_Window.h"
#include <cstdint>

union SDL_Event;
struct SDL_Window;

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
// Installs the window into the runner's start-up hooks, the precise sleep's pump, the SDL input layer
// and the graphics back end (the window-system operations and the OpenGL device).
void InstallWindowShell();
// The window-system operations of the graphics window on SDL.
void InstallWindowPlatform();
// The clipboard, display and graphics-device services of the platform builtins (Zeph_PlatformM).
void InstallPlatformServices();
