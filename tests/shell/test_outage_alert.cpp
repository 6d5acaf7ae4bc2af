#include <QCoreApplication>
#include <QDateTime>

#include <gtest/gtest.h>

#include "shell/alerts/OutageAlert.h"
#include "shell/tray/TrayStatusLine.h"
#include "tests/shell/outage_table.h"

using namespace kestrun;
using kestrun::test_support::OutageOf;

// ---- The tray's status line -------------------------------------------------------------------------

TEST(TrayStatusLine, ReplyingAndNotReplyingLines) {
    struct Case {
        QString line;
        const char* expected;
    };
    const Case cases[] = {
        {TrayReplyingLine(QStringLiteral("gateway.lan"), 12, 0.0, 0), "gateway.lan: 12 ms, 0.0% loss, 0 outages"},
        {TrayReplyingLine(QStringLiteral("10.0.0.1"), 0, 100.0 / 3, 1), "10.0.0.1: 0 ms, 33.3% loss, 1 outage"},
        {TrayReplyingLine(QStringLiteral("h"), std::nullopt, 0.25, 12), "h: timed out, 0.2% loss, 12 outages"},
        {TrayReplyingLine(QStringLiteral("h"), 2999, 100, 1000), "h: 2999 ms, 100.0% loss, 1000 outages"},
        {TrayNotReplyingLine(QStringLiteral("example.invalid"), QStringLiteral("14:03:27")),
         "example.invalid: not replying since 14:03:27"},
        {TrayNoReplyLine(QStringLiteral("example.invalid"), QStringLiteral("14:03:25")),
         "example.invalid: no reply since 14:03:25"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.line.toStdString(), c.expected);
}

TEST(TrayStatusLine, LongHostsAreElidedInTheMiddleToSixtyThreeCharacters) {
    const QString host = QStringLiteral("a-very-long-host-name-for-a-monitoring-target.branch-office.example.invalid");
    struct Case {
        QString line;
        QString rest;
    };
    const Case cases[] = {
        {TrayReplyingLine(host, 1234, 12.5, 3), QStringLiteral(": 1234 ms, 12.5% loss, 3 outages")},
        {TrayNotReplyingLine(host, QStringLiteral("2026-12-13 14:03:27")),
         QStringLiteral(": not replying since 2026-12-13 14:03:27")},
        {TrayNoReplyLine(host, QStringLiteral("14:03:27")), QStringLiteral(": no reply since 14:03:27")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.line.size(), TrayLineLimit) << c.line.toStdString();
        EXPECT_TRUE(c.line.endsWith(c.rest)) << c.line.toStdString();
        const QString shown = c.line.left(c.line.size() - c.rest.size());
        ASSERT_EQ(shown.count(QChar(0x2026)), 1) << shown.toStdString();
        const QStringList halves = shown.split(QChar(0x2026));
        EXPECT_TRUE(host.startsWith(halves[0]));
        EXPECT_TRUE(host.endsWith(halves[1]));
        EXPECT_LE(std::abs(halves[0].size() - halves[1].size()), 1);
    }
    // A host that fits is never touched; 63 exactly fits.
    const QString rest = QStringLiteral(": not replying since 14:03:27");
    const QString fits(TrayLineLimit - rest.size(), QLatin1Char('x'));
    EXPECT_EQ(TrayNotReplyingLine(fits, QStringLiteral("14:03:27")), fits + rest);
    EXPECT_EQ(TrayNotReplyingLine(fits + QLatin1Char('y'), QStringLiteral("14:03:27")).size(), TrayLineLimit);
}

TEST(TrayStatusLine, TheTitleStaysTheFirstLineUnderItsOwnCap) {
    const QString title = QStringLiteral("Kestrun");
    EXPECT_EQ(TrayToolTip(title, {}), title);
    EXPECT_EQ(TrayToolTip(title, QStringLiteral("h: 1 ms, 0.0% loss, 0 outages")),
              QStringLiteral("Kestrun\nh: 1 ms, 0.0% loss, 0 outages"));
    const QString longTitle(70, QLatin1Char('K'));
    const QString tip = TrayToolTip(longTitle, QStringLiteral("h: not replying since 01:02:03"));
    EXPECT_EQ(tip.split(QLatin1Char('\n'))[0], longTitle.left(63));
    EXPECT_EQ(tip.split(QLatin1Char('\n'))[1], QStringLiteral("h: not replying since 01:02:03"));
}

TEST(ElideMiddle, Table) {
    struct Case {
        const char* in;
        int max;
        const char* out;
    };
    const Case cases[] = {
        {"abcdef", 6, "abcdef"},
        {"abcdefg", 6, "abc\u2026fg"},
        {"abcdefgh", 5, "ab\u2026gh"},
        {"abcdef", 2, "a\u2026"},
        {"abcdef", 1, "a"},
        {"abcdef", 0, ""},
        {"", 3, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ElideMiddle(QString::fromUtf8(c.in), c.max).toStdString(), c.out) << c.in << " " << c.max;
    }
}

// ---- Alert texts ---------------------------------------------------------------------------------------

TEST(AlertText, DurationsAndEdges) {
    struct Case {
        WallMs ms;
        const char* text;
    };
    const Case cases[] = {{0, "0 s"},
                          {999, "0 s"},
                          {45'000, "45 s"},
                          {60'000, "1 min 0 s"},
                          {105'500, "1 min 45 s"},
                          {3'600'000, "1 h 0 min"},
                          {7'380'000, "2 h 3 min"},
                          {273'600'000, "3 d 4 h"},
                          {-5, "0 s"}};
    for (const Case& c : cases) EXPECT_EQ(DurationText(c.ms).toStdString(), c.text) << c.ms;

    const WallMs start = QDateTime(QDate(2026, 12, 13), QTime(14, 3, 27)).toMSecsSinceEpoch();
    const OutageEdge begin{OutageEdge::Kind::Start, "gw.invalid", start, 0, 0};
    const OutageEdge end{OutageEdge::Kind::End, "gw.invalid", start, start + 105'000, 35};
    EXPECT_EQ(AlertSummary(begin).toStdString(), "gw.invalid is not answering");
    EXPECT_EQ(AlertSummary(end).toStdString(), "gw.invalid answers again");
    EXPECT_EQ(AlertBody(begin, start + 10'000).toStdString(), "No reply from gw.invalid since 14:03:27.");
    EXPECT_EQ(AlertBody(end, start + 200'000).toStdString(),
              "gw.invalid answers again since 14:05:12, after 1 min 45 s without reply (35 lost).");
    // Another day: the date is given too.
    EXPECT_EQ(AlertBody(begin, start + 86'400'000).toStdString(),
              "No reply from gw.invalid since 2026-12-13 14:03:27.");
}

// ---- Edges and channels ----------------------------------------------------------------------------

TEST(OutageWatcher, EachEdgeOnceAndNothingFromBeforeTheFirstLook) {
    using K = OutageEdge::Kind;
    struct Look {
        std::vector<history::Outage> outages;
        std::vector<std::pair<K, WallMs>> edges;
    };
    const Look looks[] = {
        // First look: a closed outage of the past and one still open; no edge.
        {{OutageOf(100, 200, 5, false), OutageOf(300, 400, 4, true)}, {}},
        // The open one grows: nothing new.
        {{OutageOf(100, 200, 5, false), OutageOf(300, 450, 6, true)}, {}},
        // It ends: its end, once.
        {{OutageOf(100, 200, 5, false), OutageOf(300, 500, 7, false)}, {{K::End, 300}}},
        {{OutageOf(100, 200, 5, false), OutageOf(300, 500, 7, false)}, {}},
        // A new one starts.
        {{OutageOf(100, 200, 5, false), OutageOf(300, 500, 7, false), OutageOf(900, 960, 3, true)}, {{K::Start, 900}}},
        // One starts and ends between two looks: both edges, start first.
        {{OutageOf(100, 200, 5, false), OutageOf(300, 500, 7, false), OutageOf(900, 990, 4, false),
          OutageOf(1200, 1300, 3, false)},
         {{K::End, 900}, {K::Start, 1200}, {K::End, 1200}}},
    };
    OutageWatcher watcher;
    int step = 0;
    for (const Look& look : looks) {
        const auto edges = watcher.Look("h", look.outages);
        ASSERT_EQ(edges.size(), look.edges.size()) << "look " << step;
        for (std::size_t i = 0; i < edges.size(); ++i) {
            EXPECT_EQ(edges[i].kind, look.edges[i].first) << "look " << step;
            EXPECT_EQ(edges[i].start, look.edges[i].second) << "look " << step;
            EXPECT_EQ(edges[i].host, "h");
        }
        ++step;
    }
    // Hosts are watched apart; a reset forgets everything, so the next look only takes note.
    EXPECT_TRUE(watcher.Look("other", {OutageOf(5, 10, 3, false)}).empty());
    EXPECT_EQ(watcher.Look("other", {OutageOf(5, 10, 3, false), OutageOf(20, 30, 3, true)}).size(), 1u);
    watcher.Reset();
    EXPECT_TRUE(watcher.Look("h", {OutageOf(100, 200, 5, false), OutageOf(5000, 5100, 3, true)}).empty());
}

TEST(OutageAlerter, FirstChannelThatShowsItAndNeverTwicePerEdge) {
    using Route = OutageAlerter::Route;
    struct Case {
        bool desktop;
        bool balloon;
        Route route;
    };
    const Case cases[] = {
        {true, true, Route::Desktop},
        {false, true, Route::Balloon},
        {false, false, Route::Status},
    };
    for (const Case& c : cases) {
        int desktop = 0, balloon = 0, status = 0;
        QString lastStatus;
        OutageAlerter::Channels channels;
        channels.desktop = [&](const QString&, const QString&, const OutageAlerter::Answer& answer) {
            ++desktop;
            answer(c.desktop);  // answered at once: the alert is shown before Raise returns
        };
        channels.balloon = [&](const QString&, const QString&) {
            ++balloon;
            return c.balloon;
        };
        channels.status = [&](const QString& text) {
            ++status;
            lastStatus = text;
        };
        OutageAlerter alerter(std::move(channels));
        const WallMs now = 1000;
        const OutageEdge start{OutageEdge::Kind::Start, "h", 500, 0, 0};
        const OutageEdge end{OutageEdge::Kind::End, "h", 500, 900, 3};
        EXPECT_EQ(alerter.Raise(start, now), c.route);
        EXPECT_EQ(alerter.Raise(start, now), Route::None);
        EXPECT_EQ(alerter.Raise(end, now), c.route);
        EXPECT_EQ(alerter.Raise(end, now), Route::None);
        EXPECT_EQ(alerter.Raised(), 2);
        const int shown = c.route == Route::Desktop ? desktop : c.route == Route::Balloon ? balloon : status;
        EXPECT_EQ(shown, 2);
        if (c.route == Route::Status) {
            EXPECT_TRUE(lastStatus.startsWith(QStringLiteral("h answers again"))) << lastStatus.toStdString();
        }
        // Other hosts' edges at the same time are edges of their own.
        EXPECT_EQ(alerter.Raise({OutageEdge::Kind::Start, "h2", 500, 0, 0}, now), c.route);
    }
}

// A timer the test fires by hand: it keeps what is due, in order.
struct HandTimer final : AlertTimer {
    std::vector<std::function<void()>> timers;
    void After(int ms, std::function<void()> fn) override {
        EXPECT_EQ(ms, 3000);
        timers.push_back(std::move(fn));
    }
};

// The desktop's answer comes later, or never: each alert is shown exactly once, in the order of the
// edges, and one without an answer in time goes to the next channel.
TEST(OutageAlerter, LateOrMissingAnswersFallBackInOrder) {
    using Route = OutageAlerter::Route;
    // What the desktop does with each alert it is given, in turn.
    enum class Desk { Accept, Refuse, Silent };
    struct Case {
        const char* name;
        std::vector<Desk> desk;
        // Edges raised back to back, then the desktop answers and timers fire one by one.
        std::vector<std::string> shown;  // "D:<summary>", "B:<summary>" in the order shown
        int desktopCalls;
    };
    const Case cases[] = {
        {"accepted", {Desk::Accept, Desk::Accept, Desk::Accept}, {"D:a", "D:b", "D:c"}, 3},
        {"refused", {Desk::Refuse, Desk::Refuse, Desk::Refuse}, {"B:a", "B:b", "B:c"}, 3},
        // No answer to the first: it falls back when its time is up, and the two queued behind it
        // skip the desktop rather than each wait in turn.
        {"stalled", {Desk::Silent}, {"B:a", "B:b", "B:c"}, 1},
        {"refused then accepted", {Desk::Refuse, Desk::Accept, Desk::Accept}, {"B:a", "D:b", "D:c"}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> shown;
        struct Asked {
            OutageAlerter::Answer answer;
            Desk desk;
            std::string host;
        };
        std::vector<Asked> asked;
        auto timer = std::make_shared<HandTimer>();
        std::vector<std::function<void()>>& timers = timer->timers;
        OutageAlerter::Channels channels;
        channels.desktop = [&](const QString& summary, const QString&, OutageAlerter::Answer answer) {
            asked.push_back({std::move(answer), c.desk[asked.size() % c.desk.size()], summary.left(1).toStdString()});
        };
        channels.balloon = [&](const QString& summary, const QString&) {
            shown.push_back("B:" + summary.left(1).toStdString());
            return true;
        };
        channels.status = [&](const QString&) { ADD_FAILURE() << "the balloon is there"; };
        OutageAlerter alerter(std::move(channels), timer);
        const WallMs now = 1000;
        for (const char* host : {"a", "b", "c"}) {
            // Nothing is shown while the raise returns: the desktop has not answered yet.
            EXPECT_EQ(alerter.Raise({OutageEdge::Kind::Start, host, 500, 0, 0}, now), Route::Pending);
        }
        EXPECT_EQ(alerter.Waiting(), 3);
        EXPECT_TRUE(shown.empty());
        // Only the first alert is with the desktop; the others wait their turn.
        ASSERT_EQ(asked.size(), 1u);
        std::size_t answered = 0, fired = 0;
        for (int step = 0; step < 20 && alerter.Waiting() > 0; ++step) {
            if (answered < asked.size()) {
                Asked& a = asked[answered++];
                if (a.desk == Desk::Accept) shown.push_back("D:" + a.host);
                if (a.desk != Desk::Silent) a.answer(a.desk == Desk::Accept);
                continue;
            }
            ASSERT_LT(fired, timers.size());
            timers[fired++]();
        }
        EXPECT_EQ(alerter.Waiting(), 0);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(static_cast<int>(asked.size()), c.desktopCalls);
        // Late answers and timers of alerts already shown change nothing.
        for (Asked& a : asked) a.answer(true);
        for (auto& timer : timers) timer();
        EXPECT_EQ(alerter.Waiting(), 0);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(alerter.Raised(), 3);
        // After a stall the next alert tries the desktop again.
        const std::size_t before = asked.size();
        alerter.Raise({OutageEdge::Kind::Start, "d", 500, 0, 0}, now);
        EXPECT_EQ(asked.size(), before + 1);
    }
}
