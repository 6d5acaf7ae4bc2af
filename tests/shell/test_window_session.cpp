// The window with its session, settings file and log: pinging loopback through the real echo
// service, a name that is not found with its retry, looping hosts, the close, and the settings file
// at start-up and close. Offscreen; names are looked up by a resolver that never leaves the machine.

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include "shell/console/ConsoleView.h"
#include "shell/window/EffectEvent.h"
#include "shell/window/Main.h"
#include "log/PingLines.h"
#include "log/PingLog.h"
#include "engine/IcmpEcho.h"
#include "engine/thPing.h"
#include "engine/Waker.h"
#include "tests/shell/window_support.h"

namespace kestrun {
namespace {

using test_support::App;
using test_support::Ctl;
using test_support::OwnEnabled;
using test_support::WindowHome;

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

bool IcmpAvailable() {
    Waker waker;
    int error = 0;
    return IcmpEchoFactory().Open(waker, IpAddress::Family::V4, error) != nullptr;
}

#define REQUIRE_ICMP() \
    if (!IcmpAvailable()) GTEST_SKIP() << "no ICMP permission here (see README, ICMP permissions)"

// Takes every free descriptor under a lowered limit, so that the next one the process asks for
// fails with EMFILE; gives them all back when it goes.
class DescriptorsExhausted {
public:
    DescriptorsExhausted() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 512);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        for (int fd; (fd = ::eventfd(0, EFD_CLOEXEC)) >= 0;) held_.push_back(fd);
        error_ = errno;
    }
    ~DescriptorsExhausted() {
        for (int fd : held_) ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    DescriptorsExhausted(const DescriptorsExhausted&) = delete;
    DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;
    int Error() const { return error_; }

private:
    rlimit saved_{};
    std::vector<int> held_;
    int error_ = 0;
};

// Waits up to `seconds` while processing events; false when the condition never came true.
bool WaitFor(const std::function<bool()>& condition, int seconds = 20) {
    return QTest::qWaitFor(condition, seconds * 1000);
}

class WindowSession : public ::testing::Test {
protected:
    void SetUp() override { App(); }

    // Writes a settings file, then makes the window, which loads it.
    void Open(const std::string& ini = {}) {
        if (!ini.empty()) WriteFile(home.SettingsFile(), "[Config]\r\n" + ini);
        WindowSeams seams = home.Seams([this](const QString& t) { warnings << t; },
                                       [this](const QString& t) {
                                           errors << t;
                                           if (whileErrorShown) whileErrorShown();
                                       });
        if (resolver) seams.resolver = resolver;
        w = std::make_unique<TfrmMain>(std::move(seams));
    }

    QStringList ConsoleLines() const {
        QStringList lines;
        for (qsizetype i = 0; i < Ctl(w).rePing->LineCount(); ++i) lines << Ctl(w).rePing->LineText(i);
        return lines;
    }
    int Count(const QString& text) const {
        int n = 0;
        for (const QString& line : ConsoleLines()) n += line.contains(text) ? 1 : 0;
        return n;
    }

