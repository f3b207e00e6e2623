#include <thread>
#include <vector>
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Runtime.h"
#include "gc_support.h"
#include "Files/Code/Code_Array.h"
#include "Platform/Timing.h"
#include "values/values_support.h"

namespace {

// ---------------------------------------------------------------------------------------------
// The same program under each way of freeing.

enum class Freeing { MainThread, ThreadPassInline, CollectorThread };

class FreeingTest : public GCWorld, public ::testing::WithParamInterface<Freeing> {
  protected:
    void SetUp() override {
        GCWorld::SetUp();
        g_GCMultithread = GetParam() != Freeing::MainThread;
        if (GetParam() == Freeing::CollectorThread) {
            GCStartThread();
            ASSERT_TRUE(GCThreadRunning());
        }
        CollectAll(); // the next sweep uses the chosen path
    }
};

TEST_P(FreeingTest, UnreachableObjectsAndCyclesAreReclaimed) {
    RValue text = Str("member");
    std::vector<ZPObjectBase*> live = Chain("gc_live", 50);
    std::vector<ZPObjectBase*> dead;
    for (int i = 0; i < 200; ++i) {
        ZPObjectBase* a = NewStruct();
        ZPObjectBase* b = NewStruct();
        Link(a, "peer", b); // a two-object cycle
        Link(b, "peer", a);
        AddStructMemberValue(a, "text", &text, 0);
        dead.push_back(a);
        dead.push_back(b);
    }
    // A struct and an array that hold each other.
    ZPObjectBase* s = NewStruct();
    RValue array{};
    array.kind = KIND_ARRAY;
    array.pArray = NewArrayRecord();
    RValue sv{};
    InitObjectValue(&sv, s);
    {
        CurrentContainerScope scope(ArrayThingObject(array.pArray));
        SetArrayElement(&array, &sv, nullptr, 0);
    }
    StoreValueInContainer(s, s->GetVariableRef(Id("arr")), &array);
    dead.push_back(s);
    dead.push_back(ArrayThingObject(array.pArray));
    FreeValue(&array);
    EXPECT_EQ(text.pString->refcount, 201);

    int32_t liveBefore = GCObjectTable::LiveCount();
    CollectAll();
    for (ZPObjectBase* o : live)
        EXPECT_TRUE(Alive(o));
    for (ZPObjectBase* o : dead)
        EXPECT_FALSE(Alive(o));
    EXPECT_EQ(GCObjectTable::LiveCount(), liveBefore - (int32_t)dead.size());
    EXPECT_EQ(text.pString->refcount, 1) << "every string a dead object held is released";
    FreeValue(&text);
}

TEST_P(FreeingTest, DisposeMethodIsCalledOnceAndItsObjectFreedLater) {
    static int calls;
    static bool resurrect;
    calls = 0;
    resurrect = true;
    CScriptRef* method = new CScriptRef(0, DEFAULT_MEMBER_KIND);
    method->m_compiledRoutine = [](CInstance* self, CInstance*, RValue& result, int, RValue**) -> RValue& {
        ++calls;
        if (resurrect) Link(g_GlobalObject, "gc_revived", reinterpret_cast<ZPObjectBase*>(self));
        return result;
    };
    AddToGlobalContainer(method);
    ZPObjectBase* a = NewStruct();
    ZPObjectBase* b = NewStruct(); // reachable only through a
    Link(a, "child", b);
    Link(a, "@@Dispose@@", method);

    GCFrameStep(4); // a is dead: its dispose method runs and the collection is abandoned
    GCCollectNow();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(Alive(a)) << "the method made it reachable again";
    EXPECT_TRUE(Alive(b));

    resurrect = false;
    Link(g_GlobalObject, "gc_revived", nullptr);
    GCCollectNow(); // dead again: marking cleared the called flag, so it is called again
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(Alive(a));
    GCCollectNow(); // freed without a third call
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(Alive(a));
    EXPECT_FALSE(Alive(b));
}

// Strings held in a slot array (the element store of "Arguments" objects) are released on the main
// thread like map members, even though the slot array itself is freed by the collector thread.
TEST_P(FreeingTest, SlotStringsAreReleasedOnTheMainThread) {
    RValue text = Str("slot");
    ZPObjectBase* args = AllocObjectFromPool(2, DEFAULT_MEMBER_KIND, OBJECT_KIND_STRUCT, true);
    CopyValue(&args->m_slots[0], &text);
    InitReal(&args->m_slots[1], 1);
    EXPECT_EQ(text.pString->refcount, 2);
    GCFrameStep(4);
    if (GetParam() != Freeing::MainThread) {
        GCWaitForThread();
        EXPECT_EQ(text.pString->refcount, 2) << "released by the collector thread";
        GCProcessDecrefList();
    }
    EXPECT_EQ(text.pString->refcount, 1);
    FreeValue(&text);
}

// Map members, in the map's own cells (a small struct), in a grown map's spare cells and past them in
// pool cells: the strings are released on the main thread, and no freed cell is touched after its map
// is gone.
TEST_P(FreeingTest, MapStringsAreReleasedOnTheMainThread) {
    RValue text = Str("member");
    for (int members : {2, VariableMap::kOwnCells + 3, VariableMap::kBlockCells + 5}) {
        ZPObjectBase* s = NewStruct();
        for (int i = 0; i < members; ++i)
            AddStructMemberValue(s, ("gc_map_" + std::to_string(i)).c_str(), &text, 0);
        EXPECT_EQ(text.pString->refcount, 1 + members);
        GCFrameStep(4);
        if (GetParam() != Freeing::MainThread) {
            GCWaitForThread();
            EXPECT_EQ(text.pString->refcount, 1 + members) << "released by the collector thread";
            GCProcessDecrefList();
        }
        EXPECT_EQ(text.pString->refcount, 1) << members << " members";
    }
    FreeValue(&text);
}

TEST_P(FreeingTest, FreedStructsReturnToTheirPool) {
    ZPObjectBase* a = NewStruct();
    GCFrameStep(4);
    if (GetParam() == Freeing::MainThread) {
        EXPECT_EQ(ObjectPoolHead(OBJECT_KIND_STRUCT), a);
    } else {
        // Emptied by the thread, but handed out again only after the next decref pass.
        GCWaitForThread();
        ZPObjectBase* other = NewStruct();
        EXPECT_NE(other, a);
        GCProcessDecrefList();
        EXPECT_EQ(ObjectPoolHead(OBJECT_KIND_STRUCT), a);
    }
    EXPECT_EQ(NewStruct(), a);
}

// A game that makes struct garbage every frame and ten times as much in one frame of every 60, whichever
// thread frees: live objects stay within a bound however short each step's clock is (a clock that moves
// on at every reading; the collector thread has the rest of each frame to free).
TEST_P(FreeingTest, StructGarbageWithBurstsIsFreedAsFastAsItIsMade) {
    CollectAll();
    const int32_t base = GCObjectTable::LiveCount();
    std::vector<ZPObjectBase*> world = Chain("gc_world", 10000);
    SteppingClock clock(40);
    ClockScope clockScope(&clock);
    int32_t lateMost = 0;
    for (int frame = 0; frame < 600; ++frame) {
        for (int k = 0; k < (frame % 60 == 59 ? 10000 : 1000); ++k) {
            ZPObjectBase* s = NewStruct();
            if (k & 1) AddStructMemberReal(s, "a", k, 0);
        }
        GCFrameStep(-1);
        GCWaitForThread();
        if (frame >= 300) lateMost = std::max(lateMost, GCObjectTable::LiveCount() - base);
    }
    EXPECT_LT(lateMost, 10000 + 40000) << "about 690,000 structs made, 10,000 of them reachable";
    Link(g_GlobalObject, "gc_world", nullptr);
}

INSTANTIATE_TEST_SUITE_P(, FreeingTest,
                         ::testing::Values(Freeing::MainThread, Freeing::ThreadPassInline,
                                           Freeing::CollectorThread),
                         [](const auto& info) {
                             switch (info.param) {
                             case Freeing::MainThread:
                                 return "MainThread";
                             case Freeing::ThreadPassInline:
                                 return "ThreadPassInline";
                             default:
                                 return "CollectorThread";
                             }
                         });

// ---------------------------------------------------------------------------------------------

class CollectorTest : public GCWorld {};

// Freed on the main thread, a plain struct gets its "dispose" property called. When that call makes
// the struct reachable again, nothing it holds may have been freed by the same sweep.
TEST_F(CollectorTest, DisposePropertyThatRevivesItsStructFreesNothingItHolds) {
    static int calls;
    calls = 0;
    g_GCMultithread = false;
    CollectAll();
    CScriptRef* method = new CScriptRef(0, DEFAULT_MEMBER_KIND);
    method->m_compiledRoutine = [](CInstance* self, CInstance*, RValue& result, int, RValue**) -> RValue& {
        if (++calls == 1) Link(g_GlobalObject, "gc_revived", reinterpret_cast<ZPObjectBase*>(self));
        return result;
    };
    AddToGlobalContainer(method);
    // Children first, so that a sweep in slot order meets them before their owner.
    ZPObjectBase* child = NewStruct();
    AddStructMemberString(child, "name", "child", 0);
    RValue ownerValue{};
    NewObjectValue(&ownerValue);
    ZPObjectBase* owner = ownerValue.pObj;
    Link(owner, "child", child);
    Link(owner, "dispose", method);

    GCCollectNow();
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(Alive(owner));
    ASSERT_TRUE(Alive(child)) << "freed while its owner came back";
    EXPECT_STREQ(ValueStringText(FindStructMemberRef(child, "name")), "child");
    GCCollectNow(); // marked again: a later death calls "dispose" again
    EXPECT_TRUE(Alive(child));

    Link(g_GlobalObject, "gc_revived", nullptr);
    CollectAll();
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(Alive(owner));
    EXPECT_FALSE(Alive(child));
}

// A struct the runtime makes inherits from the struct prototype, which the global container holds: the
// shutdown that drops the container forgets it too (the fixture's teardown checks), so a game started
// after it in the same process makes structs on a live prototype.
TEST_F(CollectorTest, TheStructPrototypeEndsWithTheWorldThatHeldIt) {
    RValue v;
    NewStructValue(&v);
    ASSERT_NE(g_StructPrototype, nullptr);
    EXPECT_EQ(v.pObj->m_prototype, g_StructPrototype);
    FreeValue(&v);
}

// The collector thread and the main thread (which runs a posted pass the thread has not begun) race to take
// on each pass; a thread that comes late must find it taken, whatever it read of the counts while the main
// thread posted and took on the next passes (a busy machine stops a thread anywhere). Here two more threads
// try all the time. Run twice, a batch pooled its objects twice and pushed the done count past the posted
// one, and the main thread then waited for ever for the two to agree.
TEST_F(CollectorTest, EachPostedPassRunsOnceWhicheverThreadTakesItOn) {
    g_GCMultithread = true;
    GCStartThread();
    ASSERT_TRUE(GCThreadRunning());
    CollectAll();
    std::atomic<bool> stop{false};
    std::vector<std::thread> late;
    for (int t = 0; t < 2; ++t)
        late.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed))
                GCThreadFreePass();
        });
    GCHandover& h = g_GCHandover;
    int rounds = 0, overrun = 0;
    const int64_t end = GetTimeMicros() + 2000000;
    for (; rounds < 200000 && overrun == 0 && GetTimeMicros() < end; ++rounds) {
        ZPObjectBase* o = NewStruct();
        AddStructMemberReal(o, "a", rounds, 0);
        GCObjectTable::RemoveObject(o); // dead: the sweep takes it out of the table before the batch
        GCAppendToBatch(o);
        GCPostBatch();
        for (;;) {
            const uint32_t posted = h.posted.load(std::memory_order_relaxed);
            const uint32_t done = h.done.load(std::memory_order_acquire);
            if (done == posted) break;
            if ((int32_t)(done - posted) > 0) {
                ++overrun;
                break;
            }
            GCThreadFreePass();
        }
        if (overrun == 0) GCProcessDecrefList();
    }
    stop = true;
    for (std::thread& t : late)
        t.join();
    ASSERT_EQ(overrun, 0) << "a pass ran twice, after " << rounds << " rounds";
    EXPECT_GT(rounds, 1000);
    // Each object went to the pool once: the pool list names none twice.
    std::unordered_set<const ZPObjectBase*> pooled;
    bool twice = false;
    for (ZPObjectBase* p = ObjectPoolHead(OBJECT_KIND_STRUCT); p && !twice; p = p->m_poolNext)
        twice = !pooled.insert(p).second;
    EXPECT_FALSE(twice);
}

