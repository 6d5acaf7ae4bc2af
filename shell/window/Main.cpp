#include "shell/window/Main.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QAction>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <exception>

#include "settings/ConfigIni.h"
#include "settings/DataDirs.h"
#include "shell/historyview/HistoryHub.h"
#include "log/LogDateTime.h"
#include "log/PingLines.h"
#include "log/PingLog.h"
#include "shell/widgets/WindowPlacement.h"
#include "engine/IcmpEcho.h"
#include "engine/thPing.h"

namespace kestrun {

namespace {

std::string ToText(const QString& text) { return text.toStdString(); }
QString FromText(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

bool IsMinimizedSwitch(const QString& argument) {
    return argument.compare(QStringLiteral("/minimized"), Qt::CaseInsensitive) == 0;
}

TfrmMain::TfrmMain(WindowSeams seams, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      seams_(std::move(seams)) {
    if (!seams_.dialogs) seams_.dialogs = std::make_shared<MessageBoxDialogs>();
    if (!seams_.resolver) seams_.resolver = std::make_shared<SystemResolver>();
    if (!seams_.echoFactory) seams_.echoFactory = std::make_shared<IcmpEchoFactory>();
    if (!seams_.logClock) seams_.logClock = std::make_shared<SystemLogClock>();
    if (seams_.settingsFile.empty()) seams_.settingsFile = settingsFilePath();
    if (seams_.logDirectory.empty()) seams_.logDirectory = dataDirectory(DataKind::Logs);
    setObjectName(QStringLiteral("frmMain"));
    BuildLayout();
    BindHandlers();
    building_ = false;
    // The tray's picture is the idle image from the start; "/minimized" hides the window to the
    // tray before the creation handler runs, and the 5-second re-add starts with it.
    tiKestrun = new TrayIndicator(this, this, seams_.trayHost);
    tiKestrun->setObjectName(QStringLiteral("tiKestrun"));
    if (seams_.startMinimized) tiKestrun->StartMinimized();
    tiKestrun->Begin();
    history_ = new HistoryHub(*this, tiKestrun, seams_.logDirectory, seams_.historyPorts, seams_.desktop);
    WireHistory();
    session_ = std::make_unique<SessionBridge>(static_cast<SessionWindow&>(*this), shared_, seams_.resolver,
                                               seams_.echoFactory);
    FormCreate();
}

TfrmMain::~TfrmMain() {
    // A window destroyed without a close (tests, or the end of a session of the desktop) still ends
    // its worker before the transcript and the log go.
    session_.reset();
}

void TfrmMain::WireHistory() {
    // One action for both ways in: the window's Ctrl+H, and the console menu's last item, which
    // shows the same shortcut.
    auto* history = new QAction(tr("History..."), this);
    history->setObjectName(QStringLiteral("historyAction"));
    history->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    connect(history, &QAction::triggered, history_, &HistoryHub::ShowWindow);
    addAction(history);
    rePing->AddMenuAction(history);
    QCoreApplication::instance()->installEventFilter(this);
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::ShortcutOverride) return false;
    const auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != this) return false;
    if (static_cast<QKeyEvent*>(event)->keyCombination() != QKeyCombination(Qt::CTRL, Qt::Key_H)) return false;
    // Not accepted: no widget claims the key, so the shortcut takes it.
    event->ignore();
    return true;
}

// --- Handlers -------------------------------------------------------------------------------------

void TfrmMain::SpeedButton1Click() { cbHost->AddItem(cbHost->Text()); }

void TfrmMain::SpeedButton2Click() {
    const int index = cbHost->IndexOfIgnoringCase(cbHost->Text());
    if (index < 0) return;
    cbHost->DeleteItem(index);
    // An emptied list leaves the removed host in the entry on purpose.
    if (cbHost->count() > 0) cbHost->SetItemIndex(0);
}

void TfrmMain::btCloseClick() { close(); }

void TfrmMain::WriteSettingsToControls(const AppSettings& s) {
    history_->SetThreshold(s.outageThreshold);
    history_->SetAlert(s.alert);
    QStringList hosts;
    for (const std::string& host : s.hosts) hosts << FromText(host);
    cbHost->SetItems(hosts);
    if (s.selectedHost != cbHost->ItemIndex()) cbHost->SetItemIndex(s.selectedHost);
    FHostIndex = cbHost->ItemIndex();
    edPingNumber->setValue(s.pingNumber);
    rbLimited->SetChecked(s.limited);
    rbUnlimited->SetChecked(!rbLimited->Checked());
    edDelay->setValue(s.delay);
    edRetryPeriod->setValue(s.retryInterval);
    ckLog->SetChecked(s.log);
    ckLoop->SetChecked(s.loopHosts);
    rbTime->SetChecked(s.timeBasedLogging);
    rbLogfilelines->SetChecked(!rbTime->Checked());
    edLogFileLimit->setValue(s.logFileLimit);
    ckLogLimit->SetChecked(s.enableLogLimit);
}

AppSettings TfrmMain::ReadSettingsFromControls(AppSettings s) const {
    s.outageThreshold = history_->Threshold();
    s.alert = history_->AlertOn();
    s.hosts.clear();
    for (const QString& host : cbHost->Items()) s.hosts.push_back(ToText(host));
    s.selectedHost = cbHost->ItemIndex() < 0 ? 0 : cbHost->ItemIndex();
    s.pingNumber = edPingNumber->value();
    s.limited = rbLimited->Checked();
    s.delay = edDelay->value();
    s.retryInterval = edRetryPeriod->value();
    s.log = ckLog->Checked();
    s.loopHosts = ckLoop->Checked();
    s.timeBasedLogging = rbTime->Checked();
    s.logFileLimit = edLogFileLimit->value();
    s.enableLogLimit = ckLogLimit->Checked();
    return s;
}

// --- Pinging, the log, the settings file ---------------------------------------------------------

SessionSettings TfrmMain::TakeSessionSettings() const {
    // The settings group is locked while the session runs, so this copy is what the worker would
    // read from the controls at any moment of the session.
    SessionSettings s;
    s.pingHost = ToText(cbHost->Text());
    for (const QString& host : cbHost->Items()) s.hosts.push_back(ToText(host));
    s.hostIndex = FHostIndex;
    s.pingTotal = PingTotal;
    s.limited = rbLimited->Checked();
    s.delaySeconds = edDelay->value();
    s.retrySeconds = edRetryPeriod->value();
    s.loopHosts = ckLoop->Checked();
    s.log = ckLog->Checked();
    return s;
}

void TfrmMain::SyncLogOptions() {
    if (!log_) return;
    log_->SetLimitOptions(ckLogLimit->Checked(), rbLogfilelines->Checked());
    log_->SetLogLimit(edLogFileLimit->value());
}

void TfrmMain::ckPingClick() {
    const bool ticked = ckPing->isChecked();
    shared_.pingChecked.store(ticked);
    if (ticked) {
        // Only between a close's release of the transcript and the end of the program (the retry
        // timer can still land here then): no session starts.
        if (!lines_) return;
        // The worker of an earlier session ends before anything of the new one happens, so none of
        // its lines, log pieces or effects can land in the new session.
        session_->Worker().HardStop();
        SetSettingsEnabled(false);
        PingTotal = edPingNumber->value();
        shared_.pingSent.store(0);
        shared_.pingStop.store(false);
        lines_->Clear();
        rePing->Clear();
        SyncLogOptions();
        try {
            session_->Worker().Start(TakeSessionSettings());
        } catch (const std::exception& error) {
            // No worker could be made (no descriptor or thread left). Nothing may leave a click or
            // timer handler, so this ends like a session ended by an error: pinging stays on with
            // the settings locked, and the transcript says why.
            lines_->Append(error.what());
            RefreshConsole();
        }
    } else {
        SetSettingsEnabled(true);
        tiKestrun->SetImageIndex(TrayImageIdle);
        shared_.pingStop.store(true);
    }
}

void TfrmMain::btMinimizeToTrayClick() { tiKestrun->MinimizeToTray(); }

bool TfrmMain::StartedMinimized() const { return tiKestrun->StartedMinimized(); }

void TfrmMain::LoadSettings() {
    config_ = std::make_unique<ConfigIni>(seams_.settingsFile);
    settings_.Load(*config_);
    // Reading has no side effects, so the values are all read first and then written into the
    // controls in the file's order, which runs their handlers in that order.
    WriteSettingsToControls(settings_);
}

void TfrmMain::SaveSettings() {
    if (!config_) config_ = std::make_unique<ConfigIni>(seams_.settingsFile);
    settings_ = ReadSettingsFromControls(settings_);
    settings_.Save(*config_);
}

void TfrmMain::FormCreate() {
    FHostIndex = 0;
    LoadSettings();
    // The history folder sits where the logs go; it opens in the background.
    history_->OpenHistoryFiles(seams_.logDirectory / "history", settings_.keepDays);
    lines_ = std::make_unique<PingLines>();
    log_ = std::make_unique<PingLog>(seams_.logDirectory, *seams_.logClock, LocaleTimeFormat::FromCurrentLocale());
    InitLogOptionStates();
    SyncLogOptions();  // FLogStartAge and FLogLineCount start at 0 with the log object
    tmLogFile->start();
}

bool TfrmMain::FormClose() {
    // A session on when the close begins is ended by it for good; a "Ping" ticked later, while a
    // refusal is on screen, is the retry timer asking for a new session.
    const bool sessionWasOn = ckPing->Checked();
    tmLogFile->stop();
    shared_.pingStop.store(true);
    if (session_->Worker().Running()) session_->Worker().HardStop();
    if (lines_) {
        // The console keeps what it shows: a close refused below leaves the window open.
        rePing->DetachTranscript();
        lines_.reset();
    }
    try {
        SaveSettings();
    } catch (const ConfigWriteError& error) {
        // The close is cancelled; ConfigIni and the log object stay, and the next close starts
        // again from the first step.
        seams_.dialogs->Error(this, QString::fromStdString(error.what()) + QLatin1Char('.'));
        ResumeAfterRefusedClose(sessionWasOn);
        return false;
    }
    config_->UpdateFile();
    config_.reset();
    log_.reset();
    tiKestrun->SetTerminating();
    return true;
}

void TfrmMain::ResumeAfterRefusedClose(bool closeEndedSession) {
    // The window stays open, so it must work as before: a new transcript for the next session (the
    // console keeps showing the old one's copy until then), rotation by time running again, and a
    // session the close ended shown as ended rather than a ticked "Ping" with nothing behind it.
    lines_ = std::make_unique<PingLines>();
    tmLogFile->start();
    if (closeEndedSession) {
        if (ckPing->Checked()) ckPing->SetChecked(false);
    } else if (ckPing->Checked()) {
        // The retry fell due while the refusal was shown and ticked "Ping" when no session could
        // start: it starts now. A retry still armed starts its session when it falls due.
        ckPingClick();
    }
}

void TfrmMain::RefreshConsole() { kestrun::RefreshConsole(*rePing, lines_.get()); }

void TfrmMain::TimerPingTimer() {
    TimerPing->stop();
    ckPing->SetChecked(true);
}

void TfrmMain::tmLogFileTimer() {
    if (!log_) return;
    log_->tmLogFileTimer(ckPing->Checked(), ckLog->Checked());
}

// --- Calls of the session bridge ------------------------------------------------------------------

void TfrmMain::AddPingLine(const std::string& line, const std::atomic<bool>& current) {
    // The worker is ended before the transcript is released, so it is there whenever this runs.
    lines_->Append(line, current);
}

void TfrmMain::LogPingLine(const std::string& line, const std::atomic<bool>& current) {
    log_->LogPingLine(line, current);
}

void TfrmMain::SelectHost(int index) {
    cbHost->SetItemIndex(index);
    FHostIndex = static_cast<std::int32_t>(index);
}

void TfrmMain::UncheckPing() { ckPing->SetChecked(false); }

void TfrmMain::ArmRetry(int milliseconds) {
    // Re-arming restarts the full interval, also when the timer was armed already.
    TimerPing->stop();
    TimerPing->setInterval(milliseconds);
    TimerPing->start();
}

void TfrmMain::ApplySessionEvent(const SessionEvent& report) {
    if (const auto image = TrayImageFor(report)) tiKestrun->SetImageIndex(*image);
    history_->Record(report);
}

// --- Window events --------------------------------------------------------------------------------

void TfrmMain::showEvent(QShowEvent* event) {
    if (!shownOnce_ && !event->spontaneous()) {
        shownOnce_ = true;
        if (const QScreen* s = screen()) {
            PlaceAtFirstShow(*this, s->availableGeometry());
        }
    }
    QWidget::showEvent(event);
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    if (FormClose()) {
        event->accept();
        history_->CloseWindow();
    } else {
        event->ignore();
    }
}

}  // namespace kestrun
