#include "shell/widgets/LinkLabel.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace kestrun {

LinkLabel::LinkLabel(QWidget* parent, Opener openUrl) : QLabel(parent), openUrl_(std::move(openUrl)) {
    setCursor(Qt::PointingHandCursor);
    setTextFormat(Qt::PlainText);
    QFont underlined = font();
    underlined.setUnderline(true);
    setFont(underlined);
    if (!openUrl_) openUrl_ = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    applyColour();
}

const QColor& LinkLabel::VisitedColor() {
    static const QColor purple(0x80, 0x00, 0x80);
    return purple;
}

void LinkLabel::Open() {
    if (url_.isEmpty()) return;
    if (openUrl_(url_) && !visited_) {
        visited_ = true;
        applyColour();
    }
}

void LinkLabel::applyColour() {
    QPalette pal = palette();
    const QColor colour = visited_ ? VisitedColor() : pal.color(QPalette::Active, QPalette::Highlight);
    pal.setColor(QPalette::WindowText, colour);
    setPalette(pal);
}

void LinkLabel::paintEvent(QPaintEvent*) {
    // The label is as tall as one line of the design font; fonts with a larger ascent would push
    // the underline out of it, so the baseline is raised to keep the underline inside.
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    const QFontMetrics metrics(font());
    const int room = metrics.underlinePos() + metrics.lineWidth() + 1;  // the line starts below underlinePos
    const int baseline = std::min(metrics.ascent(), height() - room);
    painter.drawText(QPoint(contentsRect().left(), baseline), text());
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        Open();
        event->accept();
        return;
    }
    QLabel::mouseReleaseEvent(event);
}

}  // namespace kestrun
