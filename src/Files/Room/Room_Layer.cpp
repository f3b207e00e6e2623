/*
 * Keeps the layers of each room and the elements on them, with records drawn from shared pools. A
 * room's layers form a doubly linked list in rising depth, and id maps beside it in the room's
 * layer table find layers, elements and instance elements without a walk. An element is made by
 * type, given an id, linked into its layer by zone and only then started; removal undoes this and
 * hands the record back to its pool. Depth changes relink a layer or merge it into another dynamic
 * one. Events may run during removal, so ids are looked up again afterwards rather than pointers
 * kept.
 */
#include "Files/Room/Room_Layer.h"
#include <cstring>
#include <memory>
#include <vector>
#include "Files/Function/Function_Game_Instance.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Tilemap/Tilemap_Element.h"
#include "Platform/MemoryManager.h"

// With -1 Layer_GetTargetRoom answers the current room; another value is taken as a room index.
int32_t LayerTargetRoom = -1;
ForcedDrawDepthState ForcedDrawDepth;

namespace {

// A free list of records made in batches that double in size; records are never given back to the
// heap while the program runs. The most recently returned record is taken first.
template <class T> class RecordPool {
  public:
    explicit RecordPool(size_t firstBatch) : batch_(firstBatch) {}
    T* Take() {
        if (free_.empty()) {
            std::unique_ptr<T[]> block(new T[batch_]);
            // Filled from the end so that the first record of the block lies on top: a batch of 32
            // is handed out as block[0], block[1] and so on up to block[31].
            for (size_t i = batch_; i-- > 0;)
                free_.push_back(&block[i]);
            blocks_.push_back(std::move(block));
            batch_ *= 2;
        }
        T* t = free_.back();
        free_.pop_back();
        return t;
    }
    // The record is reset to its default state here, so Take needs no clearing of its own.
    // Whatever the record owns through plain pointers must be freed before the call, because the
    // reset overwrites those pointers.
    void Give(T* t) {
        *t = T();
        free_.push_back(t);
    }

  private:
    size_t batch_;
    std::vector<T*> free_;
    std::vector<std::unique_ptr<T[]>> blocks_;
};

// One pool per record type; the number is the size of its first batch. A record must go back to
// the pool of its own type, which GiveElement picks by the element's type field.
struct Pools {
    RecordPool<CLayer> layers{32};
    RecordPool<CLayerBackgroundElement> backgrounds{32};
    RecordPool<CLayerInstanceElement> instances{256};
    RecordPool<CLayerSpriteElement> sprites{64};
    RecordPool<CLayerTilemapElement> tilemaps{32};
    RecordPool<CLayerParticleElement> particles{32};
    RecordPool<CLayerTileElement> tiles{1024};
    RecordPool<CLayerSequenceElement> sequences{32};
};

// Made once and never destroyed: the layers of rooms still alive at exit keep what they own.
Pools& ThePools() {
    static auto* pools = new Pools();
    return *pools;
}

// A new layer id is one past the larger of these two counters, so it collides neither with ids
// made while running nor with ids reported as loaded.
int32_t s_LastLayerId = 0;
int32_t s_HighestLoadedId = 0;
int32_t s_NextElementId = 0; // never reset: element ids are unique over the run

RoomLayerTable* Table(CRoom* room) {
    return room ? &room->layers : nullptr;
}

// Folds only the ASCII letters A to Z, by adding 32 ('A' 65 becomes 'a' 97); other bytes must
// match exactly. A name that is a prefix of the other differs at its terminating zero.
bool SameNameIgnoringCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        unsigned char ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
        if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca + 32);
        if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb + 32);
        if (ca != cb) return false;
        if (ca == 0) return true;
    }
}

// Layer list links.
void UnlinkLayer(RoomLayerTable* t, CLayer* layer) {
    // The layer must be in this table's list. A missing neighbour means it stood at an end, so the
    // table's first or last pointer moves instead. The id map is left alone.
    if (layer->prev)
        layer->prev->next = layer->next;
    else
        t->first = layer->next;
    if (layer->next)
        layer->next->prev = layer->prev;
    else
        t->last = layer->prev;
    layer->next = layer->prev = nullptr;
    --t->count;
}

