// Timelines: the TMLN chunk through the runner's loader (and its refusal of damaged tables), the
// moment list operations, the per-frame advance forwards, backwards, looped and at fractional speeds,
// the current-event values while a moment runs, and the timeline builtins.
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Script/Script_Main.h"
#include "Files/Timeline/Timeline.h"
#include "builder/Builder_Timelines.h"
#include "objects/objects_support.h"
#include "support/call_builtin.h"
#include "values/values_support.h"
#include <chrono>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>

using namespace objects_test;

namespace {

// Raised by Ticks before each advance, so the first advance of a test is tick 1.
int g_Tick = 0;
// A code moment adds its timeline too: "3:2@1" is tick 3, the moment at time 2, timeline 1. Script
// moments are recorded as "script:", the event type and the event number.
std::vector<std::string> g_Runs;        // "<tick>:<event_number>"
std::function<void(CInstance*)> g_Hook; // run by every moment after it is recorded

// The code body shared by the moments that GameFile builds with code. It records the run before
// calling the hook, so the entry is there even when the hook deletes the timeline.
void Moment(CInstance* self, CInstance*) {
    KWL_EVENT_BEGIN("kwl_Timeline_moment");
    EXPECT_EQ(g_EventType, EVENT_TIMELINE_MOMENT);
    g_Runs.push_back(std::to_string(g_Tick) + ":" + std::to_string(g_EventNumber) + "@" +
                     std::to_string(g_EventObject));
    if (g_Hook) g_Hook(self);
}
// Stands in for a compiled script. It leaves result as it came and checks that a moment passes no
// arguments.
RValue& ScriptMoment(CInstance* self, CInstance* other, RValue& result, int argc, RValue**) {
    EXPECT_EQ(argc, 0);
    g_Runs.push_back("script:" + std::to_string(g_EventType) + ":" + std::to_string(g_EventNumber));
    return result;
}

// Filled on first use and then left alone. The order matters: MOMENT refers to entry 0, and
// ScriptMomentsRunTheirScript takes entry 1 by its position.
CompiledTable& Table() {
    static CompiledTable t;
    if (t.entries.empty())
        t.entries = {EventEntry("kwl_Timeline_moment", Moment),
                     ScriptEntry("kwl_Script_onMoment", ScriptMoment)};
    return t;
}
// Index of the moment code in the names that GameFile hands to GameWithCode.
constexpr int32_t MOMENT = 0;

// Describes a timeline whose moments share one code body. Times keep the order given, so a caller
// can describe an unsorted timeline.
kiln::TimelineDesc Timeline(const char* name, std::vector<int32_t> times) {
    kiln::TimelineDesc t;
    t.name = name;
    for (int32_t time : times)
        t.moments.push_back({time, MOMENT});
    return t;
}

// Builds a data file with one room holding two instances of one object. Tests set just the first
// running, so a moment run for the second would appear as an extra entry in g_Runs.
std::vector<uint8_t> GameFile(const std::vector<kiln::TimelineDesc>& timelines) {
    kiln::GameDescription g = GameWithCode(Table().Names());
    g.roomOrder = {0};
    kiln::WorldDescription w;
    kiln::ObjectDesc o;
    o.name = "oRunner";
    w.objects = {o};
    kiln::RoomDesc r;
    r.name = "rTimelines";
    r.instances = {{0, 0, 0, 100001}, {0, 0, 0, 100002}};
    w.rooms = {r};
    return kiln::BuildDataFile(g, w, timelines);
}

// Makes a timeline reference with the same type value that BuiltinsEditTheTable expects from
// timeline_add.
RValue TimelineRef(int32_t index) {
    return Ref(0x1000007, index);
}

// Start loads a game and enters its room, Run puts an instance on a timeline, and Ticks drives the
// advance. Tests that loop over cases call ResetWorld between them, so that Start can load again.
class Timelines : public ::testing::Test {
  protected:
    TErrStreamConsole out;
    tagIConsole* savedOut = nullptr;
    void SetUp() override {
        QuietRunner();
        savedOut = OutputConsole;
        OutputConsole = &out;
        Table().Install();
        RegisterAllBuiltins();
        g_Runs.clear();
        g_Hook = nullptr;
        g_Tick = 0;
    }
    void TearDown() override {
        ResetWorld();
        TimeLine_FreeAll();
        Script_Free();
        OutputConsole = savedOut;
        Code_SetCompiledCodeLink(nullptr);
        g_ConsoleStdoutOff = false;
        g_Running = false;
        ScriptError_Reset();
        // A hook may capture locals of the test by reference, so it must not be kept once the test
        // has ended.
        g_Hook = nullptr;
    }
    // Loads the timelines with a room of two instances and starts the room.
    void Start(const std::vector<kiln::TimelineDesc>& timelines) {
        ASSERT_TRUE(LoadGame(GameFile(timelines))) << GameData_LastError();
        g_Running = true;
        // No room change is pending. With a request outstanding, moments would not run.
        g_NewRoomRequest = -1;
        Run_InitSystems();
        ASSERT_NE(Run_CurrentRoom, nullptr);
        first = Run_CurrentRoom->active.first;
    }
    // Sets an instance running a timeline.
    static void Run(CInstance* i, int32_t timeline, float position, float speed, bool loop) {
        PathTimelineState* s = i->PathState();
        s->timeline_index = timeline;
        s->timeline_position = position;
        // The advance plays what lies between the previous position and the current one. Making
        // them equal means that a test starts without a jump still to be played.
        s->timelinePositionPrevious = position;
        s->timeline_speed = speed;
        i->flags |= INST_TIMELINE_RUNNING;
        // Sets the bit but does not clear it when loop is false. This relies on an instance that
        // was not looping before, as a freshly loaded one is.
        if (loop) i->flags |= INST_TIMELINE_LOOP;
    }
    // Advances timelines alone, without the rest of the frame.
    void Ticks(int n) {
        for (int k = 0; k < n; ++k) {
            ++g_Tick;
            HandleTimelines();
        }
    }
    CInstance* first = nullptr;
};

// ---------------------------------------------------------------------------------------------
// The TMLN chunk

TEST_F(Timelines, ChunkBuildsTheTableWithEmptySlotsAndNames) {
    kiln::TimelineDesc gap;
    // An absent timeline still takes its slot in the table, so the one after it keeps index 2.
    gap.present = false;
    kiln::TimelineDesc noEvents = Timeline("tlQuiet", {});
    // Two ways of having nothing to run: the moment at 4 has no event list at all, while the one
    // at 9 has an event whose code index is -1.
    noEvents.moments = {{4, kiln::MomentDesc::kNoEvents}, {9, -1}};
    Start({Timeline("tlIntro", {0, 3, 30}), gap, noEvents});

    EXPECT_EQ(TimeLine_Count(), 3);
    // Counts the filled slots, while TimeLine_Count includes the gap.
    EXPECT_EQ(TimeLine_CountExisting(), 2);
    EXPECT_FALSE(TimeLine_Exists(1));
    EXPECT_STREQ(TimeLine_GetName(1), "<undefined>");
    EXPECT_STREQ(TimeLine_GetName(7), "<undefined>");
    EXPECT_STREQ(TimeLine_GetName(0), "tlIntro");
    EXPECT_EQ(TimeLine_FindByName("tlQuiet"), 2);
    EXPECT_EQ(TimeLine_FindByName("TLQUIET"), -1);
    CTimeLine* intro = TimeLine_Get(0);
    ASSERT_NE(intro, nullptr);
    EXPECT_EQ(intro->GetMomentCount(), 3);
    EXPECT_EQ(intro->GetMomentTime(2), 30);
    // An index past the end gives time 0, and below, index -1 gives an empty handler. Time 0 is
    // also a real moment time, so it does not prove that a moment exists.
    EXPECT_EQ(intro->GetMomentTime(3), 0);
    EXPECT_TRUE(TimelineHandler_IsEmpty(intro->GetMomentHandler(-1)));
    ASSERT_NE(TimelineHandler_Event(intro->GetMomentHandler(1)), nullptr);
    EXPECT_NE(TimelineHandler_Event(intro->GetMomentHandler(1))->code, nullptr);
    // A moment without an event list has no handler; an action without code has no code unit.
    CTimeLine* quiet = TimeLine_Get(2);
    EXPECT_TRUE(TimelineHandler_IsEmpty(quiet->GetMomentHandler(0)));
    EXPECT_EQ(TimelineHandler_Event(quiet->GetMomentHandler(1))->code, nullptr);
    // Room for each slot, though just two are filled: the ids are 0 and 2, with the gap left out.
    int32_t ids[3];
    ASSERT_EQ(TimeLine_CollectIds(ids), 2);
    EXPECT_EQ(ids[1], 2);
    EXPECT_TRUE(TimeLine_Prepare());
    // Running a moment without a handler does nothing.
    Run(first, 2, 4, 1, false);
    // From position 4 at speed 1 this tick passes the moment at 4, so the empty handler is really
    // reached.
    Ticks(1);
    EXPECT_TRUE(g_Runs.empty());
}

// Counts and offsets from a damaged file are checked before anything is sized or read from them.
TEST_F(Timelines, DamagedChunksAreRefused) {
    std::vector<uint8_t> good = GameFile({Timeline("tlA", {1, 2})});
    // Finds the chunk by its tag. Zero can stand for not found because the tag is not at the very
    // start of the file.
    size_t tag = 0;
    for (size_t k = 0; k + 4 <= good.size(); ++k)
        if (memcmp(&good[k], "TMLN", 4) == 0) tag = k;
    ASSERT_NE(tag, 0u);
    // Skips the four bytes of the tag and the four of the length. The payload starts with the
    // timeline count, and the offset of the first record follows.
    const size_t payload = tag + 8;
    uint32_t record;
    // The offset counts from the start of the file, so it can index the bytes directly. In the
    // record, the name offset comes first and the moment count four bytes later.
    memcpy(&record, &good[payload + 4], 4);
    // Each row overwrites one 32-bit number at a position in the file, leaving the rest of the
    // file as it was.
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
    } cases[] = {
        {"timeline count beyond the chunk", payload, 0x10000000u},
        {"record offset outside the file", payload + 4, 0xFFFFFFF0u},
        {"moment count beyond the file", record + 4, 0x20000000u},
        {"moment count that wraps the size", record + 4, 0xFFFFFFFFu},
        {"name outside the file", record, 0xFFFFFF00u},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        memcpy(&bad[c.at], &c.value, 4);
        // The result is ignored, as this load may fail on the damaged chunk. What counts is the
        // direct call to the chunk loader below, which reads from the same image.
        LoadGame(bad);
        const uint8_t* chunk = nullptr;
        uint32_t length = 0;
        ASSERT_TRUE(GameData_FindChunk("TMLN", &chunk, &length));
        EXPECT_FALSE(TimeLine_LoadChunk(chunk, length, g_GameData.image, g_GameData.size)) << c.what;
        // A refusal must leave no half-built table behind.
        EXPECT_EQ(TimeLine_Count(), 0) << c.what;
        ResetWorld();
    }
    // The undamaged file loads after the refusals, so they left nothing that gets in the way.
    ASSERT_TRUE(LoadGame(good));
    EXPECT_EQ(TimeLine_Get(0)->GetMomentCount(), 2);
}

