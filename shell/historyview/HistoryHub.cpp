#include "shell/historyview/HistoryHub.h"

#include <QBuffer>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QKeySequence>
#include <QSystemTrayIcon>
#include <QApplication>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

#include "shell/historyview/HistoryWindow.h"
#include "shell/historyview/LatencyTimeline.h"
#include "log/LogDateTime.h"
#include "shell/tray/TrayIndicator.h"
#include "shell/widgets/WindowPlacement.h"
#include "history/ReportFormat.h"
#include "shell/historyview/SafeSave.h"

namespace kestrun {

namespace {

QStringList ToQStrings(const std::vector<std::string>& texts) {
    QStringList out;
    for (const std::string& t : texts) out << QString::fromStdString(t);
    return out;
}

}  // namespace

HistoryHub::HistoryHub(QWidget& mainWindow, TrayIndicator* tray, std::filesystem::path logDirectory,
                       std::shared_ptr<DesktopNotifier> desktop)
    : QObject(&mainWindow),
      main_(mainWindow),
      tray_(tray),
      logDirectory_(std::move(logDirectory)),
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
                  tray_->Icon().showMessage(summary, body, QSystemTrayIcon::Warning, 15000);
                  return true;
              },
          .status = [this](const QString& text) { ShowStatusLine(text); },
      }),
      readLink_(NewReadLink(this)) {
    chooseLogFiles = [this] {
        return QFileDialog::getOpenFileNames(window_.get(), tr("Open Kestrun logs"),
                                             QString::fromStdString(logDirectory_.string()),
                                             tr("Kestrun logs (Log*.txt);;All files (*)"));
    };
    chooseExportFile = [this] {
        return QFileDialog::getSaveFileName(
            window_.get(), tr("Export history"), QString(),
            tr("Outage ledger as CSV (*.csv);;Statistics and ledger as JSON (*.json);;Timeline as PNG (*.png)"));
    };

    connect(&snapshot_, &QFutureWatcher<Snapshots>::finished, this, [this] {
        if (snapshot_.future().resultCount() > 0) Apply(snapshot_.result());
    });
    timer_.setInterval(RefreshMs);
    connect(&timer_, &QTimer::timeout, this, &HistoryHub::Tick);
    timer_.start();
    qApp->installEventFilter(this);
}

bool HistoryHub::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::ShortcutOverride) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget) return false;
    const QKeyCombination key = static_cast<QKeyEvent*>(event)->keyCombination();
    const QWidget* top = widget->window();
    const bool ours = window_ && top == window_.get() &&
                      (key == QKeyCombination(Qt::CTRL, Qt::Key_E) || key == QKeyCombination(Qt::CTRL, Qt::Key_O));
    if (!ours) return false;
    // Not accepted: no widget claims the key, so the shortcut takes it.
    event->ignore();
    return true;
}

void HistoryHub::PlaceWindow() {
    // Beside the main window where the screen has room, else in the middle of the screen; never
    // larger than the screen.
    const QScreen* screen = main_.screen() ? main_.screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QSize size(std::min(window_->width(), area.width() - 24), std::min(window_->height(), area.height() - 48));
    window_->resize(size);
    const QRect beside(main_.frameGeometry().topRight() + QPoint(12, 0), size + QSize(8, 32));
    if (main_.isVisible() && area.contains(beside)) {
        window_->move(beside.topLeft());
    } else {
        PlaceAtFirstShow(*window_, area);
    }
}

HistoryHub::~HistoryHub() {
    // The snapshots read the stores: they end before the stores go. A log read has its own store
    // and is only told to stop; what it reports from now on goes nowhere.
    LeaveReading();
    ForgetReadLink();
    snapshot_.waitForFinished();
    window_.reset();
}

WallMs HistoryHub::Now() const { return clock ? clock() : QDateTime::currentMSecsSinceEpoch(); }

// --- The window -------------------------------------------------------------------------------------

