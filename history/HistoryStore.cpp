/*
 * Records samples per host under one append mutex and answers reads from whatever prefix each
 * append-only array has published, without taking that mutex. A host gets its id from SeriesFor in
 * first-seen order, and each session stores the index of its first sample. Readers map a sample to
 * its session by moving a session index forward while the next session starts at or before that
 * sample. Range queries turn times into sample indexes with LowerBound, then sum per bucket from
 * the series' summaries (Buckets), walk samples into a StatisticsBuilder (Stats), or merge
 * per-host cursors by send time (ForEachSample). Address texts are stored once and shared by id.
 */
#include "history/HistoryStore.h"

#include <algorithm>
#include <limits>

#include "history/SampleSeries.h"

namespace kestrun::history {

HistoryStore::HistoryStore() = default;
HistoryStore::~HistoryStore() = default;

// ---- Appending ----------------------------------------------------------------------------------

HistoryStore::Series& HistoryStore::SeriesFor(std::string_view host) {
    // hostIds_ is keyed by a view into series->host, which lives inside the heap-held Series and
    // does not move when owned_ grows. The series is pushed to series_ only after its id and host
    // are set.
    auto it = hostIds_.find(host);
    if (it != hostIds_.end()) return *owned_[it->second];
    auto series = std::make_unique<Series>();
    series->id = static_cast<std::uint32_t>(owned_.size());
    series->host = std::string(host);
    hostIds_.emplace(series->host, series->id);
    owned_.push_back(std::move(series));
    series_.Push(owned_.back().get());
    return *owned_.back();
}

std::uint32_t HistoryStore::AddressId(std::string_view address) {
    auto it = addressIds_.find(address);
    if (it != addressIds_.end()) return it->second;
    // The id is the size before the push, so it is the new string's index: with 3 addresses held,
    // a new one gets 3. The map key views the stored copy, not the caller's argument.
    const auto id = static_cast<std::uint32_t>(addresses_.WriterSize());
    addresses_.Push(std::string(address));
    addressIds_.emplace(addresses_.WriterAt(id), id);
    return id;
}

HistoryStore::SessionHandle HistoryStore::BeginSession(std::string_view host, std::string_view addressText,
                                                       std::int64_t wallMs) {
    std::lock_guard lock(appendMutex_);
    Series& series = SeriesFor(host);
    const std::uint32_t address = AddressId(addressText);
    Series::SessionRecord& record = series.sessions.Next();
    // firstSample is the index the session's next sample will take. An endWall of -1 marks a
    // session still open, and Sessions treats it as reaching past any range start.
    record.firstSample = series.samples.WriterSize();
    record.startWall = wallMs;
    record.endWall.store(-1, std::memory_order_relaxed);
    record.address = address;
    series.sessions.Publish();
    // The handle names the record just published, the last of the host's sessions.
    return {series.id, series.sessions.WriterSize() - 1};
}

void HistoryStore::Append(const SessionHandle& session, const Sample& sample) {
    std::lock_guard lock(appendMutex_);
    // A handle whose host id the store does not hold is ignored.
    if (session.host >= owned_.size()) return;
    owned_[session.host]->Append(sample);
}

void HistoryStore::EndSession(const SessionHandle& session, std::int64_t wallMs) {
    std::lock_guard lock(appendMutex_);
    if (session.host >= owned_.size()) return;
    Series& series = *owned_[session.host];
    if (session.session >= series.sessions.WriterSize()) return;
    // The release store pairs with the acquire load in Sessions, so a reader that sees the end
    // time sees it whole.
    series.sessions.WriterAt(session.session).endWall.store(wallMs, std::memory_order_release);
}

void HistoryStore::AppendLookupFailure(std::string_view host, std::int64_t wallMs, std::int64_t steadyMs) {
    const SessionHandle handle = BeginSession(host, {}, wallMs);
    Sample sample;
    sample.wallMs = wallMs;
    sample.steadyMs = steadyMs;
    sample.outcome = Outcome::NotFound;
    Append(handle, sample);
    EndSession(handle, wallMs);
}

// ---- Reading ------------------------------------------------------------------------------------

std::uint32_t HistoryStore::HostCount() const { return static_cast<std::uint32_t>(series_.Size()); }

std::string HistoryStore::HostText(std::uint32_t host) const {
    // An id past the published hosts gives an empty string.
    return host < series_.Size() ? series_[host]->host : std::string();
}

std::optional<std::uint32_t> HistoryStore::FindHost(std::string_view host) const {
    const std::size_t n = series_.Size();
    // Readers scan the published series instead of hostIds_, which only the appender may touch.
    for (std::size_t i = 0; i < n; ++i) {
        if (series_[i]->host == host) return static_cast<std::uint32_t>(i);
    }
    return std::nullopt;
}

std::vector<const HistoryStore::Series*> HistoryStore::Chosen(HostFilter host) const {
    std::vector<const Series*> out;
    const std::size_t n = series_.Size();
    for (std::size_t i = 0; i < n; ++i) {
        // A filter id that matches no index, such as the one HostFilterOf gives for an unknown
        // name, yields no series at all.
        if (!host || *host == i) out.push_back(series_[i]);
    }
    return out;
}

std::uint64_t HistoryStore::SampleCount(HostFilter host) const {
    std::uint64_t total = 0;
    for (const Series* s : Chosen(host)) total += s->samples.Size();
    return total;
}

std::optional<TimeRange> HistoryStore::Extent(HostFilter host) const {
    std::optional<TimeRange> extent;
    for (const Series* s : Chosen(host)) {
        const std::uint64_t n = s->samples.Size();
        if (n == 0) continue;
        const std::int64_t first = s->WallAt(0);
        // A sample sent earlier can end later than the last one, for instance when it waited out
        // its reply while the last one replied quickly, so the end is the later of the last two
        // ends.
        std::int64_t last = s->Decode(n - 1).EndMs();
        if (n >= 2) last = std::max(last, s->Decode(n - 2).EndMs());
        if (!extent) extent = TimeRange{first, last};
        extent->from = std::min(extent->from, first);
        extent->to = std::max(extent->to, last);
    }
    return extent;
}

std::vector<Bucket> HistoryStore::Buckets(HostFilter host, TimeRange range, int count, QueryCounters* counters) const {
    std::vector<Bucket> buckets;
    if (count <= 0 || range.to <= range.from) return buckets;
    buckets.resize(static_cast<std::size_t>(count));
    std::vector<std::int64_t> edges(static_cast<std::size_t>(count) + 1);
    // The product span * k can overflow 64 bits, so it is worked in 128 bits. For example, range
    // [0, 1000) with count 3 gives edges 0, 333, 666, 1000, and the last edge is always range.to
    // exactly.
    __extension__ using Wide = __int128;  // the span of any two int64 times, times a bucket count
    const Wide span = static_cast<Wide>(range.to) - range.from;
    for (int k = 0; k <= count; ++k) {
        edges[static_cast<std::size_t>(k)] = static_cast<std::int64_t>(range.from + span * k / count);
    }
    std::vector<Series::MinMax> minmax(buckets.size());
    for (std::size_t k = 0; k < buckets.size(); ++k) {
        buckets[k].startMs = edges[k];
        buckets[k].endMs = edges[k + 1];
    }
    for (const Series* s : Chosen(host)) s->AddToBuckets(edges, buckets, minmax, counters);
    for (std::size_t k = 0; k < buckets.size(); ++k) {
        Bucket& out = buckets[k];
        // Replies are derived from the other counts. Until here rttMeanMs holds a sum of round
        // trips, and it is divided by the replies. Without replies, min and max stay 0.
        out.replies = out.requests - out.lost;
        out.rttMeanMs = out.replies > 0 ? out.rttMeanMs / static_cast<double>(out.replies) : 0;
        if (out.replies > 0) {
            out.rttMinMs = minmax[k].min;
            out.rttMaxMs = minmax[k].max;
        }
    }
    return buckets;
}

Statistics HistoryStore::Stats(HostFilter host, TimeRange range, int threshold) const {
    StatisticsBuilder builder(range, threshold);
    for (const Series* s : Chosen(host)) {
        const std::uint64_t n = s->samples.Size();
        if (n == 0) continue;
        const std::uint64_t first = s->LowerBound(n, range.from);
        // A range ending at the int64 maximum is open-ended, so every sample is taken and no
        // search is needed. Otherwise the search starts from `first`.
        const std::uint64_t last =
            range.to == std::numeric_limits<std::int64_t>::max() ? n : s->LowerBound(n, range.to, first);
        // Back to the start of a run of losses that reaches into the range, so its length counts.
        std::uint64_t start = first;
        // Steps back over unanswered samples just before the range, stopping at a reply or at a
        // gap wider than kDataGapMs between neighbours.
        while (start > 0) {
            const Sample before = s->Decode(start - 1);
            if (!before.Unanswered()) break;
            if (start < n && s->WallAt(start) - before.wallMs > kDataGapMs) break;
            --start;
        }
        // The session index is found once for `start` and then only moves forward with i.
        std::uint64_t session = s->SessionOf(start);
        const std::uint64_t sessionCount = s->sessions.Size();
        bool runOpen = false;
        for (std::uint64_t i = start; i < n; ++i) {
            const Sample sample = s->Decode(i);
            if (i >= last) {
                // Past the range only to see how a run of losses crossing its end finishes.
                if (!runOpen) break;
                if (sample.wallMs - s->WallAt(i - 1) > kDataGapMs) break;
            }
            while (session + 1 < sessionCount && s->sessions[session + 1].firstSample <= i) ++session;
            builder.Add(s->id, session, sample);
            runOpen = sample.Unanswered();
            // The reply that closes a run crossing the range's end is still given to the builder
            // before the loop stops, so the builder sees how the run ended.
            if (i >= last && !runOpen) break;
        }
        builder.EndHost(s->id);
    }
    return builder.Finish();
}

void HistoryStore::ForEachSample(HostFilter host, TimeRange range,
                                 const std::function<void(const SampleRef&)>& visit) const {
    struct Cursor {
        const Series* series;
        std::uint64_t at;
        std::uint64_t end;
        std::uint64_t session;
        std::int64_t wall;
    };
    std::vector<Cursor> cursors;
    for (const Series* s : Chosen(host)) {
        const std::uint64_t n = s->samples.Size();
        const std::uint64_t a = s->LowerBound(n, range.from);
        const std::uint64_t b =
            range.to == std::numeric_limits<std::int64_t>::max() ? n : s->LowerBound(n, range.to, a);
        // Only series with at least one sample in the range get a cursor, and each cursor caches
        // its next send time for the merge.
        if (a < b) cursors.push_back({s, a, b, s->SessionOf(a), s->WallAt(a)});
    }
    while (!cursors.empty()) {
        std::size_t pick = 0;
        // Strict less-than keeps the earliest cursor on ties. Cursors follow Chosen's id order and
        // erase keeps that order, so ties go to the lower host id. Each step scans every cursor.
        for (std::size_t c = 1; c < cursors.size(); ++c) {
            if (cursors[c].wall < cursors[pick].wall) pick = c;
        }
        Cursor& c = cursors[pick];
        const std::uint64_t sessionCount = c.series->sessions.Size();
        while (c.session + 1 < sessionCount && c.series->sessions[c.session + 1].firstSample <= c.at) ++c.session;
        // The view refers to the string held in addresses_, not to a copy.
        const std::string& address = addresses_[c.series->sessions[c.session].address];
        visit(SampleRef{c.series->id, c.session, c.series->Decode(c.at), address});
        if (++c.at == c.end) {
            cursors.erase(cursors.begin() + static_cast<std::ptrdiff_t>(pick));
        } else {
            c.wall = c.series->WallAt(c.at);
        }
    }
}

std::uint64_t HistoryStore::ForEachSampleFrom(std::uint32_t host, std::uint64_t from,
                                              const std::function<void(const Sample&)>& visit) const {
    // An unknown host visits nothing and reports 0 samples.
    if (host >= series_.Size()) return 0;
    const Series* s = series_[host];
    const std::uint64_t n = s->samples.Size();
    for (std::uint64_t i = from; i < n; ++i) visit(s->Decode(i));
    return n;
}

std::uint64_t HistoryStore::ForEachSampleFrom(
    std::uint32_t host, std::uint64_t from, std::uint64_t& session,
    const std::function<void(std::uint64_t session, const Sample&)>& visit) const {
    if (host >= series_.Size()) return 0;
    const Series* s = series_[host];
    // The samples' size first: the sessions they belong to were published before them.
    const std::uint64_t n = s->samples.Size();
    const std::uint64_t sessionCount = s->sessions.Size();
    for (std::uint64_t i = from; i < n; ++i) {
        while (session + 1 < sessionCount && s->sessions[session + 1].firstSample <= i) ++session;
        visit(session, s->Decode(i));
    }
    return n;
}

std::vector<SessionInfo> HistoryStore::Sessions(HostFilter host, TimeRange range) const {
    std::vector<SessionInfo> out;
    for (const Series* s : Chosen(host)) {
        const std::size_t count = s->sessions.Size();
        for (std::size_t i = 0; i < count; ++i) {
            const Series::SessionRecord& r = s->sessions[i];
            const std::int64_t end = r.endWall.load(std::memory_order_acquire);
            // A session overlaps unless it starts at or after range.to, or has ended before
            // range.from.
            if (r.startWall >= range.to || (end >= 0 && end < range.from)) continue;
            out.push_back(SessionInfo{s->id, s->host, addresses_[r.address], r.startWall, end, r.firstSample});
        }
    }
    // The stable sort keeps host-id order among sessions that start at the same time.
    std::stable_sort(out.begin(), out.end(),
                     [](const SessionInfo& a, const SessionInfo& b) { return a.startWallMs < b.startWallMs; });
    return out;
}

std::size_t HistoryStore::HeldBytes() const {
    std::size_t bytes = 0;
    for (const Series* s : Chosen(std::nullopt)) bytes += s->HeldBytes();
    return bytes;
}

}  // namespace kestrun::history
