// The history window's figures, ledger, tray line and timeline, against a real store filled from a
// table of samples.

#include <QApplication>
#include <QDateTime>
#include <QImage>

#include <gtest/gtest.h>

#include "history/HistorySnapshot.h"
#include "shell/historyview/HistoryTexts.h"
#include "shell/historyview/StoreTimelineSource.h"
#include "shell/historyview/LatencyTimeline.h"
#include "shell/alerts/OutageAlert.h"
#include "tests/shell/qt_app.h"

using namespace kestrun;
using history::HistorySnapshot;
using history::TakeHistorySnapshot;
using history::TakeTraySnapshot;

namespace {

QApplication& App() { return test_support::App<QApplication>("test_history_data"); }

const WallMs T0 = QDateTime(QDate(2026, 12, 13), QTime(14, 0, 0)).toMSecsSinceEpoch();

// One row per request, a second apart from T0: a round trip, or -1 for no reply.
void Fill(history::HistoryStore& store, const std::string& host, const std::vector<int>& rtts, WallMs start = T0) {
    const auto session = store.BeginSession(host, "192.0.2.7", start);
    for (std::size_t i = 0; i < rtts.size(); ++i) {
        history::Sample s;
        s.wallMs = start + static_cast<WallMs>(i) * 1000;
        s.steadyMs = s.wallMs;
        s.outcome = rtts[i] < 0 ? history::Outcome::Timeout : history::Outcome::Reply;
        s.rttMs = std::max(rtts[i], 0);
        s.ttl = rtts[i] < 0 ? 0 : 64;
        store.Append(session, s);
    }
}

// 10 replies, 4 lost, 6 replies of 20 ms: one outage of 4 s.
const std::vector<int> Closed{10, 12, 11, 13, 10, 10, 12, 11, 13, 10, -1, -1, -1, -1, 20, 20, 20, 20, 20, 20};

}  // namespace

// The status follows the last request: "replying" after a reply, "no reply since" the first of a
// run of losses shorter than the threshold, "not replying since" once the run is an outage.
TEST(HistoryFigures, TheStatusFollowsTheLastRequest) {
    struct Case {
        const char* name;
        std::vector<int> rtts;  // a second apart from 14:00:00
        int threshold;
        const char* status;
        const char* tray;
        bool up, down;
    };
    std::vector<int> longRun(200, 10);  // 200 replies, then 150 lost: the run starts beyond a minute back
    longRun.insert(longRun.end(), 150, -1);
    const Case cases[] = {
        {"a reply last", {10, -1, -1, 12}, 3, "replying", "gw.invalid: 12 ms, 50.0% loss, 0 outages", true, false},
        {"one lost", {10, 11, -1}, 3, "no reply since 14:00:02", "gw.invalid: no reply since 14:00:02", false, false},
        {"two lost",
         {10, -1, 11, -1, -1},
         3,
         "no reply since 14:00:03",
         "gw.invalid: no reply since 14:00:03",
         false,
         false},
        {"an outage",
         {10, -1, -1, -1},
         3,
         "not replying since 14:00:01",
         "gw.invalid: not replying since 14:00:01",
         false,
         true},
        {"nothing but losses",
         {-1, -1},
         3,
         "no reply since 14:00:00",
         "gw.invalid: no reply since 14:00:00",
         false,
         false},
        {"a long run under a high threshold", longRun, 1000, "no reply since 14:03:20",
         "gw.invalid: no reply since 14:03:20", false, false},
    };
    for (const Case& c : cases) {
        history::HistoryStore store;
        Fill(store, "gw.invalid", c.rtts);
        const WallMs now = T0 + static_cast<WallMs>(c.rtts.size()) * 1000;
        const HistorySnapshot s = TakeHistorySnapshot(store, "gw.invalid", c.threshold, now);
        const FigureTexts f = FiguresFrom(s, true);
        EXPECT_EQ(f.status.toStdString(), c.status) << c.name;
        EXPECT_EQ(f.up, c.up) << c.name;
        EXPECT_EQ(f.down, c.down) << c.name;
        EXPECT_EQ(FiguresFrom(s, false).status.toStdString(), "idle") << c.name;
        // The tray's own look says the same.
        std::vector<history::RunOutages> followers;
        const HistorySnapshot tray = TakeTraySnapshot(store, "gw.invalid", c.threshold, now, followers);
        EXPECT_EQ(TrayLineFrom(tray, true).toStdString(), c.tray) << c.name;
    }
}

