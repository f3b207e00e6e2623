// A collection spread over steps: the gray list under mass deletion, and the game running between
// the steps of the dispose pass, the sweep and promotion.
#include <algorithm>
#include <vector>
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_ObjectConvert.h"
#include "Files/Object/Object_Instance.h"
#include "Scripts/Script_Kit.h"
#include "gc_support.h"
#include "values/values_support.h"

namespace {

class IncrementalTest : public GCWorld {
  protected:
    void SetUp() override {
        GCWorld::SetUp();
        g_GCMultithread = false;
        CollectAll();
        // The marking budget follows the objects made by earlier tests: let it settle, so that a
        // step stops at the clock and the stages take several steps.
        for (int i = 0; i < 400; ++i)
            GCFrameStep(0);
    }

    // Per-frame steps of a collection of generation g until it reaches the stage (true) or ends.
    static bool StepUntil(int32_t g, GCStage stage) {
        g_GCNextGeneration = g;
        for (int i = 0; i < 10000; ++i) {
            GCFrameStep(-1);
            if (g_GCPhase == 1 && GCCurrentStage() == stage) return true;
            if (g_GCPhase == 0) return false;
        }
        return false;
    }
    static void StepToTheEnd() {
        for (int i = 0; i < 10000 && g_GCPhase == 1; ++i)
            GCFrameStep(-1);
        ASSERT_EQ(g_GCPhase, 0);
    }
    static std::vector<ZPObjectBase*> Garbage(int n) {
        std::vector<ZPObjectBase*> dead;
        for (int i = 0; i < n; ++i)
            dead.push_back(NewStruct());
        return dead;
    }
    static CWeakRef* WeakRefTo(ZPObjectBase* target) {
        CWeakRef* w = new CWeakRef();
        w->SetTarget(target);
        target->AddWeakRef(w);
        return w;
    }
};

// Objects deleted while queued for marking leave the gray list: all at once (a room's worth of
// instances destroyed), and one by one while the list keeps dropping its processed entries. A
// forgotten entry would be marked after the object is gone.
TEST_F(IncrementalTest, ObjectsDeletedWhileQueuedAreNeverMarked) {
    constexpr uint32_t kMany = 20000;
    ZPObjectBase* holder = AllocObjectFromPool(kMany, DEFAULT_MEMBER_KIND, OBJECT_KIND_STRUCT, true);
    Link(g_GlobalObject, "gc_holder", holder);
    std::vector<ZPObjectBase*> held;
    for (uint32_t i = 0; i < kMany; ++i) {
        held.push_back(NewStruct());
        InitObjectValue(&holder->m_slots[i], held.back());
        GCWriteBarrier(holder, held.back());
    }
    GCReleaseWorkingStorage(); // the gray list starts small, so it drops processed entries often
    // Long enough that the list fills and drops its processed entries while the chain is marked.
    std::vector<ZPObjectBase*> chain = Chain("gc_chain", 30000);

    SteppingClock clock(20);
    ClockScope clockScope(&clock);
    ASSERT_TRUE(StepUntil(0, GCStage::Mark));
    int queued = 0;
    for (uint32_t i = 0; i < kMany; ++i) {
        ZPObjectBase* o = held[i];
        if (!GCIsMarked(o)) {
            queued += (o->m_flags & OBJ_FLAG_GRAY) != 0;
            holder->m_slots[i].kind = KIND_UNDEFINED;
            delete o;
        }
    }
    EXPECT_GT(queued, (int)kMany / 2) << "the holder's members should be waiting on the gray list";

    // The chain is marked one object per entry: delete the queued one once the list has moved its
    // entries.
    size_t cut = 0;
    for (size_t k = 1; g_GCPhase == 1 && cut == 0;) {
        GCFrameStep(-1);
        while (k < chain.size() && GCIsMarked(chain[k]))
            ++k;
        if (k > 16000 && k < chain.size() && (chain[k]->m_flags & OBJ_FLAG_GRAY)) {
            Link(chain[k - 1], "next", nullptr);
            delete chain[k];
            cut = k;
        }
    }
    ASSERT_GT(cut, 0u) << "no chain object was queued";
    StepToTheEnd();
    auto alive = TableObjects();
    int32_t markedInTable = 0;
    for (const ZPObjectBase* o : alive)
        markedInTable += GCIsMarked(o);
    EXPECT_EQ(g_GCMarkedCount, markedInTable) << "an object was marked after it was deleted";
    EXPECT_TRUE(alive.count(holder));
    for (size_t i = 0; i < cut; ++i)
        ASSERT_TRUE(alive.count(chain[i]));
}

// While the dispose pass runs over several steps, a weak reference can still hand out a dead object;
// stored again, it and what it holds must survive the collection.
TEST_F(IncrementalTest, ObjectBroughtBackDuringTheDisposePassSurvives) {
    Variable_FindOrAdd("@@Dispose@@"); // some struct of the game could have a dispose method
    Chain("gc_live", 2000);
    ZPObjectBase* lost = NewStruct();
    ZPObjectBase* child = NewStruct();
    Link(lost, "child", child);
    CWeakRef* weak = WeakRefTo(lost);
    Link(g_GlobalObject, "gc_weak", weak);
    Garbage(6000);

    SteppingClock clock(20);
    ClockScope clockScope(&clock);
    ASSERT_TRUE(StepUntil(0, GCStage::Dispose));
    ASSERT_EQ(weak->m_target, lost);
    Link(g_GlobalObject, "gc_back", lost);
    StepToTheEnd();
    EXPECT_TRUE(Alive(lost));
    EXPECT_TRUE(Alive(child));
    EXPECT_EQ(weak->m_target, lost);

    Link(g_GlobalObject, "gc_back", nullptr);
    CollectAll();
    EXPECT_FALSE(Alive(lost));
    EXPECT_FALSE(Alive(child));
    EXPECT_EQ(weak->m_target, nullptr);
}

// Once the sweep has begun, no weak reference reaches a dead object; what the game makes and stores
// between its steps never lands in the part still to be swept. The sweep ends by its own steps, or
// at once when a complete collection is asked for in the middle.
TEST_F(IncrementalTest, SweepSpreadOverStepsFreesOnlyTheDead) {
    for (bool restart : {false, true}) {
        std::vector<ZPObjectBase*> live = Chain("gc_live", 2000);
        std::vector<ZPObjectBase*> dead = Garbage(6000);
        CWeakRef* weak = WeakRefTo(dead[5000]);
        Link(g_GlobalObject, "gc_weak", weak);

        SteppingClock clock(20);
        ClockScope clockScope(&clock);
        ASSERT_TRUE(StepUntil(0, GCStage::Sweep));
        EXPECT_EQ(weak->m_target, nullptr) << "cleared before anything is freed";
        std::vector<ZPObjectBase*> born;
        for (int i = 0; i < 300; ++i) {
            born.push_back(NewStruct());
            Link(live[i], "born", born.back());
            EXPECT_TRUE(born.back()->m_gcSlot < g_GCSweepLow || born.back()->m_gcSlot >= g_GCSweepHigh);
        }
        if (restart)
            GCCollectNow();
        else
            StepToTheEnd();
        auto alive = TableObjects();
        for (ZPObjectBase* o : live)
            ASSERT_TRUE(alive.count(o));
        for (ZPObjectBase* o : born)
            ASSERT_TRUE(alive.count(o));
        // Freed structs go back to the pool, and the new ones come from it.
        for (ZPObjectBase* o : dead)
            ASSERT_TRUE(!alive.count(o) || std::find(born.begin(), born.end(), o) != born.end());
        Link(g_GlobalObject, "gc_live", nullptr);
        Link(g_GlobalObject, "gc_weak", nullptr);
        CollectAll();
    }
}

// A long array is marked a part at a time over several steps, not all at once. Between the steps
// the game stores new objects into the part already marked and into the part not reached yet: both
// survive, as does every item it held, however the parts fall.
TEST_F(IncrementalTest, LongArrayMarkedInPartsKeepsEverythingItHolds) {
    constexpr int kItems = 3000;
    RValue array{};
    array.kind = KIND_ARRAY;
    array.pArray = NewArrayRecord();
    std::vector<ZPObjectBase*> items;
    auto put = [](RValue* a, int32_t index, ZPObjectBase* o) {
        RValue v{};
        InitObjectValue(&v, o);
        CurrentContainerScope scope(ArrayThingObject(a->pArray));
        SetArrayElement(a, &v, nullptr, index);
    };
    for (int i = 0; i < kItems; ++i) {
        items.push_back(NewStruct());
        put(&array, i, items.back());
    }
    RValue* held = g_GlobalObject->GetVariableRef(Id("gc_array"));
    StoreValueInContainer(g_GlobalObject, held, &array);
    FreeValue(&array);

    const int64_t target = g_GCTargetFrameTime;
    g_GCTargetFrameTime = 0; // every step stops at its first look at the clock
    SteppingClock clock(20);
    ClockScope clockScope(&clock);
    ASSERT_TRUE(StepUntil(0, GCStage::Mark));
    ASSERT_TRUE(GCIsMarked(ArrayThingObject(held->pArray)));
    EXPECT_FALSE(GCIsMarked(items.back()) || (items.back()->m_flags & OBJ_FLAG_GRAY))
        << "the whole array was marked or queued in one step";
    ZPObjectBase* early = NewStruct();
    ZPObjectBase* late = NewStruct();
    put(held, 0, early);         // the part already marked
    put(held, kItems - 2, late); // the part not reached yet
    g_GCTargetFrameTime = target;
    StepToTheEnd();

    auto alive = TableObjects();
    EXPECT_TRUE(alive.count(early));
    EXPECT_TRUE(alive.count(late));
    int lost = 0;
    for (int i = 1; i < kItems; ++i)
        lost += i != kItems - 2 && !alive.count(items[i]);
    EXPECT_EQ(lost, 0) << "items of the array freed while it was held";
    Link(g_GlobalObject, "gc_array", nullptr);
    CollectAll();
}

// The strings that dead arrays held come back from the collector thread in one list, which must be
// empty before the next sweep begins. Steps that each stop at their first look at the clock still
// release the whole list within a few steps however long it is: a fixed share a step fell behind a
// game that drops thousands of strings a frame, and held every later sweep back.
TEST_F(IncrementalTest, StringsHeldByManyDeadArraysAreReleasedWithinAFewSteps) {
    // No thread is started: the free pass runs on this thread between two steps, as the thread
    // would run it during a frame.
    g_GCMultithread = true;
    CollectAll();
    RValue text = Str("item");
    constexpr int kArrays = 2000, kItems = 50;
    for (int a = 0; a < kArrays; ++a) {
        RValue array{};
        array.kind = KIND_ARRAY;
        array.pArray = NewArrayRecord();
        for (int i = 0; i < kItems; ++i)
            SetArrayElement(&array, &text, nullptr, i);
        FreeValue(&array);
    }
    GCFrameStep(4); // a whole collection: the thread's pass fills the list
    GCWaitForThread();
    ASSERT_EQ(text.pString->refcount, 1 + kArrays * kItems) << "released by the free pass";
    const int64_t target = g_GCTargetFrameTime;
    g_GCTargetFrameTime = 0;
    {
        SteppingClock clock(20);
        ClockScope clockScope(&clock);
        int steps = 0;
        for (; steps < 5000 && text.pString->refcount > 1; ++steps) {
            GCFrameStep(-1);
            GCWaitForThread();
        }
        EXPECT_EQ(text.pString->refcount, 1);
        EXPECT_LE(steps, 12) << "steps to release the 100,000 strings";
    }
    g_GCTargetFrameTime = target;
    FreeValue(&text);
}

// A dead array's strings and arrays wait for the main thread in place, as one span of the list: the
// list's storage stays a few entries, where it held a 32-byte copy of every string or array (an array
// of 2^25 strings peaked at three times its own size while it was freed). The release keeps its
// budget: a part takes only its share, and the numbers among the items are freed at once.
TEST_F(IncrementalTest, ADeadArrayWaitsInTheReleaseListAsOneSpan) {
    g_GCMultithread = true;
    CollectAll();
    RValue text = Str("item");
    RValue inner{};
    inner.kind = KIND_ARRAY;
    inner.pArray = NewArrayRecord();
    SetArrayElement(&inner, &text, nullptr, 0);
    ZPObjectBase* innerHolder = ArrayThingObject(inner.pArray);
    constexpr int kItems = 300000;
    {
        RValue array{};
        array.kind = KIND_ARRAY;
        array.pArray = NewArrayRecord();
        CurrentContainerScope scope(ArrayThingObject(array.pArray));
        for (int i = kItems - 1; i >= 0; --i) {
            RValue number{};
            InitReal(&number, i);
            SetArrayElement(&array, i % 3 == 0 ? &number : i == 1 ? &inner : &text, nullptr, i);
        }
        FreeValue(&array);
    }
    FreeValue(&inner);
    const int32_t held = 1 + 1 + (kItems / 3) * 2 - 1; // ours, the inner array's, two of every three
    ASSERT_EQ(text.pString->refcount, held);
    GCFrameStep(4);
    GCWaitForThread();
    EXPECT_EQ(text.pString->refcount, held) << "released by the free pass";
    EXPECT_LT(g_GCHandover.decref.capacity, 64) << "entries for " << kItems << " items";
    EXPECT_LT(g_GCHandover.decref.spanCapacity, 64);
    EXPECT_FALSE(GCProcessDecrefListPart(1000)) << "one part released the whole array";
    EXPECT_GE(text.pString->refcount, held - 1000);
    EXPECT_LT(text.pString->refcount, held);
    GCProcessDecrefList();
    CollectAll();
    EXPECT_FALSE(Alive(innerHolder));
    EXPECT_EQ(text.pString->refcount, 1);
    FreeValue(&text);
}

// A game that drops arrays of strings every frame while the collector thread gets no time at all (a busy
// machine: no thread is started, and no one waits for it), each step cut short by a clock that moves on at
// every reading. Until the thread has freed a sweep's batch the next sweep cannot begin: the main thread
// runs the pass itself once it has waited a few steps, so the arrays and the strings they hold stay within
// a bound. Waiting for a thread that never came, the collections stopped and everything made was held.
TEST_F(IncrementalTest, ArraysOfStringsDroppedEveryFrameStayBoundedWhileTheFreeingThreadIsStarved) {
    g_GCMultithread = true;
    CollectAll();
    const int32_t base = GCObjectTable::LiveCount();
    RValue text = Str("item");
    SteppingClock clock(40);
    ClockScope clockScope(&clock);
    int32_t liveMost = 0, stringsMost = 0;
    for (int frame = 0; frame < 600; ++frame) {
        for (int a = 0; a < 200; ++a) {
            RValue array{};
            array.kind = KIND_ARRAY;
            array.pArray = NewArrayRecord();
            for (int i = 0; i < 10; ++i)
                SetArrayElement(&array, &text, nullptr, i);
            FreeValue(&array);
        }
        GCFrameStep(-1);
        if (frame < 300) continue;
        liveMost = std::max(liveMost, GCObjectTable::LiveCount() - base);
        stringsMost = std::max(stringsMost, text.pString->refcount - 1);
    }
    EXPECT_LT(liveMost, 20000) << "120,000 arrays made, none of them kept";
    EXPECT_LT(stringsMost, 200000) << "strings the dead arrays still hold";
    FreeValue(&text);
}

// Promotion spread over steps: a young object stored into an object the walk has not reached yet is
// remembered as if that object were promoted already, so collections of the young generations after
// it keep the young object.
TEST_F(IncrementalTest, StoresDuringPromotionAreRemembered) {
    std::vector<ZPObjectBase*> chain = Chain("gc_chain", 4000);
    auto bySlot = [](ZPObjectBase* a, ZPObjectBase* b) { return a->m_gcSlot < b->m_gcSlot; };

    SteppingClock clock(20);
    ClockScope clockScope(&clock);
    ASSERT_TRUE(StepUntil(2, GCStage::Promote));
    ZPObjectBase* ahead = *std::max_element(chain.begin(), chain.end(), bySlot);
    ZPObjectBase* behind = *std::min_element(chain.begin(), chain.end(), bySlot);
    ASSERT_EQ(ahead->Generation(), 0) << "the walk should not have reached it yet";
    ASSERT_EQ(behind->Generation(), 1);
    ZPObjectBase* intoAhead = NewStruct();
    ZPObjectBase* intoBehind = NewStruct();
    Link(ahead, "young", intoAhead);
    Link(behind, "young", intoBehind);
    StepToTheEnd();
    EXPECT_EQ(ahead->Generation(), 1);

    for (int g : {0, 1, 0}) {
        GCFrameStep(g);
        EXPECT_TRUE(Alive(intoAhead)) << "collection of generation " << g;
        EXPECT_TRUE(Alive(intoBehind)) << "collection of generation " << g;
    }
    auto alive = TableObjects();
    for (ZPObjectBase* o : chain)
        ASSERT_TRUE(alive.count(o));
}

// A collection of the promoted generation spread over steps: an object moved out of the part not
// marked yet into a container it has passed, into an older one outside the collection, or into the
// global object, survives it and the young collections after it.
TEST_F(IncrementalTest, ObjectMovedIntoAnOlderOrMarkedContainerDuringMarkingSurvives) {
    enum class Into { MarkedPromoted, Generation2, Global };
    for (Into into : {Into::MarkedPromoted, Into::Generation2, Into::Global}) {
        SCOPED_TRACE(static_cast<int>(into));
        ZPObjectBase* older = into == Into::Generation2 ? SurvivorOfGeneration(2, "gc_older") : nullptr;
        std::vector<ZPObjectBase*> chain = Chain("gc_chain", 4000);
        GCFrameStep(0);
        ASSERT_EQ(chain.back()->Generation(), 1);
        ZPObjectBase* moved = NewStruct();
        Link(chain.back(), "moved", moved);

        {
            SteppingClock clock(20);
            ClockScope clockScope(&clock);
            ASSERT_TRUE(StepUntil(1, GCStage::Mark));
            ASSERT_TRUE(GCIsMarked(chain[0]));
            ASSERT_FALSE(GCIsMarked(chain.back())) << "marking should need several steps";
            ZPObjectBase* container = into == Into::MarkedPromoted ? chain[0]
                                      : into == Into::Generation2  ? older
                                                                   : g_GlobalObject;
            Link(container, "moved", moved);
            Link(chain.back(), "moved", nullptr);
            StepToTheEnd();
        }
        EXPECT_EQ(g_GCLastCollected, 1);
        for (int g : {-1, 0, 1, 0}) {
            if (g >= 0) GCFrameStep(g);
            ASSERT_TRUE(Alive(moved)) << "after the collection of generation " << g;
        }
        Link(g_GlobalObject, "gc_chain", nullptr);
        Link(g_GlobalObject, "gc_older", nullptr);
        Link(g_GlobalObject, "moved", nullptr);
        CollectAll();
        EXPECT_FALSE(Alive(moved));
    }
}

// A struct that kept an instance (a script's `self`) outlives it. Freed in the middle of a collection
// that has already marked the struct, and again between collections, the instance leaves an empty
// object: every later marking of the struct reaches it safely (on freed memory the sanitizers would
// report it), it reads as no instance, and it goes once nothing leads to it.
TEST_F(IncrementalTest, AnInstanceFreedWhileAStructHoldsItLeavesAnObjectFreedOnceUnreached) {
    std::vector<ZPObjectBase*> holders = Chain("gc_instance_holders", 2);
    CInstance* instances[2] = {new CInstance(0, 0, 100001, -1, false),
                               new CInstance(0, 0, 100002, -1, false)};
    for (int i = 0; i < 2; ++i)
        Link(holders[i], "who", instances[i]);
    CollectAll();
    std::vector<ZPObjectBase*> chain = Chain("gc_chain", 30000); // marking takes many steps

    SteppingClock clock(20);
    ClockScope clockScope(&clock);
    g_GCNextGeneration = 4;
    bool freedWhileMarking = false;
    for (int i = 0; i < 10000 && !freedWhileMarking; ++i) {
        GCFrameStep(-1);
        if (g_GCPhase == 1 && GCCurrentStage() == GCStage::Mark && GCIsMarked(holders[1]) &&
            GCIsMarked(instances[1])) {
            Instance_Release(instances[1]);
            freedWhileMarking = true;
        }
    }
    ASSERT_TRUE(freedWhileMarking) << "the collection never marked the holder before its end";
    StepToTheEnd();
    Instance_Release(instances[0]);
    CollectAll();

    for (int i = 0; i < 2; ++i) {
        ZPObjectBase* left = reinterpret_cast<ZPObjectBase*>(instances[i]);
        ASSERT_TRUE(Alive(left)) << i << ": freed while a struct still leads to it";
        EXPECT_NE(left->m_kind, OBJECT_KIND_INSTANCE);
        const RValue* who = holders[i]->GetVariableRef(Id("who"));
        RValue number{};
        ASSERT_EQ(F_JS_ToNumber(&number, who), 0);
        EXPECT_EQ(number.val, -4) << "reads as noone";
        Link(holders[i], "who", nullptr);
    }
    CollectAll();
    for (CInstance* i : instances)
        EXPECT_FALSE(Alive(reinterpret_cast<ZPObjectBase*>(i)));
}

} // namespace

