/*
 * Keeps the table of backgrounds, addressed by index, and turns the records of a data image into
 * CBackground objects. Background_LoadChunk empties the table, walks the chunk's offsets and has
 * LoadFromData fill a record for each nonzero one; a damaged record empties the table again.
 * Tileset_InitTextures comes later, once the texture hooks are installed, and gives records their
 * textures and own entries. Page entries stay as pointers into the image, so the image must
 * outlive the records. The table owns its records and names until Background_ResetAll frees them.
 */
#include "Files/Background/Background_Main.h"
#include <cstring>
#include "Files/Code/Code_Console.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/MemoryManager.h"

// With a hook left null its step is skipped: CreateTexture then leaves the index at -1, and
// FreeTexture just forgets the index.
BackgroundTextureHooks g_BackgroundTextureHooks = {nullptr, nullptr, nullptr};

namespace {
struct BackgroundSlot {
    // Owned by the table; null marks an index whose chunk offset was zero.
    CBackground* record;
    char* name;
};
// Never destroyed: records still held at exit stay reachable instead of being cut loose.
std::vector<BackgroundSlot>& Slots() {
    static auto* slots = new std::vector<BackgroundSlot>();
    return *slots;
}

// Resets the index after freeing, so a second call on the same record does nothing.
void FreeTexture(int32_t& texture) {
    if (texture >= 0 && g_BackgroundTextureHooks.free) g_BackgroundTextureHooks.free(texture);
    texture = -1;
}

int16_t Read16(const uint8_t* p) {
    uint16_t v;
    // Copied bytewise because p may be unaligned. On a little-endian host the bytes 34 12 give
    // 0x1234, and FF FF give -1 after the signed cast.
    memcpy(&v, p, 2);
    return static_cast<int16_t>(v);
}
} // namespace

BackgroundPageEntry Background_ReadPageEntry(const uint8_t* p) {
    BackgroundPageEntry e;
    // The order of this array is the layout in the file: field i sits at byte 2 * i, so texture,
    // number 10, is read from bytes 20 and 21. There is no length check here; LoadFromData has the
    // reader check all 22 bytes first.
    int16_t* fields[] = {&e.x,
                         &e.y,
                         &e.w,
                         &e.h,
                         &e.xOffset,
                         &e.yOffset,
                         &e.cropWidth,
                         &e.cropHeight,
                         &e.originalWidth,
                         &e.originalHeight,
                         &e.texture};
    for (int i = 0; i < 11; ++i)
        *fields[i] = Read16(p + 2 * i);
    return e;
}

CBackground::~CBackground() {
    Clear();
}

void CBackground::Clear() {
    bitmap.reset();
    ownEntry.reset();
    FreeTexture(texture);
    width = height = 0;
    transparent = smooth = preload = false;
    // Only dropped, not freed: it points into the data image.
    pageEntry = nullptr;
    tileWidth = tileHeight = hborder = vborder = columns = framesPerTile = tileCount = 0;
    spriteIndex = -1;
    frameLength = 0;
    frames.clear();
    frames.shrink_to_fit();
}

