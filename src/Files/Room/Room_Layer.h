// Room layers: each room holds its layers in a list sorted by ascending depth, and every layer holds
// its elements (backgrounds, instances, sprites, tilemaps, particle systems, tiles, sequences). The
// room finds layers and elements by id through integer-keyed maps, and instance elements also by
// instance id. Layers and elements come from pools, so creating and destroying them allocates nothing
// once the pools are warm. Everything here runs on the main thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Value.h"
#include "Files/Room/Room_LayerElement.h"
#include "Platform/IntMap.h"

class CRoom;
class CInstance;
class FormReader;
class IBuffer;
struct PtrList;

// One parameter of a layer effect: its values by kind (1 float, 2 integer, 3 boolean, 4 sprite name).
struct LayerEffectParam {
    std::string name;
    int32_t kind = 1;
    std::vector<uint32_t> words;    // kinds 1 to 3: a float's bits, an integer, or 0 / 1
    std::vector<std::string> texts; // kind 4
    int32_t Count() const { return static_cast<int32_t>(kind == 4 ? texts.size() : words.size()); }
};

// The effect a layer's data gives it: its type name and parameters. An effect layer's effect applies
// to everything beneath it; an ordinary layer's only to that layer.
struct LayerEffectInfo {
    std::string type;
    std::vector<LayerEffectParam> params;
    bool affectsSingleLayer = true;
};

// The collector's view of a layer: while the layer holds collected values (a struct or method as a
// script or effect), the proxy sits in the global container and marks them.
class Layer_GCProxy : public ZPObjectBase {
  public:
    explicit Layer_GCProxy(CLayer* layer);
    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Free() override;
    void FreeMembersToList(DecrefList* list) override;
    CLayer* m_layer; // null once the layer is released
};

class CLayer {
  public:
    CLayer();

    // Scripts run before and after the layer is drawn: a script index, a script reference or a
    // method. Anything else raises "<builtin> :: invalid script reference" and is stored all the same.
    void SetBeginScript(const RValue* value);
    void SetEndScript(const RValue* value);
    bool HasBeginScript() const;
    bool HasEndScript() const;

    int32_t id = -1;
    int32_t depth = 0;
    float x = 0, y = 0;
    float hspeed = 0, vspeed = 0;
    bool visible = true;
    bool destroying = false; // Layer_Destroy is running on it: a second destroy does nothing
    bool dynamic = false;    // made by the runner for a depth; has no name
    char* name = nullptr;
    bool ownsName = false; // false: the name lies in the loaded data file
    RValue beginScript;    // number -1: none
    RValue endScript;
    bool effectEnabledThisFrame = true;
    bool effectEnabled = true;
    RValue effect; // undefined: none
    LayerEffectInfo* effectInfo = nullptr;
    int32_t shader = -1;
    CLayerElement* firstElement = nullptr;
    CLayerElement* lastElement = nullptr;
    int32_t elementCount = 0;
    CLayer* next = nullptr;
    CLayer* prev = nullptr;
    Layer_GCProxy* proxy = nullptr;
};

// A room's side of its layers.
struct RoomLayerTable {
    CLayer* first = nullptr;
    CLayer* last = nullptr;
    int32_t count = 0;
    IntMap<CLayer*> layerIds;
    IntMap<CLayerElement*> elementIds;
    IntMap<CLayerInstanceElement*> instanceElements; // by instance id
    CLayerElement* cachedElement = nullptr;          // the element last found by id
    // By depth, the id of a dynamic layer last found or made at it: a hint, checked when used (the
    // layer may be gone or moved since), so that placing an instance at a depth does not walk every
    // layer above it each time.
    IntMap<int32_t> dynamicAtDepth;
};

// The room index the layer builtins act on; -1: the current room.
extern int32_t LayerTargetRoom;
// One draw depth for everything drawn from layers and by the tile drawing builtins, while forced.
struct ForcedDrawDepthState {
    bool forced = false;
    float depth = 0;
};
extern ForcedDrawDepthState ForcedDrawDepth;
// Instances whose depth changed during the event phase running now (no duplicates).
extern PtrList PendingLayerMoveList;

