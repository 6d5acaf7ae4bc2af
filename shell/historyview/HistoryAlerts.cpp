/*
 * Turns outage lists into alerts: Check asks the OutageWatcher which outage edges of a host are
 * new and passes each to the OutageAlerter with the clock's time, and the alerter's channels send
 * it on to the desktop notifier, the tray balloon or the status callback. Nothing is raised while
 * alerts are off.
 */
#include "shell/historyview/HistoryAlerts.h"

#include <QSystemTrayIcon>

#include "shell/tray/TrayIndicator.h"

namespace kestrun {

HistoryAlerts::HistoryAlerts(TrayIndicator* tray, std::shared_ptr<DesktopNotifier> desktop,
                             std::function<void(const QString&)> status, std::function<history::WallMs()> clock)
    : tray_(tray),
      clock_(std::move(clock)),
      desktop_(desktop ? std::move(desktop) : std::make_shared<DesktopNotifications>()),
      alerter_(OutageAlerter::Channels{
          .desktop =
              [this](const QString& summary, const QString& body, OutageAlerter::Answer answer) {
                  desktop_->Notify(summary, body, std::move(answer), alerter_.AnswerWithinMs());
              },
          .balloon =
              [this](const QString& summary, const QString& body) {
                  // The balloon needs the icon in the notification area, which is there once the
                  // window was first hidden to the tray.
                  if (!tray_ || !tray_->IconShown() || !tray_->TrayAvailable()) return false;
                  // The balloon shows for 15000 ms; returning false, when the icon is hidden or
                  // the tray is unavailable, tells the alerter this channel could not take the
                  // alert.
                  tray_->Icon().showMessage(summary, body, QSystemTrayIcon::Warning, 15000);
                  return true;
              },
          .status = std::move(status),
      }) {}

void HistoryAlerts::SetOn(bool on) {
    on_ = on;
    // Resetting on every switch means outages already present when alerts come on are not reported
    // as new edges.
    watcher_.Reset();
}

void HistoryAlerts::Check(const std::string& host, const std::vector<history::Outage>& outages) {
    if (!on_) return;
    // Each new edge is raised separately, all stamped with one clock reading taken per edge.
    for (const OutageEdge& edge : watcher_.Look(host, outages)) alerter_.Raise(edge, clock_());
}

void HistoryAlerts::CheckAll(const history::HistorySnapshot& snapshot) {
    if (!on_) return;
    for (const std::string& host : snapshot.hosts) Check(host, history::OutagesOf(snapshot, host));
}

}  // namespace kestrun
