// The live formats' summary is tallied as the samples come instead of from a store of every
// sample: for the same events it must print exactly what the store's statistics printed. Each run
// of the table goes through the real LiveOutput (CSV: the report on the error stream; JSON: the
// last object) and through a HistoryStore fed by a SessionRecorder, whose report is the reference.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/LiveFormat.h"
#include "history/HistoryStore.h"
#include "history/ReportFormat.h"
#include "history/SessionRecorder.h"

namespace kestrun {
namespace {

constexpr std::int64_t kT0 = 1'780'000'000'000;  // a June 2026 morning, ms since 1970 UTC

// Builds a run's events: sessions of requests, one a second unless told otherwise.
class Run {
public:
    // Begins a session on 127.0.0.last; number_ goes back to zero so its requests count from 1,
    // and the start takes the current time without moving the clock, so the first request shares
    // it.
    Run& Start(const std::string& host, std::uint8_t last = 1) {
        host_ = host;
        address_ = IpAddress::FromV4(Ipv4Address{{127, 0, 0, last}});
        number_ = 0;
        events_.push_back(SessionStarted{host, address_, Time()});
        return *this;
    }
    // Replies with these round trips (ms), a second apart.
    Run& Replies(std::initializer_list<std::int32_t> rtts) {
        // Each request moves the clock 1000 ms after it is stamped, so replies {3, 5} are sent at
        // kT0 and kT0 + 1000 and the next event comes at kT0 + 2000.
        for (std::int32_t rtt : rtts) Request(RequestOutcome::Reply, rtt);
        return *this;
    }
    Run& Lost(int n) {
        // A lost request has round trip 0 and TTL 0, and still takes a second.
        for (int i = 0; i < n; ++i) Request(RequestOutcome::NoReply, 0);
        return *this;
    }
    Run& End(EndReason reason = EndReason::Count) {
        // The end is stamped at the current time and does not move the clock, so a following Start
        // has the same time.
        events_.push_back(SessionEnded{Time(), reason});
        return *this;
    }
    Run& LookupFails(const std::string& host) {
        // A failed look-up takes a second of its own and names its host without touching host_ or
        // address_.
        events_.push_back(LookupFailed{host, Time()});
        now_ += 1000;
        return *this;
    }
    // The next requests name another host with no SessionStarted before them (a recorder that
    // joined late).
    Run& Joins(const std::string& host, std::uint8_t last) {
        // Neither resets number_ nor records an event, so the numbering carries on from the
        // previous host's requests.
        host_ = host;
        address_ = IpAddress::FromV4(Ipv4Address{{127, 0, 0, last}});
        return *this;
    }
    // Moves the wall clock (a clock set back, a gap in the data).
    Run& Shift(std::int64_t ms) {
        // A negative ms sets the clock back, so the next event is stamped earlier than the one
        // before it.
        now_ += ms;
        return *this;
    }
    const std::vector<SessionEvent>& Events() const { return events_; }

private:
    // Stamps with now_ as the first member; the second is value-initialised by {}.
    EventTime Time() const { return EventTime{now_, {}}; }
    void Request(RequestOutcome outcome, std::int32_t rtt) {
        RequestDone r;
        // Pre-increment: the first request after Start is number 1.
        r.number = ++number_;
        r.sent = Time();
        r.outcome = outcome;
        r.roundTripMs = rtt;
        // Replies carry TTL 64 and lost requests 0, in every RequestDone this builder makes.
        r.ttl = outcome == RequestOutcome::Reply ? 64 : 0;
        r.host = host_;
        r.address = address_;
        events_.push_back(r);
        now_ += 1000;
    }