// The instances' shared prototype goes with the world that made it: the next world in the process
// (a game started again) gives its instances a prototype of its own, which its collections reach.
TEST_F(IncrementalTest, InstancesOfTheNextWorldGetAPrototypeOfTheirOwn) {
    CInstance* first = new CInstance(0, 0, 100001, -1, false);
    ZPObjectBase* firstPrototype = first->m_prototype;
    ASSERT_TRUE(Alive(firstPrototype));
    Instance_Release(first);
    TearDown();
    EXPECT_FALSE(Alive(firstPrototype)) << "dropped with its world";
    SetUp();
    CInstance* next = new CInstance(0, 0, 100001, -1, false);
    ASSERT_NE(next->m_prototype, nullptr);
    EXPECT_TRUE(Alive(next->m_prototype)) << "a prototype freed with the last world";
    EXPECT_STREQ(next->m_prototype->m_className, "[[Instance]]") << "its memory holds another object";
    CollectAll();
    EXPECT_TRUE(Alive(next->m_prototype));
    Instance_Release(next);
}

// Objects made while a collection runs are not examined by it: it promotes what it marked and leaves
// them in generation 0 for the next young collection. One made during marking or the sweep and stored
// into a container the collection marked (promoted with it), an older one, an array the global object
// holds, the global object, or another new object a marked one holds survives the collection and the
// collections after it, and goes once dropped; garbage made meanwhile goes with the next young collection.
TEST_F(IncrementalTest, ObjectsMadeDuringACollectionStayYoungAndSurviveWhereStored) {
    enum class Into { Marked, Older, Array, Global, NewHolder };
    for (GCStage stage : {GCStage::Mark, GCStage::Sweep}) {
        for (Into into : {Into::Marked, Into::Older, Into::Array, Into::Global, Into::NewHolder}) {
            SCOPED_TRACE(testing::Message()
                         << "stage " << static_cast<int>(stage) << ", into " << static_cast<int>(into));
            ZPObjectBase* older = SurvivorOfGeneration(2, "gc_older");
            RValue array{};
            array.kind = KIND_ARRAY;
            array.pArray = NewArrayRecord();
            RValue* held = g_GlobalObject->GetVariableRef(Id("gc_array"));
            StoreValueInContainer(g_GlobalObject, held, &array);
            FreeValue(&array);
            std::vector<ZPObjectBase*> chain = Chain("gc_chain", 4000);
            Garbage(6000);

            ZPObjectBase* young = nullptr;
            std::vector<ZPObjectBase*> garbage;
            {
                SteppingClock clock(20);
                ClockScope clockScope(&clock);
                ASSERT_TRUE(StepUntil(0, stage));
                ZPObjectBase* arrayHolder = ArrayThingObject(held->pArray);
                ASSERT_TRUE(GCIsMarked(chain[0]) && GCIsMarked(arrayHolder));
                if (stage == GCStage::Mark) {
                    ASSERT_FALSE(GCIsMarked(chain.back())) << "marked in one step";
                }
                young = NewStruct();
                garbage = Garbage(500);
                switch (into) {
                case Into::Marked:
                    Link(chain[0], "young", young);
                    break;
                case Into::Older:
                    Link(older, "young", young);
                    break;
                case Into::Array: {
                    RValue v{};
                    InitObjectValue(&v, young);
                    CurrentContainerScope scope(arrayHolder);
                    SetArrayElement(held, &v, nullptr, 0);
                    break;
                }
                case Into::Global:
                    Link(g_GlobalObject, "young", young);
                    break;
                case Into::NewHolder: {
                    ZPObjectBase* between = NewStruct();
                    Link(between, "young", young);
                    Link(chain[0], "between", between);
                    break;
                }
                }
                StepToTheEnd();
            }
            EXPECT_EQ(chain[0]->Generation(), 1) << "marked: promoted";
            EXPECT_EQ(young->Generation(), 0) << "made during the collection: left young";
            int promotedGarbage = 0;
            for (ZPObjectBase* o : garbage)
                promotedGarbage += o->Generation() != 0;
            EXPECT_EQ(promotedGarbage, 0);
            for (int g : {0, 0, 1, 0, 3}) {
                GCFrameStep(g);
                ASSERT_TRUE(Alive(young)) << "after a collection of generation " << g;
                if (g == 0 && !garbage.empty()) {
                    auto alive = TableObjects();
                    int left = 0;
                    for (ZPObjectBase* o : garbage)
                        left += alive.count(o) != 0;
                    EXPECT_EQ(left, 0) << "garbage made during the collection outlived the next young one";
                    garbage.clear();
                }
            }
            for (const char* name : {"gc_older", "gc_array", "gc_chain", "young"})
                Link(g_GlobalObject, name, nullptr);
            CollectAll();
            EXPECT_FALSE(Alive(young));
        }
    }
}

