// A started room of rollback-managed instances, loaded in-process through the runner's own passes,
// with helpers to give instances variables and to take and restore saved states through the
// session listener.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Function/Function_Game_Instance.h"
#include "multiplayer/Rollback_Game.h"
#include "multiplayer/Rollback_Listener.h"
#include "multiplayer/Rollback_State.h"
#include "objects/objects_support.h"

namespace rollback_test {

using namespace objects_test;

struct SavedState {
    std::vector<uint8_t> state;
    std::vector<uint8_t> ids;
};

class ManagedRoom : public ::testing::Test {
  protected:
    void SetUp() override {
        QuietRunner();
        ScriptError_Reset();
        kiln::ObjectDesc player;
        player.name = "oPlayer";
        player.managed = true;
        kiln::ObjectDesc other;
        other.name = "oOther";
        std::vector<kiln::RoomInstanceDesc> placed;
        for (int32_t i = 0; i < kInstances; ++i)
            placed.push_back({8 * i, 4, 0, 100001 + i});
        placed.push_back({0, 0, 1, 100050});
        ASSERT_TRUE(StartWorld({}, {player, other}, placed)) << GameData_LastError();
    }
    void TearDown() override {
        ResetWorld();
        g_Running = false;
        ScriptError_Reset();
    }

    static CInstance* Inst(int32_t id) { return FindInstanceById(id); }
    static void SetReal(ZPObjectBase* o, const char* name, double v) { AddStructMemberReal(o, name, v, 0); }
    static double Real(ZPObjectBase* o, const char* name) {
        RValue* v = FindStructMemberRef(o, name);
        return v && v->Kind() == KIND_NUMBER ? v->val : -12345;
    }
    static RValue* Member(ZPObjectBase* o, const char* name) { return FindStructMemberRef(o, name); }
    static void SetObject(ZPObjectBase* o, const char* name, ZPObjectBase* child) {
        RValue v;
        InitObjectValue(&v, child);
        v.flags = 0;
        AddStructMemberValue(o, name, &v, 0);
    }
    static ZPObjectBase* NewStruct() {
        RValue v;
        NewObjectValue(&v);
        return v.pObj;
    }
    static RValue NewArray(std::initializer_list<double> items) {
        RValueArray* a = NewArrayRecord();
        ArrayGrow(a, static_cast<int64_t>(items.size()));
        int32_t i = 0;
        for (double d : items)
            InitReal(&a->pItems[i++], d);
        RValue v;
        v.kind = KIND_ARRAY;
        v.flags = 0;
        v.pArray = a;
        return v;
    }

    static SavedState Save() {
        uint8_t *state = nullptr, *ids = nullptr;
        int32_t size = 0, idSize = 0;
        EXPECT_TRUE(Rollback::GetSessionListener()->SaveState(&state, &size, &ids, &idSize));
        SavedState s{{state, state + size}, {ids, ids + idSize}};
        Rollback::GetSessionListener()->FreeBuffer(state);
        Rollback::GetSessionListener()->FreeBuffer(ids);
        return s;
    }
    static bool Load(const SavedState& s) {
        return Rollback::GetSessionListener()->LoadState(s.state.data(), static_cast<int32_t>(s.state.size()),
                                                         s.ids.empty() ? nullptr : s.ids.data(),
                                                         static_cast<int32_t>(s.ids.size()));
    }
    static constexpr int32_t kInstances = 3;
};

} // namespace rollback_test
