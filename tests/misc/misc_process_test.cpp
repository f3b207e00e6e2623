// The runner as shipped runs a bytecode game whose Create event calls every event, reflection,
// cloning and date builtin by name and prints each result; its Step event ends the game.
#include <set>
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Register.h"
#include "kiln_test_paths.h"
#include "run_process.h"
#include "startup/one_object_game.h"
#include <gtest/gtest.h>

namespace misc_process_test {

// One call: the builtin and its arguments, each "S" (global.misc_s, a struct), "T" (global.misc_t,
// another struct), "F" (a builtin as the callable), "'text" or a number.
struct Call {
    // Written into the bytecode as the call's target and used again as the label of the printed
    // result.
    const char* name;
    // Kept in the order a script would write them; CreateEvent pushes them in reverse.
    std::vector<std::string> args;
};

// The order matters, as later calls read what earlier ones wrote. misc_a is set to 1, then the
// prefix write of 2 returns 2, and the postfix write of 3 returns the old 2. misc_b is read as 8
// before the write by hash, and the time zone is set before it is read.
const Call kCalls[] = {
    {"event_inherited", {}},
    {"event_perform", {"7", "10"}},
    {"event_perform_async", {"50", "-1"}},
    {"event_user", {"1"}},
    {"event_perform_object", {"0", "7", "11"}},
    {"variable_global_set", {"'misc_g", "4"}},
    {"variable_global_exists", {"'misc_g"}},
    {"variable_global_get", {"'misc_g"}},
    {"variable_instance_set", {"-1", "'misc_v", "6"}},
    {"variable_instance_exists", {"-1", "'misc_v"}},
    {"variable_instance_get", {"-1", "'misc_v"}},
    {"variable_instance_get_names", {"-1"}},
    {"variable_instance_names_count", {"-1"}},
    {"variable_struct_set", {"S", "'misc_a", "1"}},
    {"variable_struct_exists", {"S", "'misc_a"}},
    {"variable_struct_get", {"S", "'misc_a"}},
    {"variable_struct_set_pre", {"S", "'misc_a", "2"}},
    {"variable_struct_set_post", {"S", "'misc_a", "3"}},
    {"variable_struct_get_names", {"S"}},
    {"variable_struct_names_count", {"S"}},
    {"variable_struct_remove", {"S", "'misc_a"}},
    {"variable_clone", {"S"}},
    {"variable_get_hash", {"'misc_b"}},
    {"struct_set", {"S", "'misc_b", "8"}},
    {"struct_exists", {"S", "'misc_b"}},
    {"struct_get", {"S", "'misc_b"}},
    {"struct_get_from_hash", {"S", "0"}},
    {"struct_set_from_hash", {"S", "0", "9"}},
    {"struct_get_names", {"S"}},
    {"struct_names_count", {"S"}},
    {"struct_foreach", {"S", "F"}},
    {"struct_remove", {"S", "'misc_b"}},
    {"static_set", {"S", "T"}},
    {"static_get", {"S"}},
    {"date_set_timezone", {"1"}},
    {"date_get_timezone", {}},
    {"date_current_datetime", {}},
    {"date_create_datetime", {"2024", "2", "29", "12", "30", "15"}},
    {"date_valid_datetime", {"2024", "2", "29", "12", "30", "15"}},
};
// The date builtins of one date-time value (2024-02-29 12:30:15 UTC) or of two.
const char* const kOneDate[] = {"date_inc_year",
                                "date_inc_month",
                                "date_inc_week",
                                "date_inc_day",
                                "date_inc_hour",
                                "date_inc_minute",
                                "date_inc_second",
                                "date_get_year",
                                "date_get_month",
                                "date_get_week",
                                "date_get_day",
                                "date_get_hour",
                                "date_get_minute",
                                "date_get_second",
                                "date_get_weekday",
                                "date_get_day_of_year",
                                "date_get_hour_of_year",
                                "date_get_minute_of_year",
                                "date_get_second_of_year",
                                "date_date_of",
                                "date_time_of",
                                "date_datetime_string",
                                "date_date_string",
                                "date_time_string",
                                "date_days_in_month",
                                "date_days_in_year",
                                "date_leap_year",
                                "date_is_today"};
// These get kDate and 45351.0, which is midnight of the same day.
const char* const kTwoDates[] = {"date_year_span",   "date_month_span",       "date_week_span",
                                 "date_day_span",    "date_hour_span",        "date_minute_span",
                                 "date_second_span", "date_compare_datetime", "date_compare_date",
                                 "date_compare_time"};
// The whole part counts days and the fraction is the time of day: 12:30:15 is 45015 seconds, and
// 45015 / 86400 = 0.5210069444... The last digit is rounded up, so the value lies just above that
// second and cutting off fractions still gives 15.
constexpr const char* kDate = "45351.521006944445"; // 2024-02-29 12:30:15 UTC

// Returns the assembly that leaves one argument on the stack as a variable-typed value. The two
// globals already have that type, while numbers and strings need a conversion.
std::string Push(const std::string& arg, int32_t callable) {
    if (arg == "S") return "push.v global.misc_s\n";
    if (arg == "T") return "push.v global.misc_t\n";
    if (arg == "F") return "push.d " + std::to_string(callable) + "\nconv.d.v\n";
    // The leading quote marks text and is dropped. The rest is copied without escaping, so table
    // entries must not contain a double quote.
    if (arg[0] == '\'') return "push.s \"" + arg.substr(1) + "\"\nconv.s.v\n";
    return "push.d " + arg + "\nconv.d.v\n";
}

std::string CreateEvent(std::vector<Call>& calls) {
    RegisterAllBuiltins(); // the runner registers the same table in the same order
    // The callable goes into the game as a plain number, so it is right only while this process
    // and the runner give is_real the same index.
    int32_t callable = -1;
    EXPECT_TRUE(FindFunctionIndex("is_real", &callable));
    // Both structs are made and stored in globals first, because the calls below refer to them by
    // name.
    std::string code = ".code kwl_Object_oMisc_Create_0\n"
                       "call @@NewKWLObject@@ 0\npop.v.v global.misc_s\n"
                       "call @@NewKWLObject@@ 0\npop.v.v global.misc_t\n";
    for (const Call& c : calls) {
        // Pushes the last argument first, leaving the first on top. The test comes before the
        // decrement, so three arguments visit 2, 1, 0 and an empty list visits nothing.
        for (size_t i = c.args.size(); i-- > 0;)
            code += Push(c.args[i], callable);
        code += "call " + std::string(c.name) + " " + std::to_string(c.args.size()) + "\n";
        // The builtin's result is still on the stack, and the format string pushed over it becomes
        // the first argument. show_debug_message thus takes two and fills {0} with the result;
        // popz drops its own return value.
        code += "push.s \"" + std::string(c.name) + "={0}\"\nconv.s.v\ncall show_debug_message 2\npopz.v\n";
    }
    // Step passes 5 to game_end, which the test expects back as the process exit code.
    code += "exit\n.code kwl_Object_oMisc_Step_0\npush.d 5\nconv.d.v\ncall game_end 1\npopz.v\nexit\n";
    return code;
}

TEST(MiscProcess, EveryBuiltinRunsInTheRunner) {
    // A copy, since the date calls are appended and argument lists are shortened below.
    std::vector<Call> calls(std::begin(kCalls), std::end(kCalls));
    for (const char* n : kOneDate)
        calls.push_back({n, {kDate, "1"}});
    for (const char* n : kTwoDates)
        calls.push_back({n, {kDate, "45351.0"}});
    // A builtin takes the arguments it declares: dates of one value get their value and the amount.
    for (Call& c : calls) {
        int32_t index = -1;
        RegisterAllBuiltins();
        ASSERT_TRUE(FindFunctionIndex(c.name, &index)) << c.name;
        // A negative count skips the trimming, which also keeps it from turning into a huge
        // size_t.
        int32_t argc = g_BuiltinFunctions[index].argc;
        // date_get_year declares one argument, so {kDate, "1"} becomes {kDate}; date_inc_year
        // declares two and keeps both. Lists are shortened, never extended.
        if (argc >= 0 && c.args.size() > static_cast<size_t>(argc)) c.args.resize(static_cast<size_t>(argc));
    }
    std::string error;
    std::string file =
        startup_test::OneObjectGameFile("misc.win", "MiscGame", "oMisc", "rMain", CreateEvent(calls), &error);
    ASSERT_FALSE(file.empty()) << error;
    // The offscreen video and dummy audio drivers let the runner start without a display or sound
    // device, and TZ=UTC keeps the machine's own zone out of the dates.
    test_support::ProcessResult r =
        test_support::RunProcess(KILN_BINARY_DIR "/runner", {"-game", file},
                                 {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "TZ=UTC"});
    // The runner has finished with the file by now, and removing it before the checks leaves
    // nothing behind when they fail.
    unlink(file.c_str());
    // Code 5 comes from the Step event, so it shows that Create ran to its end first.
    EXPECT_EQ(r.code, 5) << r.out;
    for (const Call& c : calls)
        EXPECT_NE(r.out.find(std::string(c.name) + "="), std::string::npos) << c.name << "\n" << r.out;
    // Day 60 is 31 days of January plus 29 of February. The instance holds one listed name,
    // misc_v.
    const char* const values[] = {"variable_global_get=4",
                                  "variable_instance_get=6",
                                  "variable_struct_set_pre=2",
                                  "variable_struct_set_post=2",
                                  "struct_get=8",
                                  "date_get_year=2024",
                                  "date_get_day_of_year=60",
                                  "date_get_hour=12",
                                  "date_leap_year=1",
                                  "date_days_in_month=29",
                                  "date_valid_datetime=1",
                                  "date_get_timezone=1",
                                  "variable_instance_names_count=1"};
    // The added newline makes the match cover the whole value, so "=1" does not accept "=12".
    for (const char* v : values)
        EXPECT_NE(r.out.find(std::string(v) + "\n"), std::string::npos) << v << "\n" << r.out;
    // A builtin name the runner could not resolve would show up as this message.
    EXPECT_EQ(r.out.find("unable to find function"), std::string::npos) << r.out;
}

} // namespace misc_process_test