bool CBackground::LoadFromData(FormReader& r, uint64_t at) {
    Clear();
    // The reads of this block are tested together by the ok() below, before any of the values is
    // acted on.
    uint32_t entry = r.U32(at + 0x10, "background record");
    transparent = r.U32(at + 0x04, "background record") != 0;
    smooth = r.U32(at + 0x08, "background record") != 0;
    preload = r.U32(at + 0x0C, "background record") != 0;
    uint32_t version = r.U32(at + 0x14, "background record");
    if (!r.ok()) return false;
    // A zero offset means no page entry; width and height then stay at the 0 that Clear gave them.
    if (entry) {
        pageEntry = r.Span(entry, kPageEntryBytes, "background page entry");
        if (!pageEntry) return false;
        BackgroundPageEntry e = Background_ReadPageEntry(pageEntry);
        width = e.originalWidth;
        height = e.originalHeight;
    }
    // Records below version 2 end here and keep the cleared tile fields, with an empty frame
    // table.
    if (version < 2) return true;
    tileWidth = r.S32(at + 0x18, "tileset record");
    tileHeight = r.S32(at + 0x1C, "tileset record");
    hborder = r.S32(at + 0x20, "tileset record");
    vborder = r.S32(at + 0x24, "tileset record");
    columns = r.S32(at + 0x28, "tileset record");
    uint32_t perTile = r.U32(at + 0x2C, "tileset record");
    uint32_t tiles = r.U32(at + 0x30, "tileset record");
    spriteIndex = r.S32(at + 0x34, "tileset record");
    frameLength = static_cast<int64_t>(r.U64(at + 0x38, "tileset record"));
    if (!r.ok()) return false;
    // The frame table is tiles x frames per tile words right after the record; both counts come from
    // the file, so their product is checked against the image before anything is made for it.
    uint64_t entries = static_cast<uint64_t>(perTile) * tiles;
    // The bound on entries also keeps entries * 4 from overflowing below, and the INT32_MAX tests
    // make the two later casts exact. With 100 tiles of 4 frames, 400 entries take 1600 bytes from
    // offset 0x40.
    if (perTile > INT32_MAX || tiles > INT32_MAX || entries > r.size() / 4) {
        r.Fail("tileset frame table of %u x %u entries is larger than the data file", tiles, perTile);
        return false;
    }
    const uint8_t* table = r.Span(at + 0x40, entries * 4, "tileset frame table");
    if (!table) return false;
    framesPerTile = static_cast<int32_t>(perTile);
    tileCount = static_cast<int32_t>(tiles);
    frames.resize(entries);
    // An empty vector may have a null data(), which memcpy must not be given.
    if (entries) memcpy(frames.data(), table, entries * 4);
    return true;
}

void CBackground::CreateTexture() {
    // The old texture goes first, so calling this again does not leak one.
    FreeTexture(texture);
    if (bitmap && g_BackgroundTextureHooks.createFromBitmap)
        texture = g_BackgroundTextureHooks.createFromBitmap(*bitmap);
    if (texture >= 0 && preload && g_BackgroundTextureHooks.preload)
        g_BackgroundTextureHooks.preload(texture);
}

void CBackground::MakeOwnEntry() {
    // A page entry from the data image takes precedence, and GetTexture tests them in the same
    // order.
    if (pageEntry) return;
    ownEntry.reset();
    // Without a bitmap there is no image to cover: the record stays without an entry.
    if (!bitmap) return;
    auto e = std::make_unique<BackgroundPageEntry>();
    e->w = e->cropWidth = e->originalWidth = static_cast<int16_t>(bitmap->width);
    e->h = e->cropHeight = e->originalHeight = static_cast<int16_t>(bitmap->height);
    // Copies the current index, so CreateTexture has to run before this; a texture made later
    // needs a new own entry.
    e->texture = static_cast<int16_t>(texture);
    ownEntry = std::move(e);
}

// The returned pointers are borrowed: an own entry lasts only until Clear, MakeOwnEntry or the
// destructor replaces or frees it.
BackgroundTexture CBackground::GetTexture() const {
    BackgroundTexture t;
    if (pageEntry)
        t.pageEntry = pageEntry;
    else if (ownEntry)
        t.ownEntry = ownEntry.get();
    else
        t.texture = texture;
    return t;
}

uint32_t CBackground::FrameTile(uint32_t tile, int32_t frame) const {
    int64_t perTile = framesPerTile > 0 ? framesPerTile : 1;
    // A frame past the tile's own frames (a tilemap whose tileset was changed to one with fewer) wraps
    // round instead of reading the next tile's entries.
    int64_t f = frame > 0 ? frame % perTile : 0;
    // With 4 frames per tile, tile 3 at frame 6 wraps to frame 2 and reads slot 3 * 4 + 2 = 14.
    // The 64-bit product cannot overflow.
    uint64_t slot = static_cast<uint64_t>(tile) * static_cast<uint64_t>(perTile) + static_cast<uint64_t>(f);
    return slot < frames.size() ? frames[slot] : 0;
}

