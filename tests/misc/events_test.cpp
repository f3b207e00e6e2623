// Event builtins on builder-made objects: inherited handlers walked one defining object at a time,
// the current-event values around every dispatch, user events, another object's handlers, and
// asynchronous events queued by script and delivered in order with their maps destroyed.
#include "Files/Function/Function_Event.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/Support/DS_Registry.h"
#include <cstring>
#include "misc_support.h"

using namespace misc_test;

namespace misc_events_test {

// Joins the three globals as type/number/object, so "7/10/0" reads type 7, number 10, handler
// defined by object 0. One string comparison then checks them together.
std::string Now() {
    return std::to_string(g_EventType) + "/" + std::to_string(g_EventNumber) + "/" +
           std::to_string(g_EventObject);
}

TEST_F(MiscWorld, InheritedHandlersRunUpTheChainOneDefiningObjectAtATime) {
    using E = kiln::EventDesc;
    // Slot 0 calls the compiled code's entry, slot 1 the builtin: both take the same steps.
    struct Case {
        // Shown by SCOPED_TRACE when a check in this case fails.
        const char* what;
        // An object's index is its position here, and each parent is such an index, with -1 for
        // none. E{3, 0, 1} is event type 3, number 0, run by routine slot 1.
        std::vector<kiln::ObjectDesc> objects;
        int32_t type;
        // One "in" and one "out" per handler run, each with the defining object's index. Nested
        // calls close in reverse order.
        std::vector<std::string> expected;
    };
    // In the first case oC logs "in 2" and calls on to oP ("in 1"), which calls on to oG ("in 0").
    // oG has no parent, so its inherited step runs nothing and the calls unwind as "out 0", "out
    // 1", "out 2".
    const Case cases[] = {
        {"each of three defines Step",
         {Obj("oG", -1, {E{3, 0, 0}}), Obj("oP", 0, {E{3, 0, 1}}), Obj("oC", 1, {E{3, 0, 0}})},
         3,
         {"in 2", "in 1", "in 0", "out 0", "out 1", "out 2"}},
        {"the parent defines none: the grandparent's runs once",
         {Obj("oG", -1, {E{0, 0, 1}}), Obj("oP", 0, {}), Obj("oC", 1, {E{0, 0, 0}})},
         0,
         {"in 2", "in 0", "out 0", "out 2"}},
        {"the child runs the inherited copy, whose inherited step goes past it",
         {Obj("oG", -1, {E{0, 0, 0}}), Obj("oP", 0, {}), Obj("oC", 1, {})},
         0,
         {"in 0", "out 0"}},
        {"no parent: nothing more runs",
         {Obj("oG", -1, {}), Obj("oP", -1, {}), Obj("oC", -1, {E{3, 0, 1}})},
         3,
         {"in 2", "out 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ErrorCapture errors;
        std::vector<std::string> log;
        // Set before Start, because the Create handlers of the type 0 cases run while the world
        // starts.
        Hook() = [&](int slot, CInstance* self, CInstance* other) {
            if (g_EventType != c.type) return;
            log.push_back("in " + std::to_string(g_EventObject));
            if (slot == 0)
                CallInheritedEvent(self, other);
            else
                CallAs(self, "event_inherited");
            // Reads g_EventObject again after the nested dispatch, so "out 2" appears only if the
            // inherited call put the value back.
            log.push_back("out " + std::to_string(g_EventObject));
        };
        // The placed instance is x, y, object index, id: one oC (index 2) with id 100001.
        Start(c.objects, {{0, 0, 2, 100001}});
        // Starting the room has already run Create (type 0), so only Step needs a dispatch by
        // hand.
        if (c.type == 3) PerformInstanceEvent(FindInstanceById(100001), FindInstanceById(100001), 3, 0);
        EXPECT_EQ(log, c.expected);
        EXPECT_EQ(errors.Take(), "");
        // The hook is a static that outlives this loop body, while its lambda refers to log and c.
        // It is cleared before the world is torn down and before those references end.
        Hook() = nullptr;
        // The next case loads other objects under the same indices and reuses id 100001.
        objects_test::ResetWorld();
    }
}

TEST_F(MiscWorld, InheritedOutsideAnyHandlerIsAnError) {
    using E = kiln::EventDesc;
    // Both objects define Step, so a dispatch that wrongly went through would raise this count.
    int runs = 0;
    Hook() = [&](int, CInstance*, CInstance*) { ++runs; };
    Start({Obj("oP", -1, {E{3, 0, 0}}), Obj("oC", 0, {E{3, 0, 0}})}, {{0, 0, 1, 100001}});
    ErrorCapture errors;
    // No handler is running, so there is no defining object whose parent could be looked up. The
    // builtin and the compiled entry must both report that.
    g_EventObject = -1;
    CallAs(FindInstanceById(100001), "event_inherited");
    EXPECT_EQ(errors.Take(), "Attempt to dispatch event on non-instance object");
    CallInheritedEvent(FindInstanceById(100001), nullptr);
    EXPECT_EQ(errors.Take(), "Attempt to dispatch event on non-instance object");
    EXPECT_EQ(runs, 0);
}

TEST_F(MiscWorld, PerformUserAndObjectEventsKeepTheCallersEvent) {
    using E = kiln::EventDesc;
    std::vector<std::string> log;
    // The suffix is the id of the instance the handler runs for, which can differ from the object
    // that defines the handler.
    Hook() = [&](int, CInstance* self, CInstance*) { log.push_back(Now() + "@" + std::to_string(self->id)); };
    Start({Obj("oA", -1, {E{7, 10, 0}, E{7, 25, 0}, E{3, 2, 0}}), Obj("oB", -1, {E{7, 11, 0}})},
          {{0, 0, 0, 100001}, {0, 0, 1, 100002}});
    // Drops anything logged while the world started, so the cases see only their own dispatches.
    log.clear();
    CInstance* a = FindInstanceById(100001);
    ErrorCapture errors;
    // Stands in for a caller inside oA's Step handler. Each case must leave these three values at
    // "3/0/0".
    g_EventType = 3;
    g_EventNumber = 0;
    g_EventObject = 0;
    struct Case {
        const char* name;
        std::vector<RValue> args;
        std::vector<std::string> expected;
    };
    // event_user adds 10 to its argument: 0 runs number 10 and 15 runs number 25.
    // event_perform_object with object 1 runs oB's handler, but still for instance 100001, hence
    // "7/11/1@100001". Object 9 does not exist and is passed over without an error.
    const Case cases[] = {
        {"event_user", {Num(0)}, {"7/10/0@100001"}},
        {"event_user", {Num(15)}, {"7/25/0@100001"}},
        {"event_user", {Num(2147483647)}, {}}, // no such event; the subtype does not overflow
        {"event_perform", {Num(3), Num(2)}, {"3/2/0@100001"}},
        {"event_perform", {Num(7), Num(12)}, {}}, // the object lacks it: nothing, no error
        {"event_perform_object", {Num(1), Num(7), Num(11)}, {"7/11/1@100001"}},
        {"event_perform_object", {Num(9), Num(7), Num(11)}, {}},
    };
    for (const Case& c : cases) {
        log.clear();
        CallAs(a, c.name, c.args);
        EXPECT_EQ(log, c.expected) << c.name;
        EXPECT_EQ(Now(), "3/0/0") << c.name << ": the caller's event is back";
    }
    EXPECT_EQ(errors.Take(), "");
    // A struct's method has no instance to dispatch on.
    RValue s{};
    // The last case leaves the log empty, so the final check covers this call alone.
    NewStructValue(&s);
    CallAs(AsSelf(s.pObj), "event_perform_object", {Num(1), Num(7), Num(11)});
    EXPECT_EQ(errors.Take(), "Attempt to dispatch event on non-instance object");
    EXPECT_TRUE(log.empty());
}

TEST_F(MiscWorld, AsyncEventsAreDeliveredInOrderAndTheirMapsDestroyed) {
    using E = kiln::EventDesc;
    std::vector<std::string> log;
    // Filled after Start and read by the hook through a reference. The Step branch reads maps[2],
    // so three maps must be there before Step is dispatched.
    std::vector<int32_t> maps;
    bool postFromAsync = false;
    Hook() = [&](int slot, CInstance* self, CInstance*) {
        if (slot == 0) { // Step: queues two events and one below the asynchronous subtypes
            // The first two maps go out under subtype 72, which the object handles, and the third
            // under 50.
            for (int32_t m : maps)
                CallAs(self, "event_perform_async", {Num(m == maps[2] ? 50 : 72), Num(m)});
            return;
        }
        log.push_back("async " + std::to_string(g_AsyncLoad));
        if (postFromAsync) {
            // Cleared before posting, so one delivery posts one further event and the second phase
            // posts none.
            postFromAsync = false;
            maps.push_back(DS_CreateMapFromPairs(0));
            CallAs(self, "event_perform_async", {Num(72), Num(maps.back())});
        }
    };
    Start({Obj("oA", -1, {E{3, 0, 0}, E{7, 72, 1}})}, {{0, 0, 0, 100001}});
    // Three empty maps; their ids are what the handler later sees in g_AsyncLoad.
    maps = {DS_CreateMapFromPairs(0), DS_CreateMapFromPairs(0), DS_CreateMapFromPairs(0)};
    CInstance* a = FindInstanceById(100001);
    PerformInstanceEvent(a, a, 3, 0);
    EXPECT_TRUE(log.empty()) << "queued, not run";
    postFromAsync = true;
    AsyncRequests_Dispatch();
    EXPECT_EQ(log, (std::vector<std::string>{"async " + std::to_string(maps[0]),
                                             "async " + std::to_string(maps[1])}));
    // Index 2 is the map posted under 50: it adds no log line, yet it must be destroyed too.
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(DS_GetMap(maps[k]), nullptr) << "map " << k << " is gone after delivery";
    // Outside a delivery g_AsyncLoad names no map.
    EXPECT_EQ(g_AsyncLoad, -1);
    // Posted while the phase delivered: the next phase delivers it, so a handler that always posts
    // cannot keep one phase running for ever.
    log.clear();
    // Delivers maps[3], the map the handler added during the first phase.
    AsyncRequests_Dispatch();
    EXPECT_EQ(log, (std::vector<std::string>{"async " + std::to_string(maps[3])}));
    EXPECT_EQ(AsyncRequests_Pending(), 0);
}

} // namespace misc_events_test

namespace misc_events_test {

// The family's builtins keep the order and argument counts of the misc table (other areas' rows
// may stand between them).
TEST(MiscRegistration, RowsKeepTheirOrderAndArgumentCounts) {
    RegisterAllBuiltins();
    // Listed in ascending table index. The -1 of variable_clone is compared like the other counts.
    const std::pair<const char*, int32_t> rows[] = {
        {"event_inherited", 0},
        {"event_perform", 2},
        {"event_perform_async", 2},
        {"event_user", 1},
        {"event_perform_object", 3},
        {"variable_global_exists", 1},
        {"variable_global_get", 1},
        {"variable_global_set", 2},
        {"variable_instance_exists", 2},
        {"variable_instance_get", 2},
        {"variable_instance_set", 3},
        {"variable_instance_get_names", 1},
        {"variable_instance_names_count", 1},
        {"variable_struct_exists", 2},
        {"variable_struct_get", 2},
        {"variable_struct_set", 3},
        {"variable_struct_set_pre", 3},
        {"variable_struct_set_post", 3},
        {"variable_struct_get_names", 1},
        {"variable_struct_names_count", 1},
        {"variable_struct_remove", 2},
        {"variable_clone", -1},
        {"variable_get_hash", 1},
        {"struct_exists", 2},
        {"struct_get", 2},
        {"struct_get_from_hash", 2},
        {"struct_set", 3},
        {"struct_set_from_hash", 3},
        {"struct_get_names", 1},
        {"struct_names_count", 1},
        {"struct_remove", 2},
        {"struct_foreach", 2},
        {"static_get", 1},
        {"static_set", 2},
        {"date_current_datetime", 0},
        {"date_create_datetime", 6},
        {"date_valid_datetime", 6},
        {"date_inc_year", 2},
        {"date_inc_second", 2},
        {"date_get_year", 1},
        {"date_get_second_of_year", 1},
        {"date_year_span", 2},
        {"date_compare_time", 2},
        {"date_date_of", 1},
        {"date_is_today", 1},
        {"date_set_timezone", 1},
        {"date_get_timezone", 0},
    };
    // Starts below index 0, so the first row may stand at the very start of the table.
    int32_t previous = -1;
    for (const auto& [name, argc] : rows) {
        int32_t index = -1;
        // Stops the test on a missing name, since index would stay -1 and is used as a subscript
        // below.
        ASSERT_TRUE(FindFunctionIndex(name, &index)) << name;
        // Strictly greater but not adjacent, which leaves room for other rows in between.
        EXPECT_GT(index, previous) << name;
        EXPECT_EQ(g_BuiltinFunctions[index].argc, argc) << name;
        int copies = 0;
        // The name is tested for null before strcmp reads it; each match adds 1.
        for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i)
            copies += g_BuiltinFunctions[i].name && strcmp(g_BuiltinFunctions[i].name, name) == 0;
        EXPECT_EQ(copies, 1) << name << " is registered once";
        previous = index;
    }
}

} // namespace misc_events_test
