#pragma once

// Date-time values of the log: the local broken-down time with milliseconds, the clock that gives
// it, the locale's date and time format as a plain value, and the pure texts made from them (the
// prefix of a log piece, the digits of a renewed file's name, the start-up day number, spans).

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace kestrun {

// A local date and time as the clock or a file stamp gives it (no time zone attached).
struct LocalDateTime {
    int year = 1899;
    int month = 12;  // 1..12
    int day = 30;    // 1..31
    int hour = 0;    // 0..23
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    bool operator==(const LocalDateTime&) const = default;
};

// What the date-time text needs from the user's locale.
struct LocaleTimeFormat {
    // Short date pattern: d / dd day, m / mm (or M / MM) month, yy / yyyy year; each '/' stands for
    // dateSeparator; text in double quotes, and any other character, is copied as it is.
    std::string shortDatePattern = "m/d/yy";
    std::string dateSeparator = "/";
    std::string timeSeparator = ":";
    bool twelveHour = false;       // 1..12 with a designator, else 0..23
    bool hourLeadingZero = false;  // "02" rather than "2"
    std::string amDesignator = "am";
    std::string pmDesignator = "pm";
    bool designatorFirst = false;  // "PM 2:05:09" rather than "2:05:09 PM"

    bool operator==(const LocaleTimeFormat&) const = default;

    // Builds the value from the locale's strftime formats (nl_langinfo D_FMT, T_FMT, AM_STR,
    // PM_STR); `timeAmPmFormat` (T_FMT_AMPM) is what "%r" stands for. Parts the formats do not
    // give, or give in a form without an equivalent here, keep the defaults above.
    //  - D_FMT: %d %m %y %Y %e %D %F and the glibc forms %-d %-m (no padding); %m gives "mm", %-m "m".
    //    Any other conversion (names of months or days) leaves the default date pattern.
    //  - T_FMT: the hour conversion decides the clock (%H %k 24-hour, %I %l 12-hour; %H %I pad with
    //    a zero, %k %l %-H %-I do not), the text between hour and minute is the separator, and %p
    //    before the hour puts the designator first. %r, %T and %R are expanded first.
    static LocaleTimeFormat FromLangInfo(std::string_view dateFormat, std::string_view timeFormat,
                                         std::string_view amString, std::string_view pmString,
                                         std::string_view timeAmPmFormat = "%I:%M:%S %p");

    // The process's LC_TIME as set by setlocale. In the C/POSIX locale the date keeps the default
    // "m/d/yy": that locale's "%m/%d/%y" is the standard's placeholder rather than anybody's choice,
    // and the default reads the same way without the padding. Its time format is taken as it is.
    static LocaleTimeFormat FromCurrentLocale();
};

// The prefix text of a log piece for the moment t: the short date, then, unless t is exactly
// 00:00:00 (milliseconds are not looked at), one blank and the long time.
std::string FormatLogDateTime(const LocalDateTime& t, const LocaleTimeFormat& format);

// Year, month, day, hour, minute, second and millisecond in decimal, without leading zeros or
// separators: 7 March 2009 14:05:09.042 gives "200937145942".
std::string DateTimeDigits(const LocalDateTime& t);

// Whole days from 30 December 1899 to the date of t (7 March 2009 gives 39879).
std::int64_t DayNumber(const LocalDateTime& t);

// Milliseconds from 30 December 1899 00:00:00.000 to t, calendar arithmetic without time zone.
std::int64_t MillisecondsSinceEpoch1899(const LocalDateTime& t);

// Signed seconds from Start to Stop. A span of a day or more keeps its sign, but the part under a
// day always counts positive: -5 s gives 5, -(1 day + 5 s) gives -86395.
std::int64_t ElapsedSeconds(const LocalDateTime& start, const LocalDateTime& stop);

// The local clock, replaceable in tests.
class LogClock {
public:
    virtual ~LogClock() = default;
    virtual LocalDateTime Now() = 0;
};

// The wall clock in local time with milliseconds.
class SystemLogClock final : public LogClock {
public:
    LocalDateTime Now() override;
};

// A clock that shows what it was last set to; safe to set from one thread while another reads.
class ManualLogClock final : public LogClock {
public:
    explicit ManualLogClock(LocalDateTime start = LocalDateTime{2009, 3, 7, 14, 5, 9, 42}) : now_(start) {}
    LocalDateTime Now() override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void Set(const LocalDateTime& t) {
        std::lock_guard lock(mutex_);
        now_ = t;
    }
    // Moves the clock on by `ms` milliseconds (calendar-correct).
    void Advance(std::int64_t ms);

private:
    std::mutex mutex_;
    LocalDateTime now_;
};

// The inverse of MillisecondsSinceEpoch1899.
LocalDateTime LocalDateTimeFromMilliseconds1899(std::int64_t ms);

}  // namespace kestrun
