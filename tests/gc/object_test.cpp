#include <cstring>
#include <random>
#include <set>
#include "gc_support.h"
#include "Platform/MemoryManager.h"

namespace {

RValue* NewCell() {
    return AllocValueSlot();
}

TEST(VariableMapTest, GrowsAtThresholdAndKeepsEveryMember) {
    VariableMap* map = VariableMap::Create();
    struct Step {
        int members;
        int capacity;
    };
    // 5 members fit 8 buckets; the 6th doubles (5 > 4), the 11th doubles again (10 > 9).
    const Step steps[] = {{1, 8}, {5, 8}, {6, 16}, {10, 16}, {11, 32}, {20, 32}, {21, 64}};
    std::vector<RValue*> cells;
    int inserted = 0;
    for (const Step& s : steps) {
        while (inserted < s.members) {
            cells.push_back(NewCell());
            map->Insert(100000 + inserted * 7, cells.back());
            ++inserted;
        }
        EXPECT_EQ(map->capacity, s.capacity) << s.members << " members";
        EXPECT_EQ(map->count, s.members);
        for (int i = 0; i < inserted; ++i)
            EXPECT_EQ(map->Find(100000 + i * 7), cells[i]);
    }
    for (RValue* c : cells)
        ReturnValueSlotToPool(c);
    VariableMap::Destroy(map);
}

TEST(VariableMapTest, ReplacesDuplicatesAndProbesClusteredKeys) {
    VariableMap* map = VariableMap::Create();
    RValue* a = NewCell();
    RValue* b = NewCell();
    map->Insert(100005, a);
    map->Insert(100005, b);
    EXPECT_EQ(map->count, 1);
    EXPECT_EQ(map->Find(100005), b);

    // Keys that share home buckets at every capacity, mixed with random ones, checked against a set.
    std::mt19937 rng(7);
    std::set<int32_t> keys{100005};
    std::vector<RValue*> cells{a, b};
    for (int i = 0; i < 300; ++i) {
        int32_t k = (i % 3 == 0) ? 100000 + i * 1024 : (int32_t)(rng() % 5000000);
        RValue* c = NewCell();
        cells.push_back(c);
        c->v64 = k;
        map->Insert(k, c);
        keys.insert(k);
    }
    EXPECT_EQ(map->count, (int32_t)keys.size());
    for (int32_t k : keys) {
        RValue* c = map->Find(k);
        ASSERT_NE(c, nullptr) << k;
        if (k != 100005) {
            EXPECT_EQ(c->v64, k);
        }
    }
    for (int32_t k : {-5, 4999999 + 1, 123})
        EXPECT_EQ(map->Find(k) != nullptr, keys.count(k) == 1);
    for (RValue* c : cells)
        ReturnValueSlotToPool(c);
    VariableMap::Destroy(map);
}

// A run of colliding members longer than the 16-bit probe length: ids whose low 16 bits are 0, 1 or 2 share
// three neighbouring home buckets at every capacity up to 65,536, so the last of 33,000 lies ~33,000 buckets
// from its home. Every one is still found, and absent ids end at the run's end.
TEST(VariableMapTest, AProbeRunLongerThanItsLengthFieldStillFindsEveryMember) {
    VariableMap* map = VariableMap::Create();
    RValue cell{};
    constexpr int32_t kRuns = 11000;
    for (int32_t k = 0; k < kRuns; ++k)
        for (int32_t j = 0; j < 3; ++j)
            map->Insert(k * 65536 + j, &cell);
    ASSERT_EQ(map->capacity, 65536);
    int32_t missed = 0;
    for (int32_t k = 0; k < kRuns; ++k)
        for (int32_t j = 0; j < 3; ++j)
            missed += map->Find(k * 65536 + j) != &cell;
    EXPECT_EQ(missed, 0);
    EXPECT_EQ(map->Find(kRuns * 65536), nullptr);
    EXPECT_EQ(map->Find(5 * 65536 + 3), nullptr);
    int32_t hint = -1;
    EXPECT_EQ(map->FindHinted((kRuns - 1) * 65536 + 2, hint), &cell);
    VariableMap::Destroy(map);
}

// Members past the first capacity move the buckets out of the map's block, whose room then holds the
// next members' cells; every cell keeps its address, since callers hold cells across added members.
TEST(VariableMapTest, OwnCellsStayPutWhileTheMapGrowsAndRemovedOnesAreReused) {
    VariableMap* map = VariableMap::Create();
    std::vector<RValue*> cells;
    for (int i = 0; i < 40; ++i) {
        RValue* c = map->NewCell();
        c->v64 = i;
        cells.push_back(c);
        map->Insert(100000 + i * 13, c);
        EXPECT_EQ(map->IsOwnCell(c), i < VariableMap::kBlockCells) << i;
    }
    EXPECT_NE(map->buckets, map->firstBuckets);
    EXPECT_FALSE(map->AllCellsOwn());
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(map->Find(100000 + i * 13), cells[i]) << i;
        EXPECT_EQ(cells[i]->v64, i);
    }
    EXPECT_EQ(map->Find(100000 + 40 * 13), nullptr);

