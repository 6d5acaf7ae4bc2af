/*
 * Checks that ReadLogFiles rebuilds the history store from log files. WriteSession writes one
 * short session through the real PingLog under a hand-set clock, renewing the file every four
 * pieces, and the tests read those files back: given out of order, with a foreign or cut line,
 * beside a missing file or a directory, in another date format, and with progress and
 * cancellation. Other tests feed hand-written lines to check ParseLogPrefix, IPv6 replies,
 * echo-service error lines and the repeated hour when daylight saving ends. A test that turns
 * local times into UTC first fixes the time zone with ScopedTimeZone, so its expected values hold
 * on any machine.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "log/PingLog.h"
#include "engine/EchoService.h"
#include "history/LogReader.h"
#include "engine/PingSession.h"
#include "tests/history/history_test_util.h"
#include "tests/support/temp_dir.h"
#include "tests/support/time_zone.h"

namespace kestrun::history {
namespace {

using kestrun::test_support::CFormat;
using kestrun::test_support::ReadAll;
using kestrun::test_support::ScopedTimeZone;
using kestrun::test_support::TempDir;
using kestrun::test_support::WriteAll;

// An English format from the values its locale data gives (the C one is CFormat).
LocaleTimeFormat EnglishFormat() { return LocaleTimeFormat::FromLangInfo("%m/%d/%Y", "%r", "AM", "PM", "%I:%M:%S %p"); }

// Milliseconds since 1970 UTC of a UTC date-time, so it can be compared directly with sample and
// session times.
std::int64_t Utc(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    return test_support::UtcMs(y, mo, d, h, mi, s, ms);
}

// Holds each file name the writer was on at a write, listed once, so the tests can address the
// first and last file or reorder them.
struct Written {
    std::vector<std::string> files;  // in the order written
};

// One session as the session writes it, through the real log writer, renewing the file every four
// pieces; then a failed look-up. Times are those of the writes.
Written WriteSession(const TempDir& dir, const LocaleTimeFormat& format) {
    ManualLogClock clock(LocalDateTime{2026, 3, 7, 14, 5, 9, 250});
    PingLog log(dir.path(), clock, format);
    // Limits on, with a limit of 4, make the writer renew its file every four pieces; the twelve
    // writes below then land in three files, which the first test asserts.
    log.SetLimitOptions(true, true);
    log.SetLogLimit(4);
    std::atomic<bool> current{true};
    Written w;
    // Sets the clock before each write, then records the writer's file name before writing. A name
    // is added only when it differs from the last one added, which works because the writer moves
    // from file to file and never returns.
    auto at = [&](int second, int ms, const std::string& line) {
        clock.Set(LocalDateTime{2026, 3, 7, 14, 5, second, ms});
        if (w.files.empty() || w.files.back() != log.CurrentFileName()) w.files.push_back(log.CurrentFileName());
        log.LogPingLine(line, current);
    };
    at(9, 250, HeaderLine("localhost", "127.0.0.1"));
    // A reply with a 5 ms round trip: it is written at 10.400 s but the log keeps whole seconds,
    // so the reader places its request at 10 s less 5 ms.
    at(10, 400, ReplyLine("127.0.0.1", 5, 64));
    at(11, 401, ReplyLine("127.0.0.1", 6, 64));
    // Three time-outs whose lines come at 15, 18 and 21 s; the reader places each request a 3 s
    // wait earlier, at 12, 15 and 18 s, which is s10 plus 2000, 5000 and 8000 ms below.
    at(15, 500, TimeoutLine());
    at(18, 500, TimeoutLine());
    at(21, 500, TimeoutLine());
    at(22, 600, ReplyLine("127.0.0.1", 7, 64));
    // The statistics block: 6 sent, 3 received, 50 % lost. Its first line at 23 s ends the
    // session, and none of its four lines becomes a sample.
    at(23, 0, StatisticsHeaderLine("127.0.0.1"));
    at(23, 1, PacketsLine(6, 3, 50));
    at(23, 2, RoundTripHeaderLine());
    at(23, 3, RoundTripValuesLine(5, 7, 6));
    // A failed look-up at 30 s adds a second host, a second session and a NotFound sample at s10
    // plus 20 s.
    at(30, 0, FailureLine("nohost.invalid"));
    return w;
}

// Collects every sample of every host in the order ForEachSample yields them; the tests expect
// ascending times.
std::vector<HistoryStore::SampleRef> All(const HistoryStore& store) {
    std::vector<HistoryStore::SampleRef> out;
    store.ForEachSample(std::nullopt, {}, [&](const HistoryStore::SampleRef& r) { out.push_back(r); });
    return out;
}

TEST(LogReaderTest, RenewedFilesInAnyOrderGiveTheSessionBack) {
    ScopedTimeZone utc("UTC0");
    for (const auto& [name, format] : {std::pair{"C locale", CFormat()}, std::pair{"English", EnglishFormat()}}) {
        SCOPED_TRACE(name);
        TempDir dir;
        Written w = WriteSession(dir, format);
        ASSERT_EQ(w.files.size(), 3u) << "four pieces a file";
        // Reversing gives files 2, 1, 0 and the swap gives 1, 2, 0: neither the written order nor
        // its reverse.
        std::vector<std::string> given(w.files.rbegin(), w.files.rend());
        std::swap(given[0], given[1]);
        // Kept so the first file can be checked unchanged after the read.
        const std::string before = ReadAll(w.files[0]);

        HistoryStore store;
        LogReadOptions options;
        options.format = format;
        const LogReadResult result = ReadLogFiles(given, store, options);
        EXPECT_TRUE(result.errors.empty());
        EXPECT_TRUE(result.warnings.empty()) << (result.warnings.empty() ? "" : result.warnings[0]);
        EXPECT_EQ(result.filesRead, 3u);
        // Three replies, three time-outs and one failed look-up; the header and statistics lines
        // give none.
        EXPECT_EQ(result.samples, 7u);
        EXPECT_EQ(ReadAll(w.files[0]), before) << "the reader never writes";

        // A piece's time is its second; the request went out its wait before.
        const std::vector<HistoryStore::SampleRef> samples = All(store);
        ASSERT_EQ(samples.size(), 7u);
        const std::int64_t s10 = Utc(2026, 3, 7, 14, 5, 10);
        const std::vector<std::pair<std::int64_t, Outcome>> want = {
            {s10 - 5, Outcome::Reply},       {s10 + 1000 - 6, Outcome::Reply}, {s10 + 2000, Outcome::Timeout},
            {s10 + 5000, Outcome::Timeout},  {s10 + 8000, Outcome::Timeout},   {s10 + 12000 - 7, Outcome::Reply},
            {s10 + 20000, Outcome::NotFound}};
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(samples[i].sample.wallMs, want[i].first) << i;
            EXPECT_EQ(samples[i].sample.outcome, want[i].second) << i;
        }
        EXPECT_EQ(samples[5].sample.rttMs, 7);
        EXPECT_EQ(samples[5].sample.ttl, 64);
        EXPECT_EQ(store.HostText(samples[0].host), "localhost");
        EXPECT_EQ(store.HostText(samples[6].host), "nohost.invalid");

        const std::vector<SessionInfo> sessions = store.Sessions(std::nullopt, {});
        ASSERT_EQ(sessions.size(), 2u);
        EXPECT_EQ(sessions[0].addressText, "127.0.0.1");
        // The header was written at 9.250 s; with whole seconds in the log, the session starts at
        // 9 s.
        EXPECT_EQ(sessions[0].startWallMs, s10 - 1000);
        EXPECT_EQ(sessions[0].endWallMs, s10 + 13000) << "the statistics block ends the session";

        // Threshold 3: the three consecutive time-outs make one outage, from the first lost
        // request to the reply after it.
        const Statistics stats = store.Stats(store.FindHost("localhost"), {}, 3);
        ASSERT_EQ(stats.outages.size(), 1u);
        EXPECT_EQ(stats.outages[0].startMs, s10 + 2000);
        EXPECT_EQ(stats.outages[0].endMs, s10 + 12000 - 7);
        EXPECT_EQ(stats.outages[0].lost, 3u);
    }
}

TEST(LogReaderTest, ForeignAndCutLinesAreSkippedWithOneWarningPerFile) {
    ScopedTimeZone utc("UTC0");
    TempDir dir;
    const LocaleTimeFormat format = CFormat();
    Written w = WriteSession(dir, format);
    // A line of someone else's in the first file (after its third line), and the last file cut in
    // the middle of its last piece.
    std::string first = ReadAll(w.files[0]);
    std::size_t third = 0;
    for (int i = 0; i < 3; ++i) third = first.find("\r\n", third) + 2;
    first.insert(third, "hello from another program\r\n");
    WriteAll(w.files[0], first);
    std::string last = ReadAll(w.files[2]);
    // Cutting 30 bytes leaves the failure line unreadable, so it is counted as a foreign line and
    // only 6 samples remain.
    last.resize(last.size() - 30);
    WriteAll(w.files[2], last);

    HistoryStore store;
    LogReadOptions options;
    options.format = format;
    const LogReadResult result = ReadLogFiles(w.files, store, options);
    ASSERT_EQ(result.warnings.size(), 2u);
    EXPECT_EQ(result.warnings[0], w.files[0] + ": 1 line not written by Kestrun skipped, the first at line 4");
    EXPECT_EQ(result.warnings[1].rfind(w.files[2] + ": 1 line not written by Kestrun skipped, the first at line ", 0),
              0u)
        << result.warnings[1];
    EXPECT_EQ(result.linesSkipped, 2u);
    EXPECT_EQ(result.samples, 6u) << "everything but the cut failure line";
}

TEST(LogReaderTest, UnreadableFileIsNamedAndTheOthersAreRead) {
    ScopedTimeZone utc("UTC0");
    TempDir dir;
    const LocaleTimeFormat format = CFormat();
    Written w = WriteSession(dir, format);
    std::vector<std::string> given = w.files;
    const std::string missing = dir.file("Log-missing.txt");
    // The missing file goes between readable ones and the directory last; the errors follow the
    // order given, carry the system's error text, and do not stop the other three files from being
    // read.
    given.insert(given.begin() + 1, missing);
    given.push_back(dir.path().string());  // a directory
    HistoryStore store;
    LogReadOptions options;
    options.format = format;
    const LogReadResult result = ReadLogFiles(given, store, options);
    ASSERT_EQ(result.errors.size(), 2u);
    EXPECT_EQ(result.errors[0], "Cannot read \"" + missing + "\": No such file or directory");
    EXPECT_EQ(result.errors[1], "Cannot read \"" + dir.path().string() + "\": Is a directory");
    EXPECT_EQ(result.filesRead, 3u);
    EXPECT_EQ(result.samples, 7u);
}

TEST(LogReaderTest, DateInAnotherFormatIsReportedWithTheFormatExpected) {
    ScopedTimeZone utc("UTC0");
    TempDir dir;
    Written w = WriteSession(dir, EnglishFormat());
    HistoryStore store;
    LogReadOptions options;
    options.format = CFormat();
    // Files written in the English format, read with the C one. The warning quotes the first bad
    // date, names the expected format with an example, and counts every line of the file that has
    // such a date.
    const LogReadResult result = ReadLogFiles({w.files[0]}, store, options);
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_EQ(result.warnings[0], w.files[0] +
                                      ": line 1: the date \"03/07/2026 02:05:09 PM\" does not read as "
                                      "m/d/yy hh:mm:ss (like 3/7/09 14:05:09); 4 lines with such dates skipped");
    EXPECT_EQ(result.samples, 0u);

    // Every file of the session: one warning each, about dates only; the continuation lines of
    // the header and of the statistics block are not taken for foreign lines.
    HistoryStore all;
    const LogReadResult whole = ReadLogFiles(w.files, all, options);
    ASSERT_EQ(whole.warnings.size(), 3u);
    for (const std::string& warning : whole.warnings) {
        EXPECT_NE(warning.find("does not read as m/d/yy hh:mm:ss"), std::string::npos) << warning;
    }
    // Twelve lines across three files, all skipped for their dates, so none is reported as
    // foreign.
    EXPECT_EQ(whole.linesSkipped, 12u);
}

TEST(LogReaderTest, ProgressReachesTheTotalAndCancelStops) {
    ScopedTimeZone utc("UTC0");
    TempDir dir;
    const LocaleTimeFormat format = CFormat();
    Written w = WriteSession(dir, format);
    std::uint64_t total = 0;
    // Progress is counted in bytes, so the last call should report the summed file sizes as both
    // done and total.
    for (const auto& f : w.files) total += std::filesystem::file_size(f);

    HistoryStore store;
    LogReadOptions options;
    options.format = format;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    options.progress = [&](std::uint64_t done, std::uint64_t all) {
        calls.emplace_back(done, all);
        return true;
    };
    EXPECT_FALSE(ReadLogFiles(w.files, store, options).cancelled);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), std::make_pair(total, total));
    for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_GE(calls[i].first, calls[i - 1].first);

    HistoryStore cancelled;
    // A callback that returns false cancels the read, and nothing ends up in the store.
    options.progress = [](std::uint64_t, std::uint64_t) { return false; };
    const LogReadResult stopped = ReadLogFiles(w.files, cancelled, options);
    EXPECT_TRUE(stopped.cancelled);
    EXPECT_EQ(cancelled.SampleCount(), 0u);

    std::atomic<bool> cancel{true};
    LogReadOptions flagged;
    flagged.format = format;
    // A cancel flag that is already set also stops the read before any sample is stored.
    flagged.cancel = &cancel;
    HistoryStore flaggedStore;
    EXPECT_TRUE(ReadLogFiles(w.files, flaggedStore, flagged).cancelled);
    EXPECT_EQ(flaggedStore.SampleCount(), 0u);
}

TEST(LogReaderTest, PrefixesOfEachFormat) {
    struct Row {
        const char* line;
        bool english;
        bool ok;
        LocalDateTime time;
        const char* text;
    };
    // C rows use m/d/yy with a 24-hour time; a date alone means midnight, and the text after ") "
    // may be empty. Month 13, 30 February, hour 24, a missing space after ")" or a missing "(" all
    // fail. English rows: 12 AM gives hour 0 and 12 PM hour 12, while a three-digit year or a
    // 24-hour time fails.
    const Row rows[] = {
        {"(3/7/26 14:05:09) Request timed out", false, true, {2026, 3, 7, 14, 5, 9, 0}, "Request timed out"},
        {"(12/31/26 09:00:01) x", false, true, {2026, 12, 31, 9, 0, 1, 0}, "x"},
        {"(3/7/26) Request timed out", false, true, {2026, 3, 7, 0, 0, 0, 0}, "Request timed out"},
        {"(3/7/26 14:05:09) ", false, true, {2026, 3, 7, 14, 5, 9, 0}, ""},
        {"(13/7/26 14:05:09) x", false, false, {}, ""},
        {"(2/30/26 14:05:09) x", false, false, {}, ""},
        {"(3/7/26 24:05:09) x", false, false, {}, ""},
        {"(3/7/26 14:05:09)x", false, false, {}, ""},
        {"3/7/26 14:05:09) x", false, false, {}, ""},
        {"(03/07/2026 02:05:09 PM) x", true, true, {2026, 3, 7, 14, 5, 9, 0}, "x"},
        {"(03/07/2026 12:00:01 AM) x", true, true, {2026, 3, 7, 0, 0, 1, 0}, "x"},
        {"(03/07/2026 12:30:00 PM) x", true, true, {2026, 3, 7, 12, 30, 0, 0}, "x"},
        {"(03/07/2026) x", true, true, {2026, 3, 7, 0, 0, 0, 0}, "x"},
        // A day or month without the zero the format pads it with (another locale's way).
        {"(3/7/2026 02:05:09 PM) x", true, true, {2026, 3, 7, 14, 5, 9, 0}, "x"},
        {"(3/07/202 02:05:09 PM) x", true, false, {}, ""},
        {"(03/07/2026 14:05:09) x", true, false, {}, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        const auto parsed = ParseLogPrefix(r.line, r.english ? EnglishFormat() : CFormat());
        ASSERT_EQ(parsed.has_value(), r.ok);
        if (!r.ok) continue;
        EXPECT_EQ(parsed->time, r.time);
        EXPECT_EQ(parsed->text, r.text);
    }
}

TEST(LogReaderTest, IPv6RepliesSplitAtBytesNotAtTheFirstColon) {
    ScopedTimeZone utc("UTC0");
    TempDir dir;
    const std::string path = dir.file("Log1.txt");
    // The address holds colons and a zone after "%", yet the round trip of 12 ms must still come
    // out of the reply.
    WriteAll(path, "(3/7/26 14:05:09) " + HeaderLine("ip6-localhost", "fe80::1%lo") + "\r\n" + "(3/7/26 14:05:10) " +
                       ReplyLine("fe80::1%lo", 12, 64));
    HistoryStore store;
    LogReadOptions options;
    options.format = CFormat();
    const LogReadResult result = ReadLogFiles({path}, store, options);
    EXPECT_TRUE(result.warnings.empty());
    const auto samples = All(store);
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].sample.rttMs, 12);
    const auto sessions = store.Sessions(std::nullopt, {});
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].hostText, "ip6-localhost");
    EXPECT_EQ(sessions[0].addressText, "fe80::1%lo");
}

TEST(LogReaderTest, EchoServiceErrorsAreKnownLinesWithoutSamples) {
    ScopedTimeZone utc("UTC0");
    TempDir dir;
    const std::string path = dir.file("Log1.txt");
    // The IPv6 service's line, too: it was once taken for a line some other program wrote.
    WriteAll(path, "(3/7/26 14:05:09) " + EchoOpenErrorText(EPERM) + "\r\n(3/7/26 14:05:12) " +
                       EchoOpenErrorText(ENOMEM) + "\r\n(3/7/26 14:05:15) " +
                       EchoOpenErrorText(EPERM, IpAddress::Family::V6) + "\r\n(3/7/26 14:05:18) " +
                       EchoOpenErrorText(EAFNOSUPPORT, IpAddress::Family::V6));
    HistoryStore store;
    LogReadOptions options;
    options.format = CFormat();
    const LogReadResult result = ReadLogFiles({path}, store, options);
    EXPECT_TRUE(result.warnings.empty()) << (result.warnings.empty() ? "" : result.warnings[0]);
    EXPECT_EQ(result.filesRead, 1u);
    EXPECT_EQ(store.SampleCount(), 0u);
}

TEST(LogReaderTest, RepeatedHourOfADaylightSavingChangeFollowsTheFileOrder) {
    // Central European rules; on 25 October 2026 the clock goes from 03:00 back to 02:00.
    ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    // With no hint, the repeated 02:30 resolves to its first pass, in summer time at UTC+2, which
    // is 00:30 UTC.
    EXPECT_EQ(LocalToUnixMs({2026, 10, 25, 2, 30, 0, 0}), Utc(2026, 10, 25, 0, 30, 0));
    // With a hint from later in the first pass, 00:59 UTC, the same 02:30 resolves to the second
    // pass in winter time, 01:30 UTC.
    EXPECT_EQ(LocalToUnixMs({2026, 10, 25, 2, 30, 0, 0}, Utc(2026, 10, 25, 0, 59, 0)), Utc(2026, 10, 25, 1, 30, 0));
    EXPECT_EQ(LocalToUnixMs({2026, 7, 1, 12, 0, 0, 0}), Utc(2026, 7, 1, 10, 0, 0));

    TempDir dir;
    const std::string path = dir.file("Log1.txt");
    // The second line's local time is earlier than the first's, so the reader places it in the
    // second pass; both replies have a 0 ms round trip, so the sample times below are the lines'
    // own times.
    WriteAll(path, "(10/25/26 02:59:58) " + ReplyLine("127.0.0.1", 0, 64) + "\r\n" + "(10/25/26 02:00:01) " +
                       ReplyLine("127.0.0.1", 0, 64));
    HistoryStore store;
    LogReadOptions options;
    options.format = CFormat();
    ReadLogFiles({path}, store, options);
    const auto samples = All(store);
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].sample.wallMs, Utc(2026, 10, 25, 0, 59, 58));
    EXPECT_EQ(samples[1].sample.wallMs, Utc(2026, 10, 25, 1, 0, 1));
}

}  // namespace
}  // namespace kestrun::history
