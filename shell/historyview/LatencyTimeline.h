#pragma once

#include <QColor>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "common/OutageThreshold.h"
#include "shell/historyview/TimelineSource.h"

namespace kestrun {

// The top of the round-trip axis for the per-column maxima in view: their 99th percentile (nearest
// rank) with a fifth more headroom, rounded up to a step of 1, 2, 2.5 or 5 times a power of ten,
// and never below 1 ms. One spike among many columns thus leaves the rest readable; it is drawn
// clipped. No maxima give 10 ms.
double TimelineYTop(std::vector<double> columnMaxima);
// Round-trip gridlines from 0 to `top` inclusive, at most `maxLines` of them, at a round step.
std::vector<double> TimelineYTicks(double top, int maxLines);
// The step between time labels for a view of `spanMs` over `widthPx` pixels: the smallest round step
// (1 s to 30 days) that keeps labels at least `minGapPx` apart.
WallMs TimelineTimeStep(WallMs spanMs, int widthPx, int minGapPx);
// A bucket's hover text: its time range, counts and round trips.
QString TimelineBucketText(WallMs from, WallMs to, const history::Bucket& bucket);

// The latency timeline: time on x, round trip on y. Every repaint asks the source for one bucket per
// pixel column of the plot and draws each column from its bucket alone: the min-max band, the mean
// line, a red tick at the foot for unanswered samples and a mark at the top where the band is
// clipped. Outages are red bands across the plot's height, session starts thin vertical lines.
//
// The wheel zooms around the pointer (in Live mode around the right edge, which stays at now),
// dragging pans and leaves Live, and hovering shows the bucket under the pointer.
class LatencyTimeline : public QWidget {
    Q_OBJECT
public:
    // The colours the plot uses, for tests that look for them.
    static const QColor BandColour;
    static const QColor MeanColour;
    static const QColor TimeoutColour;
    static const QColor OutageColour;  // drawn with OutageAlpha over the plot's background
    static constexpr int OutageAlpha = 60;
    static const QColor ClipColour;
    static const QColor SessionColour;
    static const QColor BackgroundColour;
    static constexpr int TimeoutTickHeight = 7;
    static constexpr WallMs MinSpanMs = 10'000;
    static constexpr WallMs MaxSpanMs = 400LL * 24 * 3600 * 1000;
    static constexpr WallMs DefaultLiveSpanMs = 10 * 60 * 1000;

    explicit LatencyTimeline(QWidget* parent = nullptr);

    // The source is not owned and must outlive the timeline (or be replaced first).
    void SetSource(const TimelineSource* source);
    const TimelineSource* Source() const { return source_; }
    // An empty host draws every host.
    void SetHost(const std::string& host);
    const std::string& Host() const { return host_; }
    void SetThreshold(int threshold);
    // The wall clock that Live follows; tests give a fixed one.
    void SetClock(std::function<WallMs()> clock);
    WallMs Now() const { return clock_(); }

    // Shows [from, to) and leaves Live. The span is kept within MinSpanMs and MaxSpanMs.
    void SetView(WallMs from, WallMs to);
    WallMs ViewFrom() const { return from_; }
    WallMs ViewTo() const { return to_; }
    // The source's whole extent, with a little margin; leaves Live.
    void ShowWhole();
    bool Live() const { return live_; }
    // On: the right edge follows the clock, keeping the span.
    void SetLive(bool live);
    // Zooms by `factor` (below 1 zooms in) keeping `anchor` at the same place on screen.
    void ZoomAround(WallMs anchor, double factor);
    // Moves the view by whole pixels of the plot (positive: towards later times); leaves Live.
    void PanPixels(int dx);
    // In Live mode the right edge moves to now; in any mode the plot is redrawn.
    void Tick();

    // The plot area inside the axes, in widget coordinates.
    QRect PlotRect() const;
    // The widget x of the pixel column whose bucket holds `t` (may lie outside the plot).
    int ColumnX(WallMs t) const;
    // The start of the bucket drawn in pixel column x.
    WallMs TimeAtX(int x) const;
    // The y of a round trip on the scale of the last repaint.
    double YFor(double ms) const { return YOf(ms, PlotRect()); }
    // The y-axis top of the last repaint, and how many bucket queries repaints have made.
    double LastYTop() const { return yTop_; }
    int BucketQueries() const { return bucketQueries_; }
    // The hover text for widget position `pos`, from the buckets of the last repaint; empty where
    // the column holds no sample.
    QString HoverText(QPoint pos) const;

    QSize sizeHint() const override { return {720, 260}; }
    QSize minimumSizeHint() const override { return {240, 120}; }

signals:
    void liveChanged(bool live);
    void viewChanged(WallMs from, WallMs to);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void SetSpan(WallMs from, WallMs to);
    void FollowNow();
    int PlotColumns() const;
    double YOf(double ms, const QRect& plot) const;

    const TimelineSource* source_ = nullptr;
    std::string host_;
    int threshold_ = kDefaultOutageThreshold;
    std::function<WallMs()> clock_;
    WallMs from_ = 0;
    WallMs to_ = DefaultLiveSpanMs;
    bool live_ = true;
    bool spanChosen_ = false;  // the user zoomed, panned or chose a view

    // What the last repaint drew, for hover texts.
    std::vector<history::Bucket> shown_;
    WallMs shownFrom_ = 0;
    WallMs shownTo_ = 0;
    double yTop_ = 10;
    int bucketQueries_ = 0;

    bool dragging_ = false;
    int dragX_ = 0;
};

}  // namespace kestrun
