#pragma once

// The inside of HistoryStore: how one host's samples are packed and summed up, and the range
// questions answered from those summaries. Only the store's own sources include this.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/AppendLog.h"
#include "history/HistoryStore.h"

namespace kestrun::history {
namespace series {

inline constexpr unsigned kCellBits = 4;   // 16 samples per cell
inline constexpr unsigned kBlockBits = 8;  // 256 samples, 16 cells per block
inline constexpr std::uint64_t kCell = 1u << kCellBits;
inline constexpr std::uint64_t kBlock = 1u << kBlockBits;
inline constexpr std::uint64_t kCellsPerBlock = kBlock / kCell;
inline constexpr std::uint16_t kNoMin = 0xFFFF;
inline constexpr std::size_t kSparseLevels = 40;

inline constexpr std::uint8_t kOutcomeMask = 0x03;
inline constexpr std::uint8_t kWide = 0x04;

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

// Min/max over every power-of-two run of complete blocks, level k: blocks [i, i + 2^k). Its levels
// are made with the first complete block, so that a host of few samples does not carry them.
class SparseTable {
public:
    using Level = AppendLog<MinMax, 8>;
    // Readers: a level of a table that holds the blocks asked about (published with them).
    const Level& operator[](std::size_t level) const { return (*table_.load(std::memory_order_acquire))[level]; }
    // Writer.
    Level& Writer(std::size_t level) {
        if (!owned_) {
            owned_ = std::make_unique<Levels>();
            table_.store(owned_.get(), std::memory_order_release);
        }
        return (*owned_)[level];
    }
    std::size_t HeldBytes() const {
        std::size_t bytes = 0;
        if (const Levels* levels = table_.load(std::memory_order_acquire)) {
            bytes += sizeof(Levels);
            for (const Level& level : *levels) bytes += level.HeldBytes();
        }
        return bytes;
    }

private:
    using Levels = std::array<Level, kSparseLevels>;
    std::unique_ptr<Levels> owned_;
    std::atomic<Levels*> table_{nullptr};
};

struct Totals {
    std::uint64_t requests = 0;
    std::uint64_t lost = 0;
    std::uint64_t lookupsFailed = 0;
    std::uint64_t rttSum = 0;
};

inline Outcome OutcomeOf(const PackedSample& p) { return static_cast<Outcome>(p.flags & kOutcomeMask); }

}  // namespace series

// One host's samples with their cell and block summaries and the sparse table over the blocks.
// Appended to under the store's lock; read by any thread up to a published sample count.
struct HistoryStore::Series {
    using PackedSample = series::PackedSample;
    using WideTime = series::WideTime;
    using Block = series::Block;
    using Cell = series::Cell;
    using MinMax = series::MinMax;
    using SessionRecord = series::SessionRecord;
    using Totals = series::Totals;

    std::uint32_t id = 0;
    std::string host;

    AppendLog<PackedSample, 12> samples;
    AppendLog<Cell, 10> cells;   // every cell begun (the summary of complete ones only)
    AppendLog<Block, 8> blocks;  // every block begun (the suffix min/max of complete ones only)
    series::SparseTable sparse;
    AppendLog<SessionRecord, 8> sessions;
    AppendLog<WideTime, 6> wide;

    // Appender's running state.
    bool any = false;
    std::int64_t lastWall = 0;
    // (Kept small: a log may name many hosts once. What the current block holds so far is the
    // totals less its head's; its cells' own min/max are in the cells.)
    Totals totals;  // before the current sample
    MinMax cellRun;
    MinMax blockPrefix;

    // One more sample of the host (the store's appender, under its lock).
    void Append(const Sample& in);

    // ---- Reading ---------------------------------------------------------------------------------

    Sample Decode(std::uint64_t i) const {
        const PackedSample& p = samples[i];
        Sample s;
        if ((p.flags & series::kWide) != 0) {
            const WideTime& w = wide[static_cast<std::uint32_t>(p.wallOffset)];
            s.wallMs = w.wall;
            s.steadyMs = w.steady;
        } else {
            const Block& head = blocks[i >> series::kBlockBits];
            s.wallMs = head.baseWall + p.wallOffset;
            s.steadyMs = head.baseSteady + p.steadyOffset;
        }
        s.outcome = series::OutcomeOf(p);
        if (s.outcome == Outcome::Reply) {
            s.rttMs = p.rtt;
            s.ttl = p.ttl;
        }
        return s;
    }

    std::int64_t WallAt(std::uint64_t i) const {
        const PackedSample& p = samples[i];
        if ((p.flags & series::kWide) != 0) return wide[static_cast<std::uint32_t>(p.wallOffset)].wall;
        return blocks[i >> series::kBlockBits].baseWall + p.wallOffset;
    }

    // First index in [from, n) whose send time is at least t (n when none is).
    std::uint64_t LowerBound(std::uint64_t n, std::int64_t t, std::uint64_t from = 0) const;

    // Index of the session that sample i belongs to (the last one begun at or before it).
    std::uint64_t SessionOf(std::uint64_t i) const;

    std::size_t HeldBytes() const;

    // Adds the samples of this host to each bucket k, [edges[k], edges[k + 1]), and their round
    // trips' min/max to minmax[k].
    void AddToBuckets(const std::vector<std::int64_t>& edges, std::vector<Bucket>& buckets, std::vector<MinMax>& minmax,
                      QueryCounters* counters) const;

private:
    // First cell in [lo, hi) whose first send time is at least t (hi when none is), probed first at
    // `guess` and then in steps that double away from it: when the guess is near, as it is for the
    // next edge of evenly filled buckets, a few neighbouring entries answer instead of a search
    // over the whole run.
    std::uint64_t CellLowerBound(std::uint64_t lo, std::uint64_t hi, std::int64_t t, std::uint64_t guess) const;
    std::uint64_t GuessCell(std::uint64_t lo, std::uint64_t hi, std::int64_t t) const;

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
                  QueryCounters* counters) const;

    static void Count(const PackedSample& p, Totals& t);

    // Totals of samples [0, p), given `scan`, those from the start of p's cell up to p.
    Totals PrefixWith(std::uint64_t p, const Totals& scan, QueryCounters* counters) const;

    void ScanMinMax(std::uint64_t a, std::uint64_t b, MinMax& m, QueryCounters* counters) const;

    // Min/max round trip of the samples between two edges.
    MinMax RangeMinMax(const Edge& from, const Edge& to, QueryCounters* counters) const;

    // Min/max round trip of the whole cells [ca, cb).
    MinMax WholeCellsMinMax(std::uint64_t ca, std::uint64_t cb, QueryCounters* counters) const;

    // Memory hints for the bucket query (nothing is read; every index stays below the published n).
    // Over a long run neighbouring buckets lie pages apart, and without them each bucket would wait
    // for its reads in turn.

    // What finding an edge near sample p reads: the cell times there and the samples of its cell.
    void PrefetchEdge(std::uint64_t p, std::uint64_t n) const;

    // What the min/max of the whole cells between samples a and b reads.
    void PrefetchBetween(std::uint64_t a, std::uint64_t b, std::uint64_t n) const;

    static void Hint(const void* p) { __builtin_prefetch(p, 0, 1); }
};

}  // namespace kestrun::history
