#pragma once

// The record of one request (or one failed look-up) as the history keeps it, and the session it
// belongs to.

#include <cstdint>
#include <string>

namespace kestrun::history {

// Wall-clock milliseconds since 1970-01-01 UTC: the time axis of the history and of its window.
using WallMs = std::int64_t;

// How a request ended. Timeout covers every request without a reply: none within the wait, an ICMP
// error, a send that failed. NotFound is a failed look-up: no request was sent.
enum class Outcome : std::uint8_t { Reply = 0, Timeout = 1, NotFound = 2 };

// The wait the session gives a request before it counts it lost, in ms.
constexpr std::int64_t kReplyWaitMs = 3000;

// Longest round trip kept exactly, in ms: a reply later than the wait is a time-out, so round trips
// are 0..3000. Longer values (a log written by hand) are kept as 3000 for the percentiles.
constexpr std::int32_t kMaxRoundTripMs = 3000;

struct Sample {
    std::int64_t wallMs = 0;    // send time, ms since 1970-01-01 UTC
    std::int64_t steadyMs = 0;  // send time on the steady clock, ms (logs: equal to wallMs)
    Outcome outcome = Outcome::Timeout;
    std::int32_t rttMs = 0;  // Reply only
    std::uint8_t ttl = 0;    // Reply only

    bool Unanswered() const { return outcome != Outcome::Reply; }
    // When the sample's wait was over: a reply at its arrival, anything else after the full wait
    // (a failed look-up counts as unanswered for the whole wait, as an open outage ends then too).
    std::int64_t EndMs() const { return wallMs + (outcome == Outcome::Reply ? rttMs : kReplyWaitMs); }

    bool operator==(const Sample&) const = default;
};

// One session of one host: from its header (or its failed look-up) to its end.
struct SessionInfo {
    std::uint32_t host = 0;   // the store's host id
    std::string hostText;     // as typed
    std::string addressText;  // empty for a failed look-up
    std::int64_t startWallMs = 0;
    std::int64_t endWallMs = -1;    // -1 while it runs (or when a log does not say)
    std::uint64_t firstSample = 0;  // index of its first sample among the host's samples
};

}  // namespace kestrun::history
