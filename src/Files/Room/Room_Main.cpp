/*
 * Keeps the table of room templates and the order in which rooms follow each other, and builds and
 * empties the rooms themselves. Room_LoadChunk fills the table from the game data; a template
 * holds instance records, and CRoom::CopyFrom turns those records into live instances when asked
 * to. A room links its instances into an active and a deactivated list through the same two
 * pointers, so an instance can be in one of them at a time. Deactivating or destroying only sets
 * flags: UpdateActiveLists and RemoveDestroyedInstances later act on them. Instance ids come from
 * one counter shared by all rooms.
 */
#include "Files/Room/Room_Main.h"
#include "Files/Room/Room_Camera.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "multiplayer/Rollback_Managed.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Unit.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Collision.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Run/Run_Body.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/MemoryManager.h"
#include <cstdio>
#include <cstring>

CRoom* Run_CurrentRoom = nullptr;
// The default answer comes from the sequence manager; being a pointer, the test can be replaced.
bool (*g_RoomSequenceExists)(int32_t index) = [](int32_t index) {
    return SequenceManager::GetSequence(index) != nullptr;
};
int32_t g_CurrentRoomIndex = -1;
// The last id handed out, not the next: from this start the first new instance gets 100001.
// Room_LoadChunk replaces both counters with the header's values.
int32_t LastInstanceId = 100000;
int32_t LastTileId = 10000000;
// Instances that move on to the next room. The room's destructor unlinks them without freeing
// them, and CopyFrom skips records with their ids so that no id is live twice.
PtrList g_PersistentCarryList;

