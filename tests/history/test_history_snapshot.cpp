// The snapshot the history window, the alerts and the tray line are made of, taken from a store
// without any display.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "history/HistorySnapshot.h"

namespace kestrun::history {
namespace {

constexpr WallMs T0 = 1'780'000'000'000;

// One sample per entry, a second apart from `start`: a round trip, or -1 for no reply.
void Fill(HistoryStore& store, const std::string& host, const std::vector<int>& rtts, WallMs start = T0) {
    const auto session = store.BeginSession(host, "192.0.2.7", start);
    for (std::size_t i = 0; i < rtts.size(); ++i) {
        Sample s;
        s.wallMs = start + static_cast<WallMs>(i) * 1000;
        s.steadyMs = s.wallMs;
        s.outcome = rtts[i] < 0 ? Outcome::Timeout : Outcome::Reply;
        s.rttMs = std::max(rtts[i], 0);
        s.ttl = rtts[i] < 0 ? 0 : 64;
        store.Append(session, s);
    }
}

// What is said first about the host, with a session running or not, from the full snapshot and
// from the tray's own look: both must agree, since the window and the tray show them side by side.
TEST(HistorySnapshot, TheStatusOfTheHost) {
    using K = HostStatus::Kind;
    struct Case {
        const char* name;
        std::vector<int> rtts;
        int threshold;
        K running;
        WallMs since;  // of Down and NoReply
    };
    const Case cases[] = {
        {"no samples", {}, 3, K::NoSamples, 0},
        {"a reply last", {10, -1, -1, 12}, 3, K::Replying, 0},
        {"losses short of an outage", {10, -1, 11, -1, -1}, 3, K::NoReply, T0 + 3000},
        {"an outage", {10, -1, -1, -1}, 3, K::Down, T0 + 1000},
        {"the same run under a higher threshold", {10, -1, -1, -1}, 4, K::NoReply, T0 + 1000},
        {"an outage that ended", {10, -1, -1, -1, 9}, 3, K::Replying, 0},
    };
    for (const Case& c : cases) {
        HistoryStore store;
        if (!c.rtts.empty()) Fill(store, "gw.invalid", c.rtts);
        const WallMs now = T0 + static_cast<WallMs>(c.rtts.size()) * 1000;
        std::vector<RunOutages> followers;
        const HistorySnapshot full = TakeHistorySnapshot(store, "gw.invalid", c.threshold, now);
        const HistorySnapshot tray = TakeTraySnapshot(store, "gw.invalid", c.threshold, now, followers);
        for (const HistorySnapshot* s : {&full, &tray}) {
            const HostStatus running = StatusOf(*s, true);
            EXPECT_EQ(running.kind, c.running) << c.name;
            if (c.running == K::Down || c.running == K::NoReply) {
                EXPECT_EQ(running.since, c.since) << c.name;
            }
            // Without a session nothing is news: idle, unless there is nothing at all.
            EXPECT_EQ(StatusOf(*s, false).kind, c.rtts.empty() ? K::NoSamples : K::Idle) << c.name;
        }
    }
}

// The ledger's and the alerts' outages are those of the host asked for, by name; a host the store
// does not know has none, and an empty name means every host.
TEST(HistorySnapshot, OutagesByHost) {
    HistoryStore store;
    Fill(store, "a.invalid", {5, -1, -1, -1, 5});
    Fill(store, "b.invalid", {7, -1, -1, -1, -1, 7}, T0 + 500);
    const HistorySnapshot s = TakeHistorySnapshot(store, "b.invalid", 3, T0 + 10'000);
    ASSERT_EQ(s.hosts, (std::vector<std::string>{"a.invalid", "b.invalid"}));
    const std::vector<Outage> a = OutagesOf(s, "a.invalid");
    const std::vector<Outage> b = OutagesOf(s, "b.invalid");
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(a[0].lost, 3u);
    EXPECT_EQ(b[0].lost, 4u);
    EXPECT_EQ(b[0].startMs, T0 + 1500);
    EXPECT_EQ(OutagesOf(s, "").size(), 2u);
    EXPECT_TRUE(OutagesOf(s, "c.invalid").empty());
    // The figures are the chosen host's only.
    EXPECT_EQ(s.run.outages.size(), 1u);
    EXPECT_EQ(s.run.requests, 6u);
    // An unknown host is no host of the store, not every host.
    const HistorySnapshot unknown = TakeHistorySnapshot(store, "c.invalid", 3, T0 + 10'000);
    EXPECT_FALSE(unknown.any);
    EXPECT_EQ(unknown.run.requests, 0u);
}

// The tray's look follows the outages sample by sample: samples added later are taken on the next
// look, a host added later gets a follower of its own, and a new threshold counts anew.
TEST(HistorySnapshot, TheTraysLookFollowsTheStore) {
    HistoryStore store;
    std::vector<RunOutages> followers;
    Fill(store, "a.invalid", {5, -1, -1});
    HistorySnapshot s = TakeTraySnapshot(store, "a.invalid", 3, T0 + 3000, followers, true);
    EXPECT_TRUE(s.run.outages.empty());
    Fill(store, "a.invalid", {-1, -1, 5}, T0 + 3000);
    Fill(store, "b.invalid", {-1, -1, -1, -1}, T0 + 3500);
    s = TakeTraySnapshot(store, "a.invalid", 3, T0 + 6000, followers, true);
    ASSERT_EQ(followers.size(), 2u);
    ASSERT_EQ(s.run.outages.size(), 1u);
    EXPECT_EQ(s.run.outages[0].lost, 4u);
    EXPECT_FALSE(s.run.outages[0].open);
    // withOutages: every host's, oldest first, with the names to find them by.
    EXPECT_EQ(s.hosts, (std::vector<std::string>{"a.invalid", "b.invalid"}));
    ASSERT_EQ(s.all.outages.size(), 2u);
    EXPECT_LT(s.all.outages[0].startMs, s.all.outages[1].startMs);
    EXPECT_TRUE(OutagesOf(s, "b.invalid").front().open);
    // At 5 only b's run of four is short of an outage too.
    s = TakeTraySnapshot(store, "a.invalid", 5, T0 + 6000, followers, true);
    EXPECT_TRUE(s.run.outages.empty());
    EXPECT_TRUE(s.all.outages.empty());
    EXPECT_EQ(followers[0].Threshold(), 5);
}

}  // namespace
}  // namespace kestrun::history