    std::vector<SessionEvent> events_;
    // Every run starts at the same kT0, so the store and the live output see identical times.
    std::int64_t now_ = kT0;
    std::string host_;
    IpAddress address_;
    std::int32_t number_ = 0;
};

struct Case {
    const char* name;
    // Held by value: each Case copies the chained temporary Run before the full expression ends.
    Run run;
};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    // No events at all: both summaries must still agree on a run with nothing in it.
    cases.push_back({"empty", Run{}});
    cases.push_back({"replies only", Run{}.Start("alpha").Replies({3, 5, 4, 9, 0, 12}).End()});
    cases.push_back({"time-outs in runs of 1, 2, 3, 5", Run{}
                                                            .Start("alpha")
                                                            .Replies({1, 2})
                                                            .Lost(1)
                                                            .Replies({4})
                                                            .Lost(2)
                                                            .Replies({7})
                                                            .Lost(3)
                                                            .Replies({2, 2})
                                                            .Lost(5)
                                                            .Replies({30})
                                                            .End()});
    // No End, so the seven time-outs are the last events when the run stops.
    cases.push_back({"only time-outs, open at the end", Run{}.Start("alpha").Lost(7)});
    cases.push_back(
        {"open outage after replies", Run{}.Start("alpha").Replies({10, 20, 15}).Lost(4).End(EndReason::Stop)});
    cases.push_back({"failed look-ups with retries", Run{}
                                                         .LookupFails("nohost.invalid")
                                                         .LookupFails("nohost.invalid")
                                                         .LookupFails("nohost.invalid")
                                                         .Start("nohost.invalid")
                                                         .Replies({8, 9})
                                                         .End()});
    cases.push_back({"only failed look-ups", Run{}.LookupFails("a.invalid").LookupFails("b.invalid")});
    // Alpha and beta each get two sessions, beta's last one left without an End, with a failed
    // look-up of a third name between them.
    cases.push_back({"loop over hosts", Run{}
                                            .Start("alpha", 1)
                                            .Replies({3, 4})
                                            .Lost(3)
                                            .End()
                                            .Start("beta", 2)
                                            .Lost(2)
                                            .Replies({50, 60})
                                            .End()
                                            .LookupFails("gamma.invalid")
                                            .Start("alpha", 1)
                                            .Lost(1)
                                            .Replies({5, 3000})
                                            .End()
                                            .Start("beta", 2)
                                            .Lost(6)});
    cases.push_back(
        {"sessions of one host: no jitter across them",
         Run{}.Start("alpha").Replies({10, 100}).End().Start("alpha").Replies({1000, 5}).Lost(1).Replies({25}).End()});
    // Shift leaves ten minutes between the fourth and fifth lost requests.
    cases.push_back({"a gap in the data ends a run as open",
                     Run{}.Start("alpha").Replies({4}).Lost(4).Shift(10 * 60 * 1000).Lost(2).Replies({6}).End()});
    // Trace: replies at kT0 and kT0 + 1000, losses at +2000 to +4000, then the clock is set back
    // 60000 ms to kT0 - 55000, where the next two losses and two replies follow a second apart.
    cases.push_back({"wall clock set back mid-run",
                     Run{}.Start("alpha").Replies({4, 5}).Lost(3).Shift(-60 * 1000).Lost(2).Replies({6, 7}).End()});
    cases.push_back({"round trips past the wait", Run{}.Start("alpha").Replies({2999, 3000, 4500, 70000, 0}).End()});
    // beta's requests are numbered 3 to 7 and the last alpha ones 8 and 9, none after a
    // SessionStarted of their own, and no End closes the run.
    cases.push_back({"requests without their session's start", Run{}
                                                                   .Start("alpha")
                                                                   .Replies({1, 9})
                                                                   .Joins("beta", 2)
                                                                   .Lost(3)
                                                                   .Replies({2, 40})
                                                                   .Joins("alpha", 1)
                                                                   .Replies({30, 1})});
    return cases;
}

std::string ReadAll(std::FILE* f) {
    std::string text;
    // Rewinds first, since the file position is left at the end of what was written.
    std::rewind(f);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    return text;
}

std::string LastLine(const std::string& text) {
    if (text.empty()) return {};
    // Expects the text to end in a newline; for "abc\n" end is 3, rfind finds none and the line is
    // "abc"; for "a\nbc\n" end is 4, start 1, and the line is "bc".
    const std::size_t end = text.size() - 1;  // the final newline
    const std::size_t start = text.rfind('\n', end - 1);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

// What the store-based summary printed: (text report, JSON summary).
std::pair<std::string, std::string> StoreReference(const Run& run, int threshold) {
    history::HistoryStore store;
    history::SessionRecorder recorder(store);
    for (const SessionEvent& e : run.Events()) recorder.Record(e);
    // The same threshold goes to Stats and ReportText here and to LiveOutput in LiveOutputOf.
    const history::Statistics stats = store.Stats(std::nullopt, {}, threshold);
    history::HostNames names;
    // Host indexes run from 0 to HostCount() - 1, so names[i] holds host i's text.
    for (std::uint32_t i = 0; i < store.HostCount(); ++i) names.push_back(store.HostText(i));
    return {history::ReportText(stats, names, threshold), history::ReportJson(stats, names, "summary")};
}

std::pair<std::string, std::string> LiveOutputOf(const Run& run, LiveFormat format, int threshold) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    // EXPECT rather than ASSERT: gtest's fatal asserts only work in functions returning void.
    EXPECT_TRUE(out && err);
    LiveOutput live(format, threshold, out, err);
    // Begin, then OnEvent for each event, then Finish, in the order a live run makes them.
    live.Begin();
    for (const SessionEvent& e : run.Events()) live.OnEvent(e);
    live.Finish();
    EXPECT_EQ(live.WriteError(), 0);
    std::pair<std::string, std::string> result{ReadAll(out), ReadAll(err)};
    std::fclose(out);
    std::fclose(err);
    return result;
}

TEST(LiveSummary, EveryRunPrintsWhatTheStoreBasedSummaryPrinted) {
    for (const Case& c : Cases()) {
        for (int threshold : {1, 3, 5}) {
            SCOPED_TRACE(std::string(c.name) + ", threshold " + std::to_string(threshold));
            const auto [text, json] = StoreReference(c.run, threshold);
            // The CSV format's summary goes to the error stream and must match the text report
            // byte for byte.
            const auto [csvOut, csvErr] = LiveOutputOf(c.run, LiveFormat::Csv, threshold);
            EXPECT_EQ(csvErr, text);
            const auto [jsonOut, jsonErr] = LiveOutputOf(c.run, LiveFormat::Json, threshold);
            // For JSON the summary is the last line of standard output, and nothing goes to the
            // error stream.
            EXPECT_EQ(LastLine(jsonOut), json);
            EXPECT_EQ(jsonErr, "");
        }
    }
}

// The table reaches what the summary is for: outages open and closed, failed look-ups, several hosts.
TEST(LiveSummary, TheTableCoversOutagesLookupsAndSeveralHosts) {
    bool open = false, closed = false, lookups = false, hosts = false;
    for (const Case& c : Cases()) {
        history::HistoryStore store;
        history::SessionRecorder recorder(store);
        for (const SessionEvent& e : c.run.Events()) recorder.Record(e);
        const history::Statistics stats = store.Stats(std::nullopt, {}, 3);
        // The conditional picks which flag to set: an open outage sets open, a closed one closed.
        for (const history::Outage& o : stats.outages) (o.open ? open : closed) = true;
        lookups = lookups || stats.lookupsFailed > 0;
        // Counts host entries in the store, not sessions.
        hosts = hosts || store.HostCount() >= 3;
    }
    EXPECT_TRUE(open && closed && lookups && hosts);
}

}  // namespace
}  // namespace kestrun
