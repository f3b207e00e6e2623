// The platform and miscellaneous families as the runner's own registration lays them out: their
// order and argument counts, the stubs' fixed answers, and the OS variables.
#include <set>
#include "Files/Function/Zeph_Functions.h"
#include "services_support.h"

namespace services_registry_test {
using namespace services_test;

class Registration : public ::testing::Test {
  protected:
    // Runs before each test, so any of them can be run alone or in any order; the registration
    // helper itself takes care of repeated calls.
    void SetUp() override { EnsureRegistered(); }
};

// Entries a lookup can find: a placeholder slot behind a real routine of the same name never is.
int32_t Occurrences(const char* name) {
    // One real entry and one placeholder count as 1, two placeholders as 2, and an unknown name as
    // 0. Two real entries give 2, which is the clash the caller looks for.
    int32_t real = 0, placeholders = 0;
    // Slots without a name are skipped, as strcmp must not be given null.
    for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i)
        if (g_BuiltinFunctions[i].name && strcmp(g_BuiltinFunctions[i].name, name) == 0)
            ++(g_BuiltinFunctions[i].routine == g_PlaceholderBuiltin ? placeholders : real);
    return real > 0 ? real : placeholders;
}

// Each list is an excerpt of the table, a name with its registered argument count, and is checked
// on its own. A count of -1 stands for a varying number of arguments. Moving a row or changing its
// count means changing the list here as well.
TEST_F(Registration, FamiliesInOrderWithTheirCounts) {
    const std::pair<const char*, int32_t> platformHead[] = {
        {"virtual_key_add", 5},  {"virtual_key_delete", 1},      {"virtual_key_show", 1},
        {"virtual_key_hide", 1}, {"push_local_notification", 0}, {"push_get_first_local_notification", 0}};
    ExpectRegisteredInOrder(platformHead, std::size(platformHead));
    const std::pair<const char*, int32_t> urls[] = {{"cloud_synchronise", 0},
                                                    {"url_open", 1},
                                                    {"url_open_ext", 2},
                                                    {"url_open_full", 3},
                                                    {"url_get_domain", 1}};
    ExpectRegisteredInOrder(urls, std::size(urls));
    const std::pair<const char*, int32_t> os[] = {
        {"shop_leave_rating", 4},     {"get_timer", 0},           {"os_get_config", 0},
        {"os_get_info", 0},           {"os_get_language", 0},     {"os_get_region", 0},
        {"os_request_permission", 1}, {"os_check_permission", 1}, {"code_is_compiled", 0},
        {"display_get_dpi_x", 0},     {"display_get_dpi_y", 0},   {"display_set_gui_size", 2}};
    ExpectRegisteredInOrder(os, std::size(os));
    // The digest functions come in pairs for the two text encodings, followed by the file form,
    // all with one argument. analytics_event_ext takes -1 because any number of name and value
    // pairs may follow the event name.
    const std::pair<const char*, int32_t> digests[] = {{"os_is_paused", 0},
                                                       {"window_has_focus", 0},
                                                       {"base64_encode", 1},
                                                       {"base64_decode", 1},
                                                       {"md5_string_unicode", 1},
                                                       {"md5_string_utf8", 1},
                                                       {"md5_file", 1},
                                                       {"sha1_string_unicode", 1},
                                                       {"sha1_string_utf8", 1},
                                                       {"sha1_file", 1},
                                                       {"os_is_network_connected", 0},
                                                       {"os_powersave_enable", 1},
                                                       {"os_lock_orientation", 1},
                                                       {"os_set_orientation_lock", 2},
                                                       {"analytics_event", 1},
                                                       {"analytics_event_ext", -1}};
    ExpectRegisteredInOrder(digests, std::size(digests));
    const std::pair<const char*, int32_t> surface[] = {{"kwl_release_mode", 1},
                                                       {"application_surface_draw_enable", 1},
                                                       {"application_get_position", 0},
                                                       {"application_surface_enable", 1},
                                                       {"application_surface_is_enabled", 0},
                                                       {"extension_stubfunc_real", 0},
                                                       {"extension_stubfunc_string", 0},
                                                       {"ps4_share_screenshot_enable", 0}};
    ExpectRegisteredInOrder(surface, std::size(surface));
    // The debug functions mix fixed and varying counts: show_debug_message is -1 because it takes
    // a format and its values, while the _ext form is 2, a format and one array.
    const std::pair<const char*, int32_t> misc[] = {{"window_handle", 0},       {"window_device", 0},
                                                    {"show_debug_message", -1}, {"show_debug_message_ext", 2},
                                                    {"show_debug_overlay", -1}, {"is_debug_overlay_open", 0},
                                                    {"show_debug_log", 1},      {"debug_event", -1},
                                                    {"debug_get_callstack", 0}, {"gif_add_surface", 3}};
    ExpectRegisteredInOrder(misc, std::size(misc));
    const std::pair<const char*, int32_t> gc[] = {
        {"gc_collect", 0},           {"gc_enable", 1},
        {"gc_is_enabled", 0},        {"gc_get_stats", 0},
        {"gc_target_frame_time", 1}, {"gc_get_target_frame_time", 1},
        {"clipboard_has_text", 0},   {"clipboard_set_text", 1},
        {"clipboard_get_text", 0},   {"date_current_datetime", 0}};
    ExpectRegisteredInOrder(gc, std::size(gc));
    // These are the counts in the table, not what a script must pass: game_get_speed stands here
    // with 2, while the script in process_test.cpp calls it with 1 and gets its answer.
    const std::pair<const char*, int32_t> speed[] = {
        {"date_get_timezone", 0}, {"game_set_speed", 2}, {"game_get_speed", 2}, {"extension_exists", 1}};
    ExpectRegisteredInOrder(speed, std::size(speed));
    // The compiler intrinsics follow the platform family; the Windows 8 names follow them.
    int32_t lastSwitch = -1, win8 = -1;
    // ASSERT rather than EXPECT, since the index found is used to read the neighbouring rows and
    // -1 would reach outside the table.
    ASSERT_TRUE(FindFunctionIndex("switch_mask_profanity", &lastSwitch));
    ASSERT_TRUE(FindFunctionIndex("win8_livetile_tile_notification", &win8));
    // Checks both neighbours: the row before closes the switch group, and the row after must
    // already be an intrinsic, so nothing may be registered between the two families.
    EXPECT_STREQ(g_BuiltinFunctions[lastSwitch - 1].name, "switch_check_profanity");
    EXPECT_EQ(strncmp(g_BuiltinFunctions[lastSwitch + 1].name, "@@", 2), 0)
        << g_BuiltinFunctions[lastSwitch + 1].name;
    EXPECT_GT(win8, lastSwitch);
}