    // A removed member's own cell is the next member's; a pool cell goes back to the pool.
    RValue* own = map->Remove(100000 + 9 * 13);
    ASSERT_EQ(own, cells[9]);
    map->FreeCell(own);
    RValue* pooled = map->Remove(100000 + 30 * 13);
    ASSERT_EQ(pooled, cells[30]);
    map->FreeCell(pooled);
    EXPECT_EQ(AllocValueSlot(), pooled);
    ReturnValueSlotToPool(pooled);
    EXPECT_EQ(map->NewCell(), own);
    EXPECT_EQ(map->Find(100000 + 9 * 13), nullptr);
    EXPECT_EQ(map->count, 38);
    for (int i = VariableMap::kBlockCells; i < 40; ++i)
        if (i != 30) ReturnValueSlotToPool(cells[i]);
    VariableMap::Destroy(map);
}

// A caller's bucket hint is only a guess: kept from another map, from before the map grew, or from
// before a removal shifted the entries back, it must still find the right cell (or none).
TEST(VariableMapTest, AStaleBucketHintStillFindsTheRightCell) {
    // Clustered ids (each next to the last) push most entries off their home bucket.
    auto fill = [](VariableMap* map, std::vector<RValue*>& cells, int from, int n, bool reversed) {
        for (int k = from; k < n; ++k) {
            int i = reversed ? n - 1 - (k - from) : k;
            map->Insert(500 + i, cells[i] = NewCell());
        }
    };
    std::vector<RValue*> a(20), b(20);
    VariableMap* ma = VariableMap::Create();
    VariableMap* mb = VariableMap::Create();
    fill(ma, a, 0, 20, false);
    fill(mb, b, 0, 4, true); // still in its first buckets: every hint from ma past them is out of range
    std::vector<int32_t> hints(20, -1);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(ma->FindHinted(500 + i, hints[i]), a[i]) << i;
        EXPECT_EQ(ma->FindHinted(500 + i, hints[i]), a[i]) << i; // by the hint now
    }
    std::vector<int32_t> fromA = hints;
    for (int i = 0; i < 20; ++i) {
        hints[i] = fromA[i];
        EXPECT_EQ(mb->FindHinted(500 + i, hints[i]), i < 4 ? b[i] : nullptr) << "small map " << i;
    }
    fill(mb, b, 4, 20, true); // grown twice, in another order
    for (int i = 0; i < 20; ++i) {
        hints[i] = fromA[i];
        EXPECT_EQ(mb->FindHinted(500 + i, hints[i]), b[i]) << "grown map " << i;
    }
    // A removal shifts the entries after it back one bucket; the removed id is found nowhere.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(ma->FindHinted(500 + i, hints[i] = fromA[i]), a[i]);
    RValue* gone = ma->Remove(505);
    ASSERT_EQ(gone, a[5]);
    for (int i = 0; i < 20; ++i) {
        int32_t hint = fromA[i];
        EXPECT_EQ(ma->FindHinted(500 + i, hint), i == 5 ? nullptr : a[i]) << "after removal " << i;
    }
    int32_t hint = fromA[5];
    EXPECT_EQ(ma->FindHinted(505, hint), nullptr);
    EXPECT_EQ(hint, -1);
    for (RValue* c : a)
        ReturnValueSlotToPool(c);
    for (RValue* c : b)
        ReturnValueSlotToPool(c);
    VariableMap::Destroy(ma);
    VariableMap::Destroy(mb);
}

