#pragma once

// An outage written as a row of a test's table: start, end, unanswered samples, still open.

#include <cstdint>

#include "history/Statistics.h"

namespace kestrun::test_support {

inline history::Outage OutageOf(std::int64_t start, std::int64_t end, std::uint64_t lost, bool open,
                                std::uint32_t host = 0) {
    history::Outage o;
    o.host = host;
    o.startMs = start;
    o.endMs = end;
    o.lost = lost;
    o.open = open;
    return o;
}

}  // namespace kestrun::test_support
