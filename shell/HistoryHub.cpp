/*
 * Links the main window to the history window and to outage alerts. Ctrl+H and the console's
 * historyRequested both open the window. It is created on first use and given the hub's threshold,
 * alert flag, live source and last status line. Its threshold and alert changes come back through
 * SetThreshold and SetAlert, which keep hub and window in step and emit the change. CheckOutages
 * passes a host's outages to the watcher and raises each edge it reports through the alerter,
 * whose desktop, balloon and status routes the constructor fills in.
 */
#include "HistoryHub.h"

#include <QKeySequence>
#include <QShortcut>
#include <QSystemTrayIcon>
#include <QWidget>

#include <algorithm>

#include "ConsoleView.h"
#include "HistoryWindow.h"
#include "LatencyTimeline.h"
#include "TrayIndicator.h"

namespace kestrun {

HistoryHub::HistoryHub(QWidget& mainWindow, ConsoleView* console, TrayIndicator* tray)
    : QObject(&mainWindow), main_(mainWindow), tray_(tray) {
    shortcut_ = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_H), &mainWindow);
    shortcut_->setObjectName(QStringLiteral("historyShortcut"));
    connect(shortcut_, &QShortcut::activated, this, &HistoryHub::ShowWindow);
    if (console) connect(console, &ConsoleView::historyRequested, this, &HistoryHub::ShowWindow);

    alerter_.desktop = [this](const QString& summary, const QString& body) {
        return notifications_.Notify(summary, body);
    };
    alerter_.balloon = [this](const QString& summary, const QString& body) {
        // The balloon needs the icon in the notification area, which is there once the window was
        // first hidden to the tray.
        if (!tray_ || !tray_->IconShown() || !tray_->trayAvailable()) return false;
        // The last argument is the display time in milliseconds, 15 seconds.
        tray_->Icon().showMessage(summary, body, QSystemTrayIcon::Warning, 15000);
        return true;
    };
    alerter_.status = [this](const QString& text) { ShowStatusLine(text); };
}

HistoryHub::~HistoryHub() = default;

void HistoryHub::ShowWindow() {
    if (!window_) {
        // Owned by window_ rather than by a Qt parent, so closing only hides it and the next
        // ShowWindow reuses it.
        window_ = std::make_unique<HistoryWindow>();
        window_->SetThreshold(threshold_);
        window_->SetAlert(alert_);
        window_->timeline->SetSource(liveSource_);
        window_->timeline->SetThreshold(threshold_);
        if (!pendingStatus_.isEmpty()) window_->ShowStatus(pendingStatus_);
        connect(window_.get(), &HistoryWindow::thresholdChanged, this, &HistoryHub::SetThreshold);
        connect(window_.get(), &HistoryWindow::alertToggled, this, &HistoryHub::SetAlert);
        // Placed beside the main window where there is room, so it does not hide the console.
        if (main_.isVisible()) window_->move(main_.frameGeometry().topRight() + QPoint(12, 0));
    }
    window_->show();
    // Clears only the minimized flag, so a minimized window comes back while a maximized one stays
    // maximized.
    window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    window_->raise();
    window_->activateWindow();
}

void HistoryHub::CloseWindow() {
    if (window_) window_->close();
}

void HistoryHub::SetThreshold(int threshold) {
    // Out-of-range values are pulled in, so 0 becomes 1 and 5000 becomes 1000. An unchanged result
    // leaves the watcher and the listeners alone.
    threshold = std::clamp(threshold, 1, 1000);
    if (threshold == threshold_) return;
    threshold_ = threshold;
    // Outages are counted anew at the new threshold; none of them is news.
    watcher_.Reset();
    if (window_) {
        window_->SetThreshold(threshold);
        window_->timeline->SetThreshold(threshold);
    }
    emit thresholdChanged(threshold);
}

void HistoryHub::SetAlert(bool on) {
    if (on == alert_) return;
    alert_ = on;
    watcher_.Reset();
    if (window_) window_->SetAlert(on);
    emit alertChanged(on);
}

void HistoryHub::SetLiveSource(const TimelineSource* source) {
    liveSource_ = source;
    if (window_) window_->timeline->SetSource(source);
}

void HistoryHub::CheckOutages(const std::string& host, const std::vector<OutageSpan>& outages) {
    // With alerts off the watcher is not fed; switching alerts on resets it anyway.
    if (!alert_) return;
    for (const OutageEdge& edge : watcher_.Look(host, outages)) alerter_.Raise(edge);
}

void HistoryHub::ShowStatusLine(const QString& text) {
    // Kept so that a window created later shows the latest status at once.
    pendingStatus_ = text;
    if (window_) window_->ShowStatus(text);
}

}  // namespace kestrun