// A hint outside the buckets (none found yet, one from a larger map, any number a caller kept) names the
// bucket it wraps to: the bucket-only read answers the cell exactly when that bucket holds the id, and the
// hinted find always answers what the plain find does. Small and grown maps, present and absent ids.
TEST(VariableMapTest, AHintOutsideTheBucketsWrapsIntoThem) {
    for (const int members : {5, 40}) {
        SCOPED_TRACE(members);
        VariableMap* map = VariableMap::Create();
        std::vector<RValue*> cells;
        for (int i = 0; i < members; ++i) {
            cells.push_back(NewCell());
            map->Insert(700 + 3 * i, cells.back());
        }
        const int32_t capacity = map->capacity;
        ASSERT_EQ(map->mask, capacity - 1);
        std::vector<int32_t> hints = {-1, -2, INT32_MIN, INT32_MAX, 1 << 30};
        for (int32_t b = 0; b < capacity; ++b)
            for (const int32_t lap : {0, 1, 7, 1 << 20})
                hints.push_back(b + lap * capacity);
        for (int i = -1; i <= members; ++i) {
            const int32_t id = 700 + 3 * i; // -1 and `members`: absent
            const RValue* want = map->Find(id);
            ASSERT_EQ(want, i >= 0 && i < members ? cells[static_cast<size_t>(i)] : nullptr);
            for (const int32_t hint : hints) {
                const VariableMapBucket& at = map->buckets[static_cast<uint32_t>(hint) & (capacity - 1u)];
                const bool holds = at.hash == VariableMap::HashOf(id);
                EXPECT_EQ(map->AtHint(id, hint), holds ? want : nullptr) << id << " at " << hint;
                int32_t kept = hint;
                EXPECT_EQ(map->FindHinted(id, kept), want) << id << " from " << hint;
                if (want) {
                    EXPECT_EQ(map->AtHint(id, kept), want) << id << " by the hint left from " << hint;
                }
            }
        }
        for (RValue* c : cells)
            ReturnValueSlotToPool(c);
        VariableMap::Destroy(map);
    }
}

TEST(ValueCellPoolTest, BlockYields65535CellsAndFreedCellsComeBackFirst) {
    std::vector<RValue*> taken;
    auto take = [&] {
        taken.push_back(AllocValueSlot());
        return GetValueSlotBlockCount();
    };
    int32_t blocks = GetValueSlotBlockCount();
    while (take() == blocks) {
    }
    // The last cell taken opened a new block: count until the next one opens.
    int32_t opened = GetValueSlotBlockCount();
    int cellsInBlock = 1;
    while (take() == opened)
        ++cellsInBlock;
    EXPECT_EQ(cellsInBlock, VALUE_CELLS_PER_BLOCK);
    // Carved cells are 16-byte aligned.
    EXPECT_EQ((uintptr_t)taken.back() % 16, 0u);

    RValue* last = taken.back();
    taken.pop_back();
    uint64_t freeBefore = GetValueSlotPoolFreeBytes();
    ReturnValueSlotToPool(last);
    EXPECT_EQ(GetValueSlotPoolFreeBytes(), freeBefore + 16);
    EXPECT_EQ(AllocValueSlot(), last);
    taken.push_back(last);
    for (RValue* c : taken)
        ReturnValueSlotToPool(c);
}

