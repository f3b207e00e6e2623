// Rooms: the template rooms read from the ROOM chunk (settings, views, creation code and the
// instances placed in the editor), the room order, and the run-time rooms that hold live instances.
// This is the part of the room layer that instances and the frame loop need; layers, cameras,
// physics worlds and drawing extend it.
#pragma once
#include <cstdint>
#include "Files/Room/Room_Layer.h"

class CInstance;
class CCode;
class CPhysicsWorld;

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

// A ROOM chunk instance record (48 bytes, in the data image).
struct RoomInstanceRecord {
    int32_t x, y;
    int32_t objectIndex;
    int32_t id;
    int32_t creationCode; // code index in the data file; a code-table position after load
    float xscale, yscale;
    float imageSpeed;
    int32_t imageIndex;
    uint32_t colour;
    float angle;
    int32_t preCreateCode;
};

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

    char* caption = nullptr;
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
    const char* creationCodeText = nullptr;
    CCode* creationCode = nullptr;
    bool physicsEnabled = false;
    int32_t physicsGravityX = 0, physicsGravityY = 0; // whole numbers, truncated at load
    float physicsPixelsToMetres = 0;
    CPhysicsWorld* physicsWorld = nullptr; // owned
    RoomInstanceList active;
    RoomInstanceList deactivated;
    // The layers, sorted by depth, with their id maps.
    RoomLayerTable layers;
    int32_t* createdInstanceIds = nullptr;
    int32_t createdInstanceCount = 0;
    // The instances placed in the editor: copies of the ROOM records with their creation and
    // pre-create code units. Owned by the template room; run-time copies share them.
    RoomInstanceRecord* instanceRecords = nullptr;
    CCode** recordCreationCode = nullptr;
    CCode** recordPreCreateCode = nullptr;
    int32_t instanceRecordCount = 0;
    bool ownsRecords = false;
    bool ownsCreationCode = false;

    // Fills a template room from its ROOM record.
    bool LoadFromChunk(const uint8_t* image, uint64_t imageSize, uint64_t recordOffset);
    // Makes this fresh room a copy of a template; with buildInstances the editor's instances are
    // created (without events) and their ids listed in creation order.
    void CopyFrom(const CRoom* source, bool buildInstances);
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
// Test seam: adds a template room under a name (the room order is set with Room_LoadOrder).
int32_t Room_AddTemplate(CRoom* room, const char* name);