// Walks three index ranges of the table and counts each name over the whole table, so a duplicate
// is found even when its second entry lies outside the ranges. The one name allowed twice is
// psn_account_id_for_pad.
TEST_F(Registration, EachNameOnceButOne) {
    // Every name of the three families, whichever area registers its routine, stands once in the
    // table: a second entry would hide the first or be hidden by it.
    const std::pair<const char*, const char*> ranges[] = {
        {"virtual_key_add", "switch_mask_profanity"},
        {"win8_livetile_tile_notification", "uwp_device_touchscreen_available"},
        {"event_inherited", "extension_get_option_value"}};
    // Counts the names compared, so that a range which came out empty can't pass unnoticed.
    int checked = 0;
    for (const auto& r : ranges) {
        int32_t from = -1, to = -1;
        ASSERT_TRUE(FindFunctionIndex(r.first, &from) && FindFunctionIndex(r.second, &to)) << r.first;
        // The first name may also stand earlier in the table with another family's routine.
        // Starting from its last entry keeps the walk inside this family.
        from = LastFunctionIndex(r.first);
        for (int32_t i = from; i <= to; ++i) {
            // Used without a null check, so every slot inside these ranges must have a name.
            const char* name = g_BuiltinFunctions[i].name;
            if (strncmp(name, "@@", 2) == 0) continue; // the intrinsics that close the platform family
            EXPECT_EQ(Occurrences(name), strcmp(name, "psn_account_id_for_pad") == 0 ? 2 : 1) << name;
            ++checked;
        }
    }
    // The total over all three ranges, without the intrinsics. As a lower bound it lets families
    // grow but fails if a large part of one is gone.
    EXPECT_GT(checked, 680);
    // Rows of other areas that are in this build carry the real routine, not the placeholder.
    for (const char* n : {"virtual_key_add", "device_mouse_x", "kwl_release_mode",
                          "application_surface_enable", "pvc_input_playback"}) {
        int32_t i = -1;
        // This finds the entry a lookup by name would use, so a placeholder elsewhere under the
        // same name does no harm.
        ASSERT_TRUE(FindFunctionIndex(n, &i));
        EXPECT_NE(g_BuiltinFunctions[i].routine, g_PlaceholderBuiltin) << n;
    }
}

