/*
 * Builds, shifts, compares, measures and prints date-times held as a day count in a double. Most
 * builtins take a value apart into calendar fields with Split, read or change a field and, where a
 * date is the result, rebuild it with Join; both directions obey the shared g_DateUseLocalTime.
 * Spans and the plain date-time comparison work on the raw numbers and need no split. A value that
 * cannot be split yields the builtin's own fallback, such as -1, 0, 365 or a fixed text.
 */
#include "Files/Function/Function_Date.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include <clocale>
#include <climits>
#include <cmath>
#include <cstdint>
#include <locale.h>

// Split and JoinSeconds must see the same setting for a value to return to its own moment.
// Flipping it changes the fields read from a stored value, not the value itself.
bool g_DateUseLocalTime = true;

namespace {

// Split subtracts this day number and FromSeconds adds it back, so both must use the same figure.
constexpr double kUnixEpochDay = 25569.0; // 1 January 1970 00:00 UTC
constexpr double kSecondsPerDay = 86400.0;
// Date-time values whose seconds lie outside this range are not split: the calendar of the runtime
// starts at 1970, and far-off values would not fit the 64-bit seconds.
constexpr double kLastSecond = 32535215999.0; // 31 December 3000 23:59:59 UTC

// The half second keeps rounding in the division from dropping a value into the previous second:
// second 10 is stored as 10.5 and Split, which truncates, gets 10 again even when the double is
// slightly off. Second -1 lands half a second before 1970, which Split refuses, so the value of a
// failed join has no fields either.
double FromSeconds(int64_t t) {
    return (static_cast<double>(t) + 0.5) / kSecondsPerDay + kUnixEpochDay;
}

// Splits a date-time value into calendar fields under the time-zone setting; false when the value
// has no calendar fields (before 1970, not a number, too far off).
bool Split(double date, std::tm* out) {
    double seconds = (date - kUnixEpochDay) * kSecondsPerDay;
    // Written as a negated range test so that not-a-number, which fails both comparisons, is
    // refused as well; converting it to an integer below would be undefined.
    if (!(seconds >= 0.0 && seconds <= kLastSecond)) return false;
    time_t t = static_cast<time_t>(static_cast<int64_t>(seconds)); // truncated toward zero
    return (g_DateUseLocalTime ? localtime_r(&t, out) : gmtime_r(&t, out)) != nullptr;
}

// Joins calendar fields (out of range ones carried over) back into seconds under the time-zone
// setting; -1 when they name no moment that Split would take apart again.
int64_t JoinSeconds(std::tm fields) {
    // -1 lets mktime work out whether daylight saving applies on the new date. Keeping the flag
    // from the split could move the clock by an hour when a July date is shifted to January in a
    // zone with summer time.
    fields.tm_isdst = -1;
    time_t t = g_DateUseLocalTime ? mktime(&fields) : timegm(&fields);
    // One negative result stands for both a moment before 1970 and one past the last second.
    return t < 0 || static_cast<double>(t) > kLastSecond ? -1 : static_cast<int64_t>(t);
}

double Join(const std::tm& fields) {
    return FromSeconds(JoinSeconds(fields));
}

// A field plus an amount, kept inside int so that a huge amount makes the join fail rather than
// overflow.
int AddClamped(int field, int64_t amount) {
    // Summed in 64 bits, where an int field plus an int amount, even one multiplied by 7, cannot
    // overflow before the clamp.
    int64_t sum = static_cast<int64_t>(field) + amount;
    return sum > INT_MAX ? INT_MAX : sum < INT_MIN ? INT_MIN : static_cast<int>(sum);
}

// 2024 and 2000 are leap years, 1900 is not: a century year must divide by 400.
bool IsLeapYear(int64_t year) {
    return year % 4 == 0 && (year % 400 == 0 || year % 100 != 0);
}

// month0 counts from 0, as tm_mon does; a month outside 0 to 11 has 0 days.
int DaysInMonth(int64_t year, int month0) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month0 < 0 || month0 > 11) return 0;
    return month0 == 1 && IsLeapYear(year) ? 29 : kDays[month0];
}

// Seconds from the start of the year to (month 1-12, day, hour, minute, second); 0 for a negative
// year.
int64_t DateSecondsOfYear(int64_t year, int month, int64_t day, int hour, int minute, int second) {
    if (year < 0) return 0;
    // Days count from 1, so the first day adds nothing. For 1 March 2024 the loop then adds 31 and
    // 29, giving 60 whole days.
    int64_t days = day - 1;
    for (int m = 0; m < month - 1 && m < 12; ++m)
        days += DaysInMonth(year, m);
    return days * 86400 + static_cast<int64_t>(hour) * 3600 + minute * 60 + second;
}

