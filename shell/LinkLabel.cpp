/*
 * Shows a plain-text, underlined label that opens its URL through the replaceable OpenUrl callable
 * when the left button is released over it; the text takes the palette's active Highlight colour
 * until an open succeeds, then turns purple.
 */
#include "LinkLabel.h"

#include <QDesktopServices>
#include <QMouseEvent>

namespace kestrun {

LinkLabel::LinkLabel(QWidget* parent) : QLabel(parent) {
    setCursor(Qt::PointingHandCursor);
    setTextFormat(Qt::PlainText);
    QFont underlined = font();
    underlined.setUnderline(true);
    setFont(underlined);
    OpenUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    applyColour();
}

const QColor& LinkLabel::VisitedColor() {
    static const QColor purple(0x80, 0x00, 0x80);
    return purple;
}

void LinkLabel::Open() {
    if (url_.isEmpty() || !OpenUrl) return;
    // Only a successful open marks the link visited, and only the first one repaints.
    if (OpenUrl(url_) && !visited_) {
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

void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    // A release that has left the label opens nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        Open();
        event->accept();
        return;
    }
    QLabel::mouseReleaseEvent(event);
}

}  // namespace kestrun
