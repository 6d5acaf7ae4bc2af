/*
 * Turns local date-times into log texts and into day and millisecond counts, and reads a locale's
 * strftime date and time formats into a LocaleTimeFormat. A format is first expanded, so composite
 * conversions become simple ones, then split into tokens. ParseDateFormat reads the date tokens
 * into a short date pattern and separator. ApplyTimeFormat reads the time tokens into clock,
 * padding, separator and designator placement. FormatLogDateTime walks the pattern to print a
 * moment, and the counts share the 30 December 1899 epoch, so LocalDateTimeFromMilliseconds1899
 * undoes MillisecondsSinceEpoch1899 and ManualLogClock::Advance goes through both.
 */
#include "log/LogDateTime.h"

#include "log/DatePattern.h"

#include <langinfo.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

namespace kestrun {
namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

constexpr std::int64_t kMsPerDay = 86'400'000;

sys_days Epoch1899() { return sys_days{std::chrono::year{1899} / std::chrono::December / std::chrono::day{30}}; }

sys_days DateOf(const LocalDateTime& t) {
    return sys_days{std::chrono::year{t.year} / std::chrono::month{static_cast<unsigned>(t.month)} /
                    std::chrono::day{static_cast<unsigned>(t.day)}};
}

// Writes |value| zero-padded to at least `width` digits, with the minus sign ahead of the zeros:
// (5, 2) gives "05", (-5, 3) gives "-005"; a longer number is never cut, so (2009, 2) stays
// "2009".
void AppendNumber(std::string& out, long long value, int width) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    if (value < 0) out += '-';
    for (int i = static_cast<int>(digits.size()); i < width; ++i) out += '0';
    out += digits;
}

// One piece of a strftime format: a conversion (its letter and flag) or literal text.
struct FormatToken {
    bool conversion = false;
    char letter = 0;
    char flag = 0;  // '-', '_', '0', '^', '#' or 0
    std::string literal;
};

// Consecutive literal characters merge into one token, so "%d. %m" yields conversion d, literal ".
// ", conversion m. A '%' at the very end stays literal, and "%%" becomes a literal '%' joined to
// the neighbouring text.
std::vector<FormatToken> Tokenize(std::string_view format) {
    std::vector<FormatToken> tokens;
    auto addLiteral = [&](char c) {
        if (tokens.empty() || tokens.back().conversion) tokens.push_back(FormatToken{});
        tokens.back().literal += c;
    };
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 >= format.size()) {
            addLiteral(format[i]);
            continue;
        }
        std::size_t j = i + 1;
        char flag = 0;
        // A flag is taken only when a character follows it; "%-" at the end gives a conversion
        // whose letter is '-'.
        if (std::strchr("-_0^#", format[j]) != nullptr && j + 1 < format.size()) flag = format[j++];
        // The E or O modifier is skipped, so "%Ey" tokenizes like "%y".
        if ((format[j] == 'E' || format[j] == 'O') && j + 1 < format.size()) ++j;  // alternative digits/era
        if (format[j] == '%') {
            addLiteral('%');
        } else {
            FormatToken token;
            token.conversion = true;
            token.letter = format[j];
            token.flag = flag;
            tokens.push_back(token);
        }
        i = j;
    }
    return tokens;
}

// Replaces the composite conversions by what they stand for, so the parsers see only simple ones.
std::string Expand(std::string_view format, std::string_view ampm) {
    std::string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            const char c = format[i + 1];
            const char* expansion = nullptr;
            switch (c) {
                case 'D': expansion = "%m/%d/%y"; break;
                case 'F': expansion = "%Y-%m-%d"; break;
                case 'T': expansion = "%H:%M:%S"; break;
                case 'R': expansion = "%H:%M"; break;
                default: break;
            }
            // %r takes the locale's T_FMT_AMPM as it is, or "%I:%M:%S %p" when that is empty; the
            // inserted text is not expanded again.
            if (c == 'r') {
                out += ampm.empty() ? std::string_view("%I:%M:%S %p") : ampm;
                ++i;
                continue;
            }
            if (expansion != nullptr) {
                out += expansion;
                ++i;
                continue;
            }
            // Any other pair, "%%" included, is copied whole so its second character is never read
            // as a new '%': "%%D" stays "%%D".
            out += format[i];
            out += format[i + 1];
            ++i;
            continue;
        }
        out += format[i];
    }
    return out;
}

// Both '-' and '_' mean no zero padding; the pattern has only the one-digit and two-digit forms.
bool Unpadded(char flag) { return flag == '-' || flag == '_'; }