TEST_F(CollectorTest, UseFromAnotherThreadIsReported) {
    TErrStreamConsole capture;
    tagIConsole* saved = DebugConsole;
    DebugConsole = &capture;
    ZPObjectBase* a = NewStruct();
    ZPObjectBase* b = NewStruct();
    std::thread([&] { GCWriteBarrier(a, b); }).join();
    DebugConsole = saved;
    EXPECT_NE(std::string(capture.Text()).find("THREAD SAFETY ERROR"), std::string::npos);
    EXPECT_NE(std::string(capture.Text()).find("You are copying a struct/array to another struct/array"),
              std::string::npos);
}

TEST_F(CollectorTest, GlobalMemberKeepsAStructUntilCleared) {
    ZPObjectBase* s = NewStruct();
    Link(g_GlobalObject, "gc_kept", s);
    for (int i = 0; i < 8; ++i)
        GCFrameStep(i % 4); // the ages a running game collects
    EXPECT_TRUE(Alive(s));
    Link(g_GlobalObject, "gc_kept", nullptr);
    // gc_collect: the next per-frame step is a complete collection of generations 0 to 3.
    g_GCForce = true;
    g_GCNextGeneration = 3;
    g_GCTargetFrameTime = 0;
    GCFrameStep(-1);
    EXPECT_EQ(g_GCPhase, 0);
    EXPECT_EQ(g_GCLastCollected, 3);
    GCWaitForThread();
    EXPECT_FALSE(Alive(s));
}

