#include "Main.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>

#include <cmath>
#include <exception>
#include <initializer_list>

#include "ConfigIni.h"
#include "DataDirs.h"
#include "HistoryHub.h"
#include "LogDateTime.h"
#include "PingLines.h"
#include "PingLog.h"
#include "PingRefresh.h"
#include "icmp_echo.h"
#include "thPing.h"

namespace kestrun {

namespace {

// "MS Sans Serif" is not on Linux desktops; the fallbacks are sans-serifs of close width, the
// narrower ones first so the captions fit the bounds they were laid out for.
QFont DesignFont(int pixelHeight) {
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("Arial"), QStringLiteral("Nimbus Sans"),
                      QStringLiteral("Helvetica"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(pixelHeight);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

template <typename W>
W* Place(W* widget, const char* name, int left, int top, int width, int height) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const char* text, int left, int top, int width,
                  int height) {
    auto* label = Place(new QLabel(QString::fromLatin1(text), parent), name, left, top, width, height);
    label->setFocusPolicy(Qt::NoFocus);
    return label;
}

Spinner* MakeSpinner(QWidget* parent, const char* name, int left, int top, int width, int height, int min,
                     int max, int value, const char* hint) {
    auto* spinner = Place(new Spinner(parent), name, left, top, width, height);
    spinner->setRange(min, max);
    spinner->setValue(value);
    spinner->setToolTip(QString::fromLatin1(hint));
    return spinner;
}

// Check boxes and radio buttons laid out for a 13-pixel indicator with a 4-pixel gap before the
// caption; the usual Qt styles use a larger indicator and gap, which would cut the captions.
class CompactIndicatorStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        switch (metric) {
            case PM_IndicatorWidth:
            case PM_IndicatorHeight:
            case PM_ExclusiveIndicatorWidth:
            case PM_ExclusiveIndicatorHeight:
                return 13;
            case PM_CheckBoxLabelSpacing:
            case PM_RadioButtonLabelSpacing:
                return 4;
            default:
                return QProxyStyle::pixelMetric(metric, option, widget);
        }
    }
};

void DefaultWarning(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Kestrun"), text, QMessageBox::Ok, parent);
    box.exec();
}

void DefaultError(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Critical, ApplicationTitle(QCoreApplication::applicationFilePath()), text,
                    QMessageBox::Ok, parent);
    box.exec();
}

// Every effect of a worker other than the refresh travels as one of these, posted to the window
// like WM_PINGREFRESH so that all of them keep the order in which the worker issued them.
const QEvent::Type SessionEffectEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class EffectEvent : public QEvent {
public:
    EffectEvent(WorkerTicketPtr ticket, Effect effect)
        : QEvent(SessionEffectEvent), ticket(std::move(ticket)), effect(effect) {}
    WorkerTicketPtr ticket;
    Effect effect;
};

// A worker's session events travel the same way, so they keep their place among its effects.
const QEvent::Type SessionReportEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class ReportEvent : public QEvent {
public:
    ReportEvent(WorkerTicketPtr ticket, SessionEvent report)
        : QEvent(SessionReportEvent), ticket(std::move(ticket)), report(std::move(report)) {}
    WorkerTicketPtr ticket;
    SessionEvent report;
};

std::string ToText(const QString& text) { return text.toStdString(); }
QString FromText(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

bool IsMinimizedSwitch(const QString& argument) {
    return argument.compare(QStringLiteral("/minimized"), Qt::CaseInsensitive) == 0;
}

bool OwnEnabled(const QWidget* control) { return !control->testAttribute(Qt::WA_ForceDisabled); }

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
    if (seams_.startMinimized) tiKestrun->StartMinimized();
    tiKestrun->Begin();
    History = new HistoryHub(*this, rePing, tiKestrun, seams_.logDirectory);
    Worker = std::make_unique<thPing>(*this, Shared, seams_.resolver, seams_.echoFactory);
    FormCreate();
}

TfrmMain::~TfrmMain() {
    // A window destroyed without a close (tests, or the end of a session of the desktop) still ends
    // its worker before the transcript and the log go.
    if (Worker) Worker->HardStop();
    Worker.reset();
}

