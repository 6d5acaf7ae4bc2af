#pragma once

#include <QStringList>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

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
#include "shell/alerts/OutageAlert.h"
#include "shell/tray/TrayIndicator.h"
#include "engine/EchoService.h"
#include "engine/Resolver.h"
#include "shell/window/Dialogs.h"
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

// What the window takes from outside: where its files are, how it looks names up and sends echo
// requests, how it shows its two message boxes, whether the desktop has a tray, how it puts
// alerts on the desktop, and the "/minimized" switch. Empty members mean the real thing; tests
// give their own.
struct WindowSeams {
    std::shared_ptr<Dialogs> dialogs;                 // default: MessageBoxDialogs
    std::filesystem::path settingsFile;               // default: settingsFilePath()
    std::filesystem::path logDirectory;               // default: dataDirectory(DataKind::Logs)
    std::shared_ptr<HostResolver> resolver;           // default: SystemResolver
    std::shared_ptr<EchoServiceFactory> echoFactory;  // default: IcmpEchoFactory
    std::shared_ptr<LogClock> logClock;               // default: SystemLogClock
    std::shared_ptr<HistoryHubPorts> historyPorts;    // default: DesktopHistoryPorts
    std::shared_ptr<const TrayHost> trayHost;         // default: SystemTrayHost
    std::shared_ptr<DesktopNotifier> desktop;         // default: DesktopNotifications on the session bus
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
// worker posts into calls on the window (SessionWindow). The window also wires the two ways to the
// history window, Ctrl+H and "History..." in the console's menu, to its HistoryHub.
class TfrmMain : public QWidget, private SessionWindow {
    Q_OBJECT
public:
    static constexpr int ClientWidth = 591;
    static constexpr int ClientHeight = 627;

    // The window is created whole: the settings file is loaded into the controls (FormCreate), with
    // the seams' message boxes in force already.
    explicit TfrmMain(WindowSeams seams = {}, QWidget* parent = nullptr);
    ~TfrmMain() override;

    // --- Handlers of the controls (design names) -----------------------------------------------
    void SpeedButton1Click();     // "+": adds the host box's text to its list
    void SpeedButton2Click();     // "-": removes the host box's text from its list
    void rbLimitedClick();        // "Limited ping": the number of pings is enabled
    void rbUnlimitedClick();      // "Ping forever": the number of pings is disabled
    void ckLogClick();            // "Save ping data in a log file": the log limit options follow it
    void ckLogLimitClick();       // "Limit log file": panLog and its children follow it
    void rbTimeClick();           // limit by "Time interval": the entry's caption says seconds
    void rbLogfilelinesClick();   // limit by "Number of lines": the entry's caption says lines
    void edLogFileLimitChange();  // the limit entry's text changed: zero is refused with a warning
    void btCloseClick();          // "Close": closes the window (the close may be refused)
    // Start (ticked): end an earlier worker, lock the settings, reset the session's counters, empty
    // the transcript and the console, start a worker. Stop (unticked): unlock the settings, show the
    // idle tray image, set PingStop; a running worker finishes its request or delay first.
    void ckPingClick();
    // Hides the window to the notification area through the tray indicator.
    void btMinimizeToTrayClick();
    // The retry timer fired: disarm it and tick "Ping", which starts a new session.
    void TimerPingTimer();
    // Once a second: start a new log file when the current one spans the limit in seconds.
    void tmLogFileTimer();

    // The settings lock while pinging is on: gbSettings and its 16 direct children. Unlocking
    // enables all of them without applying the enabling rules again; panLog's children are left
    // alone.
    void SetSettingsEnabled(bool enabled);
    // The closing enabling pass of the log options at start-up.
    void InitLogOptionStates();

    // --- The settings and the controls: the one place where each setting meets its control -----
    // Writes the settings into the history hub (threshold, alert) and then into the controls in the
    // order of the settings file, so each control's handler runs as a user's change would;
    // FHostIndex follows the loaded selection.
    void WriteSettingsToControls(const AppSettings& settings);
    // `kept` with what the hub and the controls hold now (what the close saves); what the window
    // has no control for stays as in `kept`.
    AppSettings ReadSettingsFromControls(AppSettings kept = {}) const;

    // Whether "/minimized" left the window hidden in the tray at start-up (main shows it if not).
    bool StartedMinimized() const;