// Survivors of generation 0 leave it in every collection, so that young collections do not mark them
// again; older survivors advance one generation in collections of two above theirs, never into 4.
TEST_F(CollectorTest, SurvivorsOfGenerationZeroAdvanceInEveryCollectionOlderOnesInOlderCollections) {
    struct Case {
        int generationBefore;
        int collect;
        int generationAfter;
    };
    const Case cases[] = {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}, {0, 4, 1}, {1, 1, 1},
                          {1, 2, 1}, {1, 3, 2}, {2, 3, 2}, {2, 4, 3}, {3, 4, 3}};
    for (const Case& c : cases) {
        ZPObjectBase* s = SurvivorOfGeneration(c.generationBefore, "gc_survivor");
        GCFrameStep(c.collect);
        EXPECT_TRUE(Alive(s));
        EXPECT_EQ(s->Generation(), c.generationAfter)
            << "generation " << c.generationBefore << ", collection of generation " << c.collect;
    }
}

// An object reachable only through an older container stays alive through every younger collection,
// whether it was stored there young or after its own promotion, and goes once the container lets it go.
TEST_F(CollectorTest, ObjectHeldOnlyByAnOlderContainerSurvivesUntilReleased) {
    struct Case {
        int holderGeneration; // 4: the global object itself
        int storedGeneration;
    };
    const Case cases[] = {{1, 0}, {2, 0}, {2, 1}, {3, 1}, {3, 2}, {4, 0}, {4, 1}, {4, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "holder " << c.holderGeneration << ", stored " << c.storedGeneration);
        ZPObjectBase* holder =
            c.holderGeneration == 4 ? g_GlobalObject : SurvivorOfGeneration(c.holderGeneration, "gc_holder");
        ZPObjectBase* stored = SurvivorOfGeneration(c.storedGeneration, "gc_stored");
        ZPObjectBase* child = NewStruct(); // what the stored object holds, younger still
        Link(stored, "child", child);
        ASSERT_EQ(holder->Generation(), c.holderGeneration);
        Link(holder, "held", stored);
        Link(g_GlobalObject, "gc_stored", nullptr);
        for (int g : {0, 1, 0, 2, 1, 3, 0}) {
            if (g >= c.holderGeneration) continue; // the holder's own collections need it reachable
            GCFrameStep(g);
            ASSERT_TRUE(Alive(stored)) << "collection of generation " << g;
            ASSERT_TRUE(Alive(child)) << "collection of generation " << g;
        }
        Link(holder, "held", nullptr);
        Link(g_GlobalObject, "gc_holder", nullptr);
        CollectAll();
        EXPECT_FALSE(Alive(stored));
        EXPECT_FALSE(Alive(child));
    }
}