// Links `layer` right after `after` (at the front when null).
void LinkLayerAfter(RoomLayerTable* t, CLayer* layer, CLayer* after) {
    layer->prev = after;
    layer->next = after ? after->next : t->first;
    if (layer->next)
        layer->next->prev = layer;
    else
        t->last = layer;
    if (after)
        after->next = layer;
    else
        t->first = layer;
    ++t->count;
}

// Links a layer after the last layer of its depth or less, ahead of the deeper ones.
void LinkLayerSorted(RoomLayerTable* t, CLayer* layer) {
    // The list is always in depth order (every link and depth change keeps it so): a layer at or past
    // the last one's depth goes last without walking the list, so a room's layers loaded in rising
    // depth are linked in time that grows with their number, not its square.
    if (t->last && t->last->depth <= layer->depth) {
        LinkLayerAfter(t, layer, t->last);
        return;
    }
    // Equal depths are passed over, so a layer joins behind those of its own depth. Into depths 0,
    // 100, 100, 200 a new 100 stops at 200 and is linked after the second 100. An empty list gives
    // null for both `before` and `last`, which links at the front.
    CLayer* before = t->first;
    while (before && before->depth <= layer->depth)
        before = before->next;
    LinkLayerAfter(t, layer, before ? before->prev : t->last);
}

// Frees what the layer owns and pools the record. The frees come first because Give overwrites
// every field. The name is freed only when it is the layer's own copy, as it may point into the
// game data. The layer must already be out of the list and the maps.
void ReleaseLayer(CLayer* layer) {
    if (layer->ownsName) MemFree(layer->name);
    delete layer->effectInfo;
    layer->effectInfo = nullptr;
    Layer_DetachProxy(layer);
    FreeValue(&layer->beginScript);
    FreeValue(&layer->endScript);
    FreeValue(&layer->effect);
    ThePools().layers.Give(layer);
}

// Takes an emptied layer out of its room's list and id map and frees it.
void DropLayer(RoomLayerTable* t, CLayer* layer) {
    UnlinkLayer(t, layer);
    IntMap_Remove(&t->layerIds, static_cast<uint32_t>(layer->id));
    // The depth hint goes only if it names this very layer; another dynamic layer of the same
    // depth may have taken it over. A hint left under an earlier depth does no harm, since
    // Layer_FindAtDepth checks the layer's depth before using it.
    if (layer->dynamic)
        if (int32_t* id = IntMap_FindValue(&t->dynamicAtDepth, static_cast<uint32_t>(layer->depth)))
            if (*id == layer->id) IntMap_Remove(&t->dynamicAtDepth, static_cast<uint32_t>(layer->depth));
    ReleaseLayer(layer);
}

CLayer* NewLayer(CRoom* room, int32_t depth, const char* name, bool dynamic) {
    CLayer* layer = ThePools().layers.Take();
    // With a last made id of 40 and a highest loaded id of 57 the new layer gets 58, and counting
    // goes on from there.
    int32_t last = s_LastLayerId > s_HighestLoadedId ? s_LastLayerId : s_HighestLoadedId;
    if (last < INT32_MAX) {
        layer->id = last + 1;
        s_LastLayerId = layer->id;
    } else {
        // A data file may hold the largest id: past it, the lowest id the room does not use.
        int32_t id = 1;
        while (Layer_FindById(room, id))
            ++id;
        layer->id = id;
    }
    layer->depth = depth;
    layer->dynamic = dynamic;
    if (name) {
        layer->name = MemStrDup(name);
        layer->ownsName = true;
    }
    // Linked last, since the list position comes from the depth and the map key from the id, both
    // set above.
    Layer_LinkSorted(room, layer);
    return layer;
}

// Returns an element to the pool of its type. It must be unlinked and out of the maps by now. The
// background data is owned by its element and made in Layer_NewElement, so it is deleted before
// the record is reset.
void GiveElement(CLayerElement* e) {
    Pools& p = ThePools();
    switch (e->type) {
    case eLayerElementType_Background: {
        auto* b = static_cast<CLayerBackgroundElement*>(e);
        delete b->background;
        p.backgrounds.Give(b);
        break;
    }
    case eLayerElementType_Instance:
        p.instances.Give(static_cast<CLayerInstanceElement*>(e));
        break;
    case eLayerElementType_Sprite:
        p.sprites.Give(static_cast<CLayerSpriteElement*>(e));
        break;
    case eLayerElementType_Tilemap:
        p.tilemaps.Give(static_cast<CLayerTilemapElement*>(e));
        break;
    case eLayerElementType_ParticleSystem:
        p.particles.Give(static_cast<CLayerParticleElement*>(e));
        break;
    case eLayerElementType_Tile:
        p.tiles.Give(static_cast<CLayerTileElement*>(e));
        break;
    case eLayerElementType_Sequence:
        p.sequences.Give(static_cast<CLayerSequenceElement*>(e));
        break;
    default:
        break;
    }
}

