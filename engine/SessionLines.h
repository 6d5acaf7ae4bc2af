#pragma once

// The texts of a session's transcript lines and the arithmetic of its statistics: pure functions,
// apart from the threaded body that calls them (PingSession.h).

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrun {

// ---- Fixed words of the transcript lines -------------------------------------------------------

// Spelled once, here: the line builders below write them and the log reader
// (history/LogReader.cpp) recognises a line by them, so a word changed here changes both what is
// written and what is read back. Each comment shows where the word stands in its line.
namespace transcript_words {
inline constexpr std::string_view HeaderStart = "Pinging ";  // Pinging <host> [<address>]...
inline constexpr std::string_view HeaderAddressOpen = " [";  // ...<host> [<address>...
inline constexpr std::string_view HeaderEnd = "] with 32 bytes of data:";
inline constexpr std::string_view ReplyStart = "Reply from ";          // Reply from <address>...
inline constexpr std::string_view ReplyMiddle = ": bytes = 32 time=";  // ...<address>: bytes = 32 time=<n>...
inline constexpr std::string_view ReplyTtl = "ms TTL=";                // ...<n>ms TTL=<t>
inline constexpr std::string_view Timeout = "Request timed out";
inline constexpr std::string_view StatisticsFor = "Ping statistics for ";  // (CR LF) Ping statistics for <address>:
inline constexpr std::string_view PacketsStart = "    Packets: Sent = ";
inline constexpr std::string_view RoundTripHead = "Approximate round trip times in milli-seconds:";
inline constexpr std::string_view RoundTripsStart = "    Minimum = ";
inline constexpr std::string_view NotFoundStart = "Ping request could not find host ";  // ...host <host>. Please...
inline constexpr std::string_view NotFoundEnd = ". Please check the name or Internet connection and try again.";
// An echo service that cannot be opened (EchoOpenErrorText, EchoService.h): <start><error text>.
inline constexpr std::string_view EchoErrorStartV4 = "Cannot open the ICMP echo service: ";
inline constexpr std::string_view EchoErrorStartV6 = "Cannot open the ICMPv6 echo service: ";
}  // namespace transcript_words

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
