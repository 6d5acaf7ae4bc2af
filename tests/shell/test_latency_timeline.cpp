#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>

#include "shell/historyview/LatencyTimeline.h"
#include "tests/shell/outage_table.h"
#include "tests/shell/timeline_fake.h"
#include "tests/shell/qt_app.h"

using namespace kestrun;
using kestrun::test_support::FakeSample;
using kestrun::test_support::TableTimelineSource;

namespace {

QApplication& App() { return test_support::App<QApplication>("test_latency_timeline"); }

constexpr WallMs T0 = 1'780'000'000'000;  // a Saturday in 2026
constexpr int PlotWidth = 588;            // one column per second over the view below

bool Reddish(QRgb p) { return qRed(p) - qGreen(p) > 30 && qRed(p) - qBlue(p) > 30; }
bool Same(QRgb p, const QColor& c) { return (p & 0xFFFFFFu) == (c.rgb() & 0xFFFFFFu); }

// A run of 588 seconds, two requests a second: replies of 10 to 20 ms and of 10 ms, an outage of 26
// lost requests at 100..112 s, a second without reply at 200 s, a spike of 2000 ms at 400 s and a
// new session at 300.5 s.
struct TimelineFixture : ::testing::Test {
    void SetUp() override {
        for (int s = 0; s < PlotWidth; ++s) {
            int rtt = 10 + s % 11;
            if (s == 400) rtt = 2000;
            const bool lost = (s >= 100 && s <= 112) || s == 200;
            source.samples.push_back({T0 + s * 1000LL, lost ? -1 : rtt});
            source.samples.push_back({T0 + s * 1000LL + 500, lost ? -1 : 10});
        }
        source.outages.push_back(test_support::OutageOf(T0 + 100'000, T0 + 113'000, 26, false));
        source.sessionStarts.push_back(T0 + 300'500);
        timeline.resize(58 + PlotWidth + 12, 300);
        timeline.SetClock([this] { return now; });
        timeline.SetSource(&source);
        timeline.SetView(T0, T0 + PlotWidth * 1000LL);
    }
    QImage Render() {
        QImage image(timeline.size(), QImage::Format_RGB32);
        timeline.render(&image);
        return image;
    }
    int X(int second) const { return timeline.ColumnX(T0 + second * 1000LL + 500); }

    bool appMade = (App(), true);  // before any widget
    TableTimelineSource source;
    LatencyTimeline timeline;
    WallMs now = T0 + 600'000;
};

}  // namespace

TEST(TimelineScale, YTopFollowsThe99thPercentileOfColumnMaximaWithHeadroom) {
    struct Case {
        std::vector<double> maxima;
        double top;
    };
    std::vector<double> hundredWithSpike(99, 100.0);
    hundredWithSpike.push_back(5000);
    std::vector<double> oneToHundred;
    for (int i = 1; i <= 100; ++i) oneToHundred.push_back(i);
    std::vector<double> twoHundredWithTwoSpikes(198, 40.0);
    twoHundredWithTwoSpikes.push_back(3000);
    twoHundredWithTwoSpikes.push_back(2500);
    const Case cases[] = {
        {{}, 10},                       // nothing in view
        {{0, 0, 0}, 1},                 // loopback: never below 1 ms
        {{2}, 2.5},                     // 2.4 rounds up to 2.5
        {{10}, 20},                     // 12 rounds up to 20
        {{40}, 50},                     // 48 -> 50
        {{50}, 100},                    // 60 -> 100
        {hundredWithSpike, 200},        // rank 99 of 100 is 100: the spike is clipped
        {oneToHundred, 200},            // rank 99 is 99 -> 118.8 -> 200
        {twoHundredWithTwoSpikes, 50},  // rank 198 of 200 is still 40
        {{3000, 2900}, 5000},           // all high: high scale
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(TimelineYTop(c.maxima), c.top) << "first " << (c.maxima.empty() ? -1 : c.maxima[0]);
    }
}

TEST(TimelineScale, TicksAndTimeSteps) {
    struct TickCase {
        double top;
        int lines;
        std::vector<double> ticks;
    };
    const TickCase ticks[] = {
        {25, 6, {0, 5, 10, 15, 20, 25}},
        {200, 5, {0, 50, 100, 150, 200}},
        {1, 3, {0, 0.5, 1}},
        {2.5, 4, {0, 1, 2}},
    };
    for (const TickCase& c : ticks) EXPECT_EQ(TimelineYTicks(c.top, c.lines), c.ticks) << c.top;

    struct StepCase {
        WallMs span;
        int width;
        WallMs step;
    };
    const StepCase steps[] = {
        {60'000, 600, 10'000},          // 1 min over 600 px, labels >= 96 px apart
        {600'000, 600, 120'000},        // 10 min
        {3'600'000, 960, 10 * 60'000},  // 5 min would be 80 px apart
        {86'400'000, 800, 3 * 3'600'000},
        {10'000, 1000, 1000},                          // finest step
        {400LL * 86'400'000, 100, 30LL * 86'400'000},  // coarsest step
    };
    for (const StepCase& c : steps) EXPECT_EQ(TimelineTimeStep(c.span, c.width, 96), c.step) << c.span;
}

TEST_F(TimelineFixture, OutageBandsAndTimeoutTicksLandOnTheirColumns) {
    const QImage image = Render();
    const QRect plot = timeline.PlotRect();
    ASSERT_EQ(plot.width(), PlotWidth);
    const int mid = plot.top() + plot.height() / 2;
    const int foot = plot.bottom() - 2;

    // The outage: every column from its first lost request to the last one, full height.
    for (int s = 100; s <= 112; ++s) {
        for (int y : {plot.top() + 5, mid, plot.bottom() - LatencyTimeline::TimeoutTickHeight - 2}) {
            EXPECT_TRUE(Reddish(image.pixel(X(s), y))) << "second " << s << " y " << y;
        }
        EXPECT_TRUE(Same(image.pixel(X(s), foot), LatencyTimeline::TimeoutColour)) << s;
    }
    // Not a column more on either side.
    for (int s : {99, 113}) {
        EXPECT_FALSE(Reddish(image.pixel(X(s), mid))) << s;
        EXPECT_FALSE(Same(image.pixel(X(s), foot), LatencyTimeline::TimeoutColour)) << s;
    }
    // A single time-out: a tick at the foot, no band.
    EXPECT_TRUE(Same(image.pixel(X(200), foot), LatencyTimeline::TimeoutColour));
    EXPECT_FALSE(Reddish(image.pixel(X(200), mid)));
    for (int s : {50, 199, 201, 450}) EXPECT_FALSE(Same(image.pixel(X(s), foot), LatencyTimeline::TimeoutColour)) << s;
}

TEST_F(TimelineFixture, SpikeIsClippedAndMarkedAndTheRestKeepsItsScale) {
    const QImage image = Render();
    const QRect plot = timeline.PlotRect();
    // Column maxima are 10..20 ms and one 2000: the axis tops out at 25 ms, not 2400.
    EXPECT_DOUBLE_EQ(timeline.LastYTop(), 25);
    EXPECT_TRUE(Same(image.pixel(X(400), plot.top() + 1), LatencyTimeline::ClipColour));
    EXPECT_TRUE(Same(image.pixel(X(400), plot.top() + 5), LatencyTimeline::ClipColour));  // the wedge's tip
    for (int s : {50, 397, 403})
        EXPECT_FALSE(Same(image.pixel(X(s), plot.top() + 1), LatencyTimeline::ClipColour)) << s;

    // The band runs from a column's least to its greatest round trip: the 10..20 ms column covers
    // 19 ms (above its mean line), the 10..10 ms column next to it does not.
    const int y19 = static_cast<int>(std::lround(timeline.YFor(19)));
    EXPECT_TRUE(Same(image.pixel(X(21), y19), LatencyTimeline::BandColour));   // 10 + 21 % 11 = 20 ms
    EXPECT_FALSE(Same(image.pixel(X(22), y19), LatencyTimeline::BandColour));  // 10 + 22 % 11 = 10 ms
    EXPECT_TRUE(Same(image.pixel(X(22), y19), LatencyTimeline::BackgroundColour));
}

TEST_F(TimelineFixture, SessionStartsAndMeanLineAreDrawn) {
    const QImage image = Render();
    const QRect plot = timeline.PlotRect();
    int session = 0;
    for (int y = plot.top(); y <= plot.bottom(); ++y)
        session += Same(image.pixel(X(300), y), LatencyTimeline::SessionColour);
    EXPECT_GT(session, plot.height() / 4);  // a dashed line
    int elsewhere = 0;
    for (int y = plot.top(); y <= plot.bottom(); ++y)
        elsewhere += Same(image.pixel(X(310), y), LatencyTimeline::SessionColour);
    EXPECT_EQ(elsewhere, 0);

    // The mean line of the column of 15 and 10 ms passes at 12.5/25 of the height.
    const int s15 = 5;  // 10 + 5 = 15 ms
    const int y = static_cast<int>(std::lround(timeline.YFor(12.5)));
    bool dark = false;
    for (int dy = -2; dy <= 2; ++dy) {
        const QRgb p = image.pixel(X(s15), y + dy);
        dark = dark || (qBlue(p) > qRed(p) + 60 && qRed(p) < 90);
    }
    EXPECT_TRUE(dark);
}

TEST_F(TimelineFixture, ARepaintAsksForOneBucketPerColumnOnce) {
    const int before = source.bucketCalls;
    Render();
    EXPECT_EQ(source.bucketCalls, before + 1);
    EXPECT_EQ(source.lastBucketCount, PlotWidth);
    EXPECT_EQ(timeline.BucketQueries(), source.bucketCalls);
    timeline.SetThreshold(7);
    Render();
    EXPECT_EQ(source.lastThreshold, 7);
}

TEST_F(TimelineFixture, HoverShowsTheBucketUnderThePointer) {
    Render();
    const int y = timeline.PlotRect().center().y();
    const QString lost = timeline.HoverText({X(200), y});
    EXPECT_TRUE(lost.contains(QStringLiteral("2 requests, 2 lost"))) << lost.toStdString();
    EXPECT_TRUE(lost.contains(QStringLiteral("no reply"))) << lost.toStdString();
    const QString spike = timeline.HoverText({X(400), y});
    EXPECT_TRUE(spike.contains(QStringLiteral("max 2000 ms"))) << spike.toStdString();
    EXPECT_TRUE(spike.contains(QStringLiteral("2 requests, 0 lost"))) << spike.toStdString();
    EXPECT_TRUE(spike.contains(QStringLiteral("min 10 / mean 1005.0 / max 2000 ms"))) << spike.toStdString();
    EXPECT_TRUE(timeline.HoverText({2, y}).isEmpty());  // on the axis

    history::Bucket b;
    b.requests = 4;
    b.lost = 1;
    b.replies = 3;
    b.rttMinMs = 9;
    b.rttMeanMs = 12.3333;
    b.rttMaxMs = 17;
    const QString text = TimelineBucketText(T0, T0 + 5000, b);
    EXPECT_TRUE(text.contains(QStringLiteral("4 requests, 1 lost"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("min 9 / mean 12.3 / max 17 ms"))) << text.toStdString();
}

TEST_F(TimelineFixture, WheelZoomsAroundThePointerAndDragPans) {
    const QRect plot = timeline.PlotRect();
    const int x = plot.left() + 150;
    const WallMs under = timeline.TimeAtX(x);
    const WallMs span = timeline.ViewTo() - timeline.ViewFrom();
    auto wheel = [&](int delta) {
        QWheelEvent event(QPointF(x, plot.center().y()), QPointF(x, plot.center().y()), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&timeline, &event);
    };
    wheel(120);
    const WallMs zoomed = timeline.ViewTo() - timeline.ViewFrom();
    EXPECT_NEAR(static_cast<double>(zoomed), span * 0.8, 2);
    EXPECT_NEAR(static_cast<double>(timeline.TimeAtX(x)), static_cast<double>(under), zoomed / PlotWidth + 1.0);
    wheel(-120);
    EXPECT_NEAR(static_cast<double>(timeline.ViewTo() - timeline.ViewFrom()), static_cast<double>(span), 2);
    EXPECT_NEAR(static_cast<double>(timeline.TimeAtX(x)), static_cast<double>(under), span / PlotWidth + 1.0);

    // No zoom below the smallest span.
    for (int i = 0; i < 60; ++i) wheel(120);
    EXPECT_EQ(timeline.ViewTo() - timeline.ViewFrom(), LatencyTimeline::MinSpanMs);

    // Dragging 100 px to the right shows 100 columns' worth of earlier time.
    timeline.SetView(T0, T0 + PlotWidth * 1000LL);
    auto mouse = [&](QEvent::Type type, int at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(at, plot.center().y()), timeline.mapToGlobal(QPointF(at, plot.center().y())),
                          button, buttons, Qt::NoModifier);
        QApplication::sendEvent(&timeline, &event);
    };
    mouse(QEvent::MouseButtonPress, x, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, x + 60, Qt::NoButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, x + 100, Qt::NoButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, x + 100, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(timeline.ViewFrom(), T0 - 100'000);
    EXPECT_EQ(timeline.ViewTo(), T0 + (PlotWidth - 100) * 1000LL);
    EXPECT_FALSE(timeline.Live());
}

TEST_F(TimelineFixture, ALiveViewSpansTheRunUntilTheUserChoosesASpan) {
    LatencyTimeline fresh;
    fresh.resize(timeline.size());
    fresh.SetClock([this] { return now; });
    fresh.SetSource(&source);
    ASSERT_TRUE(fresh.Live());
    // The run: 587.51 s from its first send to its last reply; a quarter more is over the
    // 10-minute default, which caps it.
    fresh.Tick();
    EXPECT_EQ(fresh.ViewTo(), now);
    EXPECT_EQ(fresh.ViewTo() - fresh.ViewFrom(), LatencyTimeline::DefaultLiveSpanMs);
    // A chosen span is kept.
    fresh.ZoomAround(fresh.ViewTo(), 0.5);
    fresh.Tick();
    EXPECT_EQ(fresh.ViewTo() - fresh.ViewFrom(), LatencyTimeline::DefaultLiveSpanMs / 2);
    EXPECT_TRUE(fresh.Live());
    // A run of 200 s: 250 s in view; a run of a second still gets a minute.
    TableTimelineSource midRun;
    midRun.samples = {{now - 200'000, 3}, {now - 3, 3}};
    LatencyTimeline mid;
    mid.SetClock([this] { return now; });
    mid.SetSource(&midRun);
    mid.Tick();
    EXPECT_EQ(mid.ViewTo() - mid.ViewFrom(), 250'000);
    TableTimelineSource shortRun;
    shortRun.samples = {{now - 5000, 3}, {now - 4000, 3}};
    LatencyTimeline brief;
    brief.SetClock([this] { return now; });
    brief.SetSource(&shortRun);
    brief.Tick();
    EXPECT_EQ(brief.ViewTo() - brief.ViewFrom(), 60'000);
}

TEST_F(TimelineFixture, LiveKeepsTheRightEdgeAtNow) {
    QSignalSpy live(&timeline, &LatencyTimeline::liveChanged);
    const WallMs span = timeline.ViewTo() - timeline.ViewFrom();
    timeline.SetLive(true);
    ASSERT_EQ(live.count(), 1);
    EXPECT_EQ(timeline.ViewTo(), now);
    EXPECT_EQ(timeline.ViewTo() - timeline.ViewFrom(), span);
    now += 7'000;
    timeline.Tick();
    EXPECT_EQ(timeline.ViewTo(), now);
    // Zooming a live view keeps it live, with its right edge at now.
    timeline.ZoomAround(timeline.ViewTo(), 0.5);
    EXPECT_TRUE(timeline.Live());
    EXPECT_EQ(timeline.ViewTo(), now);
    EXPECT_EQ(timeline.ViewTo() - timeline.ViewFrom(), span / 2);
    // Panning leaves Live; the toggle brings the right edge back to now.
    timeline.PanPixels(-10);
    EXPECT_FALSE(timeline.Live());
    now += 1'000;
    timeline.Tick();
    EXPECT_LT(timeline.ViewTo(), now);
    timeline.SetLive(true);
    EXPECT_EQ(timeline.ViewTo(), now);
    // The whole run: from the first sample to the end of the last, with a margin, not live.
    timeline.ShowWhole();
    EXPECT_FALSE(timeline.Live());
    EXPECT_LT(timeline.ViewFrom(), T0);
    EXPECT_GT(timeline.ViewTo(), T0 + (PlotWidth - 1) * 1000LL + 20);
}
