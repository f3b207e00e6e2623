/*
 * Keeps sprites in two parallel vectors, one of sprite pointers and one of names, with a map that
 * leads from a name back to its index. Deleting a sprite nulls its slot instead of closing the
 * gap, so the other indices stay valid, and new sprites go on the end. Adding one appends a slot,
 * binds index and name into the sprite, then enters the name in the map. Loading a chunk replaces
 * the whole table; making textures for bitmap sprites is a separate pass.
 */
#include "Files/Sprite/Sprite_Load.h"
#include "Files/Sprite/Sprite_Table.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include "Files/Code/Code_Variable.h"
#include "Files/Graphics/Graphics_Bitmap.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/MemoryManager.h"

void (*g_SpriteDeleteHook)(int32_t index) = nullptr;

namespace {

struct SpriteTable {
    std::vector<CSprite*> sprites; // always as long as names
    std::vector<char*> names;
    NameMap map;
};

// Created on first use and never destroyed, so no static destructor runs on it at exit.
SpriteTable& Table() {
    static auto* table = new SpriteTable();
    return *table;
}

int32_t Count() {
    return (int32_t)Table().sprites.size();
}

char* NewName(int32_t index) {
    char buffer[256];
    snprintf(buffer, sizeof buffer, "__newsprite%d", index);
    return DuplicateString(buffer);
}

// Leaves the emptied slot in both vectors, so they keep equal length and later sprites keep their
// indices.
void FreeSlot(int32_t i) {
    SpriteTable& t = Table();
    if (t.names[(size_t)i]) {
        // The map keys point at the slot's name: the entry goes first (when it names this slot).
        if (t.map.Find(t.names[(size_t)i]) == i) t.map.Remove(t.names[(size_t)i]);
        MemFree(t.names[(size_t)i]);
        t.names[(size_t)i] = nullptr;
    }
    delete t.sprites[(size_t)i];
    t.sprites[(size_t)i] = nullptr;
}

// Takes over the given sprite, or makes a blank one for null. With 5 slots the new one is index 5,
// named "__newsprite5". The name is not in the map yet; callers that want it found call
// Sprite_EnterName.
int32_t AppendSlot(CSprite* sprite) {
    SpriteTable& t = Table();
    int32_t index = Count();
    t.names.push_back(NewName(index));
    t.sprites.push_back(sprite ? sprite : new CSprite());
    Sprite_Rebind(index);
    return index;
}

} // namespace

// Null means either an index out of range or a slot whose sprite was deleted.
CSprite* Sprite_Get(int32_t index) {
    // One look at the table: collision and drawing ask for sprites in their innermost loops.
    const std::vector<CSprite*>& sprites = Table().sprites;
    if (index < 0 || static_cast<size_t>(index) >= sprites.size()) return nullptr;
    return sprites[static_cast<size_t>(index)];
}

bool Sprite_Exists(int32_t index) {
    return Sprite_Get(index) != nullptr;
}

int32_t Sprite_Count() {
    return Count();
}

// The pointer is good only until the table grows or is cleared, since appending can move the
// vector's storage.
void* const* Sprite_Slots() {
    return reinterpret_cast<void* const*>(Table().sprites.data());
}

int32_t Sprite_FindByName(const char* name) {
    return Table().map.Find(name);
}

const char* Sprite_GetName(int32_t index) {
    if (!Sprite_Exists(index)) return "<undefined>";
    const char* n = Table().names[(size_t)index];
    return n ? n : "<undefined>";
}

// Run again after Assign or LoadFromChunk, so the sprite carries its own slot's index and name
// whatever those calls wrote.
void Sprite_Rebind(int32_t index) {
    if (CSprite* s = Sprite_Get(index)) {
        s->index = index;
        s->name = Table().names[(size_t)index];
    }
}

void Sprite_EnterName(int32_t index) {
    if (index < 0 || index >= Count() || !Table().names[(size_t)index]) return;
    Table().map.Insert(Table().names[(size_t)index], index);
}

int32_t Sprite_AppendSlot() {
    return AppendSlot(nullptr);
}

// On an empty table Count() - 1 is -1, so the separate test for negative indices keeps -1 from
// reaching pop_back.
void Sprite_GiveBackSlot(int32_t index) {
    // Only the last slot can be given back; the next append takes its index and name again.
    if (index != Count() - 1 || index < 0) return;
    FreeSlot(index);
    Table().sprites.pop_back();
    Table().names.pop_back();
}

