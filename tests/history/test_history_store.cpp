/*
 * Checks HistoryStore's queries against plain walks over the same samples. Samples go in through
 * BeginSession and Append, or as text through FillStore, and are read back through Buckets, Stats,
 * ForEachSample and Sessions. Buckets splits a time range into contiguous buckets of counts and
 * round-trip figures, Stats finds outages at a loss threshold, and RunOutages followers updated
 * piece by piece must agree with Stats after every piece. The last test queries from one thread
 * while another appends and checks that each query sees a prefix of the samples.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <thread>

#include "history/HistoryStore.h"
#include "history/RunOutages.h"
#include "tests/history/history_test_util.h"
#include "tests/history/store_fill.h"

namespace kestrun::history {
namespace {

using test_support::FillStore;
using test_support::ParseSteps;

// Steps in the text fall a second apart from `base`. R with a round trip is a reply, T a timeout
// and N a failed look-up, and a "b:" prefix sends a step to host b instead of host a.
void Fill(HistoryStore& store, const std::string& text, std::int64_t base = 0) { FillStore(store, text, base); }

// Replies are derived as requests minus lost, so a failed look-up never counts as a reply. The
// fields follow Bucket's order: bounds, requests, lost, look-ups, replies, min, max and mean.
Bucket Expect(std::int64_t start, std::int64_t end, std::uint64_t requests, std::uint64_t lost, std::uint64_t lookups,
              std::int32_t min, std::int32_t max, double mean) {
    return Bucket{start, end, requests, lost, lookups, requests - lost, min, max, mean};
}

TEST(HistoryStoreTest, BucketsOfAHandWorkedSequence) {
    HistoryStore store;
    // Traced over three buckets of 2000 ms: [0,2000) holds R10 and T; [2000,4000) holds T and R12;
    // [4000,6000) holds R4 and N, which is one request and one failed look-up.
    Fill(store, "R10 T T R12 R4 N");  // at 0, 1000, ... 5000
    const std::vector<Bucket> three = store.Buckets(std::nullopt, {0, 6000}, 3);
    EXPECT_EQ(three, (std::vector<Bucket>{Expect(0, 2000, 2, 1, 0, 10, 10, 10), Expect(2000, 4000, 2, 1, 0, 12, 12, 12),
                                          Expect(4000, 6000, 1, 0, 1, 4, 4, 4)}));
    // Nine seconds in three buckets of 3000 ms: the middle one takes T, R12 and R4, giving min 4,
    // max 12 and mean 8. The last holds only N, so its round-trip fields stay 0.
    const std::vector<Bucket> wide = store.Buckets(std::nullopt, {-1000, 8000}, 3);
    EXPECT_EQ(wide, (std::vector<Bucket>{Expect(-1000, 2000, 2, 1, 0, 10, 10, 10),
                                         Expect(2000, 5000, 3, 1, 0, 4, 12, 8), Expect(5000, 8000, 0, 0, 1, 0, 0, 0)}));
    // An empty range or zero buckets gives no buckets at all, not empty ones.
    EXPECT_TRUE(store.Buckets(std::nullopt, {0, 0}, 3).empty());
    EXPECT_TRUE(store.Buckets(std::nullopt, {0, 6000}, 0).empty());
}

// The same figures by walking every sample: what the summaries must reproduce.
struct Plain {
    std::int64_t wall;
    Outcome outcome;
    std::int32_t rtt;
};

// Counts the half-open range [from, to). A failed look-up is neither a request nor a loss. The
// minimum starts at 0, so it is taken from the first reply rather than compared with that 0. The
// mean is 0 when there are no replies.
Bucket Walk(const std::vector<Plain>& samples, std::int64_t from, std::int64_t to) {
    Bucket b{from, to, 0, 0, 0, 0, 0, 0, 0};
    std::int64_t sum = 0;
    for (const Plain& p : samples) {
        if (p.wall < from || p.wall >= to) continue;
        if (p.outcome == Outcome::NotFound) {
            ++b.lookupsFailed;
            continue;
        }
        ++b.requests;
        if (p.outcome == Outcome::Timeout) {
            ++b.lost;
            continue;
        }
        b.rttMinMs = b.replies == 0 ? p.rtt : std::min(b.rttMinMs, p.rtt);
        b.rttMaxMs = std::max(b.rttMaxMs, p.rtt);
        ++b.replies;
        sum += p.rtt;
    }
    b.rttMeanMs = b.replies > 0 ? static_cast<double>(sum) / static_cast<double>(b.replies) : 0;
    return b;
}

TEST(HistoryStoreTest, BucketsAgreeWithAWalkOverEverySample) {
    // Enough samples for many blocks and every sparse level used; steps of 0 (equal times), of
    // seconds, and now and then a month (beyond what a 32-bit offset in ms holds).
    std::mt19937 random(12345);
    HistoryStore store;
    std::vector<Plain> plain;
    const auto session = store.BeginSession("host", "192.0.2.1", 0);
    std::int64_t t = 1'700'000'000'000;
    for (int i = 0; i < 20000; ++i) {
        const int roll = static_cast<int>(random() % 1000);
        // With roll out of 1000, below 5 jumps a month, from 5 to 99 repeats the last time, and
        // anything else steps 1000 to 1049 ms.
        t += roll < 5 ? 31LL * 24 * 3600 * 1000 : (roll < 100 ? 0 : 1000 + static_cast<int>(random() % 50));
        Sample s;
        s.wallMs = t;
        // Half the wall time, so that the read-back below can tell whether steady time came back
        // as its own field.
        s.steadyMs = t / 2;
        // One roll in ten is a timeout and roll 11 alone a failed look-up, so the two never
        // coincide.
        s.outcome = roll % 10 == 0 ? Outcome::Timeout : (roll == 11 ? Outcome::NotFound : Outcome::Reply);
        s.rttMs = s.outcome == Outcome::Reply ? static_cast<std::int32_t>(random() % 3001) : 0;
        s.ttl = s.outcome == Outcome::Reply ? 64 : 0;
        store.Append(session, s);
        plain.push_back({t, s.outcome, s.rttMs});
    }
    const std::int64_t first = plain.front().wall, last = plain.back().wall;
    for (int q = 0; q < 300; ++q) {
        // Range ends are drawn from 5 s before the first sample to 5 s after the last, so some
        // ranges reach past the data.
        std::int64_t a =
            first - 5000 + static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(last - first + 10000));
        std::int64_t b =
            first - 5000 + static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(last - first + 10000));
        // Every third query is at most 400 s long.
        if (q % 3 == 0) b = a + static_cast<std::int64_t>(random() % 400'000);  // short ranges: within cells
        if (a > b) std::swap(a, b);
        // An empty range would give no buckets (see the first test), and the size assertion below
        // would fail.
        if (a == b) ++b;
        const int count = 1 + static_cast<int>(random() % 40);
        const std::vector<Bucket> got = store.Buckets(std::nullopt, {a, b}, count);
        ASSERT_EQ(got.size(), static_cast<std::size_t>(count));
        for (const Bucket& bucket : got) {
            // Each bucket is walked over its own bounds, so only the figures are checked here;
            // that the bounds tile the range is checked in the next test.
            const Bucket want = Walk(plain, bucket.startMs, bucket.endMs);
            ASSERT_EQ(bucket.requests, want.requests) << "query " << q;
            ASSERT_EQ(bucket.lost, want.lost) << "query " << q;
            ASSERT_EQ(bucket.lookupsFailed, want.lookupsFailed) << "query " << q;
            ASSERT_EQ(bucket.rttMinMs, want.rttMinMs) << "query " << q;
            ASSERT_EQ(bucket.rttMaxMs, want.rttMaxMs) << "query " << q;
            ASSERT_DOUBLE_EQ(bucket.rttMeanMs, want.rttMeanMs) << "query " << q;
        }
    }
    // Every sample comes back as it went in, also those a month after the one before.
    std::size_t i = 0;
    // An empty range stands for all samples, and they come back in the order appended.
    store.ForEachSample(std::nullopt, {}, [&](const HistoryStore::SampleRef& ref) {
        ASSERT_LT(i, plain.size());
        EXPECT_EQ(ref.sample.wallMs, plain[i].wall);
        EXPECT_EQ(ref.sample.steadyMs, plain[i].wall / 2);
        EXPECT_EQ(ref.sample.outcome, plain[i].outcome);
        EXPECT_EQ(ref.sample.rttMs, plain[i].rtt);
        ++i;
    });
    EXPECT_EQ(i, plain.size());
}

// The timeline's views of a run pinged once a second: the whole run at several widths, zoomed in
// until most columns are empty, and ranges across a month's gap, a burst of equal times, the ends
// of the data and beyond them. Every bucket of every view is checked against a walk over the
// samples it covers, for one host and for both hosts together.
TEST(HistoryStoreTest, BucketViewsAgreeWithAWalkOverTheirSamples) {
    struct Entry {
        std::int64_t wall;
        std::uint32_t host;
        Outcome outcome;
        std::int32_t rtt;
    };
    std::mt19937 random(2026);
    HistoryStore store;
    // Time never decreases while filling, so the walk can find a range's start by binary search.
    std::vector<Entry> entries;  // in send-time order
    const HistoryStore::SessionHandle sessions[] = {store.BeginSession("a", "192.0.2.1", 0),
                                                    store.BeginSession("b", "192.0.2.2", 0)};
    const std::int64_t start = 1'780'000'000'000;
    const std::int64_t gapAt = 30'000;    // a month without samples after this many
    const std::int64_t burstAt = 41'000;  // then 300 samples sent at the same time
    const int count = 50'007;             // not a whole number of cells or blocks
    std::int64_t t = start;
    for (int i = 0; i < count; ++i) {
        if (i == gapAt) t += 31LL * 24 * 3600 * 1000;
        // Inside the burst time is not advanced, giving 300 samples with equal wall times.
        if (i < burstAt || i >= burstAt + 300) t += 1000 + static_cast<std::int64_t>(random() % 20);
        // Every seventh sample, counting from the fourth, goes to host b and the rest to host a.
        const std::uint32_t host = i % 7 == 3 ? 1 : 0;
        const int roll = static_cast<int>(random() % 100);
        Sample s;
        s.wallMs = t;
        s.steadyMs = t - start;
        s.outcome = roll < 4 ? Outcome::Timeout : (roll == 4 ? Outcome::NotFound : Outcome::Reply);
        // About one reply in 500 gets an extra 2000 ms, so maxima differ from the common 5 to 44
        // ms.
        s.rttMs = s.outcome == Outcome::Reply
                      ? 5 + static_cast<std::int32_t>(random() % 40) + (random() % 500 == 0 ? 2000 : 0)
                      : 0;
        s.ttl = s.outcome == Outcome::Reply ? 64 : 0;
        store.Append(sessions[host], s);
        entries.push_back({t, host, s.outcome, s.rttMs});
    }
    const std::int64_t first = entries.front().wall;
    const std::int64_t last = entries.back().wall;
    // This is the last sample before the month's jump.
    const std::int64_t gapFrom = entries[gapAt - 1].wall;
    const std::int64_t burst = entries[burstAt].wall;

    // The samples of [from, to) of the chosen host, one by one.
    const auto walk = [&](HostFilter host, std::int64_t from, std::int64_t to) {
        Bucket b{from, to, 0, 0, 0, 0, 0, 0, 0};
        std::int64_t sum = 0;
        auto it = std::lower_bound(entries.begin(), entries.end(), from,
                                   [](const Entry& e, std::int64_t v) { return e.wall < v; });
        for (; it != entries.end() && it->wall < to; ++it) {
            // An empty filter takes both hosts.
            if (host && it->host != *host) continue;
            if (it->outcome == Outcome::NotFound) {
                ++b.lookupsFailed;
                continue;
            }
            ++b.requests;
            if (it->outcome == Outcome::Timeout) {
                ++b.lost;
                continue;
            }
            b.rttMinMs = b.replies == 0 ? it->rtt : std::min(b.rttMinMs, it->rtt);
            b.rttMaxMs = std::max(b.rttMaxMs, it->rtt);
            ++b.replies;
            sum += it->rtt;
        }
        b.rttMeanMs = b.replies > 0 ? static_cast<double>(sum) / static_cast<double>(b.replies) : 0;
        return b;
    };

    struct View {
        const char* name;
        std::int64_t from;
        std::int64_t to;
        int columns;
    };
    // The last view spreads 101 ms over 500 columns, so most buckets are narrower than a
    // millisecond and still must number 500.
    const View views[] = {
        {"whole run, 930 columns", first, last + 1, 930},
        {"whole run, 1000 columns", first, last + 1, 1000},
        {"whole run, one column", first, last + 1, 1},
        {"whole run with margins", first - 3'600'000, last + 3'600'000, 777},
        {"before the gap", first, gapFrom + 1, 930},
        {"across the gap", gapFrom - 600'000, gapFrom + 31LL * 24 * 3600 * 1000 + 600'000, 930},
        {"last hour", last - 3'600'000, last, 930},
        {"a minute: most columns empty", burst - 30'000, burst + 30'000, 930},
        {"the burst alone", burst, burst + 1, 3},
        {"an odd stretch", first + 12'345'678, first + 23'456'789, 613},
        {"before the data", first - 10'000'000, first, 50},
        {"after the data", last + 1, last + 10'000'000, 50},
        {"more columns than milliseconds", last - 100, last + 1, 500},
    };
    const std::optional<std::uint32_t> hosts[] = {std::nullopt, 0u, 1u};
    for (const View& v : views) {
        for (const HostFilter host : hosts) {
            const std::vector<Bucket> got = store.Buckets(host, {v.from, v.to}, v.columns);
            ASSERT_EQ(got.size(), static_cast<std::size_t>(v.columns)) << v.name;
            std::uint64_t covered = 0;
            for (std::size_t k = 0; k < got.size(); ++k) {
                const Bucket want = walk(host, got[k].startMs, got[k].endMs);
                SCOPED_TRACE(testing::Message() << v.name << ", host " << (host ? int(*host) : -1) << ", bucket " << k);
                // Buckets are contiguous: the first starts at `from`, and each later one starts
                // where the one before it ends.
                ASSERT_EQ(got[k].startMs, k == 0 ? v.from : got[k - 1].endMs);
                ASSERT_EQ(got[k].requests, want.requests);
                ASSERT_EQ(got[k].lost, want.lost);
                ASSERT_EQ(got[k].lookupsFailed, want.lookupsFailed);
                ASSERT_EQ(got[k].replies, want.replies);
                ASSERT_EQ(got[k].rttMinMs, want.rttMinMs);
                ASSERT_EQ(got[k].rttMaxMs, want.rttMaxMs);
                ASSERT_DOUBLE_EQ(got[k].rttMeanMs, want.rttMeanMs);
                covered += got[k].requests + got[k].lookupsFailed;
            }
            EXPECT_EQ(got.back().endMs, v.to) << v.name;
            const Bucket whole = walk(host, v.from, v.to);
            // Together with the end check above, this shows that every sample of the range lands
            // in exactly one bucket.
            EXPECT_EQ(covered, whole.requests + whole.lookupsFailed) << v.name;
        }
    }
}

TEST(HistoryStoreTest, OneHostOrAll) {
    HistoryStore store;
    // Host a gets R10 at 0, T at 2000 and R20 at 4000; host b gets R30, T and R40 at 1000, 3000
    // and 5000.
    Fill(store, "R10 b:R30 T b:T R20 b:R40");
    const auto a = store.FindHost("a");
    const auto b = store.FindHost("b");
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(store.FindHost("c"));
    EXPECT_EQ(store.HostText(*b), "b");
    EXPECT_EQ(store.Buckets(a, {0, 6000}, 1), (std::vector<Bucket>{Expect(0, 6000, 3, 1, 0, 10, 20, 15)}));
    EXPECT_EQ(store.Buckets(b, {0, 6000}, 1), (std::vector<Bucket>{Expect(0, 6000, 3, 1, 0, 30, 40, 35)}));
    // Both hosts together give six requests and two lost, with mean (10+20+30+40)/4 = 25.
    EXPECT_EQ(store.Buckets(std::nullopt, {0, 6000}, 1), (std::vector<Bucket>{Expect(0, 6000, 6, 2, 0, 10, 40, 25)}));
    EXPECT_EQ(store.SampleCount(a), 3u);
    EXPECT_EQ(store.SampleCount(), 6u);

    std::vector<std::pair<std::uint32_t, std::int64_t>> order;
    // The half-open range [1000, 5000) leaves out the samples at 0 and 5000 and interleaves the
    // hosts by time.
    store.ForEachSample(std::nullopt, {1000, 5000},
                        [&](const HistoryStore::SampleRef& ref) { order.emplace_back(ref.host, ref.sample.wallMs); });
    EXPECT_EQ(order,
              (std::vector<std::pair<std::uint32_t, std::int64_t>>{{*b, 1000}, {*a, 2000}, {*b, 3000}, {*a, 4000}}));
}

TEST(HistoryStoreTest, StatsFindOutagesAcrossTheRangeEdgesAndSessions) {
    HistoryStore store;
    // Host a: a run of losses over a session boundary and a failed look-up, 1000..6000.
    Fill(store, "R10 T T | T N T R12 R14");
    const Statistics whole = store.Stats(std::nullopt, {}, 3);
    ASSERT_EQ(whole.outages.size(), 1u);
    // The outage counts five lost, the failed look-up at 4000 among them, while the seven requests
    // leave it out. The last two fields read open and clipped.
    EXPECT_EQ(whole.outages[0], (Outage{0, 1000, 6000, 5, false, false}));
    EXPECT_EQ(whole.lookupsFailed, 1u);
    EXPECT_EQ(whole.requests, 7u);
    EXPECT_DOUBLE_EQ(whole.jitterMs, 2.0);  // 12 -> 14; 10 is in another session

    // The range starts inside the run: the losses before it still count towards the threshold.
    const Statistics late = store.Stats(std::nullopt, {4000, 100000}, 3);
    ASSERT_EQ(late.outages.size(), 1u);
    // The run reaches the threshold before 4000, so the part inside the range is still an outage:
    // N and T make two lost, and the outage is marked clipped.
    EXPECT_EQ(late.outages[0], (Outage{0, 4000, 6000, 2, false, true}));
    // The range ends inside it: the reply after the range ends it there, clipped.
    const Statistics early = store.Stats(std::nullopt, {0, 2500}, 3);
    ASSERT_EQ(early.outages.size(), 1u);
    // Only the timeouts at 1000 and 2000 lie before 2500, and the outage end is cut to the range
    // end.
    EXPECT_EQ(early.outages[0], (Outage{0, 1000, 2500, 2, false, true}));
    // Threshold six: scattered loss only.
    EXPECT_TRUE(store.Stats(std::nullopt, {}, 6).outages.empty());
}

TEST(HistoryStoreTest, OpenOutageAtTheEndOfTheData) {
    HistoryStore store;
    Fill(store, "R1 T T T");
    const Statistics s = store.Stats(std::nullopt, {}, 3);
    ASSERT_EQ(s.outages.size(), 1u);
    // The outage still runs at the end of the data, so it is open. Its end of 6000 matches the
    // extent's end below, although the last sample was sent at 3000.
    EXPECT_EQ(s.outages[0], (Outage{0, 1000, 6000, 3, true, false}));
    const auto extent = store.Extent();
    ASSERT_TRUE(extent);
    EXPECT_EQ(extent->from, 0);
    EXPECT_EQ(extent->to, 6000);
}

TEST(HistoryStoreTest, ClockSetBackKeepsTheTimelineOrdered) {
    HistoryStore store;
    const auto session = store.BeginSession("a", "10.0.0.1", 10'000);
    for (std::int64_t t : {10'000, 11'000, 5'000, 12'000}) {
        Sample s;
        s.wallMs = s.steadyMs = t;
        s.outcome = Outcome::Reply;
        s.rttMs = 1;
        store.Append(session, s);
    }
    std::vector<std::int64_t> times;
    store.ForEachSample(std::nullopt, {}, [&](const HistoryStore::SampleRef& r) { times.push_back(r.sample.wallMs); });
    // A sample dated before the one appended before it takes that earlier sample's time, so 5000
    // is stored as 11000.
    EXPECT_EQ(times, (std::vector<std::int64_t>{10'000, 11'000, 11'000, 12'000}));
}

// The outages followed piece by piece are those a walk over the whole run finds, after every
// piece: runs of losses that go on across updates, reach the threshold later, end at a gap or at a
// reply, a failed look-up inside a run, and a second host. A follower made late catches up.
TEST(HistoryStoreTest, RunOutagesFollowTheWholeRunPieceByPiece) {
    const char* const pieces[] = {"R10 T T",           "T T", "R12 ~ T T T", "b:T b:T a:R5 b:T b:T",
                                  "N T T T T R9 b:R1", "T",   "T T"};
    HistoryStore store;
    std::map<int, std::vector<RunOutages>> followers;  // threshold -> one per host
    std::int64_t base = 0;
    for (const char* piece : pieces) {
        Fill(store, piece, base);
        // The next piece starts a second after this piece's last step.
        base += ParseSteps(piece).back().sample.wallMs + 1000;
        for (int threshold : {1, 3, 5}) {
            std::vector<RunOutages>& f = followers[threshold];
            while (f.size() < store.HostCount()) f.emplace_back(static_cast<std::uint32_t>(f.size()), threshold);
            for (std::uint32_t host = 0; host < store.HostCount(); ++host) {
                f[host].Update(store);
                // A follower made now must reach the same outages in one Update as the one updated
                // after every piece.
                RunOutages late(host, threshold);
                late.Update(store);
                // A full Stats walk for one host is the reference.
                const std::vector<Outage> walked = store.Stats(host, {}, threshold).outages;
                EXPECT_EQ(f[host].Outages(), walked)
                    << "after \"" << piece << "\", host " << host << ", threshold " << threshold;
                EXPECT_EQ(late.Outages(), walked) << "late, after \"" << piece << "\"";
            }
        }
    }
    // The case is not empty: at threshold three host a has three closed outages and one still open,
    // whose run began two updates before it reached the threshold.
    const std::vector<Outage> a = followers[3][0].Outages();
    ASSERT_EQ(a.size(), 4u);
    EXPECT_TRUE(a.back().open);
    EXPECT_EQ(followers[3][1].Outages().size(), 1u);
}

TEST(HistoryStoreTest, SessionsKeepHostAddressAndEnds) {
    HistoryStore store;
    const auto first = store.BeginSession("example.invalid", "192.0.2.7", 1000);
    store.EndSession(first, 9000);
    store.AppendLookupFailure("example.invalid", 12'000, 12'000);
    const auto third = store.BeginSession("example.invalid", "2001:db8::1", 20'000);
    (void)third;
    // The failed look-up forms a session of its own, with no address, starting and ending at
    // 12000.
    const std::vector<SessionInfo> sessions = store.Sessions(std::nullopt, {});
    ASSERT_EQ(sessions.size(), 3u);
    EXPECT_EQ(sessions[0].addressText, "192.0.2.7");
    EXPECT_EQ(sessions[0].endWallMs, 9000);
    EXPECT_EQ(sessions[1].addressText, "");
    EXPECT_EQ(sessions[1].endWallMs, 12'000);
    EXPECT_EQ(sessions[2].addressText, "2001:db8::1");
    EXPECT_EQ(sessions[2].endWallMs, -1);
    // Three sessions under one host name count as one host.
    EXPECT_EQ(store.HostCount(), 1u);
    // Only the look-up's session overlaps [10000, 15000): the first ended at 9000 and the third
    // starts at 20000.
    const std::vector<SessionInfo> middle = store.Sessions(std::nullopt, {10'000, 15'000});
    ASSERT_EQ(middle.size(), 1u);
    EXPECT_EQ(middle[0].startWallMs, 12'000);
    // The session still open is marked by an end of -1 and overlaps any range past its start.
    EXPECT_EQ(store.Sessions(std::nullopt, {10'000, 25'000}).size(), 2u);  // and the one still open
}

TEST(HistoryStoreTest, ReadersSeeAConsistentPrefixWhileAnotherThreadAppends) {
    HistoryStore store;
    constexpr int kSamples = 60'000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        const auto session = store.BeginSession("a", "127.0.0.1", 0);
        for (int i = 0; i < kSamples; ++i) {
            Sample s;
            s.wallMs = s.steadyMs = i * 10LL;
            s.outcome = i % 7 == 0 ? Outcome::Timeout : Outcome::Reply;
            s.rttMs = i % 3000;
            store.Append(session, s);
        }
        done = true;
    });
    std::uint64_t lastSeen = 0;
    int queries = 0;
    // At least five queries run, even if the writer finishes first.
    while (!done.load() || queries < 5) {
        const std::vector<Bucket> buckets = store.Buckets(std::nullopt, {0, kSamples * 10LL}, 50);
        std::uint64_t seen = 0, lost = 0;
        for (const Bucket& b : buckets) {
            seen += b.requests;
            lost += b.lost;
        }
        // A prefix of the samples: all of the first `seen`, one lost in every seven from the first.
        ASSERT_GE(seen, lastSeen);
        // Samples 0, 7, 14 and so on are lost, so a prefix of n samples has (n+6)/7 losses; n = 8
        // gives samples 0 and 7, which is 2. A count that is not a prefix would break this.
        ASSERT_EQ(lost, (seen + 6) / 7);
        lastSeen = seen;
        ++queries;
    }
    writer.join();
    EXPECT_EQ(store.Stats(std::nullopt, {}).requests, static_cast<std::uint64_t>(kSamples));
}

}  // namespace
}  // namespace kestrun::history
