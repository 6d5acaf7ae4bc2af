#pragma once

// An append-only array for one writer and any number of readers that never lock.
//
// Elements live in chunks that never move, so a reference to a published element stays valid for
// the life of the log. The first chunks are small and double in size up to the full chunk size
// (2^ChunkBits elements), after which every chunk has that size: a log of a few elements (a host
// named once in a log of thousands) holds a few dozen bytes, and a long one is as compact as with
// full chunks only. The writer fills the next slot, then publishes the new size with a release
// store; a reader loads the size with acquire and reads only below it. The chunk directory starts
// inside the log and grows by copying into a larger one; old directories are kept until the log
// dies, because a reader may still be walking one.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kestrun::history {

template <class T, unsigned ChunkBits>
class AppendLog {
public:
    static constexpr std::size_t kChunk = std::size_t{1} << ChunkBits;
    static constexpr std::size_t kMask = kChunk - 1;
    // The first chunk: about 32 bytes of elements (at least one, at most a full chunk).
    static constexpr unsigned kFirstBits =
        std::min<unsigned>(ChunkBits, std::bit_width(std::max<std::size_t>(1, 32 / sizeof(T))) - 1);
    // Chunks of growing size before the first full one: [0, 2^f), then [2^(f+k-1), 2^(f+k)) for k
    // from 1 to ChunkBits - f; together they hold exactly one full chunk's elements.
    static constexpr std::size_t kGrowing = ChunkBits - kFirstBits + 1;

    AppendLog() = default;
    AppendLog(const AppendLog&) = delete;
    AppendLog& operator=(const AppendLog&) = delete;
    ~AppendLog() {
        T** dir = dir_.load(std::memory_order_relaxed);
        for (std::size_t c = 0; c < chunks_; ++c) delete[] dir[c];
    }

    // Readers: the published size, then elements below it.
    std::size_t Size() const { return size_.load(std::memory_order_acquire); }
    const T& operator[](std::size_t i) const { return At(dir_.load(std::memory_order_acquire), i); }

    // Writer: the slot after the published ones, made ready for writing. Publish() makes it visible.
    T& Next() {
        const std::size_t i = WriterSize();
        if (i >= ChunksEnd(chunks_)) AddChunk();
        return WriterAt(i);
    }
    void Publish() { size_.store(WriterSize() + 1, std::memory_order_release); }
    void Push(const T& value) {
        Next() = value;
        Publish();
    }
    // Writer: an element already written (published or not), for fields that are themselves atomic.
    T& WriterAt(std::size_t i) { return At(dir_.load(std::memory_order_relaxed), i); }
    std::size_t WriterSize() const { return size_.load(std::memory_order_relaxed); }  // only the writer stores it

    // Bytes held by the chunks and directories (for the memory figures).
    std::size_t HeldBytes() const {
        std::size_t bytes = ChunksEnd(chunks_) * sizeof(T);
        for (std::size_t c = kInline * 2; c <= capacity_; c *= 2) bytes += c * sizeof(T*);
        return bytes;
    }

private:
    static constexpr std::size_t kInline = 1;  // directory entries inside the log itself

    static T& At(T* const* dir, std::size_t i) {
        if (i >= kChunk) [[likely]]
            return dir[kGrowing - 1 + (i >> ChunkBits)][i & kMask];
        const unsigned k = static_cast<unsigned>(std::bit_width(i >> kFirstBits));
        return dir[k][i - ChunkStart(k)];
    }

    static constexpr std::size_t ChunkStart(unsigned k) { return k == 0 ? 0 : std::size_t{1} << (kFirstBits + k - 1); }
    // Elements held by the first c chunks.
    static constexpr std::size_t ChunksEnd(std::size_t c) {
        if (c == 0) return 0;
        if (c <= kGrowing) return std::size_t{1} << (kFirstBits + c - 1);
        return kChunk * (c - kGrowing + 1);
    }
    static constexpr std::size_t ChunkSize(std::size_t c) {
        if (c >= kGrowing) return kChunk;
        return std::size_t{1} << (c == 0 ? kFirstBits : kFirstBits + c - 1);
    }

    void AddChunk() {
        T** dir = dir_.load(std::memory_order_relaxed);
        if (chunks_ == capacity_) {
            const std::uint32_t bigger = capacity_ * 2;
            auto grown = std::make_unique<T*[]>(bigger);
            std::copy(dir, dir + chunks_, grown.get());
            dir = grown.get();
            if (!older_) older_ = std::make_unique<std::vector<std::unique_ptr<T*[]>>>();
            older_->push_back(std::move(grown));
            capacity_ = bigger;
            dir_.store(dir, std::memory_order_release);
        }
        // Default-initialised: pages of plain elements are touched only as they are written.
        const std::size_t size = ChunkSize(chunks_);
        dir[chunks_++] = new T[size];
    }

    T* inline_[kInline] = {};
    std::atomic<T**> dir_{inline_};
    std::atomic<std::size_t> size_{0};
    std::uint32_t chunks_ = 0;  // writer only, as are the rest
    std::uint32_t capacity_ = kInline;
    // The directories after the inline one (made only when one is needed: most logs of a host seen
    // once never need one).
    std::unique_ptr<std::vector<std::unique_ptr<T*[]>>> older_;
};

}  // namespace kestrun::history
