// What the history store holds: its arrays grow with their elements, so a host named once costs a
// few hundred bytes (a log may name tens of thousands of hosts), while a long run keeps its bytes
// per sample. Measured by the store's own accounting, not by the process's memory.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "history/AppendLog.h"
#include "history/HistoryStore.h"

namespace kestrun::history {
namespace {

template <class T, unsigned ChunkBits>
void CheckEveryIndex(std::size_t count) {
    AppendLog<T, ChunkBits> log;
    std::vector<const T*> where;
    for (std::size_t i = 0; i < count; ++i) {
        T value{};
        value.tag = i;
        log.Push(value);
        where.push_back(&log[i]);
    }
    ASSERT_EQ(log.Size(), count);
    for (std::size_t i = 0; i < count; ++i) {
        ASSERT_EQ(log[i].tag, i) << "index " << i;
        ASSERT_EQ(&log[i], where[i]) << "an element never moves, index " << i;
    }
    // Held: no more than the elements rounded up to the chunk they lie in, and their directories.
    const std::size_t chunk = std::size_t{1} << ChunkBits;
    const std::size_t rounded =
        count <= chunk ? std::max<std::size_t>(1, std::bit_ceil(count)) : (count + chunk - 1) / chunk * chunk;
    EXPECT_GE(log.HeldBytes(), count * sizeof(T));
    EXPECT_LE(log.HeldBytes(), rounded * sizeof(T) + 8 * sizeof(T*) * (count / chunk + 16));
}

struct Small {
    std::size_t tag;
};
struct Large {
    std::size_t tag;
    char pad[100];
};

TEST(StoreMemoryTest, AppendLogIndicesAcrossGrowingAndFullChunks) {
    // Chunks that double from a first one of about 32 bytes (4 small elements, 1 large one) to the
    // full size, then full chunks; counts at and around each kind of edge.
    for (std::size_t count : {0u, 1u, 2u, 3u, 4u, 5u, 8u, 9u, 63u, 64u, 65u, 1000u}) {
        SCOPED_TRACE(count);
        CheckEveryIndex<Small, 4>(count);
        CheckEveryIndex<Large, 4>(count);
        CheckEveryIndex<Small, 0>(count);
    }
    CheckEveryIndex<Small, 12>(3 * 4096 + 7);
}

TEST(StoreMemoryTest, HostsSeenOnceStaySmallAndALongRunKeepsItsBytesPerSample) {
    HistoryStore many;
    constexpr std::uint32_t kHosts = 50'000;
    for (std::uint32_t i = 0; i < kHosts; ++i) {
        const std::string host = "host" + std::to_string(i) + ".invalid";
        const auto session =
            many.BeginSession(host, "127.0." + std::to_string(i / 256) + "." + std::to_string(i % 256), i);
        Sample s;
        s.wallMs = s.steadyMs = i;
        s.outcome = Outcome::Reply;
        s.rttMs = 1;
        many.Append(session, s);
        many.EndSession(session, i + 1);
    }
    ASSERT_EQ(many.HostCount(), kHosts);
    ASSERT_EQ(many.SampleCount(), kHosts);
    // Each host's arrays begin at full chunks of thousands of samples were about 120 KB a host.
    EXPECT_LE(many.HeldBytes() / kHosts, 1024u) << many.HeldBytes() / kHosts << " bytes a host";
    EXPECT_EQ(many.Stats(std::nullopt, {}).replies, kHosts);

    HistoryStore one;
    const auto session = one.BeginSession("gateway.invalid", "192.0.2.1", 0);
    constexpr std::uint64_t kSamples = 300'000;
    for (std::uint64_t i = 0; i < kSamples; ++i) {
        Sample s;
        s.wallMs = s.steadyMs = static_cast<std::int64_t>(i) * 1000;
        s.outcome = i % 100 == 0 ? Outcome::Timeout : Outcome::Reply;
        s.rttMs = static_cast<std::int32_t>(i % 40);
        one.Append(session, s);
    }
    EXPECT_LE(static_cast<double>(one.HeldBytes()) / kSamples, 16.0);
}

}  // namespace
}  // namespace kestrun::history