// ---------------------------------------------------------------------------------------------
// The moment list

TEST_F(Timelines, ScriptMomentsStaySortedAndPaired) {
    // A timeline on its own, outside the table. When it is empty, the two searches give 0, which
    // is its count, and -1: one past the end and one before the start.
    CTimeLine tl;
    EXPECT_EQ(tl.FirstMomentAtOrAfter(5), 0);
    EXPECT_EQ(tl.LastMomentAtOrBefore(5), -1);
    // Added out of order, with script index t + 1, so that a time and a handler that were moved
    // separately would no longer match.
    for (int32_t t : {50, 10, 30, 0})
        tl.AddScriptMoment(t, t + 1);
    ASSERT_EQ(tl.GetMomentCount(), 4);
    for (int32_t i = 0; i < 4; ++i) {
        int32_t t = tl.GetMomentTime(i);
        EXPECT_EQ(t, std::vector<int32_t>({0, 10, 30, 50})[i]);
        EXPECT_EQ(TimelineHandler_Script(tl.GetMomentHandler(i)), t + 1) << "paired at " << i;
    }
    EXPECT_EQ(tl.FindMoment(30), 2);
    EXPECT_EQ(tl.FindMoment(31), -1);
    // Positions may be fractional. 10.5 lies between 10 and 30 and gives index 2, and 51 lies past
    // the last moment and gives the count, 4.
    EXPECT_EQ(tl.FirstMomentAtOrAfter(10.5), 2);
    EXPECT_EQ(tl.FirstMomentAtOrAfter(51), 4);
    EXPECT_EQ(tl.LastMomentAtOrBefore(29.9), 1);
    EXPECT_EQ(tl.LastMomentAtOrBefore(-0.5), -1);
    // Replaces the handler of an existing moment without adding one.
    tl.SetScriptMoment(30, 99);
    EXPECT_EQ(TimelineHandler_Script(tl.GetMomentHandler(2)), 99);
    // Script moments keep their index whatever its value; they never read as an event.
    tl.AddScriptMoment(70, -5);
    EXPECT_TRUE(TimelineHandler_IsScript(tl.GetMomentHandler(4)));
    EXPECT_EQ(TimelineHandler_Script(tl.GetMomentHandler(4)), -5);
    EXPECT_EQ(TimelineHandler_Event(tl.GetMomentHandler(4)), nullptr);
    tl.RemoveMoment(70);
    tl.RemoveMoment(10);
    tl.RemoveMoment(60); // past the last: nothing
    tl.RemoveMoment(31); // no such time: nothing
    // Of 0, 10, 30, 50 and 70, removing 70 and 10 leaves 0, 30 and 50. The handlers must have
    // moved with them: 30 keeps its replaced script 99 and 50 keeps 51.
    ASSERT_EQ(tl.GetMomentCount(), 3);
    EXPECT_EQ(tl.GetMomentTime(1), 30);
    EXPECT_EQ(TimelineHandler_Script(tl.GetMomentHandler(1)), 99);
    EXPECT_EQ(TimelineHandler_Script(tl.GetMomentHandler(2)), 51);
    tl.Clear();
    EXPECT_EQ(tl.GetMomentCount(), 0);
}

