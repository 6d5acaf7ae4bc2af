#include "engine/SessionLines.h"

#include <cmath>
#include <limits>

namespace kestrun {

// The statistics are defined on x87 extended precision: 59 of 200 must give 29 (0.295 held
// slightly below its true value), which 53-bit doubles get wrong, like 23 of 40 and 109 of 200.
static_assert(std::numeric_limits<long double>::digits == 64,
              "loss and average rounding needs long double with a 64-bit significand");

namespace {

// A literal, not a std::string: a worker abandoned in a look-up may still build a line while the
// program's static objects are being destroyed at exit.
constexpr char CrLf[] = "\r\n";

// Halves to even, written out so the result does not depend on the thread's rounding mode.
std::int64_t RoundHalfEven(long double value) {
    const long double below = std::floor(value);
    const long double fraction = value - below;
    long double rounded = below;
    if (fraction > 0.5L) {
        rounded = below + 1.0L;
    } else if (fraction == 0.5L) {
        rounded = std::fmod(below, 2.0L) == 0.0L ? below : below + 1.0L;
    }
    return static_cast<std::int64_t>(rounded);
}

}  // namespace

std::string HeaderLine(const std::string& pingHost, const std::string& addressText) {
    return "Pinging " + pingHost + " [" + addressText + "] with 32 bytes of data:" + CrLf;
}

std::string ReplyLine(const std::string& addressText, std::int32_t roundTripMs, std::uint8_t ttl) {
    return "Reply from " + addressText + ": bytes = 32 time=" + std::to_string(roundTripMs) +
           "ms TTL=" + std::to_string(unsigned{ttl});
}

std::string TimeoutLine() { return "Request timed out"; }

std::string StatisticsHeaderLine(const std::string& addressText) {
    return std::string(CrLf) + "Ping statistics for " + addressText + ":";
}

std::string PacketsLine(std::int32_t sent, std::int32_t received, std::int64_t lossPercent) {
    // The lost count is formed in 64 bits so that no pair of 32-bit counts can overflow it.
    const std::int64_t lost = std::int64_t{sent} - received;
    return "    Packets: Sent = " + std::to_string(sent) + ", Received = " + std::to_string(received) +
           ", Lost = " + std::to_string(lost) + " <" + std::to_string(lossPercent) +
           (received > 0 ? "% loss>," : "% loss>");
}

std::string RoundTripHeaderLine() { return "Approximate round trip times in milli-seconds:"; }

std::string RoundTripValuesLine(std::int32_t minimum, std::int32_t maximum, std::int64_t average) {
    return "    Minimum = " + std::to_string(minimum) + "ms, Maximum = " + std::to_string(maximum) +
           "ms, Average =  " + std::to_string(average) + "ms";
}

std::string FailureLine(const std::string& hostText) {
    return "Ping request could not find host " + hostText +
           ". Please check the name or Internet connection and try again.";
}

std::int64_t LossPercent(std::int32_t lost, std::int32_t sent) {
    if (sent == 0) return 0;
    // Quotient first, then the product: the order is part of the result (see 59 of 200).
    const long double quotient = static_cast<long double>(lost) / static_cast<long double>(sent);
    return RoundHalfEven(quotient * 100.0L);
}

std::int64_t AverageRoundTrip(std::int64_t sum, std::int32_t received) {
    if (received == 0) return 0;
    return RoundHalfEven(static_cast<long double>(sum) / static_cast<long double>(received));
}

void RoundTripStats::Add(std::int32_t roundTripMs) {
    ++received;
    if (roundTripMs < minimum) minimum = roundTripMs;
    if (roundTripMs > maximum) maximum = roundTripMs;
    sum += roundTripMs;
}

}  // namespace kestrun
