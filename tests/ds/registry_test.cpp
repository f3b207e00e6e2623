#include <atomic>
#include <thread>
#include "ds/ds_support.h"
#include "Files/Support/DS_GCProxy.h"
#include "Files/Support/DS_List.h"
#include "Files/Support/DS_Map.h"

namespace {
using Registry = DsTest;

TEST_F(Registry, SlotsReuseTheFirstEmptyOneAndHandlesAreTypedRefs) {
    RValue l0 = Call("ds_list_create"), l1 = Call("ds_list_create"), l2 = Call("ds_list_create");
    EXPECT_EQ(l0.Kind(), (uint32_t)KIND_REF);
    EXPECT_EQ(RefValueType(&l2), REF_DS_LIST);
    EXPECT_EQ(RefValueIndex(&l2), 2);
    Call("ds_list_destroy", {l1});
    EXPECT_EQ(RefValueIndex(&(l1 = Call("ds_list_create"))), 1);
    EXPECT_EQ(RefValueIndex(&(l1 = Call("ds_list_create"))), 3);
    const int32_t capacity = g_DsLists.capacity;
    while (g_DsLists.count < capacity || g_DsLists.CountLive(nullptr) < g_DsLists.count)
        Call("ds_list_create");
    Call("ds_list_create");
    EXPECT_EQ(g_DsLists.capacity, capacity + 16); // grows 16 slots at a time
    EXPECT_EQ(g_DsLists.count, capacity + 1);
}

// Freed slots come back lowest first in whatever order they were freed, without a scan of the
// table; a slot handed out and left empty is the lowest again; after every structure is freed the
// table starts again from 0.
TEST_F(Registry, FreedSlotsComeBackLowestFirstWhateverTheOrder) {
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(DS_CreateMapFromPairs(0), i);
    for (int index : {31, 7, 19, 3})
        DS_DestroyMap(index);
    for (int expected : {3, 7, 19, 31, 40})
        EXPECT_EQ(DS_CreateMapFromPairs(0), expected);
    DS_DestroyMap(5);
    EXPECT_EQ(DS_AllocMapSlot(), 5); // left empty by its caller
    EXPECT_EQ(DS_AllocMapSlot(), 5);
    EXPECT_EQ(DS_CreateMapFromPairs(0), 5);
    EXPECT_EQ(DS_CreateMapFromPairs(0), 41);
    DS_FreeAll();
    EXPECT_EQ(DS_CreateMapFromPairs(0), 0);
    EXPECT_EQ(DS_CreateMapFromPairs(0), 1);
}

TEST_F(Registry, ExistsChecksKindTypeAndSlot) {
    RValue m = Call("ds_map_create");
    Call("ds_list_create");
    Call("ds_list_create");
    const struct {
        RValue id;
        double kind;
        bool expected;
    } cases[] = {
        {m, DS_KIND_MAP, true},
        {Num(0), DS_KIND_MAP, true},               // a plain number is an index
        {Ref(REF_DS_LIST, 0), DS_KIND_MAP, false}, // a list ref never names a map
        {Num(1), DS_KIND_LIST, true},
        {Num(5), DS_KIND_LIST, false}, // past the table's count
        {Num(-1), DS_KIND_LIST, false},
        {Num(0), 7, false}, // no such kind
        {Num(0), DS_KIND_GRID, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NumOf(Call("ds_exists", {c.id, Num(c.kind)})) != 0, c.expected) << c.kind;
}

TEST_F(Registry, WrongHandlesRaiseTheTwoArgumentErrors) {
    RValue l = Call("ds_list_create");
    Call("ds_map_size", {l});
    ASSERT_FALSE(errors.messages.empty());
    EXPECT_EQ(errors.messages.front(), "ds_map_size argument 1 incorrect type (ds_list) expecting a ds_map");
    errors.messages.clear();
    Call("ds_map_size", {Num(99)});
    EXPECT_EQ(errors.Take(), "ds_map_size argument 1 invalid reference to (ds_map) - requested 99 max is " +
                                 std::to_string(g_DsMaps.count));
    EXPECT_EQ(NumOf(Call("ds_list_size", {Num(0)})), 0); // plain index accepted
    EXPECT_EQ(errors.Take(), "");
}

TEST_F(Registry, PrecisionIsStoredAsAbsoluteValue) {
    Call("ds_set_precision", {Num(-0.5)});
    EXPECT_EQ(g_DsPrecision, 0.5);
    RValue l = Call("ds_list_create");
    Call("ds_list_add", {l, Num(1)});
    EXPECT_EQ(NumOf(Call("ds_list_find_index", {l, Num(1.5)})), 0); // the tolerance is inclusive
}

TEST_F(Registry, FreeAllEmptiesEveryKindAndResetsAsyncLoad) {
    const char* creators[] = {"ds_map_create", "ds_list_create", "ds_stack_create", "ds_queue_create",
                              "ds_priority_create"};
    for (const char* c : creators)
        Call(c);
    Call("ds_grid_create", {Num(2), Num(2)});
    g_AsyncLoadMap = 0;
    int32_t mapCount = g_DsMaps.count;
    DS_FreeAll();
    EXPECT_EQ(g_AsyncLoadMap, -1);
    for (int kind = DS_KIND_MAP; kind <= DS_KIND_PRIORITY; ++kind)
        EXPECT_EQ(NumOf(Call("ds_exists", {Num(0), Num(kind)})), 0) << kind;
    EXPECT_EQ(g_DsMaps.count, mapCount); // counts and capacities stay
}

TEST_F(Registry, RegistrationOrderFixesIndices) {
    Call("ds_exists", {Num(0), Num(1)});
    int32_t first = -1, last = -1, mid = -1;
    ASSERT_TRUE(FindFunctionIndex("ds_set_precision", &first));
    ASSERT_TRUE(FindFunctionIndex("ds_grid_to_mp_grid", &last));
    ASSERT_TRUE(FindFunctionIndex("ds_map_secure_save_buffer", &mid));
    EXPECT_EQ(last - first, 136);
    EXPECT_EQ(mid - first, 2 + 11 + 12 + 23 + 31);
    EXPECT_EQ(g_BuiltinFunctions[last].argc, -1);
}

TEST_F(Registry, MarkedNestedStructuresThatFormCyclesAreDestroyedOnce) {
    RValue a = Call("ds_list_create"), b = Call("ds_map_create");
    Call("ds_list_add", {a, Num(0), Num(0)});
    Call("ds_list_mark_as_list", {a, Num(0)});          // a holds itself
    Call("ds_list_mark_as_map", {a, Num(1)});           // a holds b
    Call("ds_map_add_list", {b, keep(Str("back")), a}); // b holds a
    Call("ds_list_clear", {a});                         // b goes, a stays (being cleared)
    EXPECT_EQ(NumOf(Call("ds_exists", {b, Num(DS_KIND_MAP)})), 0);
    EXPECT_EQ(NumOf(Call("ds_exists", {a, Num(DS_KIND_LIST)})), 1);
    Call("ds_list_add", {a, Num(0)});
    Call("ds_list_mark_as_list", {a, Num(0)});
    Call("ds_list_destroy", {a});
    EXPECT_EQ(NumOf(Call("ds_exists", {a, Num(DS_KIND_LIST)})), 0);
    EXPECT_EQ(errors.Take(), "");
}

// Maps and lists each marked inside the one before, 200,000 deep, as a script's loop makes them:
// destroying the first destroys them all without running out of native stack.
TEST_F(Registry, ChainsOfMarkedStructuresAsDeepAsAScriptMakesAreDestroyed) {
    for (bool maps : {true, false}) {
        SCOPED_TRACE(maps ? "maps" : "lists");
        auto live = [&] {
            return maps ? DS_CountLiveMaps(nullptr, nullptr) : DS_CountLiveLists(nullptr, nullptr);
        };
        const int32_t before = live();
        const char* create = maps ? "ds_map_create" : "ds_list_create";
        const RValue first = Call(create);
        RValue last = first;
        for (int i = 0; i < 200000; ++i) {
            RValue next = Call(create);
            if (maps) {
                Call("ds_map_add_map", {last, keep(Str("k")), next});
            } else {
                Call("ds_list_add", {last, next});
                Call("ds_list_mark_as_list", {last, Num(0)});
            }
            last = next;
        }
        EXPECT_EQ(live(), before + 200001);
        Call(maps ? "ds_map_destroy" : "ds_list_destroy", {first});
        EXPECT_EQ(live(), before);
    }
    EXPECT_EQ(errors.Take(), "");
}

TEST_F(Registry, EntryPointsRefuseIndicesThatNameNoMap) {
    EXPECT_FALSE(DS_MapAddString(7, "k", "v"));
    EXPECT_FALSE(DS_MapAddReal(-1, "k", 1));
    int32_t m = DS_CreateMapFromPairs(2, "a", 1.0, (const char*)nullptr, "a", 2.0, "text");
    EXPECT_TRUE(DS_MapAddString(m, "s", "v"));
    EXPECT_FALSE(DS_MapAddString(m, "s", "w"));   // present: not added
    EXPECT_TRUE(DS_MapAddRealChecked(m, "s", 3)); // the map exists, whether or not the key was new
    RValue key = Str("a");
    EXPECT_EQ(NumOf(Call("ds_map_find_value", {Num(m), key})), 1); // the first pair wins
    EXPECT_EQ(NumOf(Call("ds_map_size", {Num(m)})), 2);
    FreeValue(&key);
}

// Native libraries and event producers fill maps and lists from other threads while scripts run.
TEST_F(Registry, MapsAndListsStaySoundUnderConcurrentUse) {
    RValue shared = Call("ds_list_create");
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                int32_t m = DS_CreateMapFromPairs(1, "id", (double)i, (const char*)nullptr);
                DS_MapAddReal(m, "thread", t);
                DS_ExtListAddMap(RefValueIndex(&shared), m);
            }
        });
    for (int i = 0; i < 300; ++i) {
        Call("ds_list_create");
        Call("ds_list_size", {shared});
    }
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(NumOf(Call("ds_list_size", {shared})), 900);
    int32_t live = DS_CountLiveMaps(nullptr, nullptr);
    EXPECT_EQ(live, 900);
    Call("ds_list_destroy", {shared}); // marked maps go with it
    EXPECT_EQ(DS_CountLiveMaps(nullptr, nullptr), 0);
}