// ---------------------------------------------------------------------------------------------
// The per-frame advance

struct AdvanceCase {
    const char* name;
    std::vector<int32_t> moments;
    // The previous position is given separately so that a case can start with a gap still to be
    // played.
    float position, previous, speed;
    bool loop;
    int ticks;
    std::vector<std::string> runs; // "<tick>:<time>@0"
    float finalPosition;
};

// Forwards, a tick runs moments from the old position up to but not including the new one: at
// speed 2 from 0 it runs 0 and 1, then 2 and 3. Backwards the same holds the other way round: 20
// runs on the tick that goes from 20 to 19. With loop, going past the last moment continues at 0,
// and going below 0 continues at the last moment. For example, 30 runs as the position leaves it,
// and 0 runs on the next tick.
TEST_F(Timelines, AdvanceRunsThePassedMoments) {
    const AdvanceCase cases[] = {
        {"forwards from 0", {0, 3}, 0, 0, 1, false, 5, {"1:0@0", "4:3@0"}, 5},
        {"loop at the last moment", {0, 30}, 29, 29, 1, true, 3, {"2:30@0", "3:0@0"}, 1},
        {"backwards", {10, 20, 30}, 25, 25, -1, false, 17, {"6:20@0", "16:10@0"}, 8},
        {"backwards loop", {0, 5}, 0, 0, -1, true, 2, {"1:0@0", "2:5@0"}, 4},
        {"half speed", {1}, 0, 0, 0.5f, false, 3, {"3:1@0"}, 1.5f},
        {"double speed passes two", {0, 1, 2, 3}, 0, 0, 2, false, 2, {"1:0@0", "1:1@0", "2:2@0", "2:3@0"}, 4},
        {"speed 0 plays a jump", {1, 2, 3}, 3, 0, 0, false, 2, {"1:1@0", "1:2@0"}, 3},
        {"finished keeps advancing", {0}, 0, 0, 1, false, 3, {"1:0@0"}, 3},
        {"no number as speed", {0, 1, 2}, 1, 1, std::nanf(""), true, 3, {}, 1},
    };
    for (const AdvanceCase& c : cases) {
        Start({Timeline("tl", c.moments)});
        Run(first, 0, c.position, c.speed, c.loop);
        // Run has made both positions equal, so the case's own previous value has to be set after
        // it.
        first->pathTimeline->timelinePositionPrevious = c.previous;
        g_Runs.clear();
        // Tick numbers in the expected runs count from 1 in each case.
        g_Tick = 0;
        Ticks(c.ticks);
        EXPECT_EQ(g_Runs, c.runs) << c.name;
        EXPECT_FLOAT_EQ(first->pathTimeline->timeline_position, c.finalPosition) << c.name;
        ResetWorld();
    }
}