class ObjectTest : public GCWorld {};

TEST_F(ObjectTest, MemberReadsFollowThePrototypeChainAndWritesStayOwn) {
    ZPObjectBase* proto = NewStruct();
    ZPObjectBase* obj = NewStruct();
    obj->m_prototype = proto;
    int32_t inherited = Id("gc_test_inherited"), missing = Id("gc_test_missing");
    RValue* protoCell = proto->GetVariableRef(inherited);
    InitReal(protoCell, 42);

    EXPECT_EQ(obj->GetVariable(inherited), protoCell);
    EXPECT_EQ(obj->FindMember(inherited), nullptr);

    // A missing member is created unset in the object itself; the next read finds it there.
    RValue* m = obj->GetVariable(missing);
    EXPECT_EQ(m->Kind(), KIND_UNSET);
    EXPECT_EQ(obj->FindMember(missing), m);
    EXPECT_EQ(proto->FindMember(missing), nullptr);
    EXPECT_EQ(obj->GetVariable(missing), m);

    RValue* own = obj->GetVariableRef(inherited);
    EXPECT_NE(own, protoCell);
    InitReal(own, 7);
    EXPECT_EQ(protoCell->val, 42);
    EXPECT_EQ(obj->GetVariable(inherited)->val, 7);
}

TEST_F(ObjectTest, AddMemberFamilyStoresKindPayloadAndFlags) {
    ZPObjectBase* o = NewStruct();
    ZPObjectBase* child = NewStruct();
    int anchor = 0;
    AddStructMemberString(o, "s", "text", 7);
    AddStructMemberInt(o, "i", 12, 1);
    AddStructMemberReal(o, "r", 2.5, 2);
    AddStructMemberObject(o, "o", child, 4);
    AddStructMemberPtr(o, "p", &anchor, 0);
    AddStructMemberInt64(o, "l", (int64_t)1 << 40, 6);
    AddStructMemberBool(o, "b", 0x101, 3); // only the low byte counts
    RValue copied{};
    NewStringValue(&copied, "copied");
    AddStructMemberValue(o, "v", &copied, 5);
    EXPECT_EQ(copied.pString->refcount, 2);
    FreeValue(&copied);

    struct Expect {
        const char* name;
        uint32_t kind;
        uint32_t flags;
    };
    const Expect expects[] = {{"s", KIND_STRING, 7}, {"i", KIND_NUMBER, 1}, {"r", KIND_NUMBER, 2},
                              {"o", KIND_STRUCT, 4}, {"p", KIND_PTR, 0},    {"l", KIND_INT64, 6},
                              {"b", KIND_BOOL, 3},   {"v", KIND_STRING, 5}};
    for (const Expect& e : expects) {
        RValue* m = FindStructMemberRef(o, e.name);
        ASSERT_NE(m, nullptr) << e.name;
        EXPECT_EQ(m->Kind(), e.kind) << e.name;
        EXPECT_EQ(m->flags, e.flags) << e.name;
    }
    EXPECT_STREQ(ValueStringText(FindStructMemberRef(o, "s")), "text");
    EXPECT_EQ(FindStructMemberRef(o, "i")->val, 12);
    EXPECT_EQ(FindStructMemberRef(o, "o")->pObj, child);
    EXPECT_EQ(FindStructMemberRef(o, "p")->ptr, &anchor);
    EXPECT_EQ(FindStructMemberRef(o, "l")->v64, (int64_t)1 << 40);
    EXPECT_EQ(FindStructMemberRef(o, "b")->val, 1);
    EXPECT_TRUE(o->HasMember("s"));
    EXPECT_FALSE(o->HasMember("gc_test_never_registered_name"));
    EXPECT_EQ(FindStructMemberRef(o, "gc_test_never_registered_name"), nullptr);

    // Replacing a member releases the old value; a closed object takes no members.
    AddStructMemberInt(o, "s", 1, 0);
    EXPECT_EQ(FindStructMemberRef(o, "s")->Kind(), KIND_NUMBER);
    o->m_flags &= ~OBJ_FLAG_EXTENSIBLE;
    AddStructMemberInt(o, "gc_test_closed", 1, 0);
    EXPECT_EQ(o->FindMember(Id("gc_test_closed")), nullptr);
}

