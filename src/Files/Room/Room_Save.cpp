// The room and layer records of a saved game: writing a run-time room, and reading one back into a
// new room that stays outside the game until the whole save has been read.
#include <cstring>
#include <unordered_set>
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Serialise.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_SaveRecord.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Room/Room_GameSave.h"
#include "Files/Room/Room_Main.h"
#include "Files/Tilemap/Tilemap_Element.h"
#include "Platform/MemoryManager.h"

namespace {

// Least bytes of the records whose counts a save gives: a count the rest of the buffer cannot hold
// is refused before anything is made for it.
constexpr int64_t kBackgroundBytes = 13 * 4;
// Seven four-byte items (tileset, x, y, width, height, frame and mask) and at least one byte for
// the name. The cells are left out because their number varies; ReadLayerElements checks them
// against the buffer once width and height are known.
constexpr int64_t kTilemapBytes = 7 * 4 + 1;
constexpr int64_t kSpriteBytes = 10 * 4;
// One four-byte item for each of the thirteen values WriteTile writes, the visible flag included.
// Adding a field to a record means changing its writer, its reader and this size together.
constexpr int64_t kTileBytes = 13 * 4;
constexpr int64_t kLayerBytes = 14 * 4 + 1;
constexpr int64_t kInstanceBytes = 46 * 4;

// Dividing the bytes left, instead of multiplying the count, keeps a huge count from overflowing.
// With 100 bytes left and 40 per record, 100 / 40 gives 2, so a count of 2 passes and 3 is
// refused. Zero passes; a negative count fails the reader.
bool CountFits(BufferItemReader& r, int32_t n, int64_t each) {
    if (!r.ok() || n < 0 || static_cast<int64_t>(n) > r.Left() / each) {
        r.Fail();
        return false;
    }
    return true;
}

// A script or effect as the save holds it: its number, or -1 for a struct, a method or nothing.
int32_t ValueAsSaved(const RValue* v) {
    switch (v->Kind()) {
    case KIND_NUMBER:
    case KIND_BOOL:
        return Physics_Truncate(static_cast<float>(v->val));
    case KIND_INT32:
        return v->v32;
    case KIND_INT64:
    case KIND_REF:
        // Only the low 32 bits are kept, so 0x100000005 is saved as 5.
        return static_cast<int32_t>(v->v64);
    default:
        return -1;
    }
}

// The view position and size are floats in the room but whole numbers in the save, so a viewX of
// 10.75 loses its fraction. The items carry no names or tags: ReadView has to take them in exactly
// this order.
void WriteView(BufferItemWriter& w, const CView* v) {
    w.Bool(v->visible);
    for (float f : {v->viewX, v->viewY, v->viewWidth, v->viewHeight})
        w.S32(Physics_Truncate(f));
    for (int32_t i : {v->portX, v->portY, v->portWidth, v->portHeight})
        w.S32(i);
    w.F32(v->angle);
    for (int32_t i : {v->hborder, v->vborder, v->hspeed, v->vspeed, v->object, v->surfaceId, v->cameraId})
        w.S32(i);
}

void ReadView(BufferItemReader& r, CView* v) {
    v->visible = r.Bool();
    for (float* f : {&v->viewX, &v->viewY, &v->viewWidth, &v->viewHeight})
        *f = static_cast<float>(r.S32());
    for (int32_t* i : {&v->portX, &v->portY, &v->portWidth, &v->portHeight})
        *i = r.S32();
    v->angle = r.F32();
    for (int32_t* i :
         {&v->hborder, &v->vborder, &v->hspeed, &v->vspeed, &v->object, &v->surfaceId, &v->cameraId})
        *i = r.S32();
}

// Counts the elements of one type that Layer_Serialise will write. A background element without
// data is skipped here just as in the writing loop; if the two tests differed, the reader would
// take the wrong number of records and misread everything after them.
int32_t CountOf(const CLayer* layer, int32_t type) {
    int32_t n = 0;
    for (const CLayerElement* e = layer->firstElement; e; e = e->next)
        if (e->type == type && (type != eLayerElementType_Background ||
                                static_cast<const CLayerBackgroundElement*>(e)->background))
            ++n;
    return n;
}

void WriteBackground(BufferItemWriter& w, const LayerBackgroundData* b) {
    w.Bool(b->visible);
    w.Bool(b->foreground);
    w.S32(b->sprite);
    w.Bool(b->htiled);
    w.Bool(b->vtiled);
    w.F32(b->xscale);
    w.F32(b->yscale);
    w.Bool(b->stretch);
    // The colour goes through a signed item and is cast back by ReadBackground, which keeps all
    // its bits: 0xFFFFFFFF is written as -1 and returns as 0xFFFFFFFF.
    w.S32(static_cast<int32_t>(b->blend));
    w.F32(b->alpha);
    w.F32(b->imageIndex);
    w.F32(b->imageSpeed);
    w.S32(b->speedType);
}

void ReadBackground(BufferItemReader& r, LayerBackgroundData* b) {
    b->visible = r.Bool();
    b->foreground = r.Bool();
    b->sprite = r.S32();
    b->htiled = r.Bool();
    b->vtiled = r.Bool();
    b->xscale = r.F32();
    b->yscale = r.F32();
    b->stretch = r.Bool();
    b->blend = static_cast<uint32_t>(r.S32());
    b->alpha = r.F32();
    b->imageIndex = r.F32();
    b->imageSpeed = r.F32();
    b->speedType = r.S32();
}

// The cells are made ready first, because the size written must match the number of words that
// follow. When they cannot be had, a 20 by 10 map is written as 0 by 0 with no words, and the
// reader goes straight from the frame to the mask.
void WriteTilemap(BufferItemWriter& w, CLayerTilemapElement* t) {
    bool cells = Tilemap_EnsureCells(t);
    w.S32(t->tileset);
    w.Text(t->name);
    w.F32(t->x);
    w.F32(t->y);
    w.S32(cells ? t->width : 0);
    w.S32(cells ? t->height : 0);
    w.F32(t->frame);
    if (cells)
        for (uint32_t word : t->cells)
            w.U32(word);
    w.U32(t->mask);
}

// The element's id is not part of the record; AddRestored gives the restored element a new one.
void WriteSprite(BufferItemWriter& w, const CLayerSpriteElement* s) {
    w.S32(s->sprite);
    w.F32(s->imageSpeed);
    w.S32(s->speedType);
    w.F32(s->xscale);
    w.F32(s->yscale);
    w.F32(s->angle);
    w.U32(s->blend);
    w.F32(s->alpha);
    w.F32(s->x);
    w.F32(s->y);
}

void WriteTile(BufferItemWriter& w, const CLayerTileElement* t) {
    // Saved as a plain flag: whatever non-zero value the field holds comes back as 1.
    w.Bool(t->visible != 0);
    w.S32(t->sprite);
    w.F32(t->x);
    w.F32(t->y);
    w.S32(t->width);
    w.S32(t->height);
    w.F32(t->xscale);
    w.F32(t->yscale);
    w.F32(t->reserved);
    w.U32(t->blend);
    w.F32(t->alpha);
    w.S32(t->left);
    w.S32(t->top);
}

// Restored elements keep the order they were saved in: each goes after the one read before it.
void AddRestored(CRoom* room, CLayer* layer, CLayerElement* e) {
    e->id = Layer_NextElementId();
    Layer_InsertElement(room, layer, e, true);
}

// Reads a count and then calls read once per record. The reader is tested after each call because
// most callbacks return true even when the buffer ran out halfway. Elements added before a failure
// stay on the layer, and the caller frees them with it.
template <class Read> bool ReadElements(BufferItemReader& r, int64_t each, Read read) {
    int32_t n = r.S32();
    if (!CountFits(r, n, each)) return false;
    for (int32_t k = 0; k < n; ++k)
        if (!read() || !r.ok()) return false;
    return true;
}

// The four groups come in the order Layer_Serialise writes them, and a failed group stops the ones
// after it. Order is kept within a type but not between types: a layer holding sprite A, tile B,
// sprite C comes back as A, C, B.
bool ReadLayerElements(BufferItemReader& r, CRoom* room, CLayer* layer) {
    bool ok = ReadElements(r, kBackgroundBytes, [&] {
        auto* e = static_cast<CLayerBackgroundElement*>(Layer_NewElement(eLayerElementType_Background));
        ReadBackground(r, e->background);
        AddRestored(room, layer, e);
        return true;
    });
    ok = ok && ReadElements(r, kTilemapBytes, [&] {
             auto* e = static_cast<CLayerTilemapElement*>(Layer_NewElement(eLayerElementType_Tilemap));
             // Added to the layer before its fields are read, unlike the other types: this
             // callback can return false halfway, and the element must by then belong to the layer
             // so that it is freed with it.
             AddRestored(room, layer, e);
             e->tileset = r.S32();
             char* name = r.Text();
             LayerElement_SetName(e, name);
             MemFree(name);
             e->x = r.F32();
             e->y = r.F32();
             e->width = r.S32();
             e->height = r.S32();
             e->frame = r.F32();
             // The product is taken in 64 bits, since 65536 by 65536 would wrap to 0 in 32. Each
             // side is also tested for being negative, because -2 by -3 would give a believable 6.
             // Each cell takes four bytes, hence the limit of a quarter of what is left, tested
             // before the memory is claimed.
             int64_t cells = static_cast<int64_t>(e->width) * e->height;
             if (!r.ok() || e->width < 0 || e->height < 0 || cells > kMaxTilemapCells || cells > r.Left() / 4)
                 return false;
             e->cells.assign(static_cast<size_t>(cells), 0u);
             for (uint32_t& word : e->cells)
                 word = r.U32();
             e->mask = r.U32();
             return true;
         });
    ok = ok && ReadElements(r, kSpriteBytes, [&] {
             auto* e = static_cast<CLayerSpriteElement*>(Layer_NewElement(eLayerElementType_Sprite));
             e->sprite = r.S32();
             e->imageSpeed = r.F32();
             e->speedType = r.S32();
             e->xscale = r.F32();
             e->yscale = r.F32();
             e->angle = r.F32();
             e->blend = r.U32();
             e->alpha = r.F32();
             e->x = r.F32();
             e->y = r.F32();
             AddRestored(room, layer, e);
             return true;
         });
    ok = ok && ReadElements(r, kTileBytes, [&] {
             auto* e = static_cast<CLayerTileElement*>(Layer_NewElement(eLayerElementType_Tile));
             e->visible = r.Bool() ? 1 : 0;
             e->sprite = r.S32();
             e->x = r.F32();
             e->y = r.F32();
             e->width = r.S32();
             e->height = r.S32();
             e->xscale = r.F32();
             e->yscale = r.F32();
             e->reserved = r.F32();
             e->blend = r.U32();
             e->alpha = r.F32();
             e->left = r.S32();
             e->top = r.S32();
             AddRestored(room, layer, e);
             return true;
         });
    return ok;
}

// Reads the instances of one list; false for a malformed record, an object the game does not have
// or an id the room already holds.
bool ReadInstances(BufferItemReader& r, RoomInstanceList& list, bool deactivatedList,
                   std::unordered_set<int32_t>& ids) {
    // The set of ids is shared by the calls for both lists, so an id found among the active
    // instances is refused among the deactivated ones too.
    int32_t n = r.S32();
    if (!CountFits(r, n, kInstanceBytes)) return false;
    for (int32_t k = 0; k < n; ++k) {
        // The object index is the record's third item: a record of an object the game does not
        // have is refused before the instance takes it.
        IBuffer* b = r.buffer();
        int32_t at = b->m_position;
        // A second reader looks ahead on the same buffer. The position is then put back, because
        // Instance_Deserialise reads the record from its start.
        BufferItemReader peek(b);
        peek.S32();
        peek.U32();
        int32_t objectIndex = peek.S32();
        b->m_position = at;
        auto* inst = new CInstance(0, 0, 0, Object_InternalIndex(), false);
        // The order of the tests matters: the object index counts only if the look-ahead
        // succeeded, the record is read only for an existing object, and the id is entered only
        // once the record has supplied it. insert reports false in second for an id already in the
        // set.
        if (!peek.ok() || !Object_Get(objectIndex) || !Instance_Deserialise(inst, b, false) ||
            !inst->object || !ids.insert(inst->id).second) {
            r.Fail();
            // Not on a list yet, so Room_DiscardLoaded would not reach this instance; it has to be
            // freed here.
            inst->DeletingDestructor();
            return false;
        }
        if (deactivatedList) inst->flags |= INST_IN_DEACTIVATED_LIST;
        list.Append(inst);
    }
    return true;
}

} // namespace

