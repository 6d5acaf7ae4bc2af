/*
 * Reads back the "(<date>[ <time>]) " prefix of a log line in the locale format that wrote it.
 * CompileDate turns the short date pattern into a list of steps once; ParseDate runs those steps
 * over a Cursor, and ParseTime reads the hour, minute and second, with an AM/PM designator before
 * or after them. PrefixReader remembers the date text of the last line it read, so that lines on
 * the same date only parse their time. DescribeLogDateFormat spells out the expected format for
 * warnings.
 */
#include "history/LogPrefix.h"

#include <chrono>
#include <cstdint>

#include "log/DatePattern.h"
#include "log/PingLog.h"

namespace kestrun::history {
namespace {

// Each method moves the position only when it matches, so a failed match leaves the cursor where
// it was; copying the cursor saves a position that can be restored later.
class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}
    bool Literal(std::string_view s) {
        // substr stops at the end of the text, so a shorter remainder compares unequal instead of
        // reading past it.
        if (text_.substr(pos_, s.size()) != s) return false;
        pos_ += s.size();
        return true;
    }
    bool Char(char c) {
        if (pos_ >= text_.size() || text_[pos_] != c) return false;
        ++pos_;
        return true;
    }
    // Between `least` and `most` decimal digits.
    bool Digits(std::size_t least, std::size_t most, int& value) {
        std::size_t n = 0;
        int v = 0;
        // Reads greedily, up to `most` digits: with least 1 and most 2, "07/" gives 7 and moves
        // two places, while "/" fails and does not move.
        while (n < most && pos_ + n < text_.size() && text_[pos_ + n] >= '0' && text_[pos_ + n] <= '9') {
            v = v * 10 + (text_[pos_ + n] - '0');
            ++n;
        }
        if (n < least) return false;
        pos_ += n;
        value = v;
        return true;
    }
    bool AtEnd() const { return pos_ >= text_.size(); }
    char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    std::size_t Pos() const { return pos_; }
    std::string_view Rest() const { return text_.substr(pos_); }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

bool ValidDate(int year, int month, int day) {
    // The day is checked here because a negative value would wrap in the unsigned cast; ok() then
    // rejects days past the month's end, such as February 29 outside a leap year.
    if (month < 1 || month > 12 || day < 1) return false;
    const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                           std::chrono::day{static_cast<unsigned>(day)}};
    return date.ok();
}

}  // namespace

std::vector<DateStep> CompileDate(const LocaleTimeFormat& format) {
    std::vector<DateStep> steps;
    WalkDatePattern(
        format,
        [&](std::string_view text) {
            // Consecutive pieces of literal text are merged into one step, so ParseDate matches
            // them with a single comparison.
            if (steps.empty() || steps.back().field != 0) steps.push_back(DateStep{});
            steps.back().literal += text;
        },
        [&](DateField field, int digits) {
            const auto least = static_cast<std::size_t>(digits);
            switch (field) {
                case DateField::Day: steps.push_back(DateStep{'d', least, 2, {}}); break;
                case DateField::Month: steps.push_back(DateStep{'m', least, 2, {}}); break;
                // Years keep a fixed width, so "26" can never be read as a four-digit year.
                case DateField::Year2: steps.push_back(DateStep{'y', least, least, {}}); break;
                case DateField::Year4: steps.push_back(DateStep{'Y', least, least, {}}); break;
            }
        });
    // A day or month is read with or without its leading zero: the same program writes "12/1/26" in
    // one locale and "12/01/26" in another that reads the same way. Only where text or the end of
    // the date marks where the field stops; run together with the next field, the widths must hold.
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // A field is bounded when it is the last step or is followed by literal text.
        const bool bounded = i + 1 == steps.size() || steps[i + 1].field == 0;
        if ((steps[i].field == 'd' || steps[i].field == 'm') && bounded) steps[i].least = 1;
    }
    return steps;
}