    WindowHome home;
    std::unique_ptr<TfrmMain> w;
    QStringList warnings, errors;
    // Runs while the error box of a refused close is up, as the box's own event loop would.
    std::function<void()> whileErrorShown;
    std::shared_ptr<HostResolver> resolver;  // the loopback names when null
};

// The loopback names, counting the look-ups (one per session).
class CountingResolver final : public HostResolver {
public:
    IpAddress Resolve(const std::string& name) override {
        ++count_;
        return inner_.Resolve(name);
    }
    int Count() const { return count_.load(); }

private:
    test_support::LoopbackResolver inner_;
    std::atomic<int> count_{0};
};

TEST_F(WindowSession, TwoPingsToLoopbackShowTheWholeTranscriptThenUnlock) {
    REQUIRE_ICMP();
    Open("Host=127.0.0.1\r\nSelectedHost=0\r\nPingNumber=2\r\nDelay=1\r\n");
    Ctl(w).ckPing->SetChecked(true);
    EXPECT_FALSE(OwnEnabled(Ctl(w).gbSettings));
    EXPECT_FALSE(OwnEnabled(Ctl(w).cbHost));
    ASSERT_TRUE(WaitFor([&] { return !Ctl(w).ckPing->Checked(); })) << ConsoleLines().join('\n').toStdString();
    QTest::qWait(50);  // the end handler's refresh

    const QStringList lines = ConsoleLines();
    ASSERT_EQ(lines.size(), 9) << lines.join('\n').toStdString();
    EXPECT_EQ(lines[0], "Pinging 127.0.0.1 [127.0.0.1] with 32 bytes of data:");
    EXPECT_EQ(lines[1], "");
    const QRegularExpression reply("^Reply from 127\\.0\\.0\\.1: bytes = 32 time=[0-9]+ms TTL=64$");
    EXPECT_TRUE(reply.match(lines[2]).hasMatch()) << lines[2].toStdString();
    EXPECT_TRUE(reply.match(lines[3]).hasMatch()) << lines[3].toStdString();
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[5], "Ping statistics for 127.0.0.1:");
    EXPECT_EQ(lines[6], "    Packets: Sent = 2, Received = 2, Lost = 0 <0% loss>,");
    EXPECT_EQ(lines[7], "Approximate round trip times in milli-seconds:");
    EXPECT_TRUE(lines[8].startsWith("    Minimum = "));
    // The caret sits one before the end, and the end is in view.
    EXPECT_EQ(Ctl(w).rePing->CaretPosition(), Ctl(w).rePing->TextLength() - 1);
    EXPECT_TRUE(Ctl(w).rePing->IsEndInView());
    // Unlocked, idle image, no session running.
    EXPECT_TRUE(OwnEnabled(Ctl(w).gbSettings));
    EXPECT_TRUE(OwnEnabled(Ctl(w).edPingNumber));
    EXPECT_EQ(Ctl(w).tiKestrun->ImageIndex(), TrayImageIdle);
    EXPECT_FALSE(w->Session().Worker().Running());
    EXPECT_TRUE(w->Shared().pingStop.load());
}

// The IPv6 loopback through the real ICMPv6 service: the same transcript with the address text.
TEST_F(WindowSession, OnePingToIpv6LoopbackShowsItsTranscript) {
    REQUIRE_ICMP();
    Open("Host=::1\r\nSelectedHost=0\r\nPingNumber=1\r\nDelay=1\r\n");
    Ctl(w).ckPing->SetChecked(true);
    ASSERT_TRUE(WaitFor([&] { return !Ctl(w).ckPing->Checked(); })) << ConsoleLines().join('\n').toStdString();
    QTest::qWait(50);  // the end handler's refresh
    const QStringList lines = ConsoleLines();
    ASSERT_EQ(lines.size(), 8) << lines.join('\n').toStdString();
    EXPECT_EQ(lines[0], "Pinging ::1 [::1] with 32 bytes of data:");
    const QRegularExpression reply("^Reply from ::1: bytes = 32 time=[0-9]+ms TTL=64$");
    EXPECT_TRUE(reply.match(lines[2]).hasMatch()) << lines[2].toStdString();
    EXPECT_EQ(lines[4], "Ping statistics for ::1:");
    EXPECT_EQ(lines[5], "    Packets: Sent = 1, Received = 1, Lost = 0 <0% loss>,");
    EXPECT_EQ(Ctl(w).tiKestrun->ImageIndex(), TrayImageIdle);
}

