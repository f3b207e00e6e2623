// Fuzz target: the SPRT chunk reader over arbitrary bytes. The input is a data file; its first
// SPRT chunk (or, without one, everything after the first 8 bytes) is read as the sprite table.
// Every input must end in a clean success or a clean failure: no read outside the image, no hang.
#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Sprite/Sprite_Load.h"
#include "Files/Sprite/Sprite_Mask.h"
#include "Platform/MemoryManager.h"
#include <algorithm>
#include <climits>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        g_ConsoleStdoutOff = true;
        g_ErrorDialogOff = true;
        Skeleton_Install(); // skeleton sprite entries read their blocks
        return true;
    }();
    (void)once;
    if (size < 8) return 0;
    uint8_t* image = static_cast<uint8_t*>(MemAlloc(size, __FILE__, __LINE__, true));
    memcpy(image, data, size);
    uint64_t at = 8, length = size - 8;
    for (uint64_t i = 0; i + 8 <= size; i += 4)
        if (memcmp(image + i, "SPRT", 4) == 0) {
            uint32_t n = image[i + 4] | image[i + 5] << 8 | image[i + 6] << 16 | (uint32_t)image[i + 7] << 24;
            if (n <= size - i - 8) {
                at = i + 8;
                length = n;
                break;
            }
        }
    g_GameData.image = image;
    g_GameData.size = size;
    Sprite_ResetPageLookup();
    Sprite_LoadChunk(image + at, (uint32_t)length, image, size);
    for (int32_t i = 0; i < Sprite_Count(); ++i)
        if (CSprite* s = Sprite_Get(i)) {
            // What collision reads of every sprite: its masks and box.
            const int32_t right = (int32_t)std::max<int64_t>((int64_t)s->width - 1, INT32_MIN);
            const int32_t bottom = (int32_t)std::max<int64_t>((int64_t)s->height - 1, INT32_MIN);
            for (int32_t f = 0; f < 3; ++f)
                s->MaskPointSet(right, bottom, s->GetMaskBits(f));
            SpriteBox b;
            s->GetScaledBBox(&b, 2, -1);
        }
    Sprite_FreeAll();
    GR_Texture_FreeAll(); // the vector sprites' gradient and bitmap textures
    g_GameData.image = nullptr;
    g_GameData.size = 0;
    Sprite_ResetPageLookup();
    ScriptError_Reset();
    MemFree(image);
    return 0;
}
