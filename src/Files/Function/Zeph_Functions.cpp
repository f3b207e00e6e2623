// The platform family's registration, and the builtins that do nothing on this platform beyond
// checking their arguments: stubs for the services of other platforms (each answers a fixed value),
// cloud storage without a back end, analytics and store rating.
#include "Files/Function/Zeph_Functions.h"
#include <cstdio>
#include <string>
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_ArgPad.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/IO/LoadSave.h"
#include "Platform/MemoryManager.h"

// The routine of builtins whose area is not in this build (Function_Graphics_Resource).
void F_NotAvailable(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Declared by hand because no header included here is relied on for it, so this signature must
// stay in step with the definition. RegisterPlatformFunctions calls it once the platform table has
// been added.
void RegisterCompilerIntrinsics();

// The silent stub: it reads no argument and writes nothing to the console. Rows for push
// notifications, achievements, clickables and phone tiles share it, so a change to its answer
// reaches all of those names at once. A name that needs a different answer should get its own
// routine and have its row pointed there.
ZEPH_BUILTIN(F_StubZero) {
    AssignReal(&result, 0);
}
// Answers -1 instead of 0, which keeps a missing service apart from a real count of nothing:
// xboxone_get_user_count gives -1 here, not 0 users. The console rows share it, and so do the
// movie recording rows. It is not the same as F_NotAvailable, which fills the rows whose routine
// is null; this one is named directly in the table and is not a placeholder.
ZEPH_BUILTIN(F_StubNotAvailable) {
    AssignReal(&result, -1);
}
// Unlike the silent stubs, this one tells the developer on the console that the call had no
// effect. It is the routine of the win8_ rows in kWin8Rows and looks at none of its arguments.
ZEPH_BUILTIN(F_StubWin8) {
    // Printed on each call, with no once-only guard, so a script that calls such a builtin in
    // every frame fills the console at the same rate.
    DebugConsolePrintf("Windows8 functionality not supported\n");
    // The message raises no script error, so the script goes on and receives a plain number.
    AssignReal(&result, 0);
}
// The twin of F_StubWin8 for the uwp_ rows of kWin8Rows; only the console text differs. Not every
// uwp_ name ends here: uwp_suspend, uwp_show_help and a few others sit in kPlatformRows with
// F_StubNotAvailable, so those stay silent and answer -1 where these print a line and answer 0.
ZEPH_BUILTIN(F_StubUWP) {
    DebugConsolePrintf("Windows UWP functionality not supported\n");
    // The same number as F_StubWin8 gives, so a script can treat both tile families alike.
    AssignReal(&result, 0);
}
// The stub for a builtin whose caller expects text. extension_stubfunc_string is the one row that
// uses it, while its partner extension_stubfunc_real uses F_StubZero; the pair differs only in the
// kind of value that comes back.
ZEPH_BUILTIN(F_StubString) {
    // The value is made from a literal, which lives as long as the program, so there is no buffer
    // to release here, unlike the file contents in F_CloudFileSave.
    MakeConstStringValue(&result, "");
}

namespace {

// The cloud builtins' shared checks: exactly two arguments, at least one of them a string.
bool CloudArgumentsOk(int argc, RValue* args) {
    // The count is tested before any element is touched, because the kind test below reads both
    // args[0] and args[1]. With one argument, args[1] would lie past the end of what the script
    // passed. Three arguments are refused as well, since the test is for exactly two.
    if (argc != 2) {
        RaiseScriptError("Illegal argument count");
        // False tells the caller to stop at once. Both callers have already stored 0 in result by
        // then, so a refused call still leaves a defined number behind.
        return false;
    }
    // The test joins two negatives with "and", so it refuses a call only when neither argument is
    // a string. (string, number) passes, (number, string) passes, and (number, number) is refused.
    // A caller therefore knows that one of the two is text but not which one.
    if (args[0].Kind() != KIND_STRING && args[1].Kind() != KIND_STRING) {
        RaiseScriptError("Illegal argument type");
        return false;
    }
    // Reached only with exactly two arguments of which at least one is a string; that is all a
    // caller may rely on. The contents of the strings have not been looked at.
    return true;
}

} // namespace

// There is no cloud back end here: the request id is answered and no asynchronous event follows.
ZEPH_BUILTIN(F_CloudFileSave) {
    // Set before anything can fail, so each early return below leaves 0 as the answer. Only the
    // last line replaces it with a request id, which makes 0 the sign that nothing was requested.
    AssignReal(&result, 0);
    // Checks first, because the next line reads args[0] directly and not through a PaddedArgs. The
    // error has already been raised when this returns.
    if (!CloudArgumentsOk(argc, args)) return;
    const char* name = ArgString(args, 0);
    // ReadSaveFile and ReadBundleFile need somewhere to put the length. The value is not used
    // afterwards, since only the presence of the contents matters here.
    size_t size = 0;
    // The file is read in full to find out whether it can be read, not to send it anywhere. The
    // save area is tried first, so a file the game has written there wins over a bundled file of
    // the same name.
    uint8_t* contents = ReadSaveFile(name, &size);
    // The bundle is a fallback for a name that the save area does not have, not for one that
    // failed to load. If the save area has the file but reading it gave null, contents stays null
    // and the call ends in the error below, so the bundled copy is not silently taken for the
    // player's own file.
    if (!contents && !FileExistsInSaveArea(name)) contents = ReadBundleFile(name, &size);
    if (!contents) {
        // A missing file is reported on the console only. Wrong arguments raise a script error,
        // but here the script keeps running and has to notice the 0. The test on name keeps a null
        // pointer away from the %s conversion, where it would be undefined behaviour.
        DebugConsolePrintf("ERROR!!! :: Failed to open file: %s\n", name ? name : "");
        return;
    }
    // The block belongs to this function whichever of the two readers returned it, and both kinds
    // are released the same way. The null case has already returned above, so there is always a
    // block to release at this point.
    MemFree(contents);
    // Taken last, so that a refused call or an unreadable file does not use up an id. The number
    // comes from the counter behind the other asynchronous requests, not from one kept for the
    // cloud builtins.
    AssignReal(&result, AsyncRequests_NextId());
}
// Follows the same steps as F_CloudFileSave without the file: 0 first, then the shared checks,
// then an id. The text itself is not read or kept, so its length and contents have no effect on
// the answer.
ZEPH_BUILTIN(F_CloudStringSave) {
    AssignReal(&result, 0);
    // Returns with the 0 stored above still in result, and with no id taken.
    if (!CloudArgumentsOk(argc, args)) return;
    AssignReal(&result, AsyncRequests_NextId());
}
// Takes no arguments, as its row declares with 0, so there is nothing to check and no path that
// answers 0 in advance. Each call asks for an id of its own, even when nothing has been saved
// since the previous one.
ZEPH_BUILTIN(F_CloudSynchronise) {
    AssignReal(&result, AsyncRequests_NextId());
}

// Goes through its arguments as a working version would, but keeps none of them and shows nothing.
// It does not write to result, so the script gets whatever value the caller had put there before
// the call.
ZEPH_BUILTIN(F_ShopLeaveRating) {
    // The 4 here, the limit of the loop below and the argument count in the shop_leave_rating row
    // belong together. Raising the loop limit alone would read past the entries that were asked
    // for here.
    PaddedArgs a(argc, args, 4);
    // ArgString is called for the argument check it makes, and the text it returns is dropped on
    // purpose; the cast to void says so. Removing the loop as dead code would take that check
    // away.
    for (int i = 0; i < 4; ++i)
        (void)ArgString(a, i);
}

// Checks the event name as text and then does nothing with it. Like F_ShopLeaveRating it leaves
// result untouched. Its row declares one argument, while the longer form below is registered with
// -1 because its length varies.
ZEPH_BUILTIN(F_AnalyticsEvent) {
    PaddedArgs a(argc, args, 1);
    (void)ArgString(a, 0);
}

// name, then (text, number) pairs; an odd argument left at the end is ignored.
ZEPH_BUILTIN(F_AnalyticsEventExt) {
    // Only the name goes through PaddedArgs, so a is asked for a single entry. The pairs that
    // follow are read straight from args, and the loop condition keeps those reads within argc.
    PaddedArgs a(argc, args, 1);
    (void)ArgString(a, 0);
    // i stands on the text of a pair and i + 1 on its number, so the condition asks for both to
    // exist. With argc 5 the loop checks (1, 2) and (3, 4). With argc 6 it checks the same two
    // pairs and stops at i = 5, because 6 < 6 is false. With argc 1 or 0 it does not run at all,
    // so a name without pairs is accepted.
    for (int i = 1; i + 1 < argc; i += 2) {
        // Holds the kind of the second half of the pair, not its value. It is fetched once because
        // it is compared with four kinds. Real, 32-bit, 64-bit and boolean values all pass as
        // numbers; a string of digits such as "10" does not, since no conversion is tried.
        uint32_t value = args[i + 1].Kind();
        bool number =
            value == KIND_NUMBER || value == KIND_INT32 || value == KIND_INT64 || value == KIND_BOOL;
        // Both halves have to be right, and one message serves for either mistake: ("score", "10")
        // fails on the second half and (5, 10) on the first. The order matters too, so (10,
        // "score") fails even though it holds one of each.
        if (args[i].Kind() != KIND_STRING || !number) {
            RaiseScriptError("malformed analytics parameter must be string, number pair");
            // The first bad pair ends the check, so a call raises at most one error from this
            // loop, however many of the later pairs are malformed as well.
            return;
        }
    }
}

namespace {

// One builtin as plain data: the name scripts use, the routine and the argument count. The tables
// below fill it by position, so a new field belongs at the end; put between the existing ones, it
// would shift the values of every row. AddRows is the only reader.
struct PlatformRow {
    // Points at a string literal in the tables, so it stays valid for the whole run and nobody has
    // to free it.
    const char* name;
    // The null does not reach the registry: AddRows puts the placeholder routine in its place.
    TRoutine routine; // null: another area's routine, which takes this slot when it registers
    // The count the name is registered with. -1 marks a builtin whose number of arguments varies,
    // as in analytics_event_ext, which takes a name and then as many pairs as the script likes.
    // Stub rows use 0 or -1 whatever their names suggest, because the stubs read no arguments.
    // Rows with a null routine still carry a count, and it is used when the placeholder is
    // registered.
    int32_t argc;
};

// The names are registered from top to bottom, so inserting, removing or moving a row changes the
// position of everything after it; a builtin that goes away is better turned into a stub than
// deleted. Two names may share a routine: the three tilt axes use F_DeviceGetTilt, and
// Zeph_IsKeypadOpen and device_is_keypad_open are one function. Colour and color spellings need a
// row each, as nothing here derives one from the other. Before giving a null row a routine, check
// which area registers it.
const PlatformRow kPlatformRows[] = {
    // virtual keys (the input area's routines)
    {"virtual_key_add", nullptr, 5},
    {"virtual_key_delete", nullptr, 1},
    {"virtual_key_show", nullptr, 1},
    {"virtual_key_hide", nullptr, 1},
    // push notifications and achievements
    {"push_local_notification", F_StubZero, 0},
    {"push_get_first_local_notification", F_StubZero, 0},
    {"push_get_next_local_notification", F_StubZero, 0},
    {"push_cancel_local_notification", F_StubZero, 0},
    {"push_get_application_badge_number", F_StubZero, 0},
    {"push_set_application_badge_number", F_StubZero, 0},
    {"achievement_available", F_StubZero, 0},
    {"achievement_post_score", F_StubZero, 0},
    {"achievement_post", F_StubZero, 0},
    {"achievement_increment", F_StubZero, 0},
    {"achievement_event", F_StubZero, 0},
    {"achievement_login", F_StubZero, 0},
    {"achievement_logout", F_StubZero, 0},
    {"achievement_reset", F_StubZero, 0},
    {"achievement_show_achievements", F_StubZero, 0},
    {"achievement_show", F_StubZero, 0},
    {"achievement_show_leaderboards", F_StubZero, 0},
    {"achievement_load_friends", F_StubZero, 0},
    {"achievement_load_leaderboard", F_StubZero, 0},
    {"achievement_get_pic", F_StubZero, 0},
    {"achievement_get_info", F_StubZero, 0},
    {"achievement_load_progress", F_StubZero, 0},
    {"achievement_send_challenge", F_StubZero, 0},
    {"achievement_get_challenges", F_StubZero, 0},
    {"achievement_show_challenge_notifications", F_StubZero, 0},
    // cloud storage
    {"cloud_file_save", F_CloudFileSave, 2},
    {"cloud_string_save", F_CloudStringSave, 2},
    {"cloud_synchronise", F_CloudSynchronise, 0},
    // URLs
    {"url_open", F_UrlOpen, 1},
    {"url_open_ext", F_UrlOpenExt, 2},
    {"url_open_full", F_UrlOpenFull, 3},
    {"url_get_domain", F_UrlGetDomain, 1},
    // clickables
    {"clickable_add", F_StubZero, 0},
    {"clickable_add_ext", F_StubZero, 0},
    {"clickable_change", F_StubZero, 0},
    {"clickable_change_ext", F_StubZero, 0},
    {"clickable_delete", F_StubZero, 0},
    {"clickable_exists", F_StubZero, 0},
    {"clickable_set_style", F_StubZero, 0},
    {"shop_leave_rating", F_ShopLeaveRating, 4},
    {"get_timer", F_GetTimer, 0},
    // OS queries
    {"os_get_config", F_OsGetConfig, 0},
    {"os_get_info", F_OsGetInfo, 0},
    {"os_get_language", F_OsGetLanguage, 0},
    {"os_get_region", F_OsGetRegion, 0},
    {"os_request_permission", F_OsRequestPermission, 1},
    {"os_check_permission", F_OsCheckPermission, 1},
    {"code_is_compiled", F_CodeIsCompiled, 0},
    // display DPI and the GUI size (the GUI builtins are the room renderer's)
    {"display_get_dpi_x", F_DisplayGetDpiX, 0},
    {"display_get_dpi_y", F_DisplayGetDpiY, 0},
    {"display_set_gui_size", nullptr, 2},
    {"display_get_gui_width", nullptr, 0},
    {"display_get_gui_height", nullptr, 0},
    {"display_set_gui_maximise", nullptr, 2},
    {"display_set_gui_maximize", nullptr, 2},
    {"achievement_login_status", F_StubZero, 0},
    // keypad, pointer devices (the input area's routines) and tilt
    {"Zeph_IsKeypadOpen", F_DeviceIsKeypadOpen, 0},
    {"device_is_keypad_open", F_DeviceIsKeypadOpen, 0},
    {"device_mouse_check_button", nullptr, 2},
    {"device_mouse_check_button_pressed", nullptr, 2},
    {"device_mouse_check_button_released", nullptr, 2},
    {"device_mouse_x", nullptr, 1},
    {"device_mouse_y", nullptr, 1},
    {"device_mouse_raw_x", nullptr, 1},
    {"device_mouse_raw_y", nullptr, 1},
    {"device_mouse_x_to_gui", nullptr, 1},
    {"device_mouse_y_to_gui", nullptr, 1},
    {"device_get_tilt_x", F_DeviceGetTilt, 0},
    {"device_get_tilt_y", F_DeviceGetTilt, 0},
    {"device_get_tilt_z", F_DeviceGetTilt, 0},
    {"os_is_paused", F_OsIsPaused, 0},
    {"window_has_focus", F_WindowHasFocus, 0},
    // base64, MD5 and SHA-1
    {"base64_encode", F_Base64Encode, 1},
    {"base64_decode", F_Base64Decode, 1},
    {"md5_string_unicode", F_MD5StringUnicode, 1},
    {"md5_string_utf8", F_MD5StringUtf8, 1},
    {"md5_file", F_MD5File, 1},
    {"sha1_string_unicode", F_SHA1StringUnicode, 1},
    {"sha1_string_utf8", F_SHA1StringUtf8, 1},
    {"sha1_file", F_SHA1File, 1},
    // network, power saving and orientation
    {"os_is_network_connected", F_OsIsNetworkConnected, 0},
    {"os_powersave_enable", F_OsPowersaveEnable, 1},
    {"os_lock_orientation", F_OsLockOrientation, 1},
    {"os_set_orientation_lock", F_OsSetOrientationLock, 2},
    // analytics
    {"analytics_event", F_AnalyticsEvent, 1},
    {"analytics_event_ext", F_AnalyticsEventExt, -1},
    // Windows Phone tiles
    {"winphone_tile_title", F_StubZero, 0},
    {"winphone_tile_count", F_StubZero, 0},
    {"winphone_tile_back_title", F_StubZero, 0},
    {"winphone_tile_back_content", F_StubZero, 0},
    {"winphone_tile_back_content_wide", F_StubZero, 0},
    {"winphone_tile_front_image", F_StubZero, 0},
    {"winphone_tile_front_image_small", F_StubZero, 0},
    {"winphone_tile_front_image_wide", F_StubZero, 0},
    {"winphone_tile_back_image", F_StubZero, 0},
    {"winphone_tile_back_image_wide", F_StubZero, 0},
    {"winphone_tile_background_color", F_StubZero, 0},
    {"winphone_tile_background_colour", F_StubZero, 0},
    {"winphone_tile_icon_image", F_StubZero, 0},
    {"winphone_tile_small_icon_image", F_StubZero, 0},
    {"winphone_tile_wide_content", F_StubZero, 0},
    {"winphone_tile_cycle_images", F_StubZero, -1},
    {"winphone_tile_small_background_image", F_StubZero, 0},
    // release mode (the code area's) and the application surface (the room renderer's)
    {"kwl_release_mode", nullptr, 1},
    {"application_surface_draw_enable", nullptr, 1},
    {"application_get_position", F_ApplicationGetPosition, 0},
    {"application_surface_enable", nullptr, 1},
    {"application_surface_is_enabled", nullptr, 0},
    // extension dummies
    {"extension_stubfunc_real", F_StubZero, 0},
    {"extension_stubfunc_string", F_StubString, 0},
    // consoles
    {"ps4_share_screenshot_enable", F_StubNotAvailable, 0},
    {"ps4_share_video_enable", F_StubNotAvailable, 0},
    {"ps4_touchpad_mouse_enable", F_StubNotAvailable, 0},
    {"ps4_gamepad_reset_color", F_StubNotAvailable, 0},
    {"ps4_gamepad_reset_colour", F_StubNotAvailable, 0},
    {"xboxone_get_user_count", F_StubNotAvailable, 0},
    {"xboxone_get_user", F_StubNotAvailable, 0},
    {"xboxone_get_activating_user", F_StubNotAvailable, 0},
    {"xboxone_user_is_active", F_StubNotAvailable, 0},
    {"xboxone_user_is_guest", F_StubNotAvailable, 0},
    {"xboxone_user_is_signed_in", F_StubNotAvailable, 0},
    {"xboxone_user_is_remote", F_StubNotAvailable, 0},
    {"xboxone_gamedisplayname_for_user", F_StubNotAvailable, 0},
    {"xboxone_appdisplayname_for_user", F_StubNotAvailable, 0},
    {"xboxone_user_id_for_user", F_StubNotAvailable, 0},
    {"xboxone_agegroup_for_user", F_StubNotAvailable, 0},
    {"xboxone_gamerscore_for_user", F_StubNotAvailable, 0},
    {"xboxone_reputation_for_user", F_StubNotAvailable, 0},
    {"xboxone_user_for_pad", F_StubNotAvailable, 0},
    {"xboxone_pad_count_for_user", F_StubNotAvailable, 0},
    {"xboxone_pad_for_user", F_StubNotAvailable, 0},
    {"xboxone_sponsor_for_user", F_StubNotAvailable, 0},
    {"xboxone_show_account_picker", F_StubNotAvailable, 0},
    {"xboxone_sprite_add_from_gamerpicture", F_StubNotAvailable, 0},
    {"xboxone_show_profile_card_for_user", F_StubNotAvailable, 0},
    {"xboxone_verify_string_async", F_StubNotAvailable, 0},
    {"xboxone_find_controller_for_user", F_StubNotAvailable, 0},
    {"xboxone_generate_player_session_id", F_StubNotAvailable, 0},
    {"xboxone_set_savedata_user", F_StubNotAvailable, 0},
    {"xboxone_get_savedata_user", F_StubNotAvailable, 0},
    {"xboxone_get_file_error", F_StubNotAvailable, 0},
    {"xboxone_set_savedata_uwp_compatibility", F_StubNotAvailable, 0},
    {"xboxone_was_terminated", F_StubNotAvailable, 0},
    {"xboxone_is_suspending", F_StubNotAvailable, 0},
    {"xboxone_is_constrained", F_StubNotAvailable, 0},
    {"xboxone_suspend", F_StubNotAvailable, 0},
    {"xboxone_show_help", F_StubNotAvailable, 0},
    {"xboxone_check_privilege", F_StubNotAvailable, 0},
    {"xboxone_fire_event", F_StubNotAvailable, -1},
    {"xboxone_get_stats_for_user", F_StubNotAvailable, -1},
    {"xboxone_stats_setup", F_StubNotAvailable, 0},
    {"xboxone_stats_set_stat_real", F_StubNotAvailable, 0},
    {"xboxone_stats_set_stat_int", F_StubNotAvailable, 0},
    {"xboxone_stats_set_stat_string", F_StubNotAvailable, 0},
    {"xboxone_stats_delete_stat", F_StubNotAvailable, 0},
    {"xboxone_stats_get_stat", F_StubNotAvailable, 0},
    {"xboxone_stats_get_stat_names", F_StubNotAvailable, 0},
    {"xboxone_stats_add_user", F_StubNotAvailable, 0},
    {"xboxone_stats_remove_user", F_StubNotAvailable, 0},
    {"xboxone_stats_flush_user", F_StubNotAvailable, 0},
    {"xboxone_stats_get_leaderboard", F_StubNotAvailable, 0},
    {"xboxone_stats_get_social_leaderboard", F_StubNotAvailable, 0},
    {"xboxone_achievements_set_progress", F_StubNotAvailable, 0},
    {"xboxone_get_achievement", F_StubNotAvailable, 0},
    {"xboxone_streaming_is_enabled", F_StubNotAvailable, 0},
    {"xboxone_streaming_set_show_controls", F_StubNotAvailable, 0},
    {"xboxone_streaming_get_show_controls", F_StubNotAvailable, 0},
    {"xboxone_streaming_get_info", F_StubNotAvailable, 0},
    {"xboxone_set_rich_presence", F_StubNotAvailable, 0},
    {"xboxone_update_recent_players", F_StubNotAvailable, 0},
    {"xboxone_matchmaking_create", F_StubNotAvailable, 0},
    {"xboxone_matchmaking_find", F_StubNotAvailable, 0},
    {"xboxone_matchmaking_start", F_StubNotAvailable, 0},
    {"xboxone_matchmaking_stop", F_StubNotAvailable, 0},
    {"xboxone_matchmaking_session_get_users", F_StubNotAvailable, 0},
    {"xboxone_matchmaking_session_leave", F_StubNotAvailable, 0},
    {"xboxone_matchmaking_send_invites", F_StubNotAvailable, 0},
    {"xboxone_matchmaking_set_joinable_session", F_StubNotAvailable, 0},
    {"xboxone_matchmaking_join_invite", F_StubNotAvailable, 0},
    {"xboxone_matchmaking_join_session", F_StubNotAvailable, 0},
    {"xboxone_matchmaking_set_find_timeout", F_StubNotAvailable, 0},
    {"xboxone_chat_add_user_to_channel", F_StubNotAvailable, 0},
    {"xboxone_chat_remove_user_from_channel", F_StubNotAvailable, 0},
    {"xboxone_chat_set_muted", F_StubNotAvailable, 0},
    {"xboxone_chat_get_muted", F_StubNotAvailable, 0},
    {"xboxone_chat_add_user", F_StubNotAvailable, 0},
    {"xboxone_chat_remove_user", F_StubNotAvailable, 0},
    {"xboxone_chat_set_communication_relationship", F_StubNotAvailable, 0},
    {"xboxone_set_service_configuration_id", F_StubNotAvailable, 0},
    {"xboxone_read_player_leaderboard", F_StubNotAvailable, 0},
    {"xboxseriesxs_set_high_frame_rate", F_StubNotAvailable, 0},
    {"xboxseriesxs_get_high_frame_rate", F_StubNotAvailable, 0},
    {"xboxseriesxs_supports_high_frame_rate", F_StubNotAvailable, 0},
    {"xboxlive_get_user_count", F_StubNotAvailable, 0},
    {"xboxlive_get_user", F_StubNotAvailable, 0},
    {"xboxlive_get_activating_user", F_StubNotAvailable, 0},
    {"xboxlive_user_is_active", F_StubNotAvailable, 0},
    {"xboxlive_user_is_guest", F_StubNotAvailable, 0},
    {"xboxlive_user_is_signed_in", F_StubNotAvailable, 0},
    {"xboxlive_user_is_signing_in", F_StubNotAvailable, 0},
    {"xboxlive_user_is_remote", F_StubNotAvailable, 0},
    {"xboxlive_gamedisplayname_for_user", F_StubNotAvailable, 0},
    {"xboxlive_appdisplayname_for_user", F_StubNotAvailable, 0},
    {"xboxlive_gamertag_for_user", F_StubNotAvailable, -1},
    {"xboxlive_user_id_for_user", F_StubNotAvailable, 0},
    {"xboxlive_agegroup_for_user", F_StubNotAvailable, 0},
    {"xboxlive_gamerscore_for_user", F_StubNotAvailable, 0},
    {"xboxlive_reputation_for_user", F_StubNotAvailable, 0},
    {"xboxlive_user_for_pad", F_StubNotAvailable, 0},
    {"xboxlive_pad_count_for_user", F_StubNotAvailable, 0},
    {"xboxlive_pad_for_user", F_StubNotAvailable, 0},
    {"xboxlive_sponsor_for_user", F_StubNotAvailable, 0},
    {"xboxlive_show_account_picker", F_StubNotAvailable, 0},
    {"xboxlive_sprite_add_from_gamerpicture", F_StubNotAvailable, 0},
    {"xboxlive_show_profile_card_for_user", F_StubNotAvailable, 0},
    {"xboxlive_verify_string_async", F_StubNotAvailable, 0},
    {"xboxlive_get_token_and_signature", F_StubNotAvailable, -1},
    {"xboxlive_generate_player_session_id", F_StubNotAvailable, 0},
    {"xboxlive_read_player_leaderboard", F_StubNotAvailable, 0},
    {"xboxlive_achievement_show_achievements", F_StubNotAvailable, 0},
    {"xboxlive_achievement_load_friends", F_StubNotAvailable, 0},
    {"xboxlive_achievement_load_leaderboard", F_StubNotAvailable, 0},
    {"xboxlive_set_savedata_user", F_StubNotAvailable, 0},
    {"xboxlive_get_savedata_user", F_StubNotAvailable, 0},
    {"xboxlive_get_file_error", F_StubNotAvailable, 0},
    {"xboxlive_fire_event", F_StubNotAvailable, -1},
    {"xboxlive_get_stats_for_user", F_StubNotAvailable, -1},
    {"xboxlive_stats_setup", F_StubNotAvailable, 0},
    {"xboxlive_stats_set_stat_real", F_StubNotAvailable, 0},
    {"xboxlive_stats_set_stat_int", F_StubNotAvailable, 0},
    {"xboxlive_stats_set_stat_string", F_StubNotAvailable, 0},
    {"xboxlive_stats_delete_stat", F_StubNotAvailable, 0},
    {"xboxlive_stats_get_stat", F_StubNotAvailable, 0},
    {"xboxlive_stats_get_stat_names", F_StubNotAvailable, 0},
    {"xboxlive_stats_add_user", F_StubNotAvailable, 0},
    {"xboxlive_stats_remove_user", F_StubNotAvailable, 0},
    {"xboxlive_stats_flush_user", F_StubNotAvailable, 0},
    {"xboxlive_stats_get_leaderboard", F_StubNotAvailable, 0},
    {"xboxlive_stats_get_social_leaderboard", F_StubNotAvailable, 0},
    {"xboxlive_achievements_set_progress", F_StubNotAvailable, 0},
    {"xboxlive_set_rich_presence", F_StubNotAvailable, 0},
    {"xboxlive_matchmaking_create", F_StubNotAvailable, -1},
    {"xboxlive_matchmaking_find", F_StubNotAvailable, -1},
    {"xboxlive_matchmaking_start", F_StubNotAvailable, 0},
    {"xboxlive_matchmaking_stop", F_StubNotAvailable, 0},
    {"xboxlive_matchmaking_session_get_users", F_StubNotAvailable, 0},
    {"xboxlive_matchmaking_session_leave", F_StubNotAvailable, 0},
    {"xboxlive_matchmaking_send_invites", F_StubNotAvailable, 0},
    {"xboxlive_matchmaking_set_joinable_session", F_StubNotAvailable, 0},
    {"xboxlive_matchmaking_join_invite", F_StubNotAvailable, 0},
    {"xboxlive_matchmaking_join_session", F_StubNotAvailable, 0},
    {"xboxlive_matchmaking_set_find_timeout", F_StubNotAvailable, 0},
    {"xboxlive_chat_add_user_to_channel", F_StubNotAvailable, 0},
    {"xboxlive_chat_remove_user_from_channel", F_StubNotAvailable, 0},
    {"xboxlive_chat_set_muted", F_StubNotAvailable, 0},
    {"xboxlive_chat_get_muted", F_StubNotAvailable, 0},
    {"xboxlive_chat_add_user", F_StubNotAvailable, 0},
    {"xboxlive_chat_remove_user", F_StubNotAvailable, 0},
    {"xboxlive_chat_set_communication_relationship", F_StubNotAvailable, 0},
    {"xboxlive_set_service_configuration_id", F_StubNotAvailable, 0},
    {"uwp_was_terminated", F_StubNotAvailable, 0},
    {"uwp_is_suspending", F_StubNotAvailable, 0},
    {"uwp_is_constrained", F_StubNotAvailable, 0},
    {"uwp_suspend", F_StubNotAvailable, 0},
    {"uwp_show_help", F_StubNotAvailable, 0},
    {"uwp_check_privilege", F_StubNotAvailable, 0},
    {"psn_save_data_backup", F_StubNotAvailable, 0},
    {"psn_get_leaderboard_score_range", F_StubNotAvailable, 0},
    {"psn_default_user_name", F_StubNotAvailable, 0},
    {"psn_name_for_pad", F_StubNotAvailable, 0},
    {"psn_age_level_for_pad", F_StubNotAvailable, 0},
    {"psn_account_id_for_pad", F_StubNotAvailable, 0},
    {"psn_unlock_trophy", F_StubNotAvailable, 0},
    {"psn_get_trophy_unlock_state", F_StubNotAvailable, 0},
    {"psn_init_np_libs", F_StubNotAvailable, 0},
    {"psn_exit_np_libs", F_StubNotAvailable, 0},
    {"psn_get_leaderboard_score", F_StubNotAvailable, 0},
    {"psn_post_leaderboard_score", F_StubNotAvailable, 0},
    {"psn_post_leaderboard_score_comment", F_StubNotAvailable, 0},
    {"psn_check_np_availability", F_StubNotAvailable, 0},
    {"psn_tick_error_dialog", F_StubNotAvailable, 0},
    {"psn_get_friends_scores", F_StubNotAvailable, 0},
    {"psn_name_for_user", F_StubNotAvailable, 0},
    {"psn_default_user", F_StubNotAvailable, 0},
    {"psn_user_for_pad", F_StubNotAvailable, 0},
    {"psn_matchmaking_create_game_session", F_StubNotAvailable, 0},
    {"psn_set_content_restriction", F_StubNotAvailable, 0},
    {"psn_load_modules", F_StubNotAvailable, 0},
    {"psn_get_avatar_url", F_StubNotAvailable, 0},
    {"psn_get_tus_data", F_StubNotAvailable, 0},
    {"psn_set_tus_data", F_StubNotAvailable, 0},
    {"psn_get_tus_variable", F_StubNotAvailable, 0},
    {"psn_set_tus_variable", F_StubNotAvailable, 0},
    {"psn_delete_tus_data", F_StubNotAvailable, 0},
    {"psn_content_restriction_add", F_StubNotAvailable, 0},
    {"psn_mask_profanity", F_StubNotAvailable, 0},
    {"psn_tick", F_StubNotAvailable, 0},
    {"psn_init_trophy", F_StubNotAvailable, 0},
    {"psn_init_leaderboard", F_StubNotAvailable, 0},
    {"psn_np_status", F_StubNotAvailable, 0},
    {"psn_show_error_dialog", F_StubNotAvailable, 0},
    {"psn_communication_restriction_status", F_StubNotAvailable, 0},
    {"psn_post_uds_event", F_StubNotAvailable, 0},
    {"psn_set_notice_screen_skip_flag", F_StubNotAvailable, 0},
    {"psn_disable_notice_screen_skip_flag_auto_set", F_StubNotAvailable, 0},
    {"psn_notice_screen_skip_flag", F_StubNotAvailable, 0},
    {"matchmaking_reset_create_params", F_StubNotAvailable, 0},
    {"matchmaking_add_create_param", F_StubNotAvailable, 0},
    {"matchmaking_session_create", F_StubNotAvailable, 0},
    {"matchmaking_session_get_users", F_StubNotAvailable, 0},
    {"matchmaking_session_get_owner", F_StubNotAvailable, 0},
    {"matchmaking_session_set_closed", F_StubNotAvailable, 0},
    {"matchmaking_session_set_open", F_StubNotAvailable, 0},
    {"matchmaking_session_set_hidden", F_StubNotAvailable, 0},
    {"matchmaking_reset_find_params", F_StubNotAvailable, 0},
    {"matchmaking_add_find_param", F_StubNotAvailable, 0},
    {"matchmaking_session_find", F_StubNotAvailable, 0},
    {"matchmaking_session_join", F_StubNotAvailable, 0},
    {"matchmaking_session_leave", F_StubNotAvailable, 0},
    {"matchmaking_session_update", F_StubNotAvailable, 0},
    {"matchmaking_start", F_StubNotAvailable, 0},
    {"matchmaking_stop", F_StubNotAvailable, 0},
    {"matchmaking_session_invite_start", F_StubNotAvailable, 0},
    {"matchmaking_send_invites_no_ui", F_StubNotAvailable, 0},
    {"matchmaking_send_invites", F_StubNotAvailable, 0},
    {"matchmaking_tick_invites", F_StubNotAvailable, 0},
    {"matchmaking_join_invite", F_StubNotAvailable, 0},
    {"psn_account_id_for_pad", F_StubNotAvailable, 0}, // listed twice: lookups find the first
    // the web-game service: movie recording, input playback (the input area's) and the rest
    {"pvc_start_movie_recording", F_StubNotAvailable, 0},
    {"pvc_stop_movie_recording", F_StubNotAvailable, 0},
    {"pvc_pause_movie_recording", F_StubNotAvailable, 0},
    {"pvc_resume_movie_recording", F_StubNotAvailable, 0},
    {"pvc_record_input_playback", nullptr, 1},
    {"pvc_save_input_playback", nullptr, 1},
    {"pvc_input_playback", nullptr, 1},
    {"pvc_rewarded_ad", F_StubZero, 0},
    {"pvc_file_sync", F_StubZero, -1},
    // PlayStation 5 gamepads
    {"ps5_share_features_enable", F_StubNotAvailable, 0},
    {"ps5_share_features_disable", F_StubNotAvailable, 0},
    {"ps5_gamepad_reset_color", F_StubNotAvailable, 0},
    {"ps5_gamepad_reset_colour", F_StubNotAvailable, 0},
    {"ps5_gamepad_set_vibration_mode", F_StubNotAvailable, 0},
    {"ps5_gamepad_set_trigger_effect_off", F_StubNotAvailable, 0},
    {"ps5_gamepad_set_trigger_effect_feedback", F_StubNotAvailable, 0},
    {"ps5_gamepad_set_trigger_effect_weapon", F_StubNotAvailable, 0},
    {"ps5_gamepad_set_trigger_effect_vibration", F_StubNotAvailable, 0},
    {"ps5_gamepad_get_trigger_effect_state", F_StubNotAvailable, 0},
    {"ps5_set_high_frame_rate", F_StubNotAvailable, 0},
    // video (the video area's)
    {"video_open", nullptr, 1},
    {"video_close", nullptr, 0},
    {"video_draw", nullptr, 0},
    {"video_set_volume", nullptr, 1},
    {"video_pause", nullptr, 0},
    {"video_resume", nullptr, 0},
    {"video_enable_loop", nullptr, 1},
    {"video_seek_to", nullptr, 1},
    {"video_get_duration", nullptr, 0},
    {"video_get_position", nullptr, 0},
    {"video_get_status", nullptr, 0},
    {"video_get_format", nullptr, 0},
    {"video_is_looping", nullptr, 0},
    {"video_get_volume", nullptr, 0},
    // Nintendo Switch
    {"switch_get_operation_mode", F_StubNotAvailable, 0},
    {"switch_get_performance_mode", F_StubNotAvailable, 0},
    {"switch_set_performance_config", F_StubNotAvailable, 0},
    {"switch_set_cpu_boost_mode", F_StubNotAvailable, 0},
    {"switch_get_performance_config", F_StubNotAvailable, 0},
    {"switch_language_get_desired_language", F_StubNotAvailable, 0},
    {"switch_set_local_network_mode", F_StubNotAvailable, 0},
    {"switch_controller_vibration_permitted", F_StubNotAvailable, 0},
    {"switch_controller_show_strap_guide", F_StubNotAvailable, 0},
    {"switch_controller_support_show", F_StubNotAvailable, 0},
    {"switch_controller_support_set_defaults", F_StubNotAvailable, 0},
    {"switch_controller_support_set_all", F_StubNotAvailable, 0},
    {"switch_controller_support_set_identification_color", F_StubNotAvailable, 0},
    {"switch_controller_support_set_identification_colour", F_StubNotAvailable, 0},
    {"switch_controller_support_set_show_explain_text", F_StubNotAvailable, 0},
    {"switch_controller_support_set_show_identification_colors", F_StubNotAvailable, 0},
    {"switch_controller_support_set_show_identification_colours", F_StubNotAvailable, 0},
    {"switch_controller_support_set_left_justify", F_StubNotAvailable, 0},
    {"switch_controller_support_set_permit_joycon_dual", F_StubNotAvailable, 0},
    {"switch_controller_support_set_singleplayer_only", F_StubNotAvailable, 0},
    {"switch_controller_support_set_maintain_connections", F_StubNotAvailable, 0},
    {"switch_controller_support_set_player_min", F_StubNotAvailable, 0},
    {"switch_controller_support_set_player_max", F_StubNotAvailable, 0},
    {"switch_controller_support_set_explain_text", F_StubNotAvailable, 0},
    {"switch_controller_support_get_player_count", F_StubNotAvailable, 0},
    {"switch_controller_support_get_selected_id", F_StubNotAvailable, 0},
    {"switch_controller_joycon_set_holdtype", F_StubNotAvailable, 0},
    {"switch_controller_joycon_get_holdtype", F_StubNotAvailable, 0},
    {"switch_controller_joycon_left_connected", F_StubNotAvailable, 0},
    {"switch_controller_joycon_right_connected", F_StubNotAvailable, 0},
    {"switch_controller_set_supported_styles", F_StubNotAvailable, 0},
    {"switch_controller_get_supported_styles", F_StubNotAvailable, 0},
    {"switch_controller_set_handheld_activation_mode", F_StubNotAvailable, 0},
    {"switch_controller_get_handheld_activation_mode", F_StubNotAvailable, 0},
    {"switch_controller_vibrate_hd", F_StubNotAvailable, 0},
    {"switch_controller_acceleration", F_StubNotAvailable, -1},
    {"switch_controller_angular_velocity", F_StubNotAvailable, -1},
    {"switch_controller_direction", F_StubNotAvailable, -1},
    {"switch_controller_angle", F_StubNotAvailable, -1},
    {"switch_controller_is_at_rest", F_StubNotAvailable, -1},
    {"switch_controller_get_sixaxis_handle_count", F_StubNotAvailable, 0},
    {"switch_controller_set_gyro_zero_drift_mode", F_StubNotAvailable, 0},
    {"switch_controller_get_gyro_zero_drift_mode", F_StubNotAvailable, 0},
    {"switch_controller_is_sensor_fusion_enabled", F_StubNotAvailable, 0},
    {"switch_controller_enable_sensor_fusion", F_StubNotAvailable, 0},
    {"switch_controller_set_sensor_fusion_params", F_StubNotAvailable, 0},
    {"switch_controller_get_sensor_fusion_params", F_StubNotAvailable, 0},
    {"switch_controller_reset_sensor_fusion_params", F_StubNotAvailable, 0},
    {"switch_screenshot_disable", F_StubNotAvailable, 0},
    {"switch_screenshot_enable", F_StubNotAvailable, 0},
    {"switch_screenshot_set_orientation", F_StubNotAvailable, 0},
    {"switch_recording_enable", F_StubNotAvailable, 0},
    {"switch_recording_disable", F_StubNotAvailable, 0},
    {"switch_save_data_mount", F_StubNotAvailable, 0},
    {"switch_save_data_commit", F_StubNotAvailable, 0},
    {"switch_save_data_unmount", F_StubNotAvailable, 0},
    {"switch_theme_set", F_StubNotAvailable, 0},
    {"switch_add_ssl_certificate", F_StubNotAvailable, 0},
    {"switch_set_net_autoconnect", F_StubNotAvailable, 0},
    {"switch_accounts_get_accounts", F_StubNotAvailable, 0},
    {"switch_accounts_get_nickname", F_StubNotAvailable, 0},
    {"switch_accounts_get_handle", F_StubNotAvailable, 0},
    {"switch_accounts_open_preselected_user", F_StubNotAvailable, 0},
    {"switch_accounts_open_user", F_StubNotAvailable, 0},
    {"switch_accounts_close_user", F_StubNotAvailable, 0},
    {"switch_accounts_login_user", F_StubNotAvailable, 0},
    {"switch_accounts_is_user_open", F_StubNotAvailable, 0},
    {"switch_accounts_is_user_online", F_StubNotAvailable, 0},
    {"switch_accounts_select_account", F_StubNotAvailable, -1},
    {"switch_accounts_get_online_token", F_StubNotAvailable, 0},
    {"switch_accounts_network_service_available", F_StubNotAvailable, 0},
    {"switch_irsensor_get_mode", F_StubNotAvailable, 0},
    {"switch_irsensor_set_mode", F_StubNotAvailable, 0},
    {"switch_accounts_get_netid", F_StubNotAvailable, 0},
    {"switch_irsensor_common_config_set_all", F_StubNotAvailable, 0},
    {"switch_irsensor_common_config_set_exposure_time", F_StubNotAvailable, 0},
    {"switch_irsensor_common_config_set_light_target", F_StubNotAvailable, 0},
    {"switch_irsensor_common_config_set_gain", F_StubNotAvailable, 0},
    {"switch_irsensor_common_config_is_negative_image_used", F_StubNotAvailable, 0},
    {"switch_irsensor_cluster_config_set_defaults", F_StubNotAvailable, 0},
    {"switch_irsensor_cluster_config_set_window_of_interest", F_StubNotAvailable, 0},
    {"switch_irsensor_cluster_config_set_object_pixel_count_min", F_StubNotAvailable, 0},
    {"switch_irsensor_cluster_config_set_object_pixel_count_max", F_StubNotAvailable, 0},
    {"switch_irsensor_cluster_config_set_object_intensity_min", F_StubNotAvailable, 0},
    {"switch_irsensor_cluster_config_set_external_light_filtering", F_StubNotAvailable, 0},
    {"switch_irsensor_cluster_create_state_buffer", F_StubNotAvailable, 0},
    {"switch_irsensor_moment_config_set_defaults", F_StubNotAvailable, 0},
    {"switch_irsensor_moment_config_set_window_of_interest", F_StubNotAvailable, 0},
    {"switch_irsensor_moment_config_set_preprocess", F_StubNotAvailable, 0},
    {"switch_irsensor_moment_config_set_preprocess_intensity_threshold", F_StubNotAvailable, 0},
    {"switch_irsensor_moment_create_state_buffer", F_StubNotAvailable, 0},
    {"switch_irsensor_image_config_set_defaults", F_StubNotAvailable, 0},
    {"switch_irsensor_image_config_set_format", F_StubNotAvailable, 0},
    {"switch_irsensor_image_config_set_orig_format", F_StubNotAvailable, 0},
    {"switch_irsensor_image_config_set_trimming_format", F_StubNotAvailable, 0},
    {"switch_irsensor_image_config_set_trimming_start", F_StubNotAvailable, 0},
    {"switch_irsensor_image_config_set_external_light_filtering", F_StubNotAvailable, 0},
    {"switch_irsensor_image_create_state_buffers", F_StubNotAvailable, 0},
    {"switch_irsensor_hand_config_set_mode", F_StubNotAvailable, 0},
    {"switch_irsensor_hand_create_state_buffers", F_StubNotAvailable, 0},
    {"switch_bnvib_load", F_StubNotAvailable, 0},
    {"switch_bnvib_unload", F_StubNotAvailable, 0},
    {"switch_bnvib_get_value", F_StubNotAvailable, 0},
    {"switch_bnvib_is_looping", F_StubNotAvailable, 0},
    {"switch_bnvib_get_loop_end_position", F_StubNotAvailable, 0},
    {"switch_bnvib_get_loop_interval", F_StubNotAvailable, 0},
    {"switch_bnvib_get_loop_start_position", F_StubNotAvailable, 0},
    {"switch_bnvib_get_length", F_StubNotAvailable, 0},
    {"switch_bnvib_get_sampling_rate", F_StubNotAvailable, 0},
    {"switch_matchmaking_start", F_StubNotAvailable, 0},
    {"switch_matchmaking_stop", F_StubNotAvailable, 0},
    {"switch_matchmaking_session_create", F_StubNotAvailable, 0},
    {"switch_matchmaking_session_leave", F_StubNotAvailable, 0},
    {"switch_matchmaking_session_find", F_StubNotAvailable, 0},
    {"switch_matchmaking_session_join", F_StubNotAvailable, 0},
    {"switch_matchmaking_session_autojoin", F_StubNotAvailable, 0},
    {"switch_matchmaking_session_close_participation", F_StubNotAvailable, 0},
    {"switch_matchmaking_session_open_participation", F_StubNotAvailable, 0},
    {"switch_matchmaking_session_update_description", F_StubNotAvailable, 0},
    {"switch_gameserver_login_user", F_StubNotAvailable, 0},
    {"switch_gameserver_logout_user", F_StubNotAvailable, 0},
    {"switch_controller_get_default_joycon_assignment", F_StubNotAvailable, 0},
    {"switch_controller_set_default_joycon_assignment", F_StubNotAvailable, 0},
    {"switch_controller_start_lr_assignment", F_StubNotAvailable, 0},
    {"switch_controller_stop_lr_assignment", F_StubNotAvailable, 0},
    {"switch_leaderboard_get_scores", F_StubNotAvailable, -1},
    {"switch_leaderboard_post_score", F_StubNotAvailable, 0},
    {"switch_leaderboard_post_common_data", F_StubNotAvailable, -1},
    {"switch_npln_login_prearranged_user", F_StubNotAvailable, 0},
    {"switch_npln_leaderboard_set_user_data", F_StubNotAvailable, -1},
    {"switch_npln_leaderboard_get_user_data", F_StubNotAvailable, 0},
    {"switch_npln_leaderboard_set_score", F_StubNotAvailable, -1},
    {"switch_npln_leaderboard_delete_score", F_StubNotAvailable, 0},
    {"switch_npln_leaderboard_get_scores_range", F_StubNotAvailable, 0},
    {"switch_npln_leaderboard_get_scores_near", F_StubNotAvailable, 0},
    {"switch_npln_session_create", F_StubNotAvailable, -1},
    {"switch_npln_session_join", F_StubNotAvailable, -1},
    {"switch_npln_session_join_alias", F_StubNotAvailable, -1},
    {"switch_npln_session_find", F_StubNotAvailable, -1},
    {"switch_npln_session_matchmake", F_StubNotAvailable, -1},
    {"switch_npln_session_destroy", F_StubNotAvailable, 0},
    {"switch_npln_session_update", F_StubNotAvailable, 0},
    {"switch_npln_session_create_alias", F_StubNotAvailable, 0},
    {"switch_npln_session_send_data", F_StubNotAvailable, 0},
    {"switch_error_show_os_code", F_StubNotAvailable, 0},
    {"switch_error_get_os_code_info", F_StubNotAvailable, 0},
    {"switch_error_begin", F_StubNotAvailable, 0},
    {"switch_error_end", F_StubNotAvailable, 0},
    {"switch_error_set_application_code", F_StubNotAvailable, 0},
    {"switch_error_set_dialog_message", F_StubNotAvailable, 0},
    {"switch_error_set_fullscreen_message", F_StubNotAvailable, 0},
    {"switch_error_set_language_code", F_StubNotAvailable, 0},
    {"switch_free_communication_start", F_StubNotAvailable, 0},
    {"switch_free_communication_end", F_StubNotAvailable, 0},
    {"switch_free_communication_available", F_StubNotAvailable, 0},
    {"switch_check_profanity", F_StubNotAvailable, 0},
    {"switch_mask_profanity", F_StubNotAvailable, 0},
};

// Kept apart from kPlatformRows so that it can be registered by a call of its own. Each win8_ name
// goes to F_StubWin8 and each uwp_ name to F_StubUWP, so the prefix decides which message appears.
// No row has a null routine, which means this table does not depend on the placeholder. A null row
// added here would need RegisterPlatformFunctions to have run first, because that is where the
// placeholder is set.
const PlatformRow kWin8Rows[] = {
    {"win8_livetile_tile_notification", F_StubWin8, 0},
    {"win8_livetile_tile_clear", F_StubWin8, 0},
    {"win8_livetile_badge_notification", F_StubWin8, 0},
    {"win8_livetile_badge_clear", F_StubWin8, 0},
    {"win8_livetile_queue_enable", F_StubWin8, 0},
    {"win8_appbar_enable", F_StubWin8, 0},
    {"win8_appbar_add_element", F_StubWin8, 0},
    {"win8_appbar_remove_element", F_StubWin8, 0},
    {"win8_share_image", F_StubWin8, 0},
    {"win8_share_screenshot", F_StubWin8, 0},
    {"win8_share_file", F_StubWin8, 0},
    {"win8_share_url", F_StubWin8, 0},
    {"win8_share_text", F_StubWin8, 0},
    {"win8_settingscharm_add_entry", F_StubWin8, 0},
    {"win8_settingscharm_add_html_entry", F_StubWin8, 0},
    {"win8_settingscharm_add_xaml_entry", F_StubWin8, 0},
    {"win8_settingscharm_set_xaml_property", F_StubWin8, 0},
    {"win8_settingscharm_get_xaml_property", F_StubWin8, 0},
    {"win8_settingscharm_remove_entry", F_StubWin8, 0},
    {"win8_search_enable", F_StubWin8, 0},
    {"win8_search_disable", F_StubWin8, 0},
    {"win8_search_add_suggestions", F_StubWin8, 0},
    {"win8_device_touchscreen_available", F_StubWin8, 0},
    {"win8_secondarytile_pin", F_StubWin8, 0},
    {"win8_secondarytile_delete", F_StubWin8, 0},
    {"win8_secondarytile_badge_notification", F_StubWin8, 0},
    {"win8_livetile_notification_begin", F_StubWin8, 0},
    {"win8_livetile_notification_secondary_begin", F_StubWin8, 0},
    {"win8_livetile_notification_expiry", F_StubWin8, 0},
    {"win8_livetile_notification_tag", F_StubWin8, 0},
    {"win8_livetile_notification_text_add", F_StubWin8, 0},
    {"win8_livetile_notification_image_add", F_StubWin8, 0},
    {"win8_livetile_notification_end", F_StubWin8, 0},
    {"uwp_livetile_tile_clear", F_StubUWP, 0},
    {"uwp_livetile_badge_notification", F_StubUWP, 0},
    {"uwp_livetile_badge_clear", F_StubUWP, 0},
    {"uwp_livetile_queue_enable", F_StubUWP, 0},
    {"uwp_secondarytile_pin", F_StubUWP, 0},
    {"uwp_secondarytile_delete", F_StubUWP, 0},
    {"uwp_secondarytile_badge_notification", F_StubUWP, 0},
    {"uwp_secondarytile_tile_clear", F_StubUWP, 0},
    {"uwp_secondarytile_badge_clear", F_StubUWP, 0},
    {"uwp_livetile_notification_begin", F_StubUWP, 0},
    {"uwp_livetile_notification_secondary_begin", F_StubUWP, 0},
    {"uwp_livetile_notification_expiry", F_StubUWP, 0},
    {"uwp_livetile_notification_tag", F_StubUWP, 0},
    {"uwp_livetile_notification_text_add", F_StubUWP, 0},
    {"uwp_livetile_notification_image_add", F_StubUWP, 0},
    {"uwp_livetile_notification_end", F_StubUWP, 0},
    {"uwp_livetile_notification_template_add", F_StubUWP, 0},
    {"uwp_appbar_enable", F_StubUWP, 0},
    {"uwp_appbar_add_element", F_StubUWP, 0},
    {"uwp_appbar_remove_element", F_StubUWP, 0},
    {"uwp_device_touchscreen_available", F_StubUWP, 0},
};

// Takes the table by reference to an array, so the compiler works out N and no length has to be
// kept beside the table. Adding a row is enough to get it registered. A plain pointer to rows
// would not compile here, which rules out passing a table whose size has been lost.
template <size_t N> void AddRows(const PlatformRow (&rows)[N]) {
    // Walks the rows in table order and registers each one. A null routine is swapped for
    // g_PlaceholderBuiltin as it stands at that moment, so the placeholder must be set before the
    // first null row is met. For example, video_open has no routine and goes in as the placeholder
    // with 1 argument, while get_timer goes in as F_GetTimer with 0.
    for (const PlatformRow& row : rows)
        AddBuiltinFunction(row.name, row.routine ? row.routine : g_PlaceholderBuiltin, row.argc, true);
}

} // namespace

// Sets the placeholder, adds the platform table and then the intrinsics, and that order counts.
// The table's very first row, virtual_key_add, already has a null routine, so with the first two
// steps exchanged it would be registered with whatever the placeholder held before.
void RegisterPlatformFunctions() {
    // Rows of other areas keep their slot until those areas register their real routines.
    g_PlaceholderBuiltin = F_NotAvailable;
    // Areas that supply the null rows, such as input and video, have to register after this line.
    // The table would otherwise add its placeholder under a name that already had its real
    // routine.
    AddRows(kPlatformRows);
    // Comes after the table, so the intrinsics follow the platform names in registration order.
    // Moving this call up would put them ahead of every row of kPlatformRows.
    RegisterCompilerIntrinsics();
}

// Adds the tile, charm and app bar names, which then answer with a console message and 0. It is
// separate from RegisterPlatformFunctions, and neither calls the other, so whoever sets up the
// builtins has to call both to get both sets of names.
void RegisterWin8Functions() {
    // The same helper as for the platform table, instantiated for this table's own length. All of
    // its rows name a routine, so the placeholder branch is not taken here.
    AddRows(kWin8Rows);
}
