// Appending to one host's packed samples and summaries, and the range questions answered from them.

#include "history/SampleSeries.h"

#include <algorithm>
#include <limits>

namespace kestrun::history {

using namespace series;

// The bucket query's helpers are used in this file only; "inline" keeps them inside its loop.

namespace {

bool FitsInt32(std::int64_t v) {
    return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

void HistoryStore::Series::Append(const Sample& in) {
    const std::uint64_t i = samples.WriterSize();
    const std::int64_t wall = any ? std::max(in.wallMs, lastWall) : in.wallMs;
    any = true;
    lastWall = wall;

    if ((i & (kBlock - 1)) == 0) {
        Block& block = blocks.Next();
        block.baseWall = wall;
        block.baseSteady = in.steadyMs;
        block.requests = totals.requests;
        block.lost = totals.lost;
        block.lookupsFailed = totals.lookupsFailed;
        block.rttSum = totals.rttSum;
        blocks.Publish();
        blockPrefix = {};
    }
    const Block& head = blocks.WriterAt(i >> kBlockBits);
    if ((i & (kCell - 1)) == 0) {
        cells.Next().firstWall = wall;
        cells.Publish();
    }

    PackedSample& p = samples.Next();
    const std::int64_t wallOffset = wall - head.baseWall;
    const std::int64_t steadyOffset = in.steadyMs - head.baseSteady;
    p.flags = static_cast<std::uint8_t>(in.outcome);
    if (FitsInt32(wallOffset) && FitsInt32(steadyOffset)) {
        p.wallOffset = static_cast<std::int32_t>(wallOffset);
        p.steadyOffset = static_cast<std::int32_t>(steadyOffset);
    } else {
        p.flags |= kWide;
        p.wallOffset = static_cast<std::int32_t>(wide.WriterSize());
        p.steadyOffset = 0;
        wide.Push(WideTime{wall, in.steadyMs});
    }
    const bool reply = in.outcome == Outcome::Reply;
    p.rtt = reply ? static_cast<std::uint16_t>(std::clamp<std::int32_t>(in.rttMs, 0, 0xFFFE)) : 0;
    p.ttl = reply ? in.ttl : 0;

    Count(p, totals);
    if (reply) {
        cellRun.Take(p.rtt, p.rtt);
        blockPrefix.Take(p.rtt, p.rtt);
    }

    if (((i + 1) & (kCell - 1)) == 0) {
        // Field by field: readers may be reading the cell's time meanwhile.
        Cell& cell = cells.WriterAt(i >> kCellBits);
        cell.rttSum = static_cast<std::uint32_t>(totals.rttSum - head.rttSum);
        cell.requests = static_cast<std::uint16_t>(totals.requests - head.requests);
        cell.lost = static_cast<std::uint16_t>(totals.lost - head.lost);
        cell.lookupsFailed = static_cast<std::uint16_t>(totals.lookupsFailed - head.lookupsFailed);
        cell.min = cellRun.min;
        cell.max = cellRun.max;
        cell.prefixMin = blockPrefix.min;
        cell.prefixMax = blockPrefix.max;
        cellRun = {};
    }
    if (((i + 1) & (kBlock - 1)) == 0) {
        const std::uint64_t block = i >> kBlockBits;
        Block& done = blocks.WriterAt(block);
        MinMax run;
        for (std::size_t c = kCellsPerBlock; c-- > 0;) {
            const Cell& cell = cells.WriterAt(block * kCellsPerBlock + c);
            run.Take(cell.min, cell.max);
            done.suffixMin[c] = run.min;
            done.suffixMax[c] = run.max;
        }
        sparse.Writer(0).Push(run);
        for (std::size_t level = 1; level < kSparseLevels && (std::uint64_t{1} << level) <= block + 1; ++level) {
            const std::uint64_t first = block + 1 - (std::uint64_t{1} << level);
            MinMax m = sparse.Writer(level - 1).WriterAt(first);
            m.Take(sparse.Writer(level - 1).WriterAt(first + (std::uint64_t{1} << (level - 1))));
            sparse.Writer(level).Push(m);
        }
    }
    // Last: the new sample and everything summarising it become visible together.
    samples.Publish();
}

// First cell in [lo, hi) whose first send time is at least t (hi when none is), probed first at
// `guess` and then in steps that double away from it: when the guess is near, as it is for the
// next edge of evenly filled buckets, a few neighbouring entries answer instead of a search
// over the whole run.
// Narrow [lo, hi] to a bracket holding the answer.
// First cell in [lo, hi) whose first send time is at least t (hi when none is), probed first at
// `guess` and then in steps that double away from it: when the guess is near, as it is for the
// next edge of evenly filled buckets, a few neighbouring entries answer instead of a search
// over the whole run.
inline std::uint64_t HistoryStore::Series::CellLowerBound(std::uint64_t lo, std::uint64_t hi, std::int64_t t,
                                                          std::uint64_t guess) const {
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

// Where in cells [lo, hi) time t should be if the samples were evenly spaced: a first guess for
// CellLowerBound. Samples mostly are (one a second), so a search for a recent time, the last minute
// or hour of a long run, starts near the end and reads only memory near the answer instead of
// halving its way through the whole run.
inline std::uint64_t HistoryStore::Series::GuessCell(std::uint64_t lo, std::uint64_t hi, std::int64_t t) const {
    if (hi - lo < 2) return lo;
    const std::int64_t first = cells[lo].firstWall;
    const std::int64_t last = cells[hi - 1].firstWall;
    if (t <= first) return lo;
    if (t > last) return hi;
    const double share = static_cast<double>(t - first) / static_cast<double>(last - first);
    return lo + static_cast<std::uint64_t>(share * static_cast<double>(hi - 1 - lo));
}

// First index in [from, n) whose send time is at least t (n when none is).
std::uint64_t HistoryStore::Series::LowerBound(std::uint64_t n, std::int64_t t, std::uint64_t from) const {
    if (n <= from) return n;
    // Cells first (their time is their first sample's), then inside the one cell before.
    const std::uint64_t lo = from >> kCellBits;
    const std::uint64_t hi = (n + kCell - 1) >> kCellBits;
    const std::uint64_t cell = CellLowerBound(lo, hi, t, GuessCell(lo, hi, t));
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

// The edge at time t, at or after sample `from` (whose time is below t), searched near
// `guessCells` cells after `from` when given.
inline HistoryStore::Series::Edge HistoryStore::Series::FindEdge(std::uint64_t n, std::int64_t t, std::uint64_t from,
                                                                 std::optional<std::uint64_t> guessCells,
                                                                 QueryCounters* counters) const {
    Edge e;
    if (n <= from) {
        e.index = n;
    } else {
        // The first cell whose first sample is at or after t; the edge lies in the cell before it
        // (or at its very start).
        const std::uint64_t lo = from >> kCellBits;
        const std::uint64_t hi = (n + kCell - 1) >> kCellBits;
        const std::uint64_t found = CellLowerBound(lo, hi, t, guessCells ? lo + *guessCells : GuessCell(lo, hi, t));
        const std::uint64_t cell = found == 0 ? 0 : found - 1;
        const std::uint64_t first = cell << kCellBits;
        const std::uint64_t end = std::min(n, first + kCell);
        const Block& head = blocks[cell >> (kBlockBits - kCellBits)];
        e.index = end;
        Totals scan;
        for (std::uint64_t i = first; i < end; ++i) {
            const PackedSample& p = samples[i];
            if (e.index == end) {
                const std::int64_t wall = (p.flags & kWide) != 0 ? wide[static_cast<std::uint32_t>(p.wallOffset)].wall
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

inline void HistoryStore::Series::Count(const PackedSample& p, Totals& t) {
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
inline Totals HistoryStore::Series::PrefixWith(std::uint64_t p, const Totals& scan, QueryCounters* counters) const {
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

inline void HistoryStore::Series::ScanMinMax(std::uint64_t a, std::uint64_t b, MinMax& m,
                                             QueryCounters* counters) const {
    for (std::uint64_t i = a; i < b; ++i) {
        const PackedSample& p = samples[i];
        if (OutcomeOf(p) == Outcome::Reply) m.Take(p.rtt, p.rtt);
    }
    if (counters != nullptr) counters->samplesScanned += b - a;
}

// Min/max round trip of the samples between two edges.
inline MinMax HistoryStore::Series::RangeMinMax(const Edge& from, const Edge& to, QueryCounters* counters) const {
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
inline MinMax HistoryStore::Series::WholeCellsMinMax(std::uint64_t ca, std::uint64_t cb,
                                                     QueryCounters* counters) const {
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

// What finding an edge near sample p reads: the cell times there and the samples of its cell.
inline void HistoryStore::Series::PrefetchEdge(std::uint64_t p, std::uint64_t n) const {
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
inline void HistoryStore::Series::PrefetchBetween(std::uint64_t a, std::uint64_t b, std::uint64_t n) const {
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

// Index of the session that sample i belongs to (the last one begun at or before it).
std::uint64_t HistoryStore::Series::SessionOf(std::uint64_t i) const {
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

std::size_t HistoryStore::Series::HeldBytes() const {
    std::size_t bytes =
        samples.HeldBytes() + cells.HeldBytes() + blocks.HeldBytes() + sessions.HeldBytes() + wide.HeldBytes();
    return bytes + sparse.HeldBytes() + sizeof(Series);
}

void HistoryStore::Series::AddToBuckets(const std::vector<std::int64_t>& edges, std::vector<Bucket>& buckets,
                                        std::vector<MinMax>& minmax, QueryCounters* counters) const {
    const std::uint64_t n = samples.Size();  // one snapshot for the whole query
    if (n == 0) return;
    // Edge by edge, each searched for near where the last bucket's length predicts it; what the
    // next one will read is asked for while this bucket is summed up.
    Edge from = FindEdge(n, edges[0], 0, std::nullopt, counters);
    std::uint64_t stepCells = 0;
    for (std::size_t k = 0; k < buckets.size(); ++k) {
        const Edge to = FindEdge(n, edges[k + 1], from.index, stepCells, counters);
        const std::uint64_t a = from.index;
        const std::uint64_t b = to.index;
        if (b == a) continue;
        stepCells = ((b - 1) >> kCellBits) - (a >> kCellBits) + 1;
        PrefetchEdge(b + (b - a), n);
        PrefetchBetween(b, b + (b - a), n);
        Bucket& out = buckets[k];
        out.requests += to.prefix.requests - from.prefix.requests;
        out.lost += to.prefix.lost - from.prefix.lost;
        out.lookupsFailed += to.prefix.lookupsFailed - from.prefix.lookupsFailed;
        out.rttMeanMs += static_cast<double>(to.prefix.rttSum - from.prefix.rttSum);  // the sum until the end
        minmax[k].Take(RangeMinMax(from, to, counters));
        from = to;
    }
}

}  // namespace kestrun::history
