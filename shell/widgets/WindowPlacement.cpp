/*
 * Computes where a window's frame goes at first show and moves the window there, reckoning the
 * frame margins from the gap between frame and client geometry.
 */
#include "shell/widgets/WindowPlacement.h"

#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace kestrun {

QPoint FirstShowPosition(QSize frame, const QRect& area) {
    const QPoint centred =
        area.topLeft() + QPoint((area.width() - frame.width()) / 2, (area.height() - frame.height()) / 2);
    // Example: for an area of 0,0 1920x1040 and a frame of 800x1200, the centre is (560,-80), and
    // the top is raised to 0.
    return {std::max(centred.x(), area.left()), std::max(centred.y(), area.top())};
}

void PlaceAtFirstShow(QWidget& window, const QRect& area) {
    const QRect frame = window.frameGeometry();
    const QRect inner = window.geometry();
    QMargins margins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                     frame.bottom() - inner.bottom());
    const bool known = !margins.isNull();
    if (!known) margins = QMargins(0, window.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window), 0, 0);
    const QPoint at = FirstShowPosition(inner.size().grownBy(margins), area);
    window.move(known ? at : at + QPoint(margins.left(), margins.top()));
}

}  // namespace kestrun
