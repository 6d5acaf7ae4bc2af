#pragma once

// Local date-times of the log to ms since 1970 UTC, by the process's time zone.

#include <cstdint>
#include <optional>

#include "LogDateTime.h"

namespace kestrun::history {

// Local date-time to ms since 1970 UTC by the process's time zone. Inside the repeated hour of a
// daylight-saving change the earlier reading is taken unless it would go before `notBefore`.
std::int64_t LocalToUnixMs(const LocalDateTime& t, std::optional<std::int64_t> notBefore = std::nullopt);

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
