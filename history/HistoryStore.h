#pragma once

// HistoryStore keeps every sample of the program's run, per host, and answers the window's and the
// reports' questions about any time range.
//
// Layout (per host): samples packed in 12 bytes; every 16 samples a cell (its first sample's send
// time, then counts and round-trip sums within its block of 256, its own and the block's running
// min/max); every 256 samples a block record (base times, running totals before it and, once
// complete, the suffix min/max of its cells); over the blocks a sparse table of min/max for every
// power-of-two run. A range of samples is then answered from the 16 samples of the cell at each of
// its edges, a handful of cell and block entries and two sparse-table entries, whatever its length:
// a bucket query's cost does not grow with the samples it covers. The edges of a query's buckets
// are searched for near where the previous bucket's length predicts them, and what the next bucket
// will read is asked of the memory ahead, so that a view of a long run does not wait on each
// bucket's reads in turn.
//
// Threads: one appender at a time (a short lock serialises appenders); readers never lock against
// the appender. Every array is append-only with a published size (AppendLog); a reader takes the
// sizes once at the start of a query and sees a consistent prefix.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "history/AppendLog.h"
#include "history/Sample.h"
#include "history/Statistics.h"

namespace kestrun::history {

// One bucket of a query: the samples whose send times fall in it.
struct Bucket {
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    std::uint64_t requests = 0;       // echo requests
    std::uint64_t lost = 0;           // requests without a reply
    std::uint64_t lookupsFailed = 0;  // failed look-ups
    std::uint64_t replies = 0;
    std::int32_t rttMinMs = 0;  // over the replies; 0 without replies
    std::int32_t rttMaxMs = 0;
    double rttMeanMs = 0;
    // Samples without a reply: lost requests and failed look-ups.
    std::uint64_t Unanswered() const { return lost + lookupsFailed; }
    bool HasRoundTrip() const { return replies > 0; }
    bool Empty() const { return requests == 0 && Unanswered() == 0 && replies == 0; }
    bool operator==(const Bucket&) const = default;
};

// Work a query did, for the benchmarks: samples read one by one, and summary entries read.
struct QueryCounters {
    std::uint64_t samplesScanned = 0;
    std::uint64_t summariesRead = 0;
    std::uint64_t Nodes() const { return samplesScanned + summariesRead; }
};

// All hosts, or one by its id.
using HostFilter = std::optional<std::uint32_t>;

class HistoryStore {
public:
    struct SessionHandle {
        std::uint32_t host = 0;
        std::uint64_t session = 0;
    };

    HistoryStore();
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // ---- Appending (any thread; one at a time under a short lock) --------------------------------

    // A session of `host` resolved to `addressText` begins.
    SessionHandle BeginSession(std::string_view host, std::string_view addressText, std::int64_t wallMs);
    // A request of that session. Send times earlier than the host's previous sample are taken as
    // that sample's time (a clock set back): the timeline needs ordered times.
    void Append(const SessionHandle& session, const Sample& sample);
    void EndSession(const SessionHandle& session, std::int64_t wallMs);
    // A failed look-up: a session of its own with one NotFound sample, ended at once.
    void AppendLookupFailure(std::string_view host, std::int64_t wallMs, std::int64_t steadyMs);

    // ---- Reading (any thread, any time) ----------------------------------------------------------

    std::uint32_t HostCount() const;
    std::string HostText(std::uint32_t host) const;
    std::optional<std::uint32_t> FindHost(std::string_view host) const;
    std::uint64_t SampleCount(HostFilter host = std::nullopt) const;
    // First send time and last sample end over the hosts chosen; nullopt without samples.
    std::optional<TimeRange> Extent(HostFilter host = std::nullopt) const;

    // `count` equal buckets over [range.from, range.to).
    std::vector<Bucket> Buckets(HostFilter host, TimeRange range, int count, QueryCounters* counters = nullptr) const;

    // The figures and outage ledger of a range. Walks the samples of the range (and, for outages
    // that cross its edges, the run of losses around it).
    Statistics Stats(HostFilter host, TimeRange range, int threshold = kDefaultOutageThreshold) const;

    // Samples of the range in send-time order across hosts (ties: lower host id first).
    struct SampleRef {
        std::uint32_t host;
        std::uint64_t session;  // index among the host's sessions
        Sample sample;
        std::string_view address;  // the session's address text (valid as long as the store)
    };
    void ForEachSample(HostFilter host, TimeRange range, const std::function<void(const SampleRef&)>& visit) const;

    // One host's samples from its `from`-th on (counted from 0 over its whole run), in order;
    // gives how many samples the host has now, where the next call may go on from.
    std::uint64_t ForEachSampleFrom(std::uint32_t host, std::uint64_t from,
                                    const std::function<void(const Sample&)>& visit) const;
    // The same with each sample's session (its index among the host's sessions). `session` is the
    // session of the sample before `from` (or 0), where the search for the next ones starts.
    std::uint64_t ForEachSampleFrom(std::uint32_t host, std::uint64_t from, std::uint64_t& session,
                                    const std::function<void(std::uint64_t session, const Sample&)>& visit) const;

    std::vector<SessionInfo> Sessions(HostFilter host, TimeRange range) const;

    // Bytes held by the store's arrays (the benchmarks compare it with the process's growth).
    std::size_t HeldBytes() const;

private:
    struct Series;
    struct Snapshot;

    Series& SeriesFor(std::string_view host);  // appender, under appendMutex_
    std::uint32_t AddressId(std::string_view address);
    std::vector<const Series*> Chosen(HostFilter host) const;

    mutable std::mutex appendMutex_;
    std::vector<std::unique_ptr<Series>> owned_;  // appender only
    // Keyed by the names the series and addresses_ hold (which never move): a host is named once.
    std::unordered_map<std::string_view, std::uint32_t> hostIds_;     // appender only
    std::unordered_map<std::string_view, std::uint32_t> addressIds_;  // appender only
    AppendLog<const Series*, 6> series_;
    AppendLog<std::string, 6> addresses_;
};

}  // namespace kestrun::history