// The short date pattern and separator of a D_FMT, or nothing when it uses a conversion the
// pattern cannot express.
std::optional<std::pair<std::string, std::string>> ParseDateFormat(std::string_view dateFormat) {
    // With an empty ampm, %r expands to the default time form, whose letters fall to the nullopt
    // case below.
    const std::vector<FormatToken> tokens = Tokenize(Expand(dateFormat, {}));
    std::string separator;
    // The separator is the first literal standing between two conversions: "%d.%m.%Y" gives ".";
    // literals at the start or end never count.
    for (std::size_t i = 1; i + 1 < tokens.size(); ++i) {
        if (!tokens[i].conversion && tokens[i - 1].conversion && tokens[i + 1].conversion) {
            separator = tokens[i].literal;
            break;
        }
    }
    std::string pattern;
    bool anyField = false;
    for (const FormatToken& token : tokens) {
        if (!token.conversion) {
            // Each literal equal to the separator becomes '/', others are quoted, and one holding
            // '"' is dropped: "%Y-%m-%d" gives "yyyy/mm/dd" with separator "-".
            if (!separator.empty() && token.literal == separator) {
                pattern += '/';
            } else if (token.literal.find('"') == std::string::npos) {
                pattern += '"';
                pattern += token.literal;
                pattern += '"';
            }
            continue;
        }
        anyField = true;
        switch (token.letter) {
            case 'd': pattern += Unpadded(token.flag) ? "d" : "dd"; break;
            // strftime pads %e with a blank, so only the '0' flag makes it two digits.
            case 'e': pattern += token.flag == '0' ? "dd" : "d"; break;
            case 'm': pattern += Unpadded(token.flag) ? "m" : "mm"; break;
            case 'y': pattern += "yy"; break;
            case 'Y': pattern += "yyyy"; break;
            default: return std::nullopt;
        }
    }
    // A format of literals only, or an empty one as passed for the C locale, leaves the default
    // date.
    if (!anyField) return std::nullopt;
    // push_back rather than assigning a literal: GCC 12 warns falsely (-Wrestrict) on the latter.
    if (separator.empty()) separator.push_back('/');
    return std::make_pair(pattern, separator);
}

// Only the first hour conversion and the first %p or %P are read; with no hour conversion, an
// empty T_FMT for instance, every field of `out` keeps what it had.
void ApplyTimeFormat(std::string_view timeFormat, std::string_view ampm, LocaleTimeFormat& out) {
    const std::vector<FormatToken> tokens = Tokenize(Expand(timeFormat, ampm));
    std::optional<std::size_t> hourAt;
    std::optional<std::size_t> designatorAt;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (!tokens[i].conversion) continue;
        const char c = tokens[i].letter;
        if (!hourAt && (c == 'H' || c == 'I' || c == 'k' || c == 'l')) hourAt = i;
        if (!designatorAt && (c == 'p' || c == 'P')) designatorAt = i;
    }
    if (!hourAt) return;
    const FormatToken& hour = tokens[*hourAt];
    out.twelveHour = hour.letter == 'I' || hour.letter == 'l';
    const bool paddedWithZero = hour.letter == 'H' || hour.letter == 'I';
    // %H gives "02", %-H "2", %k "2", %0k "02" for two o'clock.
    out.hourLeadingZero = hour.flag == '0' || (paddedWithZero && !Unpadded(hour.flag));
    // The separator is taken only when a literal sits between the hour and another conversion:
    // "%H.%M" gives ".", while "%H h" at the end keeps ":".
    if (*hourAt + 2 < tokens.size() && !tokens[*hourAt + 1].conversion && tokens[*hourAt + 2].conversion) {
        out.timeSeparator = tokens[*hourAt + 1].literal;
    }
    // A designator after the hour, or none at all, leaves it last.
    out.designatorFirst = designatorAt && *designatorAt < *hourAt;
}

}  // namespace

// Pattern and separator change together or not at all; empty AM or PM strings keep "am" and "pm",
// so a 12-hour clock still shows a designator.
LocaleTimeFormat LocaleTimeFormat::FromLangInfo(std::string_view dateFormat, std::string_view timeFormat,
                                                std::string_view amString, std::string_view pmString,
                                                std::string_view timeAmPmFormat) {
    LocaleTimeFormat format;
    if (auto date = ParseDateFormat(dateFormat)) {
        format.shortDatePattern = date->first;
        format.dateSeparator = date->second;
    }
    ApplyTimeFormat(timeFormat, timeAmPmFormat, format);
    if (!amString.empty()) format.amDesignator = std::string(amString);
    if (!pmString.empty()) format.pmDesignator = std::string(pmString);
    return format;
}

// The LC_TIME name decides only whether D_FMT is read; the time strings are queried in every
// locale, and the empty date string falls to ParseDateFormat's nullopt.
LocaleTimeFormat LocaleTimeFormat::FromCurrentLocale() {
    const char* name = std::setlocale(LC_TIME, nullptr);
    const bool posix = name == nullptr || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0;
    auto info = [](nl_item item) -> std::string {
        const char* text = ::nl_langinfo(item);
        return text != nullptr ? std::string(text) : std::string();
    };
    return FromLangInfo(posix ? std::string() : info(D_FMT), info(T_FMT), info(AM_STR), info(PM_STR), info(T_FMT_AMPM));
}

