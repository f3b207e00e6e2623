/*
 * Turns touch contacts into keyboard state and supplies the triangles that show the keys on
 * screen. A frame's contacts must be copied in with VirtualKeys_TakeTouchSnapshot before
 * IO_UpdateVirtualKeys runs, because the update uses the copy up. The update compares this frame's
 * hit mask with the last one in g_VirtualKeyHits to tell a press from a hold and a release.
 * Drawing, saving and loading work on the same table, where a key's handle is its position and a
 * flag bit says whether the place is taken.
 */
#include "Files/IO/IO_VirtualKeys.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Value.h"
#include "Files/IO/IO_Coordinates.h"
#include "Files/IO/IO_Input.h"
#include "Files/IO/IO_Platform.h"
#include "Platform/MemoryManager.h"
#include <cstring>

VirtualKey* g_VirtualKeys = nullptr;
int32_t g_VirtualKeyCount = 0;
uint32_t g_VirtualKeyHits = 0;
VirtualKeyDrawHooks g_VirtualKeyDrawHooks = {};

namespace {
TouchSlot s_Snapshot[IO_TOUCH_SLOT_COUNT];
constexpr int32_t kHitBits = 32; // keys from 32 on never react to touches

bool InUse(const VirtualKey& k) {
    return (k.flags & VIRTUAL_KEY_IN_USE) != 0;
}
} // namespace

void VirtualKeys_Init() {
    memset(s_Snapshot, 0, sizeof s_Snapshot);
    g_VirtualKeyHits = 0;
    // The table is allocated once; a later call reuses the block and only wipes it, so handles
    // given out before no longer name a live key.
    if (!g_VirtualKeys)
        g_VirtualKeys = static_cast<VirtualKey*>(
            MemAlloc(sizeof(VirtualKey) * VIRTUAL_KEY_CAPACITY, __FILE__, __LINE__, true));
    memset(g_VirtualKeys, 0, sizeof(VirtualKey) * VIRTUAL_KEY_CAPACITY);
    for (int32_t i = 0; i < VIRTUAL_KEY_CAPACITY; ++i)
        g_VirtualKeys[i].index = static_cast<int16_t>(i);
    g_VirtualKeyCount = VIRTUAL_KEY_CAPACITY;
}

void VirtualKeys_Free() {
    MemFree(g_VirtualKeys);
    // The null pointer makes updating and drawing return early, and the zero count makes the
    // search, delete and clear loops find nothing, so they may still be called after this.
    g_VirtualKeys = nullptr;
    g_VirtualKeyCount = 0;
    g_VirtualKeyHits = 0;
}

int32_t VirtualKey_FindFree() {
    for (int32_t i = 0; i < g_VirtualKeyCount; ++i)
        if (!InUse(g_VirtualKeys[i])) return i;
    return -1;
}

void VirtualKey_Delete(int32_t index) {
    // Only the in-use bit goes; the other fields, the shown bit included, stay until the place is
    // filled again. An index out of range, such as the -1 of a full table, is ignored.
    if (index >= 0 && index < g_VirtualKeyCount) g_VirtualKeys[index].flags &= ~VIRTUAL_KEY_IN_USE;
}

void VirtualKey_ClearAll() {
    for (int32_t i = 0; i < g_VirtualKeyCount; ++i)
        g_VirtualKeys[i].flags &= ~VIRTUAL_KEY_IN_USE;
}

void VirtualKeys_TakeTouchSnapshot(const TouchSlot* slots, int32_t count) {
    // The clamp keeps the copy inside s_Snapshot when the caller has more slots.
    if (count > IO_TOUCH_SLOT_COUNT) count = IO_TOUCH_SLOT_COUNT;
    memcpy(s_Snapshot, slots, sizeof(TouchSlot) * static_cast<size_t>(count));
}