TEST_F(WindowSession, UntickDuringAForeverSessionGivesStatisticsAfterTheDelay) {
    REQUIRE_ICMP();
    Open("Host=127.0.0.1\r\nSelectedHost=0\r\nLimited=0\r\nDelay=1\r\n");
    EXPECT_FALSE(OwnEnabled(Ctl(w).edPingNumber));  // "Ping forever" loaded
    Ctl(w).ckPing->SetChecked(true);
    // The reply's line and its tray image are two effects posted one after the other: the line
    // may be drawn before the worker has posted the image.
    ASSERT_TRUE(WaitFor([&] { return Count("Reply from") >= 1 && Ctl(w).tiKestrun->ImageIndex() == TrayImageReply; }))
        << "tray image " << Ctl(w).tiKestrun->ImageIndex();
    Ctl(w).ckPing->SetChecked(false);
    // Unlocked at once, and "Number of pings:" with it although "Ping forever" is chosen.
    EXPECT_TRUE(OwnEnabled(Ctl(w).edPingNumber));
    EXPECT_EQ(Ctl(w).tiKestrun->ImageIndex(), TrayImageIdle);
    ASSERT_TRUE(
        WaitFor([&] { return Count("Ping statistics for 127.0.0.1:") == 1 && !w->Session().Worker().Running(); }));
    QTest::qWait(50);
    const int replies = Count("Reply from");
    EXPECT_EQ(Count(QString("Packets: Sent = %1, Received = %1, Lost = 0 <0% loss>,").arg(replies)), 1);
}

TEST_F(WindowSession, ReTickWithinADelayLeavesNoTraceOfTheOldWorker) {
    REQUIRE_ICMP();
    Open("Host=127.0.0.1\r\nSelectedHost=0\r\nPingNumber=2\r\nDelay=3\r\nLog=1\r\n");
    Ctl(w).ckPing->SetChecked(true);
    ASSERT_TRUE(WaitFor([&] { return Count("Reply from") == 1; }));
    Ctl(w).ckPing->SetChecked(false);
    Ctl(w).ckPing->SetChecked(true);  // the old worker is still inside its 3-second delay
    EXPECT_EQ(Ctl(w).rePing->LineCount(), 0);
    ASSERT_TRUE(WaitFor([&] { return !Ctl(w).ckPing->Checked(); }, 30));
    QTest::qWait(100);
    const QStringList lines = ConsoleLines();
    EXPECT_EQ(Count("Pinging 127.0.0.1"), 1) << lines.join('\n').toStdString();
    EXPECT_EQ(Count("Reply from"), 2);
    EXPECT_EQ(Count("Ping statistics"), 1);
    EXPECT_TRUE(lines.value(0).startsWith("Pinging")) << lines.join('\n').toStdString();
    // Nor did it log anything after the re-tick: the first session's header and reply, then the
    // whole second session.
    const std::string log = ReadFile(w->Log()->CurrentFileName());
    const auto count = [&](const std::string& text) {
        std::size_t n = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count(") Pinging 127.0.0.1"), 2u) << log;
    EXPECT_EQ(count(") Reply from"), 3u) << log;
    EXPECT_EQ(count("Ping statistics"), 1u) << log;
}

TEST_F(WindowSession, LoggingSwitchedOffAfterTheStopKeepsTheStatisticsOutOfTheLog) {
    REQUIRE_ICMP();
    Open("Host=127.0.0.1\r\nSelectedHost=0\r\nPingNumber=3\r\nDelay=2\r\nLog=1\r\n");
    Ctl(w).ckPing->SetChecked(true);
    ASSERT_TRUE(WaitFor([&] { return Count("Reply from") == 1; }));
    Ctl(w).ckPing->SetChecked(false);  // the worker is in its delay; the settings unlock now
    Ctl(w).ckLog->SetChecked(false);   // so the box is read as it is when the statistics come
    ASSERT_TRUE(WaitFor([&] { return Count("Ping statistics") == 1 && !w->Session().Worker().Running(); }));
    const std::string log = ReadFile(w->Log()->CurrentFileName());
    EXPECT_NE(log.find(") Reply from 127.0.0.1"), std::string::npos) << log;
    EXPECT_EQ(log.find("Ping statistics"), std::string::npos) << log;
}

