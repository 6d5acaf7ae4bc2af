#include "shell/historyview/HistoryAlerts.h"

#include <QSystemTrayIcon>

#include "shell/tray/TrayIndicator.h"

namespace kestrun {

HistoryAlerts::HistoryAlerts(TrayIndicator* tray, std::function<void(const QString&)> status,
                             std::function<history::WallMs()> clock)
    : tray_(tray) {
    alerter_.desktop = [this](const QString& summary, const QString& body, OutageAlerter::Answer answer) {
        notifications_.Notify(summary, body, std::move(answer), alerter_.answerWithinMs);
    };
    alerter_.balloon = [this](const QString& summary, const QString& body) {
        // The balloon needs the icon in the notification area, which is there once the window was
        // first hidden to the tray.
        if (!tray_ || !tray_->IconShown() || !tray_->trayAvailable()) return false;
        tray_->Icon().showMessage(summary, body, QSystemTrayIcon::Warning, 15000);
        return true;
    };
    alerter_.status = std::move(status);
    alerter_.clock = std::move(clock);
}

void HistoryAlerts::SetOn(bool on) {
    on_ = on;
    watcher_.Reset();
}

void HistoryAlerts::Check(const std::string& host, const std::vector<history::Outage>& outages) {
    if (!on_) return;
    for (const OutageEdge& edge : watcher_.Look(host, outages)) alerter_.Raise(edge);
}

void HistoryAlerts::CheckAll(const history::HistorySnapshot& snapshot) {
    if (!on_) return;
    for (const std::string& host : snapshot.hosts) Check(host, history::OutagesOf(snapshot, host));
}

}  // namespace kestrun