// Calls each stub through the by-name helper with its consoles captured, and checks the result,
// the debug text and the absence of a script error.
TEST_F(Registration, StubsAnswerTheirFixedValues) {
    struct Case {
        const char* name;
        double want;
        const char* notice; // on the debug console, once per call
    };
    const Case cases[] = {
        {"achievement_post", 0, ""},
        {"achievement_login_status", 0, ""},
        {"winphone_tile_cycle_images", 0, ""},
        {"pvc_file_sync", 0, ""},
        {"extension_stubfunc_real", 0, ""},
        {"xboxone_get_user_count", -1, ""},
        {"switch_get_operation_mode", -1, ""},
        {"psn_account_id_for_pad", -1, ""},
        {"ps5_set_high_frame_rate", -1, ""},
        {"pvc_start_movie_recording", -1, ""},
        {"matchmaking_join_invite", -1, ""},
        {"win8_share_text", 0, "Windows8 functionality not supported\n"},
        {"uwp_device_touchscreen_available", 0, "Windows UWP functionality not supported\n"},
        {"device_get_tilt_z", 0, ""},
        {"device_is_keypad_open", 0, ""},
        {"Zeph_IsKeypadOpen", 0, ""},
        {"code_is_compiled", 1, ""},
        {"os_request_permission", 0, ""},
        {"os_check_permission", 0, ""},
    };
    for (const Case& c : cases) {
        // Every stub gets the same two numbers whatever its registered count, so the answers must
        // not depend on the arguments.
        Call call(c.name, {Num(1), Num(2)});
        // Number() gives -999 for a result that is neither number nor bool, so a stub that answers
        // nothing can't pass for one that answers 0.
        EXPECT_EQ(call.Number(), c.want) << c.name;
        // An exact comparison of all the debug text, so a notice written twice fails as well as
        // one left out.
        EXPECT_EQ(call.debug, c.notice) << c.name;
        EXPECT_FALSE(call.Raised()) << c.name << ": " << call.out;
    }
    Call s("extension_stubfunc_string", {});
    // Text() returns "<not a string>" for other kinds, so this checks the kind of the result along
    // with its content.
    EXPECT_EQ(s.Text(), "");
}

