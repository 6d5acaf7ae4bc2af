#include "shell/historyview/HistoryHub.h"

#include <QWidget>

#include <algorithm>

#include "shell/historyview/HistoryExport.h"
#include "shell/historyview/HistoryKeyFilter.h"
#include "shell/historyview/HistoryPlacement.h"
#include "shell/historyview/HistoryTexts.h"
#include "shell/historyview/HistoryWindow.h"
#include "shell/historyview/LatencyTimeline.h"
#include "shell/historyview/LogReadJob.h"

namespace kestrun {

namespace {

QStringList ToQStrings(const std::vector<std::string>& texts) {
    QStringList out;
    for (const std::string& t : texts) out << QString::fromStdString(t);
    return out;
}

}  // namespace

HistoryHub::HistoryHub(QWidget& mainWindow, TrayIndicator* tray, std::filesystem::path logDirectory,
                       std::shared_ptr<HistoryHubPorts> ports, std::shared_ptr<DesktopNotifier> desktop)
    : QObject(&mainWindow),
      main_(mainWindow),
      ports_(ports ? std::move(ports) : std::make_shared<DesktopHistoryPorts>()),
      logDirectory_(std::move(logDirectory)),
      alerts_(
          tray, std::move(desktop), [this](const QString& text) { ShowStatusLine(text); }, [this] { return Now(); }),
      trayLine_(tray) {
    keys_ = new HistoryKeyFilter(this);

    rounds_ = new SnapshotScheduler(RefreshMs, this);
    connect(rounds_, &SnapshotScheduler::ready, this, &HistoryHub::Apply);
    connect(rounds_, &SnapshotScheduler::tick, this, &HistoryHub::Tick);

    reading_ = new LogReadJob(this);
    connect(reading_, &LogReadJob::progress, this, [this](std::int64_t done, std::int64_t total) {
        if (window_) window_->ShowProgress(done, total);
    });
    connect(reading_, &LogReadJob::finished, this, &HistoryHub::ReadDone);
}

HistoryHub::~HistoryHub() {
    // The opener appends to the live store: it ends first. The events that waited for it still go
    // to the files, which flush as they close.
    if (opener_.joinable()) {
        TakeOpenedFiles();
        for (const SessionEvent& event : waiting_) fileRecorder_->Record(event);
    }
    // The snapshots read the stores: they end before the stores go. A log read has its own store
    // and is only told to stop; what it reports from now on goes nowhere.
    delete reading_;
    rounds_->Wait();
    delete rounds_;
    window_.reset();
}

// --- The window -------------------------------------------------------------------------------------

void HistoryHub::CreateWindow() {
    window_ = std::make_unique<HistoryWindow>();
    keys_->SetHistoryWindow(window_.get());
    window_->SetThreshold(threshold_);
    window_->SetAlert(alerts_.On());
    LatencyTimeline& timeline = *window_->Timeline();
    timeline.SetSource(&liveSource_);
    timeline.SetThreshold(threshold_);
    timeline.SetClock([this] { return Now(); });
    if (!pendingStatus_.isEmpty()) window_->ShowStatus(pendingStatus_);
    connect(window_.get(), &HistoryWindow::thresholdChanged, this, &HistoryHub::SetThreshold);
    connect(window_.get(), &HistoryWindow::alertToggled, this, &HistoryHub::SetAlert);
    connect(window_.get(), &HistoryWindow::hostChosen, this, [this] {
        window_->Timeline()->SetHost(ShownHost());
        rounds_->MarkDirty();
        StartSnapshot();
    });
    connect(window_.get(), &HistoryWindow::openLogsRequested, this, [this] {
        const QStringList paths = ports_->ChooseLogFiles(window_.get(), logDirectory_);
        if (!paths.isEmpty()) OpenLogs(paths);
    });
    connect(window_.get(), &HistoryWindow::backToLiveRequested, this, &HistoryHub::BackToLive);
    connect(window_.get(), &HistoryWindow::cancelReadRequested, this, &HistoryHub::CancelReading);
    connect(window_.get(), &HistoryWindow::exportRequested, this, [this] {
        const QString path = ports_->ChooseExportFile(window_.get());
        if (path.isEmpty()) return;
        const QString error = Export(path);
        window_->ShowStatus(error.isEmpty() ? tr("Exported to %1").arg(path) : error, !error.isEmpty());
    });
    PlaceHistoryWindow(*window_, main_);
}

void HistoryHub::ShowWindow() {
    if (!window_) CreateWindow();
    // Off screen the window was not kept up to date: its figures are worked out before it shows.
    if (!window_->isVisible()) RefreshNow();
    window_->show();
    window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    window_->raise();
    window_->activateWindow();
}

void HistoryHub::CloseWindow() {
    if (window_) window_->close();
}

void HistoryHub::SetThreshold(int threshold) {
    threshold = std::clamp(threshold, kMinOutageThreshold, kMaxOutageThreshold);
    if (threshold == threshold_) return;
    threshold_ = threshold;
    // Outages are counted anew at the new threshold; none of them is news.
    alerts_.Forget();
    if (window_) {
        window_->SetThreshold(threshold);
        window_->Timeline()->SetThreshold(threshold);
    }
    rounds_->MarkDirty();
    emit thresholdChanged(threshold);
}

void HistoryHub::SetAlert(bool on) {
    if (on == alerts_.On()) return;
    alerts_.SetOn(on);
    if (window_) window_->SetAlert(on);
    if (on) rounds_->MarkDirty();
    emit alertChanged(on);
}

void HistoryHub::ShowStatusLine(const QString& text) {
    pendingStatus_ = text;
    if (window_) window_->ShowStatus(text);
}

// --- The live run -----------------------------------------------------------------------------------

void HistoryHub::Record(const SessionEvent& event) {
    if (opener_.joinable()) {
        waiting_.push_back(event);
    } else {
        RecordNow(event);
    }
    std::visit(
        [this](const auto& e) {
            using Event = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<Event, SessionStarted> || std::is_same_v<Event, LookupFailed>) {
                // A failed look-up is retried: the host is still being watched.
                currentHost_ = e.host;
                running_ = true;
            } else if constexpr (std::is_same_v<Event, RequestDone>) {
                currentHost_ = e.host;
            } else {
                running_ = false;
            }
        },
        event);
    rounds_->MarkDirty();
}

