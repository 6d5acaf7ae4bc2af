/*
 * Feeds SessionRecorder a fixed list of session events and checks the samples and sessions it
 * writes to a HistoryStore. Replies and losses become Reply and Timeout samples, and a failed
 * look-up becomes a NotFound sample with no address. Each session ends at its SessionEnded or at a
 * later event of another host, or stays open.
 */
#include <gtest/gtest.h>

#include "history/SessionRecorder.h"

namespace kestrun::history {
namespace {

// Wall time runs 1,000,000 ms ahead of steady time, so each row shows which clock a field came
// from: a request at 1000 gives wallMs 1,001,000 and steadyMs 1000.
EventTime At(std::int64_t ms) {
    EventTime t;
    t.wallMs = 1'000'000 + ms;
    t.steady = std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms));
    return t;
}

IpAddress V4(std::uint8_t last) { return IpAddress::FromV4(Ipv4Address{{127, 0, 0, last}}); }

RequestDone Request(std::int32_t number, std::int64_t ms, bool reply, const std::string& host, std::uint8_t last) {
    RequestDone r;
    r.number = number;
    r.sent = At(ms);
    r.outcome = reply ? RequestOutcome::Reply : RequestOutcome::NoReply;
    // Replies carry 7 ms and TTL 64; losses carry zeros, which the Timeout row keeps as rtt 0.
    r.roundTripMs = reply ? 7 : 0;
    r.ttl = reply ? 64 : 0;
    r.host = host;
    r.address = V4(last);
    return r;
}

TEST(SessionRecorderTest, EventsBecomeSamplesAndSessions) {
    HistoryStore store;
    SessionRecorder recorder(store);
    const SessionEvent events[] = {
        SessionStarted{"localhost", V4(1), At(0)},
        Request(1, 0, true, "localhost", 1),
        Request(2, 1000, false, "localhost", 1),
        SessionEnded{At(4000), EndReason::Count},
        LookupFailed{"nohost.invalid", At(5000)},
        SessionStarted{"loop2", V4(2), At(6000)},
        Request(1, 6000, true, "loop2", 2),
        // A request of a host whose start was not seen opens a session of that host.
        Request(1, 7000, true, "loop3", 3),
    };
    for (const SessionEvent& e : events) recorder.Record(e);

    std::vector<std::tuple<std::string, std::string, std::int64_t, std::int64_t, Outcome, std::int32_t>> got;
    store.ForEachSample(std::nullopt, {}, [&](const HistoryStore::SampleRef& r) {
        got.emplace_back(store.HostText(r.host), std::string(r.address), r.sample.wallMs, r.sample.steadyMs,
                         r.sample.outcome, r.sample.rttMs);
    });
    using Row = std::tuple<std::string, std::string, std::int64_t, std::int64_t, Outcome, std::int32_t>;
    EXPECT_EQ(got, (std::vector<Row>{{"localhost", "127.0.0.1", 1'000'000, 0, Outcome::Reply, 7},
                                     {"localhost", "127.0.0.1", 1'001'000, 1000, Outcome::Timeout, 0},
                                     {"nohost.invalid", "", 1'005'000, 5000, Outcome::NotFound, 0},
                                     {"loop2", "127.0.0.2", 1'006'000, 6000, Outcome::Reply, 7},
                                     {"loop3", "127.0.0.3", 1'007'000, 7000, Outcome::Reply, 7}}));
    const std::vector<SessionInfo> sessions = store.Sessions(std::nullopt, {});
    ASSERT_EQ(sessions.size(), 4u);
    EXPECT_EQ(sessions[0].endWallMs, 1'004'000);
    // The failed look-up forms a session of its own that ends at its own time, 5000, between the
    // first session's end at 4000 and loop2's start.
    EXPECT_EQ(sessions[1].endWallMs, 1'005'000);
    EXPECT_EQ(sessions[2].endWallMs, 1'007'000) << "a session of another host ends the one before";
    // The last session saw no end event, so its end stays -1.
    EXPECT_EQ(sessions[3].endWallMs, -1);
}

}  // namespace
}  // namespace kestrun::history
