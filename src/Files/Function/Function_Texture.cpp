// Texture and texture group builtins: which texture pages are resident on the device, what the
// data file's texture groups hold, loading and unloading the groups kept in files beside it, the
// loading mode, and log lines for every texture made or dropped.
#include <cstring>
#include <vector>
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_ArrayResult.h"
#include "Files/Function/Function_Sprite.h"
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Sprite/Sprite_Table.h"

namespace {

// The group a string argument names, or null with the message (a format with one %s) printed.
TextureGroup* GroupArg(RValue* a, int32_t* index, const char* missing) {
    // Text that can't be had as a string leaves `name` null. The lookup is then skipped and
    // `*index` keeps what the caller put there, which is -1 in the callers here.
    const char* name = ArgString(a, 0);
    TextureGroup* g = name ? TextureGroup_Find(name, index) : nullptr;
    // A null `missing` makes the lookup silent, as GroupList wants it. An absent name is printed
    // as empty text, since a null pointer must not reach %s.
    if (!g && missing) DebugConsole->Output(missing, name ? name : "");
    return g;
}

// Prefetch, flush and ready take either a texture id or a group name in the same argument, and
// this test picks the path. Anything that is not a string is read as an id.
bool IsString(const RValue* v) {
    return v->Kind() == KIND_STRING;
}

// The common filter for Flush and Ready: an entry passes only when it is in use, has a texture and
// does not borrow it. Callers may therefore use `e->texture` without a further test.
TextureEntry* Loaded(int32_t id) {
    TextureEntry* e = GR_Texture_GetIfValid(id);
    return e && e->inUse && e->texture && !e->borrowed ? e : nullptr;
}

// Goes through GR_Texture_Get instead of Loaded, so an entry that Loaded would turn down is still
// asked for. The texture is tested again afterwards, because the call may leave none, and a
// borrowed one is not prefetched.
void Fetch(int32_t id) {
    TextureEntry* e = GR_Texture_Get(id, false, true, false, true);
    if (e && e->texture && !e->borrowed) GPUTexture_Prefetch(e->texture);
}

void Flush(int32_t id) {
    if (TextureEntry* e = Loaded(id)) GPUTexture_Flush(e->texture);
}

// Having a texture object is not enough; its `device` member must be set as well. Borrowed
// textures count as not ready, because Loaded filters them out.
bool Ready(int32_t id) {
    TextureEntry* e = Loaded(id);
    return e && e->texture->device;
}

void F_TextureDebugMessages(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    // The level is kept as given, while the flag only tells whether it differs from 0. Levels 1
    // and 2 both turn messages on, and 0 turns them off.
    g_TextureDebugLevel = ArgInt32(a, 0);
    g_TextureDebugMessages = g_TextureDebugLevel != 0;
    InitReal(&r, -1);
}

void F_TexturePrefetch(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    InitReal(&r, -1);
    if (!IsString(&a[0])) {
        int32_t id = ArgInt32(a, 0);
        Fetch(id);
        // A single texture can change the state of the group it belongs to, so the state is
        // brought up to date after the fetch.
        GR_Texture_UpdateGroupState(id);
        return;
    }
    int32_t index = -1;
    TextureGroup* g = GroupArg(a, &index, "texture_prefetch(): Texture group %s not found\n");
    if (!g) return;
    for (int32_t i = 0; i < g->textureCount; ++i)
        Fetch(g->textures[i]);
    // Done once after the loop, when the whole group has been fetched, and not per texture as on
    // the id path.
    TextureGroup_UpdateState(index);
}

void F_TextureFlush(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    InitReal(&r, -1);
    if (!IsString(&a[0])) {
        int32_t id = ArgInt32(a, 0);
        // The cancel comes before the flush, so that a load still under way for this texture is
        // dealt with before its device copy is dropped.
        TextureLoadManager::CancelTexture(id, true);
        Flush(id);
        return;
    }
    int32_t index = -1;
    TextureGroup* g = GroupArg(a, &index, "texture_flush(): Texture group %s not found\n");
    if (!g) return;
    // The group's own load is cancelled first, then each texture's, and each texture is flushed
    // right after its cancel. The second argument is false here but true on the single id path.
    TextureLoadManager::CancelGroup(index, false);
    for (int32_t i = 0; i < g->textureCount; ++i) {
        TextureLoadManager::CancelTexture(g->textures[i], false);
        Flush(g->textures[i]);
    }
}

void F_TextureIsReady(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    InitReal(&r, 0);
    // An id is answered at once with 1 or 0. The 0 written above stands for an unknown group and
    // for a group with a texture that is not ready.
    if (!IsString(&a[0])) return InitReal(&r, Ready(ArgInt32(a, 0)) ? 1 : 0);
    int32_t index = -1;
    TextureGroup* g = GroupArg(a, &index, "texture_is_ready(): Texture group %s not found\n");
    if (!g) return;
    for (int32_t i = 0; i < g->textureCount; ++i)
        if (!Ready(g->textures[i])) return;
    // Reached only when no texture failed the test, so one missing page out of ten gives 0, and a
    // group without textures gives 1.
    InitReal(&r, 1);
}

void F_TextureGroupGetNames(RValue& r, CInstance*, CInstance*, int, RValue*) {
    std::vector<ArrayResultItem> names;
    for (int32_t i = 0; i < TextureGroup_Count(); ++i) {
        const TextureGroup* g = TextureGroup_Get(i);
        // A group without a name still adds an empty string, so that position i in the array stays
        // group i.
        names.push_back({0, g && g->name ? g->name : ""});
    }
    Array_CreateFromValues(&r, (int32_t)names.size(), names.data());
}

// One of the group's lists as an array of numbers; an unknown group gives an empty array.
void GroupList(RValue& r, int argc, RValue* a, const char* builtin, int which) {
    // `which` selects the list: 0 textures, 1 sprites, 2 fonts, 3 tilesets. The wrong argument
    // count raises a script error and leaves -1, not an array.
    if (argc != 1) {
        InitReal(&r, -1);
        return RaiseScriptError("%s() - needs the name of the texture group", builtin);
    }
    int32_t index = -1;
    const TextureGroup* g = GroupArg(a, &index, nullptr);
    std::vector<double> items;
    if (g && which == 0) {
        for (int32_t i = 0; i < g->textureCount; ++i)
            items.push_back(g->textures[i]);
    } else if (g) {
        // Unlike the texture ids, these three lists are plain bytes holding 32-bit values one
        // after another. A null list gives an empty array whatever its count says.
        const uint8_t* list = which == 1 ? g->sprites : which == 2 ? g->fonts : g->tilesets;
        int32_t count = which == 1 ? g->spriteCount : which == 2 ? g->fontCount : g->tilesetCount;
        for (int32_t i = 0; list && i < count; ++i) {
            uint32_t v;
            // Copied byte by byte because a byte pointer need not be aligned for a 32-bit read.
            // Entry 3, for example, is taken from bytes 12 to 15.
            memcpy(&v, list + (size_t)i * 4, 4);
            items.push_back(v);
        }
    }
    Array_CreateFromReals(&r, (int32_t)items.size(), items.data());
}

void F_TextureGroupGetTextures(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    GroupList(r, argc, a, "texturegroup_get_textures", 0);
}
void F_TextureGroupGetSprites(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    GroupList(r, argc, a, "texturegroup_get_sprites", 1);
}
void F_TextureGroupGetFonts(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    GroupList(r, argc, a, "texturegroup_get_fonts", 2);
}
void F_TextureGroupGetTilesets(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    GroupList(r, argc, a, "texturegroup_get_tilesets", 3);
}

void F_TextureGroupGetStatus(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    // The -1 stands when the argument is not a string or names no group. A negative status from
    // the lookup is also logged and then returned as it is.
    InitReal(&r, -1);
    if (!IsString(&a[0])) return;
    int32_t index = -1;
    if (!GroupArg(a, &index, "texturegroup_load(): Texture group %s not found\n")) return;
    int32_t status = TextureGroup_GetStatus(index);
    if (status < 0)
        DebugConsole->Output("texturegroup_load(): Texture group %s status can't be determined\n",
                             ArgString(a, 0));
    InitReal(&r, status);
}

void F_TextureGroupLoad(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    InitReal(&r, -1);
    if (argc < 1 || !IsString(&a[0])) return;
    int32_t index = -1;
    if (!GroupArg(a, &index, "texturegroup_load(): Texture group \"%s\" not found\n")) return;
    // The second argument is optional, and leaving it out means prefetching.
    const bool prefetch = argc < 2 || ArgBool(a, 1);
    // The result turns from -1 to 0 only when the manager accepts the load. Whether it runs
    // asynchronously comes from the manager's shared setting, not from an argument.
    if (TextureLoadManager::LoadGroup(index, prefetch, TextureLoadManager::s_Asynchronous)) InitReal(&r, 0);
}

void F_TextureGroupUnload(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    InitReal(&r, -1);
    if (!IsString(&a[0])) return;
    int32_t index = -1;
    if (!GroupArg(a, &index, "texturegroup_load(): Texture group %s not found\n")) return;
    // As with loading, 0 means the manager reported success, and -1 covers a non-string argument,
    // an unknown group and a refusal.
    if (TextureLoadManager::UnloadGroup(index)) InitReal(&r, 0);
}

void F_TextureGroupSetMode(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    InitReal(&r, -1);
    // Each setting changes only if its argument was passed, so a call with one argument leaves
    // debug and the fallback sprite alone. The first is stored inverted: true turns on-demand
    // loading off.
    if (argc >= 1) TextureLoadManager::s_OnDemand = !ArgBool(a, 0);
    if (argc >= 2) TextureLoadManager::SetDebug(ArgBool(a, 1));
    if (argc >= 3) {
        int32_t sprite = ArgInt32(a, 2);
        if (!Sprite_Exists(sprite)) {
            DebugConsole->Output(
                "texturegroup_mode: Specified sprite %d does not exist, switching back to default\n", sprite);
            // An unknown sprite resets the fallback to -1 and does not keep the earlier one.
            sprite = -1;
        }
        TextureLoadManager::s_FallbackSprite = sprite;
    }
}

} // namespace

