#pragma once

// Outages and the figures of a time range, built from samples fed in send-time order. Each figure is
// defined once here, with its unit.

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/OutageThreshold.h"
#include "history/Sample.h"

namespace kestrun::history {

// Send times from `from` (inclusive) to `to` (exclusive), ms since 1970 UTC.
struct TimeRange {
    std::int64_t from = std::numeric_limits<std::int64_t>::min();
    std::int64_t to = std::numeric_limits<std::int64_t>::max();
    bool Contains(std::int64_t t) const { return t >= from && t < to; }
};

// More than this between two samples of one host is a gap in the data: a run of losses ends there.
constexpr std::int64_t kDataGapMs = 5 * 60 * 1000;

struct Outage {
    std::uint32_t host = 0;
    std::int64_t startMs = 0;  // send time of its first unanswered sample (or the range's start)
    std::int64_t endMs = 0;    // send time of the reply that ended it; open: last unanswered + 3000
    std::uint64_t lost = 0;    // unanswered samples in it (inside the range)
    bool open = false;         // still running at the end of the data or before a gap
    bool clipped = false;      // cut at an edge of the queried range
    std::int64_t DurationMs() const { return endMs - startMs; }
    bool operator==(const Outage&) const = default;
};

// Finds the outages of one host from its samples in send-time order (across its sessions).
class OutageTracker {
public:
    OutageTracker(std::uint32_t host, int threshold, TimeRange range);

    void Add(const Sample& sample);
    // The end of the data: a run still going that reached the threshold is an open outage.
    void Finish();

    const std::vector<Outage>& Outages() const { return outages_; }
    // Appends the outages as Finish would leave them, without ending the run still going.
    void AppendFinished(std::vector<Outage>& out) const;

private:
    std::optional<Outage> Ended(std::int64_t endMs, bool open) const;
    void EndRun(std::int64_t endMs, bool open);

    std::uint32_t host_;
    std::uint64_t threshold_;
    TimeRange range_;
    std::vector<Outage> outages_;
    bool any_ = false;
    std::int64_t lastMs_ = 0;
    std::uint64_t run_ = 0;
    std::uint64_t runInRange_ = 0;
    std::int64_t runStart_ = 0;
    std::int64_t lastUnanswered_ = 0;
};

// Exact nearest-rank percentiles of whole-millisecond round trips 0..3000.
class RoundTripCounts {
public:
    void Add(std::int32_t rttMs);
    std::uint64_t Count() const { return count_; }
    // The smallest value whose rank reaches ceil(percent / 100 × count); 0 without values.
    std::int32_t Percentile(int percent) const;

private:
    std::array<std::uint64_t, kMaxRoundTripMs + 1> counts_{};
    std::uint64_t count_ = 0;
};

struct Statistics {
    TimeRange range;
    std::uint64_t requests = 0;       // echo requests sent (replies + lost), count
    std::uint64_t replies = 0;        // count
    std::uint64_t lost = 0;           // requests without a reply, count
    std::uint64_t lookupsFailed = 0;  // failed look-ups, count (not requests)
    double lossPercent = 0;           // 100 × lost / requests, %; 0 without requests

    bool hasRoundTrip = false;  // at least one reply
    std::int32_t rttMinMs = 0;  // ms
    double rttMeanMs = 0;       // ms
    std::int32_t rttMaxMs = 0;  // ms
    std::int32_t rttP50Ms = 0;  // ms, nearest rank
    std::int32_t rttP95Ms = 0;
    std::int32_t rttP99Ms = 0;
    bool hasJitter = false;  // at least one pair of consecutive replies in one session
    double jitterMs = 0;     // mean |difference| of consecutive round trips of one host, ms

    std::vector<Outage> outages;       // in start order, clipped to the range
    std::int64_t downtimeMs = 0;       // sum of the outages' durations, ms
    std::int64_t longestOutageMs = 0;  // ms

    bool hasPeriod = false;            // at least one sample in the range
    std::int64_t periodStartMs = 0;    // first sample's send time
    std::int64_t periodEndMs = 0;      // the last sample's end (send time + wait) in the range
    double availabilityPercent = 100;  // 100 × (1 − downtime / period), kept within 0..100
};

// Builds Statistics from samples: per host in send-time order (hosts may interleave). Samples
// outside the range only feed the outage search (a run that began before the range, or the reply
// after it that ends an outage).
class StatisticsBuilder {
public:
    StatisticsBuilder(TimeRange range, int threshold);
    StatisticsBuilder(const StatisticsBuilder&) = delete;
    StatisticsBuilder& operator=(const StatisticsBuilder&) = delete;

    void Add(std::uint32_t host, std::uint64_t session, const Sample& sample);
    // No more samples of `host` will come: its outages are settled and its state let go, so that
    // hosts fed one after the other need the state of one host at a time, not of all of them.
    void EndHost(std::uint32_t host);
    // The figures of what was added so far; more samples may follow. Costs the same however many
    // samples were added (the outages are copied).
    Statistics Finish() const;

private:
    struct HostState {
        explicit HostState(std::uint32_t host, int threshold, TimeRange range) : outages(host, threshold, range) {}
        OutageTracker outages;
        bool havePrevious = false;
        std::uint64_t previousSession = 0;
        std::int32_t previousRtt = 0;
    };

    TimeRange range_;
    int threshold_;
    Statistics stats_;
    std::map<std::uint32_t, HostState> hosts_;  // node-based: current_ stays valid
    std::vector<Outage> ended_;                 // of the hosts ended, in the order they ended
    HostState* current_ = nullptr;
    std::uint32_t currentHost_ = 0;
    RoundTripCounts counts_;
    std::int64_t rttSum_ = 0;
    std::uint64_t jitterPairs_ = 0;
    std::int64_t jitterSum_ = 0;
    std::int64_t lastSendMs_ = 0;
};

// The loss figure as it is printed: one decimal, with a dot whatever the locale.
std::string LossPercentText(double percent);

}  // namespace kestrun::history
