// The texture table: slots, creation, preparation with fallbacks, freeing, the TXTR reader and
// the page-entry registry.
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Code/Code_Console.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Bitmap.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_EmbeddedImage.h"
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/MemoryManager.h"
#include <algorithm>
#include <cstring>
#include <functional>
#include <queue>
#include <unordered_map>
#include <vector>

// Keeps the textures behind ids: the creation functions turn raw pixels, encoded images, glyph
// alpha or a bare size into a device texture and file it in a slot, whose index is the id handed
// out. Before use, GR_Texture_Get calls GR_Texture_Prepare, which asks TextureLoadManager for a
// missing page or group; if that yields nothing yet, the entry borrows another entry's picture.
// Texture_LoadChunk has to run before TXTR indexes or the data file's page entries can be turned
// into ids, because it fills both maps. The maps, the entry table and the free-slot queue all hold
// the same ids, so FreeTable empties them together.
TextureServices g_TextureServices = {};

namespace {
// Indexed by texture id. Entries are allocated one by one, so a TextureEntry pointer stays good
// when the vector grows; it goes stale only when FreeTable runs.
std::vector<TextureEntry*> s_Table;
// The slots whose entry is not in use, lowest first: a new texture takes the first of them without
// walking the table, which a game holding many textures would do at every creation.
std::priority_queue<int32_t, std::vector<int32_t>, std::greater<int32_t>> s_FreeSlots;
// The texture id of every TXTR entry.
std::vector<int32_t> s_TxtrMap;
// Every known page entry and its whole texture id.
std::unordered_map<const TPAGEntry*, int32_t> s_PageTextures;

// Filters out ids out of range and slots that were given back. An entry that passes may still have
// no texture, or a borrowed one.
TextureEntry* Valid(int32_t id) {
    if (id < 0 || id >= static_cast<int32_t>(s_Table.size())) return nullptr;
    TextureEntry* e = s_Table[id];
    return e && e->inUse ? e : nullptr;
}

// Sets drawn, original and texel size alike. Callers that want a different drawn size change width
// and height afterwards and leave the texel size on the decoded size. A size of zero or less gets
// a texel size of 1 instead of a division by zero.
void SetSize(TextureEntry* e, int32_t width, int32_t height) {
    e->width = e->originalWidth = width;
    e->height = e->originalHeight = height;
    e->texelWidth = width > 0 ? 1.0f / static_cast<float>(width) : 1.0f;
    e->texelHeight = height > 0 ? 1.0f / static_cast<float>(height) : 1.0f;
}

// A new entry with its device texture (or -1 when there is none, the slot given back).
int32_t Adopt(GPUTexture* t, int32_t width, int32_t height) {
    // Tested before a slot is taken, so a failed creation leaves the table as it was.
    if (!t) return -1;
    int32_t id = GR_Texture_AllocSlot();
    TextureEntry* e = s_Table[id];
    e->texture = t;
    e->inUse = true;
    t->ownerId = id;
    SetSize(e, width, height);
    return id;
}

// Drawn size times 1 / decoded size. An image drawn 100 wide but decoded 128 wide gives 100 / 128
// = 0.78125; when both sizes agree the share is 1. Values inside the table's range are taken as
// ids, and the rest are looked up as page entries.
float TexelShare(int64_t value, bool horizontal) {
    const TextureEntry* e = nullptr;
    if (value >= 0 && value < static_cast<int64_t>(s_Table.size())) {
        e = Valid(static_cast<int32_t>(value));
    } else if (const TPAGEntry* page = TPAGEntry_FromValue(value)) {
        e = Valid(TPAGEntry_GetTexture(page));
    }
    if (!e) return 1.0f;
    return horizontal ? e->width * e->texelWidth : e->height * e->texelHeight;
}
} // namespace

// Unlike Valid, this also returns entries whose slot is not in use; null means only that the id is
// out of range.
TextureEntry* GR_Texture_Entry(int32_t id) {
    return id >= 0 && id < static_cast<int32_t>(s_Table.size()) ? s_Table[id] : nullptr;
}

int32_t GR_Texture_Count() {
    return static_cast<int32_t>(s_Table.size());
}