// A frame that makes many objects while a collection runs owes the collection work for them, paid by the
// steps after it a part each: no single step does it all (a long frame), and the collection still ends
// within a few dozen steps, after which its garbage and the frame's go.
TEST_F(IncrementalTest, AFrameMakingManyObjectsDuringACollectionSpreadsTheirWork) {
    std::vector<ZPObjectBase*> chain = Chain("gc_chain", 20000);
    Garbage(20000);
    SteppingClock clock(20);
    ClockScope clockScope(&clock);
    ASSERT_TRUE(StepUntil(0, GCStage::Mark));
    std::vector<ZPObjectBase*> burst = Garbage(100000);
    GCFrameStep(-1);
    EXPECT_EQ(g_GCPhase, 1) << "the whole collection ran in the step after the burst";
    int steps = 1;
    for (; steps < 200 && g_GCPhase == 1; ++steps)
        GCFrameStep(-1);
    EXPECT_LT(steps, 40) << "the burst's work held the collection back";
    GCFrameStep(0);
    auto alive = TableObjects();
    int left = 0;
    for (ZPObjectBase* o : burst)
        left += alive.count(o) != 0;
    EXPECT_EQ(left, 0);
    for (ZPObjectBase* o : chain)
        ASSERT_TRUE(alive.count(o));
    Link(g_GlobalObject, "gc_chain", nullptr);
    CollectAll();
}