// The barrier remembers the older container, not what it stores: what the container held before is
// garbage for the next young collection, as a game's replaced entities are.
TEST_F(CollectorTest, ObjectsAnOlderContainerLetGoAreFreedByTheNextYoungCollection) {
    for (int holderGeneration : {1, 2, 4}) {
        ZPObjectBase* holder =
            holderGeneration == 4 ? g_GlobalObject : SurvivorOfGeneration(holderGeneration, "gc_holder");
        std::vector<ZPObjectBase*> replaced;
        for (int i = 0; i < 50; ++i) {
            replaced.push_back(NewStruct());
            Link(holder, "entity", replaced.back());
        }
        GCFrameStep(0);
        for (size_t i = 0; i + 1 < replaced.size(); ++i)
            ASSERT_FALSE(Alive(replaced[i])) << "holder of generation " << holderGeneration << ", " << i;
        EXPECT_TRUE(Alive(replaced.back()));
        Link(holder, "entity", nullptr);
        Link(g_GlobalObject, "gc_holder", nullptr);
        CollectAll();
    }
}

// Young collections promote the garbage made while they ran along with their survivors: an older
// generation that takes in more than its last collection found live is collected next, so that the
// objects made and dropped by a long run stay bounded.
TEST_F(CollectorTest, GarbagePromotedByYoungCollectionsIsFreedByOlderOnes) {
    g_GCMultithread = false;
    CollectAll();
    ManualClock clock; // every step ends its collection
    ClockScope clockScope(&clock);
    const int32_t base = GCObjectTable::LiveCount();
    int32_t peak = 0;
    bool olderCollected = false;
    for (int round = 0; round < 80; ++round) {
        std::vector<ZPObjectBase*> batch;
        for (int i = 0; i < 1000; ++i) {
            batch.push_back(NewStruct());
            Link(i == 0 ? g_GlobalObject : batch[i - 1], "next", batch[i]);
        }
        for (int i = 0; i < 5000; ++i)
            NewStruct(); // young garbage: the young collections free plenty, nothing calls for older ones
        GCFrameStep(-1); // the batch survives, and leaves generation 0
        Link(g_GlobalObject, "next", nullptr);
        olderCollected |= g_GCLastCollected > 0;
        peak = std::max(peak, GCObjectTable::LiveCount() - base);
    }
    EXPECT_TRUE(olderCollected);
    EXPECT_LT(peak, 30000) << "80,000 objects were promoted, never more than 1,000 reachable";
}

