// Object definitions from the OBJT chunk, instances, event dispatch, the event phases, iteration over
// a target, input events, event names and the error path, on worlds built with the data-file
// builder and run through the runner's own loader.
#include "Files/Code/Code_Function.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Function/Function_Game_Instance.h"
#include "Files/IO/IO_Input.h"
#include "Files/Object/Object_SaveRecord.h"
#include "Files/Object/Object_Iterator.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Platform/Timing.h"
#include <algorithm>
#include "objects_support.h"
#include <functional>
#include <gtest/gtest.h>

using namespace objects_test;

namespace {

// Handlers: code 0 records, code 1 runs the test's hook, code 2 raises a script error.
std::function<void(CInstance*)> g_Hook;
void Rec(CInstance* self, CInstance*) {
    KWL_EVENT_BEGIN("kwl_Object_rec");
    Record(self);
}
// The line is recorded before the hook runs, so in a nested dispatch the outer event stands in the
// log before the inner one. A test that sets no hook can still use this handler, since an empty
// g_Hook is skipped.
void Hook(CInstance* self, CInstance*) {
    KWL_EVENT_BEGIN("kwl_Object_hook");
    Record(self);
    if (g_Hook) g_Hook(self);
}
// Records before raising, so the log shows that the handler was entered whatever the raise does to
// the rest of the routine. ScriptErrorInAnEventNamesTheEventAndEndsTheGame counts that one line.
void Fail(CInstance* self, CInstance*) {
    KWL_EVENT_BEGIN("kwl_Object_oBad_Step_0");
    Record(self);
    RaiseScriptError("boom");
}
// These are positions in Table().entries, and Table().Names() hands the code names to the builder
// in the same order. An event written as E{3, 0, HOOK} therefore runs entries[1]. Reordering the
// table means changing these numbers with it. A code of -1 in an event makes a record without
// code.
constexpr int32_t REC = 0, HOOK = 1, FAIL = 2;

// The table is filled on first use and shared by the tests of this file. Install() stores
// entries.data() in the link, so the vector must not grow while the table is installed, or the
// link would point at freed storage.
CompiledTable& Table() {
    static CompiledTable t;
    if (t.entries.empty())
        t.entries = {EventEntry("kwl_Object_rec", Rec), EventEntry("kwl_Object_hook", Hook),
                     EventEntry("kwl_Object_oBad_Step_0", Fail)};
    return t;
}

// The parent is the position of another object in the list passed to Start, or -1 for none. It may
// name a later position, which ParentCyclesAreCut uses to build its loops.
kiln::ObjectDesc Obj(const char* name, int32_t parent, std::vector<kiln::EventDesc> events) {
    kiln::ObjectDesc o;
    o.name = name;
    o.parent = parent;
    o.events = std::move(events);
    return o;
}

// GoogleTest makes a new fixture object for each test, so the console text in out starts empty
// every time. The runner's own state is global and outlives the object, which is why SetUp and
// TearDown have to reset it by hand.
class World : public ::testing::Test {
  protected:
    TErrStreamConsole out;
    tagIConsole* savedOut = nullptr;
    // The fresh FrameTiming puts CurrentFrame() at 1, which is why the expected lines below begin
    // with "1:". IO_Clear drops keys and buttons that an earlier test left down. The console is
    // swapped so that Text() can be searched for messages.
    void SetUp() override {
        QuietRunner();
        savedOut = OutputConsole;
        OutputConsole = &out;
        Table().Install();
        Log().clear();
        g_Hook = nullptr;
        g_ExitCode = 0;
        g_FrameTiming = FrameTiming{};
        IO_Clear();
    }
    // The world is ended first, while the compiled table and the test's console are still in
    // place, so a handler that runs during the ending still finds its code and its output. After
    // that the pointers to members of this fixture are taken back, because out dies with it.
    void TearDown() override {
        ResetWorld();
        OutputConsole = savedOut;
        Code_SetCompiledCodeLink(nullptr);
        g_ConsoleStdoutOff = false;
        g_Running = false;
        ScriptError_Reset();
        g_Hook = nullptr;
    }
    // Loads the objects and one room holding the given instances, and starts that room.
    void Start(const std::vector<kiln::ObjectDesc>& objects,
               const std::vector<kiln::RoomInstanceDesc>& placed) {
        ASSERT_TRUE(StartWorld(Table().Names(), objects, placed)) << GameData_LastError();
        // Starting the room runs Create, Room Start and similar handlers. Their lines are dropped
        // here so that a test compares just what it causes itself.
        Log().clear();
    }
    // Gives everything printed since the fixture was made. It is not emptied between the cases of
    // one test, so a search also finds text from earlier cases.
    std::string Text() const { return out.Text(); }
};

// ---------------------------------------------------------------------------------------------
// Object definitions

TEST_F(World, ParentsAndInheritedHandlers) {
    using E = kiln::EventDesc;
    // The position in this list is the object's index. oParent's Step record has no code, yet it
    // takes the place of oGrand's Step for oParent and for oChild. oChild names Step 1 twice to
    // show which of the two records is kept.
    std::vector<kiln::ObjectDesc> objects = {
        Obj("oGrand", -1, {E{3, 0, REC}, E{2, 3, -1}, E{7, 10, REC}}),
        Obj("oParent", 0, {E{7, 10, HOOK}, E{3, 0, -1}}),
        Obj("oChild", 1, {E{3, 1, REC}, E{3, 1, HOOK}, E{5, 200, REC}}),
    };
    kiln::ObjectDesc empty;
    // The slot keeps its index but holds no object. Without it the internal object would get index
    // 3 instead of 4.
    empty.present = false;
    objects.push_back(empty);
    Start(objects, {});
    CObjectDef* grand = Object_Get(0);
    CObjectDef* parent = Object_Get(1);
    CObjectDef* child = Object_Get(2);
    ASSERT_TRUE(grand && parent && child);
    EXPECT_FALSE(Object_Exists(3)) << "an empty slot";
    // The internal object follows the slots.
    EXPECT_EQ(Object_InternalIndex(), 4);
    // Three objects, the empty slot and the internal object take indexes 0 to 4, so the count is 5
    // although slot 3 does not exist as an object.
    EXPECT_EQ(Object_Count(), 5);
    EXPECT_STREQ(Object_GetName(4), "__ZPInternalObject__4");
    EXPECT_STREQ(Object_GetName(99), "<undefined>");
    EXPECT_EQ(Object_FindByName("oChild"), 2);
    // The search by name is case-sensitive, and -1 stands for not found.
    EXPECT_EQ(Object_FindByName("ochild"), -1);
    EXPECT_EQ(child->parent, parent);
    EXPECT_TRUE(child->IsDescendantOf(0));
    EXPECT_FALSE(child->IsDescendantOf(2)) << "the object itself does not count";
    // The nearest ancestor wins, own handlers stay, inherited handlers are the same CEvent.
    EXPECT_EQ(child->FindEvent(7, 10), parent->FindEvent(7, 10));
    // objectIndex tells which object defined the handler, not which one inherited it: User event
    // 7/10 of oChild (2) comes from oParent (1), which hides the one of oGrand (0).
    EXPECT_EQ(child->FindEvent(7, 10)->objectIndex, 1);
    EXPECT_EQ(child->FindEvent(3, 0), parent->FindEvent(3, 0));
    EXPECT_EQ(parent->FindEvent(3, 0)->objectIndex, 1);
    EXPECT_EQ(child->FindEvent(2, 3), grand->FindEvent(2, 3));
    // A second record with the same key replaces the first.
    ASSERT_NE(child->FindEvent(3, 1), nullptr);
    EXPECT_EQ(child->FindEvent(3, 1)->code->m_codeIndex, HOOK);
    // Lists: a Step without code is not listed, an Alarm without code is; key codes above 128 are.
    struct Case {
        int32_t type, subtype;
        std::vector<int32_t> objects;
    };
    // Step 3/0 lists just object 0: object 1 has its own record without code and object 2 inherits
    // that record. Alarm 2/3 has no code either, yet it is listed for all three objects, since an
    // alarm has to count down even if nothing runs when it rings.
    const Case cases[] = {{3, 0, {0}}, {2, 3, {0, 1, 2}}, {7, 10, {0, 1, 2}}, {3, 1, {2}}, {5, 200, {2}}};
    for (const Case& c : cases) {
        std::vector<int32_t> got;
        for (int32_t i = 0; i < EventObjectList_Count(c.type, c.subtype); ++i)
            got.push_back(EventObjectList_Get(c.type, c.subtype, i));
        EXPECT_EQ(got, c.objects) << c.type << "/" << c.subtype;
    }
}

// Indexes follow the list: A 0, P 1, C1 2, C2 3, D 4, B 5, Z 6. For event type 4 the subtype is
// the index of the other object, so E{4, 1, REC} is a collision with P.
TEST_F(World, CollisionHandlersReachDescendantsOfTheOtherObject) {
    using E = kiln::EventDesc;
    // A collides with P; P has C1 and C2, C1 has D. B (child of A) has no handlers; Z has its own
    // handler for C1, so neither C1 nor D comes from its P handler: D takes Z's C1 handler.
    Start({Obj("A", -1, {E{4, 1, REC}}), Obj("P", -1, {}), Obj("C1", 1, {}), Obj("C2", 1, {}),
           Obj("D", 2, {}), Obj("B", 0, {}), Obj("Z", -1, {E{4, 1, REC}, E{4, 2, HOOK}})},
          {});
    // Collects the other objects that o has a collision handler for. Trying 0 to 9 covers the
    // seven objects and the internal one behind them, so a handler spread too far would show up as
    // an extra key.
    auto keys = [](int32_t o) {
        std::vector<int32_t> k;
        for (int32_t s = 0; s < 10; ++s)
            if (Object_Get(o)->HasEvent(4, s)) k.push_back(s);
        return k;
    };
    EXPECT_EQ(keys(0), (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(keys(5), (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(keys(6), (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(Object_Get(6)->FindEvent(4, 2)->code->m_codeIndex, HOOK);
    // D (4) has C1 (2) and then P (1) above it. Z handles both, and the nearer one gives D its
    // handler, hence HOOK. C2 (3) has just P above it and so gets REC.
    EXPECT_EQ(Object_Get(6)->FindEvent(4, 4)->code->m_codeIndex, HOOK);
    EXPECT_EQ(Object_Get(6)->FindEvent(4, 3)->code->m_codeIndex, REC);
}

TEST_F(World, ParentCyclesAreCut) {
    using E = kiln::EventDesc;
    // 0 -> 1 -> 0 loops; 2 is its own parent; 3 hangs below the loop.
    Start({Obj("A", 1, {E{3, 0, REC}}), Obj("B", 0, {E{3, 2, REC}}), Obj("Self", 2, {}), Obj("Below", 1, {})},
          {});
    EXPECT_EQ(Object_Get(0)->parent, nullptr) << "the first object of the loop loses its parent";
    // Cutting one link is enough to open the loop, so B keeps A as its parent. Object 3 then still
    // inherits from both, through B the Step 2 handler and through A the plain Step, while A no
    // longer gets anything from B.
    EXPECT_EQ(Object_Get(1)->parent, Object_Get(0));
    EXPECT_EQ(Object_Get(2)->parent, nullptr);
    // Objects 0 to 3 and the internal object 4 exist, so 5 matches no ancestor. The question can
    // be answered with no just when the parent chain comes to an end, which it would not do if
    // object 2 were still its own parent.
    EXPECT_FALSE(Object_Get(2)->IsDescendantOf(5));
    EXPECT_TRUE(Object_Get(3)->IsDescendantOf(0));
    EXPECT_TRUE(Object_Get(3)->HasEvent(3, 0) && Object_Get(3)->HasEvent(3, 2));
    EXPECT_FALSE(Object_Get(0)->HasEvent(3, 2));
}

// ---------------------------------------------------------------------------------------------
// Instances and dispatch

TEST_F(World, CreationAndDestructionSendTheirEventsInOrder) {
    using E = kiln::EventDesc;
    Start({Obj("oA", -1, {E{14, 0, REC}, E{0, 0, REC}, E{1, 0, REC}, E{12, 0, REC}})}, {});
    // The expected ids are counted from the value after the room has started, so the test does not
    // depend on the last id the fixture writes into the data file.
    int32_t last = LastInstanceId;
    CInstance* a = Instance_Create(5, 6, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->id, last + 1);
    EXPECT_EQ(LastInstanceId, last + 1);
    EXPECT_EQ(FindInstanceById(a->id), a);
    // Construction values.
    EXPECT_EQ(a->xstart, 5.0f);
    EXPECT_EQ(a->yprevious, 6.0f);
    EXPECT_EQ(a->gravity_direction, 270.0f);
    EXPECT_EQ(a->image_blend, 0xFFFFFFu);
    for (int32_t k = 0; k < 12; ++k)
        EXPECT_EQ(a->alarm[k], -1);
    // The array has 12 alarms, 0 to 11. Asking for number 12 gives -1, the same answer as for an
    // alarm that is not running, instead of reading past the array.
    EXPECT_EQ(a->GetAlarm(12), -1);
    EXPECT_TRUE(a->flags & INST_DRAWN_BY_SEQUENCE);
    EXPECT_TRUE(a->flags & INST_CREATED);
    EXPECT_EQ(a->m_kind, OBJECT_KIND_INSTANCE);
    EXPECT_EQ(Object_Get(0)->instances.count, 1);
    {
        // Construction alone leaves the box to be computed (the collision tree may compute it as
        // soon as the room enters the instance).
        InstanceCollisionHooks saved = g_InstanceCollisionHooks;
        g_InstanceCollisionHooks = {};
        // The last argument false keeps the instance out of its object's list, so the count stays
        // at the 1 that a contributes.
        auto* bare = new CInstance(1, 2, 5, 0, false);
        EXPECT_TRUE(bare->flags & INST_BBOX_STALE);
        EXPECT_EQ(Object_Get(0)->instances.count, 1) << "not added when not asked";
        // No room and no id map holds this instance, so nothing else would free it. It goes while
        // the collision hooks are still empty, because they were empty when it was built.
        bare->DeletingDestructor();
        g_InstanceCollisionHooks = saved;
    }
    // Destroying sends the events and sets the flag but does not free the memory. The pointer a
    // stays usable until RemoveDestroyedInstances runs, and code in the middle of a frame can rely
    // on that.
    Instance_Destroy(a, true);
    EXPECT_TRUE(a->flags & INST_DESTROYED);
    EXPECT_EQ(FindInstanceById(a->id), a) << "still in the map until removed";
    Run_CurrentRoom->RemoveDestroyedInstances(false);
    // The id is worked out from last because the removal has freed a, which must not be read from
    // here on.
    EXPECT_EQ(FindInstanceById(last + 1), nullptr);
    EXPECT_EQ(Object_Get(0)->instances.count, 0);
    const std::vector<std::string> want = {
        "1:PreCreate:oA:" + std::to_string(last + 1), "1:Create:oA:" + std::to_string(last + 1),
        "1:Destroy:oA:" + std::to_string(last + 1), "1:CleanUp:oA:" + std::to_string(last + 1)};
    EXPECT_EQ(Log(), want) << "CleanUp once, not again at removal";
}

// Lookups by id answer what the map holds after every change: ids 1024 apart (which share a remembered
// answer) looked up in turn, a second instance under a taken id, and removals in either order.
TEST_F(World, LookupByIdFollowsEveryAddAndRemove) {
    Start({Obj("oA", -1, {})}, {});
    InstanceCollisionHooks saved = g_InstanceCollisionHooks;
    g_InstanceCollisionHooks = {};
    const int32_t id = 900000;
    // These instances are built outside the room and put into the id map by hand, so the test
    // decides the order of adding and removing. a and c share id 900000 on purpose, and b has
    // 901024.
    auto* a = new CInstance(0, 0, id, 0, false);
    auto* b = new CInstance(0, 0, id + 1024, 0, false);
    auto* c = new CInstance(0, 0, id, 0, false);
    // Asking before the first add gives the map a chance to remember "nothing" for this id. If
    // adding did not replace that answer, the lookups in the loop below would still get null.
    EXPECT_EQ(FindInstanceById(id), nullptr);
    InstanceIdMap_Add(a);
    InstanceIdMap_Add(b);
    // The two ids compete for one remembered answer, so taking them in turn makes each lookup
    // follow one for the other id. The second pass repeats that once both have been found before.
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(FindInstanceById(id), a);
        EXPECT_EQ(FindInstanceById(id + 1024), b);
    }
    InstanceIdMap_Add(c);
    EXPECT_EQ(FindInstanceById(id), a) << "the first added under an id is the one found";
    // Removing a must uncover c, which has been in the map under the same id all along. A
    // remembered a would be a pointer to an instance that the map no longer holds.
    InstanceIdMap_Remove(a);
    EXPECT_EQ(FindInstanceById(id), c);
    InstanceIdMap_Remove(c);
    EXPECT_EQ(FindInstanceById(id), nullptr);
    EXPECT_EQ(FindInstanceById(id + 1024), b);
    InstanceIdMap_Remove(b);
    EXPECT_EQ(FindInstanceById(id + 1024), nullptr);
    // They were never entered in the room, so the test frees them itself, after the map has let go
    // of them.
    for (CInstance* i : {a, b, c})
        i->DeletingDestructor();
    g_InstanceCollisionHooks = saved;
}

// Lookups by id give what a plain scan of the room gives at counts past the remembered answers' table
// and the map's buckets: instances made, destroyed and freed, deactivated, ids up to the last one there
// is, and ids no instance has.
TEST_F(World, LookupByIdMatchesAScanOfTheRoom) {
    Start({Obj("oA", -1, {})}, {});
    // The reference answer: a plain walk over both lists of the room with no map or remembered
    // answers involved. Destroyed instances are found as well as long as they have not been
    // removed, so the comparison is made after the removal.
    auto scan = [](int32_t id) -> CInstance* {
        for (RoomInstanceList* list : {&Run_CurrentRoom->active, &Run_CurrentRoom->deactivated})
            for (CInstance* i = list->first; i; i = i->roomNext)
                if (i->id == id) return i;
        return nullptr;
    };
    struct Round {
        int32_t firstId; // 0: the next id as it stands
        int32_t count;
    } rounds[] = {{0, 1}, {0, 700}, {0, 3000}, {INT32_MAX - 2999, 3000}};
    for (const Round& r : rounds) {
        // The room stores the last id handed out, not the next one, hence the minus one.
        if (r.firstId) Room_SetLastInstanceId(r.firstId - 1);
        const int32_t lo = LastInstanceId + 1;
        std::vector<CInstance*> made;
        for (int32_t k = 0; k < r.count; ++k)
            made.push_back(Instance_Create(static_cast<float>(k), 0, 0));
        // Compared in 64 bits because in the last round lo + count is INT32_MAX + 1 before the 1
        // is taken off, which would overflow an int32_t.
        ASSERT_EQ(int64_t{LastInstanceId}, int64_t{lo} + r.count - 1);
        for (size_t k = 0; k < made.size(); ++k) {
            // The two patterns overlap on purpose. Instance 1 is just destroyed, 2 is just
            // deactivated, and 7 is both, since 7 % 3 is 1 and 7 % 5 is 2.
            if (k % 3 == 1) Instance_Destroy(made[k], true);
            if (k % 5 == 2) made[k]->flags |= INST_DEACTIVATED;
        }
        Run_CurrentRoom->RemoveDestroyedInstances(false);
        // Moves the instances flagged as deactivated to the room's other list. They stay in the id
        // map, so a lookup must still find them there.
        Run_CurrentRoom->UpdateActiveLists();
        // INT32_MAX - 1024 and INT32_MAX lie 1024 apart and so share a remembered answer. In the
        // first three rounds no instance has either id; in the last round both are in the range
        // handed out.
        std::vector<int32_t> ids = {-1, 0, INT32_MIN, INT32_MAX, INT32_MAX - 1024};
        // The counter is 64 bits wide because in the last round the upper limit is INT32_MAX: an
        // int32_t could not pass it and the loop would not end. The start three below lo adds ids
        // from before the round.
        for (int64_t id = int64_t{lo} - 3; id <= int64_t{LastInstanceId}; ++id)
            ids.push_back(static_cast<int32_t>(id));
        for (int pass = 0; pass < 2; ++pass) { // the second pass takes the remembered answers
            // In the test below, wrong++ is evaluated just on a mismatch, so wrong counts them and
            // firstWrong keeps the first id. One summary replaces what could be thousands of
            // failure lines.
            int32_t wrong = 0, firstWrong = 0;
            for (int32_t id : ids)
                if (FindInstanceById(id) != scan(id) && !wrong++) firstWrong = id;
            EXPECT_EQ(wrong, 0) << r.count << " instances from " << lo << ", pass " << pass << ", first at "
                                << firstWrong;
        }
        // Both lists are emptied so that the next round starts from an empty map. The count of 0
        // also shows that neither way of removing leaves an entry behind.
        Run_CurrentRoom->RemoveAllDeactivated();
        Run_CurrentRoom->RemoveAllInstances();
        EXPECT_EQ(InstanceIdMap_Count(), 0);
    }
}

// Each way an instance is marked destroyed gets it freed by the next removal, though the removal before
// found nothing to free (and so may have been skipped since).
TEST_F(World, EveryDestructionReachesTheNextRemoval) {
    using E = kiln::EventDesc;
    // CleanUp is the one handler, so a single line is expected for each way, with or without the
    // Destroy event. Two lines would mean that both the destruction and the removal sent it.
    Start({Obj("oA", -1, {E{12, 0, REC}})}, {});
    struct Way {
        const char* name;
        std::function<void(CInstance*)> destroy;
    } ways[] = {
        {"destroy with events", [](CInstance* i) { Instance_Destroy(i, true); }},
        {"destroy without the Destroy event", [](CInstance* i) { Instance_Destroy(i, false); }},
        {"by target, with events", [](CInstance* i) { DestroyInstancesOfTarget(i, i, i->id, true, false); }},
        {"by target, without events",
         [](CInstance* i) { DestroyInstancesOfTarget(i, i, i->id, false, false); }},
        {"by object", [](CInstance* i) { DestroyInstancesOfTarget(i, i, 0, true, false); }},
        {"deactivated first",
         [](CInstance* i) {
             // The instance has to be in the deactivated list before it is destroyed, so that the
             // removal is shown to look there and not just among the active ones.
             i->flags |= INST_DEACTIVATED;
             Run_CurrentRoom->UpdateActiveLists();
             Instance_DestroyWithEvents(i);
         }},
        {"read back from a record that holds it destroyed",
         [](CInstance* i) {
             // The flag is set just long enough to be written into the record and is then cleared
             // on the live instance. Reading the record back sets it again without a call to any
             // of the destroy functions, so loading must also announce that there is something to
             // remove.
             IBuffer record;
             i->flags |= INST_DESTROYED;
             Instance_Serialise(i, &record);
             i->flags &= ~INST_DESTROYED;
             // Goes back to the start of the buffer, where the record just written begins.
             record.Seek(0, 0);
             Instance_Deserialise(i, &record, true);
         }},
    };
    for (const Way& w : ways) {
        CInstance* i = Instance_Create(0, 0, 0);
        const int32_t id = i->id;
        // Two removals with nothing to do bring about the state in which a further removal may be
        // skipped. The instance must survive them, and the destruction that follows must end that
        // state.
        for (int k = 0; k < 2; ++k)
            Run_CurrentRoom->RemoveDestroyedInstances(false);
        EXPECT_EQ(FindInstanceById(id), i) << w.name;
        Log().clear();
        w.destroy(i);
        Run_CurrentRoom->RemoveDestroyedInstances(false);
        EXPECT_EQ(FindInstanceById(id), nullptr) << w.name;
        EXPECT_EQ(Run_CurrentRoom->active.first, nullptr) << w.name;
        EXPECT_EQ(Run_CurrentRoom->deactivated.first, nullptr) << w.name;
        EXPECT_EQ(Log().size(), 1u) << w.name << ": CleanUp once";
    }
}

TEST_F(World, DispatchOnANonInstanceReportsAndStops) {
    using E = kiln::EventDesc;
    Start({Obj("oA", -1, {E{3, 0, REC}})}, {});
    // Object 0 does have a Step handler, so the event would run if dispatch looked at the object
    // index alone. What has to stop it is the kind of the object passed as self.
    ZPObjectBase* s = AllocObjectFromPool(0, DEFAULT_MEMBER_KIND, OBJECT_KIND_STRUCT, false);
    PerformEvent(AsSelf(s), AsSelf(s), 0, 3, 0);
    EXPECT_NE(Text().find("Attempt to dispatch event on non-instance object"), std::string::npos) << Text();
    EXPECT_TRUE(Log().empty()) << "the handler must not run on a struct";
    EXPECT_EQ(g_EventDepth, 0);
}

TEST_F(World, RecursionStopsAtThirtyTwoLevels) {
    using E = kiln::EventDesc;
    Start({Obj("oA", -1, {E{7, 10, HOOK}})}, {{0, 0, 0, 100001}});
    CInstance* a = FindInstanceById(100001);
    int depthSeen = 0;
    // The hook sends the event that called it, without a stop of its own, so the limit in
    // PerformEvent is what ends the test. Handler number n runs at depth n: 32 lines are logged,
    // the next call is refused with the message, and the depth counts back to 0 on the way out.
    g_Hook = [&](CInstance* self) {
        depthSeen = std::max(depthSeen, g_EventDepth);
        PerformEvent(self, self, 0, 7, 10);
    };
    PerformEvent(a, a, 0, 7, 10);
    EXPECT_EQ(Log().size(), 32u);
    EXPECT_EQ(depthSeen, 32);
    EXPECT_EQ(g_EventDepth, 0);
    EXPECT_NE(Text().find("PerformEvent recursion depth failure"), std::string::npos);
}

TEST_F(World, CurrentEventValuesNestAndNameTheDefiningObject) {
    using E = kiln::EventDesc;
    Start({Obj("oP", -1, {E{3, 0, HOOK}}), Obj("oC", 0, {E{7, 11, HOOK}})}, {{0, 0, 1, 100001}});
    CInstance* c = FindInstanceById(100001);
    std::vector<std::string> seen;
    // Notes the current event on entry and, for the Step, again after a nested event has returned.
    // The instance is an oC (1) but its Step comes from oP (0), so the values go 3/0/0, then
    // 7/11/1 inside, then back to 3/0/0.
    g_Hook = [&](CInstance* self) {
        seen.push_back(std::to_string(g_EventType) + "/" + std::to_string(g_EventNumber) + "/" +
                       std::to_string(g_EventObject));
        if (g_EventType == 3) {
            PerformEvent(self, self, 1, 7, 11);
            seen.push_back(std::to_string(g_EventType) + "/" + std::to_string(g_EventNumber) + "/" +
                           std::to_string(g_EventObject));
        }
    };
    // Set to known values first, so that the last check proves that the outermost call puts back
    // what it found.
    g_EventType = g_EventNumber = g_EventObject = 0;
    PerformInstanceEvent(c, c, 3, 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"3/0/0", "7/11/1", "3/0/0"}));
    EXPECT_EQ(g_EventType, 0);
}

TEST_F(World, PendingRoomChangeGatesEvents) {
    using E = kiln::EventDesc;
    kiln::ObjectDesc persistent = Obj("oKeep", -1, {E{2, 0, REC}, E{3, 0, REC}, E{12, 0, REC}});
    persistent.persistent = true;
    Start({Obj("oA", -1, {E{2, 0, REC}, E{3, 0, REC}, E{12, 0, REC}}), persistent},
          {{0, 0, 0, 100001}, {0, 0, 1, 100002}});
    // Room 0 is now waiting to be entered. Until then the ordinary instance gets CleanUp but no
    // Alarm or Step, while the persistent one, which goes along to the next room, also keeps its
    // Alarm.
    g_NewRoomRequest = 0;
    struct Case {
        int32_t id, type, sub;
        bool runs;
    };
    const Case cases[] = {{100001, 2, 0, false}, {100001, 3, 0, false}, {100001, 12, 0, true},
                          {100002, 2, 0, true},  {100002, 3, 0, false}, {100002, 12, 0, true}};
    for (const Case& c : cases) {
        Log().clear();
        CInstance* i = FindInstanceById(c.id);
        PerformEvent(i, i, i->object_index, c.type, c.sub);
        EXPECT_EQ(Log().size(), c.runs ? 1u : 0u) << c.id << " " << c.type;
    }
    // ResetWorld clears the request after it has ended the game, so it is withdrawn here to keep
    // that ending free of the gate.
    g_NewRoomRequest = -1;
}

TEST_F(World, PhasesSkipInstancesBornDuringThem) {
    using E = kiln::EventDesc;
    Start({Obj("oA", -1, {E{3, 0, HOOK}, E{2, 0, REC}, E{2, 1, REC}})}, {{0, 0, 0, 100001}});
    CInstance* a = FindInstanceById(100001);
    a->SetAlarm(0, 1);
    a->SetAlarm(1, 0);
    bool spawned = false;
    // The flag lets just the first Step create an instance. Without it every later Step would add
    // another and the expected log would not hold.
    g_Hook = [&](CInstance*) {
        if (!spawned) {
            spawned = true;
            Run_CurrentRoom->CreateInstance(0, 0, 0);
        }
    };
    HandleStepEvents(STEP_NORMAL);
    EXPECT_EQ(Log().size(), 1u) << "the instance made in the phase is not stepped by it";
    // Alarm 0 goes from 1 to 0 and rings, while alarm 1 already stands at 0 and just becomes -1.
    // The Step phase after it includes the new instance, which gives one line from before, one
    // alarm and two Steps.
    HandleAlarmEvents();
    HandleStepEvents(STEP_NORMAL);
    EXPECT_EQ(Log(), (std::vector<std::string>{"1:Step:oA:100001", "1:Alarm0:oA:100001", "1:Step:oA:100001",
                                               "1:Step:oA:" + std::to_string(LastInstanceId)}));
    EXPECT_EQ(a->alarm[1], -1) << "an alarm at 0 stops without ringing";
}

TEST_F(World, DeactivationIsQueuedAndAppliedByTheDeferredWork) {
    using E = kiln::EventDesc;
    Start({Obj("oA", -1, {E{3, 0, REC}})}, {{0, 0, 0, 100001}, {0, 0, 0, 100002}});
    CInstance* a = FindInstanceById(100001);
    // The second call finds the request already queued, so the count stays at 1. The Step phase
    // passes over the instance at once, even though it is moved to the other list only by
    // Run_ProcessDeferred.
    a->Deactivate();
    a->Deactivate();
    EXPECT_EQ(g_PendingActivation.count, 1);
    HandleStepEvents(STEP_NORMAL);
    EXPECT_EQ(Log(), (std::vector<std::string>{"1:Step:oA:100002"}));
    Run_ProcessDeferred();
    EXPECT_EQ(Run_CurrentRoom->active.count, 1);
    EXPECT_EQ(Run_CurrentRoom->deactivated.first, a);
    EXPECT_TRUE(a->flags & INST_IN_DEACTIVATED_LIST);
    EXPECT_EQ(Object_Get(0)->instances.count, 1);
    a->Activate();
    Run_ProcessDeferred();
    // A reactivated instance joins at the end of the active list and does not get its old place
    // back: 100001 stood before 100002 and now comes after it.
    EXPECT_EQ(Run_CurrentRoom->active.last, a);
    EXPECT_FALSE(a->flags & INST_IN_DEACTIVATED_LIST);
    EXPECT_EQ(Object_Get(0)->instances.count, 2);
}

TEST_F(World, OutsideRoomAndBroadcastEvents) {
    using E = kiln::EventDesc;
    Start({Obj("oO", -1, {E{7, 0, REC}, E{7, 1, REC}, E{7, 62, REC}, E{7, 65, REC}, E{7, 76, REC}})},
          {{0, 0, 0, 100001}});
    CInstance* a = FindInstanceById(100001);
    // Without a shape the position decides, strictly: x = room width is inside.
    const float xs[] = {640.0f, 640.5f, 700.0f, 100.0f, -1.0f};
    std::vector<std::string> seen;
    for (float x : xs) {
        Log().clear();
        a->x = x;
        HandleOutsideRoomEvents();
        std::string s;
        // A line such as "1:Other0:oO:100001" is cut to "Other0": the text from position 2 up to
        // the next colon. This holds while the frame number has one digit.
        for (const std::string& l : Log())
            s += l.substr(2, l.find(':', 2) - 2) + " ";
        seen.push_back(s);
    }
    // Event 0 comes when the instance crosses to the outside, at 640.5 and at -1. At 700 it was
    // outside already, so just event 1 repeats. The result of one call therefore depends on the
    // call before it.
    EXPECT_EQ(seen, (std::vector<std::string>{"", "Other0 Other1 ", "Other1 ", "", "Other0 Other1 "}));
    Log().clear();
    // The object has handlers for all three numbers, but 62 alone comes through, so the broadcast
    // chooses by number and not by whether a handler exists.
    for (int32_t sub : {62, 65, 76})
        BroadcastOtherEvent(sub);
    EXPECT_EQ(Log(), (std::vector<std::string>{"1:Other62:oO:100001"}));
}

// ---------------------------------------------------------------------------------------------
// Iteration over a target

std::vector<int32_t> Walk(int32_t target, bool deactivated, CInstance* self = nullptr) {
    // The target may be an object index, an instance id, -1 for self, -3 for everything or -4 for
    // nothing. Numbers that match nothing, such as 77, give an empty walk and no error.
    std::vector<int32_t> ids;
    InstanceIterator it;
    for (it.Begin(target, self, self, deactivated); CInstance* i = it.Current(); it.Next()) {
        ids.push_back(i->id);
        if (ids.size() > 20) break; // a walk that repeats entries never ends
    }
    return ids;
}

// What a with-loop over an object gathers is the walk's live instances, in the walk's order.
void ExpectGatherMatchesWalks() {
    // These are the three objects of IterationCoversDescendantsAndPendingChanges, so the helper
    // belongs to that world. It is called after each kind of change to compare both ways of
    // finding instances in the same state.
    for (int32_t target : {0, 1, 2}) {
        std::vector<int32_t> live;
        for (int32_t id : Walk(target, false))
            if (FindInstanceById(id)->IsLive()) live.push_back(id);
        CInstance* gathered[32];
        // The returned count is tested against the size of the buffer as well in the loop below,
        // so a count above 32 would not lead to reading past the array.
        const int n = g_WithInstances.gatherObject(target, gathered, 32);
        std::vector<int32_t> ids;
        for (int k = 0; k < n && k < 32; ++k)
            ids.push_back(gathered[k]->id);
        EXPECT_EQ(ids, live) << "object " << target;
    }
}

TEST_F(World, IterationCoversDescendantsAndPendingChanges) {
    Start({Obj("oP", -1, {}), Obj("oC", 0, {}), Obj("oOther", -1, {})},
          {{0, 0, 0, 100001}, {0, 0, 1, 100002}, {0, 0, 2, 100003}, {0, 0, 2, 100004}, {0, 0, 1, 100005}});
    EXPECT_EQ(Walk(0, false), (std::vector<int32_t>{100001, 100002, 100005}));
    EXPECT_EQ(Walk(1, false), (std::vector<int32_t>{100002, 100005}));
    EXPECT_EQ(Walk(-3, false), (std::vector<int32_t>{100001, 100002, 100003, 100004, 100005}));
    EXPECT_EQ(Walk(100004, false), (std::vector<int32_t>{100004}));
    EXPECT_EQ(Walk(-4, false), std::vector<int32_t>{});
    EXPECT_EQ(Walk(77, false), std::vector<int32_t>{});
    CInstance* self = FindInstanceById(100003);
    EXPECT_EQ(Walk(-1, false, self), (std::vector<int32_t>{100003}));
    // One instance leaves oP and two become children of it before the deferred work: each is found
    // once, after the object's own list, by a walk over the object and over its ancestor, also
    // behind an entry of the change list that does not match.
    FindInstanceById(100001)->ChangeObject(2);
    FindInstanceById(100003)->ChangeObject(1);
    FindInstanceById(100004)->ChangeObject(1);
    // 100003 and 100004 are still in oOther's own list at this point. They are found through the
    // list of pending changes, which is why they come after 100002 and 100005.
    EXPECT_EQ(Walk(1, false), (std::vector<int32_t>{100002, 100005, 100003, 100004}));
    // 100001 is still in oP's list until the deferred work runs, so the walk over object 0 still
    // meets it although it is on its way to oOther. Afterwards it shows up just in the walk over
    // object 2.
    EXPECT_EQ(Walk(0, false), (std::vector<int32_t>{100001, 100002, 100005, 100003, 100004}));
    ExpectGatherMatchesWalks();
    Run_ProcessDeferred();
    EXPECT_EQ(Walk(0, false), (std::vector<int32_t>{100002, 100005, 100003, 100004}));
    EXPECT_EQ(Walk(2, false), (std::vector<int32_t>{100001}));
    ExpectGatherMatchesWalks();
    // Deactivated instances come last with includeDeactivated; a reactivated one is found at once.
    FindInstanceById(100002)->Deactivate();
    FindInstanceById(100005)->Deactivate();
    Run_ProcessDeferred();
    EXPECT_EQ(Walk(0, false), (std::vector<int32_t>{100003, 100004}));
    EXPECT_EQ(Walk(0, true), (std::vector<int32_t>{100003, 100004, 100002, 100005}));
    ExpectGatherMatchesWalks();
    FindInstanceById(100005)->Activate();
    // The deferred work has not run since Activate, so 100005 is found through the pending
    // activations. 100002 stays deactivated and is left out.
    EXPECT_EQ(Walk(1, false), (std::vector<int32_t>{100003, 100004, 100005}));
    ExpectGatherMatchesWalks();
}

// ---------------------------------------------------------------------------------------------
// Input events

TEST_F(World, KeyboardEventsFollowTheInputState) {
    using E = kiln::EventDesc;
    // Subtype 0 is the event for no key held and subtype 1 the one for any key. The handlers for
    // keys 7 and 255 check codes outside the printable range.
    Start({Obj("oK", -1,
               {E{5, 0, REC}, E{5, 1, REC}, E{9, 1, REC}, E{10, 1, REC}, E{5, 65, REC}, E{9, 65, REC},
                E{10, 65, REC}, E{5, 7, REC}, E{9, 255, REC}})},
          {{0, 0, 0, 100001}});
    // Plays one input frame: log emptied, input delivered, state taken over by IO_Update, events
    // sent. The events see just what IO_Update has taken over, so it must stand between the other
    // two. The frame count rises at the end, and five frames keep it to one digit for the cut of
    // the names.
    auto frame = [](std::function<void()> input) {
        Log().clear();
        if (input) input();
        IO_Update();
        HandleKeyboardEvents();
        std::vector<std::string> names;
        for (const std::string& l : Log())
            names.push_back(l.substr(2, l.find(':', 2) - 2));
        ++g_FrameTiming.frameCount;
        return names;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(frame(nullptr), (V{"Key0"}));
    // Key 7 has a Keyboard handler but no line appears for it, and 255 gives its Key Press. The
    // events for any key follow those of the single keys.
    EXPECT_EQ(frame([] {
                  IO_OnKeyDown(65, 0, false);
                  IO_OnKeyDown(7, 0, false);
                  IO_OnKeyDown(255, 0, false);
              }),
              (V{"Key65", "Press65", "Press255", "Key1", "Press1"}));
    EXPECT_EQ(frame(nullptr), (V{"Key65", "Key1"}));
    // On release the frame already counts as having no key held, so Key0 comes together with the
    // Release events and not a frame later.
    EXPECT_EQ(frame([] {
                  IO_OnKeyUp(65, 0);
                  IO_OnKeyUp(255, 0);
                  IO_OnKeyUp(7, 0);
              }),
              (V{"Release65", "Key0", "Release1"}));
    EXPECT_EQ(frame(nullptr), (V{"Key0"}));
}

TEST_F(World, MouseEventsWithoutAPointTestReachEveryListedInstance) {
    using E = kiln::EventDesc;
    // Handlers 6/13 and 6/0 are there to stay silent: neither appears among the expected names.
    Start({Obj("oM", -1,
               {E{6, 12, REC}, E{6, 13, REC}, E{6, 53, REC}, E{6, 50, REC}, E{6, 60, REC}, E{6, 0, REC}})},
          {{0, 0, 0, 100001}});
    IO_Update(); // the first input frame starts from the current state
    IO_OnMouseDown(1, 0, 0);
    IO_OnMouseDown(2, 0, 0);
    IO_OnMouseWheelUp();
    IO_Update();
    HandleMouseEvents();
    // EventShort has no case for the mouse type, so the names take its fallback form with type and
    // number, as in Event6.12.
    std::vector<std::string> names;
    for (const std::string& l : Log())
        names.push_back(l.substr(2, l.find(':', 2) - 2));
    // Pressed twice: Mouse 12 twice; the button events at the pointer need a shape (none here).
    EXPECT_EQ(names,
              (std::vector<std::string>{"Event6.12", "Event6.53", "Event6.12", "Event6.50", "Event6.60"}));
}

// ---------------------------------------------------------------------------------------------
// Names and the error path

TEST(EventNames, Texts) {
    struct Case {
        int32_t type, sub;
        const char* text;
    };
    // The Step text begins with a space and has the number joined to it, which explains the two
    // spaces in "of  Step Event0" in the error test below. A collision uses the same text with the
    // object's name, and 999 has no object.
    const Case cases[] = {
        {0, 0, "Create Event"},
        {2, 3, "Alarm Event for alarm 3"},
        {3, 1, " Step Event1"},
        {4, 999, " Step Event<undefined>"},
        {5, 65, "Keyboard Event for A-key Key"},
        {9, 112, "Key Press Event for F1 Key"},
        {10, 100, "Key Release Event for Keypad-4 Key"},
        {5, 0, "Keyboard Event for <no key> Key"},
        {5, 200, "Keyboard Event for <unknown> Key"},
        {6, 10, "Mouse Event for Mouse Enter"},
        {6, 23, "Mouse Event for Joystick 1 Button 3"},
        {6, 56, "Mouse Event for Glob Left Released"},
        {7, 62, "Async Event: HTTP"},
        {7, 59, "Other Event: <unknown>"},
        {7, 12, "Other Event: User Defined 2"},
        {7, 45, "Other Event: Outside View 5"},
        {8, 64, "Draw Event"},
        {12, 0, "<Unknown Event>"},
        {14, 0, "PreCreate Event"},
        {100000, 0, "<Unknown Event>"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(GetEventName(c.type, c.sub), c.text) << c.type << "/" << c.sub;
}

TEST_F(World, ScriptErrorInAnEventNamesTheEventAndEndsTheGame) {
    using E = kiln::EventDesc;
    Start({Obj("oBad", -1, {E{3, 0, FAIL}})}, {{0, 0, 0, 100001}});
    EventNames_InstallErrorHooks();
    g_ErrorDialogOff = true; // -headless
    ManualClock clock{0};
    SetClockSource(&clock);
    int frames = 0;
    // The error must clear g_Running within the first frame. The limit of 5 makes a failure of
    // that show as a wrong count and not as a test that hangs.
    while (g_Running && frames < 5) {
        RunnerFrame();
        ++frames;
    }
    // The clock is a local variable, so the runner must let go of it before the test returns.
    SetClockSource(nullptr);
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(Log().size(), 1u);
    EXPECT_NE(
        Text().find("ERROR!!! :: ERROR in\naction number 1\nof  Step Event0\nfor object oBad:\n\n\nboom"),
        std::string::npos)
        << Text();
    EXPECT_EQ(g_ExitCode, 1) << "a fatal error ends the process with a failure code";
}

TEST_F(World, RoomRequestsFromTheBuiltins) {
    Start({Obj("oA", -1, {})}, {{0, 0, 0, 100001}});
    CInstance* a = FindInstanceById(100001);
    // Calls a built-in by name with real arguments. The values are given their full size before
    // pointers to them are taken, because growing the vector would move them and leave the
    // pointers dangling.
    auto call = [&](const char* name, std::vector<double> args) {
        int32_t idx = -1;
        EXPECT_TRUE(FindFunctionIndex(name, &idx)) << name;
        std::vector<RValue> values(args.size());
        std::vector<RValue*> ptrs;
        for (size_t k = 0; k < args.size(); ++k) {
            InitReal(&values[k], args[k]);
            ptrs.push_back(&values[k]);
        }
        RValue r;
        InitUnsetValue(&r);
        CallBuiltinByIndex(a, a, r, static_cast<int>(args.size()), idx, ptrs.data());
        return r;
    };
    struct Case {
        const char* name;
        std::vector<double> args;
        int32_t request;
        const char* error;
    };
    // The world has one room, so it is both first and last: next and previous have nowhere to go,
    // and a restart asks for room 0.
    const Case cases[] = {
        {"room_goto", {7}, -400, "Unexisting room number: 7"},
        {"room_goto_next", {}, -400, "Moving to next room after the last room."},
        {"room_goto_previous", {}, -400, "Moving to previous room before the first room."},
        {"room_restart", {}, 0, nullptr},
        {"game_restart", {}, -200, nullptr},
    };
    for (const Case& c : cases) {
        // The case before may have left an error and a request behind. Both are cleared so that
        // each row shows its own effect.
        ScriptError_Reset();
        g_NewRoomRequest = -1;
        call(c.name, c.args);
        EXPECT_EQ(g_NewRoomRequest, c.request) << c.name;
        if (c.error) {
            EXPECT_NE(Text().find(c.error), std::string::npos) << c.name;
        }
    }
    g_NewRoomRequest = -100;
    call("room_goto", {0});
    EXPECT_EQ(g_NewRoomRequest, -100) << "no room change while the game ends";
    g_NewRoomRequest = -1;
    EXPECT_EQ(call("room_next", {0}).val, -1.0);
    EXPECT_EQ(call("room_previous", {0}).val, -1.0);
    ScriptError_Reset();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Built-in variables

namespace {

// Looks the variable up by name for every read. An unknown name fails the test with that name but
// does not stop it.
RValue ReadVar(CInstance* i, const char* name, int index = 0) {
    RValue out;
    InitUnsetValue(&out);
    int32_t id = BuiltinVariable_Find(name);
    EXPECT_GE(id, 0) << name;
    GetBuiltinVariable(i, id, index, &out);
    return out;
}

bool WriteVar(CInstance* i, const char* name, double v, int index = 0) {
    RValue in;
    InitReal(&in, v);
    return SetBuiltinVariable(i, BuiltinVariable_Find(name), index, &in);
}

TEST_F(World, BuiltinVariableBlocksKeepTheirOrder) {
    Start({Obj("oA", -1, {})}, {});
    // The instance block comes first (90 names), then the global block.
    struct Case {
        const char* name;
        int32_t id;
    };
    // An id is the position in the table, so adding or moving a name shifts all ids after it. The
    // rows sample both blocks, with 89 and 90 on either side of the border.
    const Case cases[] = {{"x", 0},
                          {"gravity_direction", 12},
                          {"alarm", 16},
                          {"mask_index", 40},
                          {"async_load", 53},
                          {"phy_rotation", 55},
                          {"webgl_enabled", 85},
                          {"drawn_by_sequence", 89},
                          {"argument_relative", 90},
                          {"argument15", 107},
                          {"room", 115},
                          {"instance_id", 132},
                          {"view_camera", 156},
                          {"audio_bus_main", 190}};
    for (const Case& c : cases)
        EXPECT_EQ(BuiltinVariable_Find(c.name), c.id) << c.name;
    EXPECT_EQ(InstanceBuiltinCount, 90);
}

TEST_F(World, OnlyTheMotionPhysicsRowsTakeWrites) {
    Start({Obj("oA", -1, {})}, {});
    struct Case {
        const char* name;
        bool writable;
    };
    const Case cases[] = {
        {"phy_rotation", true}, {"phy_active", true}, {"phy_mass", false}, {"phy_col_normal_y", false}};
    for (const Case& c : cases) {
        int32_t id = BuiltinVariable_Find(c.name);
        ASSERT_GE(id, 0) << c.name;
        EXPECT_EQ(g_BuiltinVariables[id].hasSetter != 0, c.writable) << c.name;
    }
}

TEST_F(World, InstanceVariablesReadAndWriteTheInstance) {
    using E = kiln::EventDesc;
    Start({Obj("oA", -1, {E{7, 6, REC}, E{7, 9, REC}})}, {{10, 20, 0, 100001}});
    CInstance* a = FindInstanceById(100001);
    // alarm: indexes outside 0..11 mean alarm 0.
    EXPECT_TRUE(WriteVar(a, "alarm", 7.9, 12));
    // Index 12 falls back to alarm 0, and 7.9 is cut to 7, not rounded to 8.
    EXPECT_EQ(a->alarm[0], 7);
    EXPECT_EQ(ReadVar(a, "alarm", -1).val, 7.0);
    // Flags: visible rounds (0.4 clears, -1 sets); timeline_running needs above 0.5 after rounding.
    struct FlagCase {
        const char* name;
        double value;
        uint32_t bit;
        bool set;
    };
    const FlagCase flags[] = {{"visible", 0.4, INST_VISIBLE, false},
                              {"visible", -1, INST_VISIBLE, true},
                              {"timeline_running", 0.5, INST_TIMELINE_RUNNING, false},
                              {"timeline_running", 0.6, INST_TIMELINE_RUNNING, true},
                              {"persistent", 1, INST_PERSISTENT, true}};
    for (const FlagCase& f : flags) {
        WriteVar(a, f.name, f.value);
        EXPECT_EQ((a->flags & f.bit) != 0, f.set) << f.name << " " << f.value;
    }
    // Speeds keep direction and speed consistent.
    WriteVar(a, "hspeed", 3);
    WriteVar(a, "vspeed", -4);
    // The speed is the root of 3 * 3 + 4 * 4, which is 5. Y grows downwards, so a vspeed of -4
    // points up and the direction is the angle of (3, 4), about 53.13 degrees.
    EXPECT_EQ(a->speed, 5.0f);
    EXPECT_NEAR(a->direction, 53.13f, 0.01f);
    WriteVar(a, "direction", -90);
    // Directions are brought into one turn: -90 + 360 = 270.
    EXPECT_EQ(a->direction, 270.0f);
    // id is an instance ref; x goes through SetPosition.
    RValue id = ReadVar(a, "id");
    EXPECT_EQ(id.kind, static_cast<uint32_t>(KIND_REF));
    // The upper 32 bits hold the tag of an instance reference and the lower 32 bits the id itself.
    EXPECT_EQ(static_cast<uint64_t>(id.v64), (0x4000001ull << 32) | 100001u);
    WriteVar(a, "x", 50);
    EXPECT_EQ(a->x, 50.0f);
    // A path setter makes the path state: path_scale then reads its field (0), not the default 1.
    EXPECT_EQ(ReadVar(a, "path_scale").val, 1.0);
    WriteVar(a, "path_speed", 2);
    EXPECT_EQ(ReadVar(a, "path_scale").val, 0.0);
    // Global block: the room's instances, lives and health at zero send their events once.
    EXPECT_EQ(ReadVar(a, "instance_count").val, 1.0);
    EXPECT_EQ(ReadVar(a, "instance_id", 0).val, 100001.0);
    // One instance exists, so index 1 is past the end and gives -4, the value that stands for no
    // instance.
    EXPECT_EQ(ReadVar(a, "instance_id", 1).val, -4.0);
    WriteVar(a, "lives", 1);
    // Lives going from 1 to 0 sends event 6, and going on from 0 to -1 sends nothing more. Health
    // sends event 9 at 0, while 0.5 is still above it.
    WriteVar(a, "lives", 0);
    WriteVar(a, "lives", -1);
    WriteVar(a, "health", 5);
    WriteVar(a, "health", 0.5);
    WriteVar(a, "health", 0);
    std::vector<std::string> names;
    for (const std::string& l : Log())
        names.push_back(l.substr(2, l.find(':', 2) - 2));
    EXPECT_EQ(names, (std::vector<std::string>{"Other6", "Other9"}));
    // StartWorld sets no room size, so this is the builder's default for a room and not the 320 of
    // the game description.
    EXPECT_EQ(ReadVar(a, "room_width").val, 640.0);
    EXPECT_FALSE(WriteVar(a, "room_speed", 0.4));
    EXPECT_NE(Text().find("Trying to set the room speed to a value <= 0."), std::string::npos);
}

TEST_F(World, VariableAccessByTargetReachesInstances) {
    Start({Obj("oP", -1, {}), Obj("oC", 0, {})}, {{0, 0, 1, 100001}, {0, 0, 0, 100002}});
    int32_t xId = BuiltinVariable_Find("x");
    RValue v;
    InitReal(&v, 9);
    // An object target writes every instance of the object and its descendants.
    EXPECT_TRUE(SetVariableByIdChecked(0, xId, 0, &v));
    EXPECT_EQ(FindInstanceById(100001)->x, 9.0f);
    EXPECT_EQ(FindInstanceById(100002)->x, 9.0f);
    RValue out;
    InitUnsetValue(&out);
    // Here the target is an instance id, so one instance is read. The same kind of call with a
    // small number would mean an object.
    EXPECT_TRUE(GetVariableById(100001, xId, 0, &out, false, false));
    EXPECT_EQ(out.val, 9.0);
    // A with-statement over the parent visits both.
    WithIterator it{};
    // Both start as null, as if the with-statement stood outside any instance. WithBegin sets self
    // to the first instance it finds.
    CInstance* self = nullptr;
    CInstance* other = nullptr;
    std::vector<int32_t> ids;
    RValue target;
    InitReal(&target, 0);
    if (WithBegin(&it, self, other, target) > 0) {
        // The first instance is already in self when WithBegin returns above 0, so the body runs
        // before the first WithNext. A plain while loop would miss that instance.
        do
            ids.push_back(self->id);
        while (WithNext(&it, self));
    }
    // These two calls stand outside the if, so the iterator is also closed when nothing was
    // gathered.
    WithEnd(&it, self, other);
    WithCleanup(&it);
    // The test is about which instances are visited, not about their order.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int32_t>{100001, 100002}));
}

} // namespace
