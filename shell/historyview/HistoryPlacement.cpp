/*
 * Sizes the history window to fit the main window's screen. It then places the window just right
 * of the main window's frame when that spot fits, and otherwise leaves placement to
 * PlaceAtFirstShow.
 */
#include "shell/historyview/HistoryPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

#include "shell/widgets/WindowPlacement.h"

namespace kestrun {

void PlaceHistoryWindow(QWidget& window, const QWidget& main) {
    const QScreen* screen = main.screen() ? main.screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    // Keeps 24 by 48 pixels of the available area free. For example, with 600 pixels of height a
    // 640-high window shrinks to 552.
    const QSize size(std::min(window.width(), area.width() - 24), std::min(window.height(), area.height() - 48));
    window.resize(size);
    const QRect beside(main.frameGeometry().topRight() + QPoint(12, 0), size + QSize(8, 32));
    // A hidden main window, for example one hidden to the tray, offers no place to sit beside, so
    // it also takes the fallback.
    if (main.isVisible() && area.contains(beside)) {
        window.move(beside.topLeft());
    } else {
        PlaceAtFirstShow(window, area);
    }
}

}  // namespace kestrun