// Zone tests of the element order: active instances first, deactivated ones last.
bool IsActiveOrUnboundInstanceElement(CLayerElement* e) {
    if (e->type != eLayerElementType_Instance) return false;
    CInstance* i = LayerElement_BoundInstance(static_cast<CLayerInstanceElement*>(e));
    // An element without a live instance counts as active here, so Layer_InsertElement steps past
    // it when it looks for the end of the leading instances.
    return !i || !(i->flags & INST_DEACTIVATED);
}
bool IsBoundActiveInstanceElement(CLayerElement* e) {
    if (e->type != eLayerElementType_Instance) return false;
    CInstance* i = LayerElement_BoundInstance(static_cast<CLayerInstanceElement*>(e));
    // This test and the next read the flag for being in the deactivated list, not
    // INST_DEACTIVATED: an instance marked deactivated but not yet in that list still belongs to
    // the active zone when layers merge.
    return i && !(i->flags & INST_IN_DEACTIVATED_LIST);
}
bool IsKeptDeactivatedInstanceElement(CLayerElement* e) {
    if (e->type != eLayerElementType_Instance) return false;
    CInstance* i = LayerElement_BoundInstance(static_cast<CLayerInstanceElement*>(e));
    return i && (i->flags & INST_IN_DEACTIVATED_LIST);
}

// Relinks a layer's elements in the given order.
void RelinkElements(CLayer* layer, const std::vector<CLayerElement*>& order) {
    // Every link is rewritten and the count is taken from the vector, so `order` must hold each
    // element of the layer exactly once. An empty order leaves an empty layer.
    layer->firstElement = layer->lastElement = nullptr;
    CLayerElement* prev = nullptr;
    for (CLayerElement* e : order) {
        e->prev = prev;
        e->next = nullptr;
        if (prev)
            prev->next = e;
        else
            layer->firstElement = e;
        prev = e;
    }
    layer->lastElement = prev;
    layer->elementCount = static_cast<int32_t>(order.size());
}

std::vector<CLayerElement*> ElementsOf(CLayer* layer) {
    std::vector<CLayerElement*> v;
    v.reserve(static_cast<size_t>(layer->elementCount));
    for (CLayerElement* e = layer->firstElement; e; e = e->next)
        v.push_back(e);
    return v;
}

// The moving layer's elements join the target by zone, keeping their order within each zone; the
// moving layer then goes away.
void MergeInto(CRoom* room, CLayer* moving, CLayer* target) {
    std::vector<CLayerElement*> a, b, c;
    bool reachedDeactivated = false;
    // Splits the moving elements in three: `a` holds the active instances, `b` the rest up to the
    // first instance kept in the deactivated list, and `c` the rest from there on. The layer
    // references change with them; the element maps need no change, because ids and records stay
    // the same.
    for (CLayerElement* e = moving->firstElement; e; e = e->next) {
        e->layer = target;
        if (e->type == eLayerElementType_Instance) {
            if (CInstance* i = LayerElement_BoundInstance(static_cast<CLayerInstanceElement*>(e)))
                i->layer = target->id;
        }
        if (IsBoundActiveInstanceElement(e)) {
            a.push_back(e);
            continue;
        }
        if (IsKeptDeactivatedInstanceElement(e)) reachedDeactivated = true;
        (reachedDeactivated ? c : b).push_back(e);
    }
    std::vector<CLayerElement*> t = ElementsOf(target);
    // Cuts the target in three likewise: up to its last active instance, the middle, and from its
    // first kept deactivated instance on. Without active instances the first part is empty;
    // without deactivated ones the last part is.
    size_t afterActive = 0, firstKept = t.size();
    for (size_t k = 0; k < t.size(); ++k)
        if (IsBoundActiveInstanceElement(t[k])) afterActive = k + 1;
    for (size_t k = 0; k < t.size(); ++k)
        if (IsKeptDeactivatedInstanceElement(t[k])) {
            firstKept = k;
            break;
        }
    // A deactivated instance may stand ahead of an active one. For a deactivated element followed
    // by an active one, afterActive is 2 and firstKept 0; without the raise to 2 the middle range
    // below would end before it begins.
    if (firstKept < afterActive) firstKept = afterActive;
    std::vector<CLayerElement*> order;
    order.reserve(t.size() + a.size() + b.size() + c.size());
    order.insert(order.end(), a.begin(), a.end());
    order.insert(order.end(), t.begin(), t.begin() + static_cast<std::ptrdiff_t>(afterActive));
    order.insert(order.end(), b.begin(), b.end());
    order.insert(order.end(), t.begin() + static_cast<std::ptrdiff_t>(afterActive),
                 t.begin() + static_cast<std::ptrdiff_t>(firstKept));
    order.insert(order.end(), c.begin(), c.end());
    order.insert(order.end(), t.begin() + static_cast<std::ptrdiff_t>(firstKept), t.end());
    RelinkElements(target, order);
    moving->firstElement = moving->lastElement = nullptr;
    moving->elementCount = 0;
    // The moving layer's record goes back to the pool here, so a caller's pointer to it must not
    // be used after the merge.
    DropLayer(Table(room), moving);
}

} // namespace