TEST(HistoryFigures, FromAStoreFilledFromATable) {
    history::HistoryStore store;
    Fill(store, "gw.invalid", Closed);
    const HistorySnapshot s = TakeHistorySnapshot(store, "gw.invalid", 3, T0 + 20'000);
    const FigureTexts f = FiguresFrom(s, true);
    // Worked by hand: 20 requests, 4 lost; replies 10,10,10,10,11,11,12,12,13,13 and six of 20:
    // p50 is the 8th (12), p95 the 16th (20); jitter 26 ms over 15 pairs; the outage runs from the
    // first lost request (10 s) to the reply after it (14 s); the period ends with the last reply at
    // 19.020 s: availability 100 x (1 - 4000 / 19020).
    struct Row {
        const char* name;
        QString got;
        const char* expected;
    };
    const Row rows[] = {
        {"status", f.status, "replying"},
        {"last", f.lastRoundTrip, "20 ms"},
        {"loss 1 min", f.lossMinute, "20.0%"},
        {"loss 1 h", f.lossHour, "20.0%"},
        {"loss run", f.lossRun, "20.0%"},
        {"p50", f.p50, "12 ms"},
        {"p95", f.p95, "20 ms"},
        {"jitter", f.jitter, "1.7 ms"},
        {"outages", f.outages, "1"},
        {"downtime", f.downtime, "4 s"},
        {"longest", f.longest, "4 s"},
        {"availability", f.availability, "78.970%"},
    };
    for (const Row& r : rows) EXPECT_EQ(r.got.toStdString(), r.expected) << r.name;
    EXPECT_FALSE(f.down);
    EXPECT_TRUE(f.up);
    EXPECT_EQ(FiguresFrom(s, false).status.toStdString(), "idle");
    EXPECT_FALSE(FiguresFrom(s, false).up);
    EXPECT_EQ(TrayLineFrom(s, true).toStdString(), "gw.invalid: 20 ms, 20.0% loss, 1 outage");

    // A minute later only the last minute has moved on: no request in it.
    const HistorySnapshot later = TakeHistorySnapshot(store, "gw.invalid", 3, T0 + 200'000);
    EXPECT_EQ(FiguresFrom(later, true).lossMinute.toStdString(), "");
    EXPECT_EQ(FiguresFrom(later, true).lossHour.toStdString(), "20.0%");

    // At a threshold of 5 the run of 4 is scattered loss.
    const HistorySnapshot five = TakeHistorySnapshot(store, "gw.invalid", 5, T0 + 20'000);
    EXPECT_EQ(FiguresFrom(five, true).outages.toStdString(), "0");
    EXPECT_EQ(FiguresFrom(five, true).availability.toStdString(), "100.000%");
    EXPECT_TRUE(LedgerFrom(five, "gw.invalid").empty());
}

TEST(HistoryFigures, AnOutageStillRunningAtTheEnd) {
    history::HistoryStore store;
    std::vector<int> rtts = Closed;
    rtts.insert(rtts.end(), 5, -1);  // 20..24 s unanswered
    Fill(store, "gw.invalid", rtts);
    const HistorySnapshot s = TakeHistorySnapshot(store, "gw.invalid", 3, T0 + 25'000);
    const FigureTexts f = FiguresFrom(s, true);
    EXPECT_EQ(f.status.toStdString(), "not replying since 14:00:20");
    EXPECT_TRUE(f.down);
    EXPECT_FALSE(f.up);
    EXPECT_EQ(f.lastRoundTrip.toStdString(), "timed out");
    EXPECT_EQ(f.outages.toStdString(), "2");
    EXPECT_EQ(f.longest.toStdString(), "7 s");  // open: last lost request (24 s) plus its 3 s wait
    EXPECT_EQ(TrayLineFrom(s, true).toStdString(), "gw.invalid: not replying since 14:00:20");
    // Once the session has ended it no longer claims the host is down now.
    EXPECT_EQ(FiguresFrom(s, false).status.toStdString(), "idle");
    EXPECT_EQ(TrayLineFrom(s, false).toStdString(), "gw.invalid: timed out, 36.0% loss, 2 outages");

    struct Expected {
        WallMs start;
        WallMs end;
        std::uint32_t lost;
        bool open;
    };
    const Expected ledger[] = {{T0 + 10'000, T0 + 14'000, 4, false}, {T0 + 20'000, T0 + 27'000, 5, true}};
    const auto rows = LedgerFrom(s, "gw.invalid");
    ASSERT_EQ(rows.size(), 2u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].outage.startMs, ledger[i].start) << i;
        EXPECT_EQ(rows[i].outage.endMs, ledger[i].end) << i;
        EXPECT_EQ(rows[i].outage.lost, ledger[i].lost) << i;
        EXPECT_EQ(rows[i].outage.open, ledger[i].open) << i;
        EXPECT_EQ(rows[i].host, "gw.invalid");
    }
}

TEST(HistoryFigures, SeveralHostsAreKeptApart) {
    history::HistoryStore store;
    Fill(store, "a.invalid", {5, -1, -1, -1, 5});
    Fill(store, "b.invalid", {7, 7, -1, 7, 7}, T0 + 500);
    const HistorySnapshot s = TakeHistorySnapshot(store, "b.invalid", 3, T0 + 5'000);
    EXPECT_EQ(s.hosts, (std::vector<std::string>{"a.invalid", "b.invalid"}));
    const FigureTexts f = FiguresFrom(s, true);
    EXPECT_EQ(f.outages.toStdString(), "0");
    EXPECT_EQ(f.lossRun.toStdString(), "20.0%");
    EXPECT_EQ(f.p50.toStdString(), "7 ms");
    EXPECT_EQ(LedgerFrom(s, "b.invalid").size(), 0u);
    ASSERT_EQ(LedgerFrom(s, "a.invalid").size(), 1u);
    EXPECT_EQ(LedgerFrom(s, "").size(), 1u);
    EXPECT_EQ(history::OutagesOf(s, "a.invalid").front().lost, 3u);
    // Every host: the outage of a.invalid counts.
    const HistorySnapshot all = TakeHistorySnapshot(store, "", 3, T0 + 5'000);
    EXPECT_EQ(FiguresFrom(all, true).outages.toStdString(), "1");
    EXPECT_EQ(FiguresFrom(all, true).lossRun.toStdString(), "40.0%");
}

TEST(HistoryTimeline, OutagesAndTimeoutsOfARealStoreLandOnTheirColumns) {
    App();
    history::HistoryStore store;
    std::vector<int> rtts(200, 15);
    for (int i = 40; i <= 49; ++i) rtts[static_cast<std::size_t>(i)] = -1;  // an outage of 10
    rtts[120] = -1;                                                         // one time-out
    rtts[150] = 40;
    Fill(store, "gw.invalid", rtts);
    StoreTimelineSource source(store);
    source.Update(TakeHistorySnapshot(store, "gw.invalid", 3, T0 + 200'000));

    LatencyTimeline timeline;
    timeline.resize(58 + 200 + 12, 200);
    timeline.SetSource(&source);
    timeline.SetHost("gw.invalid");
    timeline.SetView(T0, T0 + 200'000);
    QImage image(timeline.size(), QImage::Format_RGB32);
    timeline.render(&image);
    const QRect plot = timeline.PlotRect();
    ASSERT_EQ(plot.width(), 200);
    auto x = [&](int second) { return timeline.ColumnX(T0 + second * 1000LL + 500); };
    auto reddish = [](QRgb p) { return qRed(p) - qGreen(p) > 30 && qRed(p) - qBlue(p) > 30; };
    auto tick = [&](int second) {
        return (image.pixel(x(second), plot.bottom() - 1) & 0xFFFFFFu) ==
               (LatencyTimeline::TimeoutColour.rgb() & 0xFFFFFFu);
    };
    const int high = plot.top() + 8;
    for (int s = 40; s <= 49; ++s) {
        EXPECT_TRUE(reddish(image.pixel(x(s), high))) << s;
        EXPECT_TRUE(tick(s)) << s;
    }
    for (int s : {39, 50, 120}) EXPECT_FALSE(reddish(image.pixel(x(s), high))) << s;
    EXPECT_TRUE(tick(120));
    for (int s : {39, 50, 119, 121}) EXPECT_FALSE(tick(s)) << s;
    // Round trips of 15 ms and one of 40: the axis follows the many, with headroom.
    EXPECT_DOUBLE_EQ(timeline.LastYTop(), 20);
    // An unknown host draws nothing and does not fail.
    timeline.SetHost("other.invalid");
    timeline.render(&image);
    EXPECT_FALSE(tick(120));
}