namespace {
// A slot's position is the room's index, so slots are never removed one by one. The room may be
// null where the data has no entry; the table owns both the room and the name.
struct RoomSlot {
    CRoom* room;
    char* name;
};
RoomSlot* s_Rooms = nullptr;
int32_t s_RoomCount = 0;
// Room indices in playing order, apart from the slot table. Rooms appended at run time are not
// entered here, so Room_Next and Room_Previous return -1 for them.
int32_t* s_Order = nullptr;
int32_t s_OrderCount = 0;

bool CarriedId(int32_t id) {
    for (int32_t i = 0; i < g_PersistentCarryList.count; ++i)
        if (g_PersistentCarryList.items[i]->id == id) return true;
    return false;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Instance lists

void RoomInstanceList::Append(CInstance* inst) {
    // Both room lists use these same links, so an instance must be unlinked from one list before
    // it is appended to the other.
    inst->roomNext = nullptr;
    inst->roomPrev = last;
    if (last)
        last->roomNext = inst;
    else
        first = inst;
    last = inst;
    ++count;
}

void RoomInstanceList::Prepend(CInstance* inst) {
    inst->roomPrev = nullptr;
    inst->roomNext = first;
    if (first)
        first->roomPrev = inst;
    else
        last = inst;
    first = inst;
    ++count;
}

// The instance must be in this very list. One from the other list with no neighbours would set
// first and last here to null and lose every instance in it.
void RoomInstanceList::Unlink(CInstance* inst) {
    if (inst->roomPrev)
        inst->roomPrev->roomNext = inst->roomNext;
    else
        first = inst->roomNext;
    if (inst->roomNext)
        inst->roomNext->roomPrev = inst->roomPrev;
    else
        last = inst->roomPrev;
    // The links are cleared, so a loop that unlinks as it goes must read roomNext beforehand.
    inst->roomNext = inst->roomPrev = nullptr;
    --count;
}

bool RoomInstanceList::Contains(const CInstance* inst) const {
    for (CInstance* i = first; i; i = i->roomNext)
        if (i == inst) return true;
    return false;
}

// ---------------------------------------------------------------------------------------------
// CRoom

CRoom::CRoom() {
    for (CView*& v : views)
        v = new CView();
}

// CleanUp events run first, while the room's instances still exist; then the carried instances are
// taken out, and only then is the rest freed.
CRoom::~CRoom() {
    CRoom* saved = Run_CurrentRoom;
    // Code run by the CleanUp events must find this room as the current one, even when another
    // room is running.
    Run_CurrentRoom = this;
    for (CInstance* i = active.first; i; i = i->roomNext) {
        if (i->flags & (INST_DESTROYED | INST_DEACTIVATED | INST_PERSISTENT) || i->cleanUpDone) continue;
        // Set before the event, so that nothing the event triggers can run CleanUp for this
        // instance a second time.
        i->cleanUpDone = true;
        PerformEvent(i, i, i->object_index, EVENT_CLEANUP, 0);
    }
    for (CInstance* i = deactivated.first; i; i = i->roomNext) {
        if (i->flags & (INST_DESTROYED | INST_PERSISTENT) || i->cleanUpDone) continue;
        i->cleanUpDone = true;
        PerformEvent(i, i, i->object_index, EVENT_CLEANUP, 0);
    }
    // Carried instances belong to the next room now: unlink them, never free them.
    for (int32_t k = 0; k < g_PersistentCarryList.count; ++k) {
        CInstance* c = g_PersistentCarryList.items[k];
        // The carry list may name instances that are in neither list of this room, and Unlink must
        // not be called for those.
        if (active.Contains(c)) {
            active.Unlink(c);
            InstanceIdMap_Remove(c);
        } else if (deactivated.Contains(c)) {
            deactivated.Unlink(c);
            InstanceIdMap_Remove(c);
        }
    }
    // DeleteInstance unlinks the head each time, which is what ends this loop.
    while (active.first)
        DeleteInstance(active.first);
    while (deactivated.first)
        DeleteInstance(deactivated.first);
    delete physicsWorld;
    physicsWorld = nullptr;
    // If the room being destroyed was the current one, the pointer becomes null instead of
    // dangling.
    Run_CurrentRoom = saved == this ? nullptr : saved;
    MemFree(caption);
    MemFree(creationCodeText);
    MemFree(createdInstanceIds);
    Layer_FreeAll(this);
    for (CView* v : views)
        delete v;
}

// Brings a room back to its defaults so that LoadFromChunk can fill it again. Unlike the
// destructor, it performs no CleanUp events itself.
void CRoom::Clear() {
    width = 640;
    height = 480;
    speed = 30;
    colour = 0xC0C0C0;
    showColour = true;
    viewsEnabled = clearViewBackground = clearDisplayBuffer = false;
    persistent = false;
    physicsEnabled = false;
    physicsGravityX = physicsGravityY = 0;
    physicsPixelsToMetres = 0;
    delete physicsWorld;
    physicsWorld = nullptr;
    MemFree(caption);
    caption = nullptr;
    MemFree(creationCodeText);
    creationCodeText = nullptr;
    creationCode = nullptr;
    hasRecord = false;
    recordSpeed = 30;
    instanceRecords.clear();
    runTimeRoom = false;
    for (CView* v : views) {
        // The surface id is carried over the reset, because assigning a fresh CView would
        // overwrite it.
        int32_t surface = v->surfaceId;
        *v = CView();
        v->surfaceId = surface;
    }
    // Instances go before the layers, since DeleteInstance takes each one off its layer.
    RemoveAllInstances();
    RemoveAllDeactivated();
    MemFree(createdInstanceIds);
    createdInstanceIds = nullptr;
    createdInstanceCount = 0;
    Layer_FreeAll(this);
    sequenceElementIds.clear();
    effectLayerIds.clear();
    // The collision tree serves the running room, so clearing a template leaves it alone.
    if (this == Run_CurrentRoom) CollisionTree_Rebuild(false);
}

bool CRoom::LoadFromChunk(const uint8_t* image, uint64_t imageSize, uint64_t at) {
    FormReader r(image, imageSize);
    return LoadFromChunk(r, at);
}

// Fills the room from the record at offset at. Read errors collect in the reader and are tested
// with ok() before offsets are followed. After a false return the room may be half filled;
// Room_LoadChunk then deletes it.
bool CRoom::LoadFromChunk(FormReader& r, uint64_t at) {
    Clear();
    hasRecord = true;
    uint32_t cap = r.U32(at + 4, "room caption");
    if (cap) caption = MemStrDup(r.Text(cap, "room caption"));
    width = r.S32(at + 8, "room");
    height = r.S32(at + 12, "room");
    speed = recordSpeed = r.S32(at + 16, "room");
    persistent = r.U32(at + 20, "room") != 0;
    colour = r.U32(at + 24, "room");
    showColour = r.U32(at + 28, "room") != 0;
    int32_t code = r.S32(at + 32, "room");
    // A code index of -1 means no creation code. AddCode turns the index from the data into the
    // position that GetCodeByIndex expects.
    if (g_GameData.codePresent || g_CompiledMode) {
        creationCodeText = MemStrDup("");
        if (code != -1) creationCode = GetCodeByIndex(AddCode(code, 0));
    }
    // The low bits are switches and the high half is the format version. 0x00020005 enables views,
    // leaves the view background uncleared and gives version 2. The display buffer bit is
    // inverted: set, as here, it means do not clear.
    uint32_t fl = r.U32(at + 36, "room");
    viewsEnabled = fl & 1;
    clearViewBackground = (fl & 2) != 0;
    clearDisplayBuffer = (fl & 4) == 0;
    int32_t version = static_cast<int16_t>(fl >> 16);
    if (g_GameHeader.version > 5) {
        physicsEnabled = r.U32(at + 0x38, "room") != 0;
        physicsGravityX = Physics_Truncate(r.F32(at + 0x4C, "room"));
        physicsGravityY = Physics_Truncate(r.F32(at + 0x50, "room"));
        physicsPixelsToMetres = r.F32(at + 0x54, "room");
        // The ok() test keeps values from a failed read out of the physics world.
        if (physicsEnabled && r.ok() && !physicsWorld)
            physicsWorld = PhysicsWorld_CreateForRoom(true, static_cast<float>(physicsGravityX),
                                                      static_cast<float>(physicsGravityY),
                                                      physicsPixelsToMetres, Physics_GameSpeed());
    }
    uint32_t backgroundList = r.U32(at + 0x28, "room");
    uint32_t viewList = r.U32(at + 0x2C, "room");
    uint32_t instList = r.U32(at + 0x30, "room");
    uint32_t tileList = r.U32(at + 0x34, "room");
    // Older versions lack these two fields, so they are not read and count as empty lists: version
    // 2 has layers but no sequences.
    uint32_t layerList = version >= 2 ? r.U32(at + 0x58, "room") : 0;
    uint32_t sequenceList = version >= 3 ? r.U32(at + 0x5C, "room") : 0;
    if (!r.ok()) return false;
    // Rooms of this format keep their backgrounds and tiles on layers: older lists are reported.
    if (backgroundList && r.U32(backgroundList, "room backgrounds") != 0)
        RaiseScriptError("Background found");
    if (viewList) {
        uint32_t n = r.U32(viewList, "room views");
        // A room has eight views; further entries are ignored, and a zero entry leaves its view at
        // the defaults that Clear set.
        for (uint32_t i = 0; i < n && i < 8 && r.ok(); ++i) {
            uint32_t v = r.U32(viewList + 4ull + 4ull * i, "room view");
            if (!v) continue;
            CView* view = views[i];
            view->visible = r.U32(v, "view") != 0;
            view->viewX = static_cast<float>(r.S32(v + 4, "view"));
            view->viewY = static_cast<float>(r.S32(v + 8, "view"));
            view->viewWidth = static_cast<float>(r.S32(v + 12, "view"));
            view->viewHeight = static_cast<float>(r.S32(v + 16, "view"));
            view->portX = r.S32(v + 20, "view");
            view->portY = r.S32(v + 24, "view");
            view->portWidth = r.S32(v + 28, "view");
            view->portHeight = r.S32(v + 32, "view");
            view->angle = 0;
            view->hborder = r.S32(v + 36, "view");
            view->vborder = r.S32(v + 40, "view");
            view->hspeed = r.S32(v + 44, "view");
            view->vspeed = r.S32(v + 48, "view");
            view->object = r.S32(v + 52, "view");
        }
    }
    if (instList) {
        uint32_t n = r.U32(instList, "room instances");
        // The whole offset table must lie inside the image before anything is reserved, so a
        // damaged count cannot ask for a huge allocation. The 64-bit arithmetic keeps 4 * n from
        // wrapping.
        if (!r.ok() || !r.Contains(instList + 4ull, 4ull * n)) return false;
        instanceRecords.reserve(n);
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t rec = r.U32(instList + 4ull + 4ull * i, "room instance");
            if (!rec) continue;
            const uint8_t* p = r.Span(rec, sizeof(RoomInstanceRecord), "room instance record");
            if (!p) return false;
            // A copy with code-table positions: the data image itself is never rewritten.
            RoomInstanceRecord copy;
            // A byte copy works whatever the alignment of the record inside the image.
            memcpy(&copy, p, sizeof copy);
            copy.creationCode = AddCode(copy.creationCode, 0);
            copy.preCreateCode = AddCode(copy.preCreateCode, 0);
            instanceRecords.push_back(copy);
        }
    }
    if (tileList && r.U32(tileList, "room tiles") != 0) RaiseScriptError("Room tiles found\n");
    if (!r.ok()) return false;
    if (layerList && !Layer_LoadRoomLayers(this, r, layerList)) return false;
    if (sequenceList && !Room_AddSequences(this, r, sequenceList)) return false;
    return r.ok();
}

// A managed instance made while the managed-object lock is held is reported, and still made.
void Room_CheckManagedCreate(int32_t objectIndex) {
    CObjectDef* def = Object_Get(objectIndex);
    if (def && (def->flags & OBJDEF_MANAGED) && ManagedObjectLock_Held())
        RaiseScriptError(
            "Unable to create managed object during draw or destroy event and before the rollback "
            "start event. %s",
            ManagedObjectLock.reason);
}

namespace {
// Where CreateInstance puts the instance it makes next: at a depth or on a layer (read once).
struct NextPlacement {
    bool hasDepth;
    float depth;
    CLayer* layer;
};
NextPlacement s_NextPlacement = {};
} // namespace

// Leaves the depth in s_NextPlacement for CreateInstance to pick up, so nothing that creates an
// instance may come between the two.
CInstance* CRoom::CreateInstanceAtDepth(float nx, float ny, float d, int32_t objectIndex) {
    Room_CheckManagedCreate(objectIndex);
    s_NextPlacement = {true, d, nullptr};
    return CreateInstance(nx, ny, objectIndex);
}

CInstance* CRoom::CreateInstanceOnLayer(float nx, float ny, CLayer* layer, int32_t objectIndex) {
    // Tested before the placement is set, so a refused call leaves nothing behind for the next
    // creation.
    if (!layer) return nullptr;
    Room_CheckManagedCreate(objectIndex);
    s_NextPlacement = {false, 0, layer};
    return CreateInstance(nx, ny, objectIndex);
}

// Flags an object as kept in the tree when an ancestor has collision events or is kept itself. If
// B inherits from A and only A has collision events, the first instance of B flags B, and later
// ones return at the first test.
static void MarkTreeFromAncestors(CInstance* inst) {
    CObjectDef* o = inst->object;
    if (!o || (o->flags & (OBJDEF_HAS_COLLISION_EVENTS | OBJDEF_KEPT_IN_TREE))) return;
    for (CObjectDef* a = o->parent; a; a = a->parent) {
        if (a->flags & (OBJDEF_HAS_COLLISION_EVENTS | OBJDEF_KEPT_IN_TREE)) {
            o->flags |= OBJDEF_KEPT_IN_TREE;
            return;
        }
    }
}

// Makes a live instance and enters it in the active list, the id map, the collector's container
// and a layer. Returns null when the instance ids have run out.
CInstance* CRoom::CreateInstance(float nx, float ny, int32_t objectIndex) {
    int32_t newId;
    if (!Room_TakeInstanceId(&newId)) {
        // Dropped on failure too, or the next unrelated creation would inherit this depth or
        // layer.
        s_NextPlacement = {};
        return nullptr;
    }
    auto* inst = new CInstance(nx, ny, newId, objectIndex, true);
    inst->CreatePhysicsFromObject(this);
    // Taken into a local and cleared at once, so the placement applies to this instance alone.
    NextPlacement placement = s_NextPlacement;
    s_NextPlacement = {};
    // A layer takes precedence and gives its own depth. With neither set, the instance keeps the
    // depth it already has and Layer_PlaceInstance finds its place.
    if (placement.layer)
        inst->depth = static_cast<float>(placement.layer->depth);
    else if (placement.hasDepth)
        inst->depth = placement.depth;
    active.Append(inst);
    InstanceIdMap_Add(inst);
    AddToGlobalContainer(inst);
    if (placement.layer)
        Layer_AddInstance(this, placement.layer, inst);
    else
        Layer_PlaceInstance(this, inst);
    // The object's flag is settled before the collision hook is given the instance.
    MarkTreeFromAncestors(inst);
    if (g_InstanceCollisionHooks.addInstance) g_InstanceCollisionHooks.addInstance(inst);
    return inst;
}

// Copies settings, views, layers and records into this room. With buildInstances it also makes the
// live instances; template copies pass false and stay records only. A null source changes nothing.
void CRoom::CopyFrom(const CRoom* src, bool buildInstances) {
    if (!src) return;
    MemFree(caption);
    // The strings are duplicated because each room frees its own.
    caption = MemStrDup(src->caption);
    MemFree(creationCodeText);
    creationCodeText = MemStrDup(src->creationCodeText);
    creationCode = src->creationCode;
    width = src->width;
    height = src->height;
    speed = src->speed;
    persistent = src->persistent;
    colour = src->colour;
    showColour = src->showColour;
    physicsEnabled = src->physicsEnabled;
    physicsGravityX = src->physicsGravityX;
    physicsGravityY = src->physicsGravityY;
    physicsPixelsToMetres = src->physicsPixelsToMetres;
    viewsEnabled = src->viewsEnabled;
    clearViewBackground = src->clearViewBackground;
    clearDisplayBuffer = src->clearDisplayBuffer;
    for (int i = 0; i < 8; ++i) {
        // The view assignment copies everything, so this room's surface id is saved and put back.
        int32_t surface = views[i]->surfaceId;
        *views[i] = *src->views[i];
        views[i]->surfaceId = surface;
        // Every copy shows the room through cameras of its own, cloned from the source's.
        CCamera* clone = g_CameraManager.CloneCamera(src->views[i]->cameraId);
        // The assignment above brought in the source's camera id. It is replaced even when cloning
        // fails, with -1, so that two rooms never share a camera.
        views[i]->cameraId = clone ? clone->id : -1;
    }
    if (src->physicsWorld && !physicsWorld) physicsWorld = CPhysicsWorld::Clone(src->physicsWorld);
    Layer_CopyRoomLayers(this, src);
    // The instance records: every room holds its own copy, so that a template replaced or given new
    // records never leaves a copy pointing at what it freed.
    if (runTimeRoom) {
        // A duplicate made at run time counts as having a record even if its source had none, with
        // speed 30 as in MakeRunTimeRecord. Without a record, a later copy would build no
        // instances.
        hasRecord = true;
        recordSpeed = src->hasRecord ? src->recordSpeed : 30;
    } else {
        hasRecord = src->hasRecord;
        recordSpeed = src->recordSpeed;
    }
    instanceRecords = src->instanceRecords;
    // Copies are made from templates, which hold records and never live instances.
    if (!buildInstances || !src->hasRecord || instanceRecords.empty()) return;
    // Sized for every record, while the count below grows only for instances really made: five
    // records with one carried over fill four places.
    createdInstanceIds = static_cast<int32_t*>(
        MemAlloc(sizeof(int32_t) * (uint64_t)instanceRecords.size(), __FILE__, __LINE__, false));
    createdInstanceCount = 0;
    // The loop changes the global for error reports, so it is restored after the last instance.
    int32_t savedEventObject = g_EventObject;
    for (const RoomInstanceRecord& rec : instanceRecords) {
        // Records without an object are skipped, as are ids already held by an instance carried
        // over from the previous room.
        if (rec.objectIndex < 0 || CarriedId(rec.id)) continue;
        auto* inst = new CInstance(static_cast<float>(rec.x), static_cast<float>(rec.y), rec.id,
                                   rec.objectIndex, true);
        // The records hold code-table positions, as LoadFromChunk converted them.
        inst->creationCode = GetCodeByIndex(rec.creationCode);
        inst->preCreateCode = GetCodeByIndex(rec.preCreateCode);
        inst->image_xscale = rec.xscale;
        inst->image_yscale = rec.yscale;
        inst->image_speed = rec.imageSpeed;
        inst->image_index = static_cast<float>(rec.imageIndex);
        // The colour packs alpha in its top byte and the blend below it: 0x80FFFFFF gives blend
        // 0xFFFFFF and alpha 128 / 255, about 0.5.
        inst->image_blend = rec.colour & 0xFFFFFF;
        inst->image_alpha = static_cast<float>(rec.colour >> 24) / 255.0f;
        inst->image_angle = rec.angle;
        inst->UpdateDefaultTransformFlag();
        g_EventObject = rec.objectIndex; // the error context of the fixture made next
        inst->CreatePhysicsFromObject(this);
        AddToGlobalContainer(inst);
        active.Append(inst);
        InstanceIdMap_Add(inst);
        // Onto the layer that holds the element of its id; the others are placed at layer start.
        if (CLayer* layer = Layer_FindById(this, Layer_GetInstanceLayerId(this, rec.id)))
            Layer_AddInstance(this, layer, inst);
        MarkTreeFromAncestors(inst);
        if (g_InstanceCollisionHooks.addInstance) g_InstanceCollisionHooks.addInstance(inst);
        createdInstanceIds[createdInstanceCount++] = rec.id;
    }
    g_EventObject = savedEventObject;
}

// Adds a record and no live instance: the instance appears when a room is built from this one. The
// id is taken now, and -1 is returned when none are left.
int32_t CRoom::AddInstanceRecord(float nx, float ny, int32_t objectIndex) {
    RoomInstanceRecord rec{};
    if (!Room_TakeInstanceId(&rec.id)) return -1;
    rec.x = Physics_Truncate(nx);
    rec.y = Physics_Truncate(ny);
    rec.objectIndex = objectIndex;
    rec.creationCode = rec.preCreateCode = -1;
    rec.xscale = rec.yscale = 1;
    rec.imageSpeed = 1;
    rec.imageIndex = 0;
    // White at full alpha, in the packed form that CopyFrom splits.
    rec.colour = 0xFFFFFFFF;
    rec.angle = 0;
    instanceRecords.push_back(rec);
    return rec.id;
}

// clear() alone would keep the storage; shrink_to_fit asks for it to be given back.
void CRoom::ClearInstanceRecords() {
    instanceRecords.clear();
    instanceRecords.shrink_to_fit();
}

// Marks a room made by code as having a record, which CopyFrom requires before it builds instances
// from records added later.
void CRoom::MakeRunTimeRecord() {
    hasRecord = true;
    recordSpeed = 30;
    instanceRecords.clear();
}

// A layer is listed once, so a single RemoveEffectLayer is enough to take it out.
void CRoom::AddEffectLayer(int32_t layerId) {
    for (int32_t id : effectLayerIds)
        if (id == layerId) return;
    effectLayerIds.push_back(layerId);
}

// Both id lists drop an entry by moving the last one into its place.
static void RemoveSwappingLast(std::vector<int32_t>& list, int32_t value) {
    // Removing 4 from 4, 7, 9 leaves 9, 7: the order changes, and only the first match goes. An
    // absent value changes nothing.
    for (size_t k = 0; k < list.size(); ++k) {
        if (list[k] != value) continue;
        list[k] = list.back();
        list.pop_back();
        return;
    }
}

void CRoom::RemoveEffectLayer(int32_t layerId) {
    RemoveSwappingLast(effectLayerIds, layerId);
}

void CRoom::ClearEffectLayers() {
    effectLayerIds.clear();
}

// Unlike effect layers, duplicates are not filtered here, and each removal takes out one entry.
void CRoom::AddSequenceElement(int32_t elementId) {
    sequenceElementIds.push_back(elementId);
}

void CRoom::RemoveSequenceElement(int32_t elementId) {
    RemoveSwappingLast(sequenceElementIds, elementId);
}

// Only unlinks; the instance stays alive. The choice rests on the flag for list membership, not on
// INST_DEACTIVATED, because a newly deactivated instance stays in the active list until
// UpdateActiveLists runs.
void CRoom::RemoveInstance(CInstance* inst) {
    if (inst->flags & INST_IN_DEACTIVATED_LIST)
        deactivated.Unlink(inst);
    else
        active.Unlink(inst);
}

// Enters an instance that was built elsewhere into this room, with the same registrations as
// CreateInstance but keeping the id it came with.
void CRoom::AddCopiedInstance(CInstance* inst) {
    if (!inst) return;
    AddToGlobalContainer(inst);
    active.Append(inst);
    InstanceIdMap_Add(inst);
    // The flag came along with the copy, but no layer of this room holds the instance yet. It must
    // be clear before the instance is placed.
    inst->flags &= ~INST_ON_LAYER;
    if (inst->flags & INST_DESTROYED) ++g_InstanceDestroyMarks; // a copy of a destroyed instance goes too
    Layer_PlaceInstance(this, inst);
    MarkTreeFromAncestors(inst);
    if (g_InstanceCollisionHooks.addInstance) g_InstanceCollisionHooks.addInstance(inst);
}

// Takes the instance out of everything that refers to it and releases it last, so it must not be
// used after this call. No CleanUp event is performed here; callers that want one run it first.
void CRoom::DeleteInstance(CInstance* inst) {
    PendingLayerMoveList.Remove(inst);
    RemoveInstanceFromLayer(inst);
    RemoveInstance(inst);
    InstanceIdMap_Remove(inst);
    RemoveInstanceFromDeferredLists(inst);
    RemoveFromGlobalContainer(inst);
    Instance_Release(inst);
}

void CRoom::RemoveAllInstances() {
    while (active.first)
        DeleteInstance(active.first);
}

void CRoom::RemoveAllDeactivated() {
    while (deactivated.first)
        DeleteInstance(deactivated.first);
}

// Walks the active list only, so managed instances in the deactivated list stay.
void CRoom::RemoveManagedInstances() {
    CInstance* i = active.first;
    while (i) {
        CInstance* next = i->roomNext;
        if (i->flags & INST_MANAGED) {
            // Persistence is dropped first, so that the instance is no longer marked as one to
            // keep while it is deleted.
            i->flags &= ~INST_PERSISTENT;
            DeleteInstance(i);
        }
        i = next;
    }
}

// Compares the global count of destroy marks with the count at this room's last walk and returns
// at once if nothing new was marked. If 5 marks are walked and a CleanUp event adds a sixth, the
// counts differ and the next call walks again.
void CRoom::RemoveDestroyedInstances(bool) {
    // Instances marked during the walk (by CleanUp events) may sit behind it, so only the marks made
    // before it began count as walked.
    if (destroyMarksWalked == g_InstanceDestroyMarks) return;
    destroyMarksWalked = g_InstanceDestroyMarks;
    for (RoomInstanceList* list : {&active, &deactivated}) {
        CInstance* i = list->first;
        while (i) {
            // Read now, because DeleteInstance clears the links and releases the instance.
            CInstance* next = i->roomNext;
            if (i->flags & INST_DESTROYED) {
                // The event runs once per instance, while it is still in the room's list and on
                // its layer.
                if (!i->cleanUpDone) {
                    i->cleanUpDone = true;
                    PerformEvent(i, i, i->object_index, EVENT_CLEANUP, 0);
                }
                DeleteInstance(i);
            }
            i = next;
        }
    }
}

// INST_DEACTIVATED says what an instance should be, INST_IN_DEACTIVATED_LIST where it is. The
// first pass brings reactivated instances back, the second moves deactivated ones out, and each
// also updates the object's instance lists and the layer element.
void CRoom::UpdateActiveLists() {
    CInstance* i = deactivated.first;
    while (i) {
        CInstance* next = i->roomNext;
        if (!(i->flags & INST_DEACTIVATED)) {
            deactivated.Unlink(i);
            active.Append(i);
            // A pending object change enters it into its new object's lists when it is applied, next.
            if (i->object && !(i->flags & INST_OBJECT_CHANGE_PENDING)) i->object->AddInstance(i);
            i->flags &= ~INST_IN_DEACTIVATED_LIST;
            // The element has to move within its layer as well, since CRoom::UpdateLayers stops
            // animating at the first deactivated instance.
            Layer_RepositionInstanceElement(this, i);
        }
        i = next;
    }
    // The second pass ends at the instance that was last when it began, even if that one is itself
    // moved out.
    CInstance* last = active.last;
    i = active.first;
    while (i) {
        CInstance* next = i == last ? nullptr : i->roomNext;
        if (i->flags & INST_DEACTIVATED) {
            active.Unlink(i);
            deactivated.Append(i);
            // A pending object change leaves it in the previous object's lists until applied.
            if (i->previousObject) i->previousObject->RemoveInstance(i);
            if (i->object) i->object->RemoveInstance(i);
            i->flags |= INST_IN_DEACTIVATED_LIST;
            Layer_RepositionInstanceElement(this, i);
        }
        i = next;
    }
}

// ---------------------------------------------------------------------------------------------
// The room list

void Room_ResetAll() {
    // Deletes the templates with their names, then empties the order. Room pointers obtained
    // earlier are dead afterwards.
    for (int32_t i = 0; i < s_RoomCount; ++i) {
        delete s_Rooms[i].room;
        MemFree(s_Rooms[i].name);
    }
    MemFree(s_Rooms);
    s_Rooms = nullptr;
    s_RoomCount = 0;
    MemFree(s_Order);
    s_Order = nullptr;
    s_OrderCount = 0;
}

// Keeps its own copy of the order. A null or empty order is accepted and simply leaves no first,
// last, next or previous room.
bool Room_LoadOrder(const uint8_t* order, int32_t count) {
    MemFree(s_Order);
    s_Order = nullptr;
    s_OrderCount = 0;
    if (count <= 0 || !order) return true;
    s_Order = static_cast<int32_t*>(MemAlloc(sizeof(int32_t) * (uint64_t)count, __FILE__, __LINE__, false));
    memcpy(s_Order, order, sizeof(int32_t) * (uint64_t)count);
    s_OrderCount = count;
    return true;
}

bool Room_TakeInstanceId(int32_t* id) {
    // Ids are never handed out twice: once the last one is used, no instance can be made.
    if (LastInstanceId == INT32_MAX) {
        RaiseScriptError("Unable to create instance: every instance id has been used");
        return false;
    }
    *id = ++LastInstanceId;
    return true;
}

void Room_SetLastInstanceId(int32_t id) {
    LastInstanceId = id;
}
void Room_SetLastTileId(int32_t id) {
    LastTileId = id;
}

// Rebuilds the whole room table from the data. One damaged room fails the load; rooms read before
// it stay in the table until Room_ResetAll frees them.
bool Room_LoadChunk(const uint8_t* payload, uint32_t length, const uint8_t* image, uint64_t imageSize) {
    Room_ResetAll();
    // The header chunk comes first and gives the order and the id counters.
    Room_LoadOrder(g_GameHeader.roomOrder, static_cast<int32_t>(g_GameHeader.roomCount));
    Room_SetLastInstanceId(static_cast<int32_t>(g_GameHeader.lastInstanceId));
    Room_SetLastTileId(static_cast<int32_t>(g_GameHeader.lastTileId));
    Layer_InitSystem(); // the pools and the global tile mask, before the first layer list
    // The default camera first (id 0), then one template camera per view of every room.
    g_CameraManager.Clear();
    RoomDraw_CreateDefaultCamera();
    FormReader r(image, imageSize);
    uint64_t base = r.OffsetOf(payload);
    uint32_t n = length >= 4 ? r.U32(base, "ROOM count") : 0;
    // A chunk of 12 bytes has room for the count and (12 - 4) / 4 = 2 entries. Below 4 bytes n is
    // 0, which passes the test whatever the subtraction gives, and the table is empty.
    if (!r.ok() || n > (length - 4) / 4) {
        OutputConsole->Output("ROOM: room table outside the chunk\n");
        return false;
    }
    s_Rooms =
        static_cast<RoomSlot*>(MemAlloc(sizeof(RoomSlot) * (uint64_t)(n ? n : 1), __FILE__, __LINE__, true));
    // Set before the rooms are read, so that Room_ResetAll also frees those loaded ahead of a
    // failure.
    s_RoomCount = static_cast<int32_t>(n);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t rec = r.U32(base + 4 + 4ull * i, "ROOM entry");
        if (!rec) continue;
        auto* room = new CRoom();
        uint32_t nameAt = r.U32(rec, "room name");
        // An offset of zero is a valid empty name, whereas a null from the reader is a failed read
        // and rejects the room.
        const char* name = nameAt ? r.Text(nameAt, "room name") : "";
        if (!name || !room->LoadFromChunk(r, rec)) {
            OutputConsole->Output("ROOM: room %u is damaged: %s\n", i, r.error());
            delete room;
            return false;
        }
        s_Rooms[i].room = room;
        s_Rooms[i].name = MemStrDup(name);
        for (CView* view : room->views) {
            CCamera* camera = g_CameraManager.CreateFromViewRecord(view);
            // The owner mark lets Room_Assign find the cameras that belong to a template it
            // replaces.
            camera->templateOwner = room;
            view->cameraId = camera->id;
        }
    }
    // Cameras made later never take a template camera's slot.
    g_CameraManager.searchStart = g_CameraManager.lastFound;
    return r.ok();
}