// Reuses the lowest free id first: with 3 and 7 free, it hands out 3. The entry is reset
// completely, so nothing of the slot's former texture carries over.
int32_t GR_Texture_AllocSlot() {
    int32_t id;
    if (!s_FreeSlots.empty()) {
        id = s_FreeSlots.top();
        s_FreeSlots.pop();
    } else {
        id = static_cast<int32_t>(s_Table.size());
        s_Table.push_back(
            static_cast<TextureEntry*>(MemAlloc(sizeof(TextureEntry), __FILE__, __LINE__, true)));
    }
    TextureEntry* e = s_Table[id];
    *e = TextureEntry{};
    // Zero would be a real index in both fields, so "none" has to be set explicitly after the
    // reset.
    e->txtrIndex = -1;
    e->group = -1;
    // Taken: the slot is off the free list until it is freed again.
    e->inUse = true;
    return id;
}

// Returns an id even when there is no data or decoding fails, because every TXTR entry needs a
// slot that its page can be loaded into later. Such an entry has a null texture and a 1 x 1 size
// until the caller sets the real one.
int32_t GR_Texture_CreateFromTXTR(const uint8_t* data, uint32_t size, bool scalable) {
    int32_t id = GR_Texture_AllocSlot();
    TextureEntry* e = s_Table[id];
    e->inUse = true;
    TextureSizeRecord record;
    GPUTexture* t = data ? Image_DecodeToTexture(data, size, &record, scalable) : nullptr;
    if (t) {
        t->ownerId = id;
        e->texture = t;
        SetSize(e, record.width, record.height);
    } else {
        SetSize(e, 1, 1);
    }
    return id;
}

int32_t GR_Texture_CreateFromData(int32_t width, int32_t height, const uint8_t* bytes, uint64_t count,
                                  int32_t format) {
    if (!bytes || width <= 0 || height <= 0) return -1;
    // The cast comes before the multiplication, so width x height is not computed in 32 bits. For
    // 64 x 64 at 4 bytes per pixel the result is 16384, and only exactly that count is read as raw
    // pixels.
    uint64_t raw = static_cast<uint64_t>(width) * height * SurfaceFormat_BytesPerPixel(format);
    if (count == raw) {
        TextureSizeRecord record;
        int32_t id =
            Adopt(GPUTexture_CreateFromPixels(bytes, count, width, height, &record, format), width, height);
        return id;
    }
    // An encoded image: the texture keeps a copy of its own.
    if (count == 0 || count > 0xFFFFFFFFu) return -1;
    // The caller's bytes need not outlive this call, so the decoder is given memory that belongs
    // to the texture once decoding succeeds.
    uint8_t* copy = static_cast<uint8_t*>(MemAlloc(count, __FILE__, __LINE__, false));
    memcpy(copy, bytes, count);
    TextureSizeRecord record;
    GPUTexture* t = Image_DecodeToTexture(copy, static_cast<uint32_t>(count), &record, false);
    // Without a texture nobody else owns the copy, so it is released here.
    if (!t) {
        MemFree(copy);
        return -1;
    }
    int32_t id = Adopt(t, record.width, record.height);
    TextureEntry* e = s_Table[id];
    // The requested size becomes the drawn size, while the original and texel sizes keep the
    // decoded size. TexelShare relies on that difference.
    e->width = width;
    e->height = height;
    return id;
}

int32_t GR_Texture_CreateFromAlpha(int32_t width, int32_t height, const uint8_t* alpha) {
    // Limits the RGBA buffer to what a signed 32-bit byte count can hold, computed in 64 bits so
    // that the test itself cannot wrap.
    if (!alpha || width <= 0 || height <= 0 || static_cast<uint64_t>(width) * height * 4 > 0x7FFFFFFF)
        return -1;
    uint64_t count = static_cast<uint64_t>(width) * height;
    uint32_t* texels = static_cast<uint32_t*>(MemAlloc(count * 4, __FILE__, __LINE__, false));
    // Alpha goes in the top byte over white: 0x80 becomes 0x80FFFFFF, so the colour drawn with
    // tints the glyph directly.
    for (uint64_t i = 0; i < count; ++i)
        texels[i] = (static_cast<uint32_t>(alpha[i]) << 24) | 0xFFFFFF;
    GPUTexture* t = GPUTexture_Create(width, height, 0, 0, SURFACE_RGBA8UNORM);
    // The texture counts as made only if the copy succeeded and its CPU copy exists. The temporary
    // texels are freed in either case.
    bool ok = Graphics::CopySurface(t, width, height, texels, count * 4, SURFACE_RGBA8UNORM) && t->cpuCopy;
    MemFree(texels);
    if (!ok) {
        GPUTexture_Free(t);
        return -1;
    }
    return Adopt(t, width, height);
}