void IO_UpdateVirtualKeys() {
    if (!g_VirtualKeys) return;
    uint32_t hits = 0;
    // The hit mask has 32 bits, so the loops must stop there: shifting 1u by 32 or more is
    // undefined.
    int32_t keys = g_VirtualKeyCount < kHitBits ? g_VirtualKeyCount : kHitBits;
    for (TouchSlot& t : s_Snapshot) {
        if (!(t.state & TOUCH_IN_USE)) continue;
        float gu, gv;
        // Contacts arrive in raw coordinates while the rectangles are in GUI coordinates, so each
        // one is converted before the test.
        IO_RawToGUI(static_cast<float>(t.x), static_cast<float>(t.y), &gu, &gv);
        int32_t u = static_cast<int32_t>(gu), v = static_cast<int32_t>(gv);
        for (int32_t i = 0; i < keys; ++i) {
            const VirtualKey& k = g_VirtualKeys[i];
            // The right and bottom edges are outside: x 10 with right 20 takes 10 to 19, so a key
            // starting at 20 does not share a column with it. Overlapping keys are all hit by one
            // contact.
            if (InUse(k) && k.x <= u && u < k.right && k.y <= v && v < k.bottom) hits |= 1u << i;
        }
        // Without a new snapshot the next update therefore sees no contacts, and held keys are
        // released.
        t.state = 0; // each snapshot is used once
    }
    // A set bit means the key's state flipped since the last update. With hits 011 and the
    // previous mask 001, changed is 010: key 1 is newly pressed and key 0 is merely held.
    uint32_t changed = hits ^ g_VirtualKeyHits;
    for (int32_t i = 0; i < keys; ++i) {
        const VirtualKey& k = g_VirtualKeys[i];
        // The range test also guards the array indexing below, since VirtualKeys_Load takes key
        // codes from the saved block unchecked.
        if (!InUse(k) || k.key <= 0 || k.key >= IO_KEY_COUNT) continue; // code 0 drives nothing
        bool hit = (hits >> i) & 1, change = (changed >> i) & 1;
        // A held key sets keyDown every frame but keyPressed only on the first. Release is written
        // only on a change, so an idle virtual key does not clear a key held on the real keyboard.
        if (hit) {
            g_InputState.keyDown[k.key] = 1;
            if (change) g_InputState.keyPressed[k.key] = 1;
        } else if (change) {
            g_InputState.keyDown[k.key] = 0;
            g_InputState.keyReleased[k.key] = 1;
        }
    }
    g_VirtualKeyHits = hits;
}

int32_t VirtualKeys_BuildVertices(float* xy, int32_t capacity) {
    if (!g_VirtualKeys) return 0;
    int32_t windowW, windowH;
    InputPlatform_WindowSize(&windowW, &windowH);
    int32_t guiW = -1, guiH = -1;
    if (g_VirtualKeyDrawHooks.guiSize) g_VirtualKeyDrawHooks.guiSize(&guiW, &guiH);
    // Each axis falls back to the window size separately when the game set none or no hook is
    // installed.
    if (guiW == -1) guiW = windowW;
    if (guiH == -1) guiH = windowH;
    if (guiW == 0 || guiH == 0) return 0;
    int32_t x1 = 0, y1 = 0, x2 = windowW, y2 = windowH;
    if (g_VirtualKeyDrawHooks.appSurfaceRect) g_VirtualKeyDrawHooks.appSurfaceRect(&x1, &y1, &x2, &y2);
    // The margin is taken off both sides. With a window 1280 wide, x1 at 160 and a GUI width of
    // 640, the span is 960, so a key at x 320 lands at 320 / 640 * 960 + 160 = 640.
    float spanX = static_cast<float>(windowW - 2 * x1), spanY = static_cast<float>(windowH - 2 * y1);
    int32_t n = 0;
    // Capacity counts vertices, so xy needs twice as many floats. A key whose six vertices would
    // not all fit ends the loop.
    for (int32_t i = 0; i < g_VirtualKeyCount && n + 6 <= capacity; ++i) {
        const VirtualKey& k = g_VirtualKeys[i];
        // A deleted key is gone, whether or not it was shown.
        if (!InUse(k) || !(k.flags & VIRTUAL_KEY_SHOWN)) continue;
        float sx1 = static_cast<float>(k.x) / static_cast<float>(guiW) * spanX + static_cast<float>(x1);
        float sx2 = static_cast<float>(k.right) / static_cast<float>(guiW) * spanX + static_cast<float>(x1);
        float sy1 = static_cast<float>(k.y) / static_cast<float>(guiH) * spanY + static_cast<float>(y1);
        float sy2 = static_cast<float>(k.bottom) / static_cast<float>(guiH) * spanY + static_cast<float>(y1);
        const float corners[12] = {sx1, sy1, sx2, sy1, sx2, sy2, sx2, sy2, sx1, sy2, sx1, sy1};
        memcpy(xy + 2 * n, corners, sizeof corners);
        n += 6;
    }
    return n;
}