// A new slot at the end of the list, named "__newroom<index>".
static int32_t AppendRoom(CRoom* room) {
    char name[32];
    snprintf(name, sizeof name, "__newroom%d", s_RoomCount);
    return Room_AddTemplate(room, name);
}

// Returns the index of a new, empty room. It joins the slot table but not the room order.
int32_t Room_Add() {
    auto* room = new CRoom();
    room->MakeRunTimeRecord();
    return AppendRoom(room);
}

// A template copied from another: its cameras are its own templates, which outlive the room that is
// running (no room end destroys them).
static CRoom* CopyTemplate(const CRoom* source, bool runTimeRoom) {
    auto* room = new CRoom();
    room->runTimeRoom = runTimeRoom;
    room->CopyFrom(source, false);
    for (CView* view : room->views)
        if (CCamera* c = g_CameraManager.GetCamera(view->cameraId)) {
            c->roomStartClone = false;
            c->templateOwner = room;
        }
    return room;
}

int32_t Room_Duplicate(int32_t index) {
    const CRoom* source = Room_Get(index);
    if (!source) return -1;
    // Passing true makes the duplicate a run-time room, which has a record whatever its source
    // had.
    return AppendRoom(CopyTemplate(source, true));
}

bool Room_Assign(int32_t index, int32_t source) {
    CRoom* from = Room_Get(source);
    if (!Room_Exists(index) || !from) return false;
    // The copy builds no instances: templates hold records only. The template it replaces is freed
    // once the copy is made (the source may be that same room), with the cameras made for its views.
    CRoom* room = CopyTemplate(from, false);
    // The slot keeps its index and name and only the room changes, so a pointer to the old
    // template must not be kept across this call.
    CRoom* replaced = s_Rooms[index].room;
    // A view may show a camera that belongs elsewhere, so only cameras owned by the replaced
    // template are destroyed.
    for (const CView* view : replaced->views)
        if (const CCamera* c = g_CameraManager.GetCamera(view->cameraId); c && c->templateOwner == replaced)
            g_CameraManager.DestroyCamera(c->id);
    delete replaced;
    s_Rooms[index].room = room;
    return true;
}

