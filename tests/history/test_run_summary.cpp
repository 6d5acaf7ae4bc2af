// RunSummary keeps a run's figures without its samples. Its report must be the store's for the same
// events at any moment of the run, and asking for it must not disturb what follows: a long,
// varied run (three hosts looped, losses in runs of every length, failed look-ups, gaps in the
// data, a wall clock set back, round trips past the wait) is compared at many points on the way.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "history/HistoryStore.h"
#include "history/ReportFormat.h"
#include "history/RunSummary.h"
#include "history/SessionRecorder.h"

namespace kestrun::history {
namespace {

// A fixed pseudo-random run, the same on every machine.
std::vector<SessionEvent> VariedRun() {
    std::uint64_t state = 0x2545F4914F6CDD1Dull;
    auto next = [&state](std::uint64_t n) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (state >> 33) % n;
    };
    const std::string hosts[] = {"alpha", "beta", "gamma.invalid"};
    std::vector<SessionEvent> events;
    std::int64_t now = 1'780'000'000'000;
    for (int session = 0; session < 60; ++session) {
        const std::string& host = hosts[next(3)];
        if (next(5) == 0) {
            events.emplace_back(LookupFailed{host, EventTime{now, {}}});
            now += 1000;
            continue;
        }
        const IpAddress address = IpAddress::FromV4(Ipv4Address{{127, 0, 0, 1}});
        events.emplace_back(SessionStarted{host, address, EventTime{now, {}}});
        const int requests = static_cast<int>(next(40));
        int burst = 0;  // losses still to come in a row
        for (int i = 0; i < requests; ++i) {
            if (burst == 0 && next(6) == 0) burst = static_cast<int>(1 + next(8));
            const bool lost = burst > 0;
            if (lost) --burst;
            const auto rtt = lost ? 0 : static_cast<std::int32_t>(next(10) == 0 ? 2990 + next(20) : next(200));
            events.emplace_back(RequestDone{i + 1, EventTime{now, {}},
                                            lost ? RequestOutcome::NoReply : RequestOutcome::Reply, rtt,
                                            static_cast<std::uint8_t>(lost ? 0 : 64), host, address});
            now += 1000;
            if (next(50) == 0) now += 6 * 60 * 1000;  // a gap in the data
            if (next(80) == 0) now -= 30 * 1000;      // the wall clock set back
        }
        if (next(4) != 0) events.emplace_back(SessionEnded{EventTime{now, {}}, EndReason::Count});
    }
    return events;
}

std::string Report(const Statistics& stats, const HostNames& names, int threshold) {
    return ReportText(stats, names, threshold) + ReportJson(stats, names, "summary");
}

TEST(RunSummaryTest, MatchesTheStoreAtEveryPointOfAVariedRun) {
    const std::vector<SessionEvent> events = VariedRun();
    for (int threshold : {1, 3, 5}) {
        SCOPED_TRACE("threshold " + std::to_string(threshold));
        HistoryStore store;
        SessionRecorder recorder(store);
        RunSummary summary(threshold);
        std::size_t outagesSeen = 0;
        for (std::size_t i = 0; i < events.size(); ++i) {
            recorder.Record(events[i]);
            summary.Record(events[i]);
            if (i % 37 != 0 && i + 1 != events.size()) continue;
            const Statistics expected = store.Stats(std::nullopt, {}, threshold);
            HostNames names;
            for (std::uint32_t h = 0; h < store.HostCount(); ++h) names.push_back(store.HostText(h));
            ASSERT_EQ(summary.Hosts(), names) << "after event " << i;
            const Statistics got = summary.Stats();
            ASSERT_EQ(got.outages, expected.outages) << "after event " << i;
            ASSERT_EQ(Report(got, summary.Hosts(), threshold), Report(expected, names, threshold))
                << "after event " << i;
            outagesSeen = expected.outages.size();
        }
        EXPECT_GT(outagesSeen, 0u);  // the run reaches outages at every threshold
    }
}

}  // namespace
}  // namespace kestrun::history