// While marking runs over several frames, stores into containers that marking has passed (or
// that lie outside the collected generations) must not lose the stored object.
TEST_F(CollectorTest, BarrierKeepsObjectsMovedDuringIncrementalMarking) {
    g_GCMultithread = false;
    CollectAll();
    std::vector<ZPObjectBase*> chain = Chain("gc_chain", 3000);
    ZPObjectBase* movedToMarked = NewStruct();
    ZPObjectBase* movedToOld = NewStruct();
    Link(chain.back(), "a", movedToMarked);
    Link(chain.back(), "b", movedToOld);
    for (int i = 0; i < 300; ++i)
        NewStruct(); // garbage: leaves free slots inside the range
    GCFrameStep(0);  // the chain survives it: generation 1

    SteppingClock clock(20);
    ClockScope clockScope(&clock);
    g_GCNextGeneration = 1;
    GCFrameStep(-1);
    ASSERT_EQ(g_GCPhase, 1) << "marking should need several steps";
    ASSERT_TRUE(GCIsMarked(chain[0]));
    ASSERT_FALSE(GCIsMarked(chain.back()));

    Link(chain[0], "moved", movedToMarked);       // into a marked container
    Link(g_GlobalObject, "gc_moved", movedToOld); // into an old one, outside the sweep range
    Link(chain.back(), "a", nullptr);
    Link(chain.back(), "b", nullptr);
    std::vector<ZPObjectBase*> born;
    for (int i = 0; i < 400; ++i)
        born.push_back(NewStruct());
    for (ZPObjectBase* o : born)
        EXPECT_TRUE(o->m_gcSlot < g_GCSweepLow || o->m_gcSlot >= g_GCSweepHigh)
            << "slot reused inside the range";

    int steps = 1;
    while (g_GCPhase == 1 && steps < 1000) {
        GCFrameStep(-1);
        ++steps;
    }
    EXPECT_GT(steps, 2);
    EXPECT_EQ(g_GCPhase, 0);
    EXPECT_TRUE(Alive(movedToMarked));
    EXPECT_TRUE(Alive(movedToOld));
    for (ZPObjectBase* o : chain)
        ASSERT_TRUE(Alive(o));
}