// The lock is re-entrant and shuts every other thread out while held: threads that take it nested, many
// times over, count a shared plain number to the exact total.
TEST(RegistryLock, NestedTakersShutOthersOut) {
    int64_t total = 0;
    std::vector<std::thread> takers;
    for (int t = 0; t < 4; ++t)
        takers.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                DsLockGuard outer;
                DsLockGuard inner;
                const int64_t seen = total;
                if (i % 64 == 0) std::this_thread::yield(); // let another thread find it held
                total = seen + 1;
            }
        });
    for (auto& t : takers)
        t.join();
    EXPECT_EQ(total, 80000);
}

TEST_F(Registry, ProxyComesWithTheFirstCollectedValueAndLeavesOnClear) {
    RValue l = Call("ds_list_create");
    CDS_List* list = g_DsLists.Get(0);
    Call("ds_list_add", {l, Num(1), keep(Str("s"))});
    EXPECT_EQ(list->m_proxy, nullptr);
    RValue arr = Arr({Num(1)});
    Call("ds_list_add", {l, arr});
    ASSERT_NE(list->m_proxy, nullptr);
    EXPECT_EQ(list->m_proxy->m_dsKind, DS_KIND_LIST);
    EXPECT_EQ(list->m_proxy->m_kind, OBJECT_KIND_CONTAINER);
    DS_GCProxy* old = list->m_proxy;
    Call("ds_list_clear", {l});
    EXPECT_EQ(list->m_proxy, nullptr);
    EXPECT_EQ(old->m_dsKind, DS_KIND_DETACHED);
    Call("ds_list_add", {l, arr});
    EXPECT_NE(list->m_proxy, nullptr);
    FreeValue(&arr);
}

