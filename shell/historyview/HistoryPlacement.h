#pragma once

class QWidget;

namespace kestrun {

// Where the history window first shows: beside the main window where the screen has room, else in
// the middle of the screen; never larger than the screen.
void PlaceHistoryWindow(QWidget& window, const QWidget& mainWindow);

}  // namespace kestrun
