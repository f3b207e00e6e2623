// The object kinds beside plain structs: method values (CScriptRef), weak references (CWeakRef), the
// collector identity of an array record (GCArrayThing) and object containers (GCObjectContainer),
// with the pointer set they and the collector's remembered sets share.
#pragma once
#include <cstdint>
#include "Files/Code/Code_Object.h"

class CScript;
struct RValueArray;

// Open-addressing pointer set with Robin Hood probing and backward-shift deletion.
struct ContainerSetBucket {
    ZPObjectBase* value;
    ZPObjectBase* key;
    int32_t hash; // HashPtr(key) & 0x7FFFFFFF; 0 marks an empty bucket
};

struct ContainerSet {
    int32_t capacity = 0;
    int32_t count = 0;
    int32_t mask = 0;
    int32_t growThreshold = 0;
    ContainerSetBucket* buckets = nullptr;
    // Called when an existing entry is replaced or removed; null in every set of the runner.
    void (*notify)(ZPObjectBase* key, ZPObjectBase* value) = nullptr;

    static ContainerSet* Create(int32_t capacity);
    static void Destroy(ContainerSet* set);
    void Init(int32_t capacity);
    void Release(); // frees the buckets
    void Insert(ZPObjectBase* key, ZPObjectBase* value);
    bool Erase(ZPObjectBase* key);
    bool Contains(ZPObjectBase* key) const;
    void Rebuild(int32_t newCapacity);
    void ShrinkIfSparse(); // the shrink rule of the global container, after an erase
    void Clear();          // empties, keeping the capacity

    static int32_t HashOf(const ZPObjectBase* key) { return (int32_t)(HashPtr(key) & 0x7FFFFFFF); }
    template <typename F> void ForEach(F&& f) const {
        for (int32_t i = 0; i < capacity; ++i)
            if (buckets[i].hash != 0) f(buckets[i].key);
    }
};

// A callable value: a method bound to an object, a script function, a builtin or a native routine.
using TMethodHasInstance = int (*)(ZPObjectBase* method, const RValue* value);
using TBuiltinMethod = void (*)(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

class CScriptRef : public ZPObjectBase {
  public:
    CScript* m_script = nullptr;
    TBuiltinMethod m_nativeRoutine = nullptr;
    int32_t m_nativeArgc = -1; // the native routine's declared argument count (-1: any)
    PFUNC_KWLScript m_compiledRoutine = nullptr;
    RValue m_outerScope;
    RValue m_boundSelf;
    ZPObjectBase* m_staticObject = nullptr;
    TMethodHasInstance m_hasInstance = nullptr;
    TBuiltinMethod m_construct = nullptr;
    const char* m_name = nullptr;

    CScriptRef(uint32_t slotCount, int32_t defaultKind);
    ~CScriptRef() override;
    void Free() override;
    void FreeMembersToList(DecrefList* list) override;
};

// A reference that does not keep its target alive. Its "ref" member reads the target.
class CWeakRef : public ZPObjectBase {
  public:
    ZPObjectBase* m_target = nullptr;

    CWeakRef();
    ~CWeakRef() override;
    void Free() override;
    void FreeMembersToList(DecrefList* list) override;
    void ClearWeakRefs() override;

    void SetTarget(ZPObjectBase* target); // detaches from the old target; the caller registers
    // Getter of "ref": the target as a struct value, undefined when gone; any index is an error.
    static RValue& GetRef(CInstance* self, CInstance* other, RValue& result, int argc, RValue** args);
};

// The collector identity of one array record; the record belongs to it.
class GCArrayThing : public ZPObjectBase {
  public:
    RValueArray* m_array = nullptr;

    GCArrayThing();
    ~GCArrayThing() override;
    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Free() override;
    void FreeMembersToList(DecrefList* list) override;

    int32_t Length() const;
    RValue* Item(int32_t i) const;
};

// An object that keeps a set of other objects alive.
class GCObjectContainer : public ZPObjectBase {
  public:
    ContainerSet m_set;

    GCObjectContainer();
    ~GCObjectContainer() override;
    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Free() override;
    void FreeMembersToList(DecrefList* list) override;
};

// The container through which runner code keeps objects alive independently of scripts; made at
// data-file load and stored as the global object's member "@@ObjectContainer@@".
extern GCObjectContainer* g_GlobalContainer;
GCObjectContainer* CreateGlobalContainer(); // makes it, stores it in the global object
void AddToGlobalContainer(ZPObjectBase* object);
void RemoveFromGlobalContainer(ZPObjectBase* object);
// Run by RemoveFromGlobalContainer for an instance, to drop its physics object; null until physics.
extern void (*g_DestroyInstancePhysics)(ZPObjectBase* instance);

// The shared "[[Method]]" prototype of method objects, made once and kept in the global container.
extern ZPObjectBase* g_MethodPrototype;