// Makes the pools (also made on first use), sets the global tile mask back to 0x7FFFFFFF and
// releases the layer script instance.
void Layer_InitSystem();
// Raises the highest layer id known from data, so that new layers get ids above it.
void Layer_SetHighestLoadedId(int32_t id);
// Raises the last layer id given (layers restored from a saved game keep their ids).
void Layer_RaiseLastId(int32_t id);

// ---- Loading, copying and saving a room's layers -----------------------------------------------
// Builds the template's layers from a ROOM record's layer list. False when the list or a record it
// reaches is damaged (the reader holds the message).
bool Layer_LoadRoomLayers(CRoom* room, FormReader& reader, uint64_t listOffset);
// A ROOM record's sequence list (s32 count, then s32 sequence indices): a "Sequence" layer at depth
// 0 with one unstarted element per sequence that exists.
bool Room_AddSequences(CRoom* room, FormReader& reader, uint64_t listOffset);
// Replaces every layer of the destination by copies of the source's (elements unstarted, ids kept).
void Layer_CopyRoomLayers(CRoom* destination, const CRoom* source);
LayerEffectInfo* Layer_CopyEffectInfo(const LayerEffectInfo* info);
// Saved games: one layer record (backgrounds, tilemaps, sprites and tiles).
bool Layer_Serialise(const CLayer* layer, IBuffer* buffer);
// Reads one layer record into the room (elements unstarted); false for a malformed record, which
// leaves nothing behind. The element ids it takes can be given back with Layer_RewindElementIds.
bool Layer_Deserialise(CRoom* room, IBuffer* buffer);
int32_t Layer_ElementIdMark();
void Layer_RewindElementIds(int32_t mark);

// ---- Layer records (shared by the layer code) ---------------------------------------------------
// A layer from the pool, unlinked, placed as given.
CLayer* Layer_NewRecord(int32_t id, int32_t depth, float x, float y, float hspeed, float vspeed,
                        bool visible);
// Links a layer into the room's list after the layers of its depth or less, and into the id map.
void Layer_LinkSorted(CRoom* room, CLayer* layer);
// Links a layer at the end of the room's list and into the id map.
void Layer_LinkLast(CRoom* room, CLayer* layer);
// Gives a layer its name: texts of the data image are pointed at, others copied.
void Layer_SetName(CLayer* layer, const char* name);
// The same for an element.
void LayerElement_SetName(CLayerElement* element, const char* name);
// Gives an unlinked layer back to the pool (elements first).
void Layer_FreeRecord(CRoom* room, CLayer* layer);

// ---- Lookups (null or -1 for a null room) ---------------------------------------------------------
CLayer* Layer_FindById(CRoom* room, int32_t layerId);
// First layer in list order whose name equals `name` ignoring ASCII case.
CLayer* Layer_FindByName(CRoom* room, const char* name);
CLayer* Layer_FindAtDepth(CRoom* room, int32_t depth, bool dynamicOnly);
CLayerElement* Layer_FindElement(CRoom* room, int32_t elementId, CLayer** outLayer = nullptr);
int32_t Layer_GetInstanceLayerId(CRoom* room, int32_t instanceId);
CLayerInstanceElement* LayerElementByInstance(CRoom* room, int32_t instanceId);
CRoom* Layer_GetTargetRoom();

// ---- Creation and insertion -----------------------------------------------------------------------
CLayer* Layer_Create(CRoom* room, int32_t depth, const char* name);
CLayer* Layer_CreateDynamic(CRoom* room, int32_t depth);
// A fresh element of a type from its pool (null for a type outside 1..8 or the reserved 3).
CLayerElement* Layer_NewElement(int32_t type);
CLayerParticleElement* Layer_NewParticleSystemElement();
CLayerSequenceElement* Layer_NewSequenceElement();
void Layer_InsertElement(CRoom* room, CLayer* layer, CLayerElement* element, bool append);
int32_t Layer_AddElement(CRoom* room, CLayer* layer, CLayerElement* element, bool start);
int32_t Layer_AddElementAtDepth(CRoom* room, int32_t depth, CLayerElement* element, bool start, bool dynamic);

