// Dates: the date-time value (days since 30 December 1899 00:00 UTC, the fraction the time of day),
// the time-zone setting that decides how a value is split into calendar fields, and the date
// builtins that make, take apart, shift, compare, measure and print date-time values.
#pragma once
#include <ctime>
#include "Files/Code/Code_Value.h"

// The calendar fields of the current moment, split in local time or UTC as the time-zone setting
// says. The fields live in a per-thread buffer that the next call overwrites.
const std::tm* Date_GetCurrentTm();
// True (the start value) while values are split in local time, false for UTC.
extern bool g_DateUseLocalTime;

#define KW_DATE_BUILTIN(name)                                                                                \
    void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
KW_DATE_BUILTIN(F_DateCurrentDatetime);
KW_DATE_BUILTIN(F_DateCreateDatetime);
KW_DATE_BUILTIN(F_DateValidDatetime);
KW_DATE_BUILTIN(F_DateIncYear);
KW_DATE_BUILTIN(F_DateIncMonth);
KW_DATE_BUILTIN(F_DateIncWeek);
KW_DATE_BUILTIN(F_DateIncDay);
KW_DATE_BUILTIN(F_DateIncHour);
KW_DATE_BUILTIN(F_DateIncMinute);
KW_DATE_BUILTIN(F_DateIncSecond);
KW_DATE_BUILTIN(F_DateGetYear);
KW_DATE_BUILTIN(F_DateGetMonth);
KW_DATE_BUILTIN(F_DateGetWeek);
KW_DATE_BUILTIN(F_DateGetDay);
KW_DATE_BUILTIN(F_DateGetHour);
KW_DATE_BUILTIN(F_DateGetMinute);
KW_DATE_BUILTIN(F_DateGetSecond);
KW_DATE_BUILTIN(F_DateGetWeekday);
KW_DATE_BUILTIN(F_DateGetDayOfYear);
KW_DATE_BUILTIN(F_DateGetHourOfYear);
KW_DATE_BUILTIN(F_DateGetMinuteOfYear);
KW_DATE_BUILTIN(F_DateGetSecondOfYear);
KW_DATE_BUILTIN(F_DateYearSpan);
KW_DATE_BUILTIN(F_DateMonthSpan);
KW_DATE_BUILTIN(F_DateWeekSpan);
KW_DATE_BUILTIN(F_DateDaySpan);
KW_DATE_BUILTIN(F_DateHourSpan);
KW_DATE_BUILTIN(F_DateMinuteSpan);
KW_DATE_BUILTIN(F_DateSecondSpan);
KW_DATE_BUILTIN(F_DateCompareDatetime);
KW_DATE_BUILTIN(F_DateCompareDate);
KW_DATE_BUILTIN(F_DateCompareTime);
KW_DATE_BUILTIN(F_DateDateOf);
KW_DATE_BUILTIN(F_DateTimeOf);
KW_DATE_BUILTIN(F_DateDatetimeString);
KW_DATE_BUILTIN(F_DateDateString);
KW_DATE_BUILTIN(F_DateTimeString);
KW_DATE_BUILTIN(F_DateDaysInMonth);
KW_DATE_BUILTIN(F_DateDaysInYear);
KW_DATE_BUILTIN(F_DateLeapYear);
KW_DATE_BUILTIN(F_DateIsToday);
KW_DATE_BUILTIN(F_DateSetTimezone);
KW_DATE_BUILTIN(F_DateGetTimezone);
#undef KW_DATE_BUILTIN