// The per-step account of the collector's work (g_GCStepTimes, what the benchmarks read to find the cause
// of a long step) adds up over a collection spread over steps: every dead object taken out once, every
// string the dead held released once (by the next collection, after the free pass), the live chain marked
// and promoted, and the time charged to the parts that did the work. A count reset at the wrong place or a
// part left running into the next would show here as a wrong total.
TEST_F(IncrementalTest, StepAccountsAddUpToTheCollectionsWork) {
    g_GCMultithread = true; // no thread is started: the free pass runs here between the steps
    CollectAll();
    std::vector<ZPObjectBase*> chain = Chain("gc_chain", 3000);
    constexpr int kDead = 5000;
    RValue text = Str("held");
    for (int i = 0; i < kDead; ++i) {
        ZPObjectBase* o = NewStruct();
        StoreValueInContainer(o, o->GetVariableRef(Id("s")), &text);
    }
    ASSERT_EQ(text.pString->refcount, 1 + kDead);
    constexpr int kParts = static_cast<int>(GCPart::Count);
    int64_t nanos[kParts] = {};
    int64_t marked = 0, released = 0, freed = 0, promoted = 0;
    int steps = 0;
    {
        SteppingClock clock(20);
        ClockScope clockScope(&clock);
        for (int collection = 0; collection < 2; ++collection) {
            g_GCNextGeneration = 0;
            do {
                GCFrameStep(-1);
                GCWaitForThread();
                const GCStepTimes& t = g_GCStepTimes;
                for (int p = 0; p < kParts; ++p) {
                    ASSERT_GE(t.nanos[p], 0);
                    nanos[p] += t.nanos[p];
                }
                marked += t.marked;
                released += t.released;
                freed += t.freed;
                promoted += t.promoted;
                ++steps;
            } while (g_GCPhase == 1 && steps < 10000);
        }
    }
    EXPECT_GT(steps, 4) << "the collections ran in few steps: the sums prove little";
    EXPECT_EQ(freed, kDead);
    EXPECT_EQ(released, kDead);
    EXPECT_EQ(text.pString->refcount, 1);
    EXPECT_GE(marked, 3000) << "the first collection marks the chain";
    EXPECT_GE(promoted, 3000);
    for (GCPart part : {GCPart::Mark, GCPart::Release, GCPart::Sweep, GCPart::Promote})
        EXPECT_GT(nanos[static_cast<int>(part)], 0) << "part " << static_cast<int>(part);
    for (ZPObjectBase* o : chain)
        ASSERT_TRUE(Alive(o));
    Link(g_GlobalObject, "gc_chain", nullptr);
    FreeValue(&text);
    CollectAll();
}