// The barrier's inline answers for a store into a container no older than the child (a struct made just
// now taking its prototype, a struct read back out of the object holding it) and the barrier's full run
// leave the same state: with the collector idle, while a collection of the children's generation marks,
// and while a young collection marks, which never queues a child older than it. Each for a young child
// and for one of an older generation that marking has not reached.
TEST_F(CollectorTest, StoreIntoAContainerNoOlderThanTheChildIsTheFullBarriers) {
    g_GCMultithread = false;
    CollectAll();
    std::vector<ZPObjectBase*> chain = Chain("gc_young_store", 3000);
    GCFrameStep(0); // the chain survives it: generation 1
    // Young objects reachable, so that a young collection needs several steps to mark them too.
    std::vector<ZPObjectBase*> young = Chain("gc_young_store_young", 3000);
    SteppingClock clock(20);
    ClockScope clockScope(&clock);
    size_t older = chain.size();
    using Barrier = void (*)(ZPObjectBase*, ZPObjectBase*);
    const std::pair<const char*, Barrier> barriers[] = {{"into young", GCWriteBarrierIntoYoung},
                                                        {"unless no older", GCWriteBarrierUnlessNoOlder}};
    // The young collection first: the children of the chain stay in generation 1 through it.
    for (int collected : {-1, 0, 1}) { // -1: idle
        if (collected >= 0) {
            while (g_GCPhase == 1)
                GCFrameStep(-1);
            g_GCNextGeneration = collected;
            GCFrameStep(-1);
            ASSERT_EQ(g_GCPhase, 1) << "marking should need several steps";
            ASSERT_EQ(g_GCCollecting, collected);
        }
        for (bool youngChild : {true, false}) {
            for (const auto& [name, barrier] : barriers) {
                SCOPED_TRACE(
                    std::string(collected < 0 ? "idle" : "marking generation " + std::to_string(collected)) +
                    (youngChild ? ", young child, " : ", older child, ") + name);
                ZPObjectBase* child[2];
                for (ZPObjectBase*& c : child)
                    c = youngChild ? NewStruct() : chain[--older];
                ASSERT_EQ(child[0]->Generation(), youngChild ? 0 : 1);
                ASSERT_EQ(GCIsMarked(child[0]), GCIsMarked(child[1]));
                ZPObjectBase* container[2] = {NewStruct(), NewStruct()};
                ASSERT_EQ(container[0]->Generation(), 0);
                barrier(container[0], child[0]);
                GCWriteBarrier(container[1], child[1]);
                EXPECT_EQ(container[0]->m_flags, container[1]->m_flags);
                EXPECT_EQ(child[0]->m_flags, child[1]->m_flags);
                if (collected == 1 && !youngChild) {
                    EXPECT_TRUE(child[0]->m_flags & OBJ_FLAG_GRAY) << "not queued while marking";
                }
            }
        }
    }
    while (g_GCPhase == 1)
        GCFrameStep(-1);
    for (ZPObjectBase* o : chain)
        ASSERT_TRUE(Alive(o));
    for (ZPObjectBase* o : young)
        ASSERT_TRUE(Alive(o));
}

TEST_F(CollectorTest, MarkingStopsAtTheFrameBudgetUnlessForced) {
    g_GCMultithread = false;
    Chain("gc_budget", 4000);
    GCFrameStep(0); // the chain survives it: generation 1
    SteppingClock clock(10);
    ClockScope clockScope(&clock);
    g_GCNextGeneration = 1;
    GCFrameStep(-1);
    EXPECT_EQ(g_GCPhase, 1);
    EXPECT_LT(g_GCMarkedCount, 4000);
    // gc_collect while marking is in progress restarts and finishes in one step.
    g_GCForce = true;
    g_GCNextGeneration = 1;
    GCFrameStep(-1);
    EXPECT_EQ(g_GCPhase, 0);
    EXPECT_GE(g_GCMarkedCount, 4000);
}

