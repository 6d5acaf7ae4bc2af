/*
 * Checks StatisticsBuilder and its helpers against figures worked by hand. It covers a table of
 * runs over hosts and sessions, range clipping of outages with the clipped flag, availability held
 * in bounds under clipping, one-decimal loss text, threshold clamping, and RoundTripCounts
 * percentiles. StatsOf turns the step notation into Add calls and numbers hosts in order of first
 * appearance.
 */
#include <gtest/gtest.h>

#include <map>

#include "tests/history/history_test_util.h"
#include "history/Statistics.h"

namespace kestrun::history {
namespace {

using test_support::ParseSteps;

Statistics StatsOf(const std::string& text, int threshold, TimeRange range = {}) {
    StatisticsBuilder builder(range, threshold);
    std::map<std::string, std::uint32_t> hosts;
    for (const auto& step : ParseSteps(text)) {
        // hosts.size() is read before emplace inserts, so a new host takes the next id and a known
        // host keeps its own.
        const auto id = hosts.emplace(step.host, static_cast<std::uint32_t>(hosts.size())).first->second;
        builder.Add(id, step.session, step.sample);
    }
    return builder.Finish();
}

// Expected figures for one case. Loss is compared as the text LossPercentText prints, and min, max
// and percentiles are 0 when no reply came.
struct Figures {
    std::uint64_t requests, replies, lost, lookupsFailed;
    const char* loss;
    std::int32_t min;
    double mean;
    std::int32_t max, p50, p95, p99;
    double jitter;  // < 0: none
    std::int64_t periodStart, periodEnd;
    std::int64_t downtime, longest;
    double availability;
};

struct Case {
    const char* name;
    const char* samples;
    int threshold;
    // Each outage gives host id, start, end, lost count, open and clipped, the order the report
    // JSON prints them, duration aside.
    std::vector<Outage> outages;
    Figures f;
};

// Worked by hand: samples are 1 s apart from 0; an outage runs from its first loss to the reply that
// ends it, or (open) to its last loss + 3000 ms.
const std::vector<Case> kCases = {
    {"two losses stay under the threshold of three",
     "R10 T T R12",
     3,
     {},
     {4, 2, 2, 0, "50.0", 10, 11.0, 12, 10, 12, 12, 2.0, 0, 3012, 0, 0, 100.0}},
    {"three losses reach the threshold",
     "R10 T T T R12",
     3,
     {{0, 1000, 4000, 3, false, false}},
     {5, 2, 3, 0, "60.0", 10, 11.0, 12, 10, 12, 12, 2.0, 0, 4012, 3000, 3000, 100.0 * 1012 / 4012}},
    {"threshold one takes every loss",
     "R10 T R11 T T R9",
     1,
     {{0, 1000, 2000, 1, false, false}, {0, 3000, 5000, 2, false, false}},
     {6, 3, 3, 0, "50.0", 9, 10.0, 11, 10, 11, 11, 1.5, 0, 5009, 3000, 2000, 100.0 * 2009 / 5009}},
    {"an outage still open at the end of the data",
     "R5 R7 T T T T",
     3,
     {{0, 2000, 8000, 4, true, false}},
     {6, 2, 4, 0, "66.7", 5, 6.0, 7, 5, 7, 7, 2.0, 0, 8000, 6000, 6000, 25.0}},
    {"failed look-ups inside an outage count as losses of it",
     "R10 T N N T T R10",
     3,
     {{0, 1000, 6000, 5, false, false}},
     {5, 2, 3, 2, "60.0", 10, 10.0, 10, 10, 10, 10, -1, 0, 6010, 5000, 5000, 100.0 * 1010 / 6010}},
    {"a session boundary inside a run of losses",
     "R10 T T | T R20 R26",
     3,
     {{0, 1000, 4000, 3, false, false}},
     {6, 3, 3, 0, "50.0", 10, 56.0 / 3, 26, 20, 26, 26, 6.0, 0, 5026, 3000, 3000, 100.0 * 2026 / 5026}},
    {"all replies", "R1 R2 R3 R4", 3, {}, {4, 4, 0, 0, "0.0", 1, 2.5, 4, 2, 4, 4, 1.0, 0, 3004, 0, 0, 100.0}},
    {"all losses",
     "T T T",
     3,
     {{0, 0, 5000, 3, true, false}},
     {3, 0, 3, 0, "100.0", 0, 0, 0, 0, 0, 0, -1, 0, 5000, 5000, 5000, 0.0}},
    {"one reply", "R7", 3, {}, {1, 1, 0, 0, "0.0", 7, 7.0, 7, 7, 7, 7, -1, 0, 7, 0, 0, 100.0}},
    {"one loss at threshold one",
     "T",
     1,
     {{0, 0, 3000, 1, true, false}},
     {1, 0, 1, 0, "100.0", 0, 0, 0, 0, 0, 0, -1, 0, 3000, 3000, 3000, 0.0}},
    {"a gap of six minutes ends a run as open",
     "T T ~ T T R5",
     2,
     {{0, 0, 4000, 2, true, false}, {0, 362000, 364000, 2, false, false}},
     {5, 1, 4, 0, "80.0", 5, 5.0, 5, 5, 5, 5, -1, 0, 364005, 6000, 4000, 100.0 * 358005 / 364005}},
    {"the same gap under threshold three leaves scattered loss",
     "T T ~ T T R5",
     3,
     {},
     {5, 1, 4, 0, "80.0", 5, 5.0, 5, 5, 5, 5, -1, 0, 364005, 0, 0, 100.0}},
    {"another host's replies do not break a run",
     "T b:R5 T b:R6 T R1",
     3,
     {{0, 0, 5000, 3, false, false}},
     {6, 3, 3, 0, "50.0", 1, 4.0, 6, 5, 6, 6, 1.0, 0, 5001, 5000, 5000, 100.0 * 1 / 5001}},
    {"percentiles by nearest rank over twenty replies",
     "R1 R2 R3 R4 R5 R6 R7 R8 R9 R10 R11 R12 R13 R14 R15 R16 R17 R18 R19 R40",
     3,
     {},
     {20, 20, 0, 0, "0.0", 1, 11.5, 40, 10, 19, 40, 39.0 / 19, 0, 19040, 0, 0, 100.0}},
};

// In "threshold one takes every loss", the loss at 1000 and the losses at 3000..4000 give outages
// ending at the replies at 2000 and 5000. That makes downtime 3000, a period of 0..5009 and jitter
// (1 + 2) / 2 = 1.5. In "another host's replies", host a's run spans b's replies, and jitter pairs
// only b's 5 and 6.
TEST(StatisticsTest, HandWorkedTable) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Statistics s = StatsOf(c.samples, c.threshold);
        EXPECT_EQ(s.outages, c.outages);
        EXPECT_EQ(s.requests, c.f.requests);
        EXPECT_EQ(s.replies, c.f.replies);
        EXPECT_EQ(s.lost, c.f.lost);
        EXPECT_EQ(s.lookupsFailed, c.f.lookupsFailed);
        EXPECT_EQ(LossPercentText(s.lossPercent), c.f.loss);
        EXPECT_EQ(s.hasRoundTrip, c.f.replies > 0);
        EXPECT_EQ(s.rttMinMs, c.f.min);
        EXPECT_DOUBLE_EQ(s.rttMeanMs, c.f.mean);
        EXPECT_EQ(s.rttMaxMs, c.f.max);
        // Percentiles take the nearest rank: over twenty replies, p50 is the 10th value (10), p95
        // the 19th (19) and p99 the 20th (40).
        EXPECT_EQ(s.rttP50Ms, c.f.p50);
        EXPECT_EQ(s.rttP95Ms, c.f.p95);
        EXPECT_EQ(s.rttP99Ms, c.f.p99);
        // A negative table jitter means the case expects no jitter, and then jitterMs is not
        // compared.
        EXPECT_EQ(s.hasJitter, c.f.jitter >= 0);
        if (c.f.jitter >= 0) {
            EXPECT_DOUBLE_EQ(s.jitterMs, c.f.jitter);
        }
        EXPECT_EQ(s.periodStartMs, c.f.periodStart);
        EXPECT_EQ(s.periodEndMs, c.f.periodEnd);
        EXPECT_EQ(s.downtimeMs, c.f.downtime);
        EXPECT_EQ(s.longestOutageMs, c.f.longest);
        EXPECT_NEAR(s.availabilityPercent, c.f.availability, 1e-9);
    }
}