// Every form of handle a list builtin takes names the list the checked read names: a reference, a number
// truncated toward zero (past the int32 range it wraps), a boolean; a destroyed list, a slot past the
// table and a negative index raise the invalid-reference error.
TEST_F(Registry, ListHandlesNameTheSameListInEveryForm) {
    RValue l0 = Call("ds_list_create"), l1 = Call("ds_list_create"), gone = Call("ds_list_create");
    Call("ds_list_add", {l0, Num(5)});
    Call("ds_list_add", {l1, Num(5), Num(6)});
    Call("ds_list_destroy", {gone});
    ASSERT_EQ(RefValueIndex(&l0), 0);
    ASSERT_EQ(RefValueIndex(&l1), 1);
    ASSERT_EQ(RefValueIndex(&gone), 2);
    const std::string invalid = "ds_list_size argument 1 invalid reference to (ds_list) - requested ";
    const std::string max = " max is " + std::to_string(g_DsLists.count);
    const struct {
        const char* what;
        RValue handle;
        double size; // negative: the error only
        std::string error;
    } cases[] = {
        {"reference", l1, 2, ""},
        {"number", Num(1), 2, ""},
        {"fraction", Num(1.75), 2, ""},
        {"negative fraction", Num(-0.5), 1, ""},
        {"past int32", Num(4294967297.0), 2, ""},
        {"boolean", Bool(1), 2, ""},
        {"destroyed reference", gone, -1, invalid + "2" + max},
        {"destroyed number", Num(2), -1, invalid + "2" + max},
        {"negative", Num(-1), -1, invalid + "-1" + max},
    };
    for (const auto& c : cases) {
        RValue size = Call("ds_list_size", {c.handle});
        EXPECT_EQ(errors.Take(), c.error) << c.what;
        if (c.size >= 0) {
            EXPECT_EQ(NumOf(size), c.size) << c.what;
        }
    }
}

} // namespace