// The effect is set to undefined by hand so that ReleaseLayer can pass it to FreeValue even when
// no effect was ever assigned. Give also builds a fresh layer this way, so pooled records carry
// these same defaults.
CLayer::CLayer() {
    InitReal(&beginScript, -1);
    InitReal(&endScript, -1);
    effect.v64 = 0;
    effect.flags = 0;
    effect.kind = KIND_UNDEFINED;
}

// ---- Elements in lists ----------------------------------------------------------------------------

void LayerElement_Unlink(CLayer* layer, CLayerElement* e) {
    // Leaves e->layer as it was; only the links and the count change. The element must be in this
    // layer's list, or the ends and the count go wrong.
    if (e->prev)
        e->prev->next = e->next;
    else
        layer->firstElement = e->next;
    if (e->next)
        e->next->prev = e->prev;
    else
        layer->lastElement = e->prev;
    e->next = e->prev = nullptr;
    --layer->elementCount;
}

void LayerElement_LinkAfter(CLayer* layer, CLayerElement* e, CLayerElement* after) {
    // A null `after` links at the front. Neither e->layer nor the id maps are set here;
    // Layer_InsertElement does that for its callers.
    e->prev = after;
    e->next = after ? after->next : layer->firstElement;
    if (e->next)
        e->next->prev = e;
    else
        layer->lastElement = e;
    if (after)
        after->next = e;
    else
        layer->firstElement = e;
    ++layer->elementCount;
}

CInstance* LayerElement_BoundInstance(CLayerInstanceElement* e) {
    // An element is trusted with its instance only while that instance is the live one of its id:
    // an instance freed in another room (a persistent one that moved on) is never reached through a
    // stale binding.
    if (!e || !e->instance) return nullptr;
    // Comparing the pointers as well as the id also rejects an id that now belongs to a different
    // instance record.
    return FindInstanceById(e->instanceId) == e->instance ? e->instance : nullptr;
}

// Takes the element out of the maps, the lookup cache and its layer, then pools it, without
// stopping it or running events. Map entries go only if they point at this record, so an entry
// that another element has taken under the same id survives. The cache must be cleared because the
// pool soon reuses the record for a different element.
void Layer_ReleaseElementRecord(CRoom* room, CLayerElement* e) {
    if (RoomLayerTable* t = Table(room)) {
        if (CLayerElement** hit = IntMap_FindValue(&t->elementIds, static_cast<uint32_t>(e->id)))
            if (*hit == e) IntMap_Remove(&t->elementIds, static_cast<uint32_t>(e->id));
        if (e->type == eLayerElementType_Instance) {
            auto* ie = static_cast<CLayerInstanceElement*>(e);
            CLayerInstanceElement** hit =
                IntMap_FindValue(&t->instanceElements, static_cast<uint32_t>(ie->instanceId));
            if (hit && *hit == ie) IntMap_Remove(&t->instanceElements, static_cast<uint32_t>(ie->instanceId));
        }
        if (t->cachedElement == e) t->cachedElement = nullptr;
    }
    // Must come before the pooling, which resets the layer pointer and the links.
    if (e->layer) LayerElement_Unlink(e->layer, e);
    GiveElement(e);
}

