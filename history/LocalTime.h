#pragma once

// Local date-times of the log to ms since 1970 UTC, by the process's time zone.

#include <cstdint>
#include <optional>
#include <vector>

#include "log/LogDateTime.h"

namespace kestrun::history {

// Local date-time to ms since 1970 UTC by the process's time zone. Inside the repeated hour of a
// daylight-saving change the earlier reading is taken unless it would go before `notBefore`.
std::int64_t LocalToUnixMs(const LocalDateTime& t, std::optional<std::int64_t> notBefore = std::nullopt);

// Every UTC reading of a local time, in ms, ascending: none in a spring gap, two in the repeated
// hour of an autumn change, one otherwise.
std::vector<std::int64_t> LocalReadings(const LocalDateTime& t);

// The reading of the first of a file's local times. `times` are the file's first ones, in order, up
// to the first with a single reading. While they lie in a repeated hour, the one reading of the time
// after them tells which pass of the hour they were written in: each is the latest reading not after
// the one that follows it. Without such a time (or when the first has a single reading) the earlier
// reading is taken, and the file's order settles the rest.
std::int64_t FirstReadingOfRun(const std::vector<LocalDateTime>& times);

// The local time read as if it were UTC, in ms: orders local times without a time zone.
std::int64_t NaiveMs(const LocalDateTime& t);

// LocalToUnixMs with the offset remembered per day, or per hour on a day whose offset changes:
// mktime is far slower than reading a line.
class LocalClock {
public:
    std::int64_t ToUnixMs(const LocalDateTime& t, std::optional<std::int64_t> notBefore);

private:
    // The span (the hour of t, or its day) is uniform when its first and last second each have
    // one reading, the same offset from the naive time.
    static bool Uniform(const LocalDateTime& t, bool hourOnly, std::int64_t& offset);

    std::int64_t day_ = -1;
    bool dayUniform_ = false;
    std::int64_t dayOffset_ = 0;
    int hour_ = -1;
    bool hourUniform_ = false;
    std::int64_t hourOffset_ = 0;
};

}  // namespace kestrun::history
