// Rooms: the template rooms read from the ROOM chunk (settings, views, creation code, the instances
// placed in the editor and the layers), the room order, and the run-time rooms that hold live
// instances. The frame loop never runs a template: room start runs a copy of it.
#pragma once
#include <cstdint>
#include <vector>
#include "Files/Room/Room_Layer.h"

class CInstance;
class CCode;
class CPhysicsWorld;
class FormReader;
class IBuffer;

struct CView {
    bool visible = false;
    float viewX = 0, viewY = 0, viewWidth = 640, viewHeight = 480;
    int32_t portX = 0, portY = 0, portWidth = 640, portHeight = 480;
    float angle = 0;
    int32_t hborder = 32, vborder = 32, hspeed = -1, vspeed = -1;
    int32_t object = -1;
    int32_t surfaceId = -1;
    int32_t cameraId = -1;
};

// A ROOM chunk instance record (48 bytes). Rooms keep copies; the two code fields hold code-table
// positions (GetCodeByIndex), not the data file's code indices.
struct RoomInstanceRecord {
    int32_t x, y;
    int32_t objectIndex;
    int32_t id;
    int32_t creationCode;
    float xscale, yscale;
    float imageSpeed;
    int32_t imageIndex;
    uint32_t colour;
    float angle;
    int32_t preCreateCode;
};
static_assert(sizeof(RoomInstanceRecord) == 48, "the ROOM instance record is 48 bytes");

// A list of instances linked through roomNext/roomPrev.
struct RoomInstanceList {
    CInstance* first = nullptr;
    CInstance* last = nullptr;
    int32_t count = 0;

    void Append(CInstance* instance);
    void Prepend(CInstance* instance);
    void Unlink(CInstance* instance);
    bool Contains(const CInstance* instance) const;
};

class CRoom {
  public:
    CRoom();
    ~CRoom();
    CRoom(const CRoom&) = delete;
    CRoom& operator=(const CRoom&) = delete;

    char* caption = nullptr; // owned
    int32_t speed = 30;
    int32_t width = 640;
    int32_t height = 480;
    bool persistent = false;
    uint32_t colour = 0xC0C0C0;
    bool showColour = true;
    bool viewsEnabled = false;
    bool clearViewBackground = false;
    bool clearDisplayBuffer = false;
    CView* views[8] = {};
    // Owned; the empty text when code is available, else null. Room start runs the creation code
    // only when both the text and the unit are present.
    char* creationCodeText = nullptr;
    CCode* creationCode = nullptr; // a unit of the code table, shared by the room's copies
    bool physicsEnabled = false;
    int32_t physicsGravityX = 0, physicsGravityY = 0; // whole numbers, truncated at load
    float physicsPixelsToMetres = 0;
    CPhysicsWorld* physicsWorld = nullptr; // owned
    RoomInstanceList active;
    RoomInstanceList deactivated;
    // g_InstanceDestroyMarks when this room's last walk for destroyed instances began: while no instance
    // has been marked since, there is nothing to free and the walk is skipped. A fresh room walks once.
    uint64_t destroyMarksWalked = UINT64_MAX;
    // The layers, sorted by depth, with their id maps.
    RoomLayerTable layers;
    int32_t* createdInstanceIds = nullptr;
    int32_t createdInstanceCount = 0;
    // The source record: a room read from the ROOM chunk or given a run-time record has one (with
    // its speed); rooms restored from a saved game have none and build no instances.
    bool hasRecord = false;
    int32_t recordSpeed = 30;
    // The instances placed in the editor, in record order (each room holds its own copy).
    std::vector<RoomInstanceRecord> instanceRecords;
    bool runTimeRoom = false; // made by room_duplicate
    // Ids of the room's sequence elements and of its layers that carry an effect.
    std::vector<int32_t> sequenceElementIds;
    std::vector<int32_t> effectLayerIds;

