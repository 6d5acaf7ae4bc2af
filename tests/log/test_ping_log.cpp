#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "log/PingLog.h"
#include "tests/log/test_log_util.h"

namespace kestrun {
namespace {

using test_support::AddMilliseconds;
using test_support::ReadAll;
using test_support::TempDir;
using test_support::SetMtime;
using test_support::SplitCrLf;
using test_support::UsEnglish;
using test_support::WriteAll;

constexpr LocalDateTime kStart{2009, 3, 7, 14, 5, 9, 42};

class PingLogTest : public ::testing::Test {
protected:
    std::string Startup() const { return dir.file("Log39879.txt"); }
    std::string Renewed(const LocalDateTime& t) const { return dir.file(RenewedLogFileName(t)); }
    std::string Prefix(const LocalDateTime& t) const { return "(" + FormatLogDateTime(t, UsEnglish()) + ") "; }

    void Log(const std::string& line) { log.LogPingLine(line, current); }
    // A timer tick with the limit on, by time, at `limit` seconds.
    void Tick(std::int32_t limit) {
        log.SetLimitOptions(true, false);
        log.SetLogLimit(limit);
        log.tmLogFileTimer(true, true);
    }

    // Sets the current file's last-write time `seconds` after the recorded start stamp.
    void StampCurrentAfterStart(int seconds, int ms = 0) {
        ASSERT_NE(log.LogStartAge(), 0);
        SetMtime(log.CurrentFileName(), AddMilliseconds(FileAgeToDateTime(log.LogStartAge()), seconds * 1000LL + ms));
    }

