#include <random>
#include <set>
#include "gc_support.h"
#include "Files/Code/Code_Array.h"
#include "values/values_support.h"

namespace {

// Fake object addresses for the set: distinct, 64-byte spaced like real allocations.
ZPObjectBase* Fake(uintptr_t i) {
    return reinterpret_cast<ZPObjectBase*>(0x100000 + i * 64);
}

TEST(ContainerSetTest, MatchesAReferenceSetThroughInsertsAndErases) {
    ContainerSet s;
    s.Init(8);
    std::set<ZPObjectBase*> ref;
    std::mt19937 rng(11);
    for (int step = 0; step < 5000; ++step) {
        ZPObjectBase* k = Fake(rng() % 300);
        if (rng() % 3 == 0) {
            EXPECT_EQ(s.Erase(k), ref.erase(k) == 1);
        } else {
            s.Insert(k, k);
            ref.insert(k);
        }
        ASSERT_EQ(s.count, (int32_t)ref.size());
    }
    for (uintptr_t i = 0; i < 300; ++i)
        EXPECT_EQ(s.Contains(Fake(i)), ref.count(Fake(i)) == 1) << i;
    int visited = 0;
    s.ForEach([&](ZPObjectBase* k) {
        ++visited;
        EXPECT_EQ(ref.count(k), 1u);
    });
    EXPECT_EQ(visited, (int)ref.size());
    s.Release();
}

TEST(ContainerSetTest, ShrinksWhenSparse) {
    struct Case {
        int entries;
        int capacity;
        int afterOneErase;
    };
    // 7 left in 32: 28 < 32, truncate(7 * 1.6666666) = 11 rounds up to 16.
    // 3 left in 32: below 9 gives the minimum of 8. 9 left in 32: 36 >= 32, no change.
    const Case cases[] = {{8, 32, 16}, {4, 32, 8}, {10, 32, 32}, {2, 8, 8}};
    for (const Case& c : cases) {
        ContainerSet s;
        s.Init(c.capacity);
        for (int i = 0; i < c.entries; ++i)
            s.Insert(Fake(i), Fake(i));
        s.Erase(Fake(0));
        s.ShrinkIfSparse();
        EXPECT_EQ(s.capacity, c.afterOneErase) << c.entries << " in " << c.capacity;
        EXPECT_EQ(s.count, c.entries - 1);
        for (int i = 1; i < c.entries; ++i)
            EXPECT_TRUE(s.Contains(Fake(i)));
        s.Release();
    }
}

class MethodTest : public GCWorld {};

TEST_F(MethodTest, GlobalContainerKeepsObjectsUntilRemoved) {
    ZPObjectBase* kept = NewStruct();
    AddToGlobalContainer(kept);
    AddToGlobalContainer(kept);
    EXPECT_EQ(g_GlobalContainer->m_set.count, 1);
    // The container is reached through the global object's "@@ObjectContainer@@" member.
    RValue* member = FindStructMemberRef(g_GlobalObject, "@@ObjectContainer@@");
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->pObj, g_GlobalContainer);
    CollectAll();
    EXPECT_TRUE(Alive(kept));
    RemoveFromGlobalContainer(kept);
    CollectAll();
    EXPECT_FALSE(Alive(kept));
}

TEST_F(MethodTest, WeakReferencesAreClearedWhenTheTargetDies) {
    ZPObjectBase* target = NewStruct();
    Link(g_GlobalObject, "gc_target", target);
    CWeakRef* weaks[3];
    for (CWeakRef*& w : weaks) {
        w = new CWeakRef();
        w->SetTarget(target);
        target->AddWeakRef(w);
        AddToGlobalContainer(w);
    }
    EXPECT_EQ(target->m_weakHolderCount, 3u);
    // Detaching one leaves the others registered.
    weaks[1]->SetTarget(nullptr);
    EXPECT_EQ(target->m_weakHolderCount, 2u);

    // "ref" reads the target through the accessor; an index is an error.
    int32_t refId = Id("ref");
    RValue* read = weaks[0]->GetVariable(refId);
    EXPECT_EQ(read->Kind(), KIND_STRUCT);
    EXPECT_EQ(read->pObj, target);
    {
        ErrorCapture errors;
        RValue index = I64(3);
        RValue* args[] = {&index};
        RValue result{};
        result.kind = KIND_UNDEFINED;
        CWeakRef::GetRef(reinterpret_cast<CInstance*>(weaks[0]), nullptr, result, 1, args);
        EXPECT_EQ(errors.Take(), "trying to index a property which is not an array");
    }

    CollectAll();
    EXPECT_TRUE(Alive(target)) << "a weak reference must not keep its target, but the global does";
    Link(g_GlobalObject, "gc_target", nullptr);
    CollectAll();
    EXPECT_FALSE(Alive(target));
    for (CWeakRef* w : weaks) {
        EXPECT_TRUE(Alive(w));
        EXPECT_EQ(w->m_target, nullptr);
    }
    EXPECT_EQ(weaks[0]->GetVariable(refId)->Kind(), KIND_UNDEFINED);
}

// An array held only by a dead struct dies with it; on the thread path its strings are released
// by the main thread and the holder's storage by the collector thread one pass later.
TEST_F(MethodTest, ArrayOfADeadStructIsFreedWithItsStrings) {
    RValue text = Str("item");
    ZPObjectBase* holder = NewStruct();
    Link(g_GlobalObject, "gc_holder", holder);
    RValue array{};
    array.kind = KIND_ARRAY;
    array.pArray = NewArrayRecord();
    for (int i = 0; i < 4; ++i)
        SetArrayElement(&array, &text, nullptr, i);
    ZPObjectBase* thing = ArrayThingObject(array.pArray);
    StoreValueInContainer(holder, holder->GetVariableRef(Id("items")), &array);
    FreeValue(&array);
    EXPECT_EQ(text.pString->refcount, 5);

    CollectAll();
    EXPECT_TRUE(Alive(thing));
    Link(g_GlobalObject, "gc_holder", nullptr);

    GCFrameStep(4); // sweep: holder and array go to the thread's batch
    EXPECT_FALSE(Alive(thing));
    EXPECT_EQ(text.pString->refcount, 5) << "strings wait for the main thread";
    GCWaitForThread(); // pass 1 empties them, queueing the strings and the holder
    EXPECT_EQ(g_GCHandover.arrayFreeCount, 1);
    GCProcessDecrefList(); // main thread releases the strings
    EXPECT_EQ(text.pString->refcount, 1);
    GCFrameStep(4); // nothing new dies, but the waiting holder gets its pass
    GCWaitForThread();
    EXPECT_EQ(g_GCHandover.arrayFreeCount, 0);
    FreeValue(&text);
}

} // namespace
