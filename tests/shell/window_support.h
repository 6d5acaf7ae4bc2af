#pragma once

// What the window tests share: one QApplication, and the window's seams pointed at a private
// directory and at a name service that never leaves the machine.

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "shell/historyview/HistoryHub.h"
#include "shell/historyview/HistoryHubPorts.h"
#include "shell/window/Main.h"
#include "tests/shell/qt_app.h"
#include "engine/Resolver.h"

namespace kestrun::test_support {

// The window tests' application object.
inline QApplication& App(const char* name = "test_window") { return App<QApplication>(name); }

// A control's own enabled state, as set on it, regardless of whether a disabled parent group makes
// it unusable (QWidget::isEnabled() reports the latter).
inline bool OwnEnabled(const QWidget* control) { return !control->testAttribute(Qt::WA_ForceDisabled); }

// Names the tests use: loopback names and addresses resolve, everything else is not found, and no
// question ever goes to a real name service.
class LoopbackResolver final : public HostResolver {
public:
    IpAddress Resolve(const std::string& name) override {
        static const std::map<std::string, Ipv4Address> known{
            {"localhost", {{127, 0, 0, 1}}}, {"127.0.0.1", {{127, 0, 0, 1}}}, {"127.0.0.2", {{127, 0, 0, 2}}},
            {"127.0.0.3", {{127, 0, 0, 3}}}, {"zero.test", {{0, 0, 0, 0}}},
        };
        if (name == "::1") return ResolveHost(name);  // a literal: no name service is asked
        const auto it = known.find(name);
        return it == known.end() ? IpAddress{} : IpAddress::FromV4(it->second);
    }
};

// Message boxes that hand their text to the test instead of waiting for a click.
class TestDialogs final : public Dialogs {
public:
    TestDialogs(std::function<void(const QString&)> warning, std::function<void(const QString&)> error)
        : warning_(std::move(warning)), error_(std::move(error)) {}
    void Warning(QWidget*, const QString& text) override { warning_(text); }
    void Error(QWidget*, const QString& text) override { error_(text); }

private:
    std::function<void(const QString&)> warning_, error_;
};

// A tray host that is there or not as the test says.
class TestTrayHost final : public TrayHost {
public:
    explicit TestTrayHost(bool available) : available_(available) {}
    bool Available() const override { return available_; }

private:
    bool available_;
};

// The desktop's notification service as a test plays it: each notification goes to `notify`, which
// answers; with none given it refuses them all, as a desktop without the service does.
class TestDesktop final : public DesktopNotifier {
public:
    std::function<void(const QString& summary, const Answer& answer)> notify;
    void Notify(const QString& summary, const QString&, Answer answer, int) override {
        if (notify) {
            notify(summary, answer);
        } else {
            answer(false);
        }
    }
};

// A control or component of the window, found by the object name the layout gives it.
template <typename T>
T* Find(const QObject& window, const char* name) {
    T* found = window.findChild<T*>(QString::fromLatin1(name));
    if (found == nullptr) ADD_FAILURE() << "the window has no " << name;
    return found;
}

// The window's controls and components by name, as the tests reach them.
struct Controls {
    explicit Controls(const QObject& window) : window(window) {}
    const QObject& window;
    ConsoleView* rePing = Find<ConsoleView>(window, "rePing");
    CheckBox* ckPing = Find<CheckBox>(window, "ckPing");
    GroupBox* gbSettings = Find<GroupBox>(window, "gbSettings");
    QPushButton* btClose = Find<QPushButton>(window, "btClose");
    QPushButton* btMinimizeToTray = Find<QPushButton>(window, "btMinimizeToTray");
    LinkLabel* RzURLLabel1 = Find<LinkLabel>(window, "RzURLLabel1");
    QLabel* laHost = Find<QLabel>(window, "laHost");
    HostComboBox* cbHost = Find<HostComboBox>(window, "cbHost");
    QToolButton* SpeedButton1 = Find<QToolButton>(window, "SpeedButton1");
    QToolButton* SpeedButton2 = Find<QToolButton>(window, "SpeedButton2");
    RadioButton* rbLimited = Find<RadioButton>(window, "rbLimited");
    QLabel* laPingNumber = Find<QLabel>(window, "laPingNumber");
    Spinner* edPingNumber = Find<Spinner>(window, "edPingNumber");
    RadioButton* rbUnlimited = Find<RadioButton>(window, "rbUnlimited");
    QLabel* Label1 = Find<QLabel>(window, "Label1");
    Spinner* edDelay = Find<Spinner>(window, "edDelay");
    QLabel* laRetry = Find<QLabel>(window, "laRetry");
    Spinner* edRetryPeriod = Find<Spinner>(window, "edRetryPeriod");
    CheckBox* ckLoop = Find<CheckBox>(window, "ckLoop");
    CheckBox* ckLog = Find<CheckBox>(window, "ckLog");
    CheckBox* ckLogLimit = Find<CheckBox>(window, "ckLogLimit");
    GroupBox* panLog = Find<GroupBox>(window, "panLog");
    QLabel* laLogFileLimit = Find<QLabel>(window, "laLogFileLimit");
    RadioButton* rbTime = Find<RadioButton>(window, "rbTime");
    RadioButton* rbLogfilelines = Find<RadioButton>(window, "rbLogfilelines");
    NumericEdit* edLogFileLimit = Find<NumericEdit>(window, "edLogFileLimit");
    QTimer* TimerPing = Find<QTimer>(window, "TimerPing");
    QTimer* tmLogFile = Find<QTimer>(window, "tmLogFile");
    TrayIndicator* tiKestrun = Find<TrayIndicator>(window, "tiKestrun");
};

inline Controls Ctl(const QObject& window) { return Controls(window); }
inline Controls Ctl(const std::unique_ptr<TfrmMain>& window) { return Controls(*window); }

// A private program directory for one window: its settings file and its log files.
// The history hub's ports with the real log reader and the system clock unless a test puts its own;
// the file choosers choose nothing unless a test puts its own.
struct TestHistoryPorts final : HistoryHubPorts {
    std::function<QStringList()> chooseLogFiles = [] { return QStringList(); };
    std::function<QString()> chooseExportFile = [] { return QString(); };
    std::function<history::WallMs()> clock;
    LogReadFn readLogs = history::ReadLogFiles;