TEST_F(Timelines, MomentsSeeTheirEventValuesAndKeepPositionsTheySet) {
    // The timeline under test is the second one, so the event object recorded by its moments is 1
    // and cannot be mistaken for a default 0.
    Start({Timeline("tlA", {}), Timeline("tlB", {2, 10, 11})});
    // Values of an outer event, unlike those of a moment. They have to be back in place after the
    // advance.
    g_EventType = 3;
    g_EventNumber = 1;
    g_EventObject = 7;
    Run(first, 1, 0, 1, false);
    // Changes the position while the advance is under way, and just once, at time 2.
    g_Hook = [](CInstance* self) {
        if (g_EventNumber == 2) self->pathTimeline->timeline_position = 10;
    };
    Ticks(5);
    // Moment 2 jumps to 10: the advance keeps it, and the next advance runs 10 (not 11).
    EXPECT_EQ(g_Runs, (std::vector<std::string>{"3:2@1", "4:10@1", "5:11@1"}));
    EXPECT_EQ(g_EventType, 3);
    EXPECT_EQ(g_EventNumber, 1);
    EXPECT_EQ(g_EventObject, 7);
}

TEST_F(Timelines, InstancesThatRunNothingAreLeftAlone) {
    // Starts from an instance that would run its moment, then spoils one condition. An unspoiled
    // first tick would run the moment at 0.
    struct Skip {
        const char* name;
        std::function<void(CInstance*)> set;
    } skips[] = {
        {"not running", [](CInstance* i) { i->flags &= ~INST_TIMELINE_RUNNING; }},
        {"deactivated", [](CInstance* i) { i->flags |= INST_DEACTIVATED; }},
        {"destroyed", [](CInstance* i) { i->flags |= INST_DESTROYED; }},
        {"no timeline", [](CInstance* i) { i->pathTimeline->timeline_index = -1; }},
        {"missing timeline", [](CInstance* i) { i->pathTimeline->timeline_index = 5; }},
        {"empty timeline", [](CInstance* i) { i->pathTimeline->timeline_index = 1; }},
    };
    for (const Skip& s : skips) {
        Start({Timeline("tl", {0}), Timeline("tlEmpty", {})});
        Run(first, 0, 0, 1, false);
        s.set(first);
        Ticks(2);
        EXPECT_TRUE(g_Runs.empty()) << s.name;
        // The position must stand still too: skipping the moments but moving on would lose them
        // for an instance that is resumed later.
        EXPECT_EQ(first->pathTimeline->timeline_position, 0) << s.name;
        // Undoes the flags set by two of the rows before the world is reset.
        first->flags &= ~(INST_DEACTIVATED | INST_DESTROYED);
        ResetWorld();
    }
}