// The same account with the collector thread freeing while the game makes struct garbage every frame and
// the steps go on: a step that finds the thread still at its pass leaves the decref list alone, its count
// included (the thread grows the list as it frees). Each step's count of released entries is what it
// released, never less than nothing, and every string the dead held is released in the end.
TEST_F(IncrementalTest, StepAccountsStayTrueWhileTheThreadFrees) {
    g_GCMultithread = true;
    GCStartThread();
    ASSERT_TRUE(GCThreadRunning());
    CollectAll();
    std::vector<ZPObjectBase*> chain = Chain("gc_chain", 20000); // marked over several steps
    RValue text = Str("held");
    RValue number{};
    number.kind = KIND_NUMBER;
    constexpr int kFrames = 300, kPerFrame = 1000;
    int64_t released = 0;
    int32_t least = 0;
    SteppingClock clock(20);
    ClockScope clockScope(&clock);
    for (int frame = 0; frame < kFrames; ++frame) {
        for (int i = 0; i < kPerFrame; ++i) {
            ZPObjectBase* o = NewStruct();
            StoreValueInContainer(o, o->GetVariableRef(Id("s")), &text);
            StoreValueInContainer(o, o->GetVariableRef(Id("x")), &number);
        }
        if (g_GCPhase == 0) g_GCNextGeneration = 4; // each collection marks the chain again
        GCFrameStep(-1);
        least = std::min(least, g_GCStepTimes.released);
        released += g_GCStepTimes.released;
    }
    EXPECT_EQ(least, 0) << "a step counted entries the thread added as released";
    EXPECT_GT(released, 0) << "the steps released nothing: the scene proves little";
    EXPECT_LE(released, int64_t{kFrames} * kPerFrame);
    for (ZPObjectBase* o : chain)
        ASSERT_TRUE(Alive(o));
    Link(g_GlobalObject, "gc_chain", nullptr);
    CollectAll();
    EXPECT_EQ(text.pString->refcount, 1);
    FreeValue(&text);
}

