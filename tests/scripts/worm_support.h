// The game's own data (from game/, every asset at the index the generated header gives it) with a
// small test room first, and the worm's neighbours replaced by small doubles: segments that count
// their init_dig calls and note the pulses started on them, food that is eaten, an oIO that holds
// whatever a test writes into it. The worm's own routines are the game's.
#pragma once
#include "Files/Code/Code_Function.h"
#include "Files/Room/Room_Main.h"
#include "Game_Assets.h"
#include "builder/Builder_GameFolder.h"
#include "scripts_support.h"
#include <fstream>
#include <json-c/json.h>
#include <map>
#include <sstream>

namespace worm_test {
using namespace scripts_test;
using kit::Val;

// ---- the doubles (compiled routines of this test program, bound by the test's own link) ------------

inline kit::Var d_init_dig{"init_dig"}, d_init_dig_calls{"init_dig_calls"},
    d_remove_dig_joints{"remove_dig_joints"}, d_add_dig_joints{"add_dig_joints"}, d_pulse_to{"pulse_to"},
    d_pulse{"pulse"}, d_pulse_target_x{"pulse_target_x"}, d_pulse_target_y{"pulse_target_y"},
    d_pulse_timer{"pulse_timer"}, d_pulse_start_x{"pulse_start_x"}, d_pulse_start_y{"pulse_start_y"},
    d_parent_segment{"parent_segment"}, d_child_segment{"child_segment"}, d_segment_length{"segment_length"},
    d_segment_width{"segment_width"}, d_segment_direction{"segment_direction"}, d_digging{"digging"},
    d_swimming{"swimming"}, d_last_fx{"last_fx"}, d_last_fy{"last_fy"}, d_segment_index{"segment_index"},
    d_collider_radius{"collider_radius"}, d_pulse_time{"pulse_time"}, d_worm{"worm"}, d_x{"x"}, d_y{"y"},
    d_eat{"eat"}, d_pulses_started{"test_pulses_started"}, d_impact_system{"impact_system"},
    d_current_sound{"current_sound"}, d_current_volume{"current_volume"};
inline kit::Builtin d_instance_destroy{"instance_destroy"};

// Adds one to a count kept on the segment itself, so a test can tell whether a new body dug in
// each segment exactly once. SegmentCreate must have set the count to 0 first.
inline KIT_ROUTINE(SegmentInitDig) {
    KIT_BEGIN("test_segment_init_dig", 0);
    K.SetSelf(d_init_dig_calls, K.Self(d_init_dig_calls) + Val(1));
    return K.Return();
}
// Bound as both remove_dig_joints and add_dig_joints. It takes their two arguments and changes
// nothing, so no joint is made or removed through a segment.
inline KIT_ROUTINE(SegmentDigJoints) {
    KIT_BEGIN("test_segment_dig_joints", 2);
    return K.Return();
}
// Marks the pulse as running and keeps its target, but nothing here moves the segment or ends the
// pulse. A test that wants a second pulse has to set "pulse" back to false itself.
inline KIT_ROUTINE(SegmentPulseTo) {
    KIT_BEGIN("test_segment_pulse_to", 2);
    K.SetSelf(d_pulse, Val::Bool(true));
    K.SetSelf(d_pulse_target_x, K.Arg(0));
    K.SetSelf(d_pulse_target_y, K.Arg(1));
    // The global does not exist until the first pulse, so undefined counts as 0 and the first call
    // leaves 1. The count is shared by all segments and is not reset here, so a test with several
    // worms compares it with an earlier reading.
    Val started = K.Global(d_pulses_started);
    K.SetGlobal(d_pulses_started, (started.IsUndefined() ? Val(0) : started) + Val(1));
    return K.Return();
}
// Sets the starting state of a segment and binds the doubles to it as methods. The bound self is
// this instance, so a call made from the worm's code still writes to the segment and not to the
// worm.
inline KIT_EVENT(SegmentCreate) {
    KIT_EVENT_BEGIN("test_segment_Create");
    ZPObjectBase* me = K.SelfObj();
    // -4 is the runner's "noone", the value of a link that leads to no instance.
    const Val noone = -4, no = Val::Bool(false);
    K.SetSelf(d_parent_segment, noone);
    K.SetSelf(d_child_segment, noone);
    K.SetSelf(d_segment_length, 32);
    K.SetSelf(d_segment_width, 1);
    K.SetSelf(d_segment_direction, 0);
    K.SetSelf(d_pulse, no);
    K.SetSelf(d_pulse_timer, 0);
    K.SetSelf(d_pulse_target_x, 0);
    K.SetSelf(d_pulse_target_y, 0);
    K.SetSelf(d_pulse_start_x, K.Self(d_x));
    K.SetSelf(d_pulse_start_y, K.Self(d_y));
    K.SetSelf(d_digging, no);
    K.SetSelf(d_swimming, no);
    K.SetSelf(d_last_fx, 0);
    K.SetSelf(d_last_fy, 0);
    K.SetSelf(d_segment_index, 0);
    K.SetSelf(d_collider_radius, 8);
    K.SetSelf(d_pulse_time, 0.25);
    K.SetSelf(d_worm, noone);
    K.SetSelf(d_init_dig_calls, 0);
    Val impacts;
    // Each segment gets a struct of its own, so a sound noted on one does not show up on another.
    NewStructValue(&impacts);
    kit::Scope::SetMember(impacts.AsObject(), d_current_sound, -4);
    kit::Scope::SetMember(impacts.AsObject(), d_current_volume, 0);
    K.SetSelf(d_impact_system, impacts);
    K.SetSelf(d_init_dig, kit::Scope::Method(SegmentInitDig, me));
    K.SetSelf(d_remove_dig_joints, kit::Scope::Method(SegmentDigJoints, me));
    K.SetSelf(d_add_dig_joints, kit::Scope::Method(SegmentDigJoints, me));
    K.SetSelf(d_pulse_to, kit::Scope::Method(SegmentPulseTo, me));
}
// Being eaten removes the food instance at once, and the caller gets 1 back.
inline KIT_ROUTINE(FoodEat) {
    KIT_BEGIN("test_food_eat", 1);
    K.Call(d_instance_destroy);
    return K.Return(Val(1));
}
inline KIT_EVENT(FoodCreate) {
    KIT_EVENT_BEGIN("test_food_Create");
    K.SetSelf(d_eat, kit::Scope::Method(FoodEat, K.SelfObj()));
}

// The test's link: the game's names, its table made from the game's routines and these doubles.
inline std::map<std::string, void*>& Doubles() {
    // The map is static because BindWithDoubles hands out pointers to its key strings, which have
    // to outlive the call.
    static std::map<std::string, void*> m = {
        {"test_segment_Create", reinterpret_cast<void*>(SegmentCreate)},
        {"test_food_Create", reinterpret_cast<void*>(FoodCreate)},
    };
    return m;
}
// Fills the link's table in the order of the names given, so entry i belongs to names[i]. A double
// wins over a game routine of the same name; a name found in neither stops the binding with a
// message and leaves the link's table unset.
inline bool BindWithDoubles(CompiledCodeLink* link, const char* const* names, int32_t count, char* message,
                            size_t size) {
    // Static because the link keeps a bare pointer into it after this returns. The next bind
    // clears and refills the same vector, so just one link bound this way can be in use at a time.
    static std::vector<CompiledScriptEntry> table;
    table.clear();
    for (int32_t i = 0; i < count; ++i) {
        auto d = Doubles().find(names[i]);
        if (d != Doubles().end()) {
            table.push_back(CompiledScriptEntry{d->first.c_str(), d->second, nullptr});
            continue;
        }
        const kit::Routine* r = Scripts_FindRoutine(names[i]);
        if (!r) {
            snprintf(message, size, "no routine for %s", names[i]);
            return false;
        }
        table.push_back(CompiledScriptEntry{r->name, r->routine, nullptr});
    }
    kit::CountLoad();
    // Taken only after the loop, since push_back may move the entries while the table grows.
    link->table = table.empty() ? nullptr : table.data();
    link->compiledScriptCount = static_cast<int32_t>(table.size());
    return true;
}

// ---- the data file --------------------------------------------------------------------------------

inline std::string ReadText(const std::string& path) {
    // A file that cannot be opened gives an empty string, so a missing game.json is reported by
    // WormGameFile as one that does not parse.
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The test room: a physics world with gravity (0, 10) and the layers the worm uses, first in the game.
constexpr const char* kRoom = R"({"name": "room_worm_fixture", "width": 2048, "height": 2048,
  "physics": {"gravity": [0, 10], "pixels_to_metres": 0.1},
  "layers": [{"name": "Managers", "kind": "instances", "depth": -100},
             {"name": "Worm", "kind": "instances", "depth": 0}]})";

