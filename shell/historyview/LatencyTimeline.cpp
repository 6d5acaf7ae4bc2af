#include "shell/historyview/LatencyTimeline.h"

#include <QDateTime>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace kestrun {

const QColor LatencyTimeline::BandColour{150, 190, 235};
const QColor LatencyTimeline::MeanColour{16, 78, 160};
const QColor LatencyTimeline::TimeoutColour{215, 0, 0};
const QColor LatencyTimeline::OutageColour{235, 30, 30};
const QColor LatencyTimeline::ClipColour{235, 130, 0};
const QColor LatencyTimeline::SessionColour{110, 110, 110};
const QColor LatencyTimeline::BackgroundColour{255, 255, 255};

namespace {

constexpr int LeftMargin = 58;
constexpr int RightMargin = 12;
constexpr int TopMargin = 20;
constexpr int BottomMargin = 22;
const QColor GridColour{228, 230, 234};
const QColor AxisTextColour{70, 70, 70};

// The smallest of 1, 2, 2.5 and 5 times a power of ten that is at least `value`.
double NiceCeil(double value) {
    if (!(value > 0)) return 1;
    const double power = std::pow(10.0, std::floor(std::log10(value)));
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        // The small tolerance keeps an exact step (say 50) from being rounded up by float error.
        if (m * power >= value * (1 - 1e-12)) return m * power;
    }
    return 10 * power;
}

WallMs FloorDiv(WallMs a, WallMs b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

QString ClockText(WallMs t, bool withMs) {
    return QDateTime::fromMSecsSinceEpoch(t).toString(withMs ? QStringLiteral("HH:mm:ss.zzz")
                                                             : QStringLiteral("HH:mm:ss"));
}

QString RoundTripText(double ms) {
    // Round trips are whole milliseconds; a mean gets one decimal.
    return std::fabs(ms - std::round(ms)) < 1e-9 ? QString::number(static_cast<long long>(std::llround(ms)))
                                                 : QString::number(ms, 'f', 1);
}

}  // namespace

double TimelineYTop(std::vector<double> maxima) {
    if (maxima.empty()) return 10;
    std::sort(maxima.begin(), maxima.end());
    // Nearest rank: the smallest value with at least 99% of the values at or below it.
    const std::size_t rank = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(maxima.size())));
    const double p99 = maxima[std::max<std::size_t>(rank, 1) - 1];
    return std::max(1.0, NiceCeil(p99 * 1.2));
}

std::vector<double> TimelineYTicks(double top, int maxLines) {
    std::vector<double> ticks;
    if (!(top > 0) || maxLines < 2) return {0, top};
    const double step = NiceCeil(top / (maxLines - 1));
    for (int i = 0; i * step <= top * (1 + 1e-9); ++i) ticks.push_back(i * step);
    return ticks;
}

WallMs TimelineTimeStep(WallMs spanMs, int widthPx, int minGapPx) {
    static constexpr WallMs second = 1000, minute = 60 * second, hour = 60 * minute, day = 24 * hour;
    static constexpr WallMs steps[] = {second,  2 * second, 5 * second, 10 * second, 15 * second, 30 * second,
                                       minute,  2 * minute, 5 * minute, 10 * minute, 15 * minute, 30 * minute,
                                       hour,    2 * hour,   3 * hour,   6 * hour,    12 * hour,   day,
                                       2 * day, 7 * day,    14 * day,   30 * day};
    if (widthPx <= 0) return steps[std::size(steps) - 1];
    for (WallMs step : steps) {
        if (static_cast<double>(step) * widthPx / static_cast<double>(spanMs) >= minGapPx) return step;
    }
    return steps[std::size(steps) - 1];
}

