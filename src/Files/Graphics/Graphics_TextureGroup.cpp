// Texture groups: the TGIN reader, group state and status, page file names and the information
// panel.
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Code/Code_Console.h"
#include "Files/Graphics/Graphics_DebugText.h"
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/MemoryManager.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

// Keeps the table of texture groups read from the data file and answers which group holds a
// texture, how far a group is loaded and which file a page is in. TextureGroup_Load fills the
// table with lists of TXTR indices, TextureGroup_RemapTextures turns these into texture ids, and
// TextureGroup_MarkDefault then tells each texture its group. Lookups by id and state updates
// depend on that remapping. TextureGroup_UpdateState refreshes the flags from which
// TextureGroup_GetStatus, and through it the panel, reports progress.
std::atomic<uint32_t> g_DebugFlags{0};

namespace {
// The lookups return pointers into this vector, so they go stale at TextureGroup_FreeAll and
// therefore at the next TextureGroup_Load.
std::vector<TextureGroup> s_Groups;

bool IsDefaultName(const char* name) {
    return name && strncmp(name, "__ZP__", 6) == 0;
}
} // namespace

int32_t TextureGroup_Count() {
    return static_cast<int32_t>(s_Groups.size());
}

TextureGroup* TextureGroup_Get(int32_t index) {
    return index >= 0 && index < TextureGroup_Count() ? &s_Groups[index] : nullptr;
}

// Only the texture lists are allocated for the groups; names and the other lists point into the
// data file.
void TextureGroup_FreeAll() {
    for (TextureGroup& g : s_Groups)
        MemFree(g.textures);
    s_Groups.clear();
}

// TGIN: u32 version (0 or 1), u32 count, count u32 offsets of entries {name, directory, extension,
// load type, texture list, sprite list, font list, tileset list}; each list a u32 count and values.
bool TextureGroup_Load(const uint8_t* payload, uint32_t length, const uint8_t* image, uint64_t imageSize) {
    TextureGroup_FreeAll();
    FormReader r(image, imageSize);
    const uint64_t at = r.OffsetOf(payload);
    if (length < 8) return false;
    if (r.S32(at, "texture group version") > 1) {
        DebugConsole->Output("TextureGroup_Load: version %d is not known\n", r.S32(at, "version"));
        return false;
    }
    uint32_t count = r.U32(at + 4, "texture group count");
    // The count is checked before it sizes anything, in 64 bits so that the product cannot wrap: 3
    // groups need a length of at least 20.
    if (4ull * count > length - 8u) return false;
    s_Groups.reserve(count);
    for (uint32_t i = 0; i < count && r.ok(); ++i) {
        uint32_t e = r.U32(at + 8 + 4ull * i, "texture group");
        if (!r.Span(e, 32, "texture group")) break;
        TextureGroup g = {};
        uint32_t name = r.U32(e, "name"), dir = r.U32(e + 4, "directory"), ext = r.U32(e + 8, "extension");
        g.name = name ? r.Text(name, "group name") : nullptr;
        g.directory = dir ? r.Text(dir, "group directory") : nullptr;
        g.extension = ext ? r.Text(ext, "group extension") : nullptr;
        g.loadType = r.S32(e + 12, "load type");
        g.loaded = g.loadType == 0;
        const uint8_t** lists[3] = {&g.sprites, &g.fonts, &g.tilesets};
        int32_t* counts[4] = {&g.textureCount, &g.spriteCount, &g.fontCount, &g.tilesetCount};
        for (int k = 0; k < 4; ++k) {
            uint32_t list = r.U32(e + 16 + 4 * k, "group list");
            uint32_t n = r.U32(list, "group list count");
            const uint8_t* values = r.Span(list + 4ull, 4ull * n, "group list");
            if (!values || n > 0x7FFFFFFF) break;
            *counts[k] = static_cast<int32_t>(n);
            if (k == 0) {
                // Copied because remapping rewrites this list, while the other three are only read
                // in place. The 4 extra bytes keep the size above zero for an empty list.
                g.textures = static_cast<int32_t*>(MemAlloc(4ull * n + 4, __FILE__, __LINE__, true));
                memcpy(g.textures, values, 4ull * n);
            } else {
                *lists[k - 1] = values;
            }
        }
        // Added even when one of its lists could not be read, so that the cleanup below frees its
        // texture list too.
        s_Groups.push_back(g);
        if (!r.ok()) break;
    }
    if (!r.ok()) {
        DebugConsole->Output("TextureGroup_Load: %s\n", r.error());
        TextureGroup_FreeAll();
        return false;
    }
    // Pages read before the groups (a file written in another order) are bound now.
    if (Texture_TXTRCount() > 0) {
        // Remapping goes first, because TextureGroup_MarkDefault looks textures up by id.
        TextureGroup_RemapTextures();
        TextureGroup_MarkDefault();
    }
    return true;
}

// Works in place, so it may run only once per load: a second pass would take texture ids for TXTR
// indices.
void TextureGroup_RemapTextures() {
    for (TextureGroup& g : s_Groups)
        for (int32_t i = 0; i < g.textureCount; ++i)
            g.textures[i] = Texture_FromTXTRIndex(g.textures[i]);
}