TEST_F(WindowSession, UnknownHostFailsUnticksAndRetriesByItself) {
    Open("Host=nohost.invalid\r\nSelectedHost=0\r\nRetryInterval=1\r\n");
    Ctl(w).ckPing->SetChecked(true);
    ASSERT_TRUE(WaitFor([&] { return !Ctl(w).ckPing->Checked(); }));
    EXPECT_EQ(ConsoleLines(), QStringList{"Ping request could not find host nohost.invalid. Please check the name or "
                                          "Internet connection and try again."});
    EXPECT_TRUE(OwnEnabled(Ctl(w).gbSettings));
    EXPECT_EQ(Ctl(w).tiKestrun->ImageIndex(), TrayImageIdle);
    EXPECT_TRUE(Ctl(w).TimerPing->isActive());
    EXPECT_EQ(Ctl(w).TimerPing->interval(), 1000);
    // A second later the timer ticks "Ping" again, which fails again and arms it anew.
    ASSERT_TRUE(WaitFor([&] { return Ctl(w).ckPing->Checked(); }, 5));
    ASSERT_TRUE(WaitFor([&] { return !Ctl(w).ckPing->Checked() && Ctl(w).TimerPing->isActive(); }, 5));
    EXPECT_EQ(Ctl(w).rePing->LineCount(), 1);  // the transcript starts afresh with each session
}

// A session whose worker cannot be made (no descriptor left for its waker) must not take the
// program down from inside the click or the retry timer: pinging stays on with the settings
// locked, as after an error that ends a session, the transcript says why, and a later tick works.
TEST_F(WindowSession, ASessionThatCannotStartStaysStalledAndSaysWhy) {
    const QString failure =
        "Ping request could not find host nohost.invalid. Please check the name or Internet connection and try again.";
    struct Case {
        const char* name;
        bool byRetryTimer;
    };
    for (const Case c : {Case{"the user ticks Ping", false}, Case{"the retry timer ticks Ping", true}}) {
        SCOPED_TRACE(c.name);
        Open("Host=nohost.invalid\r\nSelectedHost=0\r\nRetryInterval=1\r\n");
        if (c.byRetryTimer) {
            Ctl(w).ckPing->SetChecked(true);
            ASSERT_TRUE(WaitFor([&] { return !Ctl(w).ckPing->Checked() && Ctl(w).TimerPing->isActive(); }));
            // The failed session's worker has ended; joining it now frees its descriptor before
            // the limit is lowered, or the start would find that one free.
            w->Session().Worker().HardStop();
        }
        {
            DescriptorsExhausted exhausted;
            ASSERT_EQ(exhausted.Error(), EMFILE);
            if (c.byRetryTimer) {
                EXPECT_NO_THROW(EXPECT_TRUE(WaitFor([&] { return Ctl(w).ckPing->Checked(); }, 10)));
            } else {
                EXPECT_NO_THROW(Ctl(w).ckPing->SetChecked(true));
            }
        }
        EXPECT_FALSE(w->Session().Worker().Running());
        EXPECT_TRUE(Ctl(w).ckPing->Checked());
        EXPECT_FALSE(OwnEnabled(Ctl(w).gbSettings));
        ASSERT_EQ(ConsoleLines().size(), 1) << ConsoleLines().join('\n').toStdString();
        EXPECT_TRUE(ConsoleLines()[0].contains("Too many open files")) << ConsoleLines()[0].toStdString();

        Ctl(w).ckPing->SetChecked(false);
        EXPECT_TRUE(OwnEnabled(Ctl(w).gbSettings));
        EXPECT_EQ(Ctl(w).tiKestrun->ImageIndex(), TrayImageIdle);
        Ctl(w).ckPing->SetChecked(true);
        ASSERT_TRUE(WaitFor([&] { return !Ctl(w).ckPing->Checked(); }));
        EXPECT_EQ(ConsoleLines(), QStringList{failure});
        w.reset();
    }
}