std::string HistoryHub::ShownHost() const {
    if (window_ && window_->HostCount() > 0) return window_->ChosenHost().toStdString();
    return showingLogs_ ? logsHost_ : currentHost_;
}

const history::HistoryStore& HistoryHub::ShownStore() const { return showingLogs_ && logs_ ? *logs_ : live_; }

void HistoryHub::Tick() {
    if (window_ && window_->isVisible() && !showingLogs_) window_->Timeline()->Tick();
    if (rounds_->Dirty() && !rounds_->Running()) StartSnapshot();
}

bool HistoryHub::WindowOnScreen() const { return window_ && window_->isVisible(); }

void HistoryHub::StartSnapshot(bool full) {
    if (rounds_->Running()) return;  // the next tick takes it
    snapshotOfLogs_ = showingLogs_;
    // Off screen the window's figures wait until it shows again (which works them out first).
    const bool withShown = full || WindowOnScreen();
    const history::HistoryStore* store = &ShownStore();
    const std::string host = ShownHost();
    const int threshold = threshold_;
    history::WallMs now = Now();
    if (showingLogs_) {
        if (const auto extent = store->Extent()) now = extent->to;
    }
    // The tray line needs a look of its own unless the window's snapshot is of the current host.
    const bool trayApart = !withShown || showingLogs_ || host != currentHost_;
    // The alerts are about the live run too: unless the window's snapshot is of the live run, its
    // outages come with the tray's look.
    const bool liveOutages = alerts_.On() && (!withShown || showingLogs_);
    const history::HistoryStore* live = &live_;
    std::vector<history::RunOutages>* followers = &liveOutages_;
    history::RunFigures* figures = store == &live_ ? &liveFigures_ : &logFigures_;
    const std::string trayHost = currentHost_;
    const history::WallMs liveNow = Now();
    rounds_->Start([store, host, threshold, now, withShown, trayApart, liveOutages, live, followers, figures, trayHost,
                    liveNow](std::uint64_t serial) {
        SnapshotRound round;
        round.serial = serial;
        if (withShown) {
            round.shown = history::TakeHistorySnapshot(*store, host, threshold, now, *figures);
            round.shown->serial = serial;
        }
        if (trayApart) {
            round.tray = history::TakeTraySnapshot(*live, trayHost, threshold, liveNow, *followers, liveOutages);
            round.tray->serial = serial;
        }
        return round;
    });
}

void HistoryHub::RefreshNow() {
    rounds_->Wait();
    rounds_->MarkDirty();
    StartSnapshot(true);
    // The ready signal comes through the event loop; apply the result here already.
    if (const std::optional<SnapshotRound> round = rounds_->Finish()) Apply(*round);
}

void HistoryHub::Apply(const SnapshotRound& round) {
    if (!rounds_->TakeNewer(round)) return;
    // The tray's look is always at the live run, whatever the window switched to meanwhile.
    if (round.tray) {
        trayLine_.Show(*round.tray, currentHost_, running_);
        alerts_.CheckAll(*round.tray);
    }
    if (!round.shown) {
        emit refreshed();
        return;
    }
    const history::HistorySnapshot& s = *round.shown;
    if (!round.tray && !snapshotOfLogs_) trayLine_.Show(s, currentHost_, running_);
    if (snapshotOfLogs_ != showingLogs_) {
        rounds_->MarkDirty();  // switched between live and logs meanwhile
        return;
    }
    if (showingLogs_) {
        if (logSource_) logSource_->Update(s);
    } else {
        liveSource_.Update(s);
        alerts_.CheckAll(s);
    }
    ShowSnapshot(s);
    shown_ = s;
    emit refreshed();
}

void HistoryHub::ShowSnapshot(const history::HistorySnapshot& s) {
    if (!window_) return;
    const QString current = QString::fromStdString(showingLogs_ ? logsHost_ : currentHost_);
    window_->SetHosts(ToQStrings(s.hosts), current);
    // The figures are those of the snapshot's host; a choice made meanwhile is taken next time.
    window_->SetFigures(FiguresFrom(s, running_ && !showingLogs_));
    window_->SetLedger(LedgerFrom(s, s.host));
    window_->Timeline()->SetHost(ShownHost());
    window_->Timeline()->update();
    if (ShownHost() != s.host) rounds_->MarkDirty();
}

QString HistoryHub::Export(const QString& path) {
    const ExportKind kind = ExportKindOf(path);
    if (kind == ExportKind::Png) {
        if (!window_) return tr("Open the history window to export its timeline.");
        return ExportTimeline(path, *window_->Timeline());
    }
    if (kind == ExportKind::Unknown) return tr("Choose a file name ending in .csv, .json or .png.");
    if (!shown_ || !WindowOnScreen()) RefreshNow();
    if (!shown_) return tr("Nothing to export yet.");
    return ExportReport(path, kind, *shown_);
}

}  // namespace kestrun