// Adds the test room to the game's JSON, parses the folder, then swaps events in the parsed result
// before building the data file. Returns the written file's path and sets room, or returns an
// empty string with the reason in error.
inline std::string WormGameFile(std::string& error, int32_t& room) {
    json_object* root = json_tokener_parse(ReadText(KILN_SOURCE_DIR "/game/game.json").c_str());
    if (!root) {
        error = "game.json does not parse";
        return "";
    }
    json_object* rooms = nullptr;
    json_object_object_get_ex(root, "rooms", &rooms);
    // The array takes ownership of the parsed room, so the one json_object_put on root frees both.
    json_object_array_add(rooms, json_tokener_parse(kRoom));
    // The text belongs to root, so it is copied into a string before root is released.
    std::string text = json_object_to_json_string(root);
    json_object_put(root);
    kiln::GameFolder folder;
    if (!kiln::ParseGameFolder(text, KILN_SOURCE_DIR "/game", KILN_BINARY_DIR "/game/generated", folder,
                               error))
        return "";
    // Appends a code entry and returns its index: with 300 entries present, the new one is 300.
    // The name must match a key in Doubles(), where binding looks first.
    auto unit = [&](const char* name) {
        folder.game.code.push_back({name, {}, 0, 0});
        return static_cast<int32_t>(folder.game.code.size() - 1);
    };
    const int32_t segmentCreate = unit("test_segment_Create"), foodCreate = unit("test_food_Create");
    auto& objects = folder.world.objects;
    // Segments are physics circles of radius 8 (a body needs a sprite and the circle's points).
    kiln::ObjectDesc& segment = objects[asset::object::oWormSegment];
    // Event type 0 is Create. Assigning the whole list also drops every other event the game gave
    // the object.
    segment.events = {{0, 0, segmentCreate}};
    for (int object :
         {asset::object::oWormSegment, asset::object::oWormHeadSegment, asset::object::oWormTailSegment}) {
        objects[object].sprite = asset::sprite::sWormFace;
        objects[object].physics.shape = 0;
        objects[object].physics.points = {0, 0, 8, 0};
    }
    // Without events of their own, the head and tail use the Create given to oWormSegment above,
    // which is how they also get init_dig_calls and the bound methods.
    objects[asset::object::oWormHeadSegment].events.clear();
    objects[asset::object::oWormTailSegment].events.clear();
    objects[asset::object::oWormFood].events = {{0, 0, foodCreate}};
    // With its own events gone, the controller does not overwrite the input a test has written
    // into it.
    objects[asset::object::oIO].events.clear();
    room = folder.indices[kiln::AssetKind::Room]["room_worm_fixture"];
    return WriteFile("worm.win", kiln::BuildGameFolder(folder));
}