void TfrmMain::BuildLayout() {
    setWindowTitle(QString::fromLatin1(kWindowCaption));
    setFixedSize(ClientWidth, ClientHeight);
    setFont(DesignFont(11));
    // The Window role is Qt's button-face colour.
    setAutoFillBackground(true);

    // Bounds are those of the design, except where the Linux fallback font (Arial metrics at
    // 11 px) is a few pixels wider than the original and would cut a caption: laHost +1,
    // rbLimited +1, laPingNumber +4, Label1 +4, laRetry +6, ckLog +1, ckLogLimit +1,
    // laLogFileLimit +6, and RzURLLabel1 +18 (kept centred under the buttons) for the address.
    // Children are created in their tab order within each parent.
    CreateConsole();

    ckPing = Place(new CheckBox(QStringLiteral("Ping"), this), "ckPing", 24, 268, 49, 17);

    gbSettings = Place(new GroupBox(QStringLiteral("Settings"), this), "gbSettings", 23, 288, 545, 263);
    QWidget* gb = gbSettings;
    laHost = MakeLabel(gb, "laHost", "Host:", 8, 30, 26, 13);
    cbHost = Place(new HostComboBox(gb), "cbHost", 39, 26, 121, 21);
    cbHost->setEditText(QString::fromLatin1(kDefaultHostName));
    const QFont speedFont = DesignFont(19);
    SpeedButton1 = Place(new QToolButton(gb), "SpeedButton1", 165, 25, 23, 22);
    SpeedButton2 = Place(new QToolButton(gb), "SpeedButton2", 192, 25, 23, 22);
    for (auto [button, text] : {std::pair{SpeedButton1, "+"}, std::pair{SpeedButton2, "-"}}) {
        button->setText(QString::fromLatin1(text));
        button->setFont(speedFont);
        button->setFocusPolicy(Qt::NoFocus);
    }
    rbLimited = Place(new RadioButton(QStringLiteral("Limited ping"), gb), "rbLimited", 240, 28, 78, 17);
    rbLimited->setChecked(true);
    laPingNumber = MakeLabel(gb, "laPingNumber", "Number of pings:", 325, 10, 84, 13);
    edPingNumber = MakeSpinner(gb, "edPingNumber", 325, 27, 89, 21, 1, 100000, 4,
                               "Number of pings to be sent to the host.");
    rbUnlimited = Place(new RadioButton(QStringLiteral("Ping forever"), gb), "rbUnlimited", 458, 28, 78, 17);
    Label1 = MakeLabel(gb, "Label1", "Delay between pings (sec):", 39, 58, 132, 13);
    edDelay = MakeSpinner(gb, "edDelay", 39, 77, 133, 21, 1, 3600, 1,
                          "Time interval or delay time between pings in seconds.");
    laRetry = MakeLabel(gb, "laRetry", "Retry after (sec) if failed:", 212, 58, 120, 13);
    edRetryPeriod = MakeSpinner(gb, "edRetryPeriod", 212, 77, 119, 21, 1, 100000, 10,
                                "If pinging was failed, retry after this time interval.");
    ckLoop = Place(new CheckBox(QStringLiteral("Loop hosts"), gb), "ckLoop", 39, 113, 74, 17);
    ckLog = Place(new CheckBox(QStringLiteral("Save ping data in a log file"), gb), "ckLog", 39, 139, 148, 17);
    ckLogLimit = Place(new CheckBox(QStringLiteral("Limit log file"), gb), "ckLogLimit", 39, 166, 77, 17);

    panLog = Place(new GroupBox(QStringLiteral("Limit log settings"), gb), "panLog", 39, 190, 354, 60);
    QWidget* pan = panLog;
    laLogFileLimit = MakeLabel(pan, "laLogFileLimit", "Log file limit (Seconds)", 222, 9, 111, 13);
    rbTime = Place(new RadioButton(QStringLiteral("Time interval"), pan), "rbTime", 20, 27, 89, 17);
    rbTime->setChecked(true);
    rbLogfilelines = Place(new RadioButton(QStringLiteral("Number of lines"), pan), "rbLogfilelines", 117, 27, 97, 17);
    edLogFileLimit = Place(new NumericEdit(pan), "edLogFileLimit", 222, 26, 112, 21);
    edLogFileLimit->setRange(1, 1);
    edLogFileLimit->setValue(1);
    for (QWidget* w : {static_cast<QWidget*>(laLogFileLimit), static_cast<QWidget*>(rbTime),
                       static_cast<QWidget*>(rbLogfilelines), static_cast<QWidget*>(edLogFileLimit)}) {
        w->setEnabled(false);
    }
    panLog->setEnabled(false);

    btClose = Place(new QPushButton(QStringLiteral("Close"), this), "btClose", 160, 564, 112, 25);
    btMinimizeToTray =
        Place(new QPushButton(QStringLiteral("Minimize to tray"), this), "btMinimizeToTray", 319, 564, 112, 25);
    for (QPushButton* button : {btClose, btMinimizeToTray}) button->setAutoDefault(false);

    RzURLLabel1 = Place(new LinkLabel(this), "RzURLLabel1", 149, 600, 295, 13);
    QFont linkFont = DesignFont(11);
    linkFont.setUnderline(true);
    RzURLLabel1->setFont(linkFont);
    RzURLLabel1->setText(QStringLiteral("Visit our web site for more products: ") + QString::fromLatin1(kMakerWebAddress));
    RzURLLabel1->setUrl(QUrl(QString::fromLatin1(kMakerWebAddress)));

    // Tab order: the window's own controls, with each group's children in their order inside it.
    const QList<QWidget*> tabChain{ckPing,        cbHost,        rbLimited,      edPingNumber,
                                   rbUnlimited,   edDelay,       edRetryPeriod,  ckLoop,
                                   ckLog,         ckLogLimit,    rbTime,         rbLogfilelines,
                                   edLogFileLimit, btClose,      btMinimizeToTray};
    for (qsizetype i = 1; i < tabChain.size(); ++i) setTabOrder(tabChain[i - 1], tabChain[i]);

    // One exclusive group per parent: Qt's auto-exclusivity alone would make the ping-mode buttons
    // and the log-limit buttons, nested inside gbSettings, one single group.
    for (auto [first, second] : {std::pair{rbLimited, rbUnlimited}, std::pair{rbTime, rbLogfilelines}}) {
        auto* buttons = new QButtonGroup(first->parentWidget());
        buttons->addButton(first);
        buttons->addButton(second);
    }

    // Made last so it is released after every control that uses it.
    auto* indicatorStyle = new CompactIndicatorStyle;
    indicatorStyle->setParent(this);
    for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{
             ckPing, rbLimited, rbUnlimited, ckLoop, ckLog, ckLogLimit, rbTime, rbLogfilelines}) {
        button->setStyle(indicatorStyle);
    }

    TimerPing = new QTimer(this);
    TimerPing->setObjectName(QStringLiteral("TimerPing"));
    TimerPing->setSingleShot(false);  // TimerPingTimer disarms it itself, as the retry expects
    // A coarse timer may fire up to 5% early (half a second of a 10-second retry); the retry is
    // due a full interval after it was armed.
    TimerPing->setTimerType(Qt::PreciseTimer);
    tmLogFile = new QTimer(this);
    tmLogFile->setObjectName(QStringLiteral("tmLogFile"));
    tmLogFile->setInterval(1000);
}