bool Background_LoadChunk(const uint8_t* payload, uint32_t length, const uint8_t* image, uint64_t imageSize) {
    Background_ResetAll();
    FormReader r(image, imageSize);
    uint64_t base = r.OffsetOf(payload);
    uint32_t n = length >= 4 ? r.U32(base, "BGND count") : 0;
    // A 12-byte chunk has room for (12 - 4) / 4 = 2 offsets after the count. Below 4 bytes n is 0,
    // so the test passes and the table stays empty.
    if (!r.ok() || n > (length - 4) / 4) {
        OutputConsole->Output("BGND: background table outside the chunk\n");
        return false;
    }
    std::vector<BackgroundSlot>& slots = Slots();
    slots.assign(n, BackgroundSlot{nullptr, nullptr});
    for (uint32_t i = 0; i < n; ++i) {
        // Offsets count from the start of the image, not of the chunk.
        uint32_t rec = r.U32(base + 4 + 4ull * i, "BGND entry");
        // The empty slot stays, so later backgrounds keep their indices.
        if (!rec) continue;
        auto* b = new CBackground();
        uint32_t nameAt = r.U32(rec, "background name");
        const char* name = nameAt ? r.Text(nameAt, "background name") : "";
        if (!name || !b->LoadFromData(r, rec)) {
            OutputConsole->Output("BGND: background %u is damaged: %s\n", i, r.error());
            // Not in the table yet, so Background_ResetAll would not free it.
            delete b;
            Background_ResetAll();
            return false;
        }
        slots[i] = {b, MemStrDup(name)};
    }
    return true;
}

void Background_ResetAll() {
    for (BackgroundSlot& s : Slots()) {
        delete s.record;
        MemFree(s.name);
    }
    Slots().clear();
    Slots().shrink_to_fit();
}

void Background_FreeAll() {
    Background_ResetAll();
}

CBackground* Background_Get(int32_t index) {
    // The sign is tested before the cast, which would turn a negative index into a huge one.
    if (index < 0 || static_cast<size_t>(index) >= Slots().size()) return nullptr;
    return Slots()[static_cast<size_t>(index)].record;
}

bool Background_Exists(int32_t index) {
    return Background_Get(index) != nullptr;
}

// Counts empty slots too, so it is a bound for indices rather than a number of records.
int32_t Background_Count() {
    return static_cast<int32_t>(Slots().size());
}

const char* Background_GetName(int32_t index) {
    if (!Background_Exists(index)) return "<undefined>";
    const char* name = Slots()[static_cast<size_t>(index)].name;
    return name ? name : "";
}

// Compares case-sensitively; among equal names the lowest index wins.
int32_t Background_FindByName(const char* name) {
    if (!name) return -1;
    const std::vector<BackgroundSlot>& slots = Slots();
    for (size_t i = 0; i < slots.size(); ++i)
        if (slots[i].record && slots[i].name && strcmp(slots[i].name, name) == 0)
            return static_cast<int32_t>(i);
    return -1;
}

// Appends in index order and leaves what out already holds.
void Background_CollectIds(std::vector<int32_t>& out) {
    const std::vector<BackgroundSlot>& slots = Slots();
    for (size_t i = 0; i < slots.size(); ++i)
        if (slots[i].record) out.push_back(static_cast<int32_t>(i));
}

void Tileset_InitTextures() {
    for (BackgroundSlot& s : Slots()) {
        if (!s.record) continue;
        // Must precede MakeOwnEntry, which stores the texture index made here.
        s.record->CreateTexture();
        s.record->MakeOwnEntry();
    }
}

// The table takes ownership: the background must come from new, as Background_ResetAll deletes it.
int32_t Background_Add(CBackground* background, const char* name) {
    Slots().push_back({background, MemStrDup(name)});
    return static_cast<int32_t>(Slots().size()) - 1;
}