int32_t GR_Texture_CreateFromBitmap(const CBitmap32* bitmap) {
    if (!bitmap || !bitmap->IsValid()) return -1;
    int32_t bytes = 0;
    const uint32_t* pixels = bitmap->GetPixelBuffer(&bytes);
    return GR_Texture_CreateFromData(bitmap->GetWidth(), bitmap->GetHeight(),
                                     reinterpret_cast<const uint8_t*>(pixels), static_cast<uint64_t>(bytes),
                                     SURFACE_RGBA8UNORM);
}

int32_t GR_Texture_CreateRenderTarget(int32_t width, int32_t height, bool renderTarget, bool extraFlag,
                                      int32_t format) {
    // Never larger than the device can make (nor a size whose texel count overflows).
    int32_t largest =
        g_GraphicsDevice ? std::min(g_GraphicsDevice->MaxTextureSize(), 16384) : g_MaxTextureSize;
    // A size that is too large is refused, not clamped.
    if (width <= 0 || height <= 0 || width > largest || height > largest) return -1;
    uint32_t flags = 0;
    if (renderTarget) {
        flags = GPUTEX_CREATE_RENDER_TARGET;
        // Depth is added only to render targets; a plain texture never asks for it here.
        if (g_SurfaceDepthEnabled) flags |= GPUTEX_CREATE_WITH_DEPTH;
    }
    if (extraFlag) flags |= 0x8;
    return Adopt(GPUTexture_Create(width, height, 0, flags, format), width, height);
}

int32_t GR_Texture_CreateFromFileData(const uint8_t* data, uint32_t size) {
    TextureSizeRecord record;
    GPUTexture* t = data ? Image_DecodeToTexture(data, size, &record, false) : nullptr;
    return t ? Adopt(t, record.width, record.height) : -1;
}

// ---------------------------------------------------------------------------------------------
// Access

bool GR_Texture_Prepare(int32_t id, bool acceptFallback, bool force, bool synchronous, bool throughGroup) {
    // Answers whether the caller may go on with the entry, starting a load if one is needed.
    // Readiness means having a texture of its own: a borrowed one does not count, so the real page
    // is still requested while a fallback is shown.
    TextureEntry* e = Valid(id);
    if (!e) return false;
    bool ready = e->texture && !e->borrowed;
    // With on-demand loading off, only a forced call or an entry marked defaultGroup may start a
    // load. Other calls just report the present state.
    if (!force && !e->defaultGroup && !TextureLoadManager::s_OnDemand) return acceptFallback || ready;
    const bool asynchronous = !synchronous && TextureLoadManager::s_Asynchronous;
    // Groups of load type 1 are loaded as a whole, so one page's need brings in the group. Other
    // groups, and calls with throughGroup off, load the single page.
    TextureGroup* group = throughGroup ? TextureGroup_Get(e->group) : nullptr;
    if (group && group->loadType == 1) {
        if (group->loaded) {
            ready = true;
        } else {
            TextureLoadManager::Lock();
            // A request already under way is left alone, so repeated draws during a load do not
            // queue the same group again. The lock covers just the search.
            bool pending = TextureLoadManager::FindGroupRequest(e->group, 1) >= 0;
            TextureLoadManager::Unlock();
            if (!pending) {
                TextureGroupRequest* r = TextureLoadManager::NewGroupRequest(e->group, true);
                TextureLoadManager::StepGroupRequest(r, asynchronous);
                // A synchronous step ends the request here, so it is freed here. An asynchronous
                // one must stay alive for the load manager to finish.
                if (!asynchronous) TextureLoadManager::FreeGroupRequest(r);
                // Looked up again so that ready reflects what the step left in the entry, not the
                // state on entry.
                e = Valid(id);
                ready = e && e->texture && !e->borrowed;
            }
        }
    } else if (!ready) {
        TextureLoadManager::Lock();
        bool pending = TextureLoadManager::FindPageRequestFor(id, true) != nullptr;
        TextureLoadManager::Unlock();
        if (!pending) {
            TextureLoadRequest* r = TextureLoadManager::NewPageRequest(id, true);
            TextureLoadManager::StepPageRequest(r, asynchronous);
            if (!asynchronous) TextureLoadManager::FreePageRequest(r);
            e = Valid(id);
            ready = e && e->texture && !e->borrowed;
        }
    }
    // With acceptFallback the answer is true even when nothing was loaded, so such callers must
    // check the entry's texture and borrowed flag themselves.
    return acceptFallback || ready;
}