QString TimelineBucketText(WallMs from, WallMs to, const history::Bucket& b) {
    const bool fine = to - from < 2000;
    QString text = QDateTime::fromMSecsSinceEpoch(from).toString(QStringLiteral("yyyy-MM-dd ")) +
                   ClockText(from, fine) + QStringLiteral(" \u2013 ") + ClockText(to, fine);
    text += QStringLiteral("\n%1 request%2, %3 lost")
                .arg(b.requests)
                .arg(b.requests == 1 ? QString() : QStringLiteral("s"))
                .arg(b.Unanswered());
    if (b.HasRoundTrip()) {
        text += QStringLiteral("\nround trip min %1 / mean %2 / max %3 ms")
                    .arg(RoundTripText(b.rttMinMs), QString::number(b.rttMeanMs, 'f', 1), RoundTripText(b.rttMaxMs));
    } else {
        text += QStringLiteral("\nno reply");
    }
    return text;
}

LatencyTimeline::LatencyTimeline(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("timeline"));
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::ClickFocus);
    clock_ = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    FollowNow();
}

void LatencyTimeline::SetSource(const TimelineSource* source) {
    source_ = source;
    update();
}

void LatencyTimeline::SetHost(const std::string& host) {
    host_ = host;
    update();
}

void LatencyTimeline::SetThreshold(int threshold) {
    threshold_ = threshold;
    update();
}

void LatencyTimeline::SetClock(std::function<WallMs()> clock) {
    clock_ = std::move(clock);
    if (live_) FollowNow();
}

void LatencyTimeline::SetSpan(WallMs from, WallMs to) {
    WallMs span = std::clamp(to - from, MinSpanMs, MaxSpanMs);
    // Keep the middle where it was when the span had to be widened or narrowed.
    const WallMs middle = from + (to - from) / 2;
    if (span != to - from) from = middle - span / 2;
    if (from == from_ && from + span == to_) return;
    from_ = from;
    to_ = from + span;
    emit viewChanged(from_, to_);
    update();
}

void LatencyTimeline::FollowNow() {
    const WallMs span = to_ - from_;
    const WallMs now = clock_();
    SetSpan(now - span, now);
}

void LatencyTimeline::SetView(WallMs from, WallMs to) {
    spanChosen_ = true;
    SetLive(false);
    SetSpan(from, to);
}

void LatencyTimeline::ShowWhole() {
    spanChosen_ = true;
    SetLive(false);
    if (!source_) return;
    const auto extent = source_->Extent(host_);
    if (!extent) return;
    const WallMs margin = std::max<WallMs>((extent->second - extent->first) / 40, 1000);
    SetSpan(extent->first - margin, extent->second + margin);
}

void LatencyTimeline::SetLive(bool live) {
    if (live == live_) return;
    live_ = live;
    if (live_) FollowNow();
    emit liveChanged(live_);
}

void LatencyTimeline::ZoomAround(WallMs anchor, double factor) {
    spanChosen_ = true;
    const double span = static_cast<double>(to_ - from_);
    const double wanted = std::clamp(span * factor, static_cast<double>(MinSpanMs), static_cast<double>(MaxSpanMs));
    const double scale = wanted / span;
    const WallMs from = anchor - static_cast<WallMs>(std::llround(static_cast<double>(anchor - from_) * scale));
    SetSpan(from, from + static_cast<WallMs>(std::llround(wanted)));
    if (live_) FollowNow();
}

void LatencyTimeline::PanPixels(int dx) {
    if (dx == 0) return;
    spanChosen_ = true;
    SetLive(false);
    const WallMs shift = (to_ - from_) * dx / std::max(1, PlotColumns());
    SetSpan(from_ + shift, to_ + shift);
}

