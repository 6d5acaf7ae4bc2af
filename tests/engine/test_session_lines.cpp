// Transcript line texts and statistics of the ping session, as pure functions.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/EchoService.h"
#include "engine/SessionLines.h"

namespace kestrun {
namespace {

struct TextCase {
    const char* name;
    std::string actual;
    std::string expected;
};

// Every builder runs while the array is initialised, before any check. The rows reach edge inputs:
// host text with blanks kept as typed, TTL 0 and 255, a session with nothing sent, counters near
// 2^31 and an empty host.
TEST(SessionLineText, EveryLineKind) {
    const TextCase cases[] = {
        {"header carries CR LF inside the line", HeaderLine("host.test", "10.0.0.1"),
         "Pinging host.test [10.0.0.1] with 32 bytes of data:\r\n"},
        {"header keeps the host text as typed", HeaderLine(" My.Host ", "192.168.0.1"),
         "Pinging  My.Host  [192.168.0.1] with 32 bytes of data:\r\n"},
        {"reply", ReplyLine("10.0.0.1", 23, 57), "Reply from 10.0.0.1: bytes = 32 time=23ms TTL=57"},
        {"reply of 0 ms, TTL 128", ReplyLine("10.0.0.1", 0, 128), "Reply from 10.0.0.1: bytes = 32 time=0ms TTL=128"},
        {"TTL 255 stays unsigned", ReplyLine("10.0.0.1", 1, 255), "Reply from 10.0.0.1: bytes = 32 time=1ms TTL=255"},
        {"TTL 0", ReplyLine("10.0.0.1", 2999, 0), "Reply from 10.0.0.1: bytes = 32 time=2999ms TTL=0"},
        {"time-out", TimeoutLine(), "Request timed out"},
        {"statistics header starts with CR LF", StatisticsHeaderLine("10.0.0.1"), "\r\nPing statistics for 10.0.0.1:"},
        {"packets with replies ends in a comma", PacketsLine(4, 3, 25),
         "    Packets: Sent = 4, Received = 3, Lost = 1 <25% loss>,"},
        {"packets without replies has no comma", PacketsLine(4, 0, 100),
         "    Packets: Sent = 4, Received = 0, Lost = 4 <100% loss>"},
        {"packets of a session stopped before its first request", PacketsLine(0, 0, 0),
         "    Packets: Sent = 0, Received = 0, Lost = 0 <0% loss>"},
        {"packets at the limits of the counters", PacketsLine(2147483647, 1, 100),
         "    Packets: Sent = 2147483647, Received = 1, Lost = 2147483646 <100% loss>,"},
        {"round-trip header", RoundTripHeaderLine(), "Approximate round trip times in milli-seconds:"},
        {"round-trip values, two blanks after Average =", RoundTripValuesLine(0, 12, 8),
         "    Minimum = 0ms, Maximum = 12ms, Average =  8ms"},
        {"round-trip values beyond 32 bits of average", RoundTripValuesLine(2000000000, 2000000000, 2000000000),
         "    Minimum = 2000000000ms, Maximum = 2000000000ms, Average =  2000000000ms"},
        {"failure", FailureLine("nohost.test"),
         "Ping request could not find host nohost.test. Please check the name or Internet connection and try again."},
        {"failure with an empty host text", FailureLine(""),
         "Ping request could not find host . Please check the name or Internet connection and try again."},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every wrong row, each
    // labelled by its name.
    for (const TextCase& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

// The log reader recognises a line by the words of transcript_words alone, so each line must be
// built of them: a word spelled again in a builder would be written but no longer read back.
struct WordsCase {
    // Handed to SCOPED_TRACE, so any failure inside the row carries this label.
    const char* name;
    // Produced by the builder under test when the table is initialised, not when the row is
    // checked.
    std::string line;
    std::string_view lead;                // what stands before the first word
    std::vector<std::string_view> words;  // in the order they stand
    std::string tail;                     // what ends the line
    bool exact = false;                   // nothing stands between the words either
};

// Each row gives a line, its expected lead and tail, and the shared words it must contain in
// order. With exact set, the line must be lead, words and tail joined with nothing else. In the
// time-out row that leaves the line equal to w::Timeout alone.
TEST(SessionLineText, LinesAreBuiltOfTheSharedWords) {
    namespace w = transcript_words;
    const WordsCase cases[] = {
        {"header",
         HeaderLine("h.test", "10.0.0.1"),
         "",
         {w::HeaderStart, w::HeaderAddressOpen},
         std::string(w::HeaderEnd) + "\r\n"},
        {"reply", ReplyLine("fe80::1%lo", 0, 255), "", {w::ReplyStart, w::ReplyMiddle, w::ReplyTtl}, "255"},
        {"time-out", TimeoutLine(), "", {w::Timeout}, "", true},
        {"statistics header", StatisticsHeaderLine("10.0.0.1"), "\r\n", {w::StatisticsFor}, ":"},
        {"packets", PacketsLine(4, 3, 25), "", {w::PacketsStart}, ","},
        {"round-trip header", RoundTripHeaderLine(), "", {w::RoundTripHead}, "", true},
        {"round-trip values", RoundTripValuesLine(0, 12, 8), "", {w::RoundTripsStart}, "ms"},
        {"failure", FailureLine("nohost.test"), "", {w::NotFoundStart}, std::string(w::NotFoundEnd)},
        {"failure with an empty host", FailureLine(""), "", {w::NotFoundStart}, std::string(w::NotFoundEnd), true},
        {"echo service, IPv4", EchoOpenErrorText(EMFILE), "", {w::EchoErrorStartV4}, "."},
        {"echo service, IPv6",
         EchoOpenErrorText(EPERM, IpAddress::Family::V6),
         "",
         {w::EchoErrorStartV6},
         " See README, ICMP permissions."},
    };
    // An ASSERT failure ends the whole test, so rows after a failing lead, tail or missing word go
    // unchecked in that run.
    for (const WordsCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string_view line = c.line;
        ASSERT_TRUE(line.starts_with(c.lead)) << line;
        ASSERT_TRUE(line.ends_with(c.tail)) << line;
        // The search for each word starts where the previous one ended, so words must appear in
        // the listed order and may not overlap.
        std::size_t at = c.lead.size();
        std::string joined(c.lead);
        for (std::size_t i = 0; i < c.words.size(); ++i) {
            const std::size_t found = line.find(c.words[i], at);
            ASSERT_NE(found, std::string_view::npos) << "no \"" << c.words[i] << "\" in " << line;
            // Only the first word is pinned to the end of the lead. Later words may have text
            // before them, such as a host or number, unless exact is set.
            if (i == 0) EXPECT_EQ(found, at) << "the first word starts the line";
            at = found + c.words[i].size();
            joined.append(c.words[i]);
        }
        // The line ends with tail, so tail begins at line.size() - tail.size(). This check makes
        // that position no earlier than the end of the last word, so the tail cannot share
        // characters with it.
        EXPECT_LE(at + c.tail.size(), line.size()) << line;
        // For the empty-host failure row, this means NotFoundStart directly followed by
        // NotFoundEnd must equal the whole line.
        if (c.exact) EXPECT_EQ(line, joined.append(c.tail));
    }
}

// The counts are 32-bit while the expected percent is 64-bit, matching what the test compares
// LossPercent against.
struct LossCase {
    std::int32_t lost;
    std::int32_t sent;
    std::int64_t percent;
};

// Exact halves go to the even neighbour: 1 of 8 is 12.5 and gives 12, 3 of 8 is 37.5 and gives 38.
// Other rows must round to the nearest whole number, and 0 of 0 must give 0.
TEST(SessionStatistics, LossPercentInExtendedPrecisionHalvesToEven) {
    const LossCase cases[] = {
        {1, 8, 12},                                          // 12.5: the even neighbour below
        {3, 8, 38},                                          // 37.5: the even neighbour above
        {1, 3, 33},     {2, 3, 67},           {23, 40, 58},  // doubles give 57
        {109, 200, 54},                                      // doubles give 55
        {59, 200, 29},                                       // 0.295 is held below its true value; doubles give 30
        {0, 8, 0},      {8, 8, 100},          {1, 1, 100},  {1, 200, 0},  // 0.5: even neighbour 0
        {3, 200, 2},                                                      // 1.5: even neighbour 2
        {0, 0, 0},                                                        // stopped before the first request
        {1, 100000, 0}, {99999, 100000, 100},
    };
    // The message names lost and sent, so a failing row is identified without a name field.
    for (const LossCase& c : cases) {
        EXPECT_EQ(LossPercent(c.lost, c.sent), c.percent) << c.lost << " lost of " << c.sent;
    }
}

// sum is 64-bit so that it can hold totals like 6000000000, which RoundTripStats can reach.
struct AverageCase {
    std::int64_t sum;
    std::int32_t received;
    std::int64_t average;
};

// 21/2 = 10.5 gives 10 and 23/2 = 11.5 gives 12. 7/3 gives 2, 8/3 gives 3, and 6000000000/3 gives
// 2000000000. With 0 received, the average must be 0.
TEST(SessionStatistics, AverageHalvesToEven) {
    const AverageCase cases[] = {
        {10 + 11, 2, 10},                                          // 10.5
        {11 + 12, 2, 12},                                          // 11.5
        {0, 3, 0},                                                 // 0 ms replies
        {7, 3, 2},        {8, 3, 3}, {6000000000, 3, 2000000000},  // a sum beyond 32 bits keeps its value
        {0, 0, 0},
    };
    for (const AverageCase& c : cases) {
        EXPECT_EQ(AverageRoundTrip(c.sum, c.received), c.average) << c.sum << " / " << c.received;
    }
}

// Traced: adding 5 sets min 5, max 5, sum 5. Adding 0 lowers min to 0. Adding 2147483647 raises
// max and gives sum 2147483652. A second 2147483647 gives 4294967299, which is past 2^32.
TEST(SessionStatistics, RoundTripFiguresStartAndGrow) {
    RoundTripStats stats;
    // Minimum starts at 2147483646 rather than 0, so the first Add of any smaller time replaces
    // it; here 5 does.
    EXPECT_EQ(stats.minimum, 2147483646);
    EXPECT_EQ(stats.maximum, 0);
    struct Step {
        std::int32_t ms;
        std::int32_t minimum, maximum;
        std::int64_t sum;
    };
    const Step steps[] = {
        {5, 5, 5, 5},
        {0, 0, 5, 5},
        {2147483647, 0, 2147483647, 2147483652},
        {2147483647, 0, 2147483647, 4294967299},
    };
    // Each step checks all figures after a single Add, so an error shows at the reply that caused
    // it.
    for (const Step& s : steps) {
        stats.Add(s.ms);
        EXPECT_EQ(stats.minimum, s.minimum);
        EXPECT_EQ(stats.maximum, s.maximum);
        EXPECT_EQ(stats.sum, s.sum) << "the sum must not wrap at 32 bits";
    }
    // received counts every Add, including the 0 ms one, so four steps give 4.
    EXPECT_EQ(stats.received, 4);
}

}  // namespace
}  // namespace kestrun