// ---- Removal ----------------------------------------------------------------------------------------
void Layer_RemoveElement(CRoom* room, CLayer* layer, CLayerElement* element, bool destroyInstance);
void Layer_DestroyElement(CRoom* room, int32_t elementId, bool destroyEmptyDynamic, bool destroyInstance);
void Layer_Destroy(CRoom* room, int32_t layerId);
// Every layer and element goes back to its pool (instances are kept); the maps are released.
void Layer_FreeAll(CRoom* room);

// ---- Element records (shared by the layer code) ---------------------------------------------------
// The element's instance while it is the live instance of the element's instance id, else null.
CInstance* LayerElement_BoundInstance(CLayerInstanceElement* element);
void LayerElement_Unlink(CLayer* layer, CLayerElement* element);
// Links the element right after `after` (at the front when null).
void LayerElement_LinkAfter(CLayer* layer, CLayerElement* element, CLayerElement* after);
// Drops the element from the room's maps and cache, unlinks it and returns it to its pool.
void Layer_ReleaseElementRecord(CRoom* room, CLayerElement* element);
int32_t Layer_NextElementId();

// The layer effect value (a struct or a number); the room's effect-layer list is left alone.
void Layer_SetEffect(CLayer* layer, const RValue* value);
// The proxy forgets the layer and leaves the global container (the collector frees it).
void Layer_DetachProxy(CLayer* layer);

// ---- Depth ------------------------------------------------------------------------------------------
void Layer_SetDepth(CRoom* room, CLayer* layer, int32_t depth, bool merge);

// ---- Instances on layers and element start ---------------------------------------------------------
// On the layer of the instance's layer id, else on the dynamic layer of its truncated depth.
void Layer_PlaceInstance(CRoom* room, CInstance* instance);
void Layer_AddInstance(CRoom* room, CLayer* layer, CInstance* instance);
void Layer_RemoveInstance(CRoom* room, CLayer* layer, CInstance* instance);
// Keeps the element zones after an activation change: deactivated last, active first.
void Layer_RepositionInstanceElement(CRoom* room, CInstance* instance);
void Layer_ApplyPendingDepthChange(CRoom* room, CInstance* instance);
// Queues an instance whose depth changed; drained after each event phase.
void Layer_QueueDepthChange(CInstance* instance);
void Layer_ProcessPendingDepthChanges(CRoom* room);
void Layer_StartElement(CRoom* room, CLayer* layer, CLayerElement* element);
void Layer_StopElement(CRoom* room, CLayerElement* element);
// The two halves of stopping a sequence element: taking its instance (-1 for any other element or one
// not started), and then running the instance's clean-up handler and destroying it, which may change
// the room's layers and so runs once the element record is no longer used.
int32_t Layer_TakeSequenceInstance(CRoom* room, CLayerElement* element);
void Layer_EndSequenceInstance(int32_t instanceId);
// The `layer` instance variable: the id of the instance's layer while it is on one that the current
// room holds (and is not being destroyed), else -1. Setting it moves the instance to that layer.
int32_t Layer_InstanceLayerVariable(CInstance* instance);
void Layer_SetInstanceLayerVariable(CInstance* instance, int32_t layerId);
// Persistent instances: the name an instance carries out of a room (its layer's, when that layer
// exists and is not dynamic; else null), and its placement in the next room by that name (the
// layer is made at the instance's depth when the room has none of that name).
const char* Layer_CarriedName(CRoom* room, CInstance* instance);
void Layer_PlaceCarriedInstance(CRoom* room, CInstance* instance, const char* layerName);
// Room end: every element of every layer stops and the layer script instance is released; the
// layers stay.
void Layer_RoomEnd(CRoom* room);
// The instance layer scripts given as script indices run as: an instance of the internal object,
// in no list, made when first needed (`make`), released at room end.
CInstance* LayerScriptInstance_Get(bool make);
// Releases the instance as a destroyed instance is released (the collector frees what is left).
void LayerScriptInstance_Release();
// Drops the pointer alone, for a start of the layer system that must not touch an earlier game's
// instance.
void LayerScriptInstance_Forget();
inline void Layer_EndRoomElements(CRoom* room) {
    Layer_RoomEnd(room);
}