    // Resets every setting to its default and empties the room (instances, layers, records).
    void Clear();
    // Fills a template room from its ROOM record; false when the record or what it points at leaves
    // the image (the reader holds the message).
    bool LoadFromChunk(FormReader& reader, uint64_t recordOffset);
    bool LoadFromChunk(const uint8_t* image, uint64_t imageSize, uint64_t recordOffset);
    // Makes this fresh room a copy of another; with buildInstances the editor's instances are
    // created (without events) and their ids listed in record order.
    void CopyFrom(const CRoom* source, bool buildInstances);
    // room_instance_add: appends a record for a new instance id; returns the id (-1, after a script
    // error, once every id has been used).
    int32_t AddInstanceRecord(float x, float y, int32_t objectIndex);
    // room_instance_clear.
    void ClearInstanceRecords();
    // A run-time record of its own: speed 30 and no instance records.
    void MakeRunTimeRecord();
    void AddEffectLayer(int32_t layerId);
    void RemoveEffectLayer(int32_t layerId);
    void ClearEffectLayers();
    void AddSequenceElement(int32_t elementId);
    void RemoveSequenceElement(int32_t elementId);
    // Each step: layers scroll by their speeds and background, sprite and tilemap elements animate.
    void UpdateLayers();
    CInstance* CreateInstance(float x, float y, int32_t objectIndex);
    CInstance* CreateInstanceAtDepth(float x, float y, float depth, int32_t objectIndex);
    // On the given layer at its depth; null when there is no layer.
    CInstance* CreateInstanceOnLayer(float x, float y, CLayer* layer, int32_t objectIndex);
    // Enters an instance that instance_copy made and filled: the room's lists and its layer (its
    // layer id, else the dynamic layer of its depth).
    void AddCopiedInstance(CInstance* instance);
    // Takes an instance off its layer (a dynamic layer left empty goes with it).
    void RemoveInstanceFromLayer(CInstance* instance);
    // Room start: binds instance elements, starts the other elements and places the instances that
    // are not on a layer yet, then drops the elements of instances that do not exist.
    void StartLayerElements();
    // Frees the instances marked destroyed (CleanUp first when not yet sent).
    void RemoveDestroyedInstances(bool roomEnd);
    // Moves instances between the active and deactivated lists after activation changes.
    void UpdateActiveLists();
    // Takes an instance out of the room without freeing it.
    void RemoveInstance(CInstance* instance);
    // Unlinks, leaves every list and frees an instance of this room.
    void DeleteInstance(CInstance* instance);
    // Every active (deactivated) instance leaves the room and every index and is freed, without
    // events; the rollback session's form does the same for the active managed instances only.
    void RemoveAllInstances();
    void RemoveAllDeactivated();
    void RemoveManagedInstances();
    // Saved games: the room record (settings, views, layers, instances).
    bool Serialise(IBuffer* buffer);
};

// Persistent instances carried from the room that ended to the next one.
struct PtrList;
extern PtrList g_PersistentCarryList;

// The current room (null before the first room and after the game ends) and its index.
extern CRoom* Run_CurrentRoom;
extern int32_t g_CurrentRoomIndex;
// The highest instance id handed out.
extern int32_t LastInstanceId;
extern int32_t LastTileId;

// The frames a layer element animates a sprite through: 0 for no sprite, the length of the first
// animation for a skeleton sprite.
int32_t SpriteFrameCount(int32_t spriteIndex);

// Reports a managed object's instance made while the managed-object lock is held (it is still made).
void Room_CheckManagedCreate(int32_t objectIndex);

// The room list.
bool Room_LoadChunk(const uint8_t* payload, uint32_t length, const uint8_t* image, uint64_t imageSize);
bool Room_LoadOrder(const uint8_t* order, int32_t count);
void Room_SetLastInstanceId(int32_t id);
// The next instance id (raising LastInstanceId); false, with a script error, once none is left.
bool Room_TakeInstanceId(int32_t* id);
void Room_SetLastTileId(int32_t id);
void Room_ResetAll();
bool Room_Prepare();
CRoom* Room_Get(int32_t index);
bool Room_Exists(int32_t index);
int32_t Room_Count();
const char* Room_GetName(int32_t index);
int32_t Room_FindByName(const char* name);
int32_t Room_First();
int32_t Room_Last();
int32_t Room_Next(int32_t room);
int32_t Room_Previous(int32_t room);
// room_add: a new empty room with a run-time record, named "__newroom<index>"; its index.
int32_t Room_Add();
// room_duplicate: a new room copied from another (its own instance records, no instances); -1 when
// the source does not exist.
int32_t Room_Duplicate(int32_t index);
// room_assign: the slot's template becomes a copy of the source's; false unless both exist.
bool Room_Assign(int32_t index, int32_t source);
// The number of slots that hold a room (the room count also counts empty ones).
int32_t Room_CountExisting();
// Appends the index of every slot that holds a room, ascending.
void Room_CollectIds(std::vector<int32_t>& out);
// Whether a pointer lies inside the loaded data image (such texts and records are never freed).
bool IsGameDataPointer(const void* pointer);
// Test seam: adds a template room under a name (the room order is set with Room_LoadOrder).
int32_t Room_AddTemplate(CRoom* room, const char* name);
// The sequences of a room's sequence list: whether a sequence index names a sequence (null until
// the sequence player exists: no sequence exists).
extern bool (*g_RoomSequenceExists)(int32_t index);