// Skips empty slots, so the result can be lower than Room_Count, which is the limit for indices.
int32_t Room_CountExisting() {
    int32_t n = 0;
    for (int32_t i = 0; i < s_RoomCount; ++i)
        if (s_Rooms[i].room) ++n;
    return n;
}

// Appends to the vector without clearing it first.
void Room_CollectIds(std::vector<int32_t>& out) {
    for (int32_t i = 0; i < s_RoomCount; ++i)
        if (s_Rooms[i].room) out.push_back(i);
}

// The end of the image is exclusive. A null pointer, or no loaded image, gives false.
bool IsGameDataPointer(const void* pointer) {
    const uint8_t* p = static_cast<const uint8_t*>(pointer);
    return p && g_GameData.image && p >= g_GameData.image && p < g_GameData.image + g_GameData.size;
}

// The table takes ownership of the room and copies the name. The new index is the count before the
// call. The array may move, so no pointer to a slot survives this.
int32_t Room_AddTemplate(CRoom* room, const char* name) {
    s_Rooms = static_cast<RoomSlot*>(
        MemRealloc(s_Rooms, sizeof(RoomSlot) * (uint64_t)(s_RoomCount + 1), __FILE__, __LINE__));
    s_Rooms[s_RoomCount] = {room, MemStrDup(name)};
    return s_RoomCount++;
}