void LatencyTimeline::Tick() {
    if (live_ && !spanChosen_ && source_) {
        // Until the user picks a span, a live view spans the run so far (at least a minute, at
        // most the default), so a short run is not a sliver at the right edge.
        if (const auto extent = source_->Extent(host_)) {
            const WallMs span = std::clamp((extent->second - extent->first) * 5 / 4, WallMs{60'000}, DefaultLiveSpanMs);
            const WallMs now = clock_();
            SetSpan(now - span, now);
        }
    }
    if (live_) FollowNow();
    update();
}

QRect LatencyTimeline::PlotRect() const { return rect().adjusted(LeftMargin, TopMargin, -RightMargin, -BottomMargin); }

int LatencyTimeline::PlotColumns() const { return std::max(0, PlotRect().width()); }

int LatencyTimeline::ColumnX(WallMs t) const {
    const int n = std::max(1, PlotColumns());
    return PlotRect().left() + static_cast<int>(FloorDiv((t - from_) * n, to_ - from_));
}

WallMs LatencyTimeline::TimeAtX(int x) const {
    const int n = std::max(1, PlotColumns());
    return from_ + (to_ - from_) * (x - PlotRect().left()) / n;
}

double LatencyTimeline::YOf(double ms, const QRect& plot) const {
    // 0 ms sits two pixels above the frame, so the loopback's round trips of 0 ms stay visible.
    const double clipped = std::clamp(ms, 0.0, yTop_);
    return plot.bottom() - 2 - clipped / yTop_ * (plot.height() - 3);
}

QString LatencyTimeline::HoverText(QPoint pos) const {
    const QRect plot = PlotRect();
    if (!plot.contains(pos) || shown_.empty()) return {};
    const auto column = static_cast<std::size_t>(pos.x() - plot.left());
    if (column >= shown_.size()) return {};
    const history::Bucket& b = shown_[column];
    if (b.Empty()) return {};
    const auto n = static_cast<WallMs>(shown_.size());
    const WallMs span = shownTo_ - shownFrom_;
    const auto i = static_cast<WallMs>(column);
    return TimelineBucketText(shownFrom_ + span * i / n, shownFrom_ + span * (i + 1) / n, b);
}

void LatencyTimeline::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    const QRect plot = PlotRect();
    if (plot.width() <= 0 || plot.height() <= 0) return;
    p.fillRect(plot, BackgroundColour);

    const int n = plot.width();
    shown_.clear();
    shownFrom_ = from_;
    shownTo_ = to_;
    if (source_) {
        shown_ = source_->Buckets(from_, to_, n, host_);
        ++bucketQueries_;
    }
    shown_.resize(static_cast<std::size_t>(n));
    std::vector<double> maxima;
    maxima.reserve(shown_.size());
    for (const history::Bucket& b : shown_) {
        if (b.HasRoundTrip()) maxima.push_back(b.rttMaxMs);
    }
    yTop_ = TimelineYTop(std::move(maxima));

    // Everything per column is drawn as solid rectangles in a few batches: filling spans is what
    // the raster engine does fastest, so a busy picture costs about what a quiet one does.
    p.setPen(Qt::NoPen);
    auto fill = [&p](const QVector<QRect>& rects, const QColor& colour) {
        if (rects.isEmpty()) return;
        p.setBrush(colour);
        p.drawRects(rects);
    };

    // Outages across the full height, under everything else; the columns they cover are marked
    // first and filled as runs. The colour is the outage colour laid over the background,
    // computed once rather than blended per pixel.
    std::vector<WallMs> starts;
    if (source_) {
        std::vector<char> down(static_cast<std::size_t>(n), 0);
        for (const history::Outage& o : source_->Outages(from_, to_, host_, threshold_)) {
            const int c1 = std::max(ColumnX(o.startMs), plot.left()) - plot.left();
            const int c2 = std::min(ColumnX(std::max(o.startMs, o.endMs - 1)), plot.right()) - plot.left();
            for (int c = c1; c <= c2; ++c) down[static_cast<std::size_t>(c)] = 1;
        }
        QVector<QRect> runs;
        for (int c = 0; c < n;) {
            if (!down[static_cast<std::size_t>(c)]) {
                ++c;
                continue;
            }
            int e = c;
            while (e + 1 < n && down[static_cast<std::size_t>(e + 1)]) ++e;
            runs.append(QRect(plot.left() + c, plot.top(), e - c + 1, plot.height()));
            c = e + 1;
        }
        const auto mix = [](int over, int under) { return (over * OutageAlpha + under * (255 - OutageAlpha)) / 255; };
        fill(runs, QColor(mix(OutageColour.red(), BackgroundColour.red()),
                          mix(OutageColour.green(), BackgroundColour.green()),
                          mix(OutageColour.blue(), BackgroundColour.blue())));
        starts = source_->SessionStarts(from_, to_, n, host_);
    }

    // Grid and labels of the round-trip axis.
    const QFontMetrics fm = fontMetrics();
    const int yLines = std::clamp(plot.height() / 36, 2, 8);
    QVector<QRect> grid;
    for (double v : TimelineYTicks(yTop_, yLines)) {
        const int y = static_cast<int>(std::lround(YOf(v, plot)));
        grid.append(QRect(plot.left(), y, plot.width(), 1));
        p.setPen(AxisTextColour);
        p.drawText(QRect(0, y - fm.height() / 2, LeftMargin - 6, fm.height()), Qt::AlignRight | Qt::AlignVCenter,
                   RoundTripText(v) + QStringLiteral(" ms"));
    }
    // Grid and labels of the time axis, on round local times.
    const WallMs span = to_ - from_;
    const WallMs step = TimelineTimeStep(span, n, 96);
    const WallMs offset = static_cast<WallMs>(QDateTime::fromMSecsSinceEpoch(from_).offsetFromUtc()) * 1000;
    const QString format = step >= 24LL * 3600 * 1000 ? QStringLiteral("MMM d")
                           : step >= 60'000           ? QStringLiteral("HH:mm")
                                                      : QStringLiteral("HH:mm:ss");
    for (WallMs t = FloorDiv(from_ + offset, step) * step - offset; t < to_; t += step) {
        if (t < from_) continue;
        const int x = ColumnX(t);
        grid.append(QRect(x, plot.top(), 1, plot.height()));
        p.drawText(QRect(x - 60, plot.bottom() + 3, 120, BottomMargin - 3), Qt::AlignHCenter | Qt::AlignTop,
                   QDateTime::fromMSecsSinceEpoch(t).toString(format));
    }
    // The date of the left edge, so a view of a few minutes still says which day it is.
    p.drawText(QRect(plot.left(), 0, plot.width(), TopMargin), Qt::AlignLeft | Qt::AlignVCenter,
               QDateTime::fromMSecsSinceEpoch(from_).toString(QStringLiteral("ddd yyyy-MM-dd")));
    p.setPen(Qt::NoPen);
    // Over the outage bands the grid is drawn darker, so it stays visible there.
    fill(grid, GridColour);

    // Session starts, unless they are so dense (short looped sessions seen from afar) that they
    // would only grey the plot: dashed, four pixels on and four off.
    if (starts.size() * 4 <= static_cast<std::size_t>(n)) {
        QVector<QRect> dashes;
        for (WallMs start : starts) {
            const int x = ColumnX(start);
            if (x < plot.left() || x > plot.right()) continue;
            for (int y = plot.top(); y <= plot.bottom(); y += 8) {
                dashes.append(QRect(x, y, 1, std::min(4, plot.bottom() - y + 1)));
            }
        }
        fill(dashes, SessionColour);
    }

    // One column per bucket: the band from min to max, then the mean line over it. The mean line
    // is drawn per column as an M4-style chart is: each column fills from its own mean to halfway
    // towards each neighbour's, two pixels thick. Pixel for pixel this is the line through the
    // column means, without the cost of stroking a path of a thousand steep segments.
    QVector<QRect> band, line, ticks, clips;
    std::vector<double> mean(static_cast<std::size_t>(n), -1);
    for (int i = 0; i < n; ++i) {
        const history::Bucket& b = shown_[static_cast<std::size_t>(i)];
        const int x = plot.left() + i;
        if (b.Unanswered() > 0) ticks.append(QRect(x, plot.bottom() - TimeoutTickHeight + 1, 1, TimeoutTickHeight));
        if (!b.HasRoundTrip()) continue;
        mean[static_cast<std::size_t>(i)] = YOf(b.rttMeanMs, plot);
        const int lo = static_cast<int>(std::lround(YOf(b.rttMinMs, plot)));
        const int hi = static_cast<int>(std::lround(YOf(b.rttMaxMs, plot)));
        band.append(QRect(x, hi, 1, lo - hi + 1));
        if (b.rttMaxMs > yTop_) {
            // A small downward wedge at the top: the band goes on above the plot.
            clips.append(QRect(x - 2, plot.top(), 5, 2));
            clips.append(QRect(x - 1, plot.top() + 2, 3, 2));
            clips.append(QRect(x, plot.top() + 4, 1, 2));
        }
    }
    // Zoomed in, requests a second or more apart leave columns without any sample between them:
    // the line goes straight across those, as a line chart does, unless the columns between hold
    // unanswered requests or span a gap in the data (more than five minutes).
    const double msPerColumn = static_cast<double>(to_ - from_) / n;
    for (int i = 0, next = 0; i < n; i = next) {
        next = i + 1;
        if (mean[static_cast<std::size_t>(i)] < 0) continue;
        while (next < n && shown_[static_cast<std::size_t>(next)].Empty()) ++next;
        if (next >= n || next == i + 1 || mean[static_cast<std::size_t>(next)] < 0) continue;
        if ((next - i) * msPerColumn > 5 * 60'000) continue;
        const double a = mean[static_cast<std::size_t>(i)], b = mean[static_cast<std::size_t>(next)];
        for (int k = i + 1; k < next; ++k) mean[static_cast<std::size_t>(k)] = a + (b - a) * (k - i) / (next - i);
    }
    for (int i = 0; i < n; ++i) {
        const double y = mean[static_cast<std::size_t>(i)];
        if (y < 0) continue;
        double lo = y, hi = y;
        for (int j : {i - 1, i + 1}) {
            if (j < 0 || j >= n || mean[static_cast<std::size_t>(j)] < 0) continue;
            const double half = (y + mean[static_cast<std::size_t>(j)]) / 2;
            lo = std::min(lo, half);
            hi = std::max(hi, half);
        }
        const int top = static_cast<int>(std::floor(lo - 0.5));
        const int bottom = static_cast<int>(std::ceil(hi + 0.5));
        line.append(QRect(plot.left() + i, top, 1, std::max(2, bottom - top)));
    }
    fill(band, BandColour);
    fill(line, MeanColour);
    // Unanswered samples as red ticks at the foot; clipped bands marked at the top.
    fill(ticks, TimeoutColour);
    fill(clips, ClipColour);
    p.setBrush(Qt::NoBrush);

    p.setPen(QColor(150, 150, 150));
    p.drawRect(plot.adjusted(0, 0, -1, -1));
    if (!source_ || std::none_of(shown_.begin(), shown_.end(), [](const history::Bucket& b) { return !b.Empty(); })) {
        p.setPen(AxisTextColour);
        p.drawText(plot, Qt::AlignCenter, tr("No samples in this time range"));
    }
}

bool LatencyTimeline::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const QString text = HoverText(help->pos());
        if (text.isEmpty()) {
            QToolTip::hideText();
        } else {
            QToolTip::showText(help->globalPos(), text, this);
        }
        return true;
    }
    return QWidget::event(event);
}

void LatencyTimeline::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    if (delta == 0) {
        event->ignore();
        return;
    }
    // One notch (120) zooms in or out by a fifth; live views zoom around now.
    const double factor = std::pow(0.8, delta / 120.0);
    const WallMs anchor = live_ ? to_ : TimeAtX(static_cast<int>(event->position().x()));
    ZoomAround(anchor, factor);
    event->accept();
}

void LatencyTimeline::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && PlotRect().contains(event->position().toPoint())) {
        dragging_ = true;
        dragX_ = static_cast<int>(event->position().x());
        setCursor(Qt::ClosedHandCursor);
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void LatencyTimeline::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_) {
        const int x = static_cast<int>(event->position().x());
        // Dragging to the right brings earlier times into view.
        PanPixels(dragX_ - x);
        dragX_ = x;
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void LatencyTimeline::mouseReleaseEvent(QMouseEvent* event) {
    if (dragging_ && event->button() == Qt::LeftButton) {
        dragging_ = false;
        unsetCursor();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

}  // namespace kestrun