    TempDir dir;
    ManualLogClock clock{kStart};
    PingLog log{dir.path(), clock, UsEnglish()};
    std::atomic<bool> current{true};
};

TEST_F(PingLogTest, StartsWithTheStartupNameAndNothingTaken) {
    EXPECT_EQ(log.CurrentFileName(), Startup());
    EXPECT_EQ(log.LogLineCount(), 0);
    EXPECT_EQ(log.LogStartAge(), 0);
    EXPECT_TRUE(dir.names().empty()) << "no file is made before the first piece";
}

TEST_F(PingLogTest, PieceIsPrefixedWithTheDateTime) {
    Log("Reply from 127.0.0.1: bytes = 32 time=1ms TTL=64");
    clock.Set({2009, 3, 8, 0, 0, 0, 500});
    Log("Request timed out");
    EXPECT_EQ(ReadAll(Startup()),
              "(3/7/2009 2:05:09 PM) Reply from 127.0.0.1: bytes = 32 time=1ms TTL=64\r\n"
              "(3/8/2009) Request timed out");
    EXPECT_EQ(log.LogLineCount(), 2);
    EXPECT_NE(log.LogStartAge(), 0);
    EXPECT_EQ(log.LogStartAge(), *FileAge(Startup()));
}

// The header line ends in CR LF and the statistics header begins with one: in the file an empty
// line follows the header's piece, and the statistics header's piece is a line holding only the
// prefix with the header text on the next line.
TEST_F(PingLogTest, HeaderAndStatisticsHeaderPiecesInTheFile) {
    Log("Pinging localhost [127.0.0.1] with 32 bytes of data:\r\n");
    Log("Reply from 127.0.0.1: bytes = 32 time=1ms TTL=64");
    Log("\r\nPing statistics for 127.0.0.1:");
    Log("    Packets: Sent = 1, Received = 1, Lost = 0 <0% loss>,");
    const std::string p = Prefix(kStart);
    const std::vector<std::string> lines = SplitCrLf(ReadAll(Startup()));
    const std::vector<std::string> expected = {
        p + "Pinging localhost [127.0.0.1] with 32 bytes of data:",
        "",
        p + "Reply from 127.0.0.1: bytes = 32 time=1ms TTL=64",
        p,
        "Ping statistics for 127.0.0.1:",
        p + "    Packets: Sent = 1, Received = 1, Lost = 0 <0% loss>,",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(p.back(), ' ');
    EXPECT_EQ(log.LogLineCount(), 4);
}

TEST_F(PingLogTest, EndedWorkersPieceIsDropped) {
    log.SetLimitOptions(true, true);
    log.SetLogLimit(1);
    current = false;
    Log("late piece");
    EXPECT_TRUE(dir.names().empty());
    EXPECT_EQ(log.LogLineCount(), 0);
    EXPECT_EQ(log.LogStartAge(), 0);
    EXPECT_EQ(log.CurrentFileName(), Startup()) << "a dropped piece must not renew";
}

TEST_F(PingLogTest, LimitByCountOfThree) {
    log.SetLimitOptions(true, true);
    log.SetLogLimit(3);
    std::vector<std::string> files = {Startup()};
    const int expectedCounts[] = {1, 2, 0, 1, 2, 0, 1, 2, 0};
    for (int i = 1; i <= 9; ++i) {
        const LocalDateTime now = AddMilliseconds(kStart, i * 1000LL);
        clock.Set(now);
        Log("piece " + std::to_string(i));
        EXPECT_EQ(log.LogLineCount(), expectedCounts[i - 1]) << i;
        if (i % 3 == 0) {
            files.push_back(Renewed(now));  // renewed at the reading of the piece that reached the limit
            EXPECT_EQ(log.CurrentFileName(), files.back());
        }
    }
    const FileAgeStamp startAge = log.LogStartAge();
    EXPECT_NE(startAge, 0);
    EXPECT_EQ(startAge, *FileAge(Startup())) << "renewals by count leave the start stamp alone";

    EXPECT_EQ(dir.names().size(), 3u) << "the last renewal's file comes with the next piece";
    for (int f = 0; f < 3; ++f) {
        const std::vector<std::string> pieces = SplitCrLf(ReadAll(files[f]));
        ASSERT_EQ(pieces.size(), 3u) << files[f];
        for (int k = 0; k < 3; ++k) {
            const int n = f * 3 + k + 1;
            EXPECT_EQ(pieces[k], Prefix(AddMilliseconds(kStart, n * 1000LL)) + "piece " + std::to_string(n));
        }
    }
}

// With a limit of 1 every piece gets its own file, except that renewals at one clock reading give
// one name, and the pieces that follow go on into that same file.
TEST_F(PingLogTest, LimitByCountOfOneAndRenewalsAtTheSameReading) {
    log.SetLimitOptions(true, true);
    log.SetLogLimit(1);
    Log("p1");  // start-up file, then renewed at kStart
    Log("p2");  // into Log<kStart>, renewed again at kStart: the same name
    Log("p3");  // appended to the same file
    const LocalDateTime later = AddMilliseconds(kStart, 1);
    clock.Set(later);
    Log("p4");  // still the name made at kStart; renewed at `later`
    Log("p5");
    EXPECT_EQ(ReadAll(Startup()), Prefix(kStart) + "p1");
    EXPECT_EQ(ReadAll(Renewed(kStart)), Prefix(kStart) + "p2\r\n" + Prefix(kStart) + "p3\r\n" + Prefix(later) + "p4");
    EXPECT_EQ(ReadAll(Renewed(later)), Prefix(later) + "p5");
    EXPECT_EQ(dir.names().size(), 3u);
    EXPECT_EQ(log.LogLineCount(), 0);
}

TEST_F(PingLogTest, LimitByCountOffOrByTimeNeverRenewsOnCount) {
    log.SetLogLimit(1);
    for (auto [limitOn, byLines] : {std::pair{false, true}, std::pair{true, false}, std::pair{false, false}}) {
        log.SetLimitOptions(limitOn, byLines);
        Log("x");
        EXPECT_EQ(log.CurrentFileName(), Startup());
    }
    EXPECT_EQ(log.LogLineCount(), 3) << "every logged piece is counted, limit or not";
}

TEST_F(PingLogTest, NegativeLimitByCountRenewsAfterEveryPiece) {
    log.SetLimitOptions(true, true);
    log.SetLogLimit(-5);
    for (int i = 1; i <= 3; ++i) {
        const LocalDateTime now = AddMilliseconds(kStart, i * 1000LL);
        clock.Set(now);
        Log("p" + std::to_string(i));
        EXPECT_EQ(log.CurrentFileName(), Renewed(now));
        EXPECT_EQ(log.LogLineCount(), 0);
    }
    EXPECT_EQ(dir.names().size(), 3u);
}

// Limit by time of 10 s with pieces 60 s apart: a file receives its first piece and the piece 60 s
// later, is renewed at the next tick, and the piece after that starts the next file.
TEST_F(PingLogTest, LimitByTimeTenSecondsPiecesSixtyApart) {
    log.SetLimitOptions(true, false);
    log.SetLogLimit(10);
    std::vector<std::string> files = {Startup()};
    LocalDateTime now = kStart;
    int n = 0;
    for (int file = 0; file < 3; ++file) {
        Log("piece " + std::to_string(++n));
        Tick(10);
        EXPECT_EQ(log.CurrentFileName(), files.back()) << "span 0: no renewal";
        now = AddMilliseconds(now, 60'000);
        clock.Set(now);
        Log("piece " + std::to_string(++n));
        StampCurrentAfterStart(60);  // the file's last write, 60 s after its first
        Tick(10);
        files.push_back(Renewed(now));
        EXPECT_EQ(log.CurrentFileName(), files.back());
        EXPECT_EQ(log.LogStartAge(), 0) << "cleared by the renewal by time";
        EXPECT_EQ(log.LogLineCount(), 0);
        Tick(10);  // nothing written to the new name yet
        EXPECT_EQ(log.CurrentFileName(), files.back());
    }
    for (int f = 0; f < 3; ++f) {
        const std::vector<std::string> pieces = SplitCrLf(ReadAll(files[f]));
        ASSERT_EQ(pieces.size(), 2u) << files[f];
        EXPECT_TRUE(pieces[0].ends_with(") piece " + std::to_string(2 * f + 1)));
        EXPECT_TRUE(pieces[1].ends_with(") piece " + std::to_string(2 * f + 2)));
    }
}

struct SpanCase {
    std::int32_t limit;
    int seconds;
    int ms;
    bool renews;
};

// Spans come from two-second stamps, so an odd limit acts as the next even one.
TEST_F(PingLogTest, OddLimitActsAsTheNextEvenSpan) {
    log.SetLimitOptions(true, false);
    const SpanCase cases[] = {
        {3, 2, 0, false}, {3, 3, 0, false},   {3, 3, 999, false}, {3, 4, 0, true}, {4, 3, 999, false},
        {4, 4, 0, true},  {1, 1, 999, false}, {1, 2, 0, true},    {0, 0, 0, true}, {-3, 0, 0, true},
    };
    for (const SpanCase& c : cases) {
        Log("first");
        StampCurrentAfterStart(c.seconds, c.ms);
        const std::string before = log.CurrentFileName();
        clock.Advance(1);  // every renewal gets a fresh name
        Tick(c.limit);
        EXPECT_EQ(log.CurrentFileName() != before, c.renews)
            << "limit " << c.limit << " span " << c.seconds << "." << c.ms;
        if (!c.renews) {
            EXPECT_NE(log.LogStartAge(), 0);
            log.RenewLogFile();  // start the next case on a fresh file
            Tick(c.limit);       // fresh name, nothing written: no renewal, and the stamp is not reset
        }
        // Clear the start stamp for the next case the way the window would: by a renewal by time.
        if (log.LogStartAge() != 0) {
            Log("second");
            StampCurrentAfterStart(100);
            Tick(0);
        }
        ASSERT_EQ(log.LogStartAge(), 0);
    }
}

// While nothing is written the span does not grow: ticks over hours of clock time never renew.
TEST_F(PingLogTest, LongWaitAloneNeverRenews) {
    log.SetLimitOptions(true, false);
    Log("only piece");
    const FileAgeStamp startAge = log.LogStartAge();
    for (int i = 0; i < 200; ++i) {
        clock.Advance(3'600'000);
        Tick(10);
    }
    EXPECT_EQ(log.CurrentFileName(), Startup());
    EXPECT_EQ(log.LogStartAge(), startAge);
}

// The start-up file exists from an earlier run: without a first piece of this run there is no
// start stamp, so no renewal, however old the file is.
TEST_F(PingLogTest, StartupFileFromAnEarlierRunIsNotRenewedBeforeTheFirstPiece) {
    WriteAll(Startup(), "earlier run");
    SetMtime(Startup(), AddMilliseconds(kStart, -3'600'000));
    for (int i = 0; i < 5; ++i) Tick(10);
    EXPECT_EQ(log.CurrentFileName(), Startup());

    Log("first of this run");
    EXPECT_EQ(ReadAll(Startup()), "earlier run\r\n" + Prefix(kStart) + "first of this run");
    Tick(10);
    EXPECT_EQ(log.CurrentFileName(), Startup()) << "the stamp is taken after this run's first write";
}

TEST_F(PingLogTest, NegativeLimitByTimeRenewsAtTheFirstTickAfterTheFirstPiece) {
    log.SetLimitOptions(true, false);
    Tick(-5);
    EXPECT_EQ(log.CurrentFileName(), Startup()) << "no file yet";
    Log("first");
    Tick(-5);
    EXPECT_EQ(log.CurrentFileName(), Renewed(kStart));
}

// The timer does nothing unless ckPing, ckLog, ckLogLimit and rbTime are all checked; the last two
// are the options set last, not arguments of the tick.
TEST_F(PingLogTest, TimerNeedsEveryOption) {
    Log("first");
    StampCurrentAfterStart(100);
    log.SetLogLimit(10);
    // ckPing, ckLog, ckLogLimit, rbTime
    const bool flags[][4] = {{false, true, true, true},
                             {true, false, true, true},
                             {true, true, false, true},
                             {true, true, true, false},
                             {false, false, false, false}};
    for (const auto& f : flags) {
        log.SetLimitOptions(f[2], !f[3]);
        log.tmLogFileTimer(f[0], f[1]);
        EXPECT_EQ(log.CurrentFileName(), Startup());
    }
    log.SetLimitOptions(true, false);
    log.tmLogFileTimer(true, true);
    EXPECT_NE(log.CurrentFileName(), Startup());
}

// The timer measures against the limit set last, the same FLogLimit the limit by count reads.
TEST_F(PingLogTest, TimerReadsTheLimitSetLast) {
    log.SetLimitOptions(true, false);
    const struct {
        std::int32_t limit;
        bool renews;
    } cases[] = {{30, false}, {20, true}};
    for (const auto& c : cases) {
        Log("first");
        StampCurrentAfterStart(20);
        const std::string before = log.CurrentFileName();
        clock.Advance(1);
        log.SetLogLimit(c.limit);
        log.tmLogFileTimer(true, true);
        EXPECT_EQ(log.CurrentFileName() != before, c.renews) << "limit " << c.limit;
        EXPECT_EQ(log.LogLimit(), c.limit);
        if (!c.renews) log.RenewLogFile();
    }
}

// Switching from count to time carries the start stamp of the first file written since start-up.
TEST_F(PingLogTest, SwitchToTimeMeasuresFromTheFirstFilesStamp) {
    log.SetLimitOptions(true, true);
    log.SetLogLimit(2);
    Log("a");
    Log("b");  // renewal by count
    const FileAgeStamp first = log.LogStartAge();
    EXPECT_EQ(first, *FileAge(Startup()));
    log.SetLimitOptions(true, false);
    Log("c");  // into the renewed file; the stamp stays the start-up file's
    EXPECT_EQ(log.LogStartAge(), first);
    SetMtime(log.CurrentFileName(), AddMilliseconds(FileAgeToDateTime(first), 20'000));
    const std::string before = log.CurrentFileName();
    clock.Advance(1);
    Tick(20);
    EXPECT_NE(log.CurrentFileName(), before);
}

// A failed write is neither counted nor stamped, leaves the lock free and the object usable.
TEST_F(PingLogTest, FailedWriteThrowsAndChangesNothing) {
    WriteAll(Startup(), "held");
    const int other = ::open(Startup().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    log.SetLimitOptions(true, true);
    log.SetLogLimit(1);
    try {
        Log("refused");
        FAIL() << "no error";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + Startup() + "\". Resource temporarily unavailable");
    }
    EXPECT_EQ(log.LogLineCount(), 0);
    EXPECT_EQ(log.LogStartAge(), 0);
    EXPECT_EQ(log.CurrentFileName(), Startup());
    ::close(other);

    std::thread worker([&] { Log("next"); });  // another thread can take the lock
    worker.join();
    EXPECT_EQ(ReadAll(Startup()), "held\r\n" + Prefix(kStart) + "next");
    EXPECT_EQ(log.CurrentFileName(), Renewed(kStart));
}

TEST_F(PingLogTest, DestroyingWritesNothing) {
    {
        ManualLogClock otherClock{kStart};
        PingLog other(dir.path(), otherClock, UsEnglish());
        other.SetLimitOptions(true, true);
        other.SetLogLimit(5);
        other.LogPingLine("one", current);
    }
    EXPECT_EQ(ReadAll(Startup()), Prefix(kStart) + "one");
    EXPECT_EQ(dir.names().size(), 1u);
}

// 100,000 pieces from the worker with renewals by count, while the UI thread switches the limit to
// time, renews by time as fast as it can and switches back to the count: every piece lands exactly
// once, whatever file it lands in.
TEST_F(PingLogTest, NoPieceLostOrDoubledUnderInterleavedRenewals) {
    constexpr int kPieces = 100'000;
    log.SetLimitOptions(true, true);
    log.SetLogLimit(1000);
    std::atomic<bool> done{false};
    std::thread timer([&] {
        while (!done.load()) {
            Tick(0);  // a limit of 0: every tick after a first piece renews
            log.SetLogLimit(1000);
            log.SetLimitOptions(true, true);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::thread worker([&] {
        for (int i = 0; i < kPieces; ++i) {
            clock.Advance(1);
            Log("piece-" + std::to_string(i));
        }
    });
    worker.join();
    done = true;
    timer.join();

    std::vector<int> seen(kPieces, 0);
    const std::vector<std::string> names = dir.names();
    for (const std::string& name : names) {
        for (const std::string& piece : SplitCrLf(ReadAll(dir.file(name)))) {
            const std::size_t at = piece.find(") piece-");
            ASSERT_NE(at, std::string::npos) << name << ": '" << piece << "'";
            const int i = std::stoi(piece.substr(at + 8));
            ASSERT_GE(i, 0);
            ASSERT_LT(i, kPieces);
            ++seen[i];
        }
    }
    for (int i = 0; i < kPieces; ++i) ASSERT_EQ(seen[i], 1) << "piece " << i;
    // 100 files come from the count alone; the timer's renewals make more.
    EXPECT_GT(names.size(), 101u);
}

}  // namespace
}  // namespace kestrun
