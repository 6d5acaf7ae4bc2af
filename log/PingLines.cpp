#include "log/PingLines.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

namespace kestrun {

PingLines::PingLines() = default;
PingLines::~PingLines() = default;

bool PingLines::Append(std::string_view line, const std::atomic<bool>& current) {
    std::lock_guard lock(mutex_);
    // Read under the lock: the window ends the ticket before it empties or releases the transcript,
    // so a worker that was ended cannot slip a line in after that.
    if (!current.load(std::memory_order_acquire)) return false;
    appendLocked(line);
    return true;
}

void PingLines::Append(std::string_view line) {
    std::lock_guard lock(mutex_);
    appendLocked(line);
}

void PingLines::appendLocked(std::string_view line) {
    if (line.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("transcript line too long");
    }
    if (chunks_.empty() || chunks_.back().capacity - chunks_.back().used < line.size()) {
        Chunk chunk;
        chunk.capacity = std::max(ChunkBytes, line.size());
        // Uninitialised on purpose: the pages of a fresh chunk are only touched as lines fill it.
        chunk.bytes = std::make_unique_for_overwrite<char[]>(chunk.capacity);
        chunks_.push_back(std::move(chunk));
    }
    Chunk& chunk = chunks_.back();
    if (!line.empty()) std::memcpy(chunk.bytes.get() + chunk.used, line.data(), line.size());
    entries_.push_back(Entry{static_cast<std::uint32_t>(chunks_.size() - 1), static_cast<std::uint32_t>(chunk.used),
                             static_cast<std::uint32_t>(line.size())});
    chunk.used += line.size();
}

void PingLines::Clear() {
    std::vector<Chunk> chunks;
    std::deque<Entry> entries;
    {
        std::lock_guard lock(mutex_);
        chunks.swap(chunks_);
        entries.swap(entries_);
        ++generation_;
    }
    // A day's transcript is tens of megabytes: free it outside the lock so the worker's next
    // append does not wait for it.
}

std::size_t PingLines::Count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

PingLines::Extent PingLines::CurrentExtent() const {
    std::lock_guard lock(mutex_);
    return Extent{generation_, entries_.size()};
}

std::string PingLines::Line(std::size_t i) const {
    std::lock_guard lock(mutex_);
    if (i >= entries_.size()) return {};
    return std::string(viewOf(entries_[i]));
}

std::string PingLines::Text() const {
    std::lock_guard lock(mutex_);
    std::size_t size = 0;
    for (const Entry& e : entries_) size += e.length + 2;
    std::string text;
    text.reserve(size);
    for (const Entry& e : entries_) {
        text += viewOf(e);
        text += "\r\n";
    }
    return text;
}

std::size_t PingLines::StorageBytes() const {
    std::lock_guard lock(mutex_);
    std::size_t bytes = chunks_.capacity() * sizeof(Chunk) + entries_.size() * sizeof(Entry);
    for (const Chunk& c : chunks_) bytes += c.capacity;
    return bytes;
}

}  // namespace kestrun
