// Fixtures of the miscellaneous builtins' tests: the runner's whole builtin table, and a small world
// of builder-made objects whose event routines are the test's own, loaded through the runner's
// loader and started in one room.
#pragma once
#include <functional>
#include <string>
#include <vector>
#include "Files/Code/Code_Register.h"
#include "objects/objects_support.h"
#include "support/call_builtin.h"
#include "values/values_support.h"

namespace misc_test {

using objects_test::CompiledTable;

// The event routines: each runs the test's hook for its slot with the instance it runs for.
inline std::function<void(int slot, CInstance* self, CInstance* other)>& Hook() {
    static std::function<void(int, CInstance*, CInstance*)> hook;
    return hook;
}
template <int Slot> void Routine(CInstance* self, CInstance* other) {
    KWL_EVENT_BEGIN("kwl_Object_misc");
    if (Hook()) Hook()(Slot, self, other);
}
constexpr int32_t kSlots = 4;

inline CompiledTable& Table() {
    static CompiledTable t;
    if (t.entries.empty())
        t.entries = {EventEntry("kwl_Object_a", Routine<0>), EventEntry("kwl_Object_b", Routine<1>),
                     EventEntry("kwl_Object_c", Routine<2>), EventEntry("kwl_Object_d", Routine<3>)};
    return t;
}

inline kiln::ObjectDesc Obj(const char* name, int32_t parent, std::vector<kiln::EventDesc> events) {
    kiln::ObjectDesc o;
    o.name = name;
    o.parent = parent;
    o.events = std::move(events);
    return o;
}

// Calls a builtin of the runner's table as a script running for `self` would. The strings among the
// arguments are the call's own (written in place: Str("name")) and are released after it; a caller
// that keeps a string passes a copy. Other values stay the caller's.
inline RValue CallAs(CInstance* self, const char* name, std::vector<RValue> args = {}) {
    RValue result = CallBuiltinByName(name, args, self);
    for (RValue& a : args)
        if (a.Kind() == KIND_STRING) FreeValue(&a);
    return result;
}

class MiscWorld : public ::testing::Test {
  protected:
    TErrStreamConsole out;
    tagIConsole* savedOut = nullptr;
    void SetUp() override {
        objects_test::QuietRunner();
        RegisterAllBuiltins();
        savedOut = OutputConsole;
        OutputConsole = &out;
        Table().Install();
        Hook() = nullptr;
    }
    void TearDown() override {
        Hook() = nullptr;
        objects_test::ResetWorld();
        OutputConsole = savedOut;
        Code_SetCompiledCodeLink(nullptr);
        g_Running = false;
        g_EventObject = -1;
        ScriptError_Reset();
    }
    // Loads the objects and one room holding the placed instances, and starts that room.
    void Start(const std::vector<kiln::ObjectDesc>& objects,
               const std::vector<kiln::RoomInstanceDesc>& placed) {
        ASSERT_TRUE(objects_test::StartWorld(Table().Names(), objects, placed)) << GameData_LastError();
    }
};

} // namespace misc_test
