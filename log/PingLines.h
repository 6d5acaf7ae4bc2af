#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kestrun {

// The session transcript: appended by the session worker, emptied, read and released by the window.
// Every member takes the one mutex for a single short step and never waits on anything else while
// holding it, so a worker that is ended at any moment cannot leave it held.
//
// A "Ping forever" session adds a line a second for days, so lines are not kept as separate strings:
// their bytes go into fixed-size chunks that are never moved (no reallocation copies under the
// lock), and each line costs one small entry besides its bytes.
class PingLines {
public:
    // What a reader needs to read a consistent range: lines only ever grow at the end within one
    // generation; Clear starts a new generation.
    struct Extent {
        std::uint64_t generation = 0;
        std::size_t count = 0;
        bool operator==(const Extent&) const = default;
    };

    PingLines();
    ~PingLines();
    PingLines(const PingLines&) = delete;
    PingLines& operator=(const PingLines&) = delete;

    // AddPingLine of a session worker: the line lands only while `current` reads true under the
    // lock, so an ended worker's line is dropped. Returns whether it landed.
    bool Append(std::string_view line, const std::atomic<bool>& current);
    // Unconditional append.
    void Append(std::string_view line);

    // Empties the transcript as a whole; the freed storage is released after the lock is let go.
    void Clear();

    std::size_t Count() const;
    Extent CurrentExtent() const;
    std::string Line(std::size_t i) const;  // empty for an index past the end
    // The transcript text: every line followed by CR LF, the last one included. One step under the
    // lock over the whole transcript, so the console does not use it: it reads ranges with Visit.
    std::string Text() const;
    // Bytes held for line text and line entries (not counting the object itself).
    std::size_t StorageBytes() const;

    // Calls fn(index, line) for the lines [first, last) under the lock, provided the transcript is
    // still in `generation`; the views are valid only during the call. Lines past the end are not
    // visited. Returns false (visiting nothing) when the transcript was cleared since. fn must be
    // short and must not call back into this object.
    template <typename Fn>
    bool Visit(std::uint64_t generation, std::size_t first, std::size_t last, Fn&& fn) const {
        std::lock_guard lock(mutex_);
        if (generation != generation_) return false;
        if (last > entries_.size()) last = entries_.size();
        for (std::size_t i = first; i < last; ++i) fn(i, viewOf(entries_[i]));
        return true;
    }

private:
    struct Entry {
        std::uint32_t chunk;
        std::uint32_t offset;
        std::uint32_t length;
    };
    struct Chunk {
        std::unique_ptr<char[]> bytes;
        std::size_t capacity = 0;
        std::size_t used = 0;
    };
    // Lines longer than a chunk get a chunk of their own size.
    static constexpr std::size_t ChunkBytes = std::size_t{1} << 20;

    void appendLocked(std::string_view line);
    std::string_view viewOf(const Entry& e) const { return {chunks_[e.chunk].bytes.get() + e.offset, e.length}; }

    mutable std::mutex mutex_;
    std::vector<Chunk> chunks_;
    std::deque<Entry> entries_;
    std::uint64_t generation_ = 0;
};

}  // namespace kestrun