// Writes the settings and then four groups, each a count followed by its records, walking the
// element list again for each group. Elements of other types are not written. Layer_Deserialise
// must follow the same order.
bool Layer_Serialise(const CLayer* layer, IBuffer* buffer) {
    BufferItemWriter w(buffer);
    w.S32(layer->id);
    w.Text(layer->name);
    w.S32(layer->depth);
    w.F32(layer->x);
    w.F32(layer->y);
    w.F32(layer->hspeed);
    w.F32(layer->vspeed);
    w.Bool(layer->visible);
    w.Bool(layer->dynamic);
    w.S32(ValueAsSaved(&layer->beginScript));
    w.S32(ValueAsSaved(&layer->endScript));
    w.S32(ValueAsSaved(&layer->effect));
    w.S32(layer->shader);
    w.S32(CountOf(layer, eLayerElementType_Background));
    for (const CLayerElement* e = layer->firstElement; e; e = e->next)
        if (e->type == eLayerElementType_Background)
            if (const LayerBackgroundData* b = static_cast<const CLayerBackgroundElement*>(e)->background)
                WriteBackground(w, b);
    w.S32(CountOf(layer, eLayerElementType_Tilemap));
    for (CLayerElement* e = layer->firstElement; e; e = e->next)
        if (e->type == eLayerElementType_Tilemap) WriteTilemap(w, static_cast<CLayerTilemapElement*>(e));
    w.S32(CountOf(layer, eLayerElementType_Sprite));
    for (const CLayerElement* e = layer->firstElement; e; e = e->next)
        if (e->type == eLayerElementType_Sprite) WriteSprite(w, static_cast<const CLayerSpriteElement*>(e));
    w.S32(CountOf(layer, eLayerElementType_Tile));
    for (const CLayerElement* e = layer->firstElement; e; e = e->next)
        if (e->type == eLayerElementType_Tile) WriteTile(w, static_cast<const CLayerTileElement*>(e));
    return w.ok();
}

