// What a playing sequence calls back into the game, run by the runner process: the event functions
// a sequence's record names and its moments (script assets in bytecode), handlers and moments a
// script stores as methods (bound elsewhere: they still run with the playing instance as self), for
// playing, paused and finished instances; a particle track's system over two loops; a text track
// against draw_text; an instance track's instance reading its sequence_instance; and a layer sprite
// whose sprite has its own sequence (layer_sprite_index, sprite_get_info).
#include "kiln_test_paths.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include "builder/Builder_Graphics.h"
#include "game/game_support.h"
#include "run_process.h"
#include "draw/asm_calls.h"
#include "sequences/sequence_asm.h"

namespace sequence_test {
namespace {

using draw_test::Args;
using draw_test::Pixel;

// A game folder as a user writes it: game.json (with `json` in place of "GAME" lists: its rooms,
// sequences, sprites, ...) and game.asm, whose kwl_Script_ units are the script assets of a script
// file "handlers"; built by zpbuild and run by the runner for `frames` frames.
struct Outcome {
    int built = -1, code = -1;
    std::string out;
};
Outcome BuildAndRun(const std::string& name, const std::string& lists, const std::string& assembly,
                    const std::vector<std::pair<std::string, std::string>>& files = {}, int frames = 90) {
    std::string routines;
    for (size_t at = assembly.find(".code kwl_Script_"); at != std::string::npos;
         at = assembly.find(".code kwl_Script_", at + 1)) {
        const size_t from = at + 6, to = assembly.find_first_of(" \n", from);
        routines += (routines.empty() ? "\"" : ", \"") + assembly.substr(from, to - from) + "\"";
    }
    std::string json = "{\"name\": \"" + name + "\", \"assembly\": [\"game.asm\"], " + lists;
    if (!routines.empty())
        json += ", \"scripts\": [{\"name\": \"handlers\", \"routines\": [" + routines + "]}]";
    json += "}";
    game_test::Folder f;
    f.Write("game.json", json);
    f.Write("game.asm", assembly);
    for (const auto& [file, bytes] : files)
        f.Write(file, bytes);
    const std::string data = f.path.string() + "/data.win";
    Outcome r;
    test_support::ProcessResult built =
        test_support::RunProcess(KILN_BINARY_DIR "/tools/zpbuild", {f.path.string(), "-o", data});
    r.built = built.code;
    r.out = built.out;
    if (built.code != 0) return r;
    test_support::ProcessResult run = product_test::RunRunner(
        data, {},
        {"KILNWORKS_TEST_FRAME_LIMIT=" + std::to_string(frames), "XDG_DATA_HOME=" + f.path.string()});
    r.code = run.code;
    r.out += run.out;
    return r;
}

// One object oPainter with these events (and the objects after it) in a room of size x size (the
// window's size) holding one oPainter, and more lists.
std::string PainterWorld(const std::string& events, const std::string& more = "", int size = 32,
                         const std::string& objects = "") {
    const std::string n = std::to_string(size);
    return "\"window\": {\"width\": " + n + ", \"height\": " + n +
           "}, \"objects\": [{\"name\": \"oPainter\", \"events\": [" + events + "]}" + objects +
           "], \"rooms\": [{\"name\": \"rA\", \"width\": " + n + ", \"height\": " + n +
           ", \"colour\": 0, \"layers\": [{\"name\": \"I\", \"instances\": [{\"object\": \"oPainter\", "
           "\"x\": 0, \"y\": 0}]}]}]" +
           (more.empty() ? "" : ", " + more);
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
    std::string events;
    for (int e = 0; e < 7; ++e)
        events +=
            std::string(e ? ", " : "") + "[" + std::to_string(e) + ", \"kwl_Script_scr_" + kEvents[e] + "\"]";
    const std::string sequences =
        "\"sequences\": [{\"name\": \"seqEvents\", \"loop_mode\": 1, \"playback_speed\": 1, "
        "\"playback_speed_type\": 1, \"length\": 10, \"events\": [" +
        events +
        "], \"moments\": [{\"frame\": 3, \"length\": 0, \"keys\": [{\"text\": "
        "\"kwl_Script_scr_moment\"}]}]}]";
    std::string s = ".code kwl_Object_oPainter_Create_0\n" + Args({0}) + "    pop.v.v global.n\n";
    s += "    push.s \"seqEvents\"\n    conv.s.v\n" + Args({0, 0}) + Args({-100}) +
         "    call layer_create 1\n    call layer_sequence_create 4\n    pop.v.v global.el\n    exit\n";
    s += StepCounter("oPainter") + "    push.v global.n\n    push.i 25\n    set.i.v eq\n    bf keep\n" +
         "    push.v global.el\n    call layer_sequence_destroy 1\n    popz.v\nkeep: " + EndAt(28) + "exit\n";
    for (const char* e : kEvents)
        s += Handler(e);
    s += Handler("moment");
    const Outcome run = BuildAndRun("SequenceEvents", PainterWorld("\"Create_0\", \"Step_0\"", sequences), s);
    ASSERT_EQ(run.built, 0) << run.out;
    EXPECT_EQ(run.code, 4) << run.out;
    const std::vector<HandlerLine> lines = HandlerLines(run.out);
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
    return "    pushref kwl_Script_scr_" + label + "\n    push.v builtin.id\n    call method 2\n";
}
// global.seq = a new play-once sequence of `length` frames, a frame a step.
std::string NewSequence(int length) {
    return "    call sequence_create 0\n    pop.v.v global.seq\n" +
           SetProp("seq", "length", Args({static_cast<double>(length)})) +
           SetProp("seq", "playbackSpeed", Args({1})) + SetProp("seq", "playbackSpeedType", Args({1}));
}
// A moment of global.seq at `frame` whose "event" is what `event` pushes.
std::string MomentOf(int frame, const std::string& event) {
    return Made("sequence_keyframe_new", 16, "kf") + Made("sequence_keyframedata_new", 16, "key") +
           SetProp("key", "channel", Args({0})) + SetProp("key", "event", event) +
           SetProp("kf", "frame", Args({static_cast<double>(frame)})) +
           SetProp("kf", "channels", OneOf("key")) + SetProp("seq", "momentKeyframes", OneOf("kf"));
}
// Two elements global.el1 and global.el2 playing global.seq on a new layer.
std::string TwoElements() {
    std::string s = Args({-100}) + "    call layer_create 1\n    pop.v.v global.lay\n";
    for (const char* el : {"el1", "el2"})
        s += "    push.v global.seq\n" + Args({0, 0}) +
             "    push.v global.lay\n    call layer_sequence_create 4\n    pop.v.v global." + el + "\n";
    return s;
}

// A play-once sequence of 4 frames made by script, its handlers, a moment at frame 2 and a message
// at frame 1 set as methods bound to the painter; one element plays it to its end, a second one is
// paused from the start; both are destroyed at frame 8.
TEST(SequenceHandlers, HandlersAndMomentsAScriptSetsRunForPlayingPausedAndFinishedInstances) {
    const std::vector<std::string> events = {"create",     "destroy",  "clean_up",     "step",
                                             "step_begin", "step_end", "async_system", "broadcast_message"};
    std::string s = ".code kwl_Object_oPainter_Create_0\n" + Args({0}) + "    pop.v.v global.n\n";
    s += NewSequence(4);
    for (const std::string& e : events)
        s += SetProp("seq", "event_" + e, MethodOf(e));
    // Only the moment's key holds its method once the script lets go of it, the key and the keyframe
    // (a weak reference tells whether a collection kept it).
    s += MethodOf("moment") +
         "    pop.v.v global.mm\n    push.v global.mm\n    call weak_ref_create 1\n"
         "    pop.v.v global.weak\n" +
         MomentOf(2, "    push.v global.mm\n");
    for (const char* dropped : {"mm", "key", "kf"})
        s += Args({0}) + "    pop.v.v global." + dropped + "\n";
    s += "    call gc_collect 0\n    popz.v\n";
    s += Made("sequence_keyframe_new", 15, "mkf") + Made("sequence_keyframedata_new", 15, "mkey");
    s += "    push.s \"hello\"\n    conv.s.v\n    pop.v.v global.text\n";
    s += SetProp("mkey", "channel", Args({0})) + SetProp("mkey", "events", OneOf("text"));
    s += SetProp("mkf", "frame", Args({1})) + SetProp("mkf", "channels", OneOf("mkey"));
    s += SetProp("seq", "messageEventKeyframes", OneOf("mkf")) + TwoElements();
    s += "    push.v global.el2\n    call layer_sequence_pause 1\n    popz.v\n    exit\n";
    // A frame after the collection ran (at the end of the first frame).
    s += StepCounter("oPainter") + "    push.v global.n\n    push.i 2\n    set.i.v eq\n    bf weak\n" +
         "    push.v global.weak\n    call weak_ref_alive 1\n    push.s \"kept {0}\"\n    conv.s.v\n"
         "    call show_debug_message 2\n    popz.v\nweak: push.v global.n\n    push.i 8\n    set.i.v eq\n"
         "    bf keep\n";
    for (const char* el : {"el1", "el2"})
        s += std::string("    push.v global.") + el + "\n    call layer_sequence_destroy 1\n    popz.v\n";
    s += "keep: " + EndAt(10) + "exit\n";
    for (const std::string& e : events)
        s += Handler(e);
    s += Handler("moment");
    const Outcome run = BuildAndRun("SequenceScriptHandlers", PainterWorld("\"Create_0\", \"Step_0\""), s);
    ASSERT_EQ(run.built, 0) << run.out;
    EXPECT_EQ(run.code, 4) << run.out;
    const std::vector<HandlerLine> lines = HandlerLines(run.out);
    ASSERT_FALSE(lines.empty()) << run.out;
    // Both elements are created playing; the paused one then hears nothing but its end.
    ASSERT_GE(lines.size(), 2u) << run.out;
    EXPECT_EQ(lines[0].label + lines[1].label, "createcreate") << run.out;
    for (const HandlerLine& h : lines) {
        if (h.label != "destroy" && h.label != "clean_up") {
            EXPECT_EQ(h.paused, 0) << h.label << "\n" << run.out;
        }
    }
    EXPECT_EQ(product_test::OutputLine(run.out, "kept"), "1") << "a collection keeps a moment's method\n"
                                                              << run.out;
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

// A looping sequence of 20 frames whose particle track has a key from frame 0 to 10 (a system of one
// stream emitter, a particle a step, each living 50 steps). The system is there only while the head
// is in the key; the second loop starts a fresh one, which counts its particles as the first did.
TEST(SequenceHandlers, AParticleTracksSystemEndsWithItsKeyAndComesBackFreshNextLoop) {
    const std::string lists =
        "\"particle_emitters\": [{\"name\": \"red\", \"mode\": 0, \"number\": 1, \"life_min\": 50, "
        "\"life_max\": 50}], \"particle_systems\": [{\"name\": \"psRed\", \"emitters\": [0]}], "
        "\"sequences\": [{\"name\": \"seqFx\", \"loop_mode\": 1, \"playback_speed\": 1, "
        "\"playback_speed_type\": 1, \"length\": 20, \"tracks\": [{\"type\": \"ParticleTrack\", \"name\": "
        "\"fx\", \"keyframes\": [{\"frame\": 0, \"length\": 10, \"keys\": [{\"index\": 0}]}]}]}]";
    std::string s = ".code kwl_Object_oPainter_Create_0\n" + Args({0}) + "    pop.v.v global.n\n";
    s += "    push.s \"seqFx\"\n    conv.s.v\n" + Args({0, 0}) + Args({-100}) +
         "    call layer_create 1\n    call layer_sequence_create 4\n    pop.v.v global.el\n    exit\n";
    s += StepCounter("oPainter") + EndAt(44) + "exit\n";
    // Draw End: the frame, the head, how many of systems 0 to 2 exist and system 0's particles.
    s += ".code kwl_Object_oPainter_Draw_73\n" + Args({0}) + "    pop.v.v global.c\n" + Args({0}) +
         "    call part_system_exists 1\n    push.i 1\n    set.i.v eq\n    bf none\n" + Args({0}) +
         "    call part_particles_count 1\n    pop.v.v global.c\nnone: push.v global.c\n";
    s += Args({2}) + "    call part_system_exists 1\n" + Args({1}) + "    call part_system_exists 1\n" +
         Args({0}) + "    call part_system_exists 1\n    add.v.v\n    add.v.v\n";
    s += "    push.v global.el\n    call layer_sequence_get_headpos 1\n    push.v global.n\n"
         "    push.s \"fx {0} {1} {2} {3}\"\n    conv.s.v\n    call show_debug_message 5\n    popz.v\n    "
         "exit\n";
    const Outcome run =
        BuildAndRun("SequenceParticles", PainterWorld("\"Create_0\", \"Step_0\", \"Draw_73\"", lists), s);
    ASSERT_EQ(run.built, 0) << run.out;
    EXPECT_EQ(run.code, 4) << run.out;
    std::map<int, double> secondLoop; // particles by head
    std::istringstream in(run.out);
    for (std::string l; std::getline(in, l);) {
        int n = 0;
        double head = 0, systems = 0, particles = 0;
        if (std::sscanf(l.c_str(), "fx %d %lf %lf %lf", &n, &head, &systems, &particles) != 4) continue;
        if (head >= 10) {
            EXPECT_EQ(systems, 0) << "the key has ended: " << l << "\n" << run.out;
        } else if (n > 0) {
            EXPECT_EQ(systems, 1) << l << "\n" << run.out;
        }
        if (n >= 20 && n < 40) secondLoop[static_cast<int>(head)] = particles;
    }
    // The system made when the head came back to frame 0 has stepped once a frame since.
    ASSERT_EQ(secondLoop.size(), 20u) << run.out;
    for (int head = 0; head < 10; ++head)
        EXPECT_EQ(secondLoop[head], head) << "head " << head << "\n" << run.out;
}
// A text track at (8, 8) of its element and draw_text at (40, 8) with the same font: the glyphs stand
// at the same height (compared down one column through each "H").
TEST(SequenceHandlers, ATextTrackDrawsWhereDrawTextDraws) {
    std::ifstream font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    const std::string ttf((std::istreambuf_iterator<char>(font)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(ttf.empty());
    const std::string lists =
        "\"fonts\": [{\"name\": \"fntSans\", \"file\": \"DejaVuSans.ttf\", \"size\": 20}], \"sequences\": "
        "[{\"name\": \"seqText\", \"playback_speed\": 1, \"playback_speed_type\": 1, \"length\": 60, "
        "\"tracks\": "
        "[{\"type\": \"TextTrack\", \"name\": \"label\", \"keyframes\": [{\"frame\": 0, \"length\": 60, "
        "\"keys\": "
        "[{\"text\": \"H\", \"index\": 0}]}], \"tracks\": [{\"type\": \"RealTrack\", \"name\": \"position\", "
        "\"keyframes\": [{\"frame\": 0, \"length\": 60, \"keys\": [{\"channel\": 0, \"value\": 8}, "
        "{\"channel\": 1, "
        "\"value\": 8}]}]}]}]}]";
    std::string s = ".code kwl_Object_oPainter_Create_0\n" + Args({0}) + "    pop.v.v global.n\n";
    s += "    push.s \"seqText\"\n    conv.s.v\n" + Args({0, 0}) + Args({100}) +
         "    call layer_create 1\n    call layer_sequence_create 4\n    pop.v.v global.el\n    exit\n";
    s += StepCounter("oPainter") + "exit\n";
    s += ".code kwl_Object_oPainter_Draw_0\n" + draw_test::Discard("draw_set_font", {0}) +
         draw_test::Discard("draw_set_colour", {0xFFFFFF}) + "    push.s \"H\"\n    conv.s.v\n" +
         Args({40, 8}) + "    call draw_text 3\n    popz.v\n    exit\n";
    // Draw End of frame 5: column 11 (the track's "H" stem) and column 43 (draw_text's), rows 0-46.
    s +=
        ".code kwl_Object_oPainter_Draw_73\n    push.v global.n\n    push.i 5\n    set.i.v eq\n    bf done\n";
    for (int x : {11, 43})
        for (int half = 0; half < 2; ++half) {
            std::string format = "col " + std::to_string(x);
            for (int i = 12; i-- > 0;)
                s += Pixel(x, 2 * (12 * half + i));
            for (int i = 0; i < 12; ++i)
                format += " {" + std::to_string(i) + "}";
            s += "    push.s \"" + format + "\"\n    conv.s.v\n    call show_debug_message 13\n    popz.v\n";
        }
    s += Args({4}) + "    call game_end 1\n    popz.v\ndone: exit\n";
    const Outcome run = BuildAndRun(
        "SequenceTextPlace", PainterWorld("\"Create_0\", \"Step_0\", \"Draw_0\", \"Draw_73\"", lists, 64), s,
        {{"DejaVuSans.ttf", ttf}});
    ASSERT_EQ(run.built, 0) << run.out;
    EXPECT_EQ(run.code, 4) << run.out;
    std::map<int, std::vector<int>> lit; // column: the rows sampled that are lit
    std::istringstream in(run.out);
    for (std::string l; std::getline(in, l);) {
        std::istringstream words(l);
        std::string tag;
        int x = 0;
        if (!(words >> tag >> x) || tag != "col") continue;
        double v = 0;
        while (words >> v)
            lit[x].push_back(v > 0x808080 ? 1 : 0);
    }
    ASSERT_EQ(lit[11].size(), 24u) << run.out;
    EXPECT_EQ(lit[11], lit[43]) << run.out;
    EXPECT_NE(std::count(lit[43].begin(), lit[43].end(), 1), 0) << "draw_text's H\n" << run.out;
}

// An instance track's instance (oMover) reads its sequence_instance: the playing instance of the
// element, whose head it shows; the painter, which no sequence drives, reads undefined.
TEST(SequenceHandlers, AnInstanceTracksInstanceReadsItsSequenceInstance) {
    const std::string lists =
        "\"sequences\": [{\"name\": \"seqActor\", \"playback_speed\": 1, \"playback_speed_type\": 1, "
        "\"length\": 60, \"tracks\": [{\"type\": \"InstanceTrack\", \"name\": \"mover\", \"keyframes\": "
        "[{\"frame\": 0, \"length\": 60, \"keys\": [{\"index\": 1}]}]}]}]";
    const std::string world = PainterWorld("\"Create_0\", \"Step_0\"", lists, 32,
                                           ", {\"name\": \"oMover\", \"events\": [\"Step_0\"]}");
    std::string s = ".code kwl_Object_oPainter_Create_0\n" + Args({0}) + "    pop.v.v global.n\n";
    s += "    push.s \"seqActor\"\n    conv.s.v\n" + Args({0, 0}) + Args({-100}) +
         "    call layer_create 1\n    call layer_sequence_create 4\n    pop.v.v global.el\n    exit\n";
    s += StepCounter("oPainter") + "    push.v builtin.sequence_instance\n    call is_undefined 1\n" +
         "    push.s \"painter {0}\"\n    conv.s.v\n    call show_debug_message 2\n    popz.v\n" + EndAt(6) +
         "exit\n";
    s += ".code kwl_Object_oMover_Step_0\n    push.v global.el\n    call layer_sequence_get_headpos 1\n"
         "    push.v builtin.sequence_instance\n" +
         Prop("headPosition") +
         "    push.v builtin.sequence_instance\n    call is_struct 1\n"
         "    push.s \"mover {0} {1} {2}\"\n    conv.s.v\n    call show_debug_message 4\n    popz.v\n    "
         "exit\n";
    const Outcome run = BuildAndRun("SequenceOwner", world, s);
    ASSERT_EQ(run.built, 0) << run.out;
    EXPECT_EQ(run.code, 4) << run.out;
    int movers = 0;
    std::istringstream in(run.out);
    for (std::string l; std::getline(in, l);) {
        int isStruct = 0;
        double head = -1, elementHead = -2;
        if (std::sscanf(l.c_str(), "mover %d %lf %lf", &isStruct, &head, &elementHead) == 3) {
            EXPECT_EQ(isStruct, 1) << l;
            EXPECT_EQ(head, elementHead) << l;
            ++movers;
        }
        if (l.rfind("painter ", 0) == 0) {
            EXPECT_EQ(l, "painter 1");
        }
    }
    EXPECT_GE(movers, 4) << run.out;
}

std::string Png(uint8_t r, uint8_t g, uint8_t b) {
    kiln::Image image{8, 8, std::vector<uint8_t>(8 * 8 * 4, 255)};
    for (size_t i = 0; i < image.rgba.size(); i += 4) {
        image.rgba[i] = r;
        image.rgba[i + 1] = g;
        image.rgba[i + 2] = b;
    }
    const std::vector<uint8_t> bytes = kiln::EncodePNG(image);
    return std::string(bytes.begin(), bytes.end());
}

// A layer sprite whose sprite carries its own sequence: four keys of one frame each (frames 0, 1, 0,
// 1), looping at a frame a step, a message "tick" at frame 1. layer_sprite_index(6.25) wraps over the
// four keys to 2.25 and puts the head a quarter into the third key, so that the next step shows
// 1.25 (a quarter into the last key); sprite_get_info describes the sequence's keys and messages.
TEST(SequenceHandlers, ALayerSpriteWithItsOwnSequenceTakesItsIndexAndDescribesItsKeys) {
    std::string keys;
    for (int k = 0; k < 4; ++k)
        keys += std::string(k ? ", " : "") + "{\"frame\": " + std::to_string(k) +
                ", \"length\": 1, \"keys\": [{\"index\": " + std::to_string(k % 2) + "}]}";
    const std::string lists =
        "\"sprites\": [{\"name\": \"sBlock\", \"frames\": [\"a.png\", \"b.png\"], \"layout\": 2, \"speed\": "
        "1, \"speed_type\": 1, "
        "\"sequence\": "
        "{\"loop_mode\": 1, \"playback_speed\": 1, \"playback_speed_type\": 1, \"length\": 4, \"tracks\": "
        "[{\"type\": \"SpriteFramesTrack\", \"name\": \"frames\", \"keyframes\": [" +
        keys +
        "]}], \"messages\": [{\"frame\": 1, \"length\": 1, \"keys\": [{\"messages\": [\"tick\"]}]}]}}]";
    auto get = [](const std::string& global, int index) {
        return Args({static_cast<double>(index)}) + "    push.v global." + global +
               "\n    call array_get 2\n";
    };
    std::string s = ".code kwl_Object_oPainter_Create_0\n" + Args({0}) + "    pop.v.v global.n\n";
    s += Args({0, 0, 0}) + Args({0}) +
         "    call layer_create 1\n    call layer_sprite_create 4\n    pop.v.v global.sp\n";
    s += Args({0}) + "    call sprite_get_info 1\n    pop.v.v global.info\n";
    s += "    push.v global.info\n" + Prop("frame_info") + "    pop.v.v global.fi\n";
    s += "    push.v global.info\n" + Prop("messages") + "    pop.v.v global.ms\n";
    s += get("fi", 2) + "    pop.v.v global.f2\n" + get("ms", 0) + "    pop.v.v global.m0\n";
    s += "    push.v global.info\n" + Prop("frame_speed") + "    push.v global.m0\n" + Prop("message") +
         "    push.v global.m0\n" + Prop("frame") + "    push.v global.f2\n" + Prop("image_index") +
         "    push.v global.f2\n" + Prop("duration") + "    push.v global.f2\n" + Prop("frame") +
         "    push.v global.ms\n    call array_length 1\n    push.v global.fi\n    call array_length 1\n";
    s += "    push.s \"info {0} {1} {2} {3} {4} {5} {6} {7}\"\n    conv.s.v\n    call show_debug_message 9\n"
         "    popz.v\n    exit\n";
    s += StepCounter("oPainter") + "    push.v global.n\n    push.i 3\n    set.i.v eq\n    bf later\n" +
         Args({6.25}) + "    push.v global.sp\n    call layer_sprite_index 2\n    popz.v\n";
    // Indices below 0, past the float range's whole numbers, infinite and NaN.
    for (const char* index : {"-0.5", "1e30", "inf", "-inf", "nan"})
        s += std::string("    push.d ") + index +
             "\n    conv.d.v\n    push.v global.sp\n    call layer_sprite_index 2\n"
             "    popz.v\n    push.v global.sp\n    call layer_sprite_get_index 1\n    push.s \"edge " +
             index + " {0}\"\n    conv.s.v\n    call show_debug_message 2\n    popz.v\n";
    s += Args({6.25}) + "    push.v global.sp\n    call layer_sprite_index 2\n    popz.v\nlater: ";
    s += "    push.v global.sp\n    call layer_sprite_get_index 1\n    push.v global.n\n"
         "    push.s \"index {0} {1}\"\n    conv.s.v\n    call show_debug_message 3\n    popz.v\n" +
         EndAt(5) + "exit\n";
    const Outcome run = BuildAndRun("SpriteOwnSequence", PainterWorld("\"Create_0\", \"Step_0\"", lists), s,
                                    {{"a.png", Png(255, 255, 255)}, {"b.png", Png(0, 255, 0)}});
    ASSERT_EQ(run.built, 0) << run.out;
    EXPECT_EQ(run.code, 4) << run.out;
    EXPECT_EQ(product_test::OutputLine(run.out, "info"), "4 1 2 1 0 1 tick 1") << run.out;
    EXPECT_EQ(product_test::OutputLine(run.out, "index 3"), "2.25") << run.out;
    for (const auto& [index, wrapped] : std::vector<std::pair<std::string, std::string>>{
             {"-0.5", "3.50"}, {"1e30", "0"}, {"inf", "0"}, {"-inf", "0"}, {"nan", "0"}})
        EXPECT_EQ(product_test::OutputLine(run.out, "edge " + index), wrapped) << run.out;
    EXPECT_EQ(product_test::OutputLine(run.out, "index 4"), "1.25") << run.out;
}

// Handlers that end what runs them: a moment destroys its own (script-made) sequence and the step
// handler of a second element destroys that element. Each ends once, with its destroy and clean-up,
// and the game goes on.
TEST(SequenceHandlers, AHandlerMayDestroyItsOwnElementOrSequence) {
    std::string s = ".code kwl_Object_oPainter_Create_0\n" + Args({0}) + "    pop.v.v global.n\n";
    s += NewSequence(10);
    for (const char* e : {"destroy", "clean_up"})
        s += SetProp("seq", std::string("event_") + e, MethodOf(e));
    s += SetProp("seq", "event_step", MethodOf("stopper")) + MomentOf(4, MethodOf("breaker")) + TwoElements();
    s += "    exit\n" + StepCounter("oPainter") + EndAt(12) + "exit\n";
    // The step handler stops the second element in frame 2.
    s += ".code kwl_Script_scr_stopper\n    push.v global.n\n    push.i 2\n    set.i.v eq\n    bf keep\n"
         "    push.v global.el2\n    call layer_sequence_destroy 1\n    popz.v\nkeep: exit\n";
    // The moment destroys the sequence itself.
    s += ".code kwl_Script_scr_breaker\n    push.v global.seq\n    call sequence_destroy 1\n    popz.v\n" +
         OfSelf("headPosition") +
         "    push.s \"broken {0}\"\n    conv.s.v\n    call show_debug_message 2\n"
         "    popz.v\n    exit\n";
    s += Handler("destroy") + Handler("clean_up");
    const Outcome run = BuildAndRun("SequenceSelfEnd", PainterWorld("\"Create_0\", \"Step_0\""), s);
    ASSERT_EQ(run.built, 0) << run.out;
    EXPECT_EQ(run.code, 4) << run.out;
    const std::vector<HandlerLine> lines = HandlerLines(run.out);
    EXPECT_EQ(Count(lines, "destroy"), 1) << run.out;
    EXPECT_EQ(Count(lines, "clean_up"), 1) << run.out;
    EXPECT_NE(run.out.find("broken "), std::string::npos) << run.out;
}

} // namespace
} // namespace sequence_test

namespace sequence_test {
namespace {

// A sequence made by script with one instance track of three keys, each an oMover, on a layer of
// its own, with `mover` as oMover's code units. It runs `change` once: it ends the element, its layer
// or the sequence, or takes away the track's keys or the sequence's tracks.
const struct SequenceChange {
    const char* what;
    std::string change;
} kSequenceChanges[] = {
    {"the element", "    push.v global.el\n    call layer_sequence_destroy 1\n    popz.v\n"},
    {"the element's layer", "    push.v global.lay\n    call layer_destroy 1\n    popz.v\n"},
    {"the sequence", "    push.v global.seq\n    call sequence_destroy 1\n    popz.v\n"},
    {"the keys", SetProp("kf", "channels", "    push.i 0\n    conv.i.v\n    call array_create 1\n")},
    {"the keyframes", SetProp("trk", "keyframes", "    push.i 0\n    conv.i.v\n    call array_create 1\n")},
    {"the tracks", SetProp("seq", "tracks", "    push.i 0\n    conv.i.v\n    call array_create 1\n")},
};

Outcome RunThreeMovers(const std::string& moverEvents, const std::string& mover,
                       const std::string& painterStep = "") {
    std::string s = ".code kwl_Object_oPainter_Create_0\n" + Args({0}) + "    pop.v.v global.n\n" +
                    Args({0}) + "    pop.v.v global.changed\n" + Args({0}) + "    pop.v.v global.made\n" +
                    NewSequence(60);
    s += Made("sequence_track_new", 14, "trk") + Made("sequence_keyframe_new", 14, "kf") +
         "    push.i 0\n    conv.i.v\n    call array_create 1\n    pop.v.v global.keys\n";
    for (int channel = 0; channel < 3; ++channel)
        s += Made("sequence_keyframedata_new", 14, "key") +
             SetProp("key", "channel", Args({static_cast<double>(channel)})) +
             SetProp("key", "objectIndex", Args({1})) +
             "    push.v global.key\n    push.v global.keys\n    call array_push 2\n    popz.v\n";
    s += SetProp("kf", "length", Args({60})) + SetProp("kf", "channels", "    push.v global.keys\n") +
         SetProp("trk", "keyframes", OneOf("kf")) + SetProp("seq", "tracks", OneOf("trk"));
    s += Args({-100}) + "    call layer_create 1\n    pop.v.v global.lay\n    push.v global.seq\n" +
         Args({0, 0}) + "    push.v global.lay\n    call layer_sequence_create 4\n    pop.v.v global.el\n";
    s += "    exit\n" + StepCounter("oPainter") + painterStep + EndAt(6) + "exit\n" + mover;
    return BuildAndRun("SequenceChanged",
                       PainterWorld("\"Create_0\", \"Step_0\"", "", 32,
                                    ", {\"name\": \"oMover\", \"events\": [" + moverEvents + "]}"),
                       s);
}

// The lines of the output that are `line`.
int CountLines(const std::string& out, const std::string& line) {
    int n = 0;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);)
        n += l == line ? 1 : 0;
    return n;
}

// Every oMover's Draw event (the sequence draws its instances) prints "drawn <frame>"; the first to
// draw in frame 3 makes the change while the sequence is drawing the track. The frame goes on
// without the rest of that sequence's drawing, and the game runs to its end.
TEST(SequenceHandlers, AnInstanceTracksDrawEventMayEndOrChangeTheSequenceDrawingIt) {
    for (const SequenceChange& row : kSequenceChanges) {
        const Outcome run = RunThreeMovers(
            "\"Draw_0\"",
            ".code kwl_Object_oMover_Draw_0\n    push.v global.n\n    push.s \"drawn {0}\"\n    conv.s.v\n"
            "    call show_debug_message 2\n    popz.v\n"
            "    push.v global.n\n    push.i 3\n    set.i.v eq\n    bf done\n"
            "    push.v global.changed\n    push.i 0\n    set.i.v eq\n    bf done\n" +
                Args({1}) + "    pop.v.v global.changed\n" + row.change + "done: exit\n");
        ASSERT_EQ(run.built, 0) << row.what << "\n" << run.out;
        EXPECT_EQ(run.code, 4) << row.what << "\n" << run.out;
        EXPECT_EQ(CountLines(run.out, "drawn 1") + CountLines(run.out, "drawn 2"), 6)
            << row.what << ": three instances drawn a frame\n"
            << run.out;
        EXPECT_EQ(CountLines(run.out, "drawn 3"), 1)
            << row.what << ": the sequence's drawing ends with the change\n"
            << run.out;
    }
}

// The second oMover the starting sequence makes makes the change in its Create event: the third is
// not made from what the change left, and the game runs to its end.
TEST(SequenceHandlers, AnInstanceTracksCreateEventMayEndOrChangeTheSequenceMakingIt) {
    for (const SequenceChange& row : kSequenceChanges) {
        const Outcome run = RunThreeMovers(
            "\"Create_0\"",
            ".code kwl_Object_oMover_Create_0\n    push.v global.made\n    push.i 1\n    add.i.v\n"
            "    pop.v.v global.made\n    push.s \"made\"\n    conv.s.v\n"
            "    call show_debug_message 1\n    popz.v\n"
            "    push.v global.made\n    push.i 2\n    set.i.v eq\n    bf done\n" +
                row.change + "done: exit\n");
        ASSERT_EQ(run.built, 0) << row.what << "\n" << run.out;
        EXPECT_EQ(run.code, 4) << row.what << "\n" << run.out;
        EXPECT_EQ(CountLines(run.out, "made"), 2) << row.what << "\n" << run.out;
    }
}

// In frame 3 the painter overrides oMover's keys (to no object): the three oMovers the sequence made
// are destroyed, and the first one's Destroy event makes the change while the override is walking
// the keys. Every oMover is gone, and the game runs to its end.
TEST(SequenceHandlers, AnOverriddenInstancesDestroyEventMayEndOrChangeTheSequence) {
    const std::string override = "    push.v global.n\n    push.i 3\n    set.i.v eq\n    bf early\n" +
                                 Args({1, -1}) +
                                 "    push.v global.el\n    call layer_sequence_get_instance 1\n"
                                 "    call sequence_instance_override_object 3\n    popz.v\nearly: "
                                 "    push.v global.n\n    push.i 5\n    set.i.v eq\n    bf count\n" +
                                 Args({1}) +
                                 "    call instance_number 1\n    push.s \"movers {0}\"\n    conv.s.v\n"
                                 "    call show_debug_message 2\n    popz.v\ncount: ";
    for (const SequenceChange& row : kSequenceChanges) {
        const Outcome run = RunThreeMovers(
            "\"Destroy_0\"",
            ".code kwl_Object_oMover_Destroy_0\n    push.v global.made\n    push.i 1\n    add.i.v\n"
            "    pop.v.v global.made\n    push.v global.made\n    push.i 1\n    set.i.v eq\n    bf done\n" +
                row.change + "done: exit\n",
            override);
        ASSERT_EQ(run.built, 0) << row.what << "\n" << run.out;
        EXPECT_EQ(run.code, 4) << row.what << "\n" << run.out;
        EXPECT_EQ(CountLines(run.out, "movers 0"), 1) << row.what << "\n" << run.out;
    }
}

} // namespace
} // namespace sequence_test
