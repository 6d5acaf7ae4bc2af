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

// A block of 256 samples. Its head (base times, the host's totals before it) is written when its
// first sample arrives; its suffix min/max (from each of its cells to the block's end), once it
// completes. One record, so that a bucket edge finds both in the same place.
struct Block {
    std::int64_t baseWall;
    std::int64_t baseSteady;
    std::uint64_t requests;
    std::uint64_t lost;
    std::uint64_t lookupsFailed;
    std::uint64_t rttSum;
    std::array<std::uint16_t, kCellsPerBlock> suffixMin;
    std::array<std::uint16_t, kCellsPerBlock> suffixMax;
};

// A cell of 16 samples. Its first sample's send time is written when that sample arrives (the
// searches for a time go over these); the rest when its 16th arrives. Counts and sums run from the
// start of its block up to and including the cell; min/max are the cell's own and the block's so
// far ("prefix").
struct Cell {
    std::int64_t firstWall;
    std::uint32_t rttSum;
    std::uint16_t requests;
    std::uint16_t lost;
    std::uint16_t lookupsFailed;
    std::uint16_t min;
    std::uint16_t max;
    std::uint16_t prefixMin;
    std::uint16_t prefixMax;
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
    AppendLog<Cell, 10> cells;  // every cell begun (the summary of complete ones only)
    AppendLog<Block, 8> blocks;  // every block begun (the suffix min/max of complete ones only)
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
            const Block& head = blocks[i >> kBlockBits];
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

