/*
 * Parses an ISO 8601 date with an optional time and an optional offset into milliseconds since
 * 1970 UTC. Fields are read as fixed-width digits by Digits, and std::chrono checks that the date
 * exists. A time without a zone is local and goes through LocalToUnixMs; with Z or an offset it is
 * worked out directly.
 */
#include "cli/CliTime.h"

#include <chrono>

#include "log/LogDateTime.h"
#include "history/LogReader.h"

namespace kestrun::cli {
namespace {

// Reads exactly count digits from at. at and value change only on success.
bool Digits(std::string_view text, std::size_t& at, std::size_t count, int& value) {
    if (at + count > text.size()) return false;
    int v = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    at += count;
    value = v;
    return true;
}

}  // namespace

std::optional<std::int64_t> ParseTimeArgument(std::string_view text) {
    LocalDateTime t{};
    std::size_t at = 0;
    if (!Digits(text, at, 4, t.year) || at >= text.size() || text[at++] != '-' || !Digits(text, at, 2, t.month) ||
        at >= text.size() || text[at++] != '-' || !Digits(text, at, 2, t.day)) {
        return std::nullopt;
    }
    // A date alone means midnight.
    t.hour = t.minute = t.second = t.millisecond = 0;
    if (at < text.size() && (text[at] == 'T' || text[at] == ' ')) {
        ++at;
        if (!Digits(text, at, 2, t.hour) || at >= text.size() || text[at++] != ':' || !Digits(text, at, 2, t.minute)) {
            return std::nullopt;
        }
        // Seconds are optional, and milliseconds need seconds and exactly three digits.
        if (at < text.size() && text[at] == ':') {
            ++at;
            if (!Digits(text, at, 2, t.second)) return std::nullopt;
            if (at < text.size() && text[at] == '.') {
                ++at;
                if (!Digits(text, at, 3, t.millisecond)) return std::nullopt;
            }
        }
    }
    const std::chrono::year_month_day date{std::chrono::year{t.year},
                                           std::chrono::month{static_cast<unsigned>(t.month)},
                                           std::chrono::day{static_cast<unsigned>(t.day)}};
    // date.ok() refuses days such as February 30; the other checks refuse an hour of 24 and a
    // minute or second of 60.
    if (!date.ok() || t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;

    if (at == text.size()) return history::LocalToUnixMs(t);
    // The naive reading as UTC, less the offset given.
    const std::int64_t naive = (std::chrono::sys_days{date}.time_since_epoch().count() * 86'400LL + t.hour * 3600LL +
                                t.minute * 60LL + t.second) *
                                   1000 +
                               t.millisecond;
    if (text.substr(at) == "Z") return naive;
    const char sign = text[at++];
    if (sign != '+' && sign != '-') return std::nullopt;
    int hours = 0, minutes = 0;
    if (!Digits(text, at, 2, hours)) return std::nullopt;
    if (at < text.size() && text[at] == ':') ++at;
    if (!Digits(text, at, 2, minutes) || at != text.size() || hours > 23 || minutes > 59) return std::nullopt;
    // The colon in the offset is optional, so "+0100" and "+01:00" both work. For example,
    // "2026-03-07T14:05+01:00" is read as 14:05 UTC, and subtracting the hour gives 13:05 UTC.
    const std::int64_t offset = (hours * 60LL + minutes) * 60'000;
    return sign == '+' ? naive - offset : naive + offset;
}

}  // namespace kestrun::cli
