// Object definitions: the class of every game object, its parent and children, its event handlers
// (inherited ones copied in at load) and the two lists of its live instances. The OBJT chunk builds
// one definition per record plus one internal object; at game start the per-event object lists are
// built for the event phases to walk.
#pragma once
#include <cstdint>
#include "Platform/IntMap.h"

class CCode;
class CInstance;
class CObjectDef;

// One event handler. A handler inherited by a child is the parent's CEvent itself, not a copy.
class CEvent {
  public:
    CCode* code = nullptr;    // null: the handler has no code
    int32_t objectIndex = -1; // the object that defines it

    // Makes the code unit of the first action of an action list (null when there is none).
    void Load(const uint8_t* actionList, const uint8_t* image, uint64_t imageSize);
    // Runs the code on (self, other) with argument_relative cleared for the duration.
    void Execute(CInstance* self, CInstance* other);
};

// Handlers by key (type << 32) | subtype: open addressing with Robin Hood probing.
struct EventMapSlot {
    CEvent* value;
    uint64_t key;
    int32_t hash; // 0: empty
};
struct EventMap {
    int32_t capacity = 0;
    int32_t count = 0;
    EventMapSlot* slots = nullptr;

    static uint64_t Key(int32_t type, int32_t subtype) {
        return (static_cast<uint64_t>(static_cast<uint32_t>(type)) << 32) | static_cast<uint32_t>(subtype);
    }
    static int32_t HashOf(uint64_t key) {
        uint64_t p = key * 0x9E3779B97F4A7C55ull;
        return static_cast<int32_t>(((p >> 32) + 1) & 0x7FFFFFFF);
    }
    void Init(int32_t initialCapacity = 8);
    void Free();                              // frees the slots (not the CEvents)
    void Insert(uint64_t key, CEvent* value); // replaces an existing key's value
    CEvent* Find(uint64_t key) const;
    bool Contains(uint64_t key) const { return Find(key) != nullptr; }
};

// A doubly linked list of instance pointers {first, last, count}; new nodes go at the tail. Each node
// is also on its instance's own chain of the nodes that hold it (CInstance::listNodes), so taking an
// instance out finds its node among the few lists it is in, however long this list is.
struct InstanceListNode {
    InstanceListNode* next;
    InstanceListNode* prev;
    CInstance* instance;
    struct InstanceList* list;        // the list the node is in
    InstanceListNode* nextOfInstance; // the next node of the instance's chain
};
struct InstanceList {
    InstanceListNode* first = nullptr;
    InstanceListNode* last = nullptr;
    int32_t count = 0;

    void Append(CInstance* instance);
    bool Remove(CInstance* instance); // the node holding it (an instance is in a list once)
    void Clear();
};
// Moves on with every change of any instance list (a node added or taken out, a list cleared) and with
// every object made or deleted: while it stands, every list holds the same instances in the same order,
// and none of them has been freed (an instance leaves its lists before it goes).
extern uint32_t g_InstanceListsVersion;

// Object flag bits.
constexpr uint32_t OBJDEF_SOLID = 0x1;
constexpr uint32_t OBJDEF_VISIBLE = 0x2;
constexpr uint32_t OBJDEF_PERSISTENT = 0x4;
constexpr uint32_t OBJDEF_HAS_COLLISION_EVENTS = 0x8;
constexpr uint32_t OBJDEF_KEPT_IN_TREE = 0x20;
constexpr uint32_t OBJDEF_EVENTS_INHERITED = 0x40;
constexpr uint32_t OBJDEF_MANAGED = 0x80;

class CObjectDef {
  public:
    explicit CObjectDef(int32_t index);
    ~CObjectDef();
    CObjectDef(const CObjectDef&) = delete;
    CObjectDef& operator=(const CObjectDef&) = delete;

    char* name = nullptr;
    CObjectDef* parent = nullptr;
    IntMap<CObjectDef*> children;
    EventMap events;
    float* shapePoints = nullptr; // pointCount pairs {x, y}
    bool usesPhysics = false;
    bool sensor = false;
    bool awake = true;
    bool kinematic = false;
    int32_t shape = 0;
    int32_t group = 0;
    float density = 0.5f;
    float restitution = 0.1f;
    float linearDamping = 0.1f;
    float angularDamping = 0.1f;
    float physicsFriction = 0.2f;
    int32_t pointCount = 0;
    InstanceList instances;    // live instances of exactly this object
    InstanceList allInstances; // of this object and its descendants
    uint32_t flags = OBJDEF_VISIBLE;
    int32_t sprite = -1;
    int32_t depth = 0;
    int32_t parentIndex = -1;
    int32_t mask = -1;
    int32_t index;

    // Reads one OBJT record (offsets absolute in the image). False on a record that leaves the image.
    bool LoadFromData(const uint8_t* image, uint64_t imageSize, uint64_t recordOffset, int formatVersion);
    CEvent* FindEvent(int32_t type, int32_t subtype) const {
        return events.Find(EventMap::Key(type, subtype));
    }
    bool HasEvent(int32_t type, int32_t subtype) const { return FindEvent(type, subtype) != nullptr; }
    bool IsDescendantOf(int32_t objectIndex) const;
    void AddInstance(CInstance* instance);
    void RemoveInstance(CInstance* instance);
    void ClearInstanceLists();
    void MarkKeptInTree();
    void InheritAncestorEvents();
    void InheritEvents();
};

// The object table.
void Object_InitTable();
// OBJT reader (chunk dispatcher signature).
bool Object_LoadChunk(const uint8_t* payload, uint32_t length, const uint8_t* image, uint64_t imageSize);
// Links parents, copies ancestors' handlers and expands collision handlers. A parent chain that
// loops is cut where it closes (the object that closes it loses its parent) and reported.
void Object_LinkParents();
bool Object_Prepare();
// Adds a definition under its index (replacing nothing; the caller keeps indexes unique). Used by the
// loader and by tests that build objects in memory.
void Object_Add(CObjectDef* def);
CObjectDef* Object_Get(int32_t index);
bool Object_Exists(int32_t index);
const char* Object_GetName(int32_t index);
int32_t Object_FindByName(const char* name);
int32_t Object_Count();         // records of the chunk plus the internal object
int32_t Object_InternalIndex(); // index of the internal object, -1 before load
void Object_FreeAll();
// Set when any object is managed by the rollback system.
extern bool g_AnyObjectManaged;

// Per-event object lists: type 0..14, subtype 0..255.
constexpr int32_t EVENT_TYPE_COUNT = 15;
constexpr int32_t EVENT_SUBTYPE_COUNT = 256;
void BuildEventObjectLists();
void FreeEventObjectLists();
int32_t EventObjectList_Count(int32_t type, int32_t subtype);
int32_t EventObjectList_Get(int32_t type, int32_t subtype, int32_t i);