TEST(StatisticsTest, RangeClipsOutagesAndSaysSo) {
    // "R10 T T T R12": the outage runs 1000..4000 with losses at 1000, 2000, 3000.
    struct Clip {
        TimeRange range;
        std::vector<Outage> outages;
        std::uint64_t requests, lost;
    };
    // The range is half-open. {0, 3000} keeps the samples at 0, 1000 and 2000 and cuts the outage
    // to end at 3000, while {1000, 4001} keeps the reply at 4000 and the whole outage unclipped.
    // {1500, 2500} holds one loss yet keeps a clipped outage, because the run reached the
    // threshold before clipping.
    const std::vector<Clip> clips = {
        {{2000, 10000}, {{0, 2000, 4000, 2, false, true}}, 3, 2},
        {{0, 3000}, {{0, 1000, 3000, 2, false, true}}, 3, 2},
        {{1000, 4001}, {{0, 1000, 4000, 3, false, false}}, 4, 3},
        {{4000, 9000}, {}, 1, 0},  // the outage ends where the range begins
        {{0, 1000}, {}, 1, 0},     // and begins where this one ends
        {{1500, 2500}, {{0, 1500, 2500, 1, false, true}}, 1, 1},
    };
    for (const Clip& c : clips) {
        SCOPED_TRACE(std::to_string(c.range.from) + ".." + std::to_string(c.range.to));
        const Statistics s = StatsOf("R10 T T T R12", 3, c.range);
        EXPECT_EQ(s.outages, c.outages);
        EXPECT_EQ(s.requests, c.requests);
        EXPECT_EQ(s.lost, c.lost);
    }
}

