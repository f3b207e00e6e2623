// The platform and miscellaneous builtins in the runner as shipped: a builder-made game calls every
// one of them (each with arguments it accepts) and then prints the answers the runner process gives,
// with a fake "xdg-open" first on PATH that records what it is asked to open.
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include "product/product_support.h"
#include "services_support.h"

namespace services_process_test {
using namespace product_test;

// Pushes a string literal and converts it to a variant, the form the builtin calls take. The text
// goes into the assembly between plain quotes with no escaping, so callers must not pass a quote
// or a line break.
std::string Quoted(const std::string& text) {
    return "    push.s \"" + text + "\"\n    conv.s.v\n";
}
// std::to_string writes six decimals, so 60 becomes "60.000000" and 2147483647.0 keeps all its
// digits; anything finer than a millionth would be lost.
std::string Number(double d) {
    return "    push.d " + std::to_string(d) + "\n    conv.d.v\n";
}
// label {0}: the value the code before left on the stack.
std::string PrintTop(const std::string& label) {
    // The format string is pushed last, which makes it the first argument, and the value already
    // on the stack becomes the second. A label "speed" over the value 60 prints "speed 60", the
    // shape Out searches for.
    return Quoted(label + " {0}") + "    call show_debug_message 2\n    popz.v\n";
}
// The pushes run before the call and the result stays on the stack, so a caller must discard it,
// store it or print it. It also means the text of one Call can serve as pushedArgs of another.
std::string Call(const std::string& name, const std::string& pushedArgs, int argc) {
    return pushedArgs + "    call " + name + " " + std::to_string(argc) + "\n";
}

// Arguments for the builtins that refuse numbers (pushed last argument first).
struct Special {
    // Matched against the table's names by the sweep, which then uses args and argc here instead
    // of the registered count.
    const char* name;
    std::string args;
    int argc;
};

// Returns the rest of the line after the first "label ". The space is part of the search, so
// "alarm" does not match the line "alarm12 -1". Without a closing newline the rest of the output
// is returned.
std::string Out(const std::string& out, const std::string& label) {
    size_t at = out.find(label + " ");
    if (at == std::string::npos) return "<missing>";
    size_t start = at + label.size() + 1;
    return out.substr(start, out.find('\n', start) - start);
}

// One long Create event makes all the calls, so the order of the script is the order of the
// checks: the sweep first, then calls whose printed answers are read back from the runner's output
// after it exits.
TEST(ServicesProcess, EveryBuiltinRunsInTheRunner) {
    services_test::EnsureRegistered();
    // Strings are pushed from the last argument to the first: for url_open_ext "_blank" goes first
    // and the URL second. game_set_speed gets speed 60 and type 0 instead of two zeros, and the
    // "speed" answer later relies on that 60.
    const Special specials[] = {
        {"url_open", Quoted("https://example.com/one two"), 1},
        {"url_open_ext", Quoted("_blank") + Quoted("https://example.com/ext"), 2},
        {"url_open_full", Quoted("") + Quoted("_blank") + Quoted("mailto:a@example.com"), 3},
        {"cloud_file_save", Quoted("desc") + Quoted("no_such_file"), 2},
        {"cloud_string_save", Quoted("desc") + Quoted("text"), 2},
        {"show_debug_message_ext", Quoted("x") + "    call @@NewKWLArray@@ 1\n" + Quoted("ext {0}"), 2},
        {"game_set_speed", Number(0) + Number(60), 2},
        {"gc_enable", Number(1), 1},
        {"analytics_event_ext", Quoted("name"), 1},
    };
    // Rows of other areas (input, camera, code) are theirs to test.
    const std::set<std::string> others = {
        "virtual_key_add", "virtual_key_delete", "virtual_key_show", "virtual_key_hide", "kwl_release_mode",
        "application_surface_enable", "application_surface_draw_enable", "application_surface_is_enabled",
        "pvc_record_input_playback", "pvc_save_input_playback", "pvc_input_playback",
        // need their arguments (or raise their error); the
        // extension area's process test gives them
        "external_define", "gif_open"};
    std::string code = ".code kwl_Object_oProbe_Create_0\n";
    int calls = 0;
    // Appends a call for each eligible table row from first to last, both included. ASSERT_TRUE
    // inside the lambda leaves only the lambda, so a missing name records a failure and the test
    // goes on with the next sweep.
    auto sweep = [&](const char* first, const char* last) {
        int32_t from = -1, to = -1;
        ASSERT_TRUE(FindFunctionIndex(first, &from) && FindFunctionIndex(last, &to)) << first;
        from = LastFunctionIndex(first); // this family's own slot, behind an earlier family's routine
        for (int32_t i = from; i <= to; ++i) {
            const BuiltinFunctionEntry& e = g_BuiltinFunctions[i];
            // The event, reflection, cloning and date rows of the family have a process test of their own
            // (tests/misc), which gives them the arguments they need: events would rerun this Create event.
            bool ownTest = false;
            for (const char* prefix : {"event_", "variable_", "struct_", "static_", "date_"})
                ownTest = ownTest || strncmp(e.name, prefix, strlen(prefix)) == 0;
            // Rows that still hold the placeholder have no routine of their own to run, and the
            // "@@" rows are intrinsics, not functions a game calls by name.
            if (e.routine == g_PlaceholderBuiltin || others.count(e.name) || ownTest ||
                strncmp(e.name, "device_mouse", 12) == 0 || strncmp(e.name, "@@", 2) == 0)
                continue;
            bool special = false;
            for (const Special& s : specials)
                if (strcmp(s.name, e.name) == 0) {
                    // Discarding each result keeps the stack level through hundreds of calls.
                    code += Call(e.name, s.args, s.argc) + "    popz.v\n";
                    special = true;
                }
            if (!special) {
                // A negative count marks a builtin taking a varying number of arguments, such as
                // show_debug_message; those are called with none unless the specials list them.
                int argc = e.argc < 0 ? 0 : e.argc;
                std::string args;
                // All the arguments are the same zero, so the order of pushing does not matter
                // here.
                for (int k = 0; k < argc; ++k)
                    args += Number(0);
                code += Call(e.name, args, argc) + "    popz.v\n";
            }
            ++calls;
        }
    };
    sweep("virtual_key_add", "switch_mask_profanity");
    sweep("win8_livetile_tile_notification", "uwp_device_touchscreen_available");
    sweep("event_inherited", "extension_get_option_value");
    // A floor rather than an exact count: new rows do not break the test, but a range that has
    // shrunk or is mostly placeholders does.
    ASSERT_GT(calls, 500);
    // Printed after the last swept call, so finding it in the output shows the event got through
    // the whole sweep.
    code += Quoted("swept") + "    call show_debug_message 1\n    popz.v\n";
    // Answers that must hold in the runner as shipped.
    code += "    push.v builtin.os_type\n" + PrintTop("os_type");
    code += Call("md5_string_utf8", Quoted("abc"), 1) + PrintTop("md5");
    code += Call("sha1_string_utf8", Quoted("abc"), 1) + PrintTop("sha1");
    code += Call("base64_encode", Quoted("foobar"), 1) + PrintTop("base64");
    code += Call("game_get_speed", Number(0), 1) + PrintTop("speed");
    code += Call("clipboard_set_text", Quoted("w\xC3\xB6rm"), 1) + "    popz.v\n";
    code += Call("clipboard_get_text", "", 0) + PrintTop("clipboard");
    // Sets alarm 0 to 5 and reads it back within the same event, before any step can count it
    // down. Index 12, the largest 32-bit integer and -1 lie outside the alarms, and reading them
    // must answer -1.
    code += Call("alarm_set", Number(5) + Number(0), 2) + "    popz.v\n";
    code += Call("alarm_get", Number(0), 1) + PrintTop("alarm");
    code += Call("alarm_set", Number(5) + Number(12), 2) + "    popz.v\n";
    code += Call("alarm_get", Number(12), 1) + PrintTop("alarm12");
    code += Call("alarm_get", Number(2147483647.0), 1) + PrintTop("alarmmax");
    code += Call("alarm_get", Number(-1), 1) + PrintTop("alarmneg");
    code += Call("debug_event", Quoted("CrashNow"), 1) + "    popz.v\n";
    code += Call("url_open", Quoted("ftp://example.com/x"), 1) + PrintTop("scheme");
    code += Call("asset_get_index", Quoted("oProbe"), 1) + "    call typeof 1\n" + PrintTop("asset");
    code += Call("asset_get_index", Quoted("nothing"), 1) + PrintTop("missing");
    // The branch skips the message unless the timer is above 0, since the exact value differs on
    // every run.
    code += Call("get_timer", "", 0) + "    push.i 0\n    set.i.v gt\n    bf done\n" +
            Quoted("timer positive") + "    call show_debug_message 1\n    popz.v\ndone: exit\n";

    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kiln_svc_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string log = dir + "/argv.log";
    // The temporary stream closes at the end of this statement, so the script is complete before
    // it is made executable and run. It logs the argument count beside the first argument: a URL
    // with a space that was split would show argc=2. Appending keeps the lines of earlier
    // openings.
    std::ofstream(dir + "/xdg-open") << "#!/bin/sh\necho \"argc=$# $1\" >> '" << log << "'\n";
    chmod((dir + "/xdg-open").c_str(), 0755);
    kiln::GameDescription g = BaseGame("Services");
    std::string file;
    try {
        // Building or writing the game may throw; the catch turns that into a failure with its
        // message.
        file = startup_test::WriteFile(
            "services.win",
            AssembledGame(code, g, OneObjectWorld("oProbe", {{0, 0, 0}}, {{8, 8, 0, 100001}})));
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
    // The old PATH is kept behind the temporary directory, because the fake opener is a shell
    // script and the runner may need other tools. getenv gives null when the variable is unset.
    const char* path = getenv("PATH");
    test_support::ProcessResult r =
        RunRunner(file, {},
                  {"KILNWORKS_TEST_FRAME_LIMIT=3", "PATH=" + dir + ":" + (path ? path : ""),
                   "XDG_DATA_HOME=" + dir + "/data", "LANG=en_GB.UTF-8"});
    EXPECT_EQ(r.code, 0) << r.out;
    // Equal positions mean that the first "ERROR!!!" printed is the report of a file that can't be
    // opened, as saving no_such_file is meant to cause. They are equal too when neither text
    // appears.
    EXPECT_EQ(r.out.find("ERROR!!!"), r.out.find("ERROR!!! :: Failed to open file")) << r.out;
    EXPECT_NE(r.out.find("swept"), std::string::npos) << r.out;
    EXPECT_EQ(Out(r.out, "os_type"), "6");
    EXPECT_EQ(Out(r.out, "md5"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Out(r.out, "sha1"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Out(r.out, "base64"), "Zm9vYmFy");
    EXPECT_EQ(Out(r.out, "speed"), "60");
    EXPECT_EQ(Out(r.out, "clipboard"), "w\xC3\xB6rm");
    EXPECT_EQ(Out(r.out, "alarm"), "5");
    EXPECT_EQ(Out(r.out, "alarm12"), "-1");
    EXPECT_EQ(Out(r.out, "alarmmax"), "-1");
    EXPECT_EQ(Out(r.out, "alarmneg"), "-1");
    EXPECT_EQ(Out(r.out, "scheme"), "1") << "another scheme never reaches the opener";
    EXPECT_EQ(Out(r.out, "asset"), "ref");
    EXPECT_EQ(Out(r.out, "missing"), "-1");
    EXPECT_NE(r.out.find("timer positive"), std::string::npos);
    EXPECT_EQ(Out(r.out, "ext"), "x");
    EXPECT_NE(r.out.find("Windows8 functionality not supported"), std::string::npos);
    EXPECT_NE(r.out.find("\"CrashNow\" is ignored"), std::string::npos) << r.out;
    // The opener ran once per accepted URL, each time with the URL as its one argument.
    std::string opened;
    // The openers are separate processes and may still be writing when the runner has exited, so
    // the log is read again every 10 ms until it has three lines, for at most about 2 seconds.
    for (int i = 0; i < 200 && std::count(opened.begin(), opened.end(), '\n') < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream f(log);
        std::stringstream s;
        s << f.rdbuf();
        opened = s.str();
    }
    // A set, because the order in which the opener processes write their lines is not fixed.
    std::set<std::string> lines;
    std::istringstream in(opened);
    for (std::string line; std::getline(in, line);)
        lines.insert(line);
    EXPECT_EQ(lines, (std::set<std::string>{"argc=1 https://example.com/one two",
                                            "argc=1 https://example.com/ext", "argc=1 mailto:a@example.com"}))
        << opened;
}

// What the runner reports about itself, in the runner as shipped: the resource counts include the
// particle tables, and the structs the runtime makes print and answer instanceof as a struct
// literal does.
TEST(ServicesProcess, TheRunnerReportsItsParticlesAndItsStructsAreStructs) {
    // Makes one particle type, two systems and two emitters, both emitters on the second system,
    // whose handle is kept in global.ps. The runner is a fresh process, so the counts can be
    // checked exactly.
    std::string code = ".code kwl_Object_oProbe_Create_0\n";
    code += Call("part_type_create", "", 0) + "    popz.v\n";
    code += Call("part_system_create", "", 0) + "    popz.v\n";
    code += Call("part_system_create", "", 0) + "    pop.v.v global.ps\n";
    code += Call("part_emitter_create", "    push.v global.ps\n", 1) + "    popz.v\n";
    code += Call("part_emitter_create", "    push.v global.ps\n", 1) + "    popz.v\n";
    code += Call("debug_event", Number(1) + Quoted("ResourceCounts"), 2) + "    pop.v.v global.rc\n";
    for (const char* m : {"partSystemCount", "partSystemMaxIndex", "partTypeCount", "partEmitterCount"})
        code += Call("variable_struct_get", Quoted(m) + "    push.v global.rc\n", 2) + PrintTop(m);
    // The inner call leaves its struct on the stack, where it becomes the one argument of
    // instanceof.
    code += Call("instanceof", Call("gc_get_stats", "", 0), 1) + PrintTop("gc_stats_is");
    code += Call("instanceof", Call("debug_event", Quoted("GetUsedMem"), 1), 1) + PrintTop("debug_event_is");
    code += Call("string", Call("debug_event", Quoted("GetUsedMem"), 1), 1) + PrintTop("printed");
    code += "    exit\n";
    const std::string file = startup_test::WriteFile(
        "selfreport.win", AssembledGame(code, BaseGame("SelfReport"),
                                        OneObjectWorld("oProbe", {{0, 0, 0}}, {{8, 8, 0, 100001}})));
    test_support::ProcessResult r = RunRunner(file, {}, {"KILNWORKS_TEST_FRAME_LIMIT=2"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(Out(r.out, "partSystemCount"), "2") << r.out;
    // The highest index, not a count: two systems take indexes 0 and 1.
    EXPECT_EQ(Out(r.out, "partSystemMaxIndex"), "1");
    EXPECT_EQ(Out(r.out, "partTypeCount"), "1");
    EXPECT_EQ(Out(r.out, "partEmitterCount"), "2");
    EXPECT_EQ(Out(r.out, "gc_stats_is"), "struct");
    EXPECT_EQ(Out(r.out, "debug_event_is"), "struct");
    // rfind with position 0 can only match at the start, so this tests the prefix. The memory
    // figure after it varies from run to run.
    EXPECT_EQ(Out(r.out, "printed").rfind("{ usedMem : ", 0), 0u) << r.out;
}

} // namespace services_process_test