void IO_DrawVirtualKeys() {
    if (!g_VirtualKeys || !g_VirtualKeyDrawHooks.triangles) return;
    // Room for a full table: six vertices of two floats for each key.
    float xy[VIRTUAL_KEY_CAPACITY * 12];
    int32_t n = VirtualKeys_BuildVertices(xy, VIRTUAL_KEY_CAPACITY * 6);
    if (n == 0) return;
    if (g_VirtualKeyDrawHooks.beginWindowDraw) g_VirtualKeyDrawHooks.beginWindowDraw();
    g_VirtualKeyDrawHooks.triangles(xy, n, 0xFFFFFFFFu);
    if (g_VirtualKeyDrawHooks.endWindowDraw) g_VirtualKeyDrawHooks.endWindowDraw();
}

// ---------------------------------------------------------------------------------------------
// Saved games: the marker, the count, then each key's fields.

namespace {
bool Put(IBuffer* b, int32_t type, double v) {
    RValue value;
    InitReal(&value, v);
    return b->Write(type, &value) == 0;
}
// A value of the block; a read past its end sets *ended.
int32_t Get(IBuffer* b, int32_t type, bool* ended = nullptr) {
    // The flag is only ever set, never cleared, so a caller can make a run of reads and test it
    // once at the end.
    RValue value;
    InitReal(&value, 0);
    if (b->Read(type, &value) != 0 && ended) *ended = true;
    int32_t v = ValueToInt32(&value);
    FreeValue(&value);
    return v;
}
constexpr int32_t kRecordWords = 10;
} // namespace

bool VirtualKeys_Save(IBuffer* buffer) {
    bool ok = Put(buffer, BUFFER_S32, VIRTUAL_KEY_SAVE_MARKER);
    // After VirtualKeys_Free the count is 0, so just the marker and a zero are written, which
    // VirtualKeys_Load accepts.
    ok = ok && Put(buffer, BUFFER_S32, g_VirtualKeyCount);
    for (int32_t i = 0; i < g_VirtualKeyCount && ok; ++i) {
        const VirtualKey& k = g_VirtualKeys[i];
        ok = Put(buffer, BUFFER_S16, static_cast<int16_t>(k.flags)) && Put(buffer, BUFFER_S16, k.index);
        // This order is the saved format and must match the pointer list in VirtualKeys_Load. A
        // key takes two 16-bit values and ten 32-bit ones, 44 bytes of data.
        const int32_t words[kRecordWords] = {k.x,      k.y,        k.right,    k.bottom, k.width,
                                             k.height, k.state[0], k.state[1], k.key,    k.button};
        for (int32_t w : words)
            ok = ok && Put(buffer, BUFFER_S32, w);
    }
    return ok;
}

bool VirtualKeys_Load(IBuffer* buffer) {
    if (Get(buffer, BUFFER_S32) != VIRTUAL_KEY_SAVE_MARKER) return false;
    int32_t count = Get(buffer, BUFFER_S32);
    if (!g_VirtualKeys && count <= 0) return true; // no table and no keys: nothing to hold
    if (!g_VirtualKeys) VirtualKeys_Init();
    // Keys in use before the load must not survive it when the save holds fewer.
    VirtualKey_ClearAll();
    // The table holds 128 keys: records beyond them are read past, so what follows stays in step. A
    // record the block ends inside is not taken.
    bool ended = false;
    for (int32_t i = 0; i < count && !ended; ++i) {
        VirtualKey k{};
        k.flags = static_cast<uint16_t>(Get(buffer, BUFFER_S16, &ended));
        k.index = static_cast<int16_t>(Get(buffer, BUFFER_S16, &ended));
        int32_t* words[kRecordWords] = {&k.x,      &k.y,        &k.right,    &k.bottom, &k.width,
                                        &k.height, &k.state[0], &k.state[1], &k.key,    &k.button};
        for (int32_t* w : words)
            *w = Get(buffer, BUFFER_S32, &ended);
        if (i < VIRTUAL_KEY_CAPACITY && !ended) {
            k.index = static_cast<int16_t>(i); // a key's handle is its place in the table
            g_VirtualKeys[i] = k;
        }
    }
    return true;
}