    // First cell in [lo, hi) whose first send time is at least t (hi when none is), probed first at
    // `guess` and then in steps that double away from it: when the guess is near, as it is for the
    // next edge of evenly filled buckets, a few neighbouring entries answer instead of a search
    // over the whole run.
    std::uint64_t CellLowerBound(std::uint64_t lo, std::uint64_t hi, std::int64_t t, std::uint64_t guess) const {
        guess = std::clamp(guess, lo, hi);
        // Narrow [lo, hi] to a bracket holding the answer.
        if (guess < hi && cells[guess].firstWall < t) {
            lo = guess + 1;
            for (std::uint64_t step = 1; lo < hi; step *= 2) {
                const std::uint64_t probe = std::min(hi - 1, lo + step - 1);
                if (cells[probe].firstWall >= t) {
                    hi = probe;
                    break;
                }
                lo = probe + 1;
            }
        } else {
            hi = guess;
            for (std::uint64_t step = 1; lo < hi; step *= 2) {
                const std::uint64_t probe = hi - std::min(step, hi - lo);
                if (cells[probe].firstWall < t) {
                    lo = probe + 1;
                    break;
                }
                hi = probe;
            }
        }
        while (lo < hi) {
            const std::uint64_t mid = lo + (hi - lo) / 2;
            if (cells[mid].firstWall < t)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }

    // First index in [from, n) whose send time is at least t (n when none is).
    std::uint64_t LowerBound(std::uint64_t n, std::int64_t t, std::uint64_t from = 0) const {
        if (n <= from) return n;
        // Cells first (their time is their first sample's), then inside the one cell before.
        const std::uint64_t lo = from >> kCellBits;
        const std::uint64_t hi = (n + kCell - 1) >> kCellBits;
        const std::uint64_t cell = CellLowerBound(lo, hi, t, lo + (hi - lo) / 2);
        if (cell == 0) return from;
        std::uint64_t a = std::max(from, (cell - 1) << kCellBits);
        std::uint64_t b = std::min(n, cell << kCellBits);
        while (a < b) {
            const std::uint64_t mid = a + (b - a) / 2;
            if (WallAt(mid) < t)
                a = mid + 1;
            else
                b = mid;
        }
        return a;
    }

    // A bucket edge: the first sample sent at or after a time, and what the buckets on both sides
    // of it need from the samples of its cell, read once for both.
    struct Edge {
        std::uint64_t index = 0;
        Totals prefix;  // samples [0, index)
        MinMax before;  // from the start of index's cell up to index; none when index starts a cell
        MinMax after;   // from index to the end of its cell; none when index starts a cell
    };

    // The edge at time t, at or after sample `from` (whose time is below t), searched near
    // `guessCells` cells after `from` when given.
    Edge FindEdge(std::uint64_t n, std::int64_t t, std::uint64_t from, std::optional<std::uint64_t> guessCells,
                  QueryCounters* counters) const {
        Edge e;
        if (n <= from) {
            e.index = n;
        } else {
            // The first cell whose first sample is at or after t; the edge lies in the cell before it
            // (or at its very start).
            const std::uint64_t lo = from >> kCellBits;
            const std::uint64_t hi = (n + kCell - 1) >> kCellBits;
            const std::uint64_t found =
                CellLowerBound(lo, hi, t, guessCells ? lo + *guessCells : lo + (hi - lo) / 2);
            const std::uint64_t cell = found == 0 ? 0 : found - 1;
            const std::uint64_t first = cell << kCellBits;
            const std::uint64_t end = std::min(n, first + kCell);
            const Block& head = blocks[cell >> (kBlockBits - kCellBits)];
            e.index = end;
            Totals scan;
            for (std::uint64_t i = first; i < end; ++i) {
                const PackedSample& p = samples[i];
                if (e.index == end) {
                    const std::int64_t wall = (p.flags & kWide) != 0
                                                  ? wide[static_cast<std::uint32_t>(p.wallOffset)].wall
                                                  : head.baseWall + p.wallOffset;
                    if (wall >= t) e.index = i;
                }
                const bool reply = OutcomeOf(p) == Outcome::Reply;
                if (i >= e.index) {
                    if (reply) e.after.Take(p.rtt, p.rtt);
                    continue;
                }
                if (reply) e.before.Take(p.rtt, p.rtt);
                Count(p, scan);
            }
            if (counters != nullptr) counters->samplesScanned += end - first;
            if ((e.index & (kCell - 1)) == 0) {
                // At the start of a cell (or past the last one): the cell summaries hold it all.
                e.before = {};
                e.after = {};
                scan = {};
            }
            e.prefix = PrefixWith(e.index, scan, counters);
        }
        return e;
    }

    static void Count(const PackedSample& p, Totals& t) {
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

    // Totals of samples [0, p), given `scan`, those from the start of p's cell up to p.
    Totals PrefixWith(std::uint64_t p, const Totals& scan, QueryCounters* counters) const {
        Totals t = scan;
        if (p == 0) return t;
        const std::uint64_t block = (p - 1) >> kBlockBits;
        const Block& head = blocks[block];
        t.requests += head.requests;
        t.lost += head.lost;
        t.lookupsFailed += head.lookupsFailed;
        t.rttSum += head.rttSum;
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
        return t;
    }

    void ScanMinMax(std::uint64_t a, std::uint64_t b, MinMax& m, QueryCounters* counters) const {
        for (std::uint64_t i = a; i < b; ++i) {
            const PackedSample& p = samples[i];
            if (OutcomeOf(p) == Outcome::Reply) m.Take(p.rtt, p.rtt);
        }
        if (counters != nullptr) counters->samplesScanned += b - a;
    }

    // Min/max round trip of the samples between two edges.
    MinMax RangeMinMax(const Edge& from, const Edge& to, QueryCounters* counters) const {
        const std::uint64_t a = from.index;
        const std::uint64_t b = to.index;
        MinMax m;
        if (a >= b) return m;
        if ((a >> kCellBits) == (b >> kCellBits)) {
            ScanMinMax(a, b, m, counters);  // within one cell
            return m;
        }
        // The partial cells at both ends come with the edges; the whole cells between from the
        // summaries.
        m.Take(from.after);
        m.Take(to.before);
        m.Take(WholeCellsMinMax((a + kCell - 1) >> kCellBits, b >> kCellBits, counters));
        return m;
    }

    // Min/max round trip of the whole cells [ca, cb).
    MinMax WholeCellsMinMax(std::uint64_t ca, std::uint64_t cb, QueryCounters* counters) const {
        MinMax m;
        if (ca >= cb) return m;
        const std::uint64_t ba = (ca + kCellsPerBlock - 1) / kCellsPerBlock;  // first whole block
        const std::uint64_t bb = cb / kCellsPerBlock;                         // end of whole blocks
        std::uint64_t reads = 0;
        if (ba >= bb) {
            // The whole cells lie in one block, or straddle one block boundary.
            const std::uint64_t boundary = bb * kCellsPerBlock;
            if (ca < boundary && boundary < cb) {
                const Block& tail = blocks[bb - 1];
                m.Take(tail.suffixMin[ca % kCellsPerBlock], tail.suffixMax[ca % kCellsPerBlock]);
                const Cell& right = cells[cb - 1];
                m.Take(right.prefixMin, right.prefixMax);
                reads += 2;
            } else if (ca % kCellsPerBlock == 0) {
                const Cell& c = cells[cb - 1];
                m.Take(c.prefixMin, c.prefixMax);
                ++reads;
            } else if (cb % kCellsPerBlock == 0) {
                const Block& tail = blocks[cb / kCellsPerBlock - 1];
                m.Take(tail.suffixMin[ca % kCellsPerBlock], tail.suffixMax[ca % kCellsPerBlock]);
                ++reads;
            } else {
                for (std::uint64_t c = ca; c < cb; ++c) m.Take(cells[c].min, cells[c].max);
                reads += cb - ca;
            }
        } else {
            if (ca < ba * kCellsPerBlock) {
                const Block& tail = blocks[ba - 1];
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

    // Memory hints for the bucket query (nothing is read; every index stays below the published n).
    // Over a long run neighbouring buckets lie pages apart, and without them each bucket would wait
    // for its reads in turn.

    // What finding an edge near sample p reads: the cell times there and the samples of its cell.
    void PrefetchEdge(std::uint64_t p, std::uint64_t n) const {
        if (p >= n) return;
        const std::uint64_t cell = p >> kCellBits;
        Hint(&cells[cell]);
        if (cell > 0) Hint(&cells[cell - 1]);
        const auto* block = reinterpret_cast<const char*>(&blocks[p >> kBlockBits]);
        Hint(block);
        Hint(block + sizeof(Block) - 1);
        const auto* first = reinterpret_cast<const char*>(&samples[cell << kCellBits]);
        const std::uint64_t count = std::min<std::uint64_t>(kCell, n - (cell << kCellBits));
        for (std::uint64_t byte = 0; byte < count * sizeof(PackedSample); byte += 64) Hint(first + byte);
        Hint(first + count * sizeof(PackedSample) - 1);
    }

    // What the min/max of the whole cells between samples a and b reads.
    void PrefetchBetween(std::uint64_t a, std::uint64_t b, std::uint64_t n) const {
        b = std::min(b, n);
        const std::uint64_t ca = (a + kCell - 1) >> kCellBits;
        const std::uint64_t cb = b >> kCellBits;
        if (ca >= cb) return;
        const std::uint64_t ba = (ca + kCellsPerBlock - 1) / kCellsPerBlock;
        const std::uint64_t bb = cb / kCellsPerBlock;
        if (ba >= bb) return;
        if (ca < ba * kCellsPerBlock) {
            const auto* tail = reinterpret_cast<const char*>(&blocks[ba - 1]);
            Hint(tail + sizeof(Block) - 1);
        }
        unsigned level = 0;
        while ((std::uint64_t{2} << level) <= bb - ba) ++level;
        Hint(&sparse[level][ba]);
        Hint(&sparse[level][bb - (std::uint64_t{1} << level)]);
    }

    static void Hint(const void* p) { __builtin_prefetch(p, 0, 1); }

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
        std::size_t bytes =
            samples.HeldBytes() + cells.HeldBytes() + blocks.HeldBytes() + sessions.HeldBytes() + wide.HeldBytes();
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
        Block& block = s.blocks.Next();
        block.baseWall = wall;
        block.baseSteady = in.steadyMs;
        block.requests = s.totals.requests;
        block.lost = s.totals.lost;
        block.lookupsFailed = s.totals.lookupsFailed;
        block.rttSum = s.totals.rttSum;
        s.blocks.Publish();
        s.blockRun = {};
        s.blockPrefix = {};
    }
    const Block& head = s.blocks.WriterAt(i >> kBlockBits);
    if ((i & (kCell - 1)) == 0) {
        s.cells.Next().firstWall = wall;
        s.cells.Publish();
    }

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
        // Field by field: readers may be reading the cell's time meanwhile.
        Cell& cell = s.cells.WriterAt(i >> kCellBits);
        cell.rttSum = static_cast<std::uint32_t>(s.blockRun.rttSum);
        cell.requests = static_cast<std::uint16_t>(s.blockRun.requests);
        cell.lost = static_cast<std::uint16_t>(s.blockRun.lost);
        cell.lookupsFailed = static_cast<std::uint16_t>(s.blockRun.lookupsFailed);
        cell.min = s.cellRun.min;
        cell.max = s.cellRun.max;
        cell.prefixMin = s.blockPrefix.min;
        cell.prefixMax = s.blockPrefix.max;
        s.blockCells[(i >> kCellBits) % kCellsPerBlock] = s.cellRun;
        s.cellRun = {};
    }
    if (((i + 1) & (kBlock - 1)) == 0) {
        const std::uint64_t block = i >> kBlockBits;
        Block& done = s.blocks.WriterAt(block);
        MinMax run;
        for (std::size_t c = kCellsPerBlock; c-- > 0;) {
            run.Take(s.blockCells[c]);
            done.suffixMin[c] = run.min;
            done.suffixMax[c] = run.max;
        }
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
        // Edge by edge, each searched for near where the last bucket's length predicts it; what the
        // next one will read is asked for while this bucket is summed up.
        Series::Edge from = s->FindEdge(n, edges[0], 0, std::nullopt, counters);
        std::uint64_t stepCells = 0;
        for (std::size_t k = 0; k < buckets.size(); ++k) {
            const Series::Edge to = s->FindEdge(n, edges[k + 1], from.index, stepCells, counters);
            const std::uint64_t a = from.index;
            const std::uint64_t b = to.index;
            if (b == a) continue;
            stepCells = ((b - 1) >> kCellBits) - (a >> kCellBits) + 1;
            s->PrefetchEdge(b + (b - a), n);
            s->PrefetchBetween(b, b + (b - a), n);
            Bucket& out = buckets[k];
            out.requests += to.prefix.requests - from.prefix.requests;
            out.lost += to.prefix.lost - from.prefix.lost;
            out.lookupsFailed += to.prefix.lookupsFailed - from.prefix.lookupsFailed;
            out.rttMeanMs += static_cast<double>(to.prefix.rttSum - from.prefix.rttSum);  // the sum until the end
            minmax[k].Take(s->RangeMinMax(from, to, counters));
            from = to;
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