// A dayOffset of 1 makes the whole-day count start at 1 for 1 January; 0 gives the time really
// elapsed since the year began.
int64_t SecondsOfYear(const std::tm& tm, int dayOffset) {
    return DateSecondsOfYear(tm.tm_year + 1900LL, tm.tm_mon + 1, static_cast<int64_t>(tm.tm_mday) + dayOffset,
                             tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// The split of argument 0, or the failure value into result.
bool SplitArg(RValue& result, RValue* args, std::tm* tm, double failure) {
    // On false the result is already filled in, so the caller only has to return and must not read
    // the fields.
    if (Split(ArgReal(args, 0), tm)) return true;
    InitReal(&result, failure);
    return false;
}

void Number(RValue& result, double value) {
    InitReal(&result, value);
}

// The increment builtins: split, add n (times the scale) to one field, join. The join is not
// checked: a failed one gives the value of second -1.
template <int std::tm::*Field, int Scale> void Increment(RValue& result, RValue* args) {
    std::tm tm;
    if (!SplitArg(result, args, &tm, -1)) return;
    // The field may leave its normal range here, because the join carries it over: 31 January 2023
    // plus one month becomes 31 February, which comes out as 3 March.
    tm.*Field = AddClamped(tm.*Field, static_cast<int64_t>(ArgInt32(args, 1)) * Scale);
    Number(result, Join(tm));
}

// The field getters: the field plus a fixed amount, -1 when the split fails.
template <int std::tm::*Field, int Add> void GetField(RValue& result, RValue* args) {
    std::tm tm;
    // tm_year counts from 1900 and tm_mon from 0, which is why the year and month getters pass
    // 1900 and 1 as the added amount.
    if (SplitArg(result, args, &tm, -1)) Number(result, tm.*Field + Add);
}

// The span builtins: the distance in days times a factor.
void Span(RValue& result, RValue* args, double factor) {
    // The order of the two dates does not matter and the result keeps its fraction: values 1.5
    // days apart give 36 with the hour factor 24. No split happens, so the time zone and the 1970
    // limit play no part.
    Number(result, std::fabs(ArgReal(args, 0) - ArgReal(args, 1)) * factor);
}

// Gives 0 when neither value is greater, so two equal keys compare as equal.
template <typename T> int Sign(T a, T b) {
    return a > b ? 1 : a < b ? -1 : 0;
}

// The two splits of the comparisons; a date that cannot be split compares as before any other.
template <typename Key> void CompareBy(RValue& result, RValue* args, Key key) {
    std::tm a, b;
    bool hasA = Split(ArgReal(args, 0), &a), hasB = Split(ArgReal(args, 1), &b);
    if (!hasA || !hasB) {
        // Compares the success flags themselves: only the first failing gives -1, only the second
        // gives 1, and both failing gives 0.
        Number(result, Sign(hasA, hasB));
        return;
    }
    Number(result, Sign(key(a), key(b)));
}

// Formats the split under the user's default locale. A locale object of its own leaves the
// process-wide locale of other threads alone.
void Format(RValue& result, RValue* args, const char* format) {
    std::tm tm;
    if (!Split(ArgReal(args, 0), &tm)) {
        NewStringValue(&result, "invalid time");
        return;
    }
    // Created once, on the first formatted date, and kept for the rest of the run. If neither
    // locale can be made it stays null and the plain strftime below is used.
    static locale_t userLocale = [] {
        locale_t l = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
        return l ? l : newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    }();
    char text[1024];
    size_t n = userLocale ? strftime_l(text, sizeof text, format, &tm, userLocale)
                          : strftime(text, sizeof text, format, &tm);
    // strftime returns 0 and leaves the buffer unspecified when the text does not fit, so the
    // terminator is set by hand and that case gives an empty string.
    text[n < sizeof text ? n : sizeof text - 1] = '\0';
    NewStringValue(&result, text);
}

int64_t CurrentSeconds() {
    return static_cast<int64_t>(time(nullptr));
}

} // namespace

const std::tm* Date_GetCurrentTm() {
    thread_local std::tm fields;
    time_t t = static_cast<time_t>(CurrentSeconds());
    // If the split fails the fields are zeroed, so the caller still gets a readable struct rather
    // than a null pointer.
    if (!(g_DateUseLocalTime ? localtime_r(&t, &fields) : gmtime_r(&t, &fields))) fields = std::tm{};
    return &fields;
}

void F_DateCurrentDatetime(RValue& result, CInstance*, CInstance*, int, RValue*) {
    Number(result, FromSeconds(CurrentSeconds()));
}

void F_DateCreateDatetime(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    std::tm tm{};
    // Widened before subtracting so that a hugely negative year cannot overflow. Years before 1900
    // are then held at 1900.
    int64_t years = static_cast<int64_t>(ArgInt32(args, 0)) - 1900;
    tm.tm_year = years < 0 ? 0 : static_cast<int>(years);
    // Script months count from 1 and tm_mon from 0. Fields are not range-checked here: month 13 of
    // 2023 is carried into January 2024 by the join.
    tm.tm_mon = AddClamped(ArgInt32(args, 1), -1);
    tm.tm_mday = ArgInt32(args, 2);
    tm.tm_hour = ArgInt32(args, 3);
    tm.tm_min = ArgInt32(args, 4);
    tm.tm_sec = ArgInt32(args, 5);
    // Joined as seconds rather than through Join, so that the failure can be seen and reported
    // before it is turned into a date value.
    int64_t t = JoinSeconds(tm);
    if (t < 0) {
        RaiseScriptError("invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect");
        Number(result, 0);
        return;
    }
    Number(result, FromSeconds(t));
}

void F_DateValidDatetime(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    int32_t year = ArgInt32(args, 0), month = ArgInt32(args, 1), day = ArgInt32(args, 2);
    int32_t hour = ArgInt32(args, 3), minute = ArgInt32(args, 4), second = ArgInt32(args, 5);
    // Unlike creation, nothing is carried over: 29 February 2023 is invalid because that month has
    // 28 days. The month is checked before it is used to look up the day limit.
    bool valid = year >= 1970 && month >= 1 && month <= 12 && day >= 1 &&
                 day <= DaysInMonth(year, month - 1) && hour >= 0 && hour <= 23 && minute >= 0 &&
                 minute <= 59 && second >= 0 && second <= 59;
    Number(result, valid ? 1 : 0);
}

// 29 February 2024 plus one year names a day that 2025 lacks, and the join carries it to 1 March
// 2025.
void F_DateIncYear(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Increment<&std::tm::tm_year, 1>(r, a);
}
void F_DateIncMonth(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Increment<&std::tm::tm_mon, 1>(r, a);
}
// Weeks are added as days, seven per week, to the day of the month; the join carries them into
// later or earlier months.
void F_DateIncWeek(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Increment<&std::tm::tm_mday, 7>(r, a);
}
void F_DateIncDay(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Increment<&std::tm::tm_mday, 1>(r, a);
}
void F_DateIncHour(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Increment<&std::tm::tm_hour, 1>(r, a);
}
void F_DateIncMinute(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Increment<&std::tm::tm_min, 1>(r, a);
}
void F_DateIncSecond(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Increment<&std::tm::tm_sec, 1>(r, a);
}

void F_DateGetYear(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    GetField<&std::tm::tm_year, 1900>(r, a);
}
void F_DateGetMonth(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    GetField<&std::tm::tm_mon, 1>(r, a);
}
void F_DateGetDay(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    GetField<&std::tm::tm_mday, 0>(r, a);
}
void F_DateGetHour(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    GetField<&std::tm::tm_hour, 0>(r, a);
}
void F_DateGetMinute(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    GetField<&std::tm::tm_min, 0>(r, a);
}
void F_DateGetSecond(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    GetField<&std::tm::tm_sec, 0>(r, a);
}
// Counts from 0 for Sunday to 6 for Saturday, as tm_wday does.
void F_DateGetWeekday(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    GetField<&std::tm::tm_wday, 0>(r, a);
}

void F_DateGetWeek(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    std::tm tm;
    // Both divisions are whole-number ones on the day of the year counted from 1: 1 to 6 January
    // give 0 and 7 January gives 1.
    if (SplitArg(result, args, &tm, -1)) Number(result, (SecondsOfYear(tm, 1) / 86400) / 7);
}
void F_DateGetDayOfYear(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    std::tm tm;
    // 1 January gives 1, which keeps 0 free to mean a date that could not be split.
    if (SplitArg(result, args, &tm, 0)) Number(result, SecondsOfYear(tm, 1) / 86400);
}
void F_DateGetHourOfYear(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    std::tm tm;
    // No day offset here, so the first hour of the year is 0; a failed split also gives 0.
    if (SplitArg(result, args, &tm, 0)) Number(result, SecondsOfYear(tm, 0) / 3600);
}
void F_DateGetMinuteOfYear(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    std::tm tm;
    if (SplitArg(result, args, &tm, 0)) Number(result, SecondsOfYear(tm, 0) / 60);
}
void F_DateGetSecondOfYear(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    std::tm tm;
    if (SplitArg(result, args, &tm, 0)) Number(result, SecondsOfYear(tm, 0));
}

void F_DateYearSpan(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Span(r, a, 0.0027378507871321013);
}
void F_DateMonthSpan(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Span(r, a, 0.03285420944558522);
}
// The factor is one seventh, so dates 14 days apart give 2.
void F_DateWeekSpan(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Span(r, a, 0.14285714285714285);
}
void F_DateDaySpan(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Span(r, a, 1.0);
}
void F_DateHourSpan(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Span(r, a, 24.0);
}
void F_DateMinuteSpan(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Span(r, a, 1440.0);
}
void F_DateSecondSpan(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Span(r, a, 86400.0);
}

// Compares the raw numbers, fractions of a second included, so it also orders values that have no
// calendar fields.
void F_DateCompareDatetime(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    double a = ArgReal(args, 0), b = ArgReal(args, 1);
    Number(result, a == b ? 0 : a > b ? 1 : -1); // not a number: -1
}
void F_DateCompareDate(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CompareBy(result, args, [](const std::tm& t) {
        return static_cast<int64_t>(t.tm_year) * 366 + t.tm_mon * 31 + t.tm_mday;
    });
}
void F_DateCompareTime(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // The key is the second of the day, so 01:02:03 becomes 3723 and the dates have no influence.
    CompareBy(result, args, [](const std::tm& t) { return (t.tm_hour * 60 + t.tm_min) * 60 + t.tm_sec; });
}

void F_DateDateOf(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    std::tm tm;
    if (!SplitArg(result, args, &tm, -1)) return;
    // Midnight is taken in the current time-zone setting, so the same value can give different
    // days in local time and UTC.
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    Number(result, Join(tm));
}
void F_DateTimeOf(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    std::tm tm;
    if (!SplitArg(result, args, &tm, -1)) return;
    // tm_year counts from 1900, so 70 is 1970.
    tm.tm_year = 70;
    tm.tm_mon = 0;
    tm.tm_mday = 1;
    Number(result, Join(tm));
}

// The three string builtins differ only in the format: %c is the locale's date and time, %x its
// date and %X its time.
void F_DateDatetimeString(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Format(r, a, "%c");
}
void F_DateDateString(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Format(r, a, "%x");
}
void F_DateTimeString(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    Format(r, a, "%X");
}

void F_DateDaysInMonth(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    std::tm tm;
    if (SplitArg(result, args, &tm, 0)) Number(result, DaysInMonth(tm.tm_year + 1900LL, tm.tm_mon));
}
void F_DateDaysInYear(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    std::tm tm;
    // A date that cannot be split counts as being in an ordinary year, hence 365 and not 0 as the
    // failure value.
    if (SplitArg(result, args, &tm, 365)) Number(result, IsLeapYear(tm.tm_year + 1900LL) ? 366 : 365);
}
void F_DateLeapYear(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    std::tm tm;
    if (SplitArg(result, args, &tm, 0)) Number(result, IsLeapYear(tm.tm_year + 1900LL) ? 1 : 0);
}
void F_DateIsToday(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    std::tm tm;
    if (!SplitArg(result, args, &tm, 0)) return;
    const std::tm* now = Date_GetCurrentTm();
    // Both sides were split under the same time-zone setting, so today begins at local or UTC
    // midnight accordingly. The comparison is stored as 1 or 0.
    Number(result, tm.tm_year == now->tm_year && tm.tm_mon == now->tm_mon && tm.tm_yday == now->tm_yday);
}

void F_DateSetTimezone(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // 0 selects local time and any other number UTC; the getter reports UTC as 1 whatever number
    // was passed.
    g_DateUseLocalTime = ArgInt32(args, 0) == 0;
    Number(result, 0);
}
void F_DateGetTimezone(RValue& result, CInstance*, CInstance*, int, RValue*) {
    Number(result, g_DateUseLocalTime ? 0 : 1);
}