TEST_F(Registration, AnalyticsCloudAndRating) {
    // Owns the strings passed below. Declared first, it is destroyed last, so the strings outlive
    // the named calls bad and missing.
    Values v;
    // After the event name come pairs of a string and a number, here "level" with 3. Arguments are
    // listed first to last, unlike the pushes in the assembled scripts.
    EXPECT_FALSE(Call("analytics_event_ext", {v.Str("start"), v.Str("level"), Num(3)}).Raised());
    EXPECT_FALSE(Call("analytics_event_ext", {v.Str("start"), v.Str("odd")}).Raised())
        << "an odd last one is ignored";
    // The same values with the pair reversed: 3 stands where a string belongs, which must raise
    // the error.
    Call bad("analytics_event_ext", {v.Str("start"), Num(3), v.Str("level")});
    EXPECT_NE(bad.out.find("malformed analytics parameter must be string, number pair"), std::string::npos)
        << bad.out;
    EXPECT_FALSE(Call("shop_leave_rating", {v.Str("a"), v.Str("b"), v.Str("c"), v.Str("d")}).Raised());
    // Compares two calls with each other instead of with a fixed number, because the answer may
    // depend on requests made earlier in the process.
    double first = Call("cloud_string_save", {v.Str("text"), v.Str("desc")}).Number();
    EXPECT_EQ(Call("cloud_string_save", {v.Str("text"), v.Str("desc")}).Number(), first)
        << "no request was made";
    // One argument too few, and then numbers in place of strings: both must raise. This is why the
    // sweep in process_test.cpp gives the cloud functions arguments of their own.
    EXPECT_TRUE(Call("cloud_string_save", {v.Str("text")}).Raised());
    EXPECT_TRUE(Call("cloud_string_save", {Num(1), Num(2)}).Raised());
    Call missing("cloud_file_save", {v.Str("no_such_file.txt"), v.Str("desc")});
    EXPECT_EQ(missing.Number(), 0);
    // The message is looked for on the debug console, not the output console, although it starts
    // with the same "ERROR!!!" as a script error. The call itself answers 0.
    EXPECT_NE(missing.debug.find("ERROR!!! :: Failed to open file: no_such_file.txt"), std::string::npos);
}

TEST_F(Registration, OSVariablesAreLinuxAndReadOnly) {
    struct Case {
        const char* name;
        double want;
    };
    const Case cases[] = {{"os_type", 6}, {"os_device", -1}, {"os_browser", -1}};
    for (const Case& c : cases) {
        // A name that isn't found gives a negative id, which must not be used as an index into
        // g_BuiltinVariables below.
        int32_t id = BuiltinVariable_Find(c.name);
        ASSERT_GE(id, 0) << c.name;
        RValue out{};
        // Read with a null instance, as these variables belong to the runner and not to an object
        // in the room.
        ASSERT_TRUE(GetBuiltinVariable(nullptr, id, 0, &out));
        EXPECT_EQ(out.val, c.want) << c.name;
        // Without a setter a script can't assign to the variable.
        EXPECT_FALSE(g_BuiltinVariables[id].hasSetter) << c.name;
    }
    RValue version{};
    ASSERT_TRUE(GetBuiltinVariable(nullptr, BuiltinVariable_Find("os_version"), 0, &version));
    // Only a lower bound, since the value depends on the machine: kernel 5.15 gives 5 * 65536 + 15
    // = 327695, and the bound is 196608.
    EXPECT_GE(version.val, 65536.0 * 3) << "the kernel's major * 65536 + minor";
    EXPECT_STREQ(OS_PlatformName(6), "Linux");
    EXPECT_STREQ(OS_PlatformName(18), "Windows UWP");
    // One past the last named platform, and -1 below, check both ends of the range: an unknown id
    // answers "?" instead of reading outside the names.
    EXPECT_STREQ(OS_PlatformName(19), "?");
    EXPECT_STREQ(OS_PlatformName(-1), "?");
    const char* order[] = {"os_type",    "os_device",     "os_version",
                           "os_browser", "browser_width", "browser_height"};
    // The six ids must follow one another without a gap, each at the first plus its place in the
    // list. The loop's 6 has to change along with the list.
    int32_t first = BuiltinVariable_Find(order[0]);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(BuiltinVariable_Find(order[i]), first + i) << order[i];
}

} // namespace services_registry_test
