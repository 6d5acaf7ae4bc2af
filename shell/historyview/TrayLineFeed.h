#pragma once

#include <QPointer>

#include <string>

#include "history/HistorySnapshot.h"
#include "shell/tray/TrayIndicator.h"

namespace kestrun {

// The tray's status line, fed from snapshots of the live run: always about the session's current
// host, whatever the history window shows.
class TrayLineFeed {
public:
    explicit TrayLineFeed(TrayIndicator* tray) : tray_(tray) {}
    // Shows the line of `snapshot` when it is about `currentHost` (a host the session has left
    // since is not the tray's news). `running`: a session runs now.
    void Show(const history::HistorySnapshot& snapshot, const std::string& currentHost, bool running);

private:
    QPointer<TrayIndicator> tray_;
};

}  // namespace kestrun
