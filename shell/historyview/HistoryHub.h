#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/historyview/HistoryData.h"
#include "shell/alerts/OutageAlert.h"
#include "shell/historyview/TimelineSource.h"
#include "history/HistoryStore.h"
#include "history/LogReader.h"
#include "engine/SessionEvents.h"
#include "history/SessionRecorder.h"

class QWidget;

namespace kestrun {

class HistoryWindow;
class TrayIndicator;

// The main window's side of the history. It keeps the live store of this run (fed with the
// session's events on the UI thread), opens the history window (the main window wires Ctrl+H and
// the console's "History..." to ShowWindow) and closes it with the main window, keeps the
// threshold and the alert choice, raises alerts on outage edges, and writes the tray's status line
// (always about the live run's current host, whatever the window shows or whether it was ever
// opened). Figures and the ledger are worked out away from the UI thread, at most a few times a
// second, and only when something changed.
class HistoryHub : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultThreshold = 3;
    static constexpr int RefreshMs = 400;

    // `mainWindow` (the history window is placed beside it) and the tray (may be null) must outlive
    // the hub. "Open logs..." starts in `logDirectory`. Alerts go to the desktop through `desktop`,
    // null for DesktopNotifications on the session bus.
    HistoryHub(QWidget& mainWindow, TrayIndicator* tray, std::filesystem::path logDirectory = {},
               std::shared_ptr<DesktopNotifier> desktop = nullptr);
    ~HistoryHub() override;

    // Opens the history window, or raises it when it is open already.
    void ShowWindow();
    // Closes the history window if it is open (the main window's close).
    void CloseWindow();
    // The window once it has been opened; it is kept when closed, so reopening finds it as it was.
    HistoryWindow* Window() const { return window_.get(); }

    int Threshold() const { return threshold_; }
    void SetThreshold(int threshold);
    bool AlertOn() const { return alert_; }
    void SetAlert(bool on);

    // --- The live run ---------------------------------------------------------------------------
    // One of the session's events, on the UI thread, already checked to be of the current worker.
    void Record(const SessionEvent& event);
    // Works out figures, ledger, alerts and the tray line now, waiting for the result (tests, and
    // the first showing of the window).
    void RefreshNow();

    // --- Logs -----------------------------------------------------------------------------------
    // Reads log files into a store of their own, away from the UI thread; the window then shows
    // them until BackToLive. A read that fails says so in the window's status; Cancel (or another
    // OpenLogs) leaves a read at once, without waiting for it to stop.
    void OpenLogs(const QStringList& paths);
    bool Reading() const { return readingNow_; }
    void CancelReading();
    bool ShowingLogs() const { return showingLogs_; }
    void BackToLive();
    // Writes the shown host's statistics and ledger (.csv: the ledger; .json: the report) or the
    // timeline as it is in view (.png). Returns an error text, empty on success.
    QString Export(const QString& path);

    // Replaceable for tests: the file choosers of "Open logs..." and "Export...", and the clock.
    std::function<QStringList()> chooseLogFiles;
    std::function<QString()> chooseExportFile;
    std::function<WallMs()> clock;
    // The log reader, run on a thread of the pool (tests put one that fails or never ends).
    std::function<history::LogReadResult(const std::vector<std::string>&, history::HistoryStore&,
                                         const history::LogReadOptions&)>
        readLogs = history::ReadLogFiles;

    OutageAlerter& Alerter() { return alerter_; }
    // Looks at the outages of `host` and raises an alert for each new edge, when alerts are on.
    void CheckOutages(const std::string& host, const std::vector<OutageSpan>& outages);

protected:
    // Keeps the history window's keys (Ctrl+E and Ctrl+O) from a focused text field, which would
    // otherwise take Ctrl+E as "end of line".
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void thresholdChanged(int threshold);
    void alertChanged(bool on);
    // A snapshot has been shown (tests wait for it).
    void refreshed();
    void readingDone();

private:
    struct ReadLink;

    // One round of background work: what the window shows and, when that is not the live run's
    // current host (logs, another host, every host), the tray line's own look at that host.
    // `shown` is left out while the window is not on screen: the tray's look is all that is needed.
    struct Snapshots {
        std::uint64_t serial = 0;  // which round this is (newer ones win)
        std::optional<HistorySnapshot> shown;
        std::optional<HistorySnapshot> tray;
    };

    void ShowStatusLine(const QString& text);
    void PlaceWindow();
    void MarkDirty();
    void Tick();
    // A round of background work; `full`: also what the window shows, even while it is not on screen.
    void StartSnapshot(bool full = false);
    bool WindowOnScreen() const;
    void Apply(const Snapshots& snapshots);
    void ShowTrayLine(const HistorySnapshot& snapshot);
    void ShowSnapshot(const HistorySnapshot& snapshot);
    void ReadDone(std::uint64_t serial, const history::LogReadResult& result,
                  const std::shared_ptr<history::HistoryStore>& store);
    // Leaves the read going on, if any: told to stop, its result is not taken.
    void LeaveReading();
    static std::shared_ptr<ReadLink> NewReadLink(HistoryHub* hub);
    void ForgetReadLink();
    std::string ShownHost() const;
    const history::HistoryStore& ShownStore() const;
    WallMs Now() const;

    QWidget& main_;
    QPointer<TrayIndicator> tray_;
    std::filesystem::path logDirectory_;
    std::unique_ptr<HistoryWindow> window_;
    int threshold_ = DefaultThreshold;
    bool alert_ = false;
    std::shared_ptr<DesktopNotifier> desktop_;
    OutageAlerter alerter_;
    OutageWatcher watcher_;
    QString pendingStatus_;

    // The live run.
    history::HistoryStore live_;
    history::SessionRecorder recorder_{live_};
    StoreTimelineSource liveSource_{live_};
    std::string currentHost_;
    bool running_ = false;
    bool dirty_ = true;
    QTimer timer_;
    QFutureWatcher<Snapshots> snapshot_;
    bool snapshotOfLogs_ = false;
    std::optional<HistorySnapshot> shown_;  // the last snapshot shown in the window
    std::uint64_t appliedSerial_ = 0;       // the last round applied
    // The live run's outages per host, followed sample by sample for the tray line and the alerts.
    // Used only by the background rounds, which never overlap.
    std::vector<history::RunOutages> liveOutages_;

    // Logs. A read's store and stop flag are shared with its thread, which may outlive the read that
    // was left (Cancel) and even the hub: it reports through `readLink_`, cleared when the hub goes.
    std::shared_ptr<history::HistoryStore> logs_;
    std::unique_ptr<StoreTimelineSource> logSource_;
    std::shared_ptr<ReadLink> readLink_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    std::uint64_t readSerial_ = 0;  // the read being waited for; results of others are dropped
    bool readingNow_ = false;
    std::string logsHost_;  // the host of the logs with the most samples: chosen first
    QStringList readingPaths_;
    bool showingLogs_ = false;
};

}  // namespace kestrun