// A moment that deletes or clears its own timeline stops the rest of the advance safely.
TEST_F(Timelines, MomentThatRemovesItsTimeline) {
    for (bool del : {true, false}) {
        Start({Timeline("tl", {0, 1, 2})});
        // At speed 5 the first tick covers 0, 1 and 2 at once, so two moments are still due when
        // the first removes the timeline.
        Run(first, 0, 0, 5, true);
        g_Hook = [del](CInstance*) {
            if (del)
                TimeLine_Delete(0);
            else
                TimeLine_Get(0)->Clear();
        };
        Ticks(2);
        EXPECT_EQ(g_Runs, (std::vector<std::string>{"1:0@0"})) << del;
        // The position had already moved by 5 when the moment ran. It stays there despite the loop
        // flag, as no moments are left to loop over.
        EXPECT_EQ(first->pathTimeline->timeline_position, 5) << del;
        g_Hook = nullptr;
        ResetWorld();
        g_Runs.clear();
        g_Tick = 0;
    }
}

// A moment that removes its own handler (clearing or deleting its timeline, or clearing its own
// moment) goes on running its code: the removed handlers and their code are freed once the moment
// has returned, not under it.
TEST_F(Timelines, AMomentRemovingItsOwnHandlerKeepsItsCodeUntilItReturns) {
    // Clearing or deleting the timeline removes three moments and so three code units; clearing
    // the moment at 0 removes one.
    struct Case {
        const char* how;
        int32_t freed; // code units gone after the moment
    } cases[] = {{"timeline_clear", 3}, {"timeline_moment_clear", 1}, {"timeline_delete", 3}};
    for (const Case& c : cases) {
        Start({Timeline("tl", {0, 1, 2})});
        Run(first, 0, 0, 1, false);
        const int32_t before = g_CodeCount;
        CCode* running = nullptr;
        // Starts at a value no count can have, so a hook that did not run fails the comparison.
        int32_t countInside = -1;
        // Captures the locals of this loop pass by reference, which is why the hook is cleared
        // before the pass ends.
        g_Hook = [&](CInstance*) {
            running = g_CurrentCodeUnit;
            if (std::string(c.how) == "timeline_moment_clear")
                CallBuiltinByName(c.how, {TimelineRef(0), Num(0)});
            else
                CallBuiltinByName(c.how, {TimelineRef(0)});
            // Taken after the removal but inside the moment: an unchanged count shows that the
            // freeing is put off. The drop is checked after the tick.
            countInside = g_CodeCount;
            EXPECT_EQ(g_CurrentCodeUnit, running) << c.how; // not freed while it runs
        };
        Ticks(1);
        EXPECT_EQ(g_Runs, (std::vector<std::string>{"1:0@0"})) << c.how;
        EXPECT_NE(running, nullptr) << c.how;
        EXPECT_EQ(countInside, before) << c.how;
        EXPECT_EQ(g_CodeCount, before - c.freed) << c.how;
        g_Hook = nullptr;
        ResetWorld();
        TimeLine_FreeAll();
        g_Runs.clear();
        g_Tick = 0;
    }
}

