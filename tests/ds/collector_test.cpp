/*
 * Checks that script objects held by a data structure survive a garbage collection. The test
 * stores a fresh struct in each of six kinds of structure, collects, and asks which structs are
 * alive, then repeats this with two structures destroyed. The fixture empties the structure tables
 * around the test.
 */
#include "ds/ds_support.h"
#include "gc/gc_support.h"

namespace {
// The collector sees what structures hold through their proxies.
class DsCollector : public GCWorld {
  protected:
    void SetUp() override {
        GCWorld::SetUp();
        DS_FreeAll();
    }
    void TearDown() override {
        DS_FreeAll();
        GCWorld::TearDown(); // a complete collection must leave no object behind
    }
    // Also hands out the raw object, so the test can ask about it after the value has gone into a
    // structure.
    static RValue StructValue(ZPObjectBase** out) {
        RValue v{};
        *out = NewStruct();
        InitObjectValue(&v, *out);
        return v;
    }
};

TEST_F(DsCollector, EveryKindKeepsItsObjectsAliveUntilDestroyed) {
    ZPObjectBase* held[7];
    RValue l = Call("ds_list_create"), m = Call("ds_map_create"), s = Call("ds_stack_create");
    RValue q = Call("ds_queue_create"), g = Call("ds_grid_create", {Num(2), Num(2)}),
           p = Call("ds_priority_create");
    Call("ds_list_add", {l, StructValue(&held[0])});
    Call("ds_map_add", {m, StructValue(&held[1]), Num(1)}); // a key counts too
    Call("ds_stack_push", {s, StructValue(&held[2])});
    Call("ds_queue_enqueue", {q, StructValue(&held[3])});
    Call("ds_grid_set", {g, Num(1), Num(1), StructValue(&held[4])});
    Call("ds_priority_add", {p, Num(1), StructValue(&held[5])}); // a priority counts too
    // This struct is reached in two steps, from map to array to struct. The local key and array
    // are freed before the collection, leaving the map to hold them.
    RValue arr = Arr({StructValue(&held[6])});
    RValue key = Str("array");
    Call("ds_map_add", {m, key, arr});
    FreeValue(&key);
    FreeValue(&arr);
    CollectAll();
    for (ZPObjectBase* o : held)
        EXPECT_TRUE(Alive(o));
    Call("ds_list_destroy", {l});
    Call("ds_grid_destroy", {g});
    CollectAll();
    EXPECT_TRUE(Alive(held[1]));
    EXPECT_TRUE(Alive(held[6]));
}
} // namespace
