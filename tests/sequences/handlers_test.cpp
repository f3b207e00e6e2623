// What a playing sequence calls back into the game, run by the runner process: the event functions
// a sequence's record names and its moments (script assets in bytecode), handlers and moments a
// script stores as methods (bound elsewhere: they still run with the playing instance as self), for
// playing, paused and finished instances; a particle track's system over two loops; a text track
// against draw_text; an instance track's instance reading its sequence_instance; and a layer sprite
// whose sprite has its own sequence (layer_sprite_index, sprite_get_info).
#include "kiln_test_paths.h"
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include "builder/DataFileWriter.h"
#include "draw/asm_calls.h"
#include "sequences/sequence_asm.h"
#include "sequences/sequence_support.h"

namespace sequence_test {
namespace {

using draw_test::Args;
using draw_test::Pixel;

// The data file of assembled code whose "kwl_Script_<name>" units are the script assets <name>.
std::vector<uint8_t> GameWithScripts(const std::string& text, kiln::GameDescription game,
                                     const kiln::WorldDescription& world) {
    kiln::AsmProgram program;
    std::string error;
    if (!kiln::Assemble(text, program, error)) throw std::runtime_error(error);
    std::vector<std::pair<std::string, uint32_t>> scripts;
    for (size_t i = 0; i < program.units.size(); ++i)
        if (program.units[i].name.rfind("kwl_Script_", 0) == 0)
            scripts.push_back(
                {program.units[i].name.substr(11), static_cast<uint32_t>(game.code.size() + i)});
    std::vector<kiln::AsmSymbolUse> strings = kiln::AddAssembledCode(program, game);
    return kiln::BuildAssembledDataFile(game, strings, [&](const kiln::GameDescription& g) {
        kiln::DataFileWriter w;
        kiln::BuildState state;
        // The script table comes before the function references that name its scripts.
        kiln::GameDescription noFunctions = g;
        noFunctions.writeFunc = false;
        kiln::WriteGameChunks(w, noFunctions, state);
        w.Chunk("SCPT", [&](kiln::DataFileWriter& w) {
            w.ResourceList(
                scripts.size(), [](size_t) { return true; },
                [&](kiln::DataFileWriter& w, size_t i) {
                    w.StringRef(scripts[i].first);
                    w.U32(scripts[i].second);
                });
        });
        kiln::WriteFUNC(w, g, state);
        kiln::WriteOBJT(w, g, world);
        kiln::WriteROOM(w, g, world);
        for (const std::string& text : g.strings)
            w.StringIndex(text);
        return w.Finish();
    });
}

test_support::ProcessResult RunGame(const std::string& name, const std::string& text,
                                    const kiln::GameDescription& game, const kiln::WorldDescription& world) {
    const std::string file = startup_test::WriteFile(name + ".win", GameWithScripts(text, game, world));
    test_support::ProcessResult r = product_test::RunRunner(file, {}, {"KILNWORKS_TEST_FRAME_LIMIT=90"});
    unlink(file.c_str());
    return r;
}

// Property `name` of the struct the code before left on the stack.
std::string Prop(const std::string& name) {
    return "    push.i -9\n    push.v stack." + name + "\n";
}
std::string OfSelf(const std::string& name) {
    return "    call @@This@@ 0\n" + Prop(name);
}

// A script asset scr_<label> that prints "h <label> <n> <paused> <finished> <head>" from its self.
std::string Handler(const std::string& label) {
    return ".code kwl_Script_scr_" + label + "\n" + OfSelf("headPosition") + OfSelf("finished") +
           OfSelf("paused") + "    push.v global.n\n    push.s \"h " + label +
           " {0} {1} {2} {3}\"\n    conv.s.v\n    call show_debug_message 5\n    popz.v\n    exit\n";
}

struct HandlerLine {
    std::string label;
    int n;
    int paused, finished;
    double head;
};

std::vector<HandlerLine> HandlerLines(const std::string& out) {
    std::vector<HandlerLine> lines;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        char label[32];
        HandlerLine h{};
        if (std::sscanf(l.c_str(), "h %31s %d %d %d %lf", label, &h.n, &h.paused, &h.finished, &h.head) ==
            5) {
            h.label = label;
            lines.push_back(h);
        }
    }
    return lines;
}

int Count(const std::vector<HandlerLine>& lines, const std::string& label) {
    int n = 0;
    for (const HandlerLine& h : lines)
        n += h.label == label;
    return n;
}

const char* const kEvents[] = {"create",     "destroy",  "clean_up",    "step",
                               "step_begin", "step_end", "async_system"};

std::string StepCounter(const std::string& object) {
    return ".code kwl_Object_" + object +
           "_Step_0\n    push.v global.n\n    push.i 1\n    add.i.v\n"
           "    pop.v.v global.n\n";
}
std::string EndAt(int n) {
    return "    push.v global.n\n    push.i " + std::to_string(n) + "\n    set.i.v eq\n    bf late\n" +
           Args({4}) + "    call game_end 1\n    popz.v\nlate: ";
}

// A looping sequence of 10 frames whose record names a function for every event and a moment at
// frame 3, started by name from a Create event and destroyed at frame 25.
TEST(SequenceHandlers, EventFunctionsAndMomentsOfTheRecordRunWithTheirInstance) {
    kiln::GameDescription game = product_test::BaseGame("SequenceEvents");
    game.width = game.height = 32;
    kiln::SequenceDesc seq;
    seq.name = "seqEvents";
    seq.playbackSpeed = 1;
    seq.playbackSpeedType = 1;
    seq.loopMode = 1;
    seq.length = 10;
    for (int32_t e = 0; e < 7; ++e)
        seq.eventFunctions.push_back({e, std::string("scr_") + kEvents[e]});
    kiln::SequenceKeyDesc moment;
    moment.text = "scr_moment";
    seq.moments = {Frame(3, 0, {moment})};
    game.sequences = {seq};
    std::string s = ".code kwl_Object_oPainter_Create_0\n" + Args({0}) + "    pop.v.v global.n\n";
    s += "    push.s \"seqEvents\"\n    conv.s.v\n" + Args({0, 0}) + Args({-100}) +
         "    call layer_create 1\n    call layer_sequence_create 4\n    pop.v.v global.el\n    exit\n";
    s += StepCounter("oPainter") + "    push.v global.n\n    push.i 25\n    set.i.v eq\n    bf keep\n" +
         "    push.v global.el\n    call layer_sequence_destroy 1\n    popz.v\nkeep: " + EndAt(28) + "exit\n";
    for (const char* e : kEvents)
        s += Handler(e);
    s += Handler("moment");
    kiln::WorldDescription world =
        product_test::OneObjectWorld("oPainter", {{0, 0, 0}, {3, 0, 1}}, {{0, 0, 0, 100001}});
    world.rooms[0].width = world.rooms[0].height = 32;
    const test_support::ProcessResult run = RunGame("sequence_events", s, game, world);
    EXPECT_EQ(run.code, 4) << run.out;
    const std::vector<HandlerLine> lines = HandlerLines(run.out);
    if (getenv("SHOWOUT")) ADD_FAILURE() << run.out;
    ASSERT_FALSE(lines.empty()) << run.out;
    EXPECT_EQ(lines.front().label, "create") << "layer_sequence_create runs event_create";
    EXPECT_EQ(Count(lines, "create"), 1);
    EXPECT_EQ(Count(lines, "async_system"), 1) << "the audio system's status at the start";
    EXPECT_EQ(Count(lines, "destroy"), 1);
    EXPECT_EQ(Count(lines, "clean_up"), 1);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2].label, "destroy") << run.out;
    EXPECT_EQ(lines.back().label, "clean_up") << "nothing runs after the element stopped";
    // One begin step, step and end step handler a frame while the element plays.
    std::map<std::string, std::map<int, int>> perFrame;
    for (const HandlerLine& h : lines)
        ++perFrame[h.label][h.n];
    for (const char* e : {"step", "step_begin", "step_end"})
        for (int n = 1; n < 24; ++n)
            EXPECT_EQ(perFrame[e][n], 1) << e << " in frame " << n << "\n" << run.out;
    // The moment at frame 3, once a loop, in the step that moved the head from 3 to 4, seen by its
    // instance.
    std::vector<double> moments;
    for (const HandlerLine& h : lines)
        if (h.label == "moment") moments.push_back(h.head);
    EXPECT_EQ(moments, (std::vector<double>{4, 4, 4})) << run.out;
    EXPECT_EQ(perFrame["moment"][3] + perFrame["moment"][13] + perFrame["moment"][23], 3) << run.out;
}