int32_t Sprite_AddNew() {
    int32_t index = AppendSlot(nullptr);
    Sprite_EnterName(index);
    return index;
}

int32_t Sprite_Add(CSprite* sprite) {
    int32_t index = AppendSlot(sprite);
    Sprite_EnterName(index);
    return index;
}

// The record is five 32-bit values in the order index, c, a, b, d. The sprite is added and
// outIndex written before the allocation, so both stand even when null is returned.
int32_t* Sprite_AddNewForExtension(int32_t* outIndex, int32_t a, int32_t b, int32_t c, int32_t d) {
    int32_t index = Sprite_AddNew();
    if (outIndex) *outIndex = index;
    auto* record = static_cast<int32_t*>(MemAlloc(20, __FILE__, __LINE__, true));
    if (!record) return nullptr;
    record[0] = index;
    record[1] = c;
    record[2] = a;
    record[3] = b;
    record[4] = d;
    return record;
}

// Returns -1 when the source slot is empty. The source pointer stays valid across the append,
// because growing the vector moves the pointers and not the sprites.
int32_t Sprite_Duplicate(int32_t index) {
    CSprite* source = Sprite_Get(index);
    if (!source) return -1;
    int32_t copyIndex = Sprite_AddNew();
    CSprite* copy = Sprite_Get(copyIndex);
    copy->Assign(source);
    if (copy->kind == SPRITE_KIND_BITMAP && copy->bitmaps.empty() && copy->frameCount > 0) {
        // Frames that exist only on texture pages are read back, so the copy owns its pixels, drawn
        // at the size the source is drawn at even when its page was scaled down.
        std::vector<TPAGEntry> saved;
        // Copied by value because FreePageEntries discards the originals; a null entry still takes
        // a place, so positions keep matching frame numbers.
        for (TPAGEntry* e : copy->pageEntries)
            saved.push_back(e ? *e : TPAGEntry{});
        if (copy->GenerateFrameBitmaps()) {
            copy->FreePageEntries();
            copy->MakeFrameTextures(false);
            copy->MakeFramePageEntries();
            for (size_t f = 0; f < copy->pageEntries.size() && f < saved.size(); ++f) {
                TPAGEntry* e = copy->pageEntries[f];
                const TPAGEntry& s = saved[f];
                if (!e || s.w <= 0 || s.h <= 0) continue;
                // Whole-number factor by which the source page was scaled down: a crop width of
                // 128 stored 64 wide gives 2, so a new 64 wide entry is drawn 128 wide. The clamp
                // keeps the product within int16_t.
                int32_t kx = s.cropWidth / s.w, ky = s.cropHeight / s.h;
                e->cropWidth = e->originalWidth = (int16_t)std::clamp(e->cropWidth * kx, 0, 32767);
                e->cropHeight = e->originalHeight = (int16_t)std::clamp(e->cropHeight * ky, 0, 32767);
            }
            copy->BuildPreciseMasks();
        }
    }
    Sprite_Rebind(copyIndex);
    return copyIndex;
}

// The destination must lie inside the table but may be an emptied slot, which gets a new sprite
// and stays nameless. Assigning a sprite to itself succeeds without copying.
bool Sprite_Assign(int32_t destination, int32_t source) {
    CSprite* src = Sprite_Get(source);
    if (!src || destination < 0 || destination >= Count()) return false;
    if (!Table().sprites[(size_t)destination]) Table().sprites[(size_t)destination] = new CSprite();
    CSprite* dst = Table().sprites[(size_t)destination];
    if (dst == src) return true;
    dst->Assign(src);
    Sprite_Rebind(destination);
    return true;
}

bool Sprite_Delete(int32_t index) {
    if (!Sprite_Exists(index)) return false;
    // The hook runs before the slot is freed, so it can still look up the sprite and its name.
    if (g_SpriteDeleteHook) g_SpriteDeleteHook(index);
    FreeSlot(index);
    return true;
}

int32_t Sprite_CountExisting() {
    int32_t n = 0;
    for (CSprite* s : Table().sprites)
        n += s != nullptr;
    return n;
}