TEST_F(CollectorTest, ExpensiveCollectionsEscalateToTheNextGeneration) {
    struct Case {
        int generation;
        int reachable;
        int next;
    };
    // Below 200 objects (and 500 µs) nothing escalates; above, a fresh generation's freed ratio is
    // far below its stored one, so the next collection takes the next generation, capped at 3.
    const Case cases[] = {{0, 50, 0}, {0, 400, 1}, {1, 400, 2}, {2, 400, 3}};
    ManualClock clock;
    ClockScope clockScope(&clock);
    for (const Case& c : cases) {
        Chain("gc_escalate", c.reachable);
        GCGeneration& g = g_GCGenerations[c.generation];
        g.storedRatio = 4096.0f;
        g.lastCollectionFrame = -1;
        g_GCNextGeneration = c.generation;
        GCFrameStep(-1);
        ASSERT_EQ(g_GCPhase, 0);
        EXPECT_EQ(g_GCLastCollected, c.generation);
        EXPECT_EQ(g_GCNextGeneration, c.next) << "generation " << c.generation << ", " << c.reachable;
        Link(g_GlobalObject, "gc_escalate", nullptr);
        CollectAll();
    }
}

TEST_F(CollectorTest, StatisticsDescribeTheLastCollection) {
    Chain("gc_stats", 10);
    for (int i = 0; i < 5; ++i)
        NewStruct();
    g_GCMultithread = false;
    CollectAll();
    GCStats s = GCGetStats();
    EXPECT_EQ(s.generationCollected, 4);
    EXPECT_EQ(s.numGenerations, 5);
    EXPECT_GE(s.objectsTouched, 10);
    int total = 0;
    for (int n : s.objectsInGeneration)
        total += n;
    EXPECT_EQ(total, GCObjectTable::LiveCount());
    g_GCActive = false;
    GCFrameStep(-1); // disabled: no step, and the stats are no longer valid
    EXPECT_EQ(GCGetStats().generationCollected, -1);
    g_GCActive = true;
}

} // namespace

namespace {
// An old container written again and again with new young objects (a constructor's method holds each struct
// it makes) is in the remembered sets of every generation below its own after each write, whatever
// changed the sets in between; what it holds last outlives the young collections.
TEST_F(CollectorTest, AnOldContainerWrittenOverAndOverStaysInItsRememberedSets) {
    g_GCMultithread = false;
    CollectAll();
    ZPObjectBase* holder = SurvivorOfGeneration(3, "gc_holder");
    ZPObjectBase* other = SurvivorOfGeneration(2, "gc_other");
    auto rememberedIn = [](const ZPObjectBase* o) {
        std::vector<int> in;
        for (int g = 0; g < GC_GENERATIONS; ++g)
            if (g_GCGenerations[g].remembered->Contains(const_cast<ZPObjectBase*>(o))) in.push_back(g);
        return in;
    };
    const char* steps[] = {"nothing",
                           "it left every set",
                           "it left one set",
                           "another container entered",
                           "a young collection",
                           "a complete collection",
                           "nothing again"};
    for (int step = 0; step < static_cast<int>(std::size(steps)); ++step) {
        switch (step) {
        case 1:
            GCRemoveFromRememberedSets(holder);
            break;
        case 2:
            GCGeneration::RemoveRemembered(1, holder);
            break;
        case 3:
            Link(other, "made", NewStruct());
            break;
        case 4:
            GCFrameStep(0);
            break;
        case 5:
            CollectAll();
            break;
        default:
            break;
        }
        for (int i = 0; i < 3; ++i) {
            Link(holder, "made", NewStruct());
            EXPECT_EQ(rememberedIn(holder), (std::vector<int>{0, 1, 2})) << steps[step] << ", write " << i;
        }
    }
    ZPObjectBase* last = NewStruct();
    Link(holder, "made", last);
    for (int i = 0; i < 3; ++i)
        GCFrameStep(0);
    EXPECT_TRUE(Alive(last));
    Link(g_GlobalObject, "gc_holder", nullptr);
    Link(g_GlobalObject, "gc_other", nullptr);
    CollectAll();
}
} // namespace

