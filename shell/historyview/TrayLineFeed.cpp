/*
 * Passes a snapshot's tray line to the tray only while the tray still exists and the snapshot is
 * about the session's current host.
 */
#include "shell/historyview/TrayLineFeed.h"

#include "shell/historyview/HistoryTexts.h"
#include "shell/tray/TrayIndicator.h"

namespace kestrun {

void TrayLineFeed::Show(const history::HistorySnapshot& s, const std::string& currentHost, bool running) {
    if (tray_ && s.host == currentHost) tray_->SetStatusLine(TrayLineFrom(s, running));
}

}  // namespace kestrun
