// Ledgers rebuilt from log files that overlap in time, each against one worked out by hand.
//
// The logs are written by the real log writer with a clock the test sets, the way the session
// paces its requests with a delay of 1 s: a reply ("R", 0 ms) is written when its request goes out,
// a time-out ("T") the 3 s wait later, the next request goes out a delay after each line.

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <ctime>
#include <filesystem>
#include <functional>
#include <limits>
#include <set>

#include "history/LogReader.h"
#include "log/PingLog.h"
#include "engine/SessionLines.h"
#include "tests/history/history_test_util.h"
#include "tests/support/temp_dir.h"
#include "tests/support/time_zone.h"

namespace kestrun::history {
namespace {

namespace fs = std::filesystem;
using kestrun::test_support::CFormat;
using kestrun::test_support::ReadAll;
using kestrun::test_support::ScopedTimeZone;
using kestrun::test_support::TempDir;
using kestrun::test_support::WriteAll;


// Seconds since 1970 UTC of a UTC date-time.
std::int64_t Utc(int y, int mo, int d, int h, int mi, int s) { return test_support::UtcMs(y, mo, d, h, mi, s) / 1000; }

LocalDateTime Local(std::int64_t utcSeconds) {
    const time_t t = static_cast<time_t>(utcSeconds);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    return LocalDateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0};
}

// One program logging into a directory: its own writer and clock.
class Program {
public:
    Program(const fs::path& dir, std::int64_t startS, int renewEveryPieces = 0)
        : clock_(Local(startS)), log_(dir, clock_, CFormat()) {
        if (renewEveryPieces > 0) {
            log_.SetLimitOptions(true, true);
            log_.SetLogLimit(renewEveryPieces);
        }
    }
    // A piece written when the program's clock shows `shownS`.
    void At(std::int64_t shownS, const std::string& line) {
        clock_.Set(Local(shownS));
        log_.LogPingLine(line, current_);
    }
    void Renew(std::int64_t shownS) {
        clock_.Set(Local(shownS));
        log_.RenewLogFile();
    }

private:
    ManualLogClock clock_;
    PingLog log_;
    std::atomic<bool> current_{true};
};

// A piece as the program's clock shows its time; a line without text renews the file there.
struct Line {
    std::int64_t shownS;
    std::string text;
};

// A session of `pattern`: 'R' a reply, 'T' a time-out, 'E' a time-out that an ICMP error ended at
// once (its line comes when the request goes out), 'B' the clock set back by an hour, 'b' by 10 s. The file is
// renewed before the first request sent at or after `renewAt`. `statsAt` is the true time of its
// statistics block, one delay after its last line.
std::vector<Line> Session(const std::string& host, const std::string& address, std::int64_t startS,
                          const std::string& pattern, std::int64_t* statsAt = nullptr,
                          std::int64_t renewAt = std::numeric_limits<std::int64_t>::max()) {
    std::vector<Line> lines;
    std::int64_t shift = 0;  // what the clock shows less the true time
    lines.push_back({startS, HeaderLine(host, address)});
    std::int64_t send = startS;
    std::int64_t last = startS;
    int sent = 0, received = 0;
    for (char c : pattern) {
        if (c == 'B' || c == 'b') {
            shift -= c == 'B' ? 3600 : 10;
            continue;
        }
        if (send >= renewAt) {
            lines.push_back({send + shift, ""});
            renewAt = std::numeric_limits<std::int64_t>::max();
        }
        ++sent;
        if (c == 'R') {
            ++received;
            last = send;
            lines.push_back({send + shift, ReplyLine(address, 0, 64)});
        } else {
            last = c == 'T' ? send + 3 : send;
            lines.push_back({last + shift, TimeoutLine()});
        }
        send = last + 1;
    }
    const std::int64_t end = last + 1;
    if (statsAt != nullptr) *statsAt = end;
    lines.push_back({end + shift, StatisticsHeaderLine(address)});
    lines.push_back({end + shift, PacketsLine(sent, received, sent == 0 ? 0 : 100 * (sent - received) / sent)});
    if (received > 0) {
        lines.push_back({end + shift, RoundTripHeaderLine()});
        lines.push_back({end + shift, RoundTripValuesLine(0, 0, 0)});
    }
    return lines;
}

void Play(Program& p, const std::vector<Line>& lines) {
    for (const Line& l : lines) {
        if (l.text.empty())
            p.Renew(l.shownS);
        else
            p.At(l.shownS, l.text);
    }
}

std::vector<std::string> LogFiles(const TempDir& dir) {
    std::vector<std::string> out;
    for (const std::string& name : dir.names()) out.push_back(dir.file(name));
    return out;
}

// What a host's ledger holds, in seconds since 1970 UTC.
struct Ledger {
    std::string host;
    std::uint64_t requests;
    std::uint64_t lost;
    std::uint64_t lookupsFailed;
    std::vector<std::pair<std::int64_t, std::int64_t>> outages;   // start, end
    std::vector<std::pair<std::int64_t, std::int64_t>> sessions;  // start, end (-1: may still run)
    std::uint64_t atOneInstant = 0;                               // requests sent at the same time as the one before
};

struct Read {
    HistoryStore store;
    LogReadResult result;
};

std::unique_ptr<Read> ReadAllOf(const std::vector<std::string>& paths) {
    auto read = std::make_unique<Read>();
    LogReadOptions options;
    options.format = CFormat();
    read->result = ReadLogFiles(paths, read->store, options);
    return read;
}

void ExpectLedger(const HistoryStore& store, const Ledger& want) {
    SCOPED_TRACE("host " + want.host);
    const auto host = store.FindHost(want.host);
    ASSERT_TRUE(host.has_value());
    const Statistics stats = store.Stats(*host, {}, kDefaultOutageThreshold);
    EXPECT_EQ(stats.requests, want.requests);
    EXPECT_EQ(stats.lost, want.lost);
    EXPECT_EQ(stats.lookupsFailed, want.lookupsFailed);
    std::vector<std::pair<std::int64_t, std::int64_t>> outages;
    for (const Outage& o : stats.outages) outages.emplace_back(o.startMs / 1000, o.endMs / 1000);
    EXPECT_EQ(outages, want.outages);
    std::vector<std::pair<std::int64_t, std::int64_t>> sessions;
    for (const SessionInfo& s : store.Sessions(*host, {}))
        sessions.emplace_back(s.startWallMs / 1000, s.endWallMs < 0 ? -1 : s.endWallMs / 1000);
    EXPECT_EQ(sessions, want.sessions);
    // The timeline is in send-time order; requests at one instant only where the ledger has them.
    std::int64_t previous = std::numeric_limits<std::int64_t>::min();
    std::uint64_t repeated = 0;
    store.ForEachSampleFrom(*host, 0, [&](const Sample& s) {
        EXPECT_GE(s.wallMs, previous);
        repeated += s.wallMs == previous ? 1 : 0;
        previous = s.wallMs;
    });
    EXPECT_EQ(repeated, want.atOneInstant);
}

// ---- Renewed files and later runs appending to the day's file -------------------------------------

TEST(LogLedgerTest, RenewedFilesAndLaterRunsOnTheSameDay) {
    ScopedTimeZone utc("UTC0");
    // "-L lines:7 -n 45 H" with requests dropped in runs of 4, then "-l -n 1 x.invalid" and
    // "-l -n 5 H": both append to the day's file. Renewed every 23 pieces instead, the third file
    // begins with the statistics block.
    const struct {
        int renewEvery;
        std::size_t files;
    } cases[] = {{7, 8}, {23, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.renewEvery);
        TempDir dir;
        const std::int64_t t0 = Utc(2026, 3, 7, 10, 0, 0);
        const std::string pattern =
            "RRRRRRR"
            "TTTT"
            "RRRRRRRRRR"
            "TTTT"
            "RRRRRRRRRR"
            "TTTT"
            "RRRRRR";
        ASSERT_EQ(pattern.size(), 45u);
        {
            Program first(dir.path(), t0, c.renewEvery);
            std::int64_t stats = 0;
            Play(first, Session("H", "127.0.0.1", t0, pattern, &stats));
            EXPECT_EQ(stats, t0 + 81);
        }
        Program(dir.path(), t0 + 120).At(t0 + 120, FailureLine("x.invalid"));
        {
            Program third(dir.path(), t0 + 180);
            Play(third, Session("H", "127.0.0.1", t0 + 180, "RRRRR"));
        }
        std::vector<std::string> files = LogFiles(dir);
        ASSERT_EQ(files.size(), c.files) << "the day's file and the renewed ones";

        // By hand: 7 replies from 0 s; 4 time-outs sent at 7, 11, 15, 19 s (each line a wait later);
        // replies from 23 s; again at 33 and 59 s. Each outage runs from its first lost request to the
        // reply after it: 16 s. The statistics block at 81 s ends the session.
        const Ledger h{"H",
                       50,
                       12,
                       0,
                       {{t0 + 7, t0 + 23}, {t0 + 33, t0 + 49}, {t0 + 59, t0 + 75}},
                       {{t0, t0 + 81}, {t0 + 180, t0 + 185}}};
        const Ledger x{"x.invalid", 0, 0, 1, {}, {{t0 + 120, t0 + 120}}};
        // The order the files are given in does not matter: as a shell sorts them, and the other way.
        for (int order = 0; order < 2; ++order) {
            SCOPED_TRACE(order);
            if (order == 1) std::reverse(files.begin(), files.end());
            const auto read = ReadAllOf(files);
            EXPECT_TRUE(read->result.warnings.empty());
            EXPECT_EQ(read->result.samples, 51u);
            ExpectLedger(read->store, h);
            ExpectLedger(read->store, x);
            EXPECT_EQ(read->store.HostCount(), 2u);
        }
    }
}

// ---- A file counted once however it is given ------------------------------------------------------

TEST(LogLedgerTest, AFileGivenTwiceOrCopiedCountsOnce) {
    ScopedTimeZone utc("UTC0");
    TempDir dir;
    const std::int64_t t0 = Utc(2026, 3, 7, 10, 0, 0);
    {
        Program p(dir.path(), t0);
        Play(p, Session("H", "127.0.0.1", t0, "RRTTTTRR"));
    }
    const std::string log = LogFiles(dir).front();
    TempDir other;
    const std::string link = other.file("link.txt");
    fs::create_symlink(log, link);
    const std::string copy = other.file("copy.txt");
    fs::copy_file(log, copy);
    // A copy taken while the file was still growing: its first four lines.
    std::string bytes = ReadAll(log);
    std::size_t cut = 0;
    for (int i = 0; i < 4; ++i) cut = bytes.find("\r\n", cut) + 2;
    const std::string early = other.file("early.txt");
    WriteAll(early, bytes.substr(0, cut));
    const std::string hard = other.file("hard.txt");
    fs::create_hard_link(log, hard);

    // By hand: replies at 0 and 1 s, time-outs sent at 2, 6, 10, 14 s, replies at 18 and 19 s.
    const Ledger want{"H", 8, 4, 0, {{t0 + 2, t0 + 18}}, {{t0, t0 + 20}}};
    const std::string dotted = (dir.path() / "." / fs::path(log).filename()).string();
    struct Case {
        const char* name;
        std::vector<std::string> given;
        std::string leftOut;  // the path named as left out
        const char* why;
    };
    const Case cases[] = {
        {"the same path twice", {log, log}, log, "the same file as"},
        {"through ./", {log, dotted}, dotted, "the same file as"},
        {"through a link", {link, log}, log, "the same file as"},
        {"a hard link", {hard, log}, log, "the same file as"},
        {"a copy", {log, copy}, copy, "its bytes are all at the start of"},
        {"an earlier copy, given first", {early, log}, early, "its bytes are all at the start of"},
        {"an earlier copy, given last", {log, early}, early, "its bytes are all at the start of"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = ReadAllOf(c.given);
        EXPECT_EQ(read->result.filesRead, 1u);
        ASSERT_EQ(read->result.warnings.size(), 1u);
        EXPECT_EQ(read->result.warnings[0].rfind(c.leftOut + ": left out, " + c.why + " \"", 0), 0u)
            << read->result.warnings[0];
        ExpectLedger(read->store, want);
    }

    // A file that only shares its first lines with another is no copy: both are read.
    std::string grown = bytes.substr(0, cut) + "(3/7/26 10:00:30) " + TimeoutLine() + "\r\n";
    const std::string diverged = other.file("diverged.txt");
    WriteAll(diverged, grown);
    const auto both = ReadAllOf({log, diverged});
    EXPECT_EQ(both->result.filesRead, 2u);
    EXPECT_TRUE(both->result.warnings.empty());
}

// ---- The clock set back inside one file, and time-outs ended early by an ICMP error -------------------

TEST(LogLedgerTest, ClockSetBackInsideAFileStartsANewSession) {
    ScopedTimeZone utc("UTC0");
    const std::int64_t t0 = Utc(2026, 3, 7, 10, 0, 0);
    {
        // Five replies, then the clock goes back an hour; three replies and five time-outs later
        // the host answers again.
        TempDir dir;
        {
            Program p(dir.path(), t0);
            Play(p, Session("H", "127.0.0.1", t0,
                            "RRRRR"
                            "B"
                            "RRR"
                            "TTTTT"
                            "RR"));
        }
        const auto read = ReadAllOf(LogFiles(dir));
        // By hand, as the clock showed them: 0..4 s; then an hour back, replies at 5, 6, 7 s,
        // time-outs sent at 8, 12, 16, 20, 24 s, replies at 28 and 29 s: a 20 s outage. The second
        // session runs from the first line after the set-back to the statistics block at 30 s.
        const std::int64_t back = t0 - 3600;
        ExpectLedger(read->store, {"H", 15, 5, 0, {{back + 8, back + 28}}, {{back + 5, back + 30}, {t0, t0 + 4}}});
    }
    {
        // Set back by 10 s, less than the session had run: the two sessions overlap, and their
        // requests are merged by time.
        TempDir dir;
        {
            Program p(dir.path(), t0);
            Play(p, Session("H", "127.0.0.1", t0,
                            "RRRRRRRRRR"
                            "b"
                            "RRRRR"));
        }
        const auto read = ReadAllOf(LogFiles(dir));
        // By hand, as the clock showed them: replies at 0..9 s, then at 0..4 s again (five pairs at
        // one instant); the second session ends with its statistics at 5 s.
        ExpectLedger(read->store, {"H", 15, 0, 0, {}, {{t0, t0 + 9}, {t0, t0 + 5}}, 5});
        std::vector<std::int64_t> times;
        read->store.ForEachSampleFrom(0, 0, [&](const Sample& s) { times.push_back(s.wallMs / 1000 - t0); });
        EXPECT_EQ(times, (std::vector<std::int64_t>{0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 6, 7, 8, 9}));
    }
    {
        // Time-outs that an ICMP error ended at once are placed a wait before their lines, before
        // the reply before them: that is no clock set back, the session goes on.
        TempDir dir;
        {
            Program p(dir.path(), t0);
            Play(p, Session("H", "127.0.0.1", t0,
                            "RRRR"
                            "EEEE"
                            "RR"));
        }
        const auto read = ReadAllOf(LogFiles(dir));
        // By hand: replies at 0..3 s; error lines at 4..7 s, placed at 1..4 s, the first three
        // no earlier than the reply at 3 s (so four requests at 3 s): the outage runs from 3 s to
        // the reply at 8 s.
        ExpectLedger(read->store, {"H", 10, 4, 0, {{t0 + 3, t0 + 8}}, {{t0, t0 + 10}}, 3});
    }
}

// ---- A renewal inside the repeated hour at the end of daylight saving time ---------------------------

TEST(LogLedgerTest, RenewalInsideTheRepeatedHour) {
    if (!fs::exists("/usr/share/zoneinfo/Europe/Berlin")) GTEST_SKIP() << "no Europe/Berlin zone data";
    ScopedTimeZone berlin("Europe/Berlin");
    TempDir dir;
    // On 25 October 2026 the clocks go from 03:00 CEST (01:00 UTC) back to 02:00 CET. The session
    // starts at 02:50 CEST and ends at 03:10 CET; its file is renewed at 02:20 CET, in the second
    // pass of the hour, so that both files begin at a local time that comes twice.
    const std::int64_t start = Utc(2026, 10, 25, 0, 50, 0);
    const std::int64_t renewal = Utc(2026, 10, 25, 1, 20, 0);
    const std::int64_t end = Utc(2026, 10, 25, 2, 10, 0);
    const std::vector<std::int64_t> drops = {Utc(2026, 10, 25, 0, 55, 0), Utc(2026, 10, 25, 1, 30, 0),
                                             Utc(2026, 10, 25, 2, 5, 0)};
    // Replies every second, and 4 time-outs (16 s) at each drop.
    std::string pattern;
    std::uint64_t requests = 0;
    for (std::int64_t t = start; t < end;) {
        const bool drop = std::find(drops.begin(), drops.end(), t) != drops.end();
        pattern += drop ? "TTTT" : "R";
        requests += drop ? 4 : 1;
        t += drop ? 16 : 1;
    }
    {
        Program p(dir.path(), start);
        std::int64_t stats = 0;
        Play(p, Session("H", "127.0.0.1", start, pattern, &stats, renewal));
        EXPECT_EQ(stats, end);
    }
    const std::vector<std::string> files = LogFiles(dir);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_TRUE(fs::exists(dir.file(RenewedLogFileName(Local(renewal))))) << "renewed in the second pass";

    std::vector<std::pair<std::int64_t, std::int64_t>> outages;
    for (std::int64_t d : drops) outages.emplace_back(d, d + 16);
    const auto read = ReadAllOf(files);
    EXPECT_EQ(read->result.samples, requests);
    ExpectLedger(read->store, {"H", requests, 12, 0, outages, {{start, end}}});
}

// ---- Two programs logging into one directory ------------------------------------------------------

TEST(LogLedgerTest, TwoProgramsInterleavedInOneFile) {
    ScopedTimeZone utc("UTC0");
    TempDir dir;
    const std::int64_t t0 = Utc(2026, 3, 7, 10, 0, 0);
    {
        // alpha: replies sent at 0, 1, 2 s; time-outs sent at 3, 7, 11, 15 s (lines at 6, 10, 14,
        // 18 s); replies at 19, 20, 21 s; statistics at 22 s.
        // beta, from 1 s: replies at 1..5 s; time-outs sent at 6 and 10 s (lines at 9 and 13 s);
        // replies at 14, 15, 16 s; statistics at 17 s.
        const std::vector<Line> alpha = Session("alpha", "127.0.0.2", t0, "RRRTTTTRRR");
        const std::vector<Line> beta = Session("beta", "127.0.0.3", t0 + 1, "RRRRRTTRRR");
        // Both append to the day's file, each piece when its time comes.
        Program a(dir.path(), t0);
        Program b(dir.path(), t0 + 1);
        std::size_t i = 0, j = 0;
        while (i < alpha.size() || j < beta.size()) {
            if (j == beta.size() || (i < alpha.size() && alpha[i].shownS <= beta[j].shownS)) {
                a.At(alpha[i].shownS, alpha[i].text);
                ++i;
            } else {
                b.At(beta[j].shownS, beta[j].text);
                ++j;
            }
        }
    }
    ASSERT_EQ(LogFiles(dir).size(), 1u);
    const auto read = ReadAllOf(LogFiles(dir));
    EXPECT_TRUE(read->result.warnings.empty());
    ExpectLedger(read->store, {"alpha", 10, 4, 0, {{t0 + 3, t0 + 19}}, {{t0, t0 + 22}}});
    ExpectLedger(read->store, {"beta", 10, 2, 0, {}, {{t0 + 1, t0 + 17}}});
    for (const SessionInfo& s : read->store.Sessions(std::nullopt, {}))
        EXPECT_EQ(s.addressText, s.hostText == "alpha" ? "127.0.0.2" : "127.0.0.3");
}

}  // namespace
}  // namespace kestrun::history
