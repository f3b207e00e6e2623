// The texture, surface and shader builtins that stand on the draw state alone, and the routine of
// the builtins whose subsystem is not part of this build yet.
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_ArrayResult.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include <climits>

// These builtins answer questions about textures, surfaces and shaders from the display layer and
// the texture services in the draw state. A texture argument is either an id in the texture table
// or the address of a page entry, and Texture_ArgId turns both into a table id. Each service
// pointer is tested before it is called, so without the service a query falls back to a neutral
// answer and an action does nothing.
GFX_BUILTIN(F_NotAvailable) {
    RaiseScriptError("%s() is not available in this build", BuiltinNameOrUnknown(g_CurrentBuiltin));
}

GFX_BUILTIN(F_SurfaceCreateExt) {
    RaiseScriptError("surface_create_ext() not supported");
    InitReal(&result, -1);
}

GFX_BUILTIN(F_SurfaceFormatIsSupported) {
    InitReal(&result, GR_D3D_IsFormatRenderable(ArgInt32(args, 0)) ? 1 : 0);
}

GFX_BUILTIN(F_ShadersAreSupported) {
    InitReal(&result, GR_D3D_ShadersSupported() ? 1 : 0);
}

GFX_BUILTIN(F_TextureGlobalScale) {
    const int32_t scale = ArgInt32(args, 0);
    // Clearing the lowest set bit leaves zero only for a power of two: 8 & 7 is 0 and passes, 6 &
    // 5 is 4 and is refused. Zero would pass that test too, so it is ruled out first.
    if (scale <= 0 || (scale & (scale - 1)) != 0) {
        RaiseScriptError(
            "texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)");
        return;
    }
    if (g_DrawTextureServices.setGlobalScale) g_DrawTextureServices.setGlobalScale(scale);
}

// A value below the table's capacity is an id, anything from there up is taken as an entry
// address, and -1 and 0 are never addresses. isEntry reports this range test alone, so it can be
// true while the function returns -1 because the address did not resolve.
int32_t Texture_ArgId(RValue* args, int i, bool* isEntry) {
    const intptr_t value = ArgPtrOrNumber(args, i);
    const DrawTextureServices& t = g_DrawTextureServices;
    const int32_t capacity = t.tableCapacity ? t.tableCapacity() : 0;
    const bool entry = value != -1 && value != 0 && value >= capacity;
    if (isEntry) *isEntry = entry;
    if (!entry) return value >= 0 && value <= INT32_MAX ? static_cast<int32_t>(value) : -1;
    DrawPageEntry e;
    return t.pageEntry && t.pageEntry(value, &e) ? e.texture : -1; // never used as an entry unless it is one
}

namespace {

void Coverage(RValue& result, RValue* args, bool height) {
    float w = 1, h = 1;
    const int32_t id = Texture_ArgId(args, 0, nullptr);
    if (id == -1 || !g_DrawTextureServices.coverage || !g_DrawTextureServices.coverage(id, &w, &h)) w = h = 1;
    InitReal(&result, height ? h : w);
}

void Prepare(RValue* args) {
    const int32_t id = Texture_ArgId(args, 0, nullptr);
    if (id != -1 && g_DrawTextureServices.prepare) g_DrawTextureServices.prepare(id);
}

} // namespace

GFX_BUILTIN(F_TextureGetWidth) {
    Coverage(result, args, false);
}
GFX_BUILTIN(F_TextureGetHeight) {
    Coverage(result, args, true);
}
// Loading and priority both make the texture usable now; the priority is not kept.
GFX_BUILTIN(F_TexturePreload) {
    Prepare(args);
}

void Texture_UVs(RValue* result, const DrawPageEntry* e) {
    // This is the answer for a plain id or an unknown size: the full 0 to 1 rectangle, no offset,
    // and nothing cropped.
    double uvs[8] = {0, 0, 1, 1, 0, 0, 1, 1};
    const DrawTextureServices& t = g_DrawTextureServices;
    int32_t ow = 0, oh = 0;
    if (e && t.originalSize && t.originalSize(e->texture, &ow, &oh) && ow > 0 && oh > 0) {
        // On a page 512 wide, an entry at x 128 with width 64 gets 0.25 as its left edge and 0.375
        // as its right.
        const float rw = 1.0f / static_cast<float>(ow), rh = 1.0f / static_cast<float>(oh);
        uvs[0] = static_cast<float>(e->x) * rw;
        uvs[1] = static_cast<float>(e->y) * rh;
        uvs[2] = static_cast<float>(e->x + e->w) * rw;
        uvs[3] = static_cast<float>(e->y + e->h) * rh;
        uvs[4] = e->xOffset;
        uvs[5] = e->yOffset;
        uvs[6] = static_cast<float>(e->cropWidth) * (1.0f / static_cast<float>(e->originalWidth));
        uvs[7] = static_cast<float>(e->cropHeight) * (1.0f / static_cast<float>(e->originalHeight));
    }
    Array_CreateFromReals(result, 8, uvs);
}

GFX_BUILTIN(F_TextureGetUVs) {
    const intptr_t texture = ArgPtrOrNumber(args, 0);
    const DrawTextureServices& t = g_DrawTextureServices;
    const int32_t capacity = t.tableCapacity ? t.tableCapacity() : 0;
    DrawPageEntry e;
    // The range test matches Texture_ArgId, but the whole entry is needed here and not just its
    // texture.
    const bool entry =
        texture != -1 && texture != 0 && texture >= capacity && t.pageEntry && t.pageEntry(texture, &e);
    Texture_UVs(&result, entry ? &e : nullptr);
}