// Returns the entry once Prepare agrees, otherwise tries to lend it a picture, and returns null
// when there is none. With acceptFallback set, the entry returned may have a null texture.
TextureEntry* GR_Texture_Get(int32_t id, bool acceptFallback, bool force, bool synchronous,
                             bool throughGroup) {
    TextureEntry* e = Valid(id);
    if (!e) return nullptr;
    if (GR_Texture_Prepare(id, acceptFallback, force, synchronous, throughGroup)) return Valid(id);
    e = Valid(id);
    if (!e) return nullptr;
    // Prepare answered false although the entry owns a texture, which contradicts its own test.
    // This is logged and the texture is used anyway.
    if (e->texture && !e->borrowed) {
        DebugConsole->Output("State error for texture %d\n", id);
        return e;
    }
    // Borrow a picture while the page loads: the fallback sprite's first frame, else the embedded
    // "fallbacktexture" image.
    auto borrow = [&](int32_t other, bool accept) -> bool {
        // An entry cannot borrow from itself. The other picture is prepared by its own page, not
        // through its group.
        if (other < 0 || other == id || !GR_Texture_Prepare(other, accept, true, false, false)) return false;
        TextureEntry* o = Valid(other);
        // Borrowing from a borrower is refused, so the lender is always the texture's owner.
        if (!o || !o->texture || o->borrowed) return false;
        e->texture = o->texture;
        // This flag keeps GR_Texture_Free and FreeTable from freeing the lender's texture through
        // this entry, and makes later Prepare calls go on seeking the real page.
        e->borrowed = true;
        return true;
    };
    int32_t sprite = TextureLoadManager::s_FallbackSprite;
    if (sprite >= 0 && g_TextureServices.spriteFirstTexture &&
        borrow(g_TextureServices.spriteFirstTexture(sprite), true))
        return e;
    if (const EmbeddedImage* fallback = EmbeddedImage_GetFallback())
        if (borrow(TPAGEntry_GetTexture(fallback->entry), false)) return e;
    return nullptr;
}

TextureEntry* GR_Texture_GetIfValid(int32_t id) {
    return Valid(id);
}

// Gives out only a texture the id owns; while a fallback stands in, the answer is null.
GPUTexture* GR_Texture_GetGPUTexture(int32_t id) {
    TextureEntry* e = GR_Texture_Get(id, false, false, false, true);
    return e && !e->borrowed ? e->texture : nullptr;
}

float GR_Texture_GetTexelWidth(int64_t value) {
    return TexelShare(value, true);
}

float GR_Texture_GetTexelHeight(int64_t value) {
    return TexelShare(value, false);
}

void GR_Texture_Preload(int32_t id) {
    GR_Texture_Prepare(id, false, false, false, true); // the device's preload hook does nothing here
}

void GR_Texture_SetPriority(int32_t id, double) {
    GR_Texture_Prepare(id, false, false, false, true); // no priority is kept
}

bool SurfaceFormat_IsSupported(int32_t format) {
    return GR_D3D_IsFormatRenderable(format);
}

// ---------------------------------------------------------------------------------------------
// Lifetime

void GR_Texture_Free(int32_t id) {
    TextureEntry* e = Valid(id);
    if (!e) return;
    if (e->texture && !e->borrowed) {
        // When the free is refused the entry keeps its texture, slot and group state, so the call
        // can be repeated later.
        if (!GPUTexture_Free(e->texture)) return; // still a target: the script error was raised
        e->texture = nullptr;
    }
    // The group is no longer complete. With loaded cleared, the next Prepare through the group
    // requests it again instead of taking it as ready.
    if (TextureGroup* g = TextureGroup_Get(e->group)) g->loaded = g->fetched = false;
    // Entries from the data file keep their slot and id, because page entries and s_TxtrMap still
    // refer to them and the page can be loaded again. Only run-time textures give their slot back.
    if (e->txtrIndex < 0) {
        e->inUse = false;
        s_FreeSlots.push(id);
    }
}

// Goes through GR_Texture_Entry instead of Valid, so an entry that is not in use still updates its
// group.
void GR_Texture_UpdateGroupState(int32_t id) {
    if (TextureEntry* e = GR_Texture_Entry(id)) TextureGroup_UpdateState(e->group);
}

