// Dates in a fixed time zone (TZ is set by the test): making, splitting and shifting values around
// month ends, leap years and daylight-saving changes, the spans and comparisons, and values before
// 1970, which the calendar does not split.
#include <cmath>
#include <cstdlib>
#include <ctime>
#include "Files/Code/Code_Register.h"
#include "Files/Function/Function_Date.h"
#include "support/call_builtin.h"
#include "values/values_support.h"
#include <gtest/gtest.h>

namespace misc_dates_test {

// The local or UTC setting and the C library's time zone are both global to the process, so both
// are put back after each test.
class Dates : public ::testing::Test {
  protected:
    void SetUp() override {
        RegisterAllBuiltins();
        // New York's rules, written out so that no time-zone database is needed.
        setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
        // The C library takes up the new TZ here, so this must follow setenv. The rule means 5
        // hours behind UTC, with summer time from the second Sunday in March to the first Sunday
        // in November.
        tzset();
        g_DateUseLocalTime = true;
    }
    void TearDown() override {
        g_DateUseLocalTime = true;
        unsetenv("TZ");
        tzset();
    }
};

// A result of the wrong kind is reported, but its val is still returned and the test goes on.
// Builtins that return text are called through CallBuiltinByName instead.
double Call(const char* name, std::vector<RValue> args = {}) {
    RValue r = CallBuiltinByName(name, std::move(args));
    EXPECT_EQ(r.Kind(), (uint32_t)KIND_NUMBER) << name;
    return r.val;
}
double Make(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return Call("date_create_datetime", {Num(y), Num(mo), Num(d), Num(h), Num(mi), Num(s)});
}
// The fields are unpadded and read in the zone now in force; seconds are left out.
std::string Ymd(double date) {
    return std::to_string((int)Call("date_get_year", {Num(date)})) + "-" +
           std::to_string((int)Call("date_get_month", {Num(date)})) + "-" +
           std::to_string((int)Call("date_get_day", {Num(date)})) + " " +
           std::to_string((int)Call("date_get_hour", {Num(date)})) + ":" +
           std::to_string((int)Call("date_get_minute", {Num(date)}));
}

TEST_F(Dates, CalendarFieldsAroundMonthEndsAndLeapYears) {
    Call("date_set_timezone", {Num(1)});
    EXPECT_EQ(Call("date_get_timezone"), 1);
    // A date value counts days, with 25569 at the start of 1970 in UTC, and a made date lies half
    // a second past its whole second.
    EXPECT_DOUBLE_EQ(Make(1970, 1, 1), 25569 + 0.5 / 86400);
    EXPECT_EQ(Ymd(Make(2024, 2, 30)), "2024-3-1 0:0") << "the join carries the day over";
    struct Case {
        const char* name;
        double date;
        double expected;
    };
    // Days of the year count from 1, but hours, minutes and seconds from 0: 2 January 0:01 is
    // minute 1440 + 1, and 31 + 29 = 60 days lie before 1 March 2024. The expected weeks equal the
    // day of the year divided by 7 and rounded down: 6 gives 0, 7 gives 1 and 365 gives 52.
    const Case cases[] = {
        {"date_get_day_of_year", Make(2024, 1, 1), 1},
        {"date_get_day_of_year", Make(2023, 12, 31), 365},
        {"date_get_day_of_year", Make(2024, 12, 31), 366},
        {"date_get_hour_of_year", Make(2024, 1, 1, 1, 30), 1},
        {"date_get_minute_of_year", Make(2024, 1, 2, 0, 1), 1441},
        {"date_get_second_of_year", Make(2024, 3, 1), 60 * 86400},
        {"date_get_week", Make(2024, 1, 6), 0},
        {"date_get_week", Make(2024, 1, 7), 1},
        {"date_get_week", Make(2023, 12, 31), 52},
        {"date_get_weekday", Make(2024, 2, 29), 4},
        {"date_days_in_month", Make(2100, 2, 10), 28},
        {"date_days_in_month", Make(2000, 2, 10), 29},
        {"date_days_in_month", Make(2023, 4, 30), 30},
        {"date_days_in_year", Make(2024, 6, 1), 366},
        {"date_days_in_year", Make(2100, 6, 1), 365},
        {"date_leap_year", Make(2000, 1, 1), 1},
        {"date_leap_year", Make(1900 + 200, 1, 1), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Call(c.name, {Num(c.date)}), c.expected) << c.name << " of " << Ymd(c.date);
    struct Valid {
        int y, mo, d, h, mi, s;
        double expected;
    };
    // Making a date carries 30 February over into March, but the validity check refuses it, as it
    // does month 13, day 0, hour 24, minute 60 and a year before 1970.
    const Valid valid[] = {{2024, 2, 29, 0, 0, 0, 1},    {2024, 2, 30, 0, 0, 0, 0},
                           {2023, 2, 29, 0, 0, 0, 0},    {2100, 2, 29, 0, 0, 0, 0},
                           {2000, 2, 29, 23, 59, 59, 1}, {1969, 12, 31, 0, 0, 0, 0},
                           {2024, 13, 1, 0, 0, 0, 0},    {2024, 1, 1, 24, 0, 0, 0},
                           {2024, 1, 1, 0, 60, 0, 0},    {2024, 1, 0, 0, 0, 0, 0}};
    for (const Valid& v : valid)
        EXPECT_EQ(Call("date_valid_datetime", {Num(v.y), Num(v.mo), Num(v.d), Num(v.h), Num(v.mi), Num(v.s)}),
                  v.expected)
            << v.y << "-" << v.mo << "-" << v.d << " " << v.h << ":" << v.mi << ":" << v.s;
}

TEST_F(Dates, ShiftsNormaliseAndFollowTheTimeZone) {
    Call("date_set_timezone", {Num(1)});
    struct Case {
        const char* name;
        double date;
        int n;
        const char* expected;
    };
    // The results follow from changing one field and normalising: 26 February plus 7 is day 33,
    // which less the month's 29 days is 4 March. Adding 61 seconds ends at 0:01:01, shown without
    // its seconds.
    const Case cases[] = {
        {"date_inc_month", Make(2023, 1, 31), 1, "2023-3-3 0:0"}, // 31 February carries into March
        {"date_inc_year", Make(2024, 2, 29), 1, "2025-3-1 0:0"},
        {"date_inc_day", Make(2023, 12, 31, 12), 1, "2024-1-1 12:0"},
        {"date_inc_week", Make(2024, 2, 26), 1, "2024-3-4 0:0"},
        {"date_inc_hour", Make(2024, 1, 1), -1, "2023-12-31 23:0"},
        {"date_inc_minute", Make(2024, 1, 1, 23, 59), 2, "2024-1-2 0:1"},
        {"date_inc_second", Make(2024, 1, 1), 61, "2024-1-1 0:1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Ymd(Call(c.name, {Num(c.date), Num(c.n)})), c.expected) << c.name;
    // A join before 1970 is not checked: it gives the value of the second before 1970.
    EXPECT_DOUBLE_EQ(Call("date_inc_hour", {Num(Make(1970, 1, 1)), Num(-1)}), 25569 - 0.5 / 86400);
    // The failed join stands for -1 second, and the added half second leaves -0.5, hence 25569 -
    // 0.5 / 86400.
    EXPECT_EQ(Call("date_inc_year", {Num(Make(2024, 1, 1)), Num(2147483647)}), 25569 - 0.5 / 86400)
        << "an amount past the calendar fails the join instead of overflowing";
    // Local time: New York is 5 hours behind in winter, 4 in summer; across the spring change a day
    // later keeps the time of day and is 23 hours later.
    Call("date_set_timezone", {Num(0)});
    EXPECT_EQ(Call("date_get_timezone"), 0);
    double noon = 25569.5; // 1 January 1970 12:00 UTC
    // The value is an instant in UTC and the setting changes only how it is split, so the same
    // noon reads 7 here and 12 further down.
    EXPECT_EQ(Call("date_get_hour", {Num(noon)}), 7);
    // Made in local time, so 12:00 is 17:00 UTC. The clocks change on 10 March 2024, which puts
    // 12:00 the next day at 16:00 UTC, 23 hours later.
    double before = Make(2024, 3, 9, 12);
    EXPECT_EQ(Ymd(Call("date_inc_day", {Num(before), Num(1)})), "2024-3-10 12:0");
    EXPECT_NEAR(Call("date_hour_span", {Num(before), Num(Call("date_inc_day", {Num(before), Num(1)}))}), 23,
                1e-6);
    EXPECT_EQ(Ymd(Call("date_inc_hour", {Num(before), Num(-12)})), "2024-3-9 0:0");
    double now0 = Call("date_current_datetime");
    Call("date_set_timezone", {Num(1)});
    EXPECT_NEAR(Call("date_current_datetime"), now0, 2.0 / 86400) << "one instant in both settings";
    EXPECT_EQ(Call("date_get_hour", {Num(noon)}), 12);
    EXPECT_EQ(Date_GetCurrentTm()->tm_isdst, 0) << "UTC has no daylight saving";
    double today = Call("date_current_datetime");
    EXPECT_EQ(Call("date_is_today", {Num(today)}), 1);
    EXPECT_EQ(Call("date_is_today", {Num(today - 1)}), 0);
}

TEST_F(Dates, SpansComparisonsAndPartsOfADay) {
    Call("date_set_timezone", {Num(1)});
    // a and b share the date, a and c the time of day, so each partial comparison can be seen to
    // ignore the other part.
    double a = Make(2024, 5, 1, 10), b = Make(2024, 5, 1, 23), c = Make(2024, 5, 3, 10);
    EXPECT_EQ(Call("date_day_span", {Num(a), Num(c)}), Call("date_day_span", {Num(c), Num(a)}));
    EXPECT_DOUBLE_EQ(Call("date_year_span", {Num(a), Num(a + 365.25)}), 1);
    EXPECT_NEAR(Call("date_hour_span", {Num(a), Num(b)}), 13, 1e-6);
    EXPECT_NEAR(Call("date_second_span", {Num(a), Num(c)}), 2 * 86400, 1e-6);
    EXPECT_EQ(Call("date_compare_date", {Num(a), Num(b)}), 0);
    EXPECT_EQ(Call("date_compare_date", {Num(c), Num(a)}), 1);
    EXPECT_EQ(Call("date_compare_time", {Num(a), Num(c)}), 0);
    EXPECT_EQ(Call("date_compare_time", {Num(a), Num(b)}), -1);
    EXPECT_EQ(Call("date_compare_datetime", {Num(a), Num(a)}), 0);
    EXPECT_EQ(Call("date_compare_datetime", {Num(b), Num(a)}), 1);
    // NaN is neither below nor above a number, yet the answer must be -1 and not the 0 that means
    // equal.
    EXPECT_EQ(Call("date_compare_datetime", {Num(NAN), Num(a)}), -1);
    EXPECT_EQ(Ymd(Call("date_date_of", {Num(b)})), "2024-5-1 0:0");
    EXPECT_EQ(Ymd(Call("date_time_of", {Num(b)})), "1970-1-1 23:0");
    RValue text = CallBuiltinByName("date_date_string", {Num(a)});
    ASSERT_EQ(text.Kind(), (uint32_t)KIND_STRING);
    // The form of the text is left open: 24 is found in a two-digit and in a four-digit year
    // alike.
    EXPECT_NE(std::string(ValueStringText(&text)).find("24"), std::string::npos) << ValueStringText(&text);
    FreeValue(&text);
}

TEST_F(Dates, ValuesBefore1970AreNotSplit) {
    Call("date_set_timezone", {Num(1)});
    ErrorCapture errors;
    // Making a date before 1970 reports an error and gives 0. The calls below report nothing and
    // answer with fixed values that depend on the builtin: -1, 0 or 365.
    EXPECT_EQ(Make(1969, 12, 31, 23, 59, 59), 0);
    EXPECT_EQ(errors.Take(), "invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect");
    // Half a day before 25569, so noon UTC on 31 December 1969.
    double early = 25568.5;
    for (const char* name : {"date_get_year", "date_get_month", "date_get_week", "date_get_weekday",
                             "date_inc_day", "date_date_of", "date_time_of"})
        EXPECT_EQ(Call(name, {Num(early), Num(1)}), -1) << name;
    for (const char* name : {"date_get_day_of_year", "date_get_second_of_year", "date_days_in_month",
                             "date_leap_year", "date_is_today"})
        EXPECT_EQ(Call(name, {Num(early)}), 0) << name;
    EXPECT_EQ(Call("date_days_in_year", {Num(early)}), 365);
    // Converting NaN, infinity or 1e300 to an integer is undefined in C++, so such values have to
    // be caught before they become a count of seconds.
    for (double odd : {early, (double)NAN, (double)INFINITY, 1e300}) {
        RValue text = CallBuiltinByName("date_datetime_string", {Num(odd)});
        EXPECT_STREQ(ValueStringText(&text), "invalid time");
        FreeValue(&text);
    }
    EXPECT_EQ(Call("date_compare_date", {Num(early), Num(Make(2024, 1, 1))}), -1);
    EXPECT_EQ(errors.Take(), "");
}

} // namespace misc_dates_test