// ---- driving the runner ------------------------------------------------------------------------------

inline int32_t IdOf(const RValue& v) {
    // An id may arrive as a reference or as a plain number such as -4; both become an integer, so
    // tests can compare them.
    return v.Kind() == KIND_REF ? RefValueIndex(&v) : ValueToInt32(&v);
}
inline V Inst(const RValue& id) {
    // An id that leads to no instance gives an undefined value, which Set checks for.
    CInstance* i = g_WithInstances.findInstance ? g_WithInstances.findInstance(IdOf(id)) : nullptr;
    return i ? V::Object(SelfObject(i)) : V();
}
inline bool Alive(const RValue& id) {
    return CallBuiltinNamed("instance_exists", {V(id)}).Real() > 0.5;
}
inline V Get(const RValue& id, const char* name) {
    return Member(Inst(id), name);
}
// Writes nothing when the instance is gone, so HoldInput can be called on a controller that was
// never made (-4).
inline void Set(const RValue& id, const char* name, const V& value) {
    V copy = value;
    V target = Inst(id);
    if (target.Kind() == KIND_STRUCT)
        SetVariableOnTarget(target.pObj, Variable_FindOrAdd(name), WholeValueIndex, &copy);
}
inline V Call(const RValue& id, const char* method, std::vector<V> args = {}) {
    return CallMethod(Inst(id), method, std::move(args));
}
// A struct with these members (a creation struct).
inline V Struct(std::vector<std::pair<const char*, V>> members) {
    V s;
    NewStructValue(&s);
    for (auto& [name, value] : members)
        SetVariableOnTarget(s.pObj, Variable_FindOrAdd(name), WholeValueIndex, &value);
    return s;
}
// The creation struct of a worm with n segments and no old body.
inline V Segmented(int n) {
    return Struct({{"number_segments", V(n)}});
}
// A builtin called with the instance as self (alarm_get, alarm_set, ...).
inline V CallAs(const RValue& id, const char* builtin, std::vector<V> args) {
    // The pointers lead into args, which must not grow between here and the call.
    std::vector<RValue*> ptrs;
    for (V& a : args)
        ptrs.push_back(&a);
    V result;
    CInstance* self = AsSelf(Inst(id).pObj);
    CallBuiltinByIndex(self, self, result, static_cast<int>(ptrs.size()), Builtin(builtin), ptrs.data());
    return result;
}
// One of the worm's events run on it directly, outside the frame.
inline void RunEvent(const RValue& id, const char* routine) {
    // Looks only among the game's routines, so a double cannot be run this way. An unknown name or
    // missing instance runs nothing, without an error.
    const kit::Routine* r = Scripts_FindRoutine(routine);
    CInstance* self = AsSelf(Inst(id).pObj);
    if (r && self) reinterpret_cast<PFUNC_KWLEvent>(r->routine)(self, self);
}
inline std::vector<V> Segments(const RValue& worm) {
    std::vector<V> out;
    V list = Get(worm, "segments_list");
    // 2 is the runner's type number for a list. After destroy_body the worm holds -1, which gives
    // an empty result. The ids returned are a snapshot, still usable for comparison once the body
    // has been rebuilt.
    if (CallBuiltinNamed("ds_exists", {list, 2}).Real() < 0.5) return out;
    int n = static_cast<int>(CallBuiltinNamed("ds_list_size", {list}).Real());
    for (int i = 0; i < n; ++i)
        out.push_back(CallBuiltinNamed("ds_list_find_value", {list, V(i)}));
    return out;
}
// Counts over the whole room, so a test that makes several worms takes the difference from an
// earlier count.
inline int CountOf(int object) {
    return static_cast<int>(CallBuiltinNamed("instance_number", {V(object)}).Real());
}
inline V MakeWorm(double x, double y, const V& creation = V()) {
    static kit::ConstString worm_layer{"worm_test", "Worm"};
    std::vector<V> args = {x, y, V(worm_layer.Value()), asset::object::oWorm};
    // Without a creation struct the argument is left out altogether, and the worm builds its
    // default body of ten segments.
    if (creation.Kind() == KIND_STRUCT) args.push_back(creation);
    return CallBuiltinNamed("instance_create_layer", args);
}