TEST_F(Timelines, NoMomentRunsWhileARoomChangeIsPending) {
    Start({Timeline("tl", {0, 1})});
    // At speed 2 the tick covers both 0 and 1. The first moment asks for a room change, and that
    // alone keeps the second from running.
    Run(first, 0, 0, 2, false);
    g_Hook = [](CInstance*) { g_NewRoomRequest = 0; };
    Ticks(1);
    EXPECT_EQ(g_Runs, (std::vector<std::string>{"1:0@0"}));
    // The request is withdrawn so that it does not carry over to a later test.
    g_NewRoomRequest = -1;
}

// The frame body's timeline phase reaches the advance only when some instance runs a timeline.
TEST_F(Timelines, FrameBodyRunsThePhase) {
    Start({Timeline("tl", {0})});
    Run(first, 0, 0, 1, false);
    // Run has set everything up, so taking this flag away is the one thing that stops the
    // timeline. The position stays at 0, and the second update can still run the moment there.
    first->flags &= ~INST_TIMELINE_RUNNING;
    Run_Update();
    EXPECT_TRUE(g_Runs.empty());
    first->flags |= INST_TIMELINE_RUNNING;
    Run_Update();
    EXPECT_EQ(g_Runs.size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Builtins

TEST_F(Timelines, BuiltinsEditTheTable) {
    Start({Timeline("tl0", {}), Timeline("tl1", {}), Timeline("tl2", {})});
    RValue added = CallBuiltinByName("timeline_add", {});
    EXPECT_EQ(RefValueType(&added), 0x1000007);
    EXPECT_EQ(RefValueIndex(&added), 3);
    // The helper takes a pointer, so the returned value is stored in added first to have an
    // address.
    EXPECT_EQ(RefValueIndex(&(added = CallBuiltinByName("timeline_add", {}))), 4);
    // The default name comes from the slot the timeline was added in.
    EXPECT_STREQ(TimeLine_GetName(3), "__newtimeline3");

    RValue t = TimelineRef(3);
    // The script index equals the time, so the sorted order 10, 30, 50 can be checked for handlers
    // that stayed with their times.
    for (int32_t time : {10, 50, 30})
        CallBuiltinByName("timeline_moment_add_script", {t, Num(time), Num(time)});
    CallBuiltinByName("timeline_moment_add_script", {t, Num(30), Num(7)}); // an existing moment is kept
    CTimeLine* tl = TimeLine_Get(3);
    EXPECT_EQ(tl->GetMomentTime(1), 30);
    EXPECT_EQ(TimelineHandler_Script(tl->GetMomentHandler(1)), 30);
    EXPECT_EQ(CallBuiltinByName("timeline_size", {t}).val, 3);
    EXPECT_EQ(CallBuiltinByName("timeline_max_moment", {t}).val, 50);
    CallBuiltinByName("timeline_moment_clear", {t, Num(10)});
    EXPECT_EQ(CallBuiltinByName("timeline_size", {t}).val, 2);
    EXPECT_EQ(TimelineHandler_Script(tl->GetMomentHandler(0)), 30);
    CallBuiltinByName("timeline_clear", {t});
    // An empty timeline has a largest moment of 0, while a missing one gives -1 further down.
    EXPECT_EQ(CallBuiltinByName("timeline_max_moment", {t}).val, 0);

    // Deleting 1 of 5 moves the later ones (and their names) down and empties the last slot.
    EXPECT_EQ(CallBuiltinByName("timeline_delete", {TimelineRef(1)}).val, 1);
    // The table held tl0, tl1, tl2 and the two added ones. It now holds tl0, tl2, __newtimeline3,
    // __newtimeline4 and an empty slot, so the count stays 5 and references to later timelines now
    // mean their neighbours.
    EXPECT_EQ(TimeLine_Count(), 5);
    EXPECT_STREQ(TimeLine_GetName(1), "tl2");
    EXPECT_STREQ(TimeLine_GetName(3), "__newtimeline4");
    EXPECT_FALSE(TimeLine_Exists(4));
    EXPECT_EQ(CallBuiltinByName("timeline_exists", {Num(4)}).val, 0);
    EXPECT_EQ(CallBuiltinByName("timeline_exists", {Num(-3)}).val, 0);
    EXPECT_EQ(CallBuiltinByName("timeline_size", {TimelineRef(4)}).val, -1);
    EXPECT_EQ(CallBuiltinByName("timeline_max_moment", {TimelineRef(4)}).val, -1);
    RValue name = CallBuiltinByName("timeline_get_name", {Num(4)});
    EXPECT_STREQ(name.pString->text, "<undefined>");
    // The returned string belongs to the caller and has to be released here.
    FreeValue(&name);

    ErrorCapture errors;
    // The slot is still in the table but empty. Deleting it gives 0 and reports an error, unlike
    // the queries above, which answer quietly.
    EXPECT_EQ(CallBuiltinByName("timeline_delete", {TimelineRef(4)}).val, 0);
    EXPECT_EQ(errors.Take(), "Trying to delete non-existing timeline.");
}

// A script moment runs its script with no arguments while event_type reads the moment type.
TEST_F(Timelines, ScriptMomentsRunTheirScript) {
    Start({Timeline("tl", {})});
    int32_t slot = Script_Add("onMoment", 1);
    // Links the script to its routine by hand, as GameFile describes no scripts.
    Script_Get(slot)->m_compiled = &Table().entries[1];
    // The moment is given the slot plus 100000, not the bare slot.
    TimeLine_Get(0)->AddScriptMoment(4, slot + 100000);
    Run(first, 0, 4, 1, false);
    Ticks(1);
    // The 100000 here is the event type and not the script index; 4 is the time of the moment.
    EXPECT_EQ(g_Runs, (std::vector<std::string>{"script:100000:4"}));
}

} // namespace

namespace {

// The moment look-ups against a walk over every moment: a timeline built by the builtin (in order,
// searched by halves) and one a data file holds out of order (searched one by one) answer alike.
TEST_F(Timelines, MomentLookUpsAgreeWithAWalkOverEveryMoment) {
    Start({Timeline("tlLoose", {40, 10, 10, 70, -5})});
    RValue t = CallBuiltinByName("timeline_add", {});
    // The lowest 32-bit value is written as a subtraction because 2147483648 does not fit an int.
    // Both ends of the range are included to catch arithmetic that overflows near them.
    for (int32_t time : {30, -20, 90, 0, 60, 2147483647, -2147483647 - 1, 45})
        CallBuiltinByName("timeline_moment_add_script", {t, Num(time), Num(time)});
    for (int32_t index : {0, RefValueIndex(&t)}) {
        const CTimeLine* tl = TimeLine_Get(index);
        ASSERT_NE(tl, nullptr);
        // Every comparison with a NaN is false, so the walk finds nothing for it and the searches
        // must agree. The huge values lie far outside the range of moment times.
        std::vector<double> probes = {std::nan(""), INFINITY, -INFINITY, 1e300, -1e300};
        // Tries the time itself and points just beside it. The sum is a double, so going one past
        // the largest 32-bit time does not overflow.
        for (int32_t i = 0; i < tl->GetMomentCount(); ++i)
            for (double d : {-1.0, -0.5, 0.0, 0.5, 1.0})
                probes.push_back(tl->GetMomentTime(i) + d);
        for (double x : probes) {
            // The starting values are the answers when nothing matches. In the loose list 40, 10,
            // 10, 70, -5 the probe 10 gives first 0, because 40 is already at or after it, last 4,
            // because of -5, and found 1.
            int32_t first = tl->GetMomentCount(), last = -1, found = -1;
            for (int32_t i = 0; i < tl->GetMomentCount(); ++i) {
                const double time = tl->GetMomentTime(i);
                if (first == tl->GetMomentCount() && time >= x) first = i;
                if (time <= x) last = i;
                if (found < 0 && time == x) found = i;
            }
            EXPECT_EQ(tl->FirstMomentAtOrAfter(x), first) << index << " " << x;
            EXPECT_EQ(tl->LastMomentAtOrBefore(x), last) << index << " " << x;
            // FindMoment takes a 32-bit integer, so fractions, NaN and values outside that range
            // are left out; converting them would be wrong or undefined. The bound also leaves out
            // the lowest value itself.
            if (x == std::floor(x) && std::fabs(x) < 2147483648.0) {
                EXPECT_EQ(tl->FindMoment(static_cast<int32_t>(x)), found) << index << " " << x;
            }
        }
    }
    const CTimeLine* made = TimeLine_Get(RefValueIndex(&t));
    ASSERT_EQ(made->GetMomentCount(), 8);
    // Strictly rising order is what a search by halves depends on.
    for (int32_t i = 1; i < made->GetMomentCount(); ++i)
        EXPECT_LT(made->GetMomentTime(i - 1), made->GetMomentTime(i)) << i;
    // The loose file's moments stay where the file put them; an added one goes before the first
    // moment at or after its time.
    CallBuiltinByName("timeline_moment_add_script", {TimelineRef(0), Num(20), Num(1)});
    const CTimeLine* loose = TimeLine_Get(0);
    std::vector<int32_t> times;
    for (int32_t i = 0; i < loose->GetMomentCount(); ++i)
        times.push_back(loose->GetMomentTime(i));
    // 40 at index 0 is already at or after 20, so 20 goes in front of it and the others move up by
    // one without being sorted.
    EXPECT_EQ(times, (std::vector<int32_t>{20, 40, 10, 10, 70, -5}));
}

// A timeline of 100,000 moments added by script in rising order, then its later half cleared: the
// place of each is found by halves, not by a walk from the first moment (about 5 s before).
TEST_F(Timelines, ManyMomentsAddedInOrderAreQuick) {
    Start({Timeline("tl0", {})});
    RValue t = CallBuiltinByName("timeline_add", {});
    int32_t add = -1, clear = -1;
    // The builtins are looked up once, before the clock starts, so finding them by name does not
    // count towards the time.
    ASSERT_TRUE(FindFunctionIndex("timeline_moment_add_script", &add));
    ASSERT_TRUE(FindFunctionIndex("timeline_moment_clear", &clear));
    // Calls the routine directly, without an instance. The arguments are a copy because the
    // routine gets a pointer it could write through.
    auto call = [&](int32_t builtin, std::vector<RValue> args) {
        RValue result{};
        g_BuiltinFunctions[builtin].routine(result, nullptr, nullptr, (int)args.size(), args.data());
    };
    const auto start = std::chrono::steady_clock::now();
    for (int32_t time = 0; time < 100000; ++time)
        call(add, {t, Num(time), Num(1)});
    // Clears from the end downwards, so 50000 is the last to go and the times 0 to 49999 remain.
    for (int32_t time = 99999; time >= 50000; --time)
        call(clear, {t, Num(time)});
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    const CTimeLine* tl = TimeLine_Get(RefValueIndex(&t));
    ASSERT_EQ(tl->GetMomentCount(), 50000);
    EXPECT_EQ(tl->GetMomentTime(49999), 49999);
    // A limit in real time, so a slow or busy machine uses up part of the margin.
    EXPECT_LT(ms, 1000);
}

} // namespace