// Reads one layer and links it into the room. On false the room has not gained the layer, but the
// buffer stands somewhere inside the record, so the caller has to give up the whole load.
bool Layer_Deserialise(CRoom* room, IBuffer* buffer) {
    if (!room) return false;
    BufferItemReader r(buffer);
    int32_t id = r.S32();
    char* name = r.Text();
    int32_t depth = r.S32();
    // Declarators in one declaration are initialised from left to right, so these reads follow the
    // saved order. As arguments of a single call their order would not be fixed.
    float x = r.F32(), y = r.F32(), hspeed = r.F32(), vspeed = r.F32();
    bool visible = r.Bool(), dynamic = r.Bool();
    int32_t begin = r.S32(), end = r.S32(), effect = r.S32(), shader = r.S32();
    // Two layers of one id would make one of them unreachable: such a record is refused.
    if (!r.ok() || Layer_FindById(room, id)) {
        MemFree(name);
        return false;
    }
    CLayer* layer = Layer_NewRecord(id, depth, x, y, hspeed, vspeed, visible);
    // A missing name was written as the text "\x04": it comes back as no name.
    Layer_SetName(layer, name && strcmp(name, "\x04") != 0 ? name : nullptr);
    MemFree(name);
    layer->dynamic = dynamic;
    RValue v{};
    // Scripts come back as plain numbers. One that ValueAsSaved could not express as a number
    // returns as -1.
    InitReal(&v, begin);
    layer->SetBeginScript(&v);
    InitReal(&v, end);
    layer->SetEndScript(&v);
    v.kind = KIND_INT32;
    // Clears all 64 bits before the 32-bit value goes in, so the upper half holds nothing left
    // over from the real number stored there before.
    v.v64 = 0;
    v.v32 = effect;
    Layer_SetEffect(layer, &v);
    layer->shader = shader;
    // The layer joins the room's list only once all of it has been read.
    if (!ReadLayerElements(r, room, layer)) {
        // The layer is not in the room's list yet, so discarding the room would not find it.
        Layer_FreeRecord(room, layer);
        return false;
    }
    Layer_LinkSorted(room, layer);
    return true;
}

