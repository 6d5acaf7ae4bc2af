#include "engine/SessionLines.h"

#include <cmath>
#include <initializer_list>
#include <limits>

namespace kestrun {

// The statistics are defined on x87 extended precision: 59 of 200 must give 29 (0.295 held
// slightly below its true value), which 53-bit doubles get wrong, like 23 of 40 and 109 of 200.
static_assert(std::numeric_limits<long double>::digits == 64,
              "loss and average rounding needs long double with a 64-bit significand");

namespace {

using namespace transcript_words;

// A literal, not a std::string: a worker abandoned in a look-up may still build a line while the
// program's static objects are being destroyed at exit (the words of the table are views of
// literals too).
constexpr std::string_view CrLf = "\r\n";

// The pieces of a line, joined in one allocation.
std::string Join(std::initializer_list<std::string_view> pieces) {
    std::size_t size = 0;
    for (const std::string_view piece : pieces) size += piece.size();
    std::string line;
    line.reserve(size);
    for (const std::string_view piece : pieces) line.append(piece);
    return line;
}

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
    return Join({HeaderStart, pingHost, HeaderAddressOpen, addressText, HeaderEnd, CrLf});
}

std::string ReplyLine(const std::string& addressText, std::int32_t roundTripMs, std::uint8_t ttl) {
    return Join(
        {ReplyStart, addressText, ReplyMiddle, std::to_string(roundTripMs), ReplyTtl, std::to_string(unsigned{ttl})});
}

std::string TimeoutLine() { return std::string(Timeout); }

std::string StatisticsHeaderLine(const std::string& addressText) {
    return Join({CrLf, StatisticsFor, addressText, ":"});
}

std::string PacketsLine(std::int32_t sent, std::int32_t received, std::int64_t lossPercent) {
    // The lost count is formed in 64 bits so that no pair of 32-bit counts can overflow it.
    const std::int64_t lost = std::int64_t{sent} - received;
    return Join({PacketsStart, std::to_string(sent), ", Received = ", std::to_string(received), ", Lost = ",
                 std::to_string(lost), " <", std::to_string(lossPercent), received > 0 ? "% loss>," : "% loss>"});
}

std::string RoundTripHeaderLine() { return std::string(RoundTripHead); }

std::string RoundTripValuesLine(std::int32_t minimum, std::int32_t maximum, std::int64_t average) {
    return Join({RoundTripsStart, std::to_string(minimum), "ms, Maximum = ", std::to_string(maximum),
                 "ms, Average =  ", std::to_string(average), "ms"});
}

std::string FailureLine(const std::string& hostText) { return Join({NotFoundStart, hostText, NotFoundEnd}); }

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