void TfrmMain::CreateConsole() {
    rePing = Place(new ConsoleView(this), "rePing", 23, 22, 545, 241);
    // First in the tab order but no tab stop: reached by clicking only.
    if (rePing->focusPolicy() & Qt::TabFocus) rePing->setFocusPolicy(Qt::ClickFocus);
}

void TfrmMain::BindHandlers() {
    // Each binding checks building_, so that a handler can never run on a layout half made.
    auto bind = [this](auto* sender, auto signal, void (TfrmMain::*handler)()) {
        connect(sender, signal, this, [this, handler] {
            if (!building_) (this->*handler)();
        });
    };
    bind(ckPing, &CheckBox::Click, &TfrmMain::ckPingClick);
    bind(SpeedButton1, &QToolButton::clicked, &TfrmMain::SpeedButton1Click);
    bind(SpeedButton2, &QToolButton::clicked, &TfrmMain::SpeedButton2Click);
    bind(rbLimited, &RadioButton::Click, &TfrmMain::rbLimitedClick);
    bind(rbUnlimited, &RadioButton::Click, &TfrmMain::rbUnlimitedClick);
    bind(ckLog, &CheckBox::Click, &TfrmMain::ckLogClick);
    bind(ckLogLimit, &CheckBox::Click, &TfrmMain::ckLogLimitClick);
    bind(rbTime, &RadioButton::Click, &TfrmMain::rbTimeClick);
    bind(rbLogfilelines, &RadioButton::Click, &TfrmMain::rbLogfilelinesClick);
    bind(edLogFileLimit, &NumericEdit::Change, &TfrmMain::edLogFileLimitChange);
    bind(btClose, &QPushButton::clicked, &TfrmMain::btCloseClick);
    bind(btMinimizeToTray, &QPushButton::clicked, &TfrmMain::btMinimizeToTrayClick);
    bind(TimerPing, &QTimer::timeout, &TfrmMain::TimerPingTimer);
    bind(tmLogFile, &QTimer::timeout, &TfrmMain::tmLogFileTimer);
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

void TfrmMain::rbLimitedClick() {
    laPingNumber->setEnabled(true);
    edPingNumber->setEnabled(true);
}

void TfrmMain::rbUnlimitedClick() {
    laPingNumber->setEnabled(false);
    edPingNumber->setEnabled(false);
}

void TfrmMain::SetPanLogChildrenEnabled(bool enabled) {
    laLogFileLimit->setEnabled(enabled);
    rbTime->setEnabled(enabled);
    rbLogfilelines->setEnabled(enabled);
    edLogFileLimit->setEnabled(enabled);
}

void TfrmMain::ckLogClick() {
    // The worker reads the box after every line; it can change while a stopped session still has
    // its statistics to write.
    Shared.logChecked.store(ckLog->isChecked());
    // panLog's own state is ckLogLimitClick's alone: ticking the log may leave enabled controls
    // inside a disabled group.
    const bool s = ckLog->isChecked();
    SetPanLogChildrenEnabled(s);
    ckLogLimit->setEnabled(s);
}

void TfrmMain::ckLogLimitClick() {
    const bool s = ckLogLimit->isChecked();
    panLog->setEnabled(s);
    SetPanLogChildrenEnabled(s);
    SyncLogOptions();
}

void TfrmMain::rbTimeClick() {
    laLogFileLimit->setText(QStringLiteral("Log file limit (Seconds)"));
    SyncLogOptions();
}

void TfrmMain::rbLogfilelinesClick() {
    laLogFileLimit->setText(QStringLiteral("Log file limit (Lines)"));
    SyncLogOptions();
}

void TfrmMain::edLogFileLimitChange() {
    if (edLogFileLimit->value() == 0) {
        ShowWarning(QString::fromLatin1(kLogLimitZeroWarning));
        // Changes the text to 1, which runs this handler once more, nested.
        edLogFileLimit->setValue(1);
    }
    SyncLogOptions();
}

void TfrmMain::btCloseClick() { close(); }

void TfrmMain::SetSettingsEnabled(bool enabled) {
    // The rules of the ping mode and the log options are deliberately not applied again on
    // unlocking: the next click on those controls does that.
    gbSettings->setEnabled(enabled);
    for (QWidget* w : std::initializer_list<QWidget*>{
             laHost, cbHost, SpeedButton1, SpeedButton2, rbLimited, laPingNumber, edPingNumber, rbUnlimited,
             Label1, edDelay, laRetry, edRetryPeriod, ckLoop, ckLog, ckLogLimit, panLog}) {
        w->setEnabled(enabled);
    }
}

void TfrmMain::InitLogOptionStates() {
    SetPanLogChildrenEnabled(ckLog->isChecked());
    if (ckLog->isChecked()) {
        SetPanLogChildrenEnabled(ckLogLimit->isChecked());
    } else {
        SetPanLogChildrenEnabled(false);
        ckLogLimit->setEnabled(false);
    }
}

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
        Worker->HardStop();
        SetSettingsEnabled(false);
        PingTotal = edPingNumber->value();
        Shared.pingSent.store(0);
        Shared.pingStop.store(false);
        Lines->Clear();
        rePing->Clear();
        SyncLogOptions();
        try {
            Worker->Start(TakeSessionSettings());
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
    MainHandle = this;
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
    if (Worker->Running()) Worker->HardStop();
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

// --- The session's way into the window ------------------------------------------------------------

void TfrmMain::AddPingLine(const std::string& line, const std::atomic<bool>& current) {
    // The worker is ended before the transcript is released, so it is there whenever this runs.
    Lines->Append(line, current);
}

void TfrmMain::LogPingLine(const std::string& line, const std::atomic<bool>& current) {
    Log->LogPingLine(line, current);
}

void TfrmMain::PostEffect(WorkerTicketPtr ticket, Effect effect) {
    // Posted, never sent: the worker does not wait for the window. Qt drops the posted events of a
    // receiver that is destroyed, so nothing reaches a window that no longer exists.
    if (effect.kind == EffectKind::Refresh) {
        PostPingRefresh(this, std::move(ticket));
    } else {
        QCoreApplication::postEvent(this, new EffectEvent(std::move(ticket), effect));
    }
}

void TfrmMain::ApplyEffect(const Effect& effect) {
    switch (effect.kind) {
        case EffectKind::SelectHost:
            cbHost->SetItemIndex(static_cast<int>(effect.value));
            FHostIndex = static_cast<std::int32_t>(effect.value);
            break;
        case EffectKind::Refresh:
            WMPingRefresh();
            break;
        case EffectKind::UncheckPing:
            ckPing->SetChecked(false);
            break;
        case EffectKind::ArmRetry:
            // Re-arming restarts the full interval, also when the timer was armed already.
            TimerPing->stop();
            TimerPing->setInterval(static_cast<int>(effect.value));
            TimerPing->start();
            break;
        case EffectKind::Terminate:
            thPingTerminate();
            break;
    }
}

void TfrmMain::PostSessionEvent(const WorkerTicketPtr& ticket, const SessionEvent& report) {
    if (!ticket->Current()) return;
    QCoreApplication::postEvent(this, new ReportEvent(ticket, report));
}

void TfrmMain::ApplySessionEvent(const SessionEvent& report) {
    if (const auto image = TrayImageFor(report)) tiKestrun->SetImageIndex(*image);
    History->Record(report);
}

bool TfrmMain::event(QEvent* event) {
    if (event->type() == WM_PINGREFRESH) {
        const auto* refresh = static_cast<PingRefreshEvent*>(event);
        Worker->Deliver(refresh->Ticket(), Effect{EffectKind::Refresh});
        return true;
    }
    if (event->type() == SessionEffectEvent) {
        const auto* posted = static_cast<EffectEvent*>(event);
        Worker->Deliver(posted->ticket, posted->effect);
        return true;
    }
    if (event->type() == SessionReportEvent) {
        const auto* posted = static_cast<ReportEvent*>(event);
        if (posted->ticket->Current()) ApplySessionEvent(posted->report);
        return true;
    }
    return QWidget::event(event);
}

// --- Window events --------------------------------------------------------------------------------

void TfrmMain::showEvent(QShowEvent* event) {
    if (!shownOnce_ && !event->spontaneous()) {
        shownOnce_ = true;
        if (const QScreen* s = screen()) {
            // move() places the outer frame where the platform knows it, so centre that.
            const QRect area = s->availableGeometry();
            const QSize outer = frameGeometry().size();
            move(area.center() - QPoint(outer.width() / 2, outer.height() / 2));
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