// Layers and instances use writers of their own on the same buffer, so their failures arrive as
// return values and this writer's state is checked separately. Settings not written here, such as
// the physics fields and the editor's instance records, keep the values of a new room after
// loading.
bool CRoom::Serialise(IBuffer* buffer) {
    BufferItemWriter w(buffer);
    w.Text(caption);
    w.S32(width);
    w.S32(height);
    w.S32(speed);
    w.Bool(persistent);
    w.U32(colour);
    w.Bool(showColour);
    w.Text(creationCodeText);
    w.Bool(viewsEnabled);
    // Each of the eight slots must point to a view: WriteView does not test for null, and no count
    // is saved.
    for (const CView* v : views)
        WriteView(w, v);
    w.S32(layers.count);
    if (!w.ok()) return false;
    for (const CLayer* l = layers.first; l; l = l->next)
        if (!Layer_Serialise(l, buffer)) return false;
    for (RoomInstanceList* list : {&active, &deactivated}) {
        w.S32(list->count);
        if (!w.ok()) return false;
        for (CInstance* i = list->first; i; i = i->roomNext)
            if (!Instance_Serialise(i, buffer)) return false;
    }
    return w.ok();
}

// Returns a new room that the caller owns, or null after discarding whatever had been read. The
// fields up to the layer count are read without checks in between; CountFits then refuses the
// count if one of those reads failed.
CRoom* Room_Deserialise(IBuffer* buffer) {
    BufferItemReader r(buffer);
    auto* room = new CRoom();
    auto text = [&](char** out) {
        char* t = r.Text();
        // The text "\x04" stands for no text at all.
        if (t && strcmp(t, "\x04") == 0) {
            MemFree(t);
            t = nullptr;
        }
        *out = t;
    };
    text(&room->caption);
    room->width = r.S32();
    room->height = r.S32();
    room->speed = r.S32();
    room->persistent = r.Bool();
    room->colour = r.U32();
    room->showColour = r.Bool();
    // Only the text is restored. The creationCode unit is not set here, and room start needs both
    // to run the code.
    text(&room->creationCodeText);
    room->viewsEnabled = r.Bool();
    for (CView* v : room->views)
        ReadView(r, v);
    int32_t layerCount = r.S32();
    bool ok = CountFits(r, layerCount, kLayerBytes);
    // Layer_Deserialise has its own reader on this buffer, so a bad layer shows in its result and
    // not in r; ok carries it past the instance lists to the check below.
    for (int32_t k = 0; ok && k < layerCount; ++k)
        ok = Layer_Deserialise(room, buffer);
    std::unordered_set<int32_t> ids;
    ok = ok && ReadInstances(r, room->active, false, ids) && ReadInstances(r, room->deactivated, true, ids);
    if (!ok || !r.ok()) {
        Room_DiscardLoaded(room);
        return nullptr;
    }
    return room;
}

// Accepts null and half-read rooms, whose lists hold just the instances completed so far. It is
// meant for rooms from Room_Deserialise that have not entered the game: on a room in play, the
// marks would suppress CleanUp for instances that did run.
void Room_DiscardLoaded(CRoom* room) {
    if (!room) return;
    // Never part of the game: no CleanUp for instances that never ran.
    for (RoomInstanceList* list : {&room->active, &room->deactivated})
        for (CInstance* i = list->first; i; i = i->roomNext)
            i->cleanUpDone = true;
    delete room;
}
