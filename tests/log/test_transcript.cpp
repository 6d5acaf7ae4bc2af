/*
 * Tests PingLines, a line store whose text puts CRLF after every appended line. A parameterized
 * suite compares Count, Text and Line with hand-written cases. Single tests cover several
 * behaviours: an Append made with a false worker flag is refused, and many lines, some longer than
 * a chunk, read back exactly. Visit clamps its range and rejects a generation taken before Clear,
 * and Clear releases storage. A writer thread and a reader thread keep seeing whole lines in
 * order. Readers take CurrentExtent first and hand its generation to Visit, so a Clear in between
 * is detected.
 */
#include "log/PingLines.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace kestrun {
namespace {

// The prefix is taken by value, so append changes only the copy; numbered("l", 3) gives "l3".
std::string numbered(std::string prefix, std::size_t i) { return prefix.append(std::to_string(i)); }

// The name becomes the test's suffix, the lines are appended in order, and text is what Text()
// must return after them.
struct TextCase {
    const char* name;
    std::vector<std::string> lines;
    std::string text;
};

class TranscriptText : public ::testing::TestWithParam<TextCase> {};

// Text must add CRLF after each line without touching its bytes, while Line(i) must return each
// line without that CRLF.
TEST_P(TranscriptText, EveryLineIsFollowedByCrLf) {
    const TextCase& c = GetParam();
    PingLines lines;
    for (const std::string& l : c.lines) lines.Append(l);
    EXPECT_EQ(lines.Count(), c.lines.size());
    EXPECT_EQ(lines.Text(), c.text);
    for (std::size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(lines.Line(i), c.lines[i]) << i;
}

// The lambda turns each case name into a gtest name suffix, so names may hold only letters, digits
// and underscores. In header_ends_with_crlf a line that already ends in CRLF keeps it and gets
// another, giving two in a row. embedded_nul builds its strings with explicit lengths so the NUL
// byte is kept instead of ending the literal.
INSTANTIATE_TEST_SUITE_P(
    Cases, TranscriptText,
    ::testing::Values(TextCase{"empty", {}, ""},
                      TextCase{"one_line",
                               {"Reply from 127.0.0.1: bytes=32 time<1ms TTL=64"},
                               "Reply from 127.0.0.1: bytes=32 time<1ms TTL=64\r\n"},
                      TextCase{"empty_line", {""}, "\r\n"},
                      TextCase{"header_ends_with_crlf",
                               {"Pinging localhost [127.0.0.1] with 32 bytes of data:\r\n", "Request timed out."},
                               "Pinging localhost [127.0.0.1] with 32 bytes of data:\r\n\r\nRequest timed out.\r\n"},
                      TextCase{"statistics_header_begins_with_crlf",
                               {"Request timed out.", "\r\nPing statistics for 127.0.0.1:"},
                               "Request timed out.\r\n\r\nPing statistics for 127.0.0.1:\r\n"},
                      TextCase{"lone_cr_and_lf", {"a\rb", "c\nd"}, "a\rb\r\nc\nd\r\n"},
                      TextCase{"embedded_nul", {std::string("a\0b", 3)}, std::string("a\0b\r\n", 5)}),
    [](const auto& info) { return std::string(info.param.name); });

// Once the flag read by the two-argument Append is false, the call returns false and stores
// nothing.
TEST(Transcript, AppendOfAnEndedWorkerIsDropped) {
    PingLines lines;
    std::atomic<bool> current{true};
    EXPECT_TRUE(lines.Append("first", current));
    current = false;
    EXPECT_FALSE(lines.Append("late", current));
    EXPECT_EQ(lines.Count(), 1u);
    EXPECT_EQ(lines.Text(), "first\r\n");
}

TEST(Transcript, LinesSpanningManyChunksAndLongerThanAChunkReadBackExactly) {
    PingLines lines;
    std::vector<std::string> expected;
    // Enough bytes for several storage chunks, with lines of varying length, a few of them far
    // longer than a chunk, so lines land at chunk ends and in chunks of their own.
    for (std::size_t i = 0; i < 40000; ++i) {
        std::string line = "line ";
        line += std::to_string(i);
        line.append(i % 97, char('a' + i % 26));
        // For i = 5, 10012, 20019 and 30026 the line becomes (3 << 20) + i copies of one letter,
        // just over 3 MiB each. These four lines are why StorageBytes must reach at least 4 × 3
        // MiB below.
        if (i % 10007 == 5) line.assign((std::size_t{3} << 20) + i, char('A' + i % 26));
        lines.Append(line);
        expected.push_back(std::move(line));
    }
    ASSERT_EQ(lines.Count(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(lines.Line(i), expected[i]) << i;
    const PingLines::Extent ext = lines.CurrentExtent();
    std::size_t visited = 0;
    // With the current generation over the whole range, Visit must return true and call back once
    // per line with its index.
    EXPECT_TRUE(lines.Visit(ext.generation, 0, ext.count, [&](std::size_t i, std::string_view l) {
        EXPECT_EQ(l, expected[i]);
        ++visited;
    }));
    EXPECT_EQ(visited, expected.size());
    EXPECT_GE(lines.StorageBytes(), std::size_t{4} * (std::size_t{3} << 20));
}

TEST(Transcript, VisitClampsToTheEndAndRefusesAStaleGeneration) {
    PingLines lines;
    for (int i = 0; i < 5; ++i) lines.Append(numbered("l", i));
    const PingLines::Extent before = lines.CurrentExtent();
    EXPECT_EQ(before.count, 5u);

    std::vector<std::size_t> seen;
    EXPECT_TRUE(lines.Visit(before.generation, 3, 100, [&](std::size_t i, std::string_view l) {
        seen.push_back(i);
        EXPECT_EQ(l, numbered("l", i));
    }));
    EXPECT_EQ(seen, (std::vector<std::size_t>{3, 4}));

    lines.Clear();
    const PingLines::Extent after = lines.CurrentExtent();
    EXPECT_NE(after.generation, before.generation);
    EXPECT_EQ(after.count, 0u);
    lines.Append("new");
    bool called = false;
    // The old generation is refused even though index 0 now holds a line, and the callback never
    // runs.
    EXPECT_FALSE(lines.Visit(before.generation, 0, 1, [&](std::size_t, std::string_view) { called = true; }));
    EXPECT_FALSE(called);
    EXPECT_EQ(lines.Text(), "new\r\n");
    // An index past the end gives an empty string.
    EXPECT_EQ(lines.Line(1), "");
}

TEST(Transcript, ClearEmptiesAndReleasesStorage) {
    PingLines lines;
    for (int i = 0; i < 100000; ++i) lines.Append("Reply from 127.0.0.1: bytes=32 time<1ms TTL=64");
    // Each line is 46 characters, so 100000 of them take 4.6 million bytes before any overhead.
    EXPECT_GT(lines.StorageBytes(), 4'000'000u);
    lines.Clear();
    EXPECT_EQ(lines.Count(), 0u);
    EXPECT_EQ(lines.Text(), "");
    // Under 4096 bytes after Clear shows the storage is freed, not kept for reuse.
    EXPECT_LT(lines.StorageBytes(), 4096u);
}

// A worker appends while the UI thread reads ranges, then ends the ticket and empties the
// transcript the way a new session start does: every read sees whole lines in order, and nothing of
// the ended worker lands after the clear.
TEST(Transcript, ConcurrentAppendsAndReadsStayConsistent) {
    PingLines lines;
    std::atomic<bool> current{true};
    std::atomic<std::size_t> appended{0};
    std::atomic<bool> refused{false};
    // Each index gets a distinct text with 0 to 12 'x' added, so a reader can rebuild the expected
    // line for any index.
    auto lineText = [](std::size_t i) { return numbered("Reply ", i).append(i % 13, 'x'); };

    std::thread worker([&] {
        for (std::size_t i = 0;; ++i) {
            if (!lines.Append(lineText(i), current)) {
                refused = true;
                return;
            }
            // appended is set only after Append returns, so it never counts a line that is not yet
            // stored.
            appended = i + 1;
        }
    });

    // Read until the worker has put in a good number of lines; bounded so a stuck worker fails
    // the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::size_t lastCount = 0;
    while (appended.load() < 20000 && std::chrono::steady_clock::now() < deadline) {
        const PingLines::Extent ext = lines.CurrentExtent();
        ASSERT_GE(ext.count, lastCount);  // only grows within a session
        lastCount = ext.count;
        const std::size_t first = ext.count > 50 ? ext.count - 50 : 0;
        // The result of Visit is ignored here because no Clear happens during this loop, so the
        // generation stays current.
        lines.Visit(ext.generation, first, ext.count,
                    [&](std::size_t i, std::string_view l) { ASSERT_EQ(l, lineText(i)); });
        if (ext.count > 0) {
            EXPECT_EQ(lines.Line(ext.count - 1), lineText(ext.count - 1));
        }
    }
    ASSERT_GE(appended.load(), 20000u) << "worker made no progress";

    current = false;  // HardStop: the ticket ends first
    lines.Clear();    // then the new session empties the transcript
    // The worker is joined before the checks, so its last, refused Append has finished before
    // Count and Text are read.
    worker.join();
    EXPECT_TRUE(refused.load());
    EXPECT_EQ(lines.Count(), 0u);
    EXPECT_EQ(lines.Text(), "");
}

}  // namespace
}  // namespace kestrun