// Shutting the collector down while a sweep is under way: the dead objects it has already taken out of the
// table (waiting in the batch for the freeing thread) are freed, not dropped with the lists.
TEST_F(IncrementalTest, ShutdownDuringASweepFreesWhatItTookOut) {
    g_GCMultithread = true; // batches for a thread that is not started: the main thread runs them
    CollectAll();
    std::vector<ZPObjectBase*> live = Chain("gc_live", 2000);
    std::vector<ZPObjectBase*> dead = Garbage(6000);
    std::unordered_set<const ZPObjectBase*> inTable;
    {
        SteppingClock clock(20);
        ClockScope clockScope(&clock);
        ASSERT_TRUE(StepUntil(0, GCStage::Sweep));
        inTable = TableObjects();
    }
    int taken = 0;
    for (ZPObjectBase* o : dead)
        taken += !inTable.count(o);
    ASSERT_GT(taken, 0) << "the sweep should have taken some out already";
    ASSERT_LT(taken, static_cast<int>(dead.size())) << "the sweep should not have ended";
    Link(g_GlobalObject, "gc_live", nullptr);
    GCShutdown();
    std::unordered_set<const ZPObjectBase*> pooled;
    for (ZPObjectBase* p = ObjectPoolHead(OBJECT_KIND_STRUCT); p; p = p->m_poolNext)
        pooled.insert(p);
    int lost = 0;
    for (ZPObjectBase* o : dead)
        lost += !inTable.count(o) && !pooled.count(o);
    EXPECT_EQ(lost, 0) << "taken out of the table and never freed";
}

