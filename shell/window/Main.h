#pragma once

#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "settings/AppSettings.h"
#include "shell/widgets/CheckControls.h"
#include "shell/console/ConsoleView.h"
#include "shell/widgets/GroupBox.h"
#include "shell/widgets/HostComboBox.h"
#include "shell/widgets/LinkLabel.h"
#include "shell/widgets/NumericEdit.h"
#include "shell/ProgramTexts.h"
#include "shell/widgets/Spinner.h"
#include "settings/SettingsKeys.h"
#include "shell/tray/TrayIndicator.h"
#include "engine/EchoService.h"
#include "engine/Resolver.h"
#include "shell/window/SessionBridge.h"
#include "engine/SessionPort.h"

class QCloseEvent;
class QEvent;
class QLabel;
class QPushButton;
class QTimer;
class QToolButton;

namespace kestrun {

class ConfigIni;
class HistoryHub;
class HistoryHubPorts;
class LogClock;
class PingLines;
class PingLog;

// The host shown in the host box before any settings are loaded, and the default host list.
inline constexpr const char* kDefaultHostName = settings::DefaultHostName.data();

// The eleven values the settings file holds, in the order they are written into the controls.
// Defaults are those of a missing file.
struct ControlSettings {
    QStringList hosts{QString::fromLatin1(kDefaultHostName)};
    int selectedHost = settings::fallback::SelectedHost;
    int pingNumber = settings::fallback::PingNumber;
    bool limited = settings::fallback::Limited;
    int delay = settings::fallback::Delay;
    int retryInterval = settings::fallback::RetryInterval;
    bool log = settings::fallback::Log;
    bool loopHosts = settings::fallback::LoopHosts;
    bool timeBasedLogging = settings::fallback::TimeBasedLogging;
    int logFileLimit = settings::fallback::LogFileLimit;
    bool enableLogLimit = settings::fallback::EnableLogLimit;
};

// What the window takes from outside: where its files are, how it looks names up and sends echo
// requests, how it shows its two message boxes, and the "/minimized" switch. Empty members mean
// the real thing; tests replace them.
struct WindowSeams {
    std::function<void(const QString&)> showWarning;  // the modal warning with one OK button
    std::function<void(const QString&)> showError;    // the error box of a refused settings write
    std::filesystem::path settingsFile;               // default: settingsFilePath()
    std::filesystem::path logDirectory;               // default: dataDirectory(DataKind::Logs)
    std::shared_ptr<HostResolver> resolver;           // default: SystemResolver
    std::shared_ptr<EchoServiceFactory> echoFactory;  // default: IcmpEchoFactory
    std::shared_ptr<LogClock> logClock;               // default: SystemLogClock
    std::shared_ptr<HistoryHubPorts> historyPorts;    // default: DesktopHistoryPorts
    bool startMinimized = false;                      // "/minimized" was given
};

// True when an argument asks for the start hidden in the tray: equal to "/minimized" ignoring case.
bool IsMinimizedSwitch(const QString& argument);

// The main window frmMain. Controls carry the names of the window's design, as object names too.
// Setting a control's state in code runs the same handler as a user's change: a check box's click
// handler on any change, a radio button's only when it becomes checked, edLogFileLimitChange on any
// change of the entry's text. While the layout is built no handler runs.
//
// The window starts and stops the session; its SessionBridge owns the worker and turns what the
// worker posts into calls on the window.
class TfrmMain : public QWidget {
    Q_OBJECT
public:
    static constexpr int ClientWidth = 591;
    static constexpr int ClientHeight = 627;

    // `showWarning` replaces the modal warning box (tests pass one so nothing blocks); it is in
    // force already while FormCreate loads the settings.
    explicit TfrmMain(WindowSeams seams = {}, QWidget* parent = nullptr);
    explicit TfrmMain(std::function<void(const QString&)> showWarning, QWidget* parent = nullptr);
    ~TfrmMain() override;

    // --- Fields ---------------------------------------------------------------------------------
    std::int32_t FHostIndex = 0;  // the host list index of the last looped (or loaded) host

    // Shows a modal warning with one OK button. Replaceable.
    std::function<void(const QString&)> ShowWarning;
    // Shows the error box of a refused settings write. Replaceable.
    std::function<void(const QString&)> ShowError;

    // --- Shared with the session worker ----------------------------------------------------------
    SessionShared Shared;  // PingStop, ckPing's state, PingSent
    std::int32_t PingTotal = 0;
    std::unique_ptr<PingLines> Lines;   // the transcript PingLines; null once released
    std::unique_ptr<ConfigIni> Config;  // the settings object ConfigIni, from load to save
    AppSettings Settings;               // the file's values as loaded; the controls' eleven on save
    // FLogFile with its count and start stamp, and the one copy of the log limit options (FLogLimit,
    // ckLogLimit, rbLogfilelines) beside their controls, kept by SyncLogOptions.
    std::unique_ptr<PingLog> Log;
    QObject* MainHandle = nullptr;  // target of WM_PINGREFRESH: the session bridge
    // The session's owner with the thread component thPing; it ends the worker before the
    // transcript and the log above can go.
    std::unique_ptr<SessionBridge> Session;
    HistoryHub* History = nullptr;  // opens the history window (Ctrl+H), alerts, tray status

