// A room with objects whose events record what runs (the collision tests' world), plus helpers to
// read a room's layers and a layer's elements as short texts.
#pragma once
#include <string>
#include <vector>
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Function/Function_Game_Instance.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Files/Variable/Variable_Instance.h"
#include "collision/collision_support.h"
#include "ds/ds_support.h"
#include "support/call_builtin.h"

namespace rooms_test {

using collision_test::Log;
using collision_test::RecordEvent;

inline RValue Call(const char* name, CInstance* self, std::vector<RValue> args) {
    static bool registered = (RegisterInstanceFunctions(), true);
    (void)registered;
    return CallBuiltinByName(name, std::move(args), self);
}

inline RValue LayerRef(int32_t id) {
    RValue v{};
    InitRefValue(&v, 0x8000006, id);
    return v;
}

// The room's layers in list order: "<depth><d when dynamic>[:<name>]", space-separated.
inline std::string LayerList(CRoom* room) {
    std::string s;
    for (CLayer* l = room->layers.first; l; l = l->next) {
        if (!s.empty()) s += ' ';
        s += std::to_string(l->depth) + (l->dynamic ? "d" : "");
        if (l->name) s += std::string(":") + l->name;
    }
    return s;
}

// A layer's elements in list order: "i<instance id>" for instance elements, "<type>#<element id>"
// for the others.
inline std::string ElementList(CLayer* layer) {
    std::string s;
    for (CLayerElement* e = layer->firstElement; e; e = e->next) {
        if (!s.empty()) s += ' ';
        if (e->type == eLayerElementType_Instance)
            s += "i" + std::to_string(static_cast<CLayerInstanceElement*>(e)->instanceId);
        else
            s += std::to_string(e->type) + "#" + std::to_string(e->id);
    }
    return s;
}

class Rooms : public collision_test::World {
  protected:
    void SetUp() override {
        World::SetUp();
        if (g_BuiltinVariableCount == 0) RegisterInstanceVariables();
        obj = Object(0, -1);
        for (int32_t type : {EVENT_PRECREATE, EVENT_CREATE, EVENT_DESTROY, EVENT_CLEANUP})
            OnEvent(obj, type, 0);
    }
    // The event numbers logged since the last call ("<type>.<sub>:<id> ...").
    std::string Events() {
        std::string s;
        for (const std::string& e : Log()) {
            if (!s.empty()) s += ' ';
            s += e.substr(0, e.rfind(':'));
        }
        Log().clear();
        return s;
    }
    RValue LayerVariable(CInstance* i) {
        RValue out{};
        GetBuiltinVariable(i, BuiltinVariable_Find("layer"), WholeValueIndex, &out);
        return out;
    }
    void SetLayerVariable(CInstance* i, RValue v) {
        SetBuiltinVariable(i, BuiltinVariable_Find("layer"), WholeValueIndex, &v);
    }
    CInstance* AtDepth(float depth) { return room->CreateInstanceAtDepth(0, 0, depth, 0); }
    // Destroys with events and frees the instance, as the frame does after a phase.
    void Destroy(CInstance* i) {
        Instance_DestroyWithEvents(i);
        room->RemoveDestroyedInstances(false);
    }

    CObjectDef* obj = nullptr;
    ConsoleCapture console;
};

} // namespace rooms_test
