// Faults found by building small games and running the runner as a player starts it: each case is a
// game made with the builder's assembler, run as the runner process or through its own start-up.
#include "kiln_test_paths.h"
#include "Files/Code/Code_Exception.h"
#include "product_support.h"
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace product_test;

namespace product_faults_test {

// Bytecode that calls a builtin, leaving its result on the stack. Arguments are pushed last first:
// a number, a quoted text, or "@" and a variable reference (already a value).
std::string Call(const std::string& name, const std::vector<std::string>& args = {}) {
    // With two arguments, Call("f", {"1", "@self.x"}) gives "push.v self.x", then "push.d 1" and
    // "conv.d.v", then "call f 2". Walking the list backwards lets the tests write arguments in
    // reading order while the first one ends on top of the stack.
    std::string code;
    for (auto a = args.rbegin(); a != args.rend(); ++a) {
        // The first character picks the form. A quoted text keeps its quotes, because they become
        // the operand of push.s, so anything inside must already be escaped for the assembler. The
        // "@" is cut off, and no conversion follows since push.v gives a whole value.
        if ((*a)[0] == '"')
            code += "    push.s " + *a + "\n    conv.s.v\n";
        else if ((*a)[0] == '@')
            code += "    push.v " + a->substr(1) + "\n";
        else
            code += "    push.d " + *a + "\n    conv.d.v\n";
    }
    // The count comes from the list, so it cannot drift from what was pushed. The result stays on
    // the stack: follow the call with Show, Store or a "popz.v" line, or it is left there when the
    // event ends.
    return code + "    call " + name + " " + std::to_string(args.size()) + "\n";
}
// Prints the value on top as "<label> <value>".
std::string Show(const std::string& label) {
    // The value to print is already on the stack, so the format text pushed above it becomes the
    // first argument and the value the second, which fills {0}. The final popz.v drops the result
    // of show_debug_message, so the value is used up and nothing is left behind.
    return "    push.s \"" + label + " {0}\"\n    conv.s.v\n    call show_debug_message 2\n    popz.v\n";
}
// The variable is given with its scope, as in "self.bus", and the value on top of the stack is
// consumed.
std::string Store(const std::string& variable) {
    return "    pop.v.v " + variable + "\n";
}

// One event of the object: its type and subtype pair plus the code it runs. In these tests {0, 0}
// is Create, {3, 0} is Step, {8, 0} is Draw and {8, 64} is Draw GUI.
struct Unit {
    int32_t type, subtype;
    // WriteGame appends the exit, so a body that ended in its own would merely repeat it. An empty
    // body is allowed and gives an event that does nothing.
    std::string body; // the unit's code without its final exit
};

// One object "o" with these events and its instances (by default one, id 100001) in room 0; the data
// file is written into the temporary folder under the name.
std::string WriteGame(const std::string& file, const std::vector<Unit>& units, kiln::GameDescription game,
                      std::vector<kiln::RoomInstanceDesc> instances = {{16, 16, 0, 100001}},
                      bool physics = false) {
    // The units are named by position, kwl_Object_o_Event_0, kwl_Object_o_Event_1 and so on. What
    // triggers one is decided by the type and subtype in its EventDesc, not by the name.
    std::string code;
    for (size_t i = 0; i < units.size(); ++i)
        code += ".code kwl_Object_o_Event_" + std::to_string(i) + "\n" + units[i].body + "    exit\n";
    // The events are built in a second pass because CodeIndex looks each name up in the code text,
    // which has to hold all the units by then.
    std::vector<kiln::EventDesc> events;
    for (size_t i = 0; i < units.size(); ++i)
        events.push_back({units[i].type, units[i].subtype,
                          CodeIndex(code, game, "kwl_Object_o_Event_" + std::to_string(i))});
    kiln::WorldDescription world = OneObjectWorld("o", events, std::move(instances));
    // The flag must be set before AssembledGame turns the description into bytes.
    world.rooms[0].physics = physics;
    return startup_test::WriteFile(file, AssembledGame(code, game, world));
}

// A file that cannot be opened reads as an empty text. A comparison with expected contents
// therefore fails for a deleted file as well as for a changed one.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// ---- application surface ----

TEST(RunnerFaults, ResizingTheApplicationSurfaceBeforeItExistsIsARequest) {
    // The game's camera resizes the surface in its first Create event, before anything is drawn.
    std::string file = WriteGame(
        "appsurface.win",
        {{0, 0, Call("surface_resize", {"@builtin.application_surface", "320", "200"}) + Show("resized")},
         {8, 64, Call("surface_get_width", {"@builtin.application_surface"}) + Show("width")}},
        BaseGame("AppSurface"));
    // No event ends this game, so the frame limit does. Three frames leave room for the Draw GUI
    // event to read the width after the Create event asked for it.
    test_support::ProcessResult r = RunRunner(file, {"-noerrors"}, {"KILNWORKS_TEST_FRAME_LIMIT=3"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(Count(r.out, "Surface does not exist"), 0u) << r.out;
    EXPECT_EQ(OutputLine(r.out, "resized"), "1") << r.out;
    // The width is read back while drawing, which shows that the early request was kept and
    // applied, not just answered with 1.
    EXPECT_EQ(OutputLine(r.out, "width"), "320") << r.out;
}

// ---- bytecode that must not crash ----

TEST(RunnerFaults, TheBuiltInFormOfAnInstanceVariableStopsWithAnErrorNotACrash) {
    // If the read were let through, Show would print a line starting with "image ". Its absence is
    // how the loop below knows that the event stopped at the push.
    const std::string read = "    push.b image_index\n" + Show("image");
    struct Case {
        const char* name;
        std::vector<Unit> units;
    } cases[] = {
        {"create", {{0, 0, read}}},
        {"draw_gui", {{8, 64, read}}},
    };
    for (const Case& c : cases) {
        std::string file = WriteGame(std::string("pushb_") + c.name + ".win", c.units, BaseGame("PushB"));
        test_support::ProcessResult r = RunRunner(file, {"-noerrors"}, {"KILNWORKS_TEST_FRAME_LIMIT=3"});
        // A process ended by a signal is reported as 128 plus the signal number, so a segmentation
        // fault (11) would give 139. The range covers signals 1 to 63 and leaves ordinary error
        // exits alone.
        EXPECT_FALSE(r.code > 128 && r.code < 192) << c.name << " ended by a signal\n" << r.out;
        // At least one, not exactly one: the Draw GUI case can meet the same instruction again in
        // each frame.
        EXPECT_GE(Count(r.out, "push.b reads a per-instance variable"), 1u) << c.name << "\n" << r.out;
        // The space after the label matters: the error text may name image_index, which "image "
        // does not match.
        EXPECT_EQ(Count(r.out, "image "), 0u) << c.name << "\n" << r.out;
    }
    // The global built-ins keep their built-in form.
    std::string file =
        WriteGame("pushb_global.win", {{8, 64, "    push.b room\n" + Show("room")}}, BaseGame("PushBGlobal"));
    test_support::ProcessResult r = RunRunner(file, {"-noerrors"}, {"KILNWORKS_TEST_FRAME_LIMIT=3"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(OutputLine(r.out, "room"), "ref room 0") << r.out;
}

// ---- files of the input code and the highscore table ----

TEST(RunnerFaults, RecordingsMappingsAndHighscoresStayInsideTheSaveFolder) {
    // The runner is pointed at this tree through XDG_DATA_HOME below, and the last folder of the
    // save path has to equal the game's name, LinkTrap. Parents come before children in the list
    // because mkdir makes one level at a time.
    const std::string home = startup_test::TempDir() + "/linkhome";
    const std::string save = home + "/data/LinkTrap";
    const std::string outside = startup_test::TempDir() + "/outside";
    for (const std::string& d : {home, home + "/data", save, outside})
        mkdir(d.c_str(), 0755);
    // A link planted in the save folder leads outside it; the highscore file is a link to a file
    // outside; a mapping file waits outside behind the link.
    ASSERT_EQ(symlink(outside.c_str(), (save + "/link").c_str()), 0);
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the runner starts.
    std::ofstream(outside + "/victim.txt") << "precious";
    ASSERT_EQ(symlink((outside + "/victim.txt").c_str(), (save + "/hiscore.dat").c_str()), 0);
    // The same mapping text is put on both sides of the link. The differing answers, 0 and 1, can
    // then come from the path alone and not from the contents.
    const std::string mapping =
        "03000000de280000ff11000001000000,Outside Pad,a:b0,b:b1,x:b2,y:b3,platform:Linux,\n";
    std::ofstream(outside + "/map.txt") << mapping;
    std::ofstream(save + "/map.txt") << mapping;

    // Recording starts in the Create event, and the Step event saves it twice, first through the
    // link and then directly in the save folder. The second save proves that refusing the first
    // did not disable saving altogether.
    std::string file = WriteGame(
        "linktrap.win",
        {{0, 0,
          Call("pvc_record_input_playback", {"0"}) + "    popz.v\n" +
              Call("gamepad_add_hardware_mapping_from_file", {"\"link/map.txt\""}) + Show("linked mappings") +
              Call("gamepad_add_hardware_mapping_from_file", {"\"map.txt\""}) + Show("own mappings") +
              Call("highscore_add", {"\"me\"", "5"}) + "    popz.v\n"},
         {3, 0,
          Call("pvc_save_input_playback", {"\"link/rec.bin\""}) + "    popz.v\n" +
              Call("pvc_save_input_playback", {"\"rec.bin\""}) + "    popz.v\n"}},
        BaseGame("LinkTrap"));
    test_support::ProcessResult r =
        RunRunner(file, {"-noerrors"},
                  {"KILNWORKS_TEST_FRAME_LIMIT=3", "XDG_DATA_HOME=" + home + "/data",
                   "XDG_CACHE_HOME=" + home + "/cache"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(OutputLine(r.out, "linked mappings"), "0") << r.out;
    EXPECT_EQ(OutputLine(r.out, "own mappings"), "1") << r.out;
    struct stat st;
    // lstat does not follow links, so it tells whether the name itself exists. A nonzero result
    // here means that nothing was created outside.
    EXPECT_NE(lstat((outside + "/rec.bin").c_str(), &st), 0) << "a recording was written through the link";
    EXPECT_EQ(lstat((save + "/rec.bin").c_str(), &st), 0) << "the recording inside the save folder is kept";
    EXPECT_EQ(ReadText(outside + "/victim.txt"), "precious") << "the highscore save wrote through the link";
    // The mapping read and the recording both go through the link, which makes two refusals. The
    // Step event repeats its attempt in later frames, so the count may be higher.
    EXPECT_GE(Count(r.out, "not allowing file operation"), 2u) << r.out;
}

// ---- ini values ----

TEST(RunnerFaults, IniValuesWithLineBreaksReadBackWhole) {
    // The backslashes are doubled so that the assembler, not the C++ compiler, sees the escapes:
    // "one\\ntwo" reaches it as one\ntwo and becomes a text with a line break. The later values
    // mix breaks with quotes and a trailing space, which a line-based format could easily lose.
    const std::vector<std::string> values = {"one\\ntwo", "one\\r\\ntwo", "one\\rtwo",
                                             "\\n",       "a\\\"b\\n'c",  "x\\n\\\"\\\" "};
    std::string write = Call("ini_open", {"\"breaks.ini\""}) + "    popz.v\n";
    std::string read = Call("ini_open", {"\"breaks.ini\""}) + "    popz.v\n";
    for (size_t i = 0; i < values.size(); ++i) {
        // Each value is followed by a plain neighbour, k0 then k0n. A line break written raw would
        // spill into the next line of the file and could spoil that neighbour even if the value
        // itself seemed right.
        const std::string key = "\"k" + std::to_string(i) + "\"", next = "\"k" + std::to_string(i) + "n\"";
        write += Call("ini_write_string", {"\"s\"", key, "\"" + values[i] + "\""}) + "    popz.v\n";
        write += Call("ini_write_string", {"\"s\"", next, "\"next\""}) + "    popz.v\n";
        // Prints whether the value came back unchanged, and the key after it.
        read += Call("ini_read_string", {"\"s\"", key, "\"missing\""}) + "    push.s \"" + values[i] +
                "\"\n    conv.s.v\n    set.v.v eq\n    conv.b.v\n" + Show("same " + std::to_string(i));
        read += Call("ini_read_string", {"\"s\"", next, "\"missing\""}) + Show("next " + std::to_string(i));
    }
    // The writing half closes the ini before the reading half opens it again, so the values make
    // the trip through the file although both halves run in one Create event.
    write += Call("ini_close") + "    popz.v\n";
    read += Call("ini_close") + "    popz.v\n";
    const std::string home = startup_test::TempDir() + "/inihome";
    mkdir(home.c_str(), 0755);
    std::string file = WriteGame("inibreaks.win", {{0, 0, write + read}}, BaseGame("IniBreaks"));
    test_support::ProcessResult r =
        RunRunner(file, {"-noerrors"}, {"KILNWORKS_TEST_FRAME_LIMIT=2", "XDG_DATA_HOME=" + home});
    EXPECT_EQ(r.code, 0) << r.out;
    for (size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(OutputLine(r.out, "same " + std::to_string(i)), "1") << values[i] << "\n" << r.out;
        EXPECT_EQ(OutputLine(r.out, "next " + std::to_string(i)), "next") << values[i] << "\n" << r.out;
    }
}

// ---- what an error leaves behind ----

TEST(RunnerFaults, AnUnhandledErrorLeavesNothingPendingOnceItIsDealtWith) {
    // new without a constructor throws a ReferenceError that no handler takes; once the event has run
    // through the runner's own start-up, nothing is pending and nothing is held for the collector.
    std::string file =
        WriteGame("newless.win", {{0, 0, Call("@@NewKWLObject@@") + "    popz.v\n"}}, BaseGame("NewLess"));
    // This case runs inside the test process, since the two globals checked below could not be
    // read from a separate runner process.
    StartedRunner runner(file, "-noerrors");
    ASSERT_TRUE(runner.started);
    runner.Frames(1);
    EXPECT_FALSE(g_ExceptionPending);
    // The flag alone would not be enough: a cleared flag with the thrown struct still in the slot
    // would keep that struct referenced.
    EXPECT_EQ(g_PendingException.Kind(), static_cast<uint32_t>(KIND_UNDEFINED));
}

// ---- converters and getter properties ----

TEST(RunnerFaults, TextAndJsonOfAudioStructsReadTheirGetters) {
    // Both structs are stored in instance variables so that the two converters below can each push
    // them again through the "@" form.
    std::string body =
        Call("audio_bus_create") + Store("self.bus") + Call("audio_effect_create", {"2"}) + Store("self.fx");
    for (const char* v : {"bus", "fx"}) {
        body += Call("json_stringify", {std::string("@self.") + v}) + Show(std::string(v) + "json");
        body += Call("string", {std::string("@self.") + v}) + Show(std::string(v) + "text");
    }
    std::string file = WriteGame("audiostructs.win", {{0, 0, body}}, BaseGame("AudioStructs"));
    test_support::ProcessResult r = RunRunner(file, {"-noerrors"}, {"KILNWORKS_TEST_FRAME_LIMIT=2"});
    EXPECT_EQ(r.code, 0) << r.out;
    for (const char* label : {"busjson", "bustext", "fxjson", "fxtext"}) {
        const std::string line = OutputLine(r.out, label);
        // A "0x" would mean that an address was printed where the property's value belongs, and
        // the check for "gain" makes sure the property is listed at all.
        EXPECT_EQ(line.find("0x"), std::string::npos) << label << ": " << line;
        EXPECT_NE(line.find("gain"), std::string::npos) << label << ": " << line;
    }
    // The two converters lay the pair out differently, "gain":1 in JSON and gain : 1 in plain
    // text, so each needs its own pattern. These lines check the value itself, for the bus.
    EXPECT_NE(OutputLine(r.out, "busjson").find("\"gain\":1"), std::string::npos) << r.out;
    EXPECT_NE(OutputLine(r.out, "bustext").find("gain : 1"), std::string::npos) << r.out;
}

// ---- physics ----

TEST(RunnerFaults, AGearOverJointsThatCannotTurnAnswersMinusOneQuietly) {
    // This runs in the Create event of both instances, giving each a circle of radius 8 and a
    // density before binding it. A joint needs these bodies to exist first.
    const std::string bind = Call("physics_fixture_create") + Store("self.f") +
                             Call("physics_fixture_set_circle_shape", {"@self.f", "8"}) + "    popz.v\n" +
                             Call("physics_fixture_set_density", {"@self.f", "1"}) + "    popz.v\n" +
                             Call("physics_fixture_bind", {"@self.f", "@self.id"}) + "    popz.v\n";
    // The anchors are the two instances' positions, (16, 16) and (48, 16), 32 apart. A distance
    // joint just holds that gap, so it offers no rotation for a gear to pass on, and it is given
    // as both of the gear's joints.
    const std::string gear =
        Call("physics_joint_distance_create", {"100001", "100002", "16", "16", "48", "16", "0"}) +
        Store("self.j") + Call("physics_joint_gear_create", {"100001", "100002", "@self.j", "@self.j", "1"}) +
        Show("gear");
    // The joints are made in event {7, 4} and not in Create, because the first instance's Create
    // event would run before the second one had its fixture. The final argument turns on physics
    // for the room, which the bodies need.
    std::string file = WriteGame("gear.win", {{0, 0, bind}, {7, 4, gear}}, BaseGame("Gear"),
                                 {{16, 16, 0, 100001}, {48, 16, 0, 100002}}, true);
    test_support::ProcessResult r = RunRunner(file, {"-noerrors"}, {"KILNWORKS_TEST_FRAME_LIMIT=2"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(OutputLine(r.out, "gear"), "-1") << r.out;
    // An error message would be expected to name the function, so its absence from the output
    // stands for "quietly".
    EXPECT_EQ(Count(r.out, "physics_joint_gear_create"), 0u) << r.out;
}

// ---- where points and lines land ----

TEST(RunnerFaults, PointsAndLinesLightThePixelsTheyName) {
    // Everything is drawn in white, 16777215 (0xFFFFFF), on a surface cleared to 0, so each pixel
    // reads as one of two values. The target is reset before the pixels are read back.
    std::string draw = Call("surface_set_target", {"@self.s"}) + "    popz.v\n" + Call("draw_clear", {"0"}) +
                       "    popz.v\n" + Call("draw_set_colour", {"16777215"}) + "    popz.v\n" +
                       Call("draw_point", {"20", "20"}) + "    popz.v\n" +
                       Call("draw_line", {"4", "40", "24", "40"}) + "    popz.v\n" +
                       Call("draw_line", {"40", "4", "40", "24"}) + "    popz.v\n" +
                       Call("surface_reset_target") + "    popz.v\n";
    // The point is tested with its four neighbours, and each line with the pixels on both sides of
    // it, so a shift by one pixel in either direction shows up. The lines run from 4 to 24 and are
    // probed at 4 and 23; whether the end pixel 24 is lit is left open.
    struct Probe {
        int x, y;
        bool lit;
    } probes[] = {
        {20, 20, true}, {20, 21, false}, {21, 20, false}, {19, 20, false}, {20, 19, false}, // the point
        {10, 40, true}, {10, 41, false}, {10, 39, false}, {4, 40, true},   {23, 40, true},  // across
        {40, 10, true}, {41, 10, false}, {39, 10, false}, {40, 4, true},   {40, 23, true},  // down
    };
    for (const Probe& p : probes) {
        // The coordinates are part of the label, as in px20_21, and the checking loop builds the
        // same text to find the line again.
        const std::string at = std::to_string(p.x) + "_" + std::to_string(p.y);
        draw +=
            Call("surface_getpixel", {"@self.s", std::to_string(p.x), std::to_string(p.y)}) + Show("px" + at);
    }
    std::string file = WriteGame(
        "points.win", {{0, 0, Call("surface_create", {"64", "64"}) + Store("self.s")}, {8, 0, draw}},
        BaseGame("Points"));
    test_support::ProcessResult r = RunRunner(file, {"-noerrors"}, {"KILNWORKS_TEST_FRAME_LIMIT=2"});
    EXPECT_EQ(r.code, 0) << r.out;
    for (const Probe& p : probes) {
        const std::string at = std::to_string(p.x) + "_" + std::to_string(p.y);
        EXPECT_EQ(OutputLine(r.out, "px" + at), p.lit ? "16777215" : "0") << "pixel " << at << "\n" << r.out;
    }
}

// ---- the builder ----

TEST(RunnerFaults, TheBuilderRefusesAnSdfFontItCannotMarkAndBuildsAlikeFromAnyFolder) {
    const std::string fontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    struct stat st;
    // Without this font on the machine the test is skipped, not failed.
    if (stat(fontFile.c_str(), &st) != 0) GTEST_SKIP() << "no DejaVu font";
    // A game folder: one distance-field font, at the default version and at 17.
    auto folder = [&](const std::string& name, const std::string& version) {
        // The version argument is a piece of JSON placed right after the name, so it must bring
        // its own leading comma. An empty one leaves the key out, which selects the default
        // version. The mkdir makes just the last folder, so a nested name needs its parents made
        // beforehand.
        const std::string dir = startup_test::TempDir() + "/" + name;
        mkdir(dir.c_str(), 0755);
        std::ifstream in(fontFile, std::ios::binary);
        std::ofstream(dir + "/font.ttf", std::ios::binary) << in.rdbuf();
        std::ofstream(dir + "/game.json") << "{ \"name\": \"Sdf\"" << version
                                          << ", \"fonts\": [{ \"name\": \"fnt\", \"file\": \"font.ttf\", "
                                             "\"size\": 12, \"last\": 40, \"sdf_spread\": 4 }] }";
        return dir;
    };
    kiln::GameDescription game;
    std::string error;
    EXPECT_FALSE(kiln::LoadGameDescription(folder("sdf15", ""), game, error));
    EXPECT_EQ(error, "game.json: fonts[0] fnt: sdf_spread: needs format version 17 or later (\"version\": 17 "
                     "in game.json)");

    // A font placed on a page, and a unit whose only use of a global is its last store: the same
    // description builds to the same bytes wherever it was read from.
    const std::string code = ".code kwl_Script_store\n    push.d 1\n    pop.v.d global.g\n";
    std::vector<std::vector<uint8_t>> built;
    for (const char* name : {"sdf17", "another/place/sdf17"}) {
        std::string dir = startup_test::TempDir();
        // These are the parents that the name "another/place/sdf17" needs. On the second turn they
        // exist already and the failing mkdir does no harm.
        for (const char* part : {"/another", "/another/place"})
            mkdir((dir + part).c_str(), 0755);
        kiln::GameDescription g;
        // The text still holds the refusal from the first half of the test.
        error.clear();
        ASSERT_TRUE(kiln::LoadGameDescription(folder(name, ", \"version\": 17"), g, error)) << error;
        // The description read from game.json lists no rooms, so the order is set by hand to the
        // one room that OneObjectWorld supplies.
        g.roomOrder = {0};
        built.push_back(AssembledGame(code, g, OneObjectWorld("o", {}, {})));
    }
    EXPECT_EQ(built[0], built[1]);
    // Starting one of the two builds is enough, since they were just compared byte for byte.
    StartedRunner runner(startup_test::WriteFile("sdf17.win", built[0]));
    EXPECT_TRUE(runner.started);
}

// ---- the command line ----

TEST(RunnerFaults, RecordFileAndShortDataFileMessagesNameWhatFailed) {
    std::string file = WriteGame("record.win", {{3, 0, ""}}, BaseGame("Record"));
    // The folder does not exist, so opening the record file fails. The check on "input file" below
    // makes sure the message is not the one for a file being played back.
    test_support::ProcessResult r =
        RunRunner(file, {"-record", "/nonexistent-folder/rec.bin"}, {"KILNWORKS_TEST_FRAME_LIMIT=2"});
    EXPECT_EQ(Count(r.out, "Unable to open record file /nonexistent-folder/rec.bin for writing"), 1u)
        << r.out;
    EXPECT_EQ(Count(r.out, "input file"), 0u) << r.out;
    // On Linux /dev/full opens normally but writing to it fails with "no space left", which
    // reaches the write error and not the open error tested above.
    r = RunRunner(file, {"-record", "/dev/full"}, {"KILNWORKS_TEST_FRAME_LIMIT=3"});
    EXPECT_EQ(Count(r.out, "Unable to write record file /dev/full"), 1u) << r.out;

    std::vector<uint8_t> bytes = AssembledGame(".code kwl_Object_o_Create_0\n    exit\n", BaseGame("Short"),
                                               OneObjectWorld("o", {}, {}));
    // Half the bytes are gone while the header still gives the full length, so the size check is
    // what has to catch it.
    bytes.resize(bytes.size() / 2);
    r = RunRunner(startup_test::WriteFile("short.win", bytes), {"-noerrors"});
    EXPECT_NE(r.code, 0) << r.out;
    EXPECT_EQ(Count(r.out, "for object :"), 0u) << "an empty script-error header\n" << r.out;
    EXPECT_EQ(Count(r.out, "Error attempting to load wad file with unexpected size"), 1u) << r.out;
    EXPECT_EQ(Count(r.out, "Failed to load the game: the data file is"), 1u) << r.out;
}

// ---- the assembler example of tools/README.md ----

TEST(RunnerFaults, TheReadmeAssemblerExampleRunsAsWritten) {
    // The indented block after the assembler section's first paragraph, taken as it stands.
    std::ifstream in(KILN_SOURCE_DIR "/tools/README.md");
    std::string line, code;
    bool inSection = false, inBlock = false;
    while (std::getline(in, line)) {
        // Each second-level heading sets the flag afresh, so the next one ends the section. A "###
        // " heading does not match, as its third character is not a space.
        if (line.rfind("## ", 0) == 0) inSection = line == "## Bytecode assembler";
        if (!inSection) continue;
        if (line.rfind("    .code", 0) == 0) inBlock = true;
        // A blank line lacks the four leading spaces too, so it ends the block just as ordinary
        // text does.
        if (inBlock && line.rfind("    ", 0) != 0) break;
        // Just the four spaces of the Markdown block are cut, so the assembler's own indentation
        // inside it survives.
        if (inBlock) code += line.substr(4) + "\n";
    }
    // If the README were moved or its heading reworded, the loop would collect nothing, and this
    // stops the test there with a clear cause.
    ASSERT_FALSE(code.empty());
    kiln::GameDescription g = BaseGame("Readme");
    // The object has to be called "ship", and the README's unit kwl_Object_ship_Create_0, for the
    // lookup to succeed; renaming the unit in the README means changing it here.
    kiln::WorldDescription world =
        OneObjectWorld("ship", {{0, 0, CodeIndex(code, g, "kwl_Object_ship_Create_0")}}, {{8, 8, 0, 100001}});
    std::string file = startup_test::WriteFile("readme.win", AssembledGame(code, g, world));
    test_support::ProcessResult r = RunRunner(file, {"-noerrors"}, {"KILNWORKS_TEST_FRAME_LIMIT=2"});
    EXPECT_EQ(r.code, 0) << r.out;
    // The three lines are matched as one piece, which checks their order and that nothing is
    // printed between them. One instance is placed, so the piece occurs once.
    EXPECT_EQ(Count(r.out, "lap 0\nlap 1\nlap 2\n"), 1u) << r.out;
    EXPECT_EQ(Count(r.out, "lap 3"), 0u) << r.out;
}

} // namespace product_faults_test