// ---- System -----------------------------------------------------------------------------------------

void Layer_InitSystem() {
    ThePools();
    LayerScriptInstance_Forget();
    GlobalTileMask = 0x7FFFFFFF;
}

void Layer_SetHighestLoadedId(int32_t id) {
    // Only ever raises the counter, so rooms may report their ids in any order.
    if (id > s_HighestLoadedId) s_HighestLoadedId = id;
}

void Layer_RaiseLastId(int32_t id) {
    if (id > s_LastLayerId) s_LastLayerId = id;
}

int32_t Layer_ElementIdMark() {
    return s_NextElementId;
}

// Ids given out after the mark will be given out again. The elements that hold them must be gone
// first, because the element map is keyed by id.
void Layer_RewindElementIds(int32_t mark) {
    s_NextElementId = mark;
}

// Makes a layer with an id chosen by the caller and links it nowhere. The id counters do not move
// either: an id beyond them has to be reported through Layer_RaiseLastId or
// Layer_SetHighestLoadedId, or NewLayer may give it to a second layer.
CLayer* Layer_NewRecord(int32_t id, int32_t depth, float x, float y, float hspeed, float vspeed,
                        bool visible) {
    CLayer* layer = ThePools().layers.Take();
    layer->id = id;
    layer->depth = depth;
    layer->x = x;
    layer->y = y;
    layer->hspeed = hspeed;
    layer->vspeed = vspeed;
    layer->visible = visible;
    return layer;
}

void Layer_LinkSorted(CRoom* room, CLayer* layer) {
    RoomLayerTable* t = Table(room);
    if (!t || !layer) return;
    LinkLayerSorted(t, layer);
    IntMap_Insert(&t->layerIds, static_cast<uint32_t>(layer->id), layer);
}

// Appends without looking at depth. The caller must link in rising depth, since the sorted link
// and the depth lookup both stop early on the strength of that order.
void Layer_LinkLast(CRoom* room, CLayer* layer) {
    RoomLayerTable* t = Table(room);
    if (!t || !layer) return;
    LinkLayerAfter(t, layer, t->last);
    IntMap_Insert(&t->layerIds, static_cast<uint32_t>(layer->id), layer);
}

void Layer_SetName(CLayer* layer, const char* name) {
    if (layer->ownsName) MemFree(layer->name);
    // Names in the game data are pointed to, others are copied and owned. A null name clears the
    // layer's name and owns nothing.
    layer->ownsName = name && !IsGameDataPointer(name);
    layer->name = layer->ownsName ? MemStrDup(name) : const_cast<char*>(name);
}

void LayerElement_SetName(CLayerElement* e, const char* name) {
    if (!name || IsGameDataPointer(name)) {
        e->ownName.clear();
        e->name = name;
        return;
    }
    // Skips the copy when the name passed in is already the element's own string. The pointer is
    // taken again below because assigning may move the string's buffer.
    if (name != e->ownName.c_str()) e->ownName = name;
    e->name = e->ownName.c_str();
}

// Frees a layer and its elements without stopping them and without events. It does not touch the
// room's layer list or layer id map, so the layer must not be linked there. Each element's layer
// pointer must name this layer, as that is what unlinks it and moves the loop on.
void Layer_FreeRecord(CRoom* room, CLayer* layer) {
    if (!layer) return;
    while (layer->firstElement)
        Layer_ReleaseElementRecord(room, layer->firstElement);
    ReleaseLayer(layer);
}

// ---- Lookups ----------------------------------------------------------------------------------------

CLayer* Layer_FindById(CRoom* room, int32_t layerId) {
    RoomLayerTable* t = Table(room);
    if (!t) return nullptr;
    CLayer** hit = IntMap_FindValue(&t->layerIds, static_cast<uint32_t>(layerId));
    return hit ? *hit : nullptr;
}

CLayer* Layer_FindByName(CRoom* room, const char* name) {
    RoomLayerTable* t = Table(room);
    if (!t || !name) return nullptr;
    // Names need not be unique: the match with the lowest depth wins, and unnamed layers are
    // skipped.
    for (CLayer* l = t->first; l; l = l->next)
        if (l->name && SameNameIgnoringCase(l->name, name)) return l;
    return nullptr;
}