    // --- What the tests look at -----------------------------------------------------------------
    // The host list index of the last looped (or loaded) host (FHostIndex).
    std::int32_t HostIndex() const { return FHostIndex; }
    // The session's owner with the worker thPing.
    SessionBridge& Session() { return *session_; }
    // PingStop, ckPing's state, PingSent, as shared with the worker.
    const SessionShared& Shared() const { return shared_; }
    // The transcript (null once a close released it) and the log file object (null after a close).
    const PingLines* Lines() const { return lines_.get(); }
    const PingLog* Log() const { return log_.get(); }
    // Opens the history window, alerts, keeps the tray's status line.
    HistoryHub& History() { return *history_; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Keeps Ctrl+H from a focused text field of this window, which would take it as a backspace.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // --- SessionWindow: the calls of the session bridge, for a current worker ---------------------
    void AddPingLine(const std::string& line, const std::atomic<bool>& current) override;
    void LogPingLine(const std::string& line, const std::atomic<bool>& current) override;
    void SelectHost(int index) override;
    void WMPingRefresh() override { RefreshConsole(); }
    void UncheckPing() override;
    void ArmRetry(int milliseconds) override;
    void thPingTerminate() override { RefreshConsole(); }
    // The tray shows the outcome of a session event; the history records it.
    void ApplySessionEvent(const SessionEvent& event) override;

    // --- Creation, close and the settings file ---------------------------------------------------
    // Creation: FHostIndex := 0, load the settings file into the controls, then the transcript and
    // the first log file object, then InitLogOptionStates and FLogStartAge := 0; last, the log
    // timer starts.
    void FormCreate();
    // Close: stop tmLogFile, set PingStop, end a running worker at once, release the transcript,
    // save the settings (refusing the close when that fails), release the log file object.
    // Returns whether the close may go on; when it may not, the window is made to work again
    // (ResumeAfterRefusedClose).
    bool FormClose();
    // After a refused close: a new transcript, the log timer running again, "Ping" unticked when
    // the close ended a session, and the session of a retry that fell due meanwhile started.
    void ResumeAfterRefusedClose(bool closeEndedSession);
    // Copy the transcript into the console and scroll to its end.
    void RefreshConsole();
    // Loads the settings file into the controls (at start, before the transcript and the log exist);
    // saves them at close, after the session has ended, throwing ConfigWriteError when a write is
    // refused.
    void LoadSettings();
    void SaveSettings();

    void BuildLayout();
    void CreateConsole();
    void BindHandlers();
    // Ctrl+H and the console menu's "History..." open the history window.
    void WireHistory();
    void SetPanLogChildrenEnabled(bool enabled);

    SessionSettings TakeSessionSettings() const;
    // Hands the log limit options from their controls to the log object.
    void SyncLogOptions();

    // --- Controls (tests find them by their object names) ------------------------------------------
    // The console pane (made by CreateConsole()).
    ConsoleView* rePing = nullptr;
    CheckBox* ckPing = nullptr;      // "Ping": starts and stops the session
    GroupBox* gbSettings = nullptr;  // "Settings", locked while pinging
    QPushButton* btClose = nullptr;
    QPushButton* btMinimizeToTray = nullptr;
    LinkLabel* RzURLLabel1 = nullptr;  // the maker's web address

    // Inside gbSettings (its 16 direct children).
    QLabel* laHost = nullptr;
    HostComboBox* cbHost = nullptr;       // the host box with its list
    QToolButton* SpeedButton1 = nullptr;  // "+"
    QToolButton* SpeedButton2 = nullptr;  // "-"
    RadioButton* rbLimited = nullptr;     // "Limited ping"
    QLabel* laPingNumber = nullptr;
    Spinner* edPingNumber = nullptr;     // the number of pings of a limited session
    RadioButton* rbUnlimited = nullptr;  // "Ping forever"
    QLabel* Label1 = nullptr;            // "Delay between pings (sec):"
    Spinner* edDelay = nullptr;          // seconds between pings
    QLabel* laRetry = nullptr;
    Spinner* edRetryPeriod = nullptr;  // seconds before a failed session is retried
    CheckBox* ckLoop = nullptr;        // "Loop hosts"
    CheckBox* ckLog = nullptr;         // "Save ping data in a log file"
    CheckBox* ckLogLimit = nullptr;    // "Limit log file"
    GroupBox* panLog = nullptr;        // the log limit options

    // Inside panLog.
    QLabel* laLogFileLimit = nullptr;       // "Log file limit (Seconds)" or "(Lines)"
    RadioButton* rbTime = nullptr;          // limit by "Time interval"
    RadioButton* rbLogfilelines = nullptr;  // limit by "Number of lines"
    NumericEdit* edLogFileLimit = nullptr;  // the limit in seconds or lines

    // Non-visual components, named like the controls.
    QTimer* TimerPing = nullptr;  // the one-shot retry timer; disarmed at start
    QTimer* tmLogFile = nullptr;  // renewal of the log file by time; armed, every 1000 ms

    TrayIndicator* tiKestrun = nullptr;  // the tray icon with the image list imglstPingColor

    // --- State --------------------------------------------------------------------------------------
    std::int32_t FHostIndex = 0;         // the host list index of the last looped (or loaded) host
    std::int32_t PingTotal = 0;          // the requests a limited session sends, taken from edPingNumber
    SessionShared shared_;               // PingStop, ckPing's state, PingSent
    std::unique_ptr<PingLines> lines_;   // the transcript PingLines; null once released
    std::unique_ptr<ConfigIni> config_;  // the settings object ConfigIni, from load to save
    AppSettings settings_;               // the file's values as loaded; what the window has changed on save
    // FLogFile with its count and start stamp, and the one copy of the log limit options (FLogLimit,
    // ckLogLimit, rbLogfilelines) beside their controls, kept by SyncLogOptions.
    std::unique_ptr<PingLog> log_;
    // The session's owner with the thread component thPing, and the target of WM_PINGREFRESH; it
    // ends the worker before the transcript and the log above can go.
    std::unique_ptr<SessionBridge> session_;
    HistoryHub* history_ = nullptr;  // a child object of the window

    WindowSeams seams_;
    bool building_ = true;  // the layout is being built: no handler runs
    bool shownOnce_ = false;
};

}  // namespace kestrun
