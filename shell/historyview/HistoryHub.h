#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/SessionEvents.h"
#include "history/HistoryFiles.h"
#include "history/HistorySnapshot.h"
#include "history/HistoryStore.h"
#include "history/RunFigures.h"
#include "history/RunOutages.h"
#include "history/SessionRecorder.h"
#include "shell/historyview/HistoryAlerts.h"
#include "shell/historyview/HistoryHubPorts.h"
#include "shell/historyview/SnapshotScheduler.h"
#include "shell/historyview/StoreTimelineSource.h"
#include "shell/historyview/TrayLineFeed.h"

class QWidget;

namespace kestrun {

class HistoryKeyFilter;
class HistoryWindow;
class LogReadJob;
class TrayIndicator;

// The main window's side of the history: it creates the parts and wires them. It keeps the live
// store of this run (fed with the session's events on the UI thread), opens the history window
// (the main window wires Ctrl+H and the console's "History..." to ShowWindow) and closes it with
// the main window, and keeps the threshold and the alert choice. Its scheduler works out figures
// and ledger away from the UI thread, at most a few times a second and only when something
// changed; each round feeds the window, the alerts and the tray's status line (always about the
// live run's current host, whatever the window shows or whether it was ever opened).
class HistoryHub : public QObject {
    Q_OBJECT
public:
    static constexpr int RefreshMs = 400;

    // `mainWindow` (the history window is placed beside it) and the tray (may be null) must outlive
    // the hub. "Open logs..." starts in `logDirectory`. `ports`: the file choosers, the clock and
    // the log reader (null: the desktop's). Alerts go to the desktop through `desktop`, null for
    // DesktopNotifications on the session bus.
    HistoryHub(QWidget& mainWindow, TrayIndicator* tray, std::filesystem::path logDirectory = {},
               std::shared_ptr<HistoryHubPorts> ports = {}, std::shared_ptr<DesktopNotifier> desktop = nullptr);
    ~HistoryHub() override;

    // Opens the history window, or raises it when it is open already.
    void ShowWindow();
    // Closes the history window if it is open (the main window's close).
    void CloseWindow();
    // The window once it has been opened; it is kept when closed, so reopening finds it as it was.
    HistoryWindow* Window() const { return window_.get(); }

    int Threshold() const { return threshold_; }
    void SetThreshold(int threshold);
    bool AlertOn() const { return alerts_.On(); }
    void SetAlert(bool on);

    // --- The live run ---------------------------------------------------------------------------
    // One of the session's events, on the UI thread, already checked to be of the current worker.
    void Record(const SessionEvent& event);
    // Works out figures, ledger, alerts and the tray line now, waiting for the result (tests, and
    // the first showing of the window).
    void RefreshNow();

    // --- The history folder ------------------------------------------------------------------------
    // Opens the history folder `dir` away from the UI thread, keeping `keepDays` days: earlier runs
    // (the last days kept, at most kLoadDays) are read into the live store, then the session's events
    // go to the files as well as to the store. Events that come while the folder opens wait and are
    // recorded in order once it is open, so the store's samples stay in time order. What the files
    // say (another program writing the folder, damaged or foreign files) goes to the status.
    void OpenHistoryFiles(std::filesystem::path dir, int keepDays);
    // The folder is still being opened and read.
    bool OpeningHistory() const { return opener_.joinable(); }
    // The open folder; null before it is open (or when none was asked for).
    const history::HistoryFiles* Files() const { return files_.get(); }
    // The days of earlier runs read at start-up: the store holds every sample in memory.
    static constexpr int kLoadDays = 30;

    // --- Logs -----------------------------------------------------------------------------------
    // Reads log files into a store of their own, away from the UI thread; the window then shows
    // them until BackToLive. A read that fails says so in the window's status; Cancel (or another
    // OpenLogs) leaves a read at once, without waiting for it to stop.
    void OpenLogs(const QStringList& paths);
    bool Reading() const;
    void CancelReading();
    bool ShowingLogs() const { return showingLogs_; }
    void BackToLive();
    // Writes the shown host's statistics and ledger (.csv: the ledger; .json: the report) or the
    // timeline as it is in view (.png). Returns an error text, empty on success.
    QString Export(const QString& path);

    OutageAlerter& Alerter() { return alerts_.Alerter(); }
    // Looks at the outages of `host` and raises an alert for each new edge, when alerts are on.
    void CheckOutages(const std::string& host, const std::vector<history::Outage>& outages) {
        alerts_.Check(host, outages);
    }

signals:
    void thresholdChanged(int threshold);
    void alertChanged(bool on);
    // A snapshot has been shown (tests wait for it).
    void refreshed();
    void readingDone();
    // The history folder is open and its earlier runs are in the live store.
    void historyOpened();

private:
    void CreateWindow();
    void ShowStatusLine(const QString& text);
    void Tick();
    // A round of background work; `full`: also what the window shows, even while it is not on screen.
    void StartSnapshot(bool full = false);
    bool WindowOnScreen() const;
    void Apply(const SnapshotRound& round);
    void ShowSnapshot(const history::HistorySnapshot& snapshot);
    struct OpenedFiles;
    void FilesOpened();
    void TakeOpenedFiles();  // joins the opener
    void RecordNow(const SessionEvent& event);
    void ReadDone(const history::LogReadResult& result, const std::shared_ptr<history::HistoryStore>& store);
    // Shows the live run in the window again, with an empty host list until the next round.
    void ShowLive();
    std::string ShownHost() const;
    const history::HistoryStore& ShownStore() const;
    history::WallMs Now() const { return ports_->Now(); }

    QWidget& main_;
    std::shared_ptr<HistoryHubPorts> ports_;
    HistoryKeyFilter* keys_ = nullptr;
    std::filesystem::path logDirectory_;
    std::unique_ptr<HistoryWindow> window_;
    int threshold_ = kDefaultOutageThreshold;
    HistoryAlerts alerts_;
    TrayLineFeed trayLine_;
    QString pendingStatus_;

    // The live run.
    history::HistoryStore live_;
    history::SessionRecorder recorder_{live_};
    StoreTimelineSource liveSource_{live_};
    std::string currentHost_;
    bool running_ = false;
    SnapshotScheduler* rounds_ = nullptr;
    bool snapshotOfLogs_ = false;
    std::optional<history::HistorySnapshot> shown_;  // the last snapshot shown in the window
    // The live run's outages per host, followed sample by sample for the tray line and the alerts.
    // Used only by the background rounds, which never overlap.
    std::vector<history::RunOutages> liveOutages_;
    // The whole run's figures of the live store and of the logs' store, followed round after round
    // by the background rounds too (the logs' anew for each store read).
    history::RunFigures liveFigures_;
    history::RunFigures logFigures_;

    // The history folder: opened by `opener_`, which also reads the earlier runs into live_ (the
    // store's only appender meanwhile: the session's events wait in `waiting_`).
    std::unique_ptr<history::HistoryFiles> files_;
    std::optional<history::FileSessionRecorder> fileRecorder_;
    std::thread opener_;
    std::shared_ptr<OpenedFiles> opened_;  // the opener's result, until FilesOpened takes it
    std::vector<SessionEvent> waiting_;

    // Logs.
    LogReadJob* reading_ = nullptr;
    std::shared_ptr<history::HistoryStore> logs_;
    std::unique_ptr<StoreTimelineSource> logSource_;
    std::string logsHost_;  // the host of the logs with the most samples: chosen first
    bool showingLogs_ = false;
};

}  // namespace kestrun