TEST_F(ObjectTest, DestroyingAnObjectReleasesItsStringsAndDetachesWeakHolders) {
    RValue text{};
    NewStringValue(&text, "held");
    ZPObjectBase* o = new ZPObjectBase(0, DEFAULT_MEMBER_KIND);
    o->EnterCollector();
    AddStructMemberValue(o, "t", &text, 0);
    EXPECT_EQ(text.pString->refcount, 2);
    CWeakRef* weak = new CWeakRef();
    weak->SetTarget(o);
    o->AddWeakRef(weak);
    o->DeletingDestructor();
    EXPECT_EQ(text.pString->refcount, 1);
    EXPECT_EQ(weak->m_target, nullptr);
    FreeValue(&text);
}

TEST_F(ObjectTest, PoolReusesObjectsAndKeepsTheLargerCapacity) {
    // Freed plain objects go back to their kind's pool; the next allocation takes the same one.
    g_GCMultithread = false;
    ZPObjectBase* a = AllocObjectFromPool(6, DEFAULT_MEMBER_KIND, OBJECT_KIND_SCRIPT_PROPERTY, false);
    CollectAll();
    ASSERT_FALSE(Alive(a));
    EXPECT_EQ(ObjectPoolHead(OBJECT_KIND_SCRIPT_PROPERTY), a);

    ZPObjectBase* b = AllocObjectFromPool(2, DEFAULT_MEMBER_KIND, OBJECT_KIND_SCRIPT_PROPERTY, false);
    EXPECT_EQ(b, a);
    EXPECT_EQ(b->m_slotCapacity, 6u);
    EXPECT_EQ(b->m_slotCount, 2u);
    EXPECT_EQ(b->m_flags, OBJ_FLAG_EXTENSIBLE | OBJ_FLAG_MAP_ROOM) << "the room stays with the object";
    EXPECT_TRUE(Alive(b));

    ZPObjectBase* c = AllocObjectFromPool(3, 0, OBJECT_KIND_ACCESSOR, true);
    ASSERT_NE(c->m_slots, nullptr);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(c->m_slots[i].kind, 0u);
    EXPECT_EQ(c->m_kind, OBJECT_KIND_ACCESSOR);
}