// method(the painter, scr_<label>): bound to another self, as a script may hand it over.
std::string MethodOf(const std::string& label) {
    return "    pushref scr_" + label + "\n    push:i 100001\n    conv.i.v\n    call method 2\n";
}
// A play-once sequence of 4 frames made by script, its handlers, a moment at frame 2 and a message
// at frame 1 set as methods bound to the painter; one element plays it to its end, a second one is
// paused from the start; both are destroyed at frame 8.
TEST(SequenceHandlers, HandlersAndMomentsAScriptSetsRunForPlayingPausedAndFinishedInstances) {
    kiln::GameDescription game = product_test::BaseGame("SequenceScriptHandlers");
    game.width = game.height = 32;
    const std::vector<std::string> events = {"create",     "destroy",  "clean_up",     "step",
                                             "step_begin", "step_end", "async_system", "broadcast_message"};
    std::string s = ".code kwl_Object_oPainter_Create_0\n" + Args({0}) + "    pop.v.v global.n\n";
    s += "    call sequence_create 0\n    pop.v.v global.seq\n";
    s += SetProp("seq", "length", Args({4})) + SetProp("seq", "playbackSpeed", Args({1})) +
         SetProp("seq", "playbackSpeedType", Args({1}));
    for (const std::string& e : events)
        s += SetProp("seq", "event_" + e, MethodOf(e));
    s += Made("sequence_keyframe_new", 16, "kf") + Made("sequence_keyframedata_new", 16, "key");
    s += SetProp("key", "channel", Args({0})) + SetProp("key", "event", MethodOf("moment"));
    s += SetProp("kf", "frame", Args({2})) + SetProp("kf", "channels", OneOf("key"));
    s += SetProp("seq", "momentKeyframes", OneOf("kf"));
    s += Made("sequence_keyframe_new", 15, "mkf") + Made("sequence_keyframedata_new", 15, "mkey");
    s += "    push.s \"hello\"\n    conv.s.v\n    pop.v.v global.text\n";
    s += SetProp("mkey", "channel", Args({0})) + SetProp("mkey", "events", OneOf("text"));
    s += SetProp("mkf", "frame", Args({1})) + SetProp("mkf", "channels", OneOf("mkey"));
    s += SetProp("seq", "messageEventKeyframes", OneOf("mkf"));
    s += Args({-100}) + "    call layer_create 1\n    pop.v.v global.lay\n";
    for (const char* el : {"el1", "el2"})
        s += "    push.v global.seq\n" + Args({0, 0}) +
             "    push.v global.lay\n    call layer_sequence_create 4\n    pop.v.v global." + el + "\n";
    s += "    push.v global.el2\n    call layer_sequence_pause 1\n    popz.v\n    exit\n";
    s += StepCounter("oPainter") + "    push.v global.n\n    push.i 8\n    set.i.v eq\n    bf keep\n";
    for (const char* el : {"el1", "el2"})
        s += std::string("    push.v global.") + el + "\n    call layer_sequence_destroy 1\n    popz.v\n";
    s += "keep: " + EndAt(10) + "exit\n";
    for (const std::string& e : events)
        s += Handler(e);
    s += Handler("moment");
    kiln::WorldDescription world =
        product_test::OneObjectWorld("oPainter", {{0, 0, 0}, {3, 0, 1}}, {{0, 0, 0, 100001}});
    world.rooms[0].width = world.rooms[0].height = 32;
    const test_support::ProcessResult run = RunGame("sequence_script_handlers", s, game, world);
    EXPECT_EQ(run.code, 4) << run.out;
    const std::vector<HandlerLine> lines = HandlerLines(run.out);
    if (getenv("SHOWOUT")) ADD_FAILURE() << run.out;
    ASSERT_FALSE(lines.empty()) << run.out;
    // Both elements are created playing; the paused one then hears nothing but its end.
    ASSERT_GE(lines.size(), 2u) << run.out;
    EXPECT_EQ(lines[0].label + lines[1].label, "createcreate") << run.out;
    for (const HandlerLine& h : lines) {
        if (h.label != "destroy" && h.label != "clean_up") {
            EXPECT_EQ(h.paused, 0) << h.label << "\n" << run.out;
        }
    }
    EXPECT_EQ(Count(lines, "moment"), 1) << run.out;
    EXPECT_EQ(Count(lines, "broadcast_message"), 1) << run.out;
    EXPECT_EQ(Count(lines, "async_system"), 1) << run.out;
    // The playing one steps until its head reaches the end (frame 4), then stops hearing steps.
    for (const char* e : {"step_begin", "step", "step_end"}) {
        EXPECT_GE(Count(lines, e), 3) << e << "\n" << run.out;
        for (const HandlerLine& h : lines)
            if (h.label == e) {
                EXPECT_EQ(h.finished, 0) << e << "\n" << run.out;
            }
    }
    for (const HandlerLine& h : lines)
        if (h.label == "moment") {
            EXPECT_EQ(h.head, 3) << "the moment at frame 2, crossed from 2 to 3";
        }
    // The finished one's destroy and clean-up, then the paused one's.
    std::vector<std::string> ends;
    for (const HandlerLine& h : lines)
        if (h.label == "destroy" || h.label == "clean_up")
            ends.push_back(h.label + " " + std::to_string(h.paused) + std::to_string(h.finished) + " " +
                           std::to_string(h.n));
    EXPECT_EQ(ends,
              (std::vector<std::string>{"destroy 01 8", "clean_up 01 8", "destroy 10 8", "clean_up 10 8"}))
        << run.out;
}

} // namespace
} // namespace sequence_test