CLayer* Layer_FindAtDepth(CRoom* room, int32_t depth, bool dynamicOnly) {
    RoomLayerTable* t = Table(room);
    if (!t) return nullptr;
    // The list is in depth order: the layers of one depth lie together. A hinted layer still in the
    // room at this depth leads to them without walking the shallower ones (thousands of instances at
    // as many depths took each a walk of the list); the first that fits is the one the walk finds.
    if (dynamicOnly) {
        const uint32_t key = static_cast<uint32_t>(depth);
        CLayer* l = nullptr;
        if (int32_t* id = IntMap_FindValue(&t->dynamicAtDepth, key)) {
            CLayer** hit = IntMap_FindValue(&t->layerIds, static_cast<uint32_t>(*id));
            // The hint counts only if its layer is still in the room and still at this depth;
            // otherwise the list is walked.
            if (hit && (*hit)->depth == depth) l = *hit;
        }
        if (!l) {
            if (!t->last || t->last->depth < depth) return nullptr;
            for (l = t->first; l && l->depth < depth; l = l->next) {
            }
            if (!l || l->depth != depth) return nullptr;
        }
        // The hint may name a later layer of the depth, so the search returns to the first. With
        // static 3 and dynamic 7 and 9 at one depth and a hint of 9, it goes back to 3, then
        // forward to 7, which is returned and becomes the new hint.
        while (l->prev && l->prev->depth == depth)
            l = l->prev;
        for (; l && l->depth == depth; l = l->next)
            if (l->dynamic) {
                IntMap_Insert(&t->dynamicAtDepth, key, l->id);
                return l;
            }
        return nullptr;
    }
    for (CLayer* l = t->first; l && l->depth <= depth; l = l->next)
        if (l->depth == depth) return l;
    return nullptr;
}

// Remembers the last element found, so repeated calls for one id skip the map. On a miss outLayer
// is left untouched, so the caller must set it beforehand.
CLayerElement* Layer_FindElement(CRoom* room, int32_t elementId, CLayer** outLayer) {
    RoomLayerTable* t = Table(room);
    if (!t) return nullptr;
    CLayerElement* e = nullptr;
    if (t->cachedElement && t->cachedElement->id == elementId) {
        e = t->cachedElement;
    } else if (CLayerElement** hit = IntMap_FindValue(&t->elementIds, static_cast<uint32_t>(elementId))) {
        e = *hit;
        t->cachedElement = e;
    }
    if (e && outLayer) *outLayer = e->layer;
    return e;
}

CLayerInstanceElement* LayerElementByInstance(CRoom* room, int32_t instanceId) {
    RoomLayerTable* t = Table(room);
    if (!t) return nullptr;
    CLayerInstanceElement** hit = IntMap_FindValue(&t->instanceElements, static_cast<uint32_t>(instanceId));
    return hit ? *hit : nullptr;
}

int32_t Layer_GetInstanceLayerId(CRoom* room, int32_t instanceId) {
    CLayerInstanceElement* e = LayerElementByInstance(room, instanceId);
    return e && e->layer ? e->layer->id : -1;
}

CRoom* Layer_GetTargetRoom() {
    if (LayerTargetRoom == -1) return Run_CurrentRoom;
    // A persistent room's running copy (current, or kept since the game left it) is what the room
    // is when it is entered again, so that copy is the one its index names.
    if (CRoom* running = Run_RoomState(LayerTargetRoom); running && running->persistent) return running;
    CRoom* r = Room_Get(LayerTargetRoom);
    // An index that names no room falls back to the current room.
    return r ? r : Run_CurrentRoom;
}

// ---- Creation and insertion -------------------------------------------------------------------------

CLayer* Layer_Create(CRoom* room, int32_t depth, const char* name) {
    return NewLayer(room, depth, name, false);
}

CLayer* Layer_CreateDynamic(CRoom* room, int32_t depth) {
    CLayer* layer = NewLayer(room, depth, nullptr, true);
    // Records the new layer as the hint for its depth, so the next Layer_FindAtDepth for dynamic
    // layers there needs no walk.
    if (layer && Table(room))
        IntMap_Insert(&Table(room)->dynamicAtDepth, static_cast<uint32_t>(depth), layer->id);
    return layer;
}