void TextureGroup_MarkDefault() {
    for (int32_t gi = 0; gi < TextureGroup_Count(); ++gi) {
        const TextureGroup& g = s_Groups[gi];
        for (int32_t i = 0; i < g.textureCount; ++i)
            if (TextureEntry* e = GR_Texture_GetIfValid(g.textures[i])) {
                // A texture listed in several groups keeps the last one, whereas
                // TextureGroup_FindBySprite returns the first.
                e->group = gi;
                e->defaultGroup = IsDefaultName(g.name);
            }
    }
}

TextureGroup* TextureGroup_Find(const char* name, int32_t* index) {
    if (index) *index = -1;
    if (!name) return nullptr;
    for (int32_t i = 0; i < TextureGroup_Count(); ++i)
        if (s_Groups[i].name && strcasecmp(s_Groups[i].name, name) == 0) {
            if (index) *index = i;
            return &s_Groups[i];
        }
    return nullptr;
}

TextureGroup* TextureGroup_FindBySprite(int32_t textureId, int32_t* index) {
    if (index) *index = -1;
    for (int32_t gi = 0; gi < TextureGroup_Count(); ++gi) {
        const TextureGroup& g = s_Groups[gi];
        if (std::find(g.textures, g.textures + g.textureCount, textureId) != g.textures + g.textureCount) {
            if (index) *index = gi;
            return &s_Groups[gi];
        }
    }
    return nullptr;
}

void TextureGroup_UpdateState(int32_t group) {
    TextureGroup* g = TextureGroup_Get(group);
    if (!g) return;
    // Starts from success and takes it back page by page, so a group without pages counts as
    // loaded and fetched.
    g->loaded = g->fetched = true;
    g->failed = false;
    for (int32_t i = 0; i < g->textureCount; ++i) {
        TextureEntry* e = GR_Texture_GetIfValid(g->textures[i]);
        // One page without a texture of its own settles both flags, so the scan ends there.
        if (!e || !e->texture || e->borrowed) {
            if (e && e->loadError) g->failed = true;
            g->loaded = g->fetched = false;
            break;
        }
        if (e->loadError) g->failed = true;
        // Missing device objects rule out only fetched. The scan goes on, since a later page can
        // still clear loaded.
        if (!e->texture->device) g->fetched = false;
    }
}

int32_t TextureGroup_GetStatus(int32_t group) {
    TextureGroup* g = TextureGroup_Get(group);
    if (!g) return -1;
    if (g->fetched) return 3;
    TextureLoadManager::Lock();
    // Kind 0 matches prefetch and plain requests alike, and the result is kept in a flag so that
    // the lock covers only the search.
    bool requested = TextureLoadManager::FindGroupRequest(group, 0) >= 0;
    TextureLoadManager::Unlock();
    // A loaded group whose request is still pending, as during a prefetch, reports 2 rather than
    // 1.
    if (requested) return g->loaded ? 2 : 1;
    return g->loaded ? 2 : 0;
}

bool TextureGroup_PageFileName(int32_t textureId, char* out, int32_t size) {
    TextureEntry* e = GR_Texture_Entry(textureId);
    if (!e || size <= 0) return false;
    const TextureGroup* g = TextureGroup_Get(e->group);
    const char* ext = g && g->extension ? g->extension : "";
    int n;
    // Directory "pages", name "level", file number 2 and extension ".png" give
    // "pages/level_2.png"; without the directory it is "level_2.png".
    if (g && g->directory && g->directory[0])
        n = snprintf(out, static_cast<size_t>(size), "%s/%s_%d%s", g->directory, g->name ? g->name : "",
                     e->fileNumber, ext);
    else if (g)
        n = snprintf(out, static_cast<size_t>(size), "%s_%d%s", g->name ? g->name : "", e->fileNumber, ext);
    else
        n = snprintf(out, static_cast<size_t>(size), "texture_%d.zptex", e->txtrIndex);
    // snprintf returns the length the whole name needs, so a name of 16 characters fails with size
    // 16, as the closing zero has no room.
    return n >= 0 && n < size;
}

void TextureGroup_DrawInfoPanel() {
    static const char* const kStatus[] = {"Unloaded", "Loading", "Loaded", "Fetched"};
    float column = 200;
    // Measures the same groups that get a row below, so the status column clears the longest name
    // and never starts left of 210.
    for (const TextureGroup& g : s_Groups)
        if (g.name && !IsDefaultName(g.name)) column = std::max(column, 20.0f + DebugText_Width(g.name));
    const float h = DebugText_LineHeight();
    DebugText_PrintOutlined(10, 100, 0xFF000000u, 0xFFFFFFFFu, "Texture Group Info");
    DebugText_PrintOutlined(10, 100 + 2 * h, 0xFF000000u, 0xFFFFFFFFu, "Name:");
    DebugText_PrintOutlined(column + 10, 100 + 2 * h, 0xFF000000u, 0xFFFFFFFFu, "Status:");
    float y = 100 + 3 * h;
    for (int32_t i = 0; i < TextureGroup_Count(); ++i) {
        const TextureGroup& g = s_Groups[i];
        // Skipped groups leave y alone, so the rows have no gaps.
        if (!g.name || IsDefaultName(g.name)) continue;
        int32_t status = TextureGroup_GetStatus(i);
        DebugText_PrintOutlined(10, y, 0xFF000000u, 0xFFFFFFFFu, "%s", g.name);
        DebugText_PrintOutlined(column + 10, y, 0xFF000000u, 0xFFFFFFFFu, "%s",
                                status >= 0 && status <= 3 ? kStatus[status] : "Unknown");
        y += h;
    }
}
