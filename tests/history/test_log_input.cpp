// What the log reader takes from outside: which files it opens at all, lines of any length, and
// the fields of a line (dates with or without padding, round trips no longer than the wait).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>

#include "history/LineSource.h"
#include "history/LogReader.h"
#include "engine/SessionLines.h"
#include "tests/support/temp_dir.h"
#include "tests/support/time_zone.h"

namespace kestrun::history {
namespace {

using kestrun::test_support::ScopedTimeZone;
using kestrun::test_support::TempDir;
using kestrun::test_support::WriteAll;

const LocaleTimeFormat kC{};  // "m/d/yy" with a 24-hour clock, as the C locale writes

constexpr const char* kSession =
    "(3/7/26 14:05:09) Pinging localhost [127.0.0.1] with 32 bytes of data:\r\n\r\n"
    "(3/7/26 14:05:10) Reply from 127.0.0.1: bytes = 32 time=5ms TTL=64\r\n"
    "(3/7/26 14:05:14) Request timed out\r\n";

LogReadResult Read(const std::vector<std::string>& paths, HistoryStore& store, const LocaleTimeFormat& format = kC) {
    LogReadOptions options;
    options.format = format;
    return ReadLogFiles(paths, store, options);
}

// A header line of exactly `length` bytes (without its line break), its host name made as long as
// it takes.
std::string HeaderOfLength(std::size_t length) {
    const std::string head = "(3/7/26 14:05:20) Pinging ", tail = " [127.0.0.2] with 32 bytes of data:";
    return head + std::string(length - head.size() - tail.size(), 'h') + tail;
}

TEST(LogInputTest, LinesOverTheLimitAreSkippedToTheirLineBreakAndCounted) {
    ScopedTimeZone utc("UTC0");
    const std::string reply = "(3/7/26 14:05:21) " + ReplyLine("127.0.0.2", 3, 64);
    const std::string tail = "(3/7/26 14:05:30) " + ReplyLine("127.0.0.1", 4, 64) + "\r\n";
    const struct {
        const char* name;
        std::string middle;  // between the session and the tail
        std::uint64_t samples;
        std::uint64_t skipped;
        std::uint64_t firstSkipped;  // line number in the warning
    } rows[] = {
        {"a header of exactly the limit", HeaderOfLength(kMaxLogLineBytes) + "\r\n\r\n" + reply + "\r\n", 4, 0, 0},
        {"a header one byte over", HeaderOfLength(kMaxLogLineBytes + 1) + "\r\n\r\n" + reply + "\r\n", 4, 2, 5},
        {"one over with LF alone", HeaderOfLength(kMaxLogLineBytes + 1) + "\n" + reply + "\n", 4, 1, 5},
        // Longer than the reader's buffer: its bytes are dropped part by part, never kept.
        {"ten megabytes without a break", std::string(10u << 20, 'x') + "\r\n" + reply + "\r\n", 4, 1, 5},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        TempDir dir;
        const std::string path = dir.file("Log1.txt");
        WriteAll(path, kSession + r.middle + tail);
        HistoryStore store;
        const LogReadResult result = Read({path}, store);
        EXPECT_TRUE(result.errors.empty());
        EXPECT_EQ(result.samples, r.samples);
        EXPECT_EQ(result.linesSkipped, r.skipped);
        if (r.skipped == 0) {
            EXPECT_TRUE(result.warnings.empty()) << result.warnings.front();
            continue;
        }
        // The over-long line, and the blank line of its header when that follows it: lines after
        // them are read again, with their numbers right.
        ASSERT_EQ(result.warnings.size(), 1u);
        EXPECT_EQ(result.warnings[0], path + ": " + std::to_string(r.skipped) + (r.skipped == 1 ? " line" : " lines") +
                                          " not written by Kestrun skipped, the first at line " +
                                          std::to_string(r.firstSkipped));
    }

    // An endless last line (as a sparse file gives): one line skipped, cancel heard within it.
    TempDir dir;
    const std::string path = dir.file("Log1.txt");
    WriteAll(path, kSession);
    ASSERT_EQ(::truncate(path.c_str(), std::string_view(kSession).size() + (64u << 20)), 0);
    HistoryStore store;
    const LogReadResult whole = Read({path}, store);
    EXPECT_EQ(whole.samples, 2u);
    EXPECT_EQ(whole.linesSkipped, 1u);

    LogReadOptions options;
    options.format = kC;
    std::uint64_t lastDone = 0;
    int calls = 0;
    options.progress = [&](std::uint64_t done, std::uint64_t) {
        lastDone = done;
        return ++calls < 3;
    };
    HistoryStore cancelled;
    const LogReadResult stopped = ReadLogFiles({path}, cancelled, options);
    EXPECT_TRUE(stopped.cancelled);
    EXPECT_LT(lastDone, 16u << 20) << "stopped inside the line, not after reading all of it";
}

TEST(LogInputTest, OnlyRegularFilesAreOpenedAndTheOthersAreNamed) {
    ScopedTimeZone utc("UTC0");
    TempDir dir;
    const std::string log = dir.file("Log1.txt");
    WriteAll(log, kSession);
    const std::string fifo = dir.file("Log2.txt");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string socketPath = dir.file("Log3.txt");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    const std::string link = dir.file("Log4.txt");
    std::filesystem::create_symlink("/dev/zero", link);

    // A FIFO without a writer would block an ordinary open for ever; a device without end would
    // be read for ever.
    const std::vector<std::string> given = {fifo, log, "/dev/zero", socketPath, link, "/dev/null"};
    HistoryStore store;
    const LogReadResult result = Read(given, store);
    ::close(sock);
    EXPECT_EQ(result.filesRead, 1u);
    EXPECT_EQ(result.samples, 2u);
    std::vector<std::string> want;
    for (const std::string& path : given) {
        if (path != log) want.push_back("Cannot read \"" + path + "\": not a regular file");
    }
    std::sort(want.begin(), want.end());
    std::vector<std::string> errors = result.errors;
    std::sort(errors.begin(), errors.end());
    EXPECT_EQ(errors, want);

    std::string error;
    EXPECT_EQ(OpenRegularFile(fifo, error), -1);
    EXPECT_EQ(error, "Cannot read \"" + fifo + "\": not a regular file");
    const int fd = OpenRegularFile(log, error);
    ASSERT_GE(fd, 0);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "not handed to programs started later";
    ::close(fd);
}

TEST(LogInputTest, ADirectoryStandsForItsLogFilesInNameOrder) {
    TempDir dir;
    // Each file its own bytes: a file whose bytes another given file begins with is read once.
    for (const char* name : {"Log20260308.txt", "Log20260307.txt", "notes.txt", "Log.csv", "Log1.txt.gz"}) {
        WriteAll(dir.file(name), std::string(kSession) + "(3/7/26 14:05:15) " + name + "\r\n");
    }
    ASSERT_EQ(::mkfifo(dir.file("Log9.txt").c_str(), 0600), 0);
    TempDir empty;
    const std::string missing = dir.file("missing");

    std::vector<std::string> errors;
    const std::vector<std::string> files =
        ExpandLogPaths({dir.path().string() + "/", missing, empty.path().string()}, errors);
    // The FIFO is listed, for the reader to name; a missing path is kept as given, likewise.
    const std::string d = dir.path().string() + "/";
    EXPECT_EQ(files, (std::vector<std::string>{d + "Log20260307.txt", d + "Log20260308.txt", d + "Log9.txt", missing}));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "No log files (Log*.txt) or history files (*.kst) in \"" + empty.path().string() + "\"");