// A dead struct whose members fit its map's first block goes to the pool with the emptied map, and the
// next struct's first member takes that map: the struct made that way must read exactly like one made
// fresh (same members, same storage order, nothing left over), an empty struct still has no map, and a
// grown map is not kept.
TEST_F(ObjectTest, PooledStructsHandTheirEmptiedMapToTheNextStruct) {
    struct Case {
        const char* what;
        int before; // members of the dead struct
        bool kept;  // whether it reaches the pool with its map
        int after;  // members the next struct sets
    };
    const Case cases[] = {
        {"no members, none after", 0, false, 0}, {"two members, two after", 2, true, 2},
        {"two members, none after", 2, true, 0}, {"five members, three after", 5, true, 3},
        {"grown map, two after", 12, false, 2},  {"two members, grows after", 2, true, 14},
    };
    auto order = [](ZPObjectBase* o) {
        std::vector<std::pair<int32_t, double>> members;
        if (VariableMap* map = o->m_varMap)
            for (int32_t i = 0; i < map->capacity; ++i)
                if (map->buckets[i].hash != 0)
                    members.emplace_back(map->buckets[i].key, map->buckets[i].cell->val);
        return members;
    };
    for (bool thread : {false, true}) {
        g_GCMultithread = thread;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (thread ? " (collector thread)" : ""));
            CollectAll();
            RValue text{};
            NewStringValue(&text, "held");
            ZPObjectBase* dead = NewStruct();
            for (int i = 0; i < c.before; ++i) {
                if (i == 1)
                    AddStructMemberValue(dead, "m1", &text, 0);
                else
                    AddStructMemberReal(dead, ("m" + std::to_string(i)).c_str(), 100 + i, 0);
            }
            VariableMap* map = dead->m_varMap;
            CollectAll();
            GCStopThread();
            ASSERT_FALSE(Alive(dead));
            ASSERT_EQ(ObjectPoolHead(OBJECT_KIND_STRUCT), dead);
            EXPECT_EQ(dead->m_varMap != nullptr, c.kept);
            if (c.kept) {
                EXPECT_EQ(dead->m_varMap, map);
            }
            EXPECT_EQ(text.pString->refcount, 1) << "the dead struct's string was not released";
            FreeValue(&text);

            ZPObjectBase* reused = NewStruct();
            ASSERT_EQ(reused, dead);
            EXPECT_EQ(reused->m_varMap, nullptr) << "a struct starts without members";
            ZPObjectBase* fresh = new ZPObjectBase(0, DEFAULT_MEMBER_KIND);
            fresh->EnterCollector();
            for (ZPObjectBase* o : {reused, fresh})
                for (int i = c.after - 1; i >= 0; --i)
                    AddStructMemberReal(o, ("n" + std::to_string(i * 7 % 23)).c_str(), i, 0);
            if (c.kept && c.after > 0) {
                EXPECT_EQ(reused->m_varMap, map) << "the kept map was not taken";
            }
            EXPECT_EQ(order(reused), order(fresh));
            EXPECT_EQ(reused->m_varMap ? reused->m_varMap->count : 0, c.after);
            for (int i = 0; i < c.before; ++i)
                EXPECT_EQ(reused->FindMember(Id(("m" + std::to_string(i)).c_str())), nullptr)
                    << "member m" << i << " came back";
        }
    }
}

