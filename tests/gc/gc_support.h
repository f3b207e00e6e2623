// A small object world for the collector tests: a global object (generation 4, in generation 4's
// remembered set) with its global container, structs made from the pool, and helpers to link them
// through members with the write barrier. TearDown drops the world and checks that a complete
// collection leaves no object behind.
#pragma once
#include <gtest/gtest.h>
#include <atomic>
#include <string>
#include <unordered_set>
#include <vector>
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_GCThread.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Code/Code_Variable.h"
#include "Platform/Thread.h"
#include "Platform/Timing.h"

class GCWorld : public ::testing::Test {
  public:
    void SetUp() override {
        MarkMainThread();
        g_IsGameRunning = [] { return true; };
        // The world collects (another test of the binary may have turned collections off), and what
        // earlier tests left unreachable goes first: otherwise the check at TearDown counts it too.
        m_headless = g_GCHeadless;
        g_GCHeadless = false;
        CollectAll();
        m_baseLive = GCObjectTable::LiveCount();
        g_GCMultithread = g_GCThreadUsed = true;
        g_GCTargetFrameTime = 100;
        GCCreateGlobalObject(0, false);
        ASSERT_EQ(g_GlobalObject->Generation(), 4);
    }

    void TearDown() override {
        GCStopThread();
        g_GCMultithread = true;
        GCShutdown();
        // The prototypes lived in the dropped global container: none may outlive it (a struct made
        // by the next world would inherit from freed memory).
        EXPECT_EQ(g_StructPrototype, nullptr);
        EXPECT_EQ(g_ObjectPrototype, nullptr);
        EXPECT_EQ(g_FunctionPrototype, nullptr);
        CollectAll();
        EXPECT_EQ(GCObjectTable::LiveCount(), m_baseLive) << "objects left after the world was dropped";
        GCReset();
        g_IsGameRunning = nullptr;
        g_GCTargetFrameTime = 100;
        g_GCHeadless = m_headless;
    }

    static ZPObjectBase* NewStruct() {
        return AllocObjectFromPool(0, DEFAULT_MEMBER_KIND, OBJECT_KIND_STRUCT, false);
    }
    static int32_t Id(const char* name) { return Variable_FindOrAdd(name); }

    // container.name = child (null child: undefined), through the barrier.
    static void Link(ZPObjectBase* container, const char* name, ZPObjectBase* child) {
        RValue v{};
        if (child)
            InitObjectValue(&v, child);
        else
            v.kind = KIND_UNDEFINED;
        StoreValueInContainer(container, container->GetVariableRef(Id(name)), &v);
    }

    // Looks the pointer up in the table without touching the object, which may have been deleted.
    static bool Alive(const ZPObjectBase* o) {
        for (int32_t i = 0; i < GCObjectTable::Capacity(); ++i)
            if (GCObjectTable::Get(i) == o) return true;
        return false;
    }

    // Every object in the table, for checking many objects at once.
    static std::unordered_set<const ZPObjectBase*> TableObjects() {
        std::unordered_set<const ZPObjectBase*> all;
        for (int32_t i = 0; i < GCObjectTable::Capacity(); ++i)
            if (ZPObjectBase* o = GCObjectTable::Get(i)) all.insert(o);
        return all;
    }

    // Runs complete collections (with the decref pass) until no collection is abandoned.
    static void CollectAll() {
        for (int i = 0; i < 3; ++i)
            GCCollectNow();
    }

    int32_t m_baseLive = 0;
    bool m_headless = false;
};

// A clock that moves a fixed step every time it is read: a collector step stops after a known amount
// of work. The collector thread reads it as well as the main thread.
class SteppingClock final : public ClockSource {
  public:
    explicit SteppingClock(int64_t step) : m_step(step) {}
    int64_t NowMicros() override { return m_now.fetch_add(m_step, std::memory_order_relaxed) + m_step; }
    void WaitMicros(int64_t us) override { m_now.fetch_add(us, std::memory_order_relaxed); }
    void SpinStep(int64_t remaining) override { m_now.fetch_add(remaining, std::memory_order_relaxed); }

  private:
    std::atomic<int64_t> m_now{0};
    int64_t m_step;
};

class ClockScope {
  public:
    explicit ClockScope(ClockSource* c) { SetClockSource(c); }
    ~ClockScope() { SetClockSource(nullptr); }
};

// global.<name> -> n structs linked through "next"; returns them in order.
inline std::vector<ZPObjectBase*> Chain(const char* name, int n) {
    std::vector<ZPObjectBase*> nodes;
    for (int i = 0; i < n; ++i) {
        nodes.push_back(GCWorld::NewStruct());
        if (i > 0) GCWorld::Link(nodes[i - 1], "next", nodes[i]);
    }
    GCWorld::Link(g_GlobalObject, name, nodes[0]);
    return nodes;
}

// A survivor held by the global object, brought to the given generation (1 to 3) by the collections
// that promote into it.
inline ZPObjectBase* SurvivorOfGeneration(int generation, const char* name) {
    ZPObjectBase* s = GCWorld::NewStruct();
    GCWorld::Link(g_GlobalObject, name, s);
    const int collections[] = {0, 3, 4}; // each moves it up one
    for (int i = 0; i < generation; ++i)
        GCFrameStep(collections[i]);
    EXPECT_EQ(s->Generation(), generation);
    return s;
}