void GR_Texture_FlushAll(bool all) {
    for (GPUTexture* t = GPUTexture_First(); t; t = t->next)
        if (all || !(t->flags & GPUTEX_KEEP)) GPUTexture_Flush(t);
}

namespace {
void FreeTable() {
    // Device textures first: freeing one recomputes its group's state, which reads the entries.
    for (TextureEntry* e : s_Table) {
        GPUTexture* t = e->inUse && !e->borrowed ? e->texture : nullptr;
        // Cleared before the free, so the group recalculation it sets off does not see a texture
        // that is going away.
        e->texture = nullptr;
        if (t) GPUTexture_Free(t);
    }
    for (TextureEntry* e : s_Table)
        MemFree(e);
    s_Table.clear();
    // Ids left in the queue would point past the emptied table at the next allocation.
    s_FreeSlots = {};
    s_TxtrMap.clear();
    s_PageTextures.clear();
}
} // namespace

void GR_Texture_ResetTable() {
    FreeTable();
}

// Full teardown: surfaces first, while their table entries still exist, then the group flags, then
// the table. GR_Texture_ResetTable does the last step alone.
void GR_Texture_FreeAll() {
    GR_Surface_FreeAllTextures(); // surfaces' textures are entries of this table
    for (int32_t i = 0; i < TextureGroup_Count(); ++i)
        TextureGroup_Get(i)->loaded = TextureGroup_Get(i)->fetched = false;
    FreeTable();
}

// ---------------------------------------------------------------------------------------------
// Page entries

int32_t TPAGEntry_GetTexture(const TPAGEntry* entry) {
    // Uses the pointer purely as a key and does not read the entry.
    auto it = s_PageTextures.find(entry);
    return it == s_PageTextures.end() ? -1 : it->second;
}

void TPAGEntry_SetTexture(TPAGEntry* entry, int32_t id) {
    if (!entry) return;
    // The field keeps 16 bits: id 40000 is stored as -25536. The map holds the whole id.
    entry->texture = static_cast<int16_t>(id);
    s_PageTextures[entry] = id;
}

void TPAGEntry_Forget(const TPAGEntry* entry) {
    // The map is keyed by address, so a stale key would give its old texture to whatever is later
    // allocated at the same place.
    s_PageTextures.erase(entry);
}

TPAGEntry* TPAGEntry_FromValue(int64_t value) {
    if (value <= 0) return nullptr;
    // Looks the address up without reading from it, so an arbitrary number from a script just
    // finds nothing.
    auto it = s_PageTextures.find(reinterpret_cast<const TPAGEntry*>(static_cast<intptr_t>(value)));
    return it == s_PageTextures.end() ? nullptr : const_cast<TPAGEntry*>(it->first);
}

// A range test only: a number past the table that is no known page entry also answers true.
// TPAGEntry_FromValue decides whether an entry really is there.
bool Texture_ValueIsPageEntry(int64_t value) {
    return value != -1 && value >= static_cast<int64_t>(s_Table.size());
}

// ---------------------------------------------------------------------------------------------
// The TXTR chunk: u32 count, count u32 offsets of 28-byte entries {flags (bit 0 scalable), mip
// levels, data size, width, height, file number, data offset (0: an external page)}.