// There is nothing to prepare, so this succeeds every time.
bool Room_Prepare() {
    return true;
}

// Null covers both an index out of range and an empty slot, so callers need one test only.
CRoom* Room_Get(int32_t index) {
    if (index < 0 || index >= s_RoomCount) return nullptr;
    return s_Rooms[index].room;
}
bool Room_Exists(int32_t index) {
    return Room_Get(index) != nullptr;
}
int32_t Room_Count() {
    return s_RoomCount;
}
// A missing room gives "<undefined>", while a room without a name gives an empty string; the
// result is never null.
const char* Room_GetName(int32_t index) {
    if (!Room_Exists(index)) return "<undefined>";
    return s_Rooms[index].name ? s_Rooms[index].name : "";
}
// The match is exact and case-sensitive, and the lowest index wins when names repeat.
int32_t Room_FindByName(const char* name) {
    if (!name) return -1;
    for (int32_t i = 0; i < s_RoomCount; ++i)
        if (s_Rooms[i].room && s_Rooms[i].name && strcmp(s_Rooms[i].name, name) == 0) return i;
    return -1;
}
// An empty order has no first or last room.
int32_t Room_First() {
    return s_OrderCount > 0 ? s_Order[0] : -1;
}
int32_t Room_Last() {
    return s_OrderCount > 0 ? s_Order[s_OrderCount - 1] : -1;
}
// Starts at the last entry but one, since the final room has no successor. If a room is listed
// twice the later place counts: in the order 3, 1, 3, 2 the room after 3 is 2.
int32_t Room_Next(int32_t room) {
    if (s_OrderCount < 2) return -1;
    for (int32_t i = s_OrderCount - 2; i >= 0; --i)
        if (s_Order[i] == room) return s_Order[i + 1];
    return -1;
}
// Searches from the front, so for a repeated room the earliest place that has a predecessor
// counts: in the order 3, 1, 3, 2 the room before 3 is 1.
int32_t Room_Previous(int32_t room) {
    if (s_OrderCount < 2) return -1;
    for (int32_t i = 1; i < s_OrderCount; ++i)
        if (s_Order[i] == room) return s_Order[i - 1];
    return -1;
}