    QStringList ChooseLogFiles(QWidget*, const std::filesystem::path&) override { return chooseLogFiles(); }
    QString ChooseExportFile(QWidget*) override { return chooseExportFile(); }
    history::WallMs Now() override { return clock ? clock() : DesktopHistoryPorts().Now(); }
    LogReadFn LogReader() override { return readLogs; }
};

// Waits until the window's history folder is open (it opens in the background; the session's
// events reach the history window once it is).
inline bool WaitForHistory(TfrmMain& window) {
    QSignalSpy opened(&window.History(), &HistoryHub::historyOpened);
    return !window.History().OpeningHistory() || opened.wait(10'000);
}

struct WindowHome {
    QTemporaryDir dir;
    std::shared_ptr<TestHistoryPorts> ports = std::make_shared<TestHistoryPorts>();
    std::filesystem::path Path() const { return dir.path().toStdString(); }
    std::filesystem::path SettingsFile() const { return Path() / "Kestrun.ini"; }

    WindowSeams Seams(
        std::function<void(const QString&)> showWarning = [](const QString&) {},
        std::function<void(const QString&)> showError = [](const QString&) {}) const {
        WindowSeams seams;
        seams.dialogs = std::make_shared<TestDialogs>(std::move(showWarning), std::move(showError));
        seams.settingsFile = SettingsFile();
        seams.logDirectory = Path();
        seams.resolver = std::make_shared<LoopbackResolver>();
        seams.historyPorts = ports;
        return seams;
    }
};

}  // namespace kestrun::test_support
