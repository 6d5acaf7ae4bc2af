/*
 * Turns local date-times into UTC milliseconds by round-tripping candidates through mktime and
 * localtime_r, so that every instant a local time could name is found. LocalReadings is the base
 * that the others build on: LocalToUnixMs picks one of its readings, FirstReadingOfRun walks back
 * from an unambiguous later time, and LocalClock caches a fixed offset per day or per hour so that
 * most lines never reach mktime.
 */
#include "history/LocalTime.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

namespace kestrun::history {
namespace {

std::int64_t DaysFromCivil(int year, int month, int day) {
    const std::chrono::sys_days d{std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(month)} /
                                  std::chrono::day{static_cast<unsigned>(day)}};
    return d.time_since_epoch().count();
}

std::tm BrokenDown(const LocalDateTime& t, int isDst) {
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    tm.tm_isdst = isDst;
    return tm;
}

}  // namespace

std::vector<std::int64_t> LocalReadings(const LocalDateTime& t) {
    std::vector<std::int64_t> out;
    // Each hint may normalise to a different instant; only the ones whose local fields read back
    // unchanged are kept, so a spring-gap time keeps none and a repeated-hour time keeps the two
    // instants an hour apart.
    for (int dst : {-1, 0, 1}) {
        std::tm tm = BrokenDown(t, dst);
        const time_t seconds = ::mktime(&tm);
        if (seconds == static_cast<time_t>(-1)) continue;
        std::tm back{};
        ::localtime_r(&seconds, &back);
        const std::tm asked = BrokenDown(t, 0);
        if (back.tm_year != asked.tm_year || back.tm_mon != asked.tm_mon || back.tm_mday != asked.tm_mday ||
            back.tm_hour != asked.tm_hour || back.tm_min != asked.tm_min || back.tm_sec != asked.tm_sec) {
            continue;
        }
        // The tm has no milliseconds, so they are added back after the seconds are scaled.
        out.push_back(static_cast<std::int64_t>(seconds) * 1000 + t.millisecond);
    }
    // The -1 hint usually repeats the reading of 0 or 1, so duplicates are removed after sorting.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::int64_t FirstReadingOfRun(const std::vector<LocalDateTime>& times) {
    if (times.empty()) return 0;
    const std::vector<std::int64_t> anchor = LocalReadings(times.back());
    if (times.size() == 1 || anchor.size() != 1) return LocalToUnixMs(times.front());
    std::int64_t next = anchor.front();
    // Walks from the second-to-last time down to index 0; the post-decrement stops the unsigned
    // index before it wraps.
    for (std::size_t i = times.size() - 1; i-- > 0;) {
        const std::vector<std::int64_t> readings = LocalReadings(times[i]);
        if (readings.empty()) return LocalToUnixMs(times.front());
        // upper_bound finds the first reading after `next`, so the one before it is the latest not
        // after it: with readings {a, a+3600000} and next between them, a is kept.
        auto notAfter = std::upper_bound(readings.begin(), readings.end(), next);
        // None not after it: the clock went back there; the file's order settles it from here.
        if (notAfter == readings.begin()) return LocalToUnixMs(times.front());
        next = *(notAfter - 1);
    }
    return next;
}

std::int64_t NaiveMs(const LocalDateTime& t) {
    return ((DaysFromCivil(t.year, t.month, t.day) * 24 + t.hour) * 60 + t.minute) * 60'000LL + t.second * 1000LL +
           t.millisecond;
}

std::int64_t LocalClock::ToUnixMs(const LocalDateTime& t, std::optional<std::int64_t> notBefore) {
    // Unique per date because month stays below 13 and day below 32.
    const std::int64_t day = (static_cast<std::int64_t>(t.year) * 13 + t.month) * 32 + t.day;
    if (day != day_) {
        day_ = day;
        // A new day forces the hour cache to be computed again.
        hour_ = -1;
        dayUniform_ = Uniform(t, false, dayOffset_);
    }
    if (dayUniform_) return NaiveMs(t) - dayOffset_;
    if (t.hour != hour_) {
        hour_ = t.hour;
        hourUniform_ = Uniform(t, true, hourOffset_);
    }
    if (hourUniform_) return NaiveMs(t) - hourOffset_;
    // Only an hour holding an offset change, or a gap or repeat, reaches mktime for every line.
    return LocalToUnixMs(t, notBefore);
}

bool LocalClock::Uniform(const LocalDateTime& t, bool hourOnly, std::int64_t& offset) {
    LocalDateTime first = t, last = t;
    if (!hourOnly) {
        first.hour = 0;
        last.hour = 23;
    }
    first.minute = first.second = first.millisecond = 0;
    last.minute = last.second = 59;
    last.millisecond = 0;
    const auto a = LocalReadings(first);
    const auto b = LocalReadings(last);
    // The offset is naive minus UTC, so the fast paths subtract it: in a UTC+1 zone, naive 01:00
    // is UTC 00:00 and the offset is 3600000.
    if (a.size() != 1 || b.size() != 1 || NaiveMs(first) - a[0] != NaiveMs(last) - b[0]) return false;
    offset = NaiveMs(first) - a[0];
    return true;
}

std::int64_t LocalToUnixMs(const LocalDateTime& t, std::optional<std::int64_t> notBefore) {
    const std::vector<std::int64_t> readings = LocalReadings(t);
    if (readings.empty()) {
        // A time the clock skipped (spring forward): read it with the offset before the change.
        std::tm tm = BrokenDown(t, -1);
        return static_cast<std::int64_t>(::mktime(&tm)) * 1000 + t.millisecond;
    }
    if (notBefore) {
        // Takes the first reading not before `notBefore`; when every reading is earlier, the
        // latest one is used.
        for (std::int64_t r : readings) {
            if (r >= *notBefore) return r;
        }
        return readings.back();
    }
    return readings.front();
}

}  // namespace kestrun::history