// The number is the argument count, with -1 for the two builtins that take optional arguments;
// those two look at `argc` themselves before they read `args`.
void RegisterTextureFunctions() {
    AddBuiltinFunction("texture_is_ready", F_TextureIsReady, 1, false);
    AddBuiltinFunction("texture_prefetch", F_TexturePrefetch, 1, false);
    AddBuiltinFunction("texture_flush", F_TextureFlush, 1, false);
    AddBuiltinFunction("texturegroup_get_textures", F_TextureGroupGetTextures, 1, false);
    AddBuiltinFunction("texturegroup_get_sprites", F_TextureGroupGetSprites, 1, false);
    AddBuiltinFunction("texturegroup_get_fonts", F_TextureGroupGetFonts, 1, false);
    AddBuiltinFunction("texturegroup_get_tilesets", F_TextureGroupGetTilesets, 1, false);
    AddBuiltinFunction("texturegroup_get_names", F_TextureGroupGetNames, 0, false);
    AddBuiltinFunction("texturegroup_load", F_TextureGroupLoad, -1, false);
    AddBuiltinFunction("texturegroup_unload", F_TextureGroupUnload, 1, false);
    AddBuiltinFunction("texturegroup_get_status", F_TextureGroupGetStatus, 1, false);
    AddBuiltinFunction("texturegroup_set_mode", F_TextureGroupSetMode, -1, false);
    AddBuiltinFunction("texture_debug_messages", F_TextureDebugMessages, 1, false);
}
