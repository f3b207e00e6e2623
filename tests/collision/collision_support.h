// A small world for the collision tests: sprites added to the sprite table, objects built in memory
// with compiled event routines that record what runs, and a current room to create instances in.
#pragma once
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>
#include "Files/Code/Code_Unit.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Collision.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Object/Object_Motion.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sprite/Sprite_Mask.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Function/Function_Game_Collision.h"
#include "support/call_builtin.h"
#include "values/values_support.h"

namespace collision_test {

// "<event>:<self id>:<other id>" per handler run.
inline std::vector<std::string>& Log() {
    static std::vector<std::string> log;
    return log;
}

inline void RecordEvent(CInstance* self, CInstance* other) {
    Log().push_back(std::to_string(g_EventType) + "." + std::to_string(g_EventNumber) + ":" +
                    std::to_string(self->id) + ":" + std::to_string(other ? other->id : -1));
}

// A code unit that runs `routine` as an event (owned by the handler that gets it).
inline CCode* EventCode(void (*routine)(CInstance*, CInstance*)) {
    static std::vector<std::unique_ptr<CompiledScriptEntry>> entries;
    entries.push_back(std::make_unique<CompiledScriptEntry>(
        CompiledScriptEntry{"kwl_Object_test_event", reinterpret_cast<void*>(routine), nullptr}));
    auto* code = new CCode(0, 1);
    code->m_kind = 1;
    code->m_compiled = entries.back().get();
    return code;
}

// Calls a collision builtin by name (the family registered on first use).
inline RValue CallCollisionBuiltin(const char* name, CInstance* self, std::vector<RValue> args) {
    static bool registered = (RegisterCollisionFunctions(), true);
    (void)registered;
    return CallBuiltinByName(name, std::move(args), self);
}

// The instance id a query answered with (a reference, or the number noone).
inline int32_t HitId(const RValue& r) {
    if (r.Kind() == KIND_REF) return RefValueIndex(&r);
    return (int32_t)r.val;
}

class World : public ::testing::Test {
  protected:
    void SetUp() override {
        Log().clear();
        Object_InitTable();
        Collision_InstallHooks();
        CollisionTree_Reset();
        g_AllInTree = false;
        g_CollisionIntegerMode = false;
        room = new CRoom();
        Run_CurrentRoom = room;
    }
    void TearDown() override {
        delete room;
        Run_CurrentRoom = nullptr;
        CollisionTree_Reset();
        InstanceIdMap_DeleteAll();
        Object_FreeAll();
        Sprite_FreeAll();
        g_CollisionIntegerMode = false;
        g_AllInTree = false;
    }
    // A w x h sprite whose box covers it, origin (ox, oy).
    int32_t Sprite(int32_t w, int32_t h, int32_t kind = SPRITE_COLLISION_BOX, int32_t ox = 0,
                   int32_t oy = 0) {
        auto* s = new CSprite();
        s->frameCount = 1;
        s->width = w;
        s->height = h;
        s->originX = ox;
        s->originY = oy;
        s->bboxRight = (float)w - 1;
        s->bboxBottom = (float)h - 1;
        s->collisionKind = kind;
        return Sprite_Add(s);
    }
    CObjectDef* Object(int32_t index, int32_t sprite, bool solid = false) {
        auto* d = new CObjectDef(index);
        d->sprite = sprite;
        if (solid) d->flags |= OBJDEF_SOLID;
        Object_Add(d);
        return d;
    }
    void OnEvent(CObjectDef* d, int32_t type, int32_t subtype,
                 void (*routine)(CInstance*, CInstance*) = RecordEvent) {
        auto* e = new CEvent();
        e->code = EventCode(routine);
        e->objectIndex = d->index;
        if (CEvent* replaced = d->events.Find(EventMap::Key(type, subtype))) {
            delete replaced->code;
            delete replaced;
        }
        d->events.Insert(EventMap::Key(type, subtype), e);
        if (type == EVENT_COLLISION) d->flags |= OBJDEF_HAS_COLLISION_EVENTS;
    }
    CInstance* Make(int32_t object, float x, float y) { return room->CreateInstance(x, y, object); }

    CRoom* room = nullptr;
    ErrorCapture errors;
};

} // namespace collision_test