namespace {

bool ParseDate(Cursor& in, const std::vector<DateStep>& steps, LocalDateTime& t) {
    // -1 marks a field the pattern never filled, and the date is rejected at the end when any
    // field is still -1.
    int year = -1, month = -1, day = -1;
    for (const DateStep& step : steps) {
        int value = 0;
        switch (step.field) {
            case 0:
                if (!in.Literal(step.literal)) return false;
                continue;
            case 'd':
                if (!in.Digits(step.least, step.most, day)) return false;
                continue;
            case 'm':
                if (!in.Digits(step.least, step.most, month)) return false;
                continue;
            default:
                if (!in.Digits(step.least, step.most, value)) return false;
                // Two digits name a year of this century: the logs are no older than the program.
                year = step.field == 'y' ? 2000 + value : value;
                continue;
        }
    }
    if (year < 0 || month < 0 || day < 0 || !ValidDate(year, month, day)) return false;
    t.year = year;
    t.month = month;
    t.day = day;
    return true;
}

bool ParseDesignator(Cursor& in, const LocaleTimeFormat& format, bool& pm) {
    // The longer first, so that a designator that begins another one is not taken for it.
    const bool amFirst = format.amDesignator.size() >= format.pmDesignator.size();
    const std::string& first = amFirst ? format.amDesignator : format.pmDesignator;
    const std::string& second = amFirst ? format.pmDesignator : format.amDesignator;
    if (!first.empty() && in.Literal(first)) {
        pm = !amFirst;
        return true;
    }
    if (!second.empty() && in.Literal(second)) {
        pm = amFirst;
        return true;
    }
    return false;
}

bool ParseTime(Cursor& in, const LocaleTimeFormat& format, LocalDateTime& t) {
    bool pm = false;
    bool designator = false;
    // The designator is optional: when it, or the space after it, is missing, the cursor is put
    // back and the hour is read from the same place.
    if (format.twelveHour && format.designatorFirst) {
        Cursor save = in;
        if (ParseDesignator(in, format, pm) && in.Char(' ')) {
            designator = true;
        } else {
            in = save;
        }
    }
    int hour = 0, minute = 0, second = 0;
    // A locale without a leading zero writes hours as one or two digits, while minutes and seconds
    // always take two.
    if (!(format.hourLeadingZero ? in.Digits(2, 2, hour) : in.Digits(1, 2, hour))) return false;
    if (!in.Literal(format.timeSeparator) || !in.Digits(2, 2, minute)) return false;
    if (!in.Literal(format.timeSeparator) || !in.Digits(2, 2, second)) return false;
    if (format.twelveHour && !format.designatorFirst) {
        Cursor save = in;
        if (in.Char(' ') && ParseDesignator(in, format, pm)) {
            designator = true;
        } else {
            in = save;
        }
    }
    if (format.twelveHour) {
        // Without a designator (the locale has none) the hour cannot tell: taken as before noon.
        if (hour < 1 || hour > 12) return false;
        // 12 becomes 0, so "12:30:00 AM" reads as hour 0 and "12:30:00 PM" as hour 12.
        hour %= 12;
        if (designator && pm) hour += 12;
    }
    // This is the range check for 24-hour formats; a 12-hour hour is already within range here.
    if (hour > 23 || minute > 59 || second > 59) return false;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    // The prefix carries no milliseconds, so a time is always on a whole second.
    t.millisecond = 0;
    return true;
}

// The rest of a prefix after its date: " <time>) " or ") ".
std::optional<PrefixedLine> ParseAfterDate(Cursor& in, const LocaleTimeFormat& format, PrefixedLine out) {
    // Exactly midnight is written without the time.
    if (in.Char(' ')) {
        if (!ParseTime(in, format, out.time)) return std::nullopt;
    } else {
        out.time.hour = out.time.minute = out.time.second = out.time.millisecond = 0;
    }
    if (!in.Literal(PieceClose)) return std::nullopt;
    // The text is a view into `line` and is only valid while the line's bytes are.
    out.text = in.Rest();
    return out;
}

std::optional<PrefixedLine> ParsePrefix(std::string_view line, const LocaleTimeFormat& format,
                                        const std::vector<DateStep>& date, std::size_t* dateEnd = nullptr) {
    Cursor in(line);
    if (!in.Char(PieceOpen)) return std::nullopt;
    PrefixedLine out;
    if (!ParseDate(in, date, out.time)) return std::nullopt;
    // Records where "(<date>" ends, so that PrefixReader can cache exactly that text.
    if (dateEnd != nullptr) *dateEnd = in.Pos();
    return ParseAfterDate(in, format, out);
}

}  // namespace

std::optional<PrefixedLine> PrefixReader::Read(std::string_view line) {
    const std::size_t n = lastDate_.size();
    // The character after the cached date must be a space or the closing bracket; otherwise a
    // cached "(3/1/20" would also match the start of "(3/1/2026 …".
    if (n > 0 && line.size() > n && (line[n] == ' ' || line[n] == PieceClose[0]) &&
        line.compare(0, n, lastDate_) == 0) {
        Cursor in(line.substr(n));
        PrefixedLine out;
        // The date fields are reused from the last line, and ParseAfterDate overwrites the time
        // fields.
        out.time = lastTime_;
        return ParseAfterDate(in, format_, out);
    }
    std::size_t dateEnd = 0;
    auto parsed = ParsePrefix(line, format_, steps_, &dateEnd);
    if (parsed) {
        // The cache is updated only when a parse succeeds, so a line that fails leaves the last
        // good date in place.
        lastDate_.assign(line.substr(0, dateEnd));
        lastTime_ = parsed->time;
    }
    return parsed;
}

std::optional<PrefixedLine> ParseLogPrefix(std::string_view line, const LocaleTimeFormat& format) {
    // The pattern is compiled again on every call; PrefixReader compiles it once for a whole
    // stream of lines.
    return ParsePrefix(line, format, CompileDate(format));
}

std::string DescribeLogDateFormat(const LocaleTimeFormat& format) {
    std::string date;
    for (char c : format.shortDatePattern) {
        // '/' stands for the locale's date separator, and quote characters are dropped from the
        // pattern.
        if (c == '/')
            date += format.dateSeparator;
        else if (c != '"' && c != '\'')
            date += c;
    }
    std::string time = format.hourLeadingZero ? "hh" : "h";
    time += format.timeSeparator + "mm" + format.timeSeparator + "ss";
    if (format.twelveHour) {
        const std::string designators = format.amDesignator + "/" + format.pmDesignator;
        time = format.designatorFirst ? designators + " " + time : time + " " + designators;
    }
    // The sample date has different values for day and month, an afternoon hour and single-digit
    // minutes and seconds, so the example shows the field order, the designator and any zero
    // padding.
    const std::string example = FormatLogDateTime(LocalDateTime{2009, 3, 7, 14, 5, 9, 0}, format);
    return date + " " + time + " (like " + example + ")";
}

}  // namespace kestrun::history