    // --- Handlers of the controls ---------------------------------------------------------------
    void SpeedButton1Click();
    void SpeedButton2Click();
    void rbLimitedClick();
    void rbUnlimitedClick();
    void ckLogClick();
    void ckLogLimitClick();
    void rbTimeClick();
    void rbLogfilelinesClick();
    void edLogFileLimitChange();
    void btCloseClick();

    // The settings lock while pinging is on: gbSettings and its 16 direct children. Unlocking
    // enables all of them without applying the enabling rules again; panLog's children are left
    // alone.
    void SetSettingsEnabled(bool enabled);
    // The closing enabling pass of the log options at start-up.
    void InitLogOptionStates();

    // Writes the eleven settings into the controls in the order of the settings file, so each
    // control's handler runs as a user's change would; FHostIndex follows the loaded selection.
    void WriteSettingsToControls(const ControlSettings& settings);
    // The eleven values as the controls hold them now (what the close saves).
    ControlSettings ReadSettingsFromControls();

    // --- Hooks of the session, the log, the tray and the settings file --------------------------
    // Start (ticked): end an earlier worker, lock the settings, reset the session's counters, empty
    // the transcript and the console, start a worker. Stop (unticked): unlock the settings, show the
    // idle tray image, set PingStop; a running worker finishes its request or delay first.
    void ckPingClick();
    // Whether "/minimized" left the window hidden in the tray at start-up (main shows it if not).
    bool StartedMinimized() const;
    // Hides the window to the notification area through the tray indicator.
    void btMinimizeToTrayClick();
    // Creation: FHostIndex := 0, load the settings file into the controls, then the transcript,
    // the window handle and the first log file object, then InitLogOptionStates and
    // FLogStartAge := 0; last, the log timer starts.
    void FormCreate();
    // Close: stop tmLogFile, set PingStop, end a running worker at once, release the transcript,
    // save the settings (refusing the close when that fails), release the log file object.
    // Returns whether the close may go on; when it may not, the window is made to work again
    // (ResumeAfterRefusedClose).
    bool FormClose();
    // After a refused close: a new transcript, the log timer running again, "Ping" unticked when
    // the close ended a session, and the session of a retry that fell due meanwhile started.
    void ResumeAfterRefusedClose(bool closeEndedSession);
    // WM_PINGREFRESH: copy the transcript into the console and scroll to its end.
    void RefreshConsole();
    void WMPingRefresh() { RefreshConsole(); }
    // The end handler of a session: the last refresh.
    void thPingTerminate() { RefreshConsole(); }
    // Loads the settings file into the controls (at start, before the transcript and the log exist);
    // saves them at close, after the session has ended, throwing ConfigWriteError when a write is
    // refused.
    void LoadSettings();
    void SaveSettings();

    // --- Calls of the session bridge, on the UI thread, for a current worker ---------------------
    // The session walked to host list item `index` (loop hosts).
    void SelectHost(int index);
    void UncheckPing();
    // Arms the retry timer for `milliseconds`; re-arming restarts the full interval.
    void ArmRetry(int milliseconds);
    // The tray shows the outcome of a session event.
    void ApplySessionEvent(const SessionEvent& event);
    // The retry timer fired: disarm it and tick "Ping", which starts a new session.
    void TimerPingTimer();
    // Once a second: start a new log file when the current one spans the limit in seconds.
    void tmLogFileTimer();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // --- Controls (tests find them by their object names) ------------------------------------------
    // The console pane (made by CreateConsole()).
    ConsoleView* rePing = nullptr;
    CheckBox* ckPing = nullptr;
    GroupBox* gbSettings = nullptr;
    QPushButton* btClose = nullptr;
    QPushButton* btMinimizeToTray = nullptr;
    LinkLabel* RzURLLabel1 = nullptr;

    // Inside gbSettings (its 16 direct children).
    QLabel* laHost = nullptr;
    HostComboBox* cbHost = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QToolButton* SpeedButton2 = nullptr;
    RadioButton* rbLimited = nullptr;
    QLabel* laPingNumber = nullptr;
    Spinner* edPingNumber = nullptr;
    RadioButton* rbUnlimited = nullptr;
    QLabel* Label1 = nullptr;
    Spinner* edDelay = nullptr;
    QLabel* laRetry = nullptr;
    Spinner* edRetryPeriod = nullptr;
    CheckBox* ckLoop = nullptr;
    CheckBox* ckLog = nullptr;
    CheckBox* ckLogLimit = nullptr;
    GroupBox* panLog = nullptr;

    // Inside panLog.
    QLabel* laLogFileLimit = nullptr;
    RadioButton* rbTime = nullptr;
    RadioButton* rbLogfilelines = nullptr;
    NumericEdit* edLogFileLimit = nullptr;

    // Non-visual components, named like the controls.
    QTimer* TimerPing = nullptr;  // the one-shot retry timer; disarmed at start
    QTimer* tmLogFile = nullptr;  // renewal of the log file by time; armed, every 1000 ms

    TrayIndicator* tiKestrun = nullptr;  // the tray icon with the image list imglstPingColor

    void BuildLayout();
    void CreateConsole();
    void BindHandlers();
    void SetPanLogChildrenEnabled(bool enabled);

    SessionSettings TakeSessionSettings() const;
    // Hands the log limit options from their controls to the log object.
    void SyncLogOptions();

    WindowSeams seams_;
    bool building_ = true;  // the layout is being built: no handler runs
    bool shownOnce_ = false;
};

}  // namespace kestrun
