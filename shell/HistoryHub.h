#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

#include "OutageAlert.h"
#include "TimelineSource.h"

class QShortcut;
class QWidget;

namespace kestrun {

class ConsoleView;
class HistoryWindow;
class TrayIndicator;

// The main window's side of the history: it opens the history window (Ctrl+H, or "History..." in
// the console's menu) and closes it with the main window, keeps the threshold and the alert choice,
// raises alerts on outage edges and writes the tray's status line.
class HistoryHub : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultThreshold = 3;

    // `mainWindow` gets the Ctrl+H shortcut; `console` (may be null) its menu item. Both must
    // outlive the hub, as the tray must.
    HistoryHub(QWidget& mainWindow, ConsoleView* console, TrayIndicator* tray);
    ~HistoryHub() override;

    // Opens the history window, or raises it when it is open already.
    void ShowWindow();
    // Closes the history window if it is open (the main window's close).
    void CloseWindow();
    // The window once it has been opened; it is kept when closed, so reopening finds it as it was.
    HistoryWindow* Window() const { return window_.get(); }
    QShortcut* Shortcut() const { return shortcut_; }

    int Threshold() const { return threshold_; }
    void SetThreshold(int threshold);
    bool AlertOn() const { return alert_; }
    void SetAlert(bool on);

    // Where the live timeline reads from; not owned.
    void SetLiveSource(const TimelineSource* source);

    OutageAlerter& Alerter() { return alerter_; }
    // Looks at the outages of `host` and raises an alert for each new edge, when alerts are on.
    void CheckOutages(const std::string& host, const std::vector<OutageSpan>& outages);

signals:
    void thresholdChanged(int threshold);
    void alertChanged(bool on);

private:
    void ShowStatusLine(const QString& text);

    QWidget& main_;
    QPointer<TrayIndicator> tray_;
    QShortcut* shortcut_ = nullptr;
    std::unique_ptr<HistoryWindow> window_;
    const TimelineSource* liveSource_ = nullptr;
    int threshold_ = DefaultThreshold;
    bool alert_ = false;
    DesktopNotifications notifications_;
    OutageAlerter alerter_;
    OutageWatcher watcher_;
    QString pendingStatus_;
};

}  // namespace kestrun