// Gives a default record with no id, layer or links; Layer_AddElement completes it. An unknown
// type gives null.
CLayerElement* Layer_NewElement(int32_t type) {
    Pools& p = ThePools();
    switch (type) {
    case eLayerElementType_Background: {
        CLayerBackgroundElement* b = p.backgrounds.Take();
        b->background = new LayerBackgroundData();
        return b;
    }
    case eLayerElementType_Instance:
        return p.instances.Take();
    case eLayerElementType_Sprite:
        return p.sprites.Take();
    case eLayerElementType_Tilemap:
        return p.tilemaps.Take();
    case eLayerElementType_ParticleSystem:
        return p.particles.Take();
    case eLayerElementType_Tile:
        return p.tiles.Take();
    case eLayerElementType_Sequence:
        return p.sequences.Take();
    default:
        return nullptr;
    }
}

CLayerParticleElement* Layer_NewParticleSystemElement() {
    return ThePools().particles.Take();
}

CLayerSequenceElement* Layer_NewSequenceElement() {
    return ThePools().sequences.Take();
}

void Layer_InsertElement(CRoom* room, CLayer* layer, CLayerElement* e, bool append) {
    RoomLayerTable* t = Table(room);
    if (!t || !layer || !e) return;
    // Appending keeps the order in which the caller hands elements over and ignores the zones.
    // Otherwise an instance goes to the very front, and anything else right behind the leading
    // active or unbound instances: a sprite added to I1 I2 B1 gives I1 I2 sprite B1.
    if (append) {
        LayerElement_LinkAfter(layer, e, layer->lastElement);
    } else if (e->type == eLayerElementType_Instance) {
        LayerElement_LinkAfter(layer, e, nullptr);
    } else {
        CLayerElement* after = nullptr;
        for (CLayerElement* p = layer->firstElement; p && IsActiveOrUnboundInstanceElement(p); p = p->next)
            after = p;
        LayerElement_LinkAfter(layer, e, after);
    }
    e->layer = layer;
    // The id, and for an instance element the instance id, must be set before the call, as they
    // are the map keys.
    IntMap_Insert(&t->elementIds, static_cast<uint32_t>(e->id), e);
    if (e->type == eLayerElementType_Instance) {
        auto* ie = static_cast<CLayerInstanceElement*>(e);
        IntMap_Insert(&t->instanceElements, static_cast<uint32_t>(ie->instanceId), ie);
    }
}

int32_t Layer_AddElement(CRoom* room, CLayer* layer, CLayerElement* e, bool start) {
    // On -1 the element has been neither linked nor released and still belongs to the caller.
    if (!room || !layer || !e) return -1;
    e->id = s_NextElementId++;
    Layer_InsertElement(room, layer, e, false);
    // Started last, when the element has its id and can be found through its layer and the maps.
    if (start) Layer_StartElement(room, layer, e);
    return e->id;
}

int32_t Layer_AddElementAtDepth(CRoom* room, int32_t depth, CLayerElement* e, bool start, bool dynamic) {
    if (!room || !e) return -1;
    // A dynamic request matches dynamic layers only and makes one if there is none, even where a
    // static layer has that depth. Any other request takes the first layer of the depth and fails
    // with -1 if there is none.
    CLayer* layer = Layer_FindAtDepth(room, depth, dynamic);
    if (!layer) {
        if (!dynamic) return -1;
        layer = Layer_CreateDynamic(room, depth);
    }
    return Layer_AddElement(room, layer, e, start);
}

int32_t Layer_NextElementId() {
    return s_NextElementId++;
}

// ---- Removal ----------------------------------------------------------------------------------------

void Layer_RemoveElement(CRoom* room, CLayer* layer, CLayerElement* e, bool destroyInstance) {
    if (!room || !layer || !e) return;
    RoomLayerTable* t = Table(room);
    if (CLayerElement** hit = IntMap_FindValue(&t->elementIds, static_cast<uint32_t>(e->id)))
        if (*hit == e) IntMap_Remove(&t->elementIds, static_cast<uint32_t>(e->id));
    if (t->cachedElement == e) t->cachedElement = nullptr;
    CInstance* bound = e->type == eLayerElementType_Instance
                           ? LayerElement_BoundInstance(static_cast<CLayerInstanceElement*>(e))
                           : nullptr;
    const int32_t sequenceInstance = Layer_TakeSequenceInstance(room, e);
    Layer_StopElement(room, e);
    int32_t instanceId = -1;
    if (e->type == eLayerElementType_Instance) {
        auto* ie = static_cast<CLayerInstanceElement*>(e);
        instanceId = ie->instanceId;
        if (bound) {
            bound->flags &= ~INST_ON_LAYER;
            bound->layer = -1;
        }
    }
    // The element is gone before any Destroy event runs, so that the event finds the layer whole.
    Layer_ReleaseElementRecord(room, e);
    Layer_EndSequenceInstance(sequenceInstance);
    if (destroyInstance && instanceId >= 0) {
        // Found again by id, because code has run since `bound` was taken. Instances already
        // destroyed or deactivated are left alone: they lose their layer but get no Destroy event.
        CInstance* i = FindInstanceById(instanceId);
        if (i && !(i->flags & (INST_DESTROYED | INST_DEACTIVATED))) Instance_DestroyWithEvents(i);
    }
}

