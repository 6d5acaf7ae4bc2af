#pragma once

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "history/HistorySnapshot.h"
#include "shell/alerts/OutageAlert.h"
#include "shell/tray/TrayIndicator.h"

namespace kestrun {

// The outage alerts of the live run, fed from its snapshots: each new outage edge of a host raises
// one alert while alerts are on, through the desktop, else the tray's balloon, else `status`.
class HistoryAlerts {
public:
    // `desktop`: null for DesktopNotifications on the session bus. `clock` dates the alerts' texts.
    HistoryAlerts(TrayIndicator* tray, std::shared_ptr<DesktopNotifier> desktop,
                  std::function<void(const QString&)> status, std::function<history::WallMs()> clock);

    bool On() const { return on_; }
    void SetOn(bool on);
    // Outages are counted anew (a new threshold): none of those there now is news.
    void Forget() { watcher_.Reset(); }
    // Looks at the outages of `host` and raises an alert for each new edge, when alerts are on.
    void Check(const std::string& host, const std::vector<history::Outage>& outages);
    // Looks at every host's outages in a snapshot of the live run.
    void CheckAll(const history::HistorySnapshot& snapshot);
    OutageAlerter& Alerter() { return alerter_; }

private:
    QPointer<TrayIndicator> tray_;
    bool on_ = false;
    std::function<history::WallMs()> clock_;
    std::shared_ptr<DesktopNotifier> desktop_;
    OutageAlerter alerter_;
    OutageWatcher watcher_;
};

}  // namespace kestrun
