#pragma once

// The texts of a session's transcript lines and the arithmetic of its statistics: pure functions,
// apart from the threaded body that calls them (PingSession.h).

#include <cstdint>
#include <string>

namespace kestrun {

// ---- Transcript line texts -------------------------------------------------------------------

std::string HeaderLine(const std::string& pingHost, const std::string& addressText);
std::string ReplyLine(const std::string& addressText, std::int32_t roundTripMs, std::uint8_t ttl);
std::string TimeoutLine();
std::string StatisticsHeaderLine(const std::string& addressText);
std::string PacketsLine(std::int32_t sent, std::int32_t received, std::int64_t lossPercent);
std::string RoundTripHeaderLine();
std::string RoundTripValuesLine(std::int32_t minimum, std::int32_t maximum, std::int64_t average);
std::string FailureLine(const std::string& hostText);

// ---- Statistics --------------------------------------------------------------------------------

// lost / sent first, then times 100, in 64-bit-significand extended precision, rounded to the
// nearest integer with halves to even. sent == 0 (a session stopped before its first request)
// gives 0.
std::int64_t LossPercent(std::int32_t lost, std::int32_t sent);

// sum / received in the same precision and rounding; received == 0 gives 0.
std::int64_t AverageRoundTrip(std::int64_t sum, std::int32_t received);

// The round-trip figures of one session. The sum is 64-bit: a 32-bit sum wraps after about
// 2^31 ms of replies (weeks of pinging a slow host) and the average turns negative.
struct RoundTripStats {
    std::int32_t received = 0;
    std::int32_t minimum = 2147483646;  // deliberately not INT32_MAX
    std::int32_t maximum = 0;
    std::int64_t sum = 0;

    void Add(std::int32_t roundTripMs);
};

}  // namespace kestrun
