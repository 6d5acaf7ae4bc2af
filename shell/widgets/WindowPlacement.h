#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace kestrun {

// Where a window's frame goes when the window is first shown: centred in the screen's available
// area, except where that would put its top (the title bar) above the area, as with a window taller
// than the area: then its top is the area's top, so the title bar stays on screen and the window
// manager can move the window. Its left stays centred, but never left of the area.
// `frame`: the size of the window with its frame.
QPoint FirstShowPosition(QSize frame, const QRect& area);

// Moves the top-level `window`, about to be shown or being shown for the first time, so that its
// frame is at FirstShowPosition in `area`. Before an X11 window manager has framed the window its
// frame is not known, and the window's own top-left goes where it is moved (the frame then grows
// around it): a title bar of the style's height is reckoned in for that case.
void PlaceAtFirstShow(QWidget& window, const QRect& area);

}  // namespace kestrun