// The retry fires a full interval after it is armed, never before. Armed a little past a whole
// second of the monotonic clock, a timer that may round its expiry by up to 5% fires at that whole
// second, some milliseconds early.
TEST_F(WindowSession, TheRetryFiresAFullIntervalAfterItIsArmed) {
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    Open("Host=nohost.invalid\r\nSelectedHost=0\r\n");
    Clock::time_point fired{};
    QObject::connect(Ctl(w).TimerPing, &QTimer::timeout, w.get(), [&] {
        if (fired == Clock::time_point{}) fired = Clock::now();
    });
    for (const int pastSecond : {15, 25, 35}) {
        SCOPED_TRACE(pastSecond);
        fired = {};
        const auto fraction = [] {
            return std::chrono::duration_cast<milliseconds>(Clock::now().time_since_epoch()).count() % 1000;
        };
        for (auto f = fraction(); f < pastSecond || f >= pastSecond + 10; f = fraction()) {
        }
        const Clock::time_point armed = Clock::now();
        w->Session().ApplyEffect({EffectKind::ArmRetry, 1000});
        ASSERT_TRUE(WaitFor([&] { return fired != Clock::time_point{}; }, 10));
        EXPECT_GE(fired - armed, milliseconds(1000));
        // The session it started fails and re-arms the timer; let that settle before the next round.
        ASSERT_TRUE(WaitFor([&] { return !Ctl(w).ckPing->Checked() && !w->Session().Worker().Running(); }));
    }
}

TEST_F(WindowSession, LoopHostsWalksTheListFromTheSavedSelection) {
    REQUIRE_ICMP();
    Open("Host=127.0.0.1,127.0.0.2,127.0.0.3\r\nSelectedHost=0\r\nPingNumber=1\r\nDelay=1\r\nLoopHosts=1\r\n");
    ASSERT_EQ(w->HostIndex(), 0);
    for (const char* expected : {"127.0.0.2", "127.0.0.3", "127.0.0.1"}) {
        Ctl(w).ckPing->SetChecked(true);
        ASSERT_TRUE(WaitFor([&] { return !Ctl(w).ckPing->Checked(); }));
        QTest::qWait(50);
        EXPECT_EQ(Ctl(w).cbHost->Text().toStdString(), expected);
        EXPECT_EQ(ConsoleLines().value(0).toStdString(),
                  std::string("Pinging ") + expected + " [" + expected + "] with 32 bytes of data:");
    }
    EXPECT_EQ(w->HostIndex(), 0);
}

TEST_F(WindowSession, DefaultsWithoutAFileAreSavedByTheCloseByteForByte) {
    Open();
    EXPECT_TRUE(w->close());
    EXPECT_EQ(ReadFile(home.SettingsFile()),
              "[Config]\r\nHost=localhost\r\nSelectedHost=0\r\nPingNumber=4\r\nLimited=1\r\nDelay=1\r\n"
              "RetryInterval=10\r\nLog=0\r\nLoopHosts=0\r\nTimeBasedLogging=1\r\nLogFileLimit=10\r\n"
              "EnableLogLimit=0\r\n");
}

TEST_F(WindowSession, TheCloseKeepsTheHistoryValuesThatHaveNoControl) {
    Open("Delay=7\r\n[History]\r\nOutageThreshold=12\r\nAlert=1\r\nKeepDays=30\r\n");
    Ctl(w).edDelay->setValue(8);
    EXPECT_TRUE(w->close());
    EXPECT_EQ(ReadFile(home.SettingsFile()),
              "[Config]\r\nDelay=8\r\nHost=localhost\r\nSelectedHost=0\r\nPingNumber=4\r\nLimited=1\r\n"
              "RetryInterval=10\r\nLog=0\r\nLoopHosts=0\r\nTimeBasedLogging=1\r\nLogFileLimit=10\r\n"
              "EnableLogLimit=0\r\n[History]\r\nOutageThreshold=12\r\nAlert=1\r\nKeepDays=30\r\n");
}

