// The whole run's figures kept up to date sample by sample against those of a walk over the run.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "history/HistorySnapshot.h"
#include "history/RunFigures.h"
#include "tests/history/store_fill.h"

namespace kestrun::history {
namespace {

using test_support::FillStore;
using test_support::OpenSessions;
using test_support::ParseSteps;

// Every figure, exactly (the means and shares too: the same sums divided the same way).
void ExpectSameFigures(const Statistics& got, const Statistics& want, const std::string& where) {
    SCOPED_TRACE(where);
    EXPECT_EQ(got.range.from, want.range.from);
    EXPECT_EQ(got.range.to, want.range.to);
    EXPECT_EQ(got.requests, want.requests);
    EXPECT_EQ(got.replies, want.replies);
    EXPECT_EQ(got.lost, want.lost);
    EXPECT_EQ(got.lookupsFailed, want.lookupsFailed);
    EXPECT_EQ(got.lossPercent, want.lossPercent);
    EXPECT_EQ(got.hasRoundTrip, want.hasRoundTrip);
    EXPECT_EQ(got.rttMinMs, want.rttMinMs);
    EXPECT_EQ(got.rttMeanMs, want.rttMeanMs);
    EXPECT_EQ(got.rttMaxMs, want.rttMaxMs);
    EXPECT_EQ(got.rttP50Ms, want.rttP50Ms);
    EXPECT_EQ(got.rttP95Ms, want.rttP95Ms);
    EXPECT_EQ(got.rttP99Ms, want.rttP99Ms);
    EXPECT_EQ(got.hasJitter, want.hasJitter);
    EXPECT_EQ(got.jitterMs, want.jitterMs);
    EXPECT_EQ(got.outages, want.outages);
    EXPECT_EQ(got.downtimeMs, want.downtimeMs);
    EXPECT_EQ(got.longestOutageMs, want.longestOutageMs);
    EXPECT_EQ(got.hasPeriod, want.hasPeriod);
    EXPECT_EQ(got.periodStartMs, want.periodStartMs);
    EXPECT_EQ(got.periodEndMs, want.periodEndMs);
    EXPECT_EQ(got.availabilityPercent, want.availabilityPercent);
}

// Runs fed piece by piece; sessions go on across pieces unless a piece starts a new one. After
// every piece the figures followed from the start, figures made late (catching up at once) and
// figures whose threshold changes every piece (made anew) all equal the walk, for every host alone
// and all together.
TEST(RunFigures, EqualTheWalkAfterEveryPiece) {
    struct Run {
        const char* name;
        std::vector<const char*> pieces;
    };
    const Run runs[] = {
        {"empty pieces then replies", {"", "R10 R12", "R11 R300 R2"}},
        {"an outage still open at the end", {"R10 T T", "T T", "T"}},
        {"outages ending at replies, gaps and look-ups",
         {"R10 T T", "T T", "R12 ~ T T T", "N T T T T R9", "T", "T T R3000 R0"}},
        {"sessions break the jitter pairs", {"R10 R20 | R5 T R7", "R40", "| R1 R2 R4 | R100", "R90 T T T T T R80"}},
        {"several hosts interleaved",
         {"a:R5 b:R7 a:T b:T", "b:T b:T a:R5 b:T b:T c:N", "N c:N b:R1 a:R2 | a:R3 b:R9", "c:R4 c:T ~ b:T"}},
        {"only failed look-ups", {"N N", "N", "b:N"}},
        {"many values for the percentiles",
         {"R1 R2 R3 R4 R5 R6 R7 R8 R9 R10 R11 R12 R13 R14 R15 R16 R17 R18 R19 R20",
          "R100 R100 R100 R2 R2 R2 R2 R2 R2 R2 R2 R2 R2 R2 R2 R2 R2 R2 R2 R2 R2 R2 R2 R2 R2 R2",
          "R2999 R2998 R1 R0 R0 R0"}},
    };
    for (const Run& run : runs) {
        HistoryStore store;
        OpenSessions open;
        std::map<int, RunFigures> followed;
        RunFigures switching;
        std::int64_t base = 0;
        int turn = 0;
        for (const char* piece : run.pieces) {
            FillStore(store, piece, base, open);
            const auto steps = ParseSteps(piece);
            base += (steps.empty() ? 0 : steps.back().sample.wallMs) + 1000;
            for (int threshold : {1, 3, 5}) {
                auto it = followed.try_emplace(threshold, threshold).first;
                it->second.Update(store, threshold);
                RunFigures late(threshold);
                late.Update(store, threshold);
                const std::string where =
                    std::string(run.name) + ", after \"" + piece + "\", threshold " + std::to_string(threshold);
                ExpectSameFigures(it->second.Of(std::nullopt), store.Stats(std::nullopt, {}, threshold),
                                  where + ", every host");
                ExpectSameFigures(late.Of(std::nullopt), store.Stats(std::nullopt, {}, threshold), where + ", late");
                for (std::uint32_t host = 0; host <= store.HostCount(); ++host) {
                    // One past the last host: an id the store does not know has no figures.
                    ExpectSameFigures(it->second.Of(host), store.Stats(host, {}, threshold),
                                      where + ", host " + std::to_string(host));
                }
            }
            const int threshold = 1 + 2 * (turn++ % 3);
            switching.Update(store, threshold);
            EXPECT_EQ(switching.Threshold(), threshold);
            ExpectSameFigures(switching.Of(std::nullopt), store.Stats(std::nullopt, {}, threshold),
                              std::string(run.name) + ", switching to threshold " + std::to_string(threshold));
        }
    }
}

// The cases are not empty: the open outage and the interleaved hosts give what they should.
TEST(RunFigures, TheTableHoldsWhatItMeans) {
    HistoryStore store;
    OpenSessions open;
    FillStore(store, "R10 T T", 0, open);
    FillStore(store, "T T", 3000, open);
    RunFigures figures(3);
    figures.Update(store, 3);
    Statistics s = figures.Of(0);
    ASSERT_EQ(s.outages.size(), 1u);
    EXPECT_TRUE(s.outages[0].open);
    EXPECT_EQ(s.outages[0].lost, 4u);
    FillStore(store, "R4 R8 R2", 5000, open);
    figures.Update(store, 3);
    s = figures.Of(0);
    ASSERT_EQ(s.outages.size(), 1u);
    EXPECT_FALSE(s.outages[0].open);
    EXPECT_EQ(s.outages[0].endMs, 5000);
    // Pairs of one session across the pieces: 10 and 4 (the losses between do not break it), 4 and
    // 8, 8 and 2.
    EXPECT_TRUE(s.hasJitter);
    EXPECT_DOUBLE_EQ(s.jitterMs, (6.0 + 4.0 + 6.0) / 3.0);
    EXPECT_EQ(s.rttP50Ms, 4);
    EXPECT_EQ(s.rttP99Ms, 10);
}

// The snapshot's whole-run figures come from the figures followed round after round, and its loss
// over the last minute and hour from the bucket query: both as the walks give them.
TEST(RunFigures, TheSnapshotTakesTheFollowedFigures) {
    HistoryStore store;
    OpenSessions open;
    RunFigures figures;
    std::int64_t base = 0;
    for (const char* piece : {"a:R5 b:T a:T", "b:R3 a:T a:T a:T N", "~ a:R9 b:T b:T b:T", "a:R1 b:R2"}) {
        FillStore(store, piece, base, open);
        base += ParseSteps(piece).back().sample.wallMs + 1000;
        for (const char* host : {"a", "b", ""}) {
            const HistorySnapshot s = TakeHistorySnapshot(store, host, 3, base, figures);
            const HostFilter filter = HostFilterOf(store, host);
            const std::string where = std::string("after \"") + piece + "\", host \"" + host + "\"";
            ExpectSameFigures(s.all, store.Stats(std::nullopt, {}, 3), where + ", all");
            ExpectSameFigures(s.run, store.Stats(filter, {}, 3), where + ", run");
            for (const auto& [got, range] : {std::pair{&s.hour, TimeRange{base - 3'600'000, base + 1}},
                                             std::pair{&s.minute, TimeRange{base - 60'000, base + 1}}}) {
                const Statistics want = store.Stats(filter, range, 3);
                EXPECT_EQ(got->requests, want.requests) << where;
                EXPECT_EQ(got->lost, want.lost) << where;
                EXPECT_EQ(got->lookupsFailed, want.lookupsFailed) << where;
                EXPECT_EQ(got->lossPercent, want.lossPercent) << where;
            }
        }
    }
}

}  // namespace
}  // namespace kestrun::history