void Sprite_ListIndices(std::vector<int32_t>* out) {
    for (int32_t i = 0; i < Count(); ++i)
        if (Table().sprites[(size_t)i]) out->push_back(i);
}

// The map's keys point at the names freed here, so its slots must be wiped before the next lookup
// or insert.
void Sprite_ResetTable() {
    SpriteTable& t = Table();
    for (int32_t i = 0; i < Count(); ++i) {
        MemFree(t.names[(size_t)i]);
        delete t.sprites[(size_t)i];
    }
    t.sprites.clear();
    t.names.clear();
    // Emptied in place: the capacity stays.
    if (t.map.slots) {
        for (int32_t i = 0; i < t.map.capacity; ++i)
            t.map.slots[i] = NameMapSlot{0, nullptr, 0};
        t.map.count = 0;
    }
}

// Unlike Sprite_ResetTable, this releases each sprite's frame textures before deleting it and
// frees the map's storage as well.
void Sprite_FreeAll() {
    SpriteTable& t = Table();
    for (int32_t i = 0; i < Count(); ++i) {
        if (t.sprites[(size_t)i]) t.sprites[(size_t)i]->FreeFrameTextures();
        MemFree(t.names[(size_t)i]);
        t.names[(size_t)i] = nullptr;
        delete t.sprites[(size_t)i];
    }
    t.sprites.clear();
    t.names.clear();
    t.map.Free();
}

void Sprite_InitTextures() {
    for (CSprite* s : Table().sprites) {
        if (!s || s->kind != SPRITE_KIND_BITMAP) continue;
        s->MakeFrameTextures(false);
        s->MakeFramePageEntries();
    }
}

// The old table is dropped first, so even an empty or rejected chunk leaves no earlier sprites.
bool Sprite_LoadChunk(const uint8_t* payload, uint32_t length, const uint8_t* image, uint64_t imageSize) {
    Sprite_ResetTable();
    Sprite_ResetPageLookup();
    FormReader r(image, imageSize);
    uint64_t base = r.OffsetOf(payload);
    if (length < 4) return true; // an empty chunk holds no sprites
    uint32_t count = r.U32(base, "sprite count");
    // Dividing the space left avoids overflow in count * 4: a 44 byte chunk has room for (44 - 4)
    // / 4 = 10 offsets. The length check above keeps the subtraction from wrapping.
    if (!r.ok() || (uint64_t)count > (length - 4) / 4) {
        fprintf(stderr, "SPRT: %u sprites do not fit a chunk of %u bytes\n", count, length);
        return false;
    }
    SpriteTable& t = Table();
    // Sized up front so that each sprite keeps its position in the chunk as its index; a zero
    // offset leaves a null slot.
    t.sprites.assign(count, nullptr);
    t.names.assign(count, nullptr);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t at = r.U32(base + 4 + 4ull * i, "sprite offset");
        if (at == 0) continue;
        uint32_t nameAt = r.U32(at, "sprite name");
        const char* name = nameAt ? r.Text(nameAt, "sprite name") : nullptr;
        auto* s = new CSprite();
        t.sprites[i] = s;
        t.names[i] = name ? DuplicateString(name) : NewName((int32_t)i);
        Sprite_Rebind((int32_t)i);
        // The reader's state is tested first, so a failed offset or name read stops the load
        // before the sprite is parsed.
        if (!r.ok() || !s->LoadFromChunk(r, at)) {
            // A damaged chunk leaves no sprites behind, not a table half made from it.
            fprintf(stderr, "SPRT: sprite %u: %s\n", i, r.error());
            Sprite_ResetTable();
            return false;
        }
        Sprite_Rebind((int32_t)i);
        Sprite_EnterName((int32_t)i);
    }
    return true;
}

// Covers deactivated instances as well as active ones. The stale flag is set before
// UpdateCollisionEntry, so that call already sees the box marked as out of date.
void Sprite_RefreshInstanceBoxes(int32_t index) {
    CRoom* room = Run_CurrentRoom;
    if (!room) return;
    for (RoomInstanceList* list : {&room->active, &room->deactivated})
        for (CInstance* i = list->first; i; i = i->roomNext)
            if (i->sprite_index == index) {
                i->flags |= INST_BBOX_STALE;
                i->UpdateCollisionEntry();
            }
}