// A struct from the pool keeps its members in a map block inside its own allocation; one made with new
// has a map of its own. Both must read alike through every lookup while members fill the block's
// cells, take pool cells, grow the buckets past the block, are removed and come back, and the pooled
// struct's map is its room and nothing else.
TEST_F(ObjectTest, StructsWithMapRoomReadLikeStructsWithAMapOfTheirOwn) {
    struct Step {
        const char* what;
        int from, to; // the members gc_room_<from> .. gc_room_<to - 1>
        bool remove;
    };
    const Step steps[] = {
        {"three members", 0, 3, false},        {"the block's cells filled", 3, 6, false},
        {"a pool cell", 6, 7, false},          {"buckets grown past the block", 7, 20, false},
        {"members removed", 2, 15, true},      {"removed ones added again", 2, 15, false},
        {"every member removed", 0, 20, true}, {"a member after all went", 5, 6, false},
    };
    // (The pool may hand out a plain object another test made with new: this one is made as the pool
    // makes its objects.)
    ZPObjectBase* room = ZPObjectBase::NewWithMapRoom(0, DEFAULT_MEMBER_KIND);
    ZPObjectBase* own = new ZPObjectBase(0, DEFAULT_MEMBER_KIND);
    room->EnterCollector();
    own->EnterCollector();
    ASSERT_NE(room->m_flags & OBJ_FLAG_MAP_ROOM, 0u);
    ASSERT_EQ(own->m_flags & OBJ_FLAG_MAP_ROOM, 0u);
    EXPECT_EQ(room->m_varMap, nullptr) << "a struct starts without members";
    auto id = [](int i) { return Id(("gc_room_" + std::to_string(i)).c_str()); };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        for (ZPObjectBase* o : {room, own})
            for (int i = s.from; i < s.to; ++i) {
                if (!s.remove) {
                    AddStructMemberReal(o, ("gc_room_" + std::to_string(i)).c_str(), i * 10 + (o == room), 0);
                } else if (RValue* cell = o->m_varMap ? o->m_varMap->Remove(id(i)) : nullptr) {
                    // What struct_remove does with the cell it took out.
                    FreeValue(cell);
                    cell->kind = KIND_UNDEFINED;
                    o->m_varMap->FreeCell(cell);
                }
            }
        EXPECT_EQ(room->m_varMap, room->RoomMap());
        EXPECT_EQ(room->m_varMap->count, own->m_varMap->count);
        for (int i = 0; i <= 20; ++i) {
            const RValue* want = own->FindMember(id(i));
            RValue* found = room->FindMember(id(i));
            ASSERT_EQ(found != nullptr, want != nullptr) << "gc_room_" << i;
            int32_t hint = -1;
            EXPECT_EQ(room->OwnMemberHinted(id(i), hint), found);
            EXPECT_EQ(room->OwnMemberHinted(id(i), hint), found) << "through the hint it left";
            EXPECT_EQ(room->MapMemberAtHint(id(i), hint), found);
            EXPECT_EQ(room->GetVariableRef(id(i)) == found, found != nullptr);
            if (found) {
                EXPECT_EQ(found->val, want->val + 1);
            }
        }
        // GetVariableRef made the missing ones: take them out again on both sides.
        for (ZPObjectBase* o : {room, own})
            for (int i = 0; i <= 20; ++i)
                if (RValue* cell = o->FindMember(id(i)); cell && cell->Kind() == KIND_UNSET)
                    o->m_varMap->FreeCell(o->m_varMap->Remove(id(i)));
    }
}

// A pooled struct that held a string, an array holding a string and a struct (with its buckets grown
// past its block or not) gives all of them back when it dies, keeps its room through the pool, reads no
// member of its past life and puts its next members in the room again without another allocation.
TEST_F(ObjectTest, RecycledStructWithMapRoomReleasesWhatItHeldAndStartsEmpty) {
    const int32_t fresh[] = {Id("gc_next_a"), Id("gc_next_b"), Id("gc_next_c")};
    for (bool thread : {false, true})
        for (int extra : {0, 12}) {
            SCOPED_TRACE(std::string(thread ? "collector thread" : "main thread") +
                         (extra ? ", grown map" : ", small map"));
            g_GCMultithread = thread;
            CollectAll();
            RValue text{};
            NewStringValue(&text, "held");
            ZPObjectBase* dead = ZPObjectBase::NewWithMapRoom(0, DEFAULT_MEMBER_KIND);
            dead->EnterCollector();
            ZPObjectBase* child = NewStruct();
            AddStructMemberValue(dead, "gc_held_text", &text, 0);
            RValue array{};
            array.kind = KIND_ARRAY;
            array.pArray = NewArrayRecord();
            SetArrayElement(&array, &text, nullptr, 0);
            AddStructMemberValue(dead, "gc_held_array", &array, 0);
            FreeValue(&array);
            AddStructMemberObject(dead, "gc_held_struct", child, 0);
            for (int i = 0; i < extra; ++i)
                AddStructMemberReal(dead, ("gc_held_" + std::to_string(i)).c_str(), i, 0);
            EXPECT_EQ(dead->m_varMap, dead->RoomMap());
            ASSERT_EQ(text.pString->refcount, 3);
            CollectAll();
            GCStopThread();
            ASSERT_FALSE(Alive(dead));
            EXPECT_FALSE(Alive(child));
            EXPECT_EQ(text.pString->refcount, 1) << "the struct's and its array's strings were not released";
            FreeValue(&text);

            ZPObjectBase* reused = NewStruct();
            if (reused != dead) reused = NewStruct(); // the child may have reached the pool after it
            ASSERT_EQ(reused, dead);
            EXPECT_NE(reused->m_flags & OBJ_FLAG_MAP_ROOM, 0u);
            EXPECT_EQ(reused->m_varMap, nullptr);
            for (const char* name : {"gc_held_text", "gc_held_array", "gc_held_struct", "gc_held_3"})
                EXPECT_EQ(reused->FindMember(Id(name)), nullptr) << name << " came back";
            const uint64_t live = MemGetLiveBytes();
            for (int32_t i = 0; i < 3; ++i)
                InitReal(reused->GetVariableRef(fresh[i]), i);
            EXPECT_EQ(MemGetLiveBytes(), live) << "the members took memory outside the room";
            EXPECT_EQ(reused->m_varMap, reused->RoomMap());
            EXPECT_EQ(reused->m_varMap->count, 3);
        }
}