void HistoryHub::ShowWindow() {
    if (!window_) {
        window_ = std::make_unique<HistoryWindow>();
        window_->SetThreshold(threshold_);
        window_->SetAlert(alert_);
        window_->timeline->SetSource(&liveSource_);
        window_->timeline->SetThreshold(threshold_);
        window_->timeline->SetClock([this] { return Now(); });
        if (!pendingStatus_.isEmpty()) window_->ShowStatus(pendingStatus_);
        connect(window_.get(), &HistoryWindow::thresholdChanged, this, &HistoryHub::SetThreshold);
        connect(window_.get(), &HistoryWindow::alertToggled, this, &HistoryHub::SetAlert);
        connect(window_.get(), &HistoryWindow::hostChosen, this, [this] {
            window_->timeline->SetHost(ShownHost());
            MarkDirty();
            StartSnapshot();
        });
        connect(window_.get(), &HistoryWindow::openLogsRequested, this, [this] {
            const QStringList paths = chooseLogFiles();
            if (!paths.isEmpty()) OpenLogs(paths);
        });
        connect(window_.get(), &HistoryWindow::backToLiveRequested, this, &HistoryHub::BackToLive);
        connect(window_.get(), &HistoryWindow::cancelReadRequested, this, &HistoryHub::CancelReading);
        connect(window_.get(), &HistoryWindow::exportRequested, this, [this] {
            const QString path = chooseExportFile();
            if (path.isEmpty()) return;
            const QString error = Export(path);
            window_->ShowStatus(error.isEmpty() ? tr("Exported to %1").arg(path) : error, !error.isEmpty());
        });
        PlaceWindow();
    }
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
    threshold = std::clamp(threshold, history::kMinOutageThreshold, history::kMaxOutageThreshold);
    if (threshold == threshold_) return;
    threshold_ = threshold;
    // Outages are counted anew at the new threshold; none of them is news.
    watcher_.Reset();
    if (window_) {
        window_->SetThreshold(threshold);
        window_->timeline->SetThreshold(threshold);
    }
    MarkDirty();
    emit thresholdChanged(threshold);
}

void HistoryHub::SetAlert(bool on) {
    if (on == alert_) return;
    alert_ = on;
    watcher_.Reset();
    if (window_) window_->SetAlert(on);
    if (on) MarkDirty();
    emit alertChanged(on);
}

void HistoryHub::CheckOutages(const std::string& host, const std::vector<OutageSpan>& outages) {
    if (!alert_) return;
    for (const OutageEdge& edge : watcher_.Look(host, outages)) alerter_.Raise(edge, Now());
}

void HistoryHub::ShowStatusLine(const QString& text) {
    pendingStatus_ = text;
    if (window_) window_->ShowStatus(text);
}

// --- The live run -----------------------------------------------------------------------------------

void HistoryHub::Record(const SessionEvent& event) {
    recorder_.Record(event);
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
    dirty_ = true;
}

void HistoryHub::MarkDirty() { dirty_ = true; }

std::string HistoryHub::ShownHost() const {
    if (window_ && window_->cbHost->count() > 0) return window_->ChosenHost().toStdString();
    return showingLogs_ ? logsHost_ : currentHost_;
}

const history::HistoryStore& HistoryHub::ShownStore() const { return showingLogs_ && logs_ ? *logs_ : live_; }

void HistoryHub::Tick() {
    if (window_ && window_->isVisible() && !showingLogs_) window_->timeline->Tick();
    if (dirty_ && !snapshot_.isRunning()) StartSnapshot();
}

bool HistoryHub::WindowOnScreen() const { return window_ && window_->isVisible(); }

void HistoryHub::StartSnapshot(bool full) {
    if (snapshot_.isRunning()) return;  // the next tick takes it
    dirty_ = false;
    snapshotOfLogs_ = showingLogs_;
    // Off screen the window's figures wait until it shows again (which works them out first).
    const bool withShown = full || WindowOnScreen();
    const history::HistoryStore* store = &ShownStore();
    const std::string host = ShownHost();
    const int threshold = threshold_;
    WallMs now = Now();
    if (showingLogs_) {
        if (const auto extent = store->Extent()) now = extent->to;
    }
    // The tray line needs a look of its own unless the window's snapshot is of the current host.
    const bool trayApart = !withShown || showingLogs_ || host != currentHost_;
    // The alerts are about the live run too: unless the window's snapshot is of the live run, its
    // outages come with the tray's look.
    const bool liveOutages = alert_ && (!withShown || showingLogs_);
    const history::HistoryStore* live = &live_;
    std::vector<history::RunOutages>* followers = &liveOutages_;
    const std::string trayHost = currentHost_;
    const WallMs liveNow = Now();
    static std::uint64_t serials = 0;
    const std::uint64_t serial = ++serials;
    snapshot_.setFuture(QtConcurrent::run(
        [store, host, threshold, now, serial, withShown, trayApart, liveOutages, live, followers, trayHost, liveNow] {
            Snapshots s;
            s.serial = serial;
            if (withShown) {
                s.shown = TakeHistorySnapshot(*store, host, threshold, now);
                s.shown->serial = serial;
            }
            if (trayApart) {
                s.tray = TakeTraySnapshot(*live, trayHost, threshold, liveNow, *followers, liveOutages);
                s.tray->serial = serial;
            }
            return s;
        }));
}