// The runner started on the worm game file with the test's link; the game's own link comes back after.
class WormRoom : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        int32_t room = -1;
        file = WormGameFile(error, room);
        ASSERT_FALSE(file.empty()) << error;
        CompiledCodeLink* game = Scripts_GameLink();
        link.variableRecords = game->variableRecords;
        link.functionRecords = game->functionRecords;
        link.bind = BindWithDoubles;
        // Must come before the runner starts, because the code is bound through the link's bind
        // routine.
        Code_SetCompiledCodeLink(&link);
        runner = std::make_unique<StartedRunner>(file);
        ASSERT_TRUE(runner->started);
        CallBuiltinNamed("room_goto", {V(room)});
        // room_goto only asks for the change; it happens as the frame ends, so one frame has to
        // run before the room is checked.
        RunnerFrame();
        ASSERT_EQ(g_CurrentRoomIndex, room);
        // The particle globals of the particle manager, which this room has not got.
        Code_SetGlobal("ps_foreground", CallBuiltinNamed("part_system_create", {}));
        Code_SetGlobal("pt_stars", CallBuiltinNamed("part_type_create", {}));
        Code_SetGlobal("pt_freeze", CallBuiltinNamed("part_type_create", {}));
    }
    void TearDown() override {
        // The runner ends while the link it was bound with is still installed. This also runs when
        // SetUp stopped early, where runner may be null.
        runner.reset();
        Code_SetCompiledCodeLink(nullptr);
    }
    static void Code_SetGlobal(const char* name, const V& value) {
        V copy = value;
        SetGlobalVariable(Variable_FindOrAdd(name), WholeValueIndex, &copy);
    }
    std::string file;
    // The runner is given this object's address, so TearDown has to uninstall it before the
    // fixture is destroyed.
    CompiledCodeLink link;
    std::unique_ptr<StartedRunner> runner;
};

} // namespace worm_test