TEST_F(WindowSession, AStoredZeroLimitWarnsAtStartAndIsSavedAsOne) {
    Open("LogFileLimit=0\r\n");
    EXPECT_EQ(warnings, QStringList{"Log file limit can not be zero!"});
    EXPECT_EQ(w->Log()->LogLimit(), 1);
    EXPECT_TRUE(w->close());
    EXPECT_NE(ReadFile(home.SettingsFile()).find("LogFileLimit=1\r\n"), std::string::npos);
}

TEST_F(WindowSession, ARefusedSaveKeepsTheWindowOpenAndASecondCloseSaves) {
    Open("Host=a,b\r\nDelay=7\r\n");
    std::filesystem::permissions(home.SettingsFile(), std::filesystem::perms::owner_read);
    EXPECT_FALSE(w->close());
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].toStdString(),
              "Unable to write to " + std::filesystem::absolute(home.SettingsFile()).string() + ".");
    EXPECT_EQ(ReadFile(home.SettingsFile()), "[Config]\r\nHost=a,b\r\nDelay=7\r\n");
    // The window works as before: a transcript to start the next session with, rotation by time on.
    EXPECT_NE(w->Lines(), nullptr);
    EXPECT_TRUE(Ctl(w).tmLogFile->isActive());
    EXPECT_FALSE(Ctl(w).ckPing->Checked());

    std::filesystem::permissions(home.SettingsFile(),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_TRUE(w->close());
    const std::string saved = ReadFile(home.SettingsFile());
    EXPECT_NE(saved.find("Delay=7\r\n"), std::string::npos);
    EXPECT_NE(saved.find("EnableLogLimit=0\r\n"), std::string::npos);
}

