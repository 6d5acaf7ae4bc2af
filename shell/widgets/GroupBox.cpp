/*
 * Paints the group box by hand: a two-line etched frame whose top runs through the middle of the
 * caption. The caption sits on a Window-coloured patch that blanks the frame behind it.
 */
#include "shell/widgets/GroupBox.h"

#include <QPainter>
#include <QStyle>

namespace kestrun {

GroupBox::GroupBox(const QString& title, QWidget* parent) : QGroupBox(title, parent) {}

void GroupBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QFontMetrics metrics(font());
    const QRect frame = rect().adjusted(0, metrics.height() / 2, -1, -1);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(frame.adjusted(0, 0, -1, -1));
    painter.setPen(palette().color(QPalette::Light));
    painter.drawRect(frame.adjusted(1, 1, 0, 0));
    if (title().isEmpty()) return;
    // The patch starts 8 pixels in and is 4 wider than the title, leaving 2 pixels on each side of
    // the centred text.
    const QRect caption(8, 0, metrics.horizontalAdvance(title()) + 4, metrics.height());
    painter.fillRect(caption, palette().color(QPalette::Window));
    style()->drawItemText(&painter, caption, Qt::AlignCenter, palette(), isEnabled(), title(), QPalette::WindowText);
}

}  // namespace kestrun
