#include "shell/window/Main.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMessageBox>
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

void DefaultWarning(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Warning, QString::fromLatin1(kWarningCaption), text, QMessageBox::Ok, parent);
    box.exec();
}

void DefaultError(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Critical, ApplicationTitle(QCoreApplication::applicationFilePath()), text,
                    QMessageBox::Ok, parent);
    box.exec();
}

std::string ToText(const QString& text) { return text.toStdString(); }
QString FromText(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

bool IsMinimizedSwitch(const QString& argument) {
    return argument.compare(QStringLiteral("/minimized"), Qt::CaseInsensitive) == 0;
}

namespace {
WindowSeams WithWarning(std::function<void(const QString&)> showWarning) {
    WindowSeams seams;
    seams.showWarning = std::move(showWarning);
    return seams;
}
}  // namespace

TfrmMain::TfrmMain(std::function<void(const QString&)> showWarning, QWidget* parent)
    : TfrmMain(WithWarning(std::move(showWarning)), parent) {}

TfrmMain::TfrmMain(WindowSeams seams, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      ShowWarning(std::move(seams.showWarning)),
      ShowError(std::move(seams.showError)),
      seams_(std::move(seams)) {
    if (!ShowWarning) ShowWarning = [this](const QString& text) { DefaultWarning(this, text); };
    if (!ShowError) ShowError = [this](const QString& text) { DefaultError(this, text); };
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
    tiKestrun = new TrayIndicator(this, this);
    tiKestrun->setObjectName(QStringLiteral("tiKestrun"));
    if (seams_.startMinimized) tiKestrun->StartMinimized();
    tiKestrun->Begin();
    History = new HistoryHub(*this, rePing, tiKestrun, seams_.logDirectory, seams_.historyPorts);
    Session = std::make_unique<SessionBridge>(*this, Shared, seams_.resolver, seams_.echoFactory);
    FormCreate();
}

TfrmMain::~TfrmMain() {
    // A window destroyed without a close (tests, or the end of a session of the desktop) still ends
    // its worker before the transcript and the log go.
    Session.reset();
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

void TfrmMain::WriteSettingsToControls(const ControlSettings& s) {
    cbHost->SetItems(s.hosts);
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

ControlSettings TfrmMain::ReadSettingsFromControls() {
    ControlSettings s;
    s.hosts = cbHost->Items();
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
    if (!Log) return;
    Log->SetLimitOptions(ckLogLimit->Checked(), rbLogfilelines->Checked());
    Log->SetLogLimit(edLogFileLimit->value());
}

void TfrmMain::ckPingClick() {
    const bool ticked = ckPing->isChecked();
    Shared.pingChecked.store(ticked);
    if (ticked) {
        // Only between a close's release of the transcript and the end of the program (the retry
        // timer can still land here then): no session starts.
        if (!Lines) return;
        // The worker of an earlier session ends before anything of the new one happens, so none of
        // its lines, log pieces or effects can land in the new session.
        Session->Worker().HardStop();
        SetSettingsEnabled(false);
        PingTotal = edPingNumber->value();
        Shared.pingSent.store(0);
        Shared.pingStop.store(false);
        Lines->Clear();
        rePing->Clear();
        SyncLogOptions();
        try {
            Session->Worker().Start(TakeSessionSettings());
        } catch (const std::exception& error) {
            // No worker could be made (no descriptor or thread left). Nothing may leave a click or
            // timer handler, so this ends like a session ended by an error: pinging stays on with
            // the settings locked, and the transcript says why.
            Lines->Append(error.what());
            RefreshConsole();
        }
    } else {
        SetSettingsEnabled(true);
        tiKestrun->SetImageIndex(TrayImageIdle);
        Shared.pingStop.store(true);
    }
}

void TfrmMain::btMinimizeToTrayClick() { tiKestrun->MinimizeToTray(); }

bool TfrmMain::StartedMinimized() const { return tiKestrun->StartedMinimized(); }

void TfrmMain::LoadSettings() {
    Config = std::make_unique<ConfigIni>(seams_.settingsFile);
    Settings.Load(*Config);
    History->SetThreshold(Settings.outageThreshold);
    History->SetAlert(Settings.alert);
    ControlSettings s;
    s.hosts.clear();
    for (const std::string& host : Settings.hosts) s.hosts << FromText(host);
    s.selectedHost = Settings.selectedHost;
    s.pingNumber = Settings.pingNumber;
    s.limited = Settings.limited;
    s.delay = Settings.delay;
    s.retryInterval = Settings.retryInterval;
    s.log = Settings.log;
    s.loopHosts = Settings.loopHosts;
    s.timeBasedLogging = Settings.timeBasedLogging;
    s.logFileLimit = Settings.logFileLimit;
    s.enableLogLimit = Settings.enableLogLimit;
    // Reading has no side effects, so the values are all read first and then written into the
    // controls in the file's order, which runs their handlers in that order.
    WriteSettingsToControls(s);
}

void TfrmMain::SaveSettings() {
    if (!Config) Config = std::make_unique<ConfigIni>(seams_.settingsFile);
    // The controls give the eleven values; what the window has no control for is saved as loaded.
    const ControlSettings s = ReadSettingsFromControls();
    Settings.hosts.clear();
    for (const QString& host : s.hosts) Settings.hosts.push_back(ToText(host));
    Settings.selectedHost = s.selectedHost;
    Settings.pingNumber = s.pingNumber;
    Settings.limited = s.limited;
    Settings.delay = s.delay;
    Settings.retryInterval = s.retryInterval;
    Settings.log = s.log;
    Settings.loopHosts = s.loopHosts;
    Settings.timeBasedLogging = s.timeBasedLogging;
    Settings.logFileLimit = s.logFileLimit;
    Settings.enableLogLimit = s.enableLogLimit;
    Settings.outageThreshold = History->Threshold();
    Settings.alert = History->AlertOn();
    Settings.Save(*Config);
}

void TfrmMain::FormCreate() {
    FHostIndex = 0;
    LoadSettings();
    Lines = std::make_unique<PingLines>();
    MainHandle = Session.get();
    Log = std::make_unique<PingLog>(seams_.logDirectory, *seams_.logClock, LocaleTimeFormat::FromCurrentLocale());
    InitLogOptionStates();
    SyncLogOptions();  // FLogStartAge and FLogLineCount start at 0 with the log object
    tmLogFile->start();
}

bool TfrmMain::FormClose() {
    // A session on when the close begins is ended by it for good; a "Ping" ticked later, while a
    // refusal is on screen, is the retry timer asking for a new session.
    const bool sessionWasOn = ckPing->Checked();
    tmLogFile->stop();
    Shared.pingStop.store(true);
    if (Session->Worker().Running()) Session->Worker().HardStop();
    if (Lines) {
        // The console keeps what it shows: a close refused below leaves the window open.
        rePing->DetachTranscript();
        Lines.reset();
    }
    try {
        SaveSettings();
    } catch (const ConfigWriteError& error) {
        // The close is cancelled; ConfigIni and the log object stay, and the next close starts
        // again from the first step.
        ShowError(QString::fromStdString(error.what()) + QLatin1Char('.'));
        ResumeAfterRefusedClose(sessionWasOn);
        return false;
    }
    Config->UpdateFile();
    Config.reset();
    Log.reset();
    tiKestrun->SetTerminating();
    return true;
}

void TfrmMain::ResumeAfterRefusedClose(bool closeEndedSession) {
    // The window stays open, so it must work as before: a new transcript for the next session (the
    // console keeps showing the old one's copy until then), rotation by time running again, and a
    // session the close ended shown as ended rather than a ticked "Ping" with nothing behind it.
    Lines = std::make_unique<PingLines>();
    tmLogFile->start();
    if (closeEndedSession) {
        if (ckPing->Checked()) ckPing->SetChecked(false);
    } else if (ckPing->Checked()) {
        // The retry fell due while the refusal was shown and ticked "Ping" when no session could
        // start: it starts now. A retry still armed starts its session when it falls due.
        ckPingClick();
    }
}

void TfrmMain::RefreshConsole() { kestrun::RefreshConsole(*rePing, Lines.get()); }

void TfrmMain::TimerPingTimer() {
    TimerPing->stop();
    ckPing->SetChecked(true);
}

void TfrmMain::tmLogFileTimer() {
    if (!Log) return;
    Log->tmLogFileTimer(ckPing->Checked(), ckLog->Checked());
}

// --- Calls of the session bridge ------------------------------------------------------------------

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
    History->Record(report);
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
        History->CloseWindow();
    } else {
        event->ignore();
    }
}

}  // namespace kestrun