bool Texture_LoadChunk(const uint8_t* payload, uint32_t length, const uint8_t* image, uint64_t imageSize) {
    FormReader r(image, imageSize);
    // Offsets in the chunk count from the start of the image, not of the chunk, so the payload is
    // turned into such an offset first.
    const uint64_t at = r.OffsetOf(payload);
    uint32_t count = length >= 4 ? r.U32(at, "texture count") : 0;
    // Multiplied in 64 bits: in 32 bits a count of 0x40000000 times 4 would wrap to 0 and pass.
    if (!r.Contains(at + 4, 4ull * count) || 4ull * count > length - 4u) {
        DebugConsole->Output("Texture_LoadChunk: the texture list does not fit its chunk\n");
        return false;
    }
    // Entries not reached because of a read error stay at -1.
    s_TxtrMap.assign(count, -1);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t entry = r.U32(at + 4 + 4ull * i, "texture entry");
        const uint8_t* e = r.Span(entry, 28, "texture entry");
        if (!e) break;
        uint32_t flags = r.U32(entry, "flags"), mips = r.U32(entry + 4, "mips"),
                 size = r.U32(entry + 8, "size");
        int32_t width = static_cast<int16_t>(r.U32(entry + 12, "width") & 0xFFFF);
        int32_t height = static_cast<int16_t>(r.U32(entry + 16, "height") & 0xFFFF);
        uint32_t fileNumber = r.U32(entry + 20, "file number"), dataAt = r.U32(entry + 24, "data");
        // An offset of 0 means the picture is in an external page, so there is no span to check
        // and the entry is made without a texture.
        const uint8_t* data = dataAt ? r.Span(dataAt, size, "texture data") : nullptr;
        // Tested before a slot is taken for this entry. The error is reported after the loop, and
        // textures already made stay in the table.
        if (!r.ok()) break;
        int32_t id = GR_Texture_CreateFromTXTR(data, data ? size : 0, flags & 1);
        s_TxtrMap[i] = id;
        TextureEntry* t = s_Table[id];
        // Set after creation; this index is what makes GR_Texture_Free keep the slot.
        t->txtrIndex = static_cast<int32_t>(i);
        t->fileNumber = static_cast<int32_t>(fileNumber);
        t->mipLevels = static_cast<int32_t>(mips);
        if (!t->texture) {
            // The size from the header stands in until there is a picture. A decoded texture keeps
            // the size its image reported.
            SetSize(t, width, height);
        } else if (mips) {
            t->texture->flags |= GPUTEX_MIPS_WANTED;
            t->texture->mipLimit = static_cast<int32_t>(mips);
        }
    }
    if (!r.ok()) {
        DebugConsole->Output("Texture_LoadChunk: %s\n", r.error());
        return false;
    }
    // Page entries: the TXTR index becomes the texture id.
    if (g_GameData.tpag && g_GameData.tpagLength >= 4) {
        const uint64_t tp = r.OffsetOf(g_GameData.tpag);
        uint32_t n = r.U32(tp, "page entry count");
        // Cuts the count to the offsets the chunk has room for: a length of 44 leaves (44 - 4) / 4
        // = 10.
        if (4ull * n > g_GameData.tpagLength - 4u) n = (g_GameData.tpagLength - 4u) / 4;
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t off = r.U32(tp + 4 + 4ull * i, "page entry");
            if (off == 0 || !r.Contains(off, sizeof(TPAGEntry))) continue;
            TPAGEntry* page = reinterpret_cast<TPAGEntry*>(const_cast<uint8_t*>(image) + off);
            // Still the TXTR index here; TPAGEntry_SetTexture overwrites it in the image itself. A
            // second pass over the same image would therefore mistake ids for indexes.
            int32_t v = page->texture;
            if (v >= 0 && static_cast<uint32_t>(v) < count) {
                TPAGEntry_SetTexture(page, s_TxtrMap[v]);
            } else {
                // The page entry is left unregistered, so TPAGEntry_GetTexture answers -1 for it.
                DebugConsole->Output("what!!!!\n");
            }
        }
    }
    TextureGroup_RemapTextures();
    TextureGroup_MarkDefault();
    return true;
}

// Answers -1 for an index out of range, and for every index before the chunk is read or after the
// table is freed.
int32_t Texture_FromTXTRIndex(int32_t index) {
    return index >= 0 && index < static_cast<int32_t>(s_TxtrMap.size()) ? s_TxtrMap[index] : -1;
}

int32_t Texture_TXTRCount() {
    return static_cast<int32_t>(s_TxtrMap.size());
}

// ---------------------------------------------------------------------------------------------
// Debug lines

namespace {
// Textures without an owning id are never logged; those of no group only from level 2 on.
void LogTexture(const char* what, GPUTexture* t) {
    if (!t || t->ownerId < 0) return;
    int32_t group = -1;
    // The owner's texture id is what the group is searched by. Textures in a group are logged
    // whatever the debug level.
    if (TextureGroup* g = TextureGroup_FindBySprite(t->ownerId, &group))
        OutputConsole->Output("Texture %s - Group: \"%s\", Texture ID: %d, Width: %d, Height %d\n", what,
                              g->name ? g->name : "", t->ownerId, t->width, t->height);
    else if (g_TextureDebugLevel >= 2)
        OutputConsole->Output("Texture %s - Group: None, Texture ID: %d, Width: %d, Height %d\n", what,
                              t->ownerId, t->width, t->height);
}
} // namespace

void TextureDebug_LogUnpacked(GPUTexture* texture) {
    LogTexture("unpacked", texture);
}

void TextureDebug_LogFlushed(GPUTexture* texture) {
    LogTexture("flushed", texture);
}
