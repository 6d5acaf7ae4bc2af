#include "HistoryStore.h"

#include <algorithm>
#include <array>
#include <limits>

namespace kestrun::history {
namespace {

constexpr unsigned kCellBits = 4;   // 16 samples per cell
constexpr unsigned kBlockBits = 8;  // 256 samples, 16 cells per block
constexpr std::uint64_t kCell = 1u << kCellBits;
constexpr std::uint64_t kBlock = 1u << kBlockBits;
constexpr std::uint64_t kCellsPerBlock = kBlock / kCell;
constexpr std::uint16_t kNoMin = 0xFFFF;
constexpr std::size_t kSparseLevels = 40;

constexpr std::uint8_t kOutcomeMask = 0x03;
constexpr std::uint8_t kWide = 0x04;

// One sample in 12 bytes: send times as offsets from its block's base (or, when they do not fit,
// an index into the host's wide times), the round trip and TTL of a reply, the outcome.
struct PackedSample {
    std::int32_t wallOffset;
    std::int32_t steadyOffset;
    std::uint16_t rtt;
    std::uint8_t ttl;
    std::uint8_t flags;
};
static_assert(sizeof(PackedSample) == 12);

struct WideTime {
    std::int64_t wall;
    std::int64_t steady;
};

// Written when a block's first sample arrives: its base times and the host's totals before it.
struct BlockHead {
    std::int64_t baseWall;
    std::int64_t baseSteady;
    std::uint64_t requests;
    std::uint64_t lost;
    std::uint64_t lookupsFailed;
    std::uint64_t rttSum;
};

// Written when a cell's 16th sample arrives. Counts and sums run from the start of its block up to
// and including the cell; min/max are the cell's own and the block's so far ("prefix").
struct Cell {
    std::uint32_t rttSum;
    std::uint16_t requests;
    std::uint16_t lost;
    std::uint16_t lookupsFailed;
    std::uint16_t min;
    std::uint16_t max;
    std::uint16_t prefixMin;
    std::uint16_t prefixMax;
};

// Written when a block completes: min/max from each of its cells to the block's end.
struct BlockTail {
    std::array<std::uint16_t, kCellsPerBlock> suffixMin;
    std::array<std::uint16_t, kCellsPerBlock> suffixMax;
};

struct MinMax {
    std::uint16_t min = kNoMin;
    std::uint16_t max = 0;
    void Take(std::uint16_t lo, std::uint16_t hi) {
        min = std::min(min, lo);
        max = std::max(max, hi);
    }
    void Take(const MinMax& other) { Take(other.min, other.max); }
};

struct SessionRecord {
    std::uint64_t firstSample = 0;
    std::int64_t startWall = 0;
    std::atomic<std::int64_t> endWall{-1};
    std::uint32_t address = 0;
};

struct Totals {
    std::uint64_t requests = 0;
    std::uint64_t lost = 0;
    std::uint64_t lookupsFailed = 0;
    std::uint64_t rttSum = 0;
};

Outcome OutcomeOf(const PackedSample& p) { return static_cast<Outcome>(p.flags & kOutcomeMask); }

bool FitsInt32(std::int64_t v) {
    return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

struct HistoryStore::Series {
    std::uint32_t id = 0;
    std::string host;

    AppendLog<PackedSample, 12> samples;
    AppendLog<Cell, 10> cells;
    AppendLog<BlockHead, 8> blocks;
    AppendLog<BlockTail, 6> tails;
    std::array<AppendLog<MinMax, 8>, kSparseLevels> sparse;  // level k: blocks [i, i + 2^k)
    AppendLog<SessionRecord, 8> sessions;
    AppendLog<WideTime, 6> wide;

    // Appender's running state.
    bool any = false;
    std::int64_t lastWall = 0;
    Totals totals;    // before the current sample
    Totals blockRun;  // within the current block
    MinMax cellRun;
    MinMax blockPrefix;
    std::array<MinMax, kCellsPerBlock> blockCells;

    // ---- Reading ---------------------------------------------------------------------------------

    Sample Decode(std::uint64_t i) const {
        const PackedSample& p = samples[i];
        Sample s;
        if ((p.flags & kWide) != 0) {
            const WideTime& w = wide[static_cast<std::uint32_t>(p.wallOffset)];
            s.wallMs = w.wall;
            s.steadyMs = w.steady;
        } else {
            const BlockHead& head = blocks[i >> kBlockBits];
            s.wallMs = head.baseWall + p.wallOffset;
            s.steadyMs = head.baseSteady + p.steadyOffset;
        }
        s.outcome = OutcomeOf(p);
        if (s.outcome == Outcome::Reply) {
            s.rttMs = p.rtt;
            s.ttl = p.ttl;
        }
        return s;
    }

    std::int64_t WallAt(std::uint64_t i) const {
        const PackedSample& p = samples[i];
        if ((p.flags & kWide) != 0) return wide[static_cast<std::uint32_t>(p.wallOffset)].wall;
        return blocks[i >> kBlockBits].baseWall + p.wallOffset;
    }

    // First index in [from, n) whose send time is at least t (n when none is).
    std::uint64_t LowerBound(std::uint64_t n, std::int64_t t, std::uint64_t from = 0) const {
        if (n == 0) return 0;
        // Blocks first (their base is their first sample's time), then inside the one block.
        std::uint64_t lo = from >> kBlockBits;
        std::uint64_t hi = (n + kBlock - 1) >> kBlockBits;
        while (lo < hi) {
            const std::uint64_t mid = lo + (hi - lo) / 2;
            if (blocks[mid].baseWall < t)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo == 0) return 0;
        std::uint64_t a = std::max(from, (lo - 1) << kBlockBits);
        std::uint64_t b = std::min(n, lo << kBlockBits);
        while (a < b) {
            const std::uint64_t mid = a + (b - a) / 2;
            if (WallAt(mid) < t)
                a = mid + 1;
            else
                b = mid;
        }
        return a;
    }

    void ScanTotals(std::uint64_t a, std::uint64_t b, Totals& t, QueryCounters* counters) const {
        for (std::uint64_t i = a; i < b; ++i) {
            const PackedSample& p = samples[i];
            switch (OutcomeOf(p)) {
                case Outcome::Reply:
                    ++t.requests;
                    t.rttSum += p.rtt;
                    break;
                case Outcome::Timeout:
                    ++t.requests;
                    ++t.lost;
                    break;
                case Outcome::NotFound: ++t.lookupsFailed; break;
            }
        }
        if (counters != nullptr) counters->samplesScanned += b - a;
    }

    // Totals of samples [0, p).
    Totals Prefix(std::uint64_t p, QueryCounters* counters) const {
        Totals t;
        if (p == 0) return t;
        const std::uint64_t block = (p - 1) >> kBlockBits;
        const BlockHead& head = blocks[block];
        t = {head.requests, head.lost, head.lookupsFailed, head.rttSum};
        const std::uint64_t cellEnd = p >> kCellBits;  // cells wholly before p
        if (cellEnd > block * kCellsPerBlock) {
            const Cell& c = cells[cellEnd - 1];
            t.requests += c.requests;
            t.lost += c.lost;
            t.lookupsFailed += c.lookupsFailed;
            t.rttSum += c.rttSum;
            if (counters != nullptr) ++counters->summariesRead;
        }
        if (counters != nullptr) ++counters->summariesRead;
        ScanTotals(std::max(cellEnd << kCellBits, block << kBlockBits), p, t, counters);
        return t;
    }

    void ScanMinMax(std::uint64_t a, std::uint64_t b, MinMax& m, QueryCounters* counters) const {
        for (std::uint64_t i = a; i < b; ++i) {
            const PackedSample& p = samples[i];
            if (OutcomeOf(p) == Outcome::Reply) m.Take(p.rtt, p.rtt);
        }
        if (counters != nullptr) counters->samplesScanned += b - a;
    }

    // Min/max round trip of samples [a, b); n is the published count (b <= n).
    MinMax RangeMinMax(std::uint64_t a, std::uint64_t b, QueryCounters* counters) const {
        MinMax m;
        if (a >= b) return m;
        const std::uint64_t ca = (a + kCell - 1) >> kCellBits;  // first whole cell
        const std::uint64_t cb = b >> kCellBits;                // end of whole cells
        if (ca >= cb) {
            ScanMinMax(a, b, m, counters);
            return m;
        }
        ScanMinMax(a, ca << kCellBits, m, counters);
        ScanMinMax(cb << kCellBits, b, m, counters);
        const std::uint64_t ba = (ca + kCellsPerBlock - 1) / kCellsPerBlock;  // first whole block
        const std::uint64_t bb = cb / kCellsPerBlock;                         // end of whole blocks
        std::uint64_t reads = 0;
        if (ba >= bb) {
            // The whole cells lie in one block, or straddle one block boundary.
            const std::uint64_t boundary = bb * kCellsPerBlock;
            if (ca < boundary && boundary < cb) {
                const BlockTail& tail = tails[bb - 1];
                m.Take(tail.suffixMin[ca % kCellsPerBlock], tail.suffixMax[ca % kCellsPerBlock]);
                const Cell& right = cells[cb - 1];
                m.Take(right.prefixMin, right.prefixMax);
                reads += 2;
            } else if (ca % kCellsPerBlock == 0) {
                const Cell& c = cells[cb - 1];
                m.Take(c.prefixMin, c.prefixMax);
                ++reads;
            } else if (cb % kCellsPerBlock == 0) {
                const BlockTail& tail = tails[cb / kCellsPerBlock - 1];
                m.Take(tail.suffixMin[ca % kCellsPerBlock], tail.suffixMax[ca % kCellsPerBlock]);
                ++reads;
            } else {
                for (std::uint64_t c = ca; c < cb; ++c) m.Take(cells[c].min, cells[c].max);
                reads += cb - ca;
            }
        } else {
            if (ca < ba * kCellsPerBlock) {
                const BlockTail& tail = tails[ba - 1];
                m.Take(tail.suffixMin[ca % kCellsPerBlock], tail.suffixMax[ca % kCellsPerBlock]);
                ++reads;
            }
            if (cb > bb * kCellsPerBlock) {
                const Cell& c = cells[cb - 1];
                m.Take(c.prefixMin, c.prefixMax);
                ++reads;
            }
            const std::uint64_t length = bb - ba;
            unsigned level = 0;
            while ((std::uint64_t{2} << level) <= length) ++level;
            m.Take(sparse[level][ba]);
            m.Take(sparse[level][bb - (std::uint64_t{1} << level)]);
            reads += 2;
        }
        if (counters != nullptr) counters->summariesRead += reads;
        return m;
    }

    // Index of the session that sample i belongs to (the last one begun at or before it).
    std::uint64_t SessionOf(std::uint64_t i) const {
        std::uint64_t lo = 0;
        std::uint64_t hi = sessions.Size();
        while (lo < hi) {
            const std::uint64_t mid = lo + (hi - lo) / 2;
            if (sessions[mid].firstSample <= i)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo == 0 ? 0 : lo - 1;
    }

    std::size_t HeldBytes() const {
        std::size_t bytes = samples.HeldBytes() + cells.HeldBytes() + blocks.HeldBytes() + tails.HeldBytes() +
                            sessions.HeldBytes() + wide.HeldBytes();
        for (const auto& level : sparse) bytes += level.HeldBytes();
        return bytes + sizeof(Series);
    }
};

HistoryStore::HistoryStore() = default;
HistoryStore::~HistoryStore() = default;

// ---- Appending ----------------------------------------------------------------------------------

HistoryStore::Series& HistoryStore::SeriesFor(std::string_view host) {
    const std::string key(host);
    auto it = hostIds_.find(key);
    if (it != hostIds_.end()) return *owned_[it->second];
    auto series = std::make_unique<Series>();
    series->id = static_cast<std::uint32_t>(owned_.size());
    series->host = key;
    hostIds_.emplace(key, series->id);
    owned_.push_back(std::move(series));
    series_.Push(owned_.back().get());
    return *owned_.back();
}

std::uint32_t HistoryStore::AddressId(std::string_view address) {
    const std::string key(address);
    auto it = addressIds_.find(key);
    if (it != addressIds_.end()) return it->second;
    const auto id = static_cast<std::uint32_t>(addresses_.WriterSize());
    addresses_.Push(key);
    addressIds_.emplace(key, id);
    return id;
}

HistoryStore::SessionHandle HistoryStore::BeginSession(std::string_view host, std::string_view addressText,
                                                       std::int64_t wallMs) {
    std::lock_guard lock(appendMutex_);
    Series& series = SeriesFor(host);
    const std::uint32_t address = AddressId(addressText);
    SessionRecord& record = series.sessions.Next();
    record.firstSample = series.samples.WriterSize();
    record.startWall = wallMs;
    record.endWall.store(-1, std::memory_order_relaxed);
    record.address = address;
    series.sessions.Publish();
    return {series.id, series.sessions.WriterSize() - 1};
}

void HistoryStore::Append(const SessionHandle& session, const Sample& sample) {
    std::lock_guard lock(appendMutex_);
    if (session.host >= owned_.size()) return;
    AppendLocked(*owned_[session.host], session.session, sample);
}

void HistoryStore::EndSession(const SessionHandle& session, std::int64_t wallMs) {
    std::lock_guard lock(appendMutex_);
    if (session.host >= owned_.size()) return;
    Series& series = *owned_[session.host];
    if (session.session >= series.sessions.WriterSize()) return;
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

void HistoryStore::AppendLocked(Series& s, std::uint64_t /*session*/, const Sample& in) {
    const std::uint64_t i = s.samples.WriterSize();
    const std::int64_t wall = s.any ? std::max(in.wallMs, s.lastWall) : in.wallMs;
    s.any = true;
    s.lastWall = wall;

    if ((i & (kBlock - 1)) == 0) {
        s.blocks.Push(
            BlockHead{wall, in.steadyMs, s.totals.requests, s.totals.lost, s.totals.lookupsFailed, s.totals.rttSum});
        s.blockRun = {};
        s.blockPrefix = {};
    }
    const BlockHead& head = s.blocks.WriterAt(i >> kBlockBits);

    PackedSample& p = s.samples.Next();
    const std::int64_t wallOffset = wall - head.baseWall;
    const std::int64_t steadyOffset = in.steadyMs - head.baseSteady;
    p.flags = static_cast<std::uint8_t>(in.outcome);
    if (FitsInt32(wallOffset) && FitsInt32(steadyOffset)) {
        p.wallOffset = static_cast<std::int32_t>(wallOffset);
        p.steadyOffset = static_cast<std::int32_t>(steadyOffset);
    } else {
        p.flags |= kWide;
        p.wallOffset = static_cast<std::int32_t>(s.wide.WriterSize());
        p.steadyOffset = 0;
        s.wide.Push(WideTime{wall, in.steadyMs});
    }
    const bool reply = in.outcome == Outcome::Reply;
    p.rtt = reply ? static_cast<std::uint16_t>(std::clamp<std::int32_t>(in.rttMs, 0, 0xFFFE)) : 0;
    p.ttl = reply ? in.ttl : 0;

    switch (in.outcome) {
        case Outcome::Reply:
            ++s.totals.requests;
            s.totals.rttSum += p.rtt;
            ++s.blockRun.requests;
            s.blockRun.rttSum += p.rtt;
            s.cellRun.Take(p.rtt, p.rtt);
            s.blockPrefix.Take(p.rtt, p.rtt);
            break;
        case Outcome::Timeout:
            ++s.totals.requests;
            ++s.totals.lost;
            ++s.blockRun.requests;
            ++s.blockRun.lost;
            break;
        case Outcome::NotFound:
            ++s.totals.lookupsFailed;
            ++s.blockRun.lookupsFailed;
            break;
    }

    if (((i + 1) & (kCell - 1)) == 0) {
        s.cells.Push(Cell{static_cast<std::uint32_t>(s.blockRun.rttSum),
                          static_cast<std::uint16_t>(s.blockRun.requests), static_cast<std::uint16_t>(s.blockRun.lost),
                          static_cast<std::uint16_t>(s.blockRun.lookupsFailed), s.cellRun.min, s.cellRun.max,
                          s.blockPrefix.min, s.blockPrefix.max});
        s.blockCells[(i >> kCellBits) % kCellsPerBlock] = s.cellRun;
        s.cellRun = {};
    }
    if (((i + 1) & (kBlock - 1)) == 0) {
        BlockTail tail{};
        MinMax run;
        for (std::size_t c = kCellsPerBlock; c-- > 0;) {
            run.Take(s.blockCells[c]);
            tail.suffixMin[c] = run.min;
            tail.suffixMax[c] = run.max;
        }
        s.tails.Push(tail);
        const std::uint64_t block = i >> kBlockBits;
        s.sparse[0].Push(run);
        for (std::size_t level = 1; level < kSparseLevels && (std::uint64_t{1} << level) <= block + 1; ++level) {
            const std::uint64_t first = block + 1 - (std::uint64_t{1} << level);
            MinMax m = s.sparse[level - 1].WriterAt(first);
            m.Take(s.sparse[level - 1].WriterAt(first + (std::uint64_t{1} << (level - 1))));
            s.sparse[level].Push(m);
        }
    }
    // Last: the new sample and everything summarising it become visible together.
    s.samples.Publish();
}

// ---- Reading ------------------------------------------------------------------------------------

std::uint32_t HistoryStore::HostCount() const { return static_cast<std::uint32_t>(series_.Size()); }

std::string HistoryStore::HostText(std::uint32_t host) const {
    return host < series_.Size() ? series_[host]->host : std::string();
}

std::optional<std::uint32_t> HistoryStore::FindHost(std::string_view host) const {
    const std::size_t n = series_.Size();
    for (std::size_t i = 0; i < n; ++i) {
        if (series_[i]->host == host) return static_cast<std::uint32_t>(i);
    }
    return std::nullopt;
}

std::vector<const HistoryStore::Series*> HistoryStore::Chosen(HostFilter host) const {
    std::vector<const Series*> out;
    const std::size_t n = series_.Size();
    for (std::size_t i = 0; i < n; ++i) {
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
    __extension__ using Wide = __int128;  // the span of any two int64 times, times a bucket count
    const Wide span = static_cast<Wide>(range.to) - range.from;
    for (int k = 0; k <= count; ++k) {
        edges[static_cast<std::size_t>(k)] = static_cast<std::int64_t>(range.from + span * k / count);
    }
    std::vector<MinMax> minmax(buckets.size());
    for (std::size_t k = 0; k < buckets.size(); ++k) {
        buckets[k].startMs = edges[k];
        buckets[k].endMs = edges[k + 1];
    }
    for (const Series* s : Chosen(host)) {
        const std::uint64_t n = s->samples.Size();  // one snapshot for the whole query
        if (n == 0) continue;
        std::uint64_t a = s->LowerBound(n, edges[0]);
        Totals before = s->Prefix(a, counters);
        for (std::size_t k = 0; k < buckets.size(); ++k) {
            const std::uint64_t b = s->LowerBound(n, edges[k + 1], a);
            if (b == a) continue;
            const Totals after = s->Prefix(b, counters);
            Bucket& out = buckets[k];
            out.requests += after.requests - before.requests;
            out.lost += after.lost - before.lost;
            out.lookupsFailed += after.lookupsFailed - before.lookupsFailed;
            out.rttMeanMs += static_cast<double>(after.rttSum - before.rttSum);  // the sum until the end
            minmax[k].Take(s->RangeMinMax(a, b, counters));
            before = after;
            a = b;
        }
    }
    for (std::size_t k = 0; k < buckets.size(); ++k) {
        Bucket& out = buckets[k];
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
        const std::uint64_t last =
            range.to == std::numeric_limits<std::int64_t>::max() ? n : s->LowerBound(n, range.to, first);
        // Back to the start of a run of losses that reaches into the range, so its length counts.
        std::uint64_t start = first;
        while (start > 0) {
            const Sample before = s->Decode(start - 1);
            if (!before.Unanswered()) break;
            if (start < n && s->WallAt(start) - before.wallMs > kDataGapMs) break;
            --start;
        }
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
            if (i >= last && !runOpen) break;
        }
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
        if (a < b) cursors.push_back({s, a, b, s->SessionOf(a), s->WallAt(a)});
    }
    while (!cursors.empty()) {
        std::size_t pick = 0;
        for (std::size_t c = 1; c < cursors.size(); ++c) {
            if (cursors[c].wall < cursors[pick].wall) pick = c;
        }
        Cursor& c = cursors[pick];
        const std::uint64_t sessionCount = c.series->sessions.Size();
        while (c.session + 1 < sessionCount && c.series->sessions[c.session + 1].firstSample <= c.at) ++c.session;
        const std::string& address = addresses_[c.series->sessions[c.session].address];
        visit(SampleRef{c.series->id, c.session, c.series->Decode(c.at), address});
        if (++c.at == c.end) {
            cursors.erase(cursors.begin() + static_cast<std::ptrdiff_t>(pick));
        } else {
            c.wall = c.series->WallAt(c.at);
        }
    }
}

std::vector<SessionInfo> HistoryStore::Sessions(HostFilter host, TimeRange range) const {
    std::vector<SessionInfo> out;
    for (const Series* s : Chosen(host)) {
        const std::size_t count = s->sessions.Size();
        for (std::size_t i = 0; i < count; ++i) {
            const SessionRecord& r = s->sessions[i];
            const std::int64_t end = r.endWall.load(std::memory_order_acquire);
            if (r.startWall >= range.to || (end >= 0 && end < range.from)) continue;
            out.push_back(SessionInfo{s->id, s->host, addresses_[r.address], r.startWall, end, r.firstSample});
        }
    }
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
