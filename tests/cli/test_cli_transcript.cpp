// kestrun-cli's transcript: every line goes out as console text when it comes, only the last one
// is kept (a service pings for months), and a failed write is reported once and ends the writing.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "cli/CliTranscript.h"
#include "log/LineBreaks.h"
#include "engine/SessionLines.h"

namespace kestrun {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string ReadAll(std::FILE* f) {
    std::rewind(f);
    std::string text;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    return text;
}

// The lines a long session writes, in its order: a header, then replies and time-outs.
std::string SessionLine(int i) {
    if (i == 0) return HeaderLine("gateway.invalid", "192.0.2.1");
    if (i % 7 == 0) return TimeoutLine();
    return ReplyLine("192.0.2.1", static_cast<std::int32_t>(i % 3000), static_cast<std::uint8_t>(i % 256));
}

TEST(CliTranscript, WritesEveryLineAndKeepsOnlyTheLast) {
    File out(std::tmpfile());
    ASSERT_NE(out, nullptr);
    CliTranscript transcript(out.get());
    constexpr int Lines = 200000;  // more than two days of a service, a request a second
    std::string expected;
    std::size_t longest = 0;
    std::size_t heldAfterFirstThousand = 0;
    for (int i = 0; i < Lines; ++i) {
        const std::string line = SessionLine(i);
        ASSERT_EQ(transcript.Add(line), 0) << "line " << i;
        expected += ConsoleText(line);
        if (line.size() > longest) longest = line.size();
        if (i == 999) heldAfterFirstThousand = transcript.StorageBytes();
    }
    EXPECT_EQ(ReadAll(out.get()), expected);
    EXPECT_EQ(transcript.Count(), static_cast<std::size_t>(Lines));
    EXPECT_EQ(transcript.LastLine(), SessionLine(Lines - 1));
    // What is held does not grow with the lines: one line's text, the longest seen at most
    // (a string may keep twice what it last grew to).
    EXPECT_EQ(transcript.StorageBytes(), heldAfterFirstThousand);
    EXPECT_LE(transcript.StorageBytes(), 2 * longest);

    transcript.Clear();
    EXPECT_EQ(transcript.Count(), 0u);
    EXPECT_EQ(transcript.LastLine(), "");
    ASSERT_EQ(transcript.Add(TimeoutLine()), 0);
    EXPECT_EQ(transcript.LastLine(), TimeoutLine());
}

TEST(CliTranscript, WithoutOutputKeepsTheLastLineAndWritesNothing) {
    CliTranscript transcript(nullptr);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(transcript.Add(SessionLine(i)), 0);
    EXPECT_EQ(transcript.LastLine(), SessionLine(999));
    EXPECT_EQ(transcript.Count(), 1000u);
}

// A full device: the first line that cannot be written gives its errno once; later lines are
// neither written nor reported again, and the last line is still kept for the closing message.
TEST(CliTranscript, AFailedWriteIsReportedOnceAndEndsTheWriting) {
    File full(std::fopen("/dev/full", "w"));
    if (!full) GTEST_SKIP() << "no /dev/full here";
    CliTranscript transcript(full.get());
    EXPECT_EQ(transcript.Add(HeaderLine("gateway.invalid", "192.0.2.1")), ENOSPC);
    EXPECT_EQ(transcript.Add(TimeoutLine()), 0);
    EXPECT_EQ(transcript.LastLine(), TimeoutLine());
    EXPECT_EQ(transcript.Count(), 2u);
}

}  // namespace
}  // namespace kestrun