// A close refused during a session ends the session (the close has already ended its worker) and
// leaves a window that pings as before: "Ping" unticked, the settings free, the tray idle, the
// console still showing what it showed; ticking "Ping" again runs a whole new session.
TEST_F(WindowSession, ARefusedCloseDuringASessionLeavesAWindowThatPingsAgain) {
    REQUIRE_ICMP();
    Open("Host=127.0.0.1\r\nSelectedHost=0\r\nLimited=0\r\nDelay=3600\r\n");
    Ctl(w).ckPing->SetChecked(true);
    ASSERT_TRUE(WaitFor([&] { return Count("Reply from") == 1; }));
    std::filesystem::permissions(home.SettingsFile(), std::filesystem::perms::owner_read);
    EXPECT_FALSE(w->close());
    ASSERT_EQ(errors.size(), 1);
    EXPECT_FALSE(w->Session().Worker().Running());
    EXPECT_FALSE(Ctl(w).ckPing->Checked());
    EXPECT_TRUE(Ctl(w).gbSettings->isEnabled());
    EXPECT_EQ(Ctl(w).tiKestrun->ImageIndex(), TrayImageIdle);
    EXPECT_EQ(Count("Reply from"), 1);

    Ctl(w).rbLimited->SetChecked(true);
    Ctl(w).edPingNumber->setValue(2);
    Ctl(w).edDelay->setValue(1);
    Ctl(w).ckPing->SetChecked(true);
    ASSERT_TRUE(WaitFor([&] { return !Ctl(w).ckPing->Checked() && !w->Session().Worker().Running(); }, 15));
    QTest::qWait(50);
    EXPECT_EQ(Count("Reply from"), 2);
    EXPECT_EQ(Count("Ping statistics"), 1);

    std::filesystem::permissions(home.SettingsFile(),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_TRUE(w->close());
    EXPECT_NE(ReadFile(home.SettingsFile()).find("PingNumber=2\r\n"), std::string::npos);
}

// A retry pending when a close is refused is never lost: one that falls due while the refusal is
// shown starts its session once the message is dismissed, one that falls due later starts it then.
TEST_F(WindowSession, ARefusedCloseKeepsAPendingRetry) {
    const QString failure =
        "Ping request could not find host nohost.invalid. Please check the name or Internet connection and try again.";
    struct Case {
        const char* name;
        bool dueWhileShown;
    };
    for (const Case c : {Case{"due while the refusal is shown", true}, Case{"due after the refusal", false}}) {
        SCOPED_TRACE(c.name);
        auto lookUps = std::make_shared<CountingResolver>();
        resolver = lookUps;
        errors.clear();
        int lookUpsWhileShown = -1;
        whileErrorShown = [&] {
            if (c.dueWhileShown) {
                EXPECT_TRUE(WaitFor([&] { return !Ctl(w).TimerPing->isActive(); }, 5));
                QTest::qWait(200);
            }
            lookUpsWhileShown = lookUps->Count();
        };
        Open("Host=nohost.invalid\r\nSelectedHost=0\r\nRetryInterval=1\r\n");
        Ctl(w).ckPing->SetChecked(true);
        ASSERT_TRUE(WaitFor([&] { return !Ctl(w).ckPing->Checked() && Ctl(w).TimerPing->isActive(); }));
        const int before = lookUps->Count();
        std::filesystem::permissions(home.SettingsFile(), std::filesystem::perms::owner_read);

        EXPECT_FALSE(w->close());
        ASSERT_EQ(errors.size(), 1);
        // No session runs while the message is up.
        EXPECT_EQ(lookUpsWhileShown, before);
        if (c.dueWhileShown) {
            EXPECT_TRUE(Ctl(w).ckPing->Checked());
            EXPECT_FALSE(OwnEnabled(Ctl(w).gbSettings));
        } else {
            EXPECT_FALSE(Ctl(w).ckPing->Checked());
            EXPECT_TRUE(Ctl(w).TimerPing->isActive());
        }
        // The retry's session runs, fails as before and arms the next retry: the chain goes on.
        ASSERT_TRUE(WaitFor([&] { return lookUps->Count() == before + 1; }, 5));
        ASSERT_TRUE(WaitFor([&] { return !Ctl(w).ckPing->Checked() && Ctl(w).TimerPing->isActive(); }, 5));
        EXPECT_EQ(ConsoleLines(), QStringList{failure});

        std::filesystem::permissions(home.SettingsFile(),
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        whileErrorShown = nullptr;
        EXPECT_TRUE(w->close());
        w.reset();
    }
}

// A session the refused close ended stays ended, even when a retry falls due while the refusal is
// shown: "Ping" stays unticked and no worker runs.
TEST_F(WindowSession, ASessionARefusedCloseEndedStaysEndedThoughARetryFellDue) {
    REQUIRE_ICMP();
    Open("Host=127.0.0.1\r\nSelectedHost=0\r\nLimited=0\r\nDelay=3600\r\n");
    Ctl(w).ckPing->SetChecked(true);
    ASSERT_TRUE(WaitFor([&] { return Count("Reply from") == 1; }));
    w->Session().ApplyEffect({EffectKind::ArmRetry, 200});
    whileErrorShown = [&] { EXPECT_TRUE(WaitFor([&] { return !Ctl(w).TimerPing->isActive(); }, 5)); };
    std::filesystem::permissions(home.SettingsFile(), std::filesystem::perms::owner_read);
    EXPECT_FALSE(w->close());
    ASSERT_EQ(errors.size(), 1);
    QTest::qWait(300);
    EXPECT_FALSE(Ctl(w).ckPing->Checked());
    EXPECT_FALSE(w->Session().Worker().Running());
    EXPECT_TRUE(OwnEnabled(Ctl(w).gbSettings));
    EXPECT_EQ(Count("Reply from"), 1);
}

// Text typed into the host box that no item begins with leaves no item selected: the close saves
// no selection (0) and the next start shows the first host.
TEST_F(WindowSession, TheHostSelectionSavedFollowsWhatWasTyped) {
    struct Case {
        const char* name;
        bool replace;  // the entry's text selected first, so the typing replaces it
        const char* typed;
        const char* text;
        int saved;
        const char* shownNext;
    };
    const Case cases[] = {
        {"appended to the selected host", false, "x", "c.testx", 0, "a.test"},
        {"a new name", true, "d.test", "d.test", 0, "a.test"},
        {"the start of another host", true, "b", "b.test", 1, "b.test"},
        {"the start of the selected host", true, "c.", "c.test", 2, "c.test"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open("Host=a.test,b.test,c.test\r\nSelectedHost=2\r\n");
        ASSERT_EQ(Ctl(w).cbHost->ItemIndex(), 2);
        if (c.replace) Ctl(w).cbHost->lineEdit()->selectAll();
        QTest::keyClicks(Ctl(w).cbHost->lineEdit(), QString::fromLatin1(c.typed));
        EXPECT_EQ(Ctl(w).cbHost->Text(), QString::fromLatin1(c.text));
        ASSERT_TRUE(w->close());
        EXPECT_NE(ReadFile(home.SettingsFile()).find("SelectedHost=" + std::to_string(c.saved) + "\r\n"),
                  std::string::npos)
            << ReadFile(home.SettingsFile());
        w.reset();
        Open();
        EXPECT_EQ(Ctl(w).cbHost->Text(), QString::fromLatin1(c.shownNext));
        EXPECT_EQ(Ctl(w).cbHost->ItemIndex(), c.saved);
        w.reset();
    }
}

TEST_F(WindowSession, CloseDuringALongDelayEndsTheWorkerAtOnceAndSaves) {
    REQUIRE_ICMP();
    Open("Host=127.0.0.1\r\nSelectedHost=0\r\nLimited=0\r\nDelay=3600\r\nLog=1\r\n");
    Ctl(w).ckPing->SetChecked(true);
    ASSERT_TRUE(WaitFor([&] { return Count("Reply from") == 1; }));
    const std::string logName = w->Log()->CurrentFileName();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(w->close());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_FALSE(w->Session().Worker().Running());
    EXPECT_EQ(w->Lines(), nullptr);
    EXPECT_EQ(w->Log(), nullptr);
    // No statistics were written anywhere, the box stays ticked, and the log ends with the reply.
    QCoreApplication::processEvents();
    EXPECT_TRUE(Ctl(w).ckPing->Checked());
    EXPECT_EQ(Count("Ping statistics"), 0);
    const std::string log = ReadFile(logName);
    EXPECT_TRUE(std::regex_search(log, std::regex("\\) Reply from 127\\.0\\.0\\.1: [^\r\n]*$"))) << log;
    EXPECT_NE(ReadFile(home.SettingsFile()).find("Delay=3600\r\n"), std::string::npos);
    // The retry timer, had it been armed, would no longer start a session.
    Ctl(w).TimerPing->start(1);
    QTest::qWait(50);
    EXPECT_FALSE(w->Session().Worker().Running());
}

TEST(MinimizedSwitch, OnlyTheWholeArgumentIgnoringCase) {
    struct Case {
        const char* argument;
        bool minimized;
    };
    const Case cases[] = {{"/minimized", true},   {"/MINIMIZED", true},  {"/Minimized", true}, {"/minimized2", false},
                          {"x/minimized", false}, {"-minimized", false}, {"minimized", false}, {"", false}};
    for (const Case& c : cases)
        EXPECT_EQ(IsMinimizedSwitch(QString::fromLatin1(c.argument)), c.minimized) << c.argument;
}

}  // namespace
}  // namespace kestrun