namespace {
// An old container written with one young object after another (a constructor's method holds each struct
// it makes, a struct's member takes each new value) records nothing for the later writes while it stays in
// every remembered set below its generation. Whatever may take it out of one of them between two writes
// (the sets moved up by a young collection, in one step or several, the container erased from the sets,
// given another generation) or a write made while marking runs: the young object it holds last outlives
// the young and older collections after, through each way of writing it.
TEST_F(IncrementalTest, OldContainerKeepsEachYoungObjectWrittenIntoIt) {
    enum class Between { Nothing, YoungCollection, SteppedCollection, LeftEverySet, LeftSetZero, Oldest };
    enum class Path { Member, Constructed };
    struct Case {
        Between between;
        bool whileMarking; // the second write made while a young collection marks
        const char* name;
    };
    const Case cases[] = {{Between::Nothing, false, "nothing"},
                          {Between::YoungCollection, false, "a young collection"},
                          {Between::SteppedCollection, false, "a young collection over several steps"},
                          {Between::SteppedCollection, true, "a write while marking"},
                          {Between::LeftEverySet, false, "it left every set"},
                          {Between::LeftSetZero, false, "it left generation 0's set"},
                          {Between::Oldest, false, "it went to the oldest generation"}};
    for (Path path : {Path::Member, Path::Constructed}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(path == Path::Member ? "member, " : "constructed, ") + c.name);
            // The container: a struct's member, or a constructor's method holding what it made last.
            ZPObjectBase* holder =
                path == Path::Member ? NewStruct() : new CScriptRef(0, DEFAULT_MEMBER_KIND);
            Link(g_GlobalObject, "gc_holder", holder);
            for (int g : {0, 3, 4})
                GCFrameStep(g);
            ASSERT_EQ(holder->Generation(), 3);
            auto write = [&](ZPObjectBase* young) {
                if (path == Path::Member)
                    Link(holder, "made", young);
                else
                    BindConstructed(young, static_cast<CScriptRef*>(holder));
            };
            write(NewStruct());
            ZPObjectBase* last = nullptr; // made after what comes between, which would free it unheld
            switch (c.between) {
            case Between::Nothing:
                break;
            case Between::YoungCollection:
                GCFrameStep(0);
                break;
            case Between::SteppedCollection: {
                Chain("gc_chain", 4000); // enough young objects for marking to take several steps
                SteppingClock clock(20);
                ClockScope clockScope(&clock);
                if (c.whileMarking) last = NewStruct(); // young, unmarked when the write comes
                ASSERT_TRUE(StepUntil(0, GCStage::Mark));
                if (c.whileMarking) write(last);
                StepToTheEnd();
                Link(g_GlobalObject, "gc_chain", nullptr);
                break;
            }
            case Between::LeftEverySet:
                GCRemoveFromRememberedSets(holder);
                break;
            case Between::LeftSetZero:
                GCGeneration::RemoveRemembered(0, holder);
                break;
            case Between::Oldest:
                GCEnterOldest(holder);
                break;
            }
            if (!c.whileMarking) {
                last = NewStruct();
                write(last);
            }
            for (int g : {0, 0, 3, 0}) {
                GCFrameStep(g);
                ASSERT_TRUE(Alive(last)) << "after a collection of generation " << g;
            }
            Link(g_GlobalObject, "gc_holder", nullptr);
            CollectAll();
            EXPECT_FALSE(Alive(last)) << "freed once its container is gone";
        }
    }
}

kit::Var k_gc_fn{"gc_kit_fn"}, k_gc_kept{"gc_kit_kept"}, k_gc_box{"gc_kit_box"}, k_gc_out{"gc_kit_out"};

// The method called: it takes itself out of where it lies (the holder, its second argument) and puts
// itself into a struct made now, which goes into a young struct (its first argument); it answers a struct
// made now as well.
KIT_ROUTINE(MovesItselfAway) {
    KIT_BEGIN("kwl_Script_gc_moves_itself_away", 2);
    kit::Val me = K.Arg(1).Kind() == KIND_STRUCT && K.Arg(1).pObj == g_GlobalObject
                      ? K.Global(k_gc_fn)
                      : kit::Val(K.Self(k_gc_fn));
    kit::Val box, made;
    NewObjectValue(&box);
    NewObjectValue(&made);
    K.Set(box, k_gc_kept, me);
    K.Set(K.Arg(0), k_gc_box, box);
    K.Set(K.Arg(1), k_gc_fn, kit::Val());
    K.Set(made, k_gc_kept, 42);
    return K.Return(made);
}
// target.gc_kit_fn(landing, holder) (the global's when the target is undefined), its answer stored into
// the holder.
KIT_ROUTINE(CallsAway) {
    KIT_BEGIN("kwl_Script_gc_calls_away", 3);
    kit::Val got = K.Arg(0).Kind() == KIND_STRUCT ? K.CallMethod(K.Arg(0), k_gc_fn, K.Arg(1), K.Arg(2))
                                                  : K.CallGlobal(k_gc_fn, K.Arg(1), K.Arg(2));
    K.Set(K.Arg(2), k_gc_out, got);
    return K.Return();
}

