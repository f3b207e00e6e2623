// The world the rollback state fuzz target restores into: a started room of three rollback-managed
// instances and an unmanaged one, and a saved state of it (the seed) with its instance id list.
#pragma once
#include <vector>
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Struct.h"
#include "fuzz_init.h"
#include "multiplayer/Rollback_Listener.h"
#include "objects/objects_support.h"

namespace fuzz_rollback {

inline bool StartWorld() {
    FuzzInitOnce();
    static TErrStreamConsole quiet;
    OutputConsole = &quiet;
    DebugConsole = &quiet;
    kiln::ObjectDesc player;
    player.name = "oPlayer";
    player.managed = true;
    kiln::ObjectDesc other;
    other.name = "oOther";
    if (!objects_test::StartWorld(
            {}, {player, other},
            {{0, 0, 0, 100001}, {8, 0, 0, 100002}, {16, 0, 0, 100003}, {0, 0, 1, 100050}}))
        return false;
    // Variables of every encoded kind: numbers, a text, a shared array, a struct holding itself,
    // an instance and a reference.
    CInstance* a = FindInstanceById(100001);
    AddStructMemberReal(a, "n", 4, 0);
    AddStructMemberString(a, "s", "text", 0);
    RValueArray* arr = NewArrayRecord();
    ArrayGrow(arr, 2);
    InitReal(&arr->pItems[0], 1);
    InitBoolValue(&arr->pItems[1], 1);
    RValue av{};
    av.kind = KIND_ARRAY;
    av.pArray = arr;
    AddStructMemberValue(a, "arr", &av, 0);
    AddStructMemberValue(FindInstanceById(100002), "shared", &av, 0);
    FreeValue(&av);
    RValue sv{};
    NewObjectValue(&sv);
    AddStructMemberValue(sv.pObj, "me", &sv, 0);
    RValue iv{};
    InitObjectValue(&iv, FindInstanceById(100003));
    AddStructMemberValue(sv.pObj, "who", &iv, 0);
    AddStructMemberValue(a, "st", &sv, 0);
    RValue ref{};
    ref.kind = KIND_REF;
    ref.v64 = static_cast<int64_t>((0x4000001ull << 32) | 100002u);
    AddStructMemberValue(a, "ref", &ref, 0);
    return true;
}

// Input layout: u16 length of the id list, the id list, then the state.
inline std::vector<uint8_t> SavedSeed() {
    uint8_t *state = nullptr, *ids = nullptr;
    int32_t size = 0, idSize = 0;
    Rollback::GetSessionListener()->SaveState(&state, &size, &ids, &idSize);
    std::vector<uint8_t> out = {static_cast<uint8_t>(idSize & 0xFF), static_cast<uint8_t>(idSize >> 8)};
    out.insert(out.end(), ids, ids + idSize);
    out.insert(out.end(), state, state + size);
    Rollback::GetSessionListener()->FreeBuffer(state);
    Rollback::GetSessionListener()->FreeBuffer(ids);
    return out;
}

} // namespace fuzz_rollback