TEST(StatisticsTest, ClippedOutageBeforeTheFirstSampleKeepsAvailabilityInBounds) {
    // Range from 2500: the outage is clipped to 2500..4000 (1500 ms) but the period runs from the
    // sample at 3000 to 4012 (1012 ms): the share would pass 100 %.
    const Statistics s = StatsOf("R10 T T T R12", 3, {2500, 10000});
    ASSERT_EQ(s.outages.size(), 1u);
    EXPECT_EQ(s.downtimeMs, 1500);
    EXPECT_EQ(s.periodEndMs - s.periodStartMs, 1012);
    // With downtime 1500 over a 1012 ms period, the share is held at 0.0 rather than going
    // negative.
    EXPECT_EQ(s.availabilityPercent, 0.0);
}

TEST(StatisticsTest, LossPercentPrintsAsPrintfOneDecimal) {
    const struct {
        std::uint64_t lost, requests;
        const char* text;
    } rows[] = {{1, 16, "6.2"},   {3, 16, "18.8"},  {1, 3, "33.3"},  {2, 3, "66.7"}, {0, 5, "0.0"},
                {1, 1000, "0.1"}, {1, 2000, "0.1"}, {1, 2001, "0.0"}};  // 0.05 is held a little above it
    // 1/16 is exactly 6.25 and prints 6.2, while 3/16 is exactly 18.75 and prints 18.8: exact
    // halves go to the even digit, as printf's %.1f does.
    for (const auto& r : rows) {
        EXPECT_EQ(LossPercentText(100.0 * static_cast<double>(r.lost) / static_cast<double>(r.requests)), r.text)
            << r.lost << "/" << r.requests;
    }
}

TEST(StatisticsTest, ThresholdOutsideItsRangeIsClamped) {
    EXPECT_EQ(StatsOf("R1 T R1", 0).outages.size(), 1u);   // taken as 1
    const Statistics many = StatsOf("R1 T T T R1", 5000);  // taken as 1000
    EXPECT_TRUE(many.outages.empty());
}

TEST(StatisticsTest, RoundTripsAboveTheWaitCountAsTheWaitForPercentiles) {
    RoundTripCounts counts;
    // A round trip above kMaxRoundTripMs counts as that maximum and a negative one as 0. With
    // these two values p50 is rank 1 and p99 rank 2, and with no values any percentile is 0.
    counts.Add(5000);
    counts.Add(-3);
    EXPECT_EQ(counts.Percentile(50), 0);
    EXPECT_EQ(counts.Percentile(99), kMaxRoundTripMs);
    EXPECT_EQ(RoundTripCounts{}.Percentile(50), 0);
}

}  // namespace
}  // namespace kestrun::history