void HistoryHub::RefreshNow() {
    snapshot_.waitForFinished();
    dirty_ = true;
    StartSnapshot(true);
    snapshot_.waitForFinished();
    // The finished signal comes through the event loop; apply the result here already.
    if (snapshot_.future().resultCount() > 0) Apply(snapshot_.result());
}

void HistoryHub::Apply(const Snapshots& snapshots) {
    if (snapshots.serial <= appliedSerial_) return;  // an older one, or this one again
    appliedSerial_ = snapshots.serial;
    // The tray's look is always at the live run, whatever the window switched to meanwhile.
    if (snapshots.tray) {
        ShowTrayLine(*snapshots.tray);
        for (const std::string& host : snapshots.tray->hosts) CheckOutages(host, OutagesOf(*snapshots.tray, host));
    }
    if (!snapshots.shown) {
        emit refreshed();
        return;
    }
    const HistorySnapshot& s = *snapshots.shown;
    if (!snapshots.tray && !snapshotOfLogs_) ShowTrayLine(s);
    if (snapshotOfLogs_ != showingLogs_) {
        dirty_ = true;  // switched between live and logs meanwhile
        return;
    }
    if (showingLogs_) {
        if (logSource_) logSource_->Update(s);
    } else {
        liveSource_.Update(s);
        for (const std::string& host : s.hosts) CheckOutages(host, OutagesOf(s, host));
    }
    ShowSnapshot(s);
    shown_ = s;
    emit refreshed();
}

void HistoryHub::ShowTrayLine(const HistorySnapshot& s) {
    // A snapshot of a host the session has left since is not the tray's news.
    if (tray_ && s.host == currentHost_) tray_->SetStatusLine(TrayLineFrom(s, running_));
}

void HistoryHub::ShowSnapshot(const HistorySnapshot& s) {
    if (!window_) return;
    const QStringList hosts = ToQStrings(s.hosts);
    const QString current = QString::fromStdString(showingLogs_ ? logsHost_ : currentHost_);
    window_->SetHosts(hosts, current);
    // The figures are those of the snapshot's host; a choice made meanwhile is taken next time.
    window_->SetFigures(FiguresFrom(s, running_ && !showingLogs_));
    window_->SetLedger(LedgerFrom(s, s.host));
    window_->timeline->SetHost(ShownHost());
    window_->timeline->update();
    if (ShownHost() != s.host) dirty_ = true;
}

// --- Logs -------------------------------------------------------------------------------------------

QString HistoryHub::Export(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("png")) {
        if (!window_) return tr("Open the history window to export its timeline.");
        // Encoded first, then saved as the other formats are: never written into the named file.
        QByteArray png;
        QBuffer buffer(&png);
        if (!buffer.open(QIODevice::WriteOnly) || !window_->timeline->grab().save(&buffer, "PNG"))
            return tr("Could not make the image of the timeline.");
        return SaveWholeFile(path, png);
    }
    if (suffix != QLatin1String("csv") && suffix != QLatin1String("json")) {
        return tr("Choose a file name ending in .csv, .json or .png.");
    }
    if (!shown_ || !WindowOnScreen()) RefreshNow();
    if (!shown_) return tr("Nothing to export yet.");
    const std::string text = suffix == QLatin1String("csv") ? history::OutagesCsv(shown_->run, shown_->hosts)
                                                            : history::ReportJson(shown_->run, shown_->hosts) + "\n";
    return SaveWholeFile(path, QByteArray::fromStdString(text));
}

}  // namespace kestrun