namespace {
// Old containers of every age written in turn (the game's constructors and struct literals take turns, each
// method holding the last struct it made), with objects young and old: after every write each container is
// in exactly the remembered sets of the generations from the stored object's up to below its own, also
// when the other containers' writes, a store that needs no remembering, or a young collection came
// between.
TEST_F(CollectorTest, ContainersWrittenInTurnAreEachInTheirRememberedSets) {
    g_GCMultithread = false;
    CollectAll();
    ZPObjectBase* holders[] = {SurvivorOfGeneration(1, "gc_h1"), SurvivorOfGeneration(2, "gc_h2"),
                               SurvivorOfGeneration(3, "gc_h3"), g_GlobalObject};
    ZPObjectBase* old1 = SurvivorOfGeneration(1, "gc_old1");
    auto rememberedIn = [](const ZPObjectBase* o) {
        std::vector<int> in;
        for (int g = 0; g < GC_GENERATIONS; ++g)
            if (g_GCGenerations[g].remembered->Contains(const_cast<ZPObjectBase*>(o))) in.push_back(g);
        return in;
    };
    // The global object is in generation 4's set from the start.
    auto range = [](int from, int below, const ZPObjectBase* h) {
        std::vector<int> r;
        for (int g = from; g < below; ++g)
            r.push_back(g);
        if (h == g_GlobalObject) r.push_back(4);
        return r;
    };
    for (int round = 0; round < 4; ++round) {
        for (ZPObjectBase* h : holders) {
            const int hg = h->Generation();
            Link(h, "made", NewStruct());
            EXPECT_EQ(rememberedIn(h), range(0, hg, h))
                << "round " << round << ", holder of generation " << hg;
            // A young struct given an old prototype, and a young struct holding a young one: nothing to
            // remember.
            ZPObjectBase* fresh = NewStruct();
            fresh->m_prototype = old1;
            GCWriteBarrier(fresh, old1);
            Link(fresh, "inner", NewStruct());
            EXPECT_EQ(rememberedIn(fresh), std::vector<int>{}) << "round " << round;
            if (hg > 1) {
                Link(h, "old", old1); // an older object: only the sets from its generation up
                EXPECT_EQ(rememberedIn(h), range(0, hg, h)) << "round " << round << ", old into " << hg;
            }
        }
        if (round == 2) GCFrameStep(0);
    }
    for (const char* name : {"gc_h1", "gc_h2", "gc_h3", "gc_old1"})
        Link(g_GlobalObject, name, nullptr);
    Link(g_GlobalObject, "made", nullptr);
    Link(g_GlobalObject, "old", nullptr);
    CollectAll();
}
} // namespace

namespace {
// An object freed at once outside a sweep (an interpreter call's locals) leaves the remembered sets:
// otherwise the next object made in its place would be kept alive as a remembered container.
TEST_F(CollectorTest, ReclaimedContainerLeavesTheRememberedSets) {
    g_GCMultithread = false;
    CollectAll();
    ZPObjectBase* locals = NewStruct();
    Link(g_GlobalObject, "gc_locals", locals);
    GCFrameStep(0);                     // promoted
    Link(locals, "young", NewStruct()); // a younger object stored into it: remembered
    Link(g_GlobalObject, "gc_locals", nullptr);
    ASSERT_TRUE(locals->m_flags & OBJ_FLAG_REMEMBERED);
    ZPObjectBase::Reclaim(locals);
    ZPObjectBase* next = NewStruct(); // pooled: takes the same memory
    ASSERT_EQ(next, locals);
    GCFrameStep(0);
    GCWaitForThread();
    EXPECT_FALSE(Alive(next));
}
} // namespace

namespace {
// A game that makes and drops structs every frame over a world of live structs: whatever each step's
// clock allows, the collector must free the garbage as fast as it is made. Steps here are cut short
// by a clock that moves on at every reading (a slow or busy machine), and live objects may not grow
// with the frames.
TEST_F(CollectorTest, StructGarbageMadeEveryFrameIsFreedAsFastAsItIsMade) {
    g_GCMultithread = false;
    CollectAll();
    const int32_t base = GCObjectTable::LiveCount();
    std::vector<ZPObjectBase*> world = Chain("gc_world", 10000);
    for (int i = 0; i < 10000; i += 10)
        AddStructMemberReal(world[i], "x", i, 0);
    SteppingClock clock(40);
    ClockScope clockScope(&clock);
    int32_t lateMost = 0;
    for (int frame = 0; frame < 600; ++frame) {
        for (int k = 0; k < 1000; ++k) {
            ZPObjectBase* s = NewStruct();
            if (k & 1)
                for (const char* m : {"a", "b", "c"})
                    AddStructMemberReal(s, m, k, 0);
        }
        GCFrameStep(-1);
        if (frame >= 300) lateMost = std::max(lateMost, GCObjectTable::LiveCount() - base);
    }
    EXPECT_LT(lateMost, 10000 + 30000) << "600,000 structs made, 10,000 of them reachable";
    Link(g_GlobalObject, "gc_world", nullptr);
}
} // namespace