// A native object's script face: one prototype per class, made once, whose members are accessor
// properties that read the object they are reached from.
TEST_F(ObjectTest, BoundPropertyPrototypeIsSharedAndReadsThroughGetters) {
    static ZPObjectBase* cache;
    cache = nullptr;
    const ZPObjectBase::PropertyTableEntry table[] = {
        {"gc_test_width",
         [](CInstance* self, CInstance*, RValue& result, int, RValue**) -> RValue& {
             InitReal(&result, reinterpret_cast<ZPObjectBase*>(self)->m_slotCount);
             return result;
         },
         nullptr},
    };
    ZPObjectBase* a = new ZPObjectBase(3, DEFAULT_MEMBER_KIND);
    ZPObjectBase* b = new ZPObjectBase(9, DEFAULT_MEMBER_KIND);
    for (ZPObjectBase* o : {a, b}) {
        o->EnterCollector();
        o->m_kind = OBJECT_KIND_FIRST_CLASS;
        o->BindPropertyPrototype(&cache, "GcTestThing", "GcTestThingProto", table, 1);
        AddToGlobalContainer(o);
    }
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(a->m_prototype, cache);
    EXPECT_EQ(b->m_prototype, cache);
    EXPECT_EQ(cache->m_kind, OBJECT_KIND_PROTOTYPE);
    EXPECT_STREQ(cache->m_className, "GcTestThingProto");
    EXPECT_STREQ(a->m_className, "GcTestThing");
    EXPECT_NE(a->m_getOwnProperty, nullptr);

    int32_t id = Id("gc_test_width");
    EXPECT_EQ(a->GetVariable(id)->val, 3);
    EXPECT_EQ(b->GetVariable(id)->val, 9);
    CollectAll();
    EXPECT_TRUE(Alive(cache)) << "kept by the global container";
    // A later game in the same process has variable ids of its own: its objects must not find this
    // world's prototype in the cache.
    GCShutdown();
    EXPECT_EQ(cache, nullptr);
    GCCreateGlobalObject(0, false);
}

TEST_F(ObjectTest, MemoryOfAFreedWorldIsReturned) {
    // Warm up pools and value-cell blocks so that the figure below only sees the objects' own memory.
    auto build = [] {
        for (int i = 0; i < 2000; ++i) {
            ZPObjectBase* o = NewStruct();
            AddStructMemberReal(o, "a", i, 0);
            AddStructMemberString(o, "b", "text", 0);
        }
        // Dead class objects are not pooled: they must be deleted, not only emptied.
        for (int i = 0; i < 20; ++i) {
            ZPObjectBase* p = AllocObjectFromPool(0, DEFAULT_MEMBER_KIND, OBJECT_KIND_PROTOTYPE, false);
            AddStructMemberReal(p, "a", i, 0);
        }
    };
    g_GCMultithread = false;
    build();
    CollectAll();
    DestroyObjectPools();
    uint64_t before = MemGetLiveBytes();
    build();
    CollectAll();
    DestroyObjectPools();
    EXPECT_EQ(MemGetLiveBytes(), before);
}

} // namespace