// Methods that compiled routines call while a collection marks, read where they lie (the general read's
// copy would report them to their holder, the compiled call does not): a young method that moves itself
// out of an old holder into a struct made meanwhile, kept by a young struct the marking has not reached,
// lives through the collection and the young collections after it, and so does the struct it answers,
// which the caller stores into the holder. Own methods of an old struct, methods inherited from an old
// prototype and a global's, called through the kit and the general way.
TEST_F(IncrementalTest, MethodsCalledDuringMarkingKeepWhatTheyMoveAndAnswer) {
    for (kit::Var* v : {&k_gc_fn, &k_gc_kept, &k_gc_box, &k_gc_out}) // no data file names them here
        v->Record()->id = Variable_FindOrAdd(v->Text());
    enum class Where { Own, Inherited, Global };
    for (Where where : {Where::Own, Where::Inherited, Where::Global}) {
        for (bool general : {false, true}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(where)) + (general ? " general" : " kit"));
            ZPObjectBase* holder =
                where == Where::Global ? g_GlobalObject : SurvivorOfGeneration(2, "gc_holder");
            ZPObjectBase* target = holder;
            if (where == Where::Inherited) {
                target = NewStruct();
                SetStructPrototype(target, holder);
                Link(g_GlobalObject, "gc_target", target);
            }
            std::vector<ZPObjectBase*> chain = Chain("gc_chain", 4000);
            ZPObjectBase* landing = NewStruct();
            Link(chain.back(), "landing", landing);
            RValue method{};
            method.kind = KIND_UNDEFINED;
            NewMethodValue(&method, MovesItselfAway, nullptr);
            ZPObjectBase* const methodObject = method.pObj;
            StoreValueInContainer(holder, holder->GetVariableRef(k_gc_fn.Id()), &method);
            {
                SteppingClock clock(20);
                ClockScope clockScope(&clock);
                ASSERT_TRUE(StepUntil(1, GCStage::Mark));
                ASSERT_FALSE(GCIsMarked(landing)) << "marking should need several steps";
                RValue targetValue{}, landingValue{}, holderValue{}, ignored{};
                if (where == Where::Global)
                    targetValue.kind = KIND_UNDEFINED;
                else
                    InitObjectValue(&targetValue, target);
                InitObjectValue(&landingValue, landing);
                InitObjectValue(&holderValue, holder);
                if (general) {
                    RValue callable{};
                    callable.kind = KIND_UNSET;
                    if (where == Where::Global)
                        GetGlobalVariable(k_gc_fn.Id(), WholeValueIndex, &callable, false, false);
                    else
                        GetVariableOfTargetSelfOther(&targetValue, k_gc_fn.Id(), WholeValueIndex, &callable,
                                                     nullptr, nullptr);
                    RValue result{};
                    result.kind = KIND_UNDEFINED;
                    RValue* args[2] = {&landingValue, &holderValue};
                    CallMethodValueFresh(where == Where::Global ? nullptr : AsSelf(target), nullptr, result,
                                         2, callable, args);
                    SetVariableOnTarget(holder, k_gc_out.Id(), WholeValueIndex, &result);
                    FreeValue(&callable);
                } else {
                    RValue* args[3] = {&targetValue, &landingValue, &holderValue};
                    ignored.kind = KIND_UNDEFINED;
                    CallsAway(nullptr, nullptr, ignored, 3, args);
                }
                const RValue* left = holder->OwnMember(k_gc_fn.Id());
                ASSERT_NE(left, nullptr);
                EXPECT_EQ(left->Kind(), (uint32_t)KIND_UNDEFINED) << "the method took itself out";
                StepToTheEnd();
            }
            for (int g : {0, 1, 0}) {
                GCFrameStep(g);
                ASSERT_TRUE(Alive(methodObject)) << "after the collection of generation " << g;
                const RValue* box = landing->OwnMember(k_gc_box.Id());
                ASSERT_TRUE(box && box->Kind() == KIND_STRUCT && Alive(box->pObj));
                const RValue* kept = box->pObj->OwnMember(k_gc_kept.Id());
                ASSERT_TRUE(kept && kept->Kind() == KIND_STRUCT);
                EXPECT_EQ(kept->pObj, methodObject);
                EXPECT_EQ(MethodValueRoutine(kept), MovesItselfAway);
                const RValue* out = holder->OwnMember(k_gc_out.Id());
                ASSERT_TRUE(out && out->Kind() == KIND_STRUCT && Alive(out->pObj));
                const RValue* answer = out->pObj->OwnMember(k_gc_kept.Id());
                ASSERT_TRUE(answer && answer->Kind() == KIND_NUMBER);
                EXPECT_EQ(answer->val, 42);
            }
            RValue none{};
            none.kind = KIND_UNDEFINED;
            StoreValueInContainer(holder, holder->GetVariableRef(k_gc_out.Id()), &none);
            for (const char* name : {"gc_chain", "gc_holder", "gc_target"})
                Link(g_GlobalObject, name, nullptr);
            CollectAll();
            EXPECT_FALSE(Alive(methodObject));
        }
    }
}
} // namespace
