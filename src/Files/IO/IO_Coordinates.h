// Window points in room, view and GUI coordinates, for the mouse builtins, the mouse variables and
// the gesture events. The graphics back end owns the real mappings (its views, cameras and the GUI
// transform) and installs them here; until then the room's views map their ports onto their view
// rectangles, a room without views is stretched over the window, and the GUI layer is the window.
#pragma once
#include <cstdint>

struct InputViewHooks {
    // Window point -> room point through the topmost screen view under it (or the room stretched).
    void (*toRoom)(int32_t x, int32_t y, int32_t* roomX, int32_t* roomY);
    // Window point -> room point through one view (-1: as toRoom).
    void (*toView)(int32_t view, int32_t x, int32_t y, int32_t* roomX, int32_t* roomY);
    // The topmost visible view whose port holds the point, or -1.
    int32_t (*viewAtPoint)(int32_t x, int32_t y);
    // Window point -> GUI layer point.
    void (*rawToGUI)(float x, float y, float* guiX, float* guiY);
};
extern InputViewHooks g_InputViewHooks;

void IO_WindowToRoom(int32_t x, int32_t y, int32_t* roomX, int32_t* roomY);
void IO_WindowToView(int32_t view, int32_t x, int32_t y, int32_t* roomX, int32_t* roomY);
int32_t IO_ViewAtPoint(int32_t x, int32_t y);
void IO_RawToGUI(float x, float y, float* guiX, float* guiY);
// Start-up: the input side maps window points through the views the graphics window recorded, and
// the graphics window reads the mouse (positions, lock, movement) from the input state. Shutdown
// takes back what start-up installed.
void IO_InstallWindowServices();
void IO_RemoveWindowServices();
// The room position of mouse device 0..9 (0 for other devices; window position without a room).
int32_t IO_GetRoomMouseX(int32_t device);
int32_t IO_GetRoomMouseY(int32_t device);
