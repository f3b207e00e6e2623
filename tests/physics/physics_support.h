// A small physics room for the tests: objects built in memory with compiled Collision handlers that
// record what the world reports, a current room with a world (0.1 m per pixel, 60 steps a second)
// and helpers to make fixture definitions, bind them and run frames.
#pragma once
#include "Files/Buffer/Buffer_Manager.h"
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Unit.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_Physics.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sprite/Sprite_Mask.h"
#include "Platform/MemoryManager.h"
#include "support/call_builtin.h"
#include "values/values_support.h"

namespace physics_test {

// Calls a physics (or ds_*) builtin by name with `self` as the calling instance.
inline RValue Call(const char* name, std::vector<RValue> args, CInstance* self = nullptr) {
    static bool registered = (Physics_RegisterBuiltins(), RegisterDataStructureFunctions(), true);
    (void)registered;
    return CallBuiltinByName(name, std::move(args), self);
}
// The number a builtin answered (NaN when it answered something else).
inline double NumberOf(const RValue& v) {
    return v.Kind() == static_cast<uint32_t>(KIND_NUMBER) ? v.val : NAN;
}

// One Collision event as the handler saw it, with the world's contact queries for the handler's
// instance (point 0 and its normal, metres).
struct Hit {
    int32_t self, other, subtype;
    int32_t points;
    float px, py, nx, ny;
};

inline std::vector<Hit>& Hits() {
    static std::vector<Hit> hits;
    return hits;
}

inline void RecordHit(CInstance* self, CInstance* other) {
    CPhysicsWorld* w = Run_CurrentRoom ? Run_CurrentRoom->physicsWorld : nullptr;
    Hit h{self->id, other ? other->id : -1, g_EventNumber, 0, 0, 0, 0, 0};
    if (w) {
        h.points = w->GetContactCount(self);
        w->GetContactPoint(self, 0, &h.px, &h.py);
        w->GetContactNormal(self, 0, &h.nx, &h.ny);
    }
    Hits().push_back(h);
}

inline void DestroyOther(CInstance* self, CInstance* other) {
    RecordHit(self, other);
    Instance_Destroy(other, false);
}

// A code unit that runs `routine` as an event (owned by the handler that gets it).
inline CCode* EventCode(void (*routine)(CInstance*, CInstance*)) {
    static std::vector<std::unique_ptr<CompiledScriptEntry>> entries;
    entries.push_back(std::make_unique<CompiledScriptEntry>(
        CompiledScriptEntry{"kwl_Object_physics_event", reinterpret_cast<void*>(routine), nullptr}));
    auto* code = new CCode(0, 1);
    code->m_kind = 1;
    code->m_compiled = entries.back().get();
    return code;
}

// Captures what goes to the debug console.
class DebugCapture {
  public:
    DebugCapture() : m_saved(DebugConsole) { DebugConsole = &text; }
    ~DebugCapture() { DebugConsole = m_saved; }
    TErrStreamConsole text;

  private:
    tagIConsole* m_saved;
};

class PhysicsRoom : public ::testing::Test {
  protected:
    void SetUp() override {
        Hits().clear();
        Object_InitTable();
        room = new CRoom();
        Run_CurrentRoom = room;
        world = CPhysicsWorld::Create(0.1f, 60);
        room->physicsWorld = world;
    }
    void TearDown() override {
        delete room; // frees the instances, then the world
        Run_CurrentRoom = nullptr;
        InstanceIdMap_DeleteAll();
        Object_FreeAll();
        Sprite_FreeAll();
        CPhysicsFixture_DeleteAll();
        g_PhysicsFindBuffer = Buffer_Get;
    }
    CObjectDef* Object(int32_t index, const char* name) {
        auto* d = new CObjectDef(index);
        size_t n = strlen(name) + 1;
        d->name = static_cast<char*>(MemAlloc(n, __FILE__, __LINE__, false));
        memcpy(d->name, name, n);
        Object_Add(d);
        return d;
    }
    // `d` gets a Collision event with `other` that runs `routine`.
    void OnCollision(CObjectDef* d, int32_t other, void (*routine)(CInstance*, CInstance*) = RecordHit) {
        auto* e = new CEvent();
        e->code = EventCode(routine);
        e->objectIndex = d->index;
        d->events.Insert(EventMap::Key(EVENT_COLLISION, other), e);
        d->flags |= OBJDEF_HAS_COLLISION_EVENTS;
    }
    CInstance* Make(int32_t object, float x, float y) { return room->CreateInstance(x, y, object); }

    // Fixture definitions (metres).
    CPhysicsFixture* Circle(float radius, float density) {
        CPhysicsFixture* f = CPhysicsFixture_Create();
        f->SetCircleShape(radius);
        f->SetDensity(density);
        return f;
    }
    CPhysicsFixture* Box(float hw, float hh, float density) {
        CPhysicsFixture* f = CPhysicsFixture_Create();
        f->SetBoxShape(hw, hh);
        f->SetDensity(density);
        return f;
    }
    int32_t Bind(CPhysicsFixture* f, CInstance* inst, float ox = 0, float oy = 0) {
        return world->CreatePhysicsObject(f, inst, ox, oy, false);
    }
    // Frames of physics at a frame rate, with the room's removal point after each.
    void Frames(int32_t n, int32_t frameRate = 60) {
        for (int32_t k = 0; k < n; ++k) {
            PhysicsWorldUpdate(world, frameRate, false);
            room->RemoveDestroyedInstances(false);
        }
    }
    int32_t BodyCount() const { return world->world->GetBodyCount(); }

    CRoom* room = nullptr;
    CPhysicsWorld* world = nullptr;
    ErrorCapture errors;
};

} // namespace physics_test