std::string FormatLogDateTime(const LocalDateTime& t, const LocaleTimeFormat& format) {
    std::string out;
    WalkDatePattern(
        format, [&](std::string_view text) { out += text; },
        [&](DateField field, int digits) {
            switch (field) {
                case DateField::Day: AppendNumber(out, t.day, digits); break;
                case DateField::Month: AppendNumber(out, t.month, digits); break;
                // Year2 folds negative years into 0..99: year -1 gives ((-1 % 100) + 100) % 100 =
                // 99.
                case DateField::Year2: AppendNumber(out, ((t.year % 100) + 100) % 100, digits); break;
                case DateField::Year4: AppendNumber(out, t.year, digits); break;
            }
        });

    if (t.hour == 0 && t.minute == 0 && t.second == 0) return out;

    std::string time;
    int hour = t.hour;
    if (format.twelveHour) {
        // Hour 0 prints as 12 am, 12 as 12 pm, 14 as 2 pm; the designator is chosen from t.hour,
        // not from the folded value.
        hour %= 12;
        if (hour == 0) hour = 12;
    }
    AppendNumber(time, hour, format.hourLeadingZero ? 2 : 1);
    time += format.timeSeparator;
    AppendNumber(time, t.minute, 2);
    time += format.timeSeparator;
    AppendNumber(time, t.second, 2);
    if (format.twelveHour) {
        const std::string& designator = t.hour < 12 ? format.amDesignator : format.pmDesignator;
        // An empty designator adds neither itself nor the blank.
        if (!designator.empty()) time = format.designatorFirst ? designator + " " + time : time + " " + designator;
    }
    out += ' ';
    out += time;
    return out;
}

std::string DateTimeDigits(const LocalDateTime& t) {
    std::string out;
    for (int value : {t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond}) {
        out += std::to_string(value);
    }
    return out;
}

// Dates before the epoch count negative: 29 December 1899 gives -1.
std::int64_t DayNumber(const LocalDateTime& t) { return (DateOf(t) - Epoch1899()).count(); }

// The fields are added as given without range checks, so second 60 counts as the next minute.
std::int64_t MillisecondsSinceEpoch1899(const LocalDateTime& t) {
    return DayNumber(t) * kMsPerDay + ((static_cast<std::int64_t>(t.hour) * 60 + t.minute) * 60 + t.second) * 1000 +
           t.millisecond;
}

// C++ '/' truncates toward zero, so a negative remainder is moved into the previous day: -1 ms
// gives day -1 and rest 86,399,999, which is 29 December 1899 23:59:59.999.
LocalDateTime LocalDateTimeFromMilliseconds1899(std::int64_t ms) {
    std::int64_t dayCount = ms / kMsPerDay;
    std::int64_t rest = ms % kMsPerDay;
    if (rest < 0) {
        rest += kMsPerDay;
        --dayCount;
    }
    const year_month_day date{Epoch1899() + days{dayCount}};
    LocalDateTime t;
    t.year = static_cast<int>(date.year());
    t.month = static_cast<int>(static_cast<unsigned>(date.month()));
    t.day = static_cast<int>(static_cast<unsigned>(date.day()));
    t.hour = static_cast<int>(rest / 3'600'000);
    t.minute = static_cast<int>(rest / 60'000 % 60);
    t.second = static_cast<int>(rest / 1000 % 60);
    t.millisecond = static_cast<int>(rest % 1000);
    return t;
}

std::int64_t ElapsedSeconds(const LocalDateTime& start, const LocalDateTime& stop) {
    // Both ends are whole milliseconds here, so the difference needs no rounding.
    const std::int64_t m = MillisecondsSinceEpoch1899(stop) - MillisecondsSinceEpoch1899(start);
    // A positive span loses its sub-second part: 90,061,500 ms (1 d 1 h 1 min 1.5 s) gives 86,400
    // + 3,661 = 90,061.
    if (m >= 0) return (m / kMsPerDay) * 86'400 + (m % kMsPerDay) / 1000;
    const std::int64_t a = -m;
    return -(a / kMsPerDay) * 86'400 + (a % kMsPerDay) / 1000;
}

// Seconds and milliseconds come from one clock_gettime read, so the milliseconds belong to the
// same second; a leap second (tm_sec 60) shows as 59 to stay within LocalDateTime's range.
LocalDateTime SystemLogClock::Now() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    const time_t seconds = now.tv_sec;
    ::localtime_r(&seconds, &local);
    return LocalDateTime{local.tm_year + 1900,
                         local.tm_mon + 1,
                         local.tm_mday,
                         local.tm_hour,
                         local.tm_min,
                         std::min(local.tm_sec, 59),
                         static_cast<int>(now.tv_nsec / 1'000'000)};
}

// Going through the millisecond count rolls months and years over: Advance(1000) from 31 December
// 2009 23:59:59.500 gives 1 January 2010 00:00:00.500, and a negative `ms` moves back.
void ManualLogClock::Advance(std::int64_t ms) {
    std::lock_guard lock(mutex_);
    now_ = LocalDateTimeFromMilliseconds1899(MillisecondsSinceEpoch1899(now_) + ms);
}

}  // namespace kestrun