    HistoryStore store;
    const LogReadResult result = Read(files, store);
    EXPECT_EQ(result.filesRead, 2u);
    EXPECT_EQ(result.errors.size(), 2u) << "the FIFO and the missing path";
}

TEST(LogInputTest, FieldsOfALine) {
    ScopedTimeZone utc("UTC0");
    // The same program writes "m/d/yy" in the C locale and "mm/dd/yy" under C.UTF-8; either reads
    // the other's dates. A round trip is no longer than the 3 s wait: a longer one is no line of
    // Kestrun's (and would move its request back by as much).
    const LocaleTimeFormat padded = LocaleTimeFormat::FromLangInfo("%m/%d/%y", "%H:%M:%S", "", "");
    ASSERT_EQ(padded.shortDatePattern, "mm/dd/yy");
    const struct {
        const char* line;
        const LocaleTimeFormat* format;
        bool sample;
        int rtt;
        int month = 12;
    } rows[] = {
        {"(12/1/26 14:05:10) Reply from 127.0.0.1: bytes = 32 time=5ms TTL=64", &padded, true, 5},
        {"(1/1/26 14:05:10) Reply from 127.0.0.1: bytes = 32 time=5ms TTL=64", &padded, true, 5, 1},
        {"(01/01/26 14:05:10) Reply from 127.0.0.1: bytes = 32 time=5ms TTL=64", &kC, true, 5, 1},
        {"(12/01/26 14:05:10) Reply from 127.0.0.1: bytes = 32 time=5ms TTL=64", &kC, true, 5},
        {"(012/1/26 14:05:10) Reply from 127.0.0.1: bytes = 32 time=5ms TTL=64", &kC, false, 0},
        {"(12/1/026 14:05:10) Reply from 127.0.0.1: bytes = 32 time=5ms TTL=64", &kC, false, 0},
        {"(12/1/26 14:05:10) Reply from 127.0.0.1: bytes = 32 time=0ms TTL=64", &kC, true, 0},
        {"(12/1/26 14:05:10) Reply from 127.0.0.1: bytes = 32 time=3000ms TTL=64", &kC, true, 3000},
        {"(12/1/26 14:05:10) Reply from 127.0.0.1: bytes = 32 time=3001ms TTL=64", &kC, false, 0},
        {"(12/1/26 14:05:10) Reply from 127.0.0.1: bytes = 32 time=999999ms TTL=64", &kC, false, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line);
        TempDir dir;
        const std::string path = dir.file("Log1.txt");
        // The line twice: the second goes the reader's short way for a reply like the last one.
        WriteAll(path, std::string(r.line) + "\r\n" + r.line + "\r\n");
        HistoryStore store;
        const LogReadResult result = Read({path}, store, *r.format);
        ASSERT_EQ(result.samples, r.sample ? 2u : 0u);
        EXPECT_EQ(result.linesSkipped, r.sample ? 0u : 2u);
        if (!r.sample) continue;
        std::tm tm{};
        tm.tm_year = 2026 - 1900;
        tm.tm_mon = r.month - 1;
        tm.tm_mday = 1;
        tm.tm_hour = 14;
        tm.tm_min = 5;
        tm.tm_sec = 10;
        const std::int64_t line = static_cast<std::int64_t>(::timegm(&tm)) * 1000;
        store.ForEachSample(std::nullopt, {}, [&](const HistoryStore::SampleRef& s) {
            EXPECT_EQ(s.sample.rttMs, r.rtt);
            EXPECT_EQ(s.sample.wallMs, line - r.rtt) << "sent a round trip before its line";
        });
    }
}

}  // namespace
}  // namespace kestrun::history
