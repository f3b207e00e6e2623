// Virtual keys: rectangles in GUI coordinates that act as keyboard keys while a touch contact (or
// the mouse's left button, which also holds a touch slot) is inside them. The table is serviced from
// IO_Update, drawn after the frame body, freed at room end and kept in saved games.
#pragma once
#include <cstdint>

class IBuffer;
struct TouchSlot;

constexpr int32_t VIRTUAL_KEY_CAPACITY = 128;
constexpr int32_t VIRTUAL_KEY_SAVE_MARKER = 852;
constexpr uint16_t VIRTUAL_KEY_IN_USE = 1, VIRTUAL_KEY_SHOWN = 2;

struct VirtualKey {
    uint16_t flags;
    int16_t index;
    int32_t x, y;
    int32_t right, bottom; // exclusive
    int32_t width, height;
    int32_t state[2]; // cleared when added; kept in saved games
    int32_t key;      // the key code it drives
    int32_t button;   // a key of code 0 drives nothing (the builtins leave this 0)
};

extern VirtualKey* g_VirtualKeys; // null until IO_Init
extern int32_t g_VirtualKeyCount;
extern uint32_t g_VirtualKeyHits; // keys 0..31 hit by a touch in the last frame

void VirtualKeys_Init();
void VirtualKeys_Free();
// First key not in use, or -1 when all are.
int32_t VirtualKey_FindFree();
void VirtualKey_Delete(int32_t index);
void VirtualKey_ClearAll();
void VirtualKeys_TakeTouchSnapshot(const TouchSlot* slots, int32_t count);
void IO_UpdateVirtualKeys();
void IO_DrawVirtualKeys();
// False when a write failed.
bool VirtualKeys_Save(IBuffer* buffer);
// False (nothing read beyond the marker) when the marker is not 852.
bool VirtualKeys_Load(IBuffer* buffer);

// Where the shown keys are drawn: two white triangles per key, in window pixels. The graphics back
// end installs these; without them nothing is drawn.
struct VirtualKeyDrawHooks {
    void (*beginWindowDraw)();
    void (*triangles)(const float* xy, int32_t vertexCount, uint32_t colour);
    void (*endWindowDraw)();
    // The GUI size the game set (-1 when unset) and the application surface's window rectangle.
    void (*guiSize)(int32_t* width, int32_t* height);
    void (*appSurfaceRect)(int32_t* x1, int32_t* y1, int32_t* x2, int32_t* y2);
};
extern VirtualKeyDrawHooks g_VirtualKeyDrawHooks;
// The window-pixel vertices of the shown keys (six per key), as IO_DrawVirtualKeys draws them.
int32_t VirtualKeys_BuildVertices(float* xy, int32_t capacity);
