#pragma once

// An append-only array for one writer and any number of readers that never lock.
//
// Elements live in fixed-size chunks that never move, so a reference to a published element stays
// valid for the life of the log. The writer fills the next slot, then publishes the new size with a
// release store; a reader loads the size with acquire and reads only below it. The chunk directory
// grows by copying into a larger one; old directories are kept until the log dies, because a reader
// may still be walking one.

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

namespace kestrun::history {

template <class T, unsigned ChunkBits>
class AppendLog {
public:
    static constexpr std::size_t kChunk = std::size_t{1} << ChunkBits;
    static constexpr std::size_t kMask = kChunk - 1;

    AppendLog() = default;
    AppendLog(const AppendLog&) = delete;
    AppendLog& operator=(const AppendLog&) = delete;

    // Readers: the published size, then elements below it.
    std::size_t Size() const { return size_.load(std::memory_order_acquire); }
    const T& operator[](std::size_t i) const {
        const Directory* dir = dir_.load(std::memory_order_acquire);
        return dir->chunks[i >> ChunkBits][i & kMask];
    }

    // Writer: the slot after the published ones, made ready for writing. Publish() makes it visible.
    T& Next() {
        const std::size_t i = writerSize_;
        const std::size_t chunk = i >> ChunkBits;
        if ((i & kMask) == 0) AddChunk(chunk);
        return dir_.load(std::memory_order_relaxed)->chunks[chunk][i & kMask];
    }
    void Publish() { size_.store(++writerSize_, std::memory_order_release); }
    void Push(const T& value) {
        Next() = value;
        Publish();
    }
    // Writer: an element already written (published or not), for fields that are themselves atomic.
    T& WriterAt(std::size_t i) { return dir_.load(std::memory_order_relaxed)->chunks[i >> ChunkBits][i & kMask]; }
    std::size_t WriterSize() const { return writerSize_; }

    // Bytes held by the chunks and directories (for the memory figures).
    std::size_t HeldBytes() const {
        std::size_t bytes = owned_.size() * kChunk * sizeof(T);
        for (const auto& d : directories_) bytes += d->capacity * sizeof(T*);
        return bytes;
    }

private:
    struct Directory {
        std::size_t capacity = 0;
        std::unique_ptr<T*[]> chunks;
    };

    void AddChunk(std::size_t chunk) {
        Directory* dir = dir_.load(std::memory_order_relaxed);
        if (dir == nullptr || chunk >= dir->capacity) {
            auto bigger = std::make_unique<Directory>();
            bigger->capacity = dir == nullptr ? 8 : dir->capacity * 2;
            bigger->chunks = std::make_unique<T*[]>(bigger->capacity);
            for (std::size_t c = 0; dir != nullptr && c < dir->capacity; ++c) bigger->chunks[c] = dir->chunks[c];
            dir = bigger.get();
            directories_.push_back(std::move(bigger));
            dir_.store(dir, std::memory_order_release);
        }
        // Default-initialised: pages of plain elements are touched only as they are written.
        std::unique_ptr<T[]> fresh(new T[kChunk]);
        dir->chunks[chunk] = fresh.get();
        owned_.push_back(std::move(fresh));
    }

    std::atomic<Directory*> dir_{nullptr};
    std::atomic<std::size_t> size_{0};
    std::size_t writerSize_ = 0;                           // writer only
    std::vector<std::unique_ptr<Directory>> directories_;  // writer only (and the destructor)
    std::vector<std::unique_ptr<T[]>> owned_;              // writer only
};

}  // namespace kestrun::history
