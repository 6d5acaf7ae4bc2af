/*
 * Checks how a LocalDateTime turns into log text and file names. It covers FormatLogDateTime under
 * a LocaleTimeFormat, building that format from strftime-style strings or from the current locale,
 * the digit-string and day-number file names, elapsed seconds, and millisecond arithmetic counted
 * from 1899-12-30. Table tests compare each result with text or numbers worked out by hand, and
 * the clocks are checked by stepping ManualLogClock and by loose bounds on SystemLogClock.
 */
#include <clocale>

#include <gtest/gtest.h>

#include "log/FileAge.h"
#include "log/LogDateTime.h"
#include "log/PingLog.h"
#include "tests/log/test_log_util.h"

namespace kestrun {
namespace {

using test_support::AddMilliseconds;
using test_support::UsEnglish;

// A '/' in the pattern stands for the date separator, so this format prints 07.03.2009, and
// uppercase MM reads as the month just as m does.
LocaleTimeFormat German() {
    LocaleTimeFormat f;
    f.shortDatePattern = "dd/MM/yyyy";
    f.dateSeparator.assign(1, '.');
    f.twelveHour = false;
    f.hourLeadingZero = true;
    return f;
}

// Keeps the US fields but puts the designator before a two-digit hour and uses '.' between the
// time fields, so 14:05:09 prints as PM 02.05.09.
LocaleTimeFormat DesignatorFirst() {
    LocaleTimeFormat f = UsEnglish();
    f.designatorFirst = true;
    f.hourLeadingZero = true;
    f.timeSeparator = ".";
    return f;
}

struct FormatCase {
    LocalDateTime t;
    LocaleTimeFormat format;
    std::string expected;
};

TEST(FormatLogDateTime, Table) {
    // At exactly 00:00:00 the time is left out even with 500 ms. On the 12-hour clock hour 0 shows
    // as 12 AM and 12:00 shows as PM. The default format is m/d/yy with a 24-hour clock and no
    // leading zero on the hour.
    const FormatCase cases[] = {
        {{2009, 3, 7, 14, 5, 9, 42}, UsEnglish(), "3/7/2009 2:05:09 PM"},
        {{2009, 3, 7, 0, 0, 0, 500}, UsEnglish(), "3/7/2009"},  // exactly midnight: the date alone
        {{2009, 3, 7, 0, 0, 1, 0}, UsEnglish(), "3/7/2009 12:00:01 AM"},
        {{2009, 3, 7, 0, 1, 0, 0}, UsEnglish(), "3/7/2009 12:01:00 AM"},
        {{2009, 3, 7, 11, 59, 59, 999}, UsEnglish(), "3/7/2009 11:59:59 AM"},
        {{2009, 3, 7, 12, 0, 0, 0}, UsEnglish(), "3/7/2009 12:00:00 PM"},  // afternoon from 12:00 on
        {{2009, 12, 31, 23, 59, 59, 0}, UsEnglish(), "12/31/2009 11:59:59 PM"},
        {{2009, 3, 7, 14, 5, 9, 42}, German(), "07.03.2009 14:05:09"},
        {{2009, 3, 7, 9, 5, 9, 42}, German(), "07.03.2009 09:05:09"},
        {{2009, 3, 7, 0, 0, 0, 0}, German(), "07.03.2009"},
        {{2009, 3, 7, 14, 5, 9, 42}, DesignatorFirst(), "3/7/2009 PM 02.05.09"},
        {{2009, 3, 7, 14, 5, 9, 42}, LocaleTimeFormat{}, "3/7/09 14:05:09"},  // the defaults
        {{2000, 1, 2, 3, 4, 5, 0}, LocaleTimeFormat{}, "1/2/00 3:04:05"},
        {{2009, 3, 7, 14, 5, 9, 42},
         LocaleTimeFormat{"yyyy/mm/dd", "-", ":", false, true, "am", "pm", false},
         "2009-03-07 14:05:09"},
        {{2009, 3, 7, 1, 2, 3, 0},
         LocaleTimeFormat{"\"d/\"d/m", "/", ":", true, false, "am", "pm", false},
         "d/7/3 1:02:03 am"},  // quoted text is copied as it stands
    };
    for (const FormatCase& c : cases) {
        EXPECT_EQ(FormatLogDateTime(c.t, c.format), c.expected);
    }
}

struct LangInfoCase {
    const char* dFmt;
    const char* tFmt;
    const char* am;
    const char* pm;
    const char* tFmtAmPm;
    LocaleTimeFormat expected;
};

TEST(LocaleTimeFormat, FromLangInfoTable) {
    const LangInfoCase cases[] = {
        // en_US style: %r stands for the 12-hour format
        {"%m/%d/%Y", "%r", "AM", "PM", "%I:%M:%S %p", {"mm/dd/yyyy", "/", ":", true, true, "AM", "PM", false}},
        // de_DE style: no designators given, defaults stay
        {"%d.%m.%Y", "%T", "", "", "", {"dd/mm/yyyy", ".", ":", false, true, "am", "pm", false}},
        {"%Y-%m-%d", "%H:%M:%S", "", "", "", {"yyyy/mm/dd", "-", ":", false, true, "am", "pm", false}},
        {"%d/%m/%y", "%H:%M:%S", "am", "pm", "", {"dd/mm/yy", "/", ":", false, true, "am", "pm", false}},
        {"%F", "%R", "", "", "", {"yyyy/mm/dd", "-", ":", false, true, "am", "pm", false}},
        {"%D", "%k.%M.%S", "", "", "", {"mm/dd/yy", "/", ".", false, false, "am", "pm", false}},
        {"%-d.%-m.%Y", "%-H:%M:%S", "", "", "", {"d/m/yyyy", ".", ":", false, false, "am", "pm", false}},
        {"%e/%m/%Y", "%l:%M:%S %p", "a.m.", "p.m.", "", {"d/mm/yyyy", "/", ":", true, false, "a.m.", "p.m.", false}},
        {"%Y. %m. %d.", "%p %I:%M:%S", "AM", "PM", "", {"yyyy/mm/dd\".\"", ". ", ":", true, true, "AM", "PM", true}},
        // %r with no 12-hour format given falls back to %I:%M:%S %p
        {"%m/%d/%Y", "%r", "", "", "", {"mm/dd/yyyy", "/", ":", true, true, "am", "pm", false}},
        // names of days or months cannot be expressed: default date pattern
        {"%a %d %b %Y", "%H:%M:%S", "", "", "", {"m/d/yy", "/", ":", false, true, "am", "pm", false}},
        // nothing given at all: every default
        {"", "", "", "", "", LocaleTimeFormat{}},
    };
    for (const LangInfoCase& c : cases) {
        const LocaleTimeFormat got = LocaleTimeFormat::FromLangInfo(c.dFmt, c.tFmt, c.am, c.pm, c.tFmtAmPm);
        EXPECT_EQ(got.shortDatePattern, c.expected.shortDatePattern) << c.dFmt;
        EXPECT_EQ(got.dateSeparator, c.expected.dateSeparator) << c.dFmt;
        EXPECT_EQ(got.timeSeparator, c.expected.timeSeparator) << c.tFmt;
        EXPECT_EQ(got.twelveHour, c.expected.twelveHour) << c.tFmt;
        EXPECT_EQ(got.hourLeadingZero, c.expected.hourLeadingZero) << c.tFmt;
        EXPECT_EQ(got.amDesignator, c.expected.amDesignator) << c.am;
        EXPECT_EQ(got.pmDesignator, c.expected.pmDesignator) << c.pm;
        EXPECT_EQ(got.designatorFirst, c.expected.designatorFirst) << c.tFmt;
    }
}

TEST(LocaleTimeFormat, ParsedFormatsGiveTheLocalesText) {
    const LocalDateTime t{2009, 3, 7, 14, 5, 9, 42};
    // With only four strings no 12-hour format is passed, and this German format gives the same
    // text as the hand-built German().
    EXPECT_EQ(FormatLogDateTime(t, LocaleTimeFormat::FromLangInfo("%d.%m.%Y", "%T", "", "")), "07.03.2009 14:05:09");
    EXPECT_EQ(FormatLogDateTime(t, LocaleTimeFormat::FromLangInfo("%m/%d/%Y", "%r", "AM", "PM", "%I:%M:%S %p")),
              "03/07/2009 02:05:09 PM");
    // The trailing '.' that FromLangInfo quoted is printed after the day, and PM comes before the
    // zero-padded hour.
    EXPECT_EQ(FormatLogDateTime(t, LocaleTimeFormat::FromLangInfo("%Y. %m. %d.", "%p %I:%M:%S", "AM", "PM")),
              "2009. 03. 07. PM 02:05:09");
}

// The C locale loads without trouble; its placeholder date format gives way to the default.
TEST(LocaleTimeFormat, FromCurrentLocaleInTheCLocale) {
    const char* before = std::setlocale(LC_TIME, nullptr);
    // The string that setlocale returns may be overwritten by the next call, so it is copied
    // before the switch to C.
    const std::string saved = before != nullptr ? before : "C";
    ASSERT_NE(std::setlocale(LC_TIME, "C"), nullptr);
    const LocaleTimeFormat f = LocaleTimeFormat::FromCurrentLocale();
    // The old locale is restored before the checks, so the C locale does not outlast this test.
    std::setlocale(LC_TIME, saved.c_str());
    EXPECT_EQ(f.shortDatePattern, "m/d/yy");
    EXPECT_EQ(f.dateSeparator, "/");
    EXPECT_EQ(f.timeSeparator, ":");
    EXPECT_FALSE(f.twelveHour);
    EXPECT_EQ(FormatLogDateTime({2009, 3, 7, 14, 5, 9, 42}, f), "3/7/09 14:05:09");
}

TEST(DateTimeDigits, Table) {
    // The fields are joined without padding and with milliseconds included, so 14:05:09.042 adds
    // 145942 and each zero field adds a single 0.
    EXPECT_EQ(DateTimeDigits({2009, 3, 7, 14, 5, 9, 42}), "200937145942");
    EXPECT_EQ(DateTimeDigits({2009, 1, 1, 0, 0, 0, 0}), "2009110000");
    EXPECT_EQ(DateTimeDigits({2009, 12, 31, 23, 59, 59, 999}), "20091231235959999");
    // Different moments, same digits.
    EXPECT_EQ(DateTimeDigits({2009, 1, 2, 11, 0, 0, 0}), "20091211000");
    EXPECT_EQ(DateTimeDigits({2009, 1, 21, 1, 0, 0, 0}), "20091211000");
    EXPECT_EQ(RenewedLogFileName({2009, 3, 7, 14, 5, 9, 42}), "Log200937145942.txt");
}

TEST(DayNumber, Table) {
    // Days are counted from 1899-12-30 as day 0. 1900-03-01 is 61 because reaching January 1 takes
    // 2 days, January adds 31 and the 28-day February adds 28.
    EXPECT_EQ(DayNumber({1899, 12, 30}), 0);
    EXPECT_EQ(DayNumber({1899, 12, 31}), 1);
    EXPECT_EQ(DayNumber({1900, 3, 1}), 61);  // 1900 is no leap year
    EXPECT_EQ(DayNumber({2000, 1, 1}), 36526);
    // The time of day is ignored, and the start-up name is Log followed by this number.
    EXPECT_EQ(DayNumber({2009, 3, 7, 23, 59, 59, 999}), 39879);
    EXPECT_EQ(StartupLogFileName({2009, 3, 7, 14, 5, 9, 42}), "Log39879.txt");
}

struct ElapsedCase {
    const char* what;
    LocalDateTime start;
    std::int64_t stopOffsetMs;
    std::int64_t expected;
};

TEST(ElapsedSeconds, Table) {
    const LocalDateTime t0{2009, 3, 7, 14, 5, 9, 42};
    constexpr std::int64_t kDay = 86'400'000;
    // Positive spans are truncated to whole seconds. A negative span keeps the sign only on its
    // whole days and counts the rest as positive seconds: -(86400000 + 5000) ms gives -86400 + 5 =
    // -86395, and -1500 ms gives 1.
    const ElapsedCase cases[] = {
        {"zero", t0, 0, 0},
        {"sixty seconds", t0, 60'000, 60},
        {"under a second", t0, 999, 0},
        {"a day and a second", t0, kDay + 1000, 86'401},
        {"across midnight", {2009, 3, 7, 23, 59, 59, 0}, 2000, 2},
        {"negative under a second", t0, -999, 0},
        {"negative under a day counts positive", t0, -5000, 5},
        {"negative one and a half seconds", t0, -1500, 1},
        {"negative just under a day", t0, -(kDay - 1000), 86'399},
        {"negative exactly a day", t0, -kDay, -86'400},
        {"negative over a day", t0, -(kDay + 5000), -86'395},
        {"negative two days and an hour", t0, -(2 * kDay + 3'600'000), -172'800 + 3600},
    };
    for (const ElapsedCase& c : cases) {
        EXPECT_EQ(ElapsedSeconds(c.start, AddMilliseconds(c.start, c.stopOffsetMs)), c.expected) << c.what;
    }
}

TEST(LocalDateTime, MillisecondRoundTripAcrossMonthAndYearEnds) {
    const LocalDateTime cases[] = {
        {2009, 3, 7, 14, 5, 9, 42}, {2008, 2, 29, 23, 59, 59, 999}, {2009, 12, 31, 23, 59, 59, 999}, {1899, 12, 30}};
    // The epoch itself and the last millisecond of a leap February and of a year must come back
    // unchanged from the trip to milliseconds and back.
    for (const LocalDateTime& t : cases) {
        EXPECT_EQ(LocalDateTimeFromMilliseconds1899(MillisecondsSinceEpoch1899(t)), t);
    }
    EXPECT_EQ(AddMilliseconds({2009, 12, 31, 23, 59, 59, 999}, 1), (LocalDateTime{2010, 1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(AddMilliseconds({2008, 2, 28, 12, 0, 0, 0}, 86'400'000), (LocalDateTime{2008, 2, 29, 12, 0, 0, 0}));
    // 2009 is not a leap year, so half a second after 23:59:59.500 on February 28 is March 1.
    ManualLogClock clock({2009, 2, 28, 23, 59, 59, 500});
    clock.Advance(500);
    EXPECT_EQ(clock.Now(), (LocalDateTime{2009, 3, 1, 0, 0, 0, 0}));
}

TEST(SystemLogClock, GivesAPlausibleLocalTime) {
    SystemLogClock clock;
    const LocalDateTime now = clock.Now();
    // Only bounds are checked because the real time is unknown, and this check fails on a machine
    // whose clock reads before 2020.
    EXPECT_GE(now.year, 2020);
    EXPECT_GE(now.month, 1);
    EXPECT_LE(now.month, 12);
    EXPECT_LE(now.millisecond, 999);
}

}  // namespace
}  // namespace kestrun