void Layer_DestroyElement(CRoom* room, int32_t elementId, bool destroyEmptyDynamic, bool destroyInstance) {
    CLayer* layer = nullptr;
    CLayerElement* e = Layer_FindElement(room, elementId, &layer);
    if (!e || !layer) return;
    // Copied now, since removing the element may run events that free the layer.
    int32_t layerId = layer->id;
    Layer_RemoveElement(room, layer, e, destroyInstance);
    if (!destroyEmptyDynamic) return;
    // Looked up again: a Destroy event may have changed the room's layers.
    layer = Layer_FindById(room, layerId);
    if (layer && layer->dynamic && layer->elementCount == 0) Layer_Destroy(room, layerId);
}

void Layer_Destroy(CRoom* room, int32_t layerId) {
    CLayer* layer = Layer_FindById(room, layerId);
    if (!layer || layer->destroying) return;
    // Guards against re-entry: a Destroy event, or Layer_DestroyElement on finding the layer
    // empty, may ask for this layer again, and the nested call then returns at once. The loop
    // takes the first element afresh each time, so elements added or removed by events are handled
    // too.
    layer->destroying = true;
    while (layer->firstElement)
        Layer_RemoveElement(room, layer, layer->firstElement, true);
    DropLayer(Table(room), layer);
}

void Layer_FreeAll(CRoom* room) {
    RoomLayerTable* t = Table(room);
    if (!t) return;
    while (CLayer* layer = t->first) {
        layer->destroying = true;
        // Elements are removed without destroying their instances, which outlive the layers with
        // their layer id set to -1.
        while (layer->firstElement)
            Layer_RemoveElement(room, layer, layer->firstElement, false);
        DropLayer(t, layer);
    }
    // The maps are released only after the last layer is gone, because dropping layers and
    // removing elements still look entries up in them.
    IntMap_ReleaseAll(&t->layerIds);
    IntMap_ReleaseAll(&t->elementIds);
    IntMap_ReleaseAll(&t->instanceElements);
    IntMap_ReleaseAll(&t->dynamicAtDepth);
    t->cachedElement = nullptr;
}

// ---- Depth ------------------------------------------------------------------------------------------

void Layer_SetDepth(CRoom* room, CLayer* layer, int32_t depth, bool merge) {
    RoomLayerTable* t = Table(room);
    if (!t || !layer || depth == layer->depth) return;
    bool rising = depth > layer->depth;
    layer->depth = depth;
    bool merging = merge && layer->dynamic;
    if (!rising) {
        CLayer* p = layer->prev;
        for (; p; p = p->prev) {
            if (merging && p->dynamic && p->depth == depth) {
                MergeInto(room, layer, p);
                return;
            }
            // Layers of equal depth are passed, so a layer moving down lands ahead of them. In 0,
            // 100, 200, 300 the last one set to 100 walks back to 0 and is linked right after it,
            // before the old 100.
            if (p->depth < depth) break;
        }
        if (layer->prev == p) return; // already right after it (or first)
        UnlinkLayer(t, layer);
        LinkLayerAfter(t, layer, p);
    } else {
        CLayer* p = layer->next;
        for (; p; p = p->next) {
            if (merging && p->dynamic && p->depth == depth) {
                MergeInto(room, layer, p);
                return;
            }
            // Moving up passes equal depths too and lands behind them: in 0, 100, 200, 300 the
            // first one set to 200 stops at 300 and is linked after the old 200. Reaching the end
            // leaves `p` null and the layer goes last.
            if (p->depth > depth) break;
        }
        if (layer->next == p) return;
        UnlinkLayer(t, layer);
        LinkLayerAfter(t, layer, p ? p->prev : t->last);
    }
}
