#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QProgressBar>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include "shell/historyview/HistoryHub.h"
#include "shell/historyview/HistoryWindow.h"
#include "shell/historyview/LatencyTimeline.h"
#include "log/LogDateTime.h"
#include "log/PingLog.h"
#include "shell/ProgramTexts.h"
#include "tests/shell/outage_table.h"
#include "shell/tray/TrayIndicator.h"
#include "engine/PingSession.h"
#include "tests/shell/window_support.h"

using namespace kestrun;
using kestrun::test_support::Ctl;
using kestrun::test_support::OutageOf;
using kestrun::test_support::TestDesktop;
using kestrun::test_support::TestTrayHost;
using kestrun::test_support::WaitForHistory;
using kestrun::test_support::WindowHome;

namespace {

// Counts the close events a window receives (whether accepted or not).
class CloseCounter : public QObject {
public:
    int closes = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Close) ++closes;
        return false;
    }
};

QList<QWidget*> HistoryWindows() {
    QList<QWidget*> found;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->windowTitle() == QLatin1String(HistoryWindow::Title)) found << w;
    }
    return found;
}

struct HistoryFixture : ::testing::Test {
    void SetUp() override {
        kestrun::test_support::App("test_history_window");
        QApplication::setQuitOnLastWindowClosed(true);
        WindowSeams seams = home.Seams();
        seams.trayHost = std::make_shared<TestTrayHost>(true);
        seams.desktop = desktop;
        w = std::make_unique<TfrmMain>(std::move(seams));
        w->show();
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
        ASSERT_TRUE(WaitForHistory(*w));
    }
    void TearDown() override {
        w.reset();
        // Nothing may be left for the next test.
        QCoreApplication::processEvents();
    }

    WindowHome home;
    std::shared_ptr<TestDesktop> desktop = std::make_shared<TestDesktop>();
    std::unique_ptr<TfrmMain> w;
};

}  // namespace

TEST_F(HistoryFixture, CtrlHAndTheConsoleMenuOpenOneWindowThatASecondRequestRaises) {
    EXPECT_TRUE(HistoryWindows().isEmpty());
    QTest::keyClick(w.get(), Qt::Key_H, Qt::ControlModifier);
    ASSERT_EQ(HistoryWindows().size(), 1);
    HistoryWindow* history = w->History().Window();
    ASSERT_NE(history, nullptr);
    EXPECT_TRUE(history->isVisible());
    EXPECT_TRUE(history->isWindow());
    EXPECT_EQ(history->parentWidget(), nullptr);  // its own top-level window, not the main one's
    EXPECT_FALSE(history->isModal());
    EXPECT_LT(history->minimumWidth(), history->maximumWidth());  // resizable
    EXPECT_EQ(history->windowTitle(), QStringLiteral("Kestrun history"));

    // The console's menu item, after "Select All", asks for the same window.
    history->showMinimized();
    std::unique_ptr<QMenu> menu(Ctl(w).rePing->CreateContextMenu(nullptr));
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("Copy"));
    EXPECT_EQ(actions[1]->text(), QStringLiteral("Select All"));
    EXPECT_EQ(actions[2]->text(), QStringLiteral("History..."));
    EXPECT_EQ(actions[2]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_H));
    actions[2]->trigger();
    EXPECT_EQ(HistoryWindows().size(), 1);
    EXPECT_EQ(w->History().Window(), history);
    EXPECT_TRUE(history->isVisible());
    EXPECT_FALSE(history->windowState() & Qt::WindowMinimized);

    // Ctrl+H again, with the main window active: still the same one.
    w->activateWindow();
    QTest::keyClick(w.get(), Qt::Key_H, Qt::ControlModifier);
    EXPECT_EQ(HistoryWindows().size(), 1);
}

TEST_F(HistoryFixture, TheWindowsKeysReachThemFromATextField) {
    // In the host box a line edit would take Ctrl+H as a backspace.
    Ctl(w).cbHost->setFocus();
    Ctl(w).cbHost->setEditText(QStringLiteral("gw.invalid"));
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_H, Qt::ControlModifier);
    ASSERT_NE(w->History().Window(), nullptr);
    EXPECT_EQ(Ctl(w).cbHost->Text(), QStringLiteral("gw.invalid"));

    // In the threshold box Ctrl+E would be "end of line", not "Export...".
    HistoryWindow* history = w->History().Window();
    history->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(history));
    history->ThresholdBox()->setFocus();
    int exports = 0, opens = 0;
    home.ports->chooseExportFile = [&] {
        ++exports;
        return QString();
    };
    home.ports->chooseLogFiles = [&] {
        ++opens;
        return QStringList();
    };
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_E, Qt::ControlModifier);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(exports, 1);
    EXPECT_EQ(opens, 1);
    // What the platform sends first on a real desktop: the key with its control character, to
    // the focused field, which must not claim it.
    for (auto [key, text] : {std::pair{Qt::Key_E, QChar(5)}, std::pair{Qt::Key_O, QChar(15)}}) {
        QKeyEvent probe(QEvent::ShortcutOverride, key, Qt::ControlModifier, QString(text));
        QApplication::sendEvent(history->ThresholdBox(), &probe);
        EXPECT_FALSE(probe.isAccepted()) << key;
    }
    QKeyEvent probe(QEvent::ShortcutOverride, Qt::Key_H, Qt::ControlModifier, QString(QChar(8)));
    QApplication::sendEvent(Ctl(w).cbHost, &probe);
    EXPECT_FALSE(probe.isAccepted());
    // Other keys still reach the field.
    history->ThresholdBox()->selectAll();
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("42"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(history->ThresholdBox()->value(), 42);
}

TEST_F(HistoryFixture, ClosingItWithTheMainWindowInTheTrayNeverEndsTheProgram) {
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
    w->History().ShowWindow();
    HistoryWindow* history = w->History().Window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(history));
    Ctl(w).btMinimizeToTray->click();
    ASSERT_TRUE(Ctl(w).tiKestrun->HiddenToTray());
    ASSERT_FALSE(w->isVisible());
    EXPECT_TRUE(history->isVisible());  // stays open while the main window is in the tray

    // Settings kept across the close: it is the same window, as it was.
    history->ThresholdBox()->setValue(7);
    EXPECT_EQ(w->History().Threshold(), 7);
    EXPECT_TRUE(history->close());
    QCoreApplication::processEvents();
    EXPECT_EQ(lastClosed.count(), 0);
    EXPECT_FALSE(history->isVisible());

    w->History().ShowWindow();
    EXPECT_EQ(w->History().Window(), history);
    EXPECT_EQ(history->ThresholdBox()->value(), 7);
    EXPECT_TRUE(history->close());
    QCoreApplication::processEvents();
    EXPECT_EQ(lastClosed.count(), 0);
}

TEST_F(HistoryFixture, ClosingTheMainWindowClosesTheHistoryTooAndRunsTheCloseOnce) {
    CloseCounter mainCloses;
    w->installEventFilter(&mainCloses);
    w->History().ShowWindow();
    HistoryWindow* history = w->History().Window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(history));
    CloseCounter historyCloses;
    history->installEventFilter(&historyCloses);

    EXPECT_TRUE(w->close());
    QCoreApplication::processEvents();
    EXPECT_EQ(mainCloses.closes, 1);
    EXPECT_EQ(historyCloses.closes, 1);
    EXPECT_FALSE(history->isVisible());
    EXPECT_FALSE(w->isVisible());
    // The close saved the settings, as every close does.
    EXPECT_TRUE(std::filesystem::exists(home.SettingsFile()));
}

TEST_F(HistoryFixture, ARefusedMainCloseLeavesTheHistoryOpen) {
    std::vector<QString> errors;
    w.reset();
    w = std::make_unique<TfrmMain>(home.Seams([](const QString&) {}, [&](const QString& e) { errors.push_back(e); }));
    w->show();
    w->History().ShowWindow();
    HistoryWindow* history = w->History().Window();
    // The settings file's folder is replaced by a file: the write is refused.
    std::filesystem::create_directories(home.SettingsFile());
    EXPECT_FALSE(w->close());
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_TRUE(history->isVisible());
    std::filesystem::remove_all(home.SettingsFile());
}

TEST_F(HistoryFixture, ThresholdAndAlertBoxesFollowTheHub) {
    w->History().ShowWindow();
    HistoryWindow* history = w->History().Window();
    QSignalSpy threshold(&w->History(), &HistoryHub::thresholdChanged);
    QSignalSpy alert(&w->History(), &HistoryHub::alertChanged);
    EXPECT_EQ(history->ThresholdBox()->minimum(), 1);
    EXPECT_EQ(history->ThresholdBox()->maximum(), 1000);
    EXPECT_EQ(history->ThresholdBox()->value(), 3);
    EXPECT_FALSE(history->AlertBox()->isChecked());
    history->ThresholdBox()->setValue(12);
    history->AlertBox()->setChecked(true);
    EXPECT_EQ(w->History().Threshold(), 12);
    EXPECT_TRUE(w->History().AlertOn());
    EXPECT_EQ(history->Timeline()->LastYTop() > 0, true);
    ASSERT_EQ(threshold.count(), 1);
    ASSERT_EQ(alert.count(), 1);
    // Set from the other side (loaded settings): the boxes follow without echoing a change back.
    w->History().SetThreshold(1000);
    w->History().SetAlert(false);
    EXPECT_EQ(history->ThresholdBox()->value(), 1000);
    EXPECT_FALSE(history->AlertBox()->isChecked());
    EXPECT_EQ(threshold.count(), 2);
    EXPECT_EQ(alert.count(), 2);
}

TEST_F(HistoryFixture, AlertsWithNoServiceAndNoTrayIconGoToTheWindowsStatusLine) {
    HistoryHub& hub = w->History();
    hub.ShowWindow();
    int asked = 0;
    desktop->notify = [&](const QString&, const OutageAlerter::Answer& answer) {
        ++asked;
        answer(false);
    };
    hub.SetAlert(true);
    const std::vector<history::Outage> before{OutageOf(1000, 5000, 4, false)};
    hub.CheckOutages("gw.invalid", before);  // the first look only takes note
    EXPECT_EQ(hub.Alerter().Raised(), 0);
    hub.CheckOutages("gw.invalid", {OutageOf(1000, 5000, 4, false), OutageOf(9000, 12000, 3, true)});
    EXPECT_EQ(hub.Alerter().Raised(), 1);
    EXPECT_EQ(asked, 1);
    // The tray icon is not shown (the window was never hidden to the tray): the status line.
    EXPECT_EQ(hub.Alerter().LastRoute(), OutageAlerter::Route::Status);
    EXPECT_TRUE(hub.Window()->StatusLabel()->text().startsWith(QStringLiteral("gw.invalid is not answering")))
        << hub.Window()->StatusLabel()->text().toStdString();
    // The same outage seen again raises nothing; its end raises one more.
    hub.CheckOutages("gw.invalid", {OutageOf(1000, 5000, 4, false), OutageOf(9000, 13000, 4, true)});
    EXPECT_EQ(hub.Alerter().Raised(), 1);
    hub.CheckOutages("gw.invalid", {OutageOf(1000, 5000, 4, false), OutageOf(9000, 15000, 5, false)});
    EXPECT_EQ(hub.Alerter().Raised(), 2);
    // With the icon in the tray, the balloon takes the next one.
    Ctl(w).btMinimizeToTray->click();
    ASSERT_TRUE(Ctl(w).tiKestrun->IconShown());
    hub.CheckOutages("gw.invalid", {OutageOf(1000, 5000, 4, false), OutageOf(9000, 15000, 5, false),
                                    OutageOf(20000, 26000, 3, true)});
    EXPECT_EQ(hub.Alerter().LastRoute(), OutageAlerter::Route::Balloon);
    // Alerts off: nothing.
    hub.SetAlert(false);
    hub.CheckOutages("gw.invalid", {OutageOf(30000, 36000, 3, true)});
    EXPECT_EQ(hub.Alerter().Raised(), 3);
}

TEST(OutageLedger, NewestFirstAndSelectingARowZoomsTheTimelineToIt) {
    kestrun::test_support::App("test_history_window");
    HistoryWindow window;
    window.resize(1000, 600);
    const WallMs t = 1'780'000'000'000;
    window.SetLedger({{"h", OutageOf(t, t + 9'000, 3, false)},
                      {"h", OutageOf(t + 600'000, t + 720'000, 40, false)},
                      {"h", OutageOf(t + 900'000, t + 903'000, 1, true)}});
    OutageLedgerModel& model = *window.LedgerModel();
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.Row(0).outage.startMs, t + 900'000);
    EXPECT_EQ(model.Row(2).outage.startMs, t);
    struct Cell {
        int row;
        int column;
        QString text;
    };
    const Cell cells[] = {
        {1, OutageLedgerModel::DurationColumn, QStringLiteral("0:02:00")},
        {1, OutageLedgerModel::LostColumn, QStringLiteral("40")},
        {1, OutageLedgerModel::OpenColumn, QString()},
        {0, OutageLedgerModel::OpenColumn, QStringLiteral("open")},
        {2, OutageLedgerModel::DurationColumn, QStringLiteral("0:00:09")},
    };
    for (const Cell& c : cells) {
        EXPECT_EQ(model.data(model.index(c.row, c.column), Qt::DisplayRole).toString(), c.text)
            << c.row << "," << c.column;
    }
    EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Start"));

    window.LedgerView()->selectRow(1);
    LatencyTimeline& timeline = *window.Timeline();
    EXPECT_FALSE(timeline.Live());
    EXPECT_LT(timeline.ViewFrom(), t + 600'000);
    EXPECT_GT(timeline.ViewTo(), t + 720'000);
    // With a margin, but the outage still fills a good part of the view.
    EXPECT_LT(timeline.ViewTo() - timeline.ViewFrom(), 3 * 120'000);

    // A one-host run has no host column and no host choice; a looping run has both.
    EXPECT_EQ(model.columnCount(), OutageLedgerModel::ColumnCount - 1);
    EXPECT_FALSE(window.HostBox()->isEnabled());
    window.SetHosts({QStringLiteral("a.invalid"), QStringLiteral("b.invalid")}, QStringLiteral("b.invalid"));
    EXPECT_TRUE(window.HostBox()->isEnabled());
    EXPECT_EQ(window.ChosenHost(), QStringLiteral("b.invalid"));
    QSignalSpy chosen(&window, &HistoryWindow::hostChosen);
    window.HostBox()->setCurrentIndex(0);
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(window.ChosenHost(), QString());  // all hosts
}

// ---- The live run, logs, export and settings -----------------------------------------------------------

namespace {

const WallMs Start = QDateTime(QDate(2026, 12, 13), QTime(9, 30, 0)).toMSecsSinceEpoch();

EventTime At(WallMs wall) {
    return EventTime{wall, std::chrono::steady_clock::time_point(std::chrono::milliseconds(wall))};
}

// A session of gw.invalid as the worker reports it: one request a second from Start, a round trip
// or -1 for no reply.
void Session(HistoryHub& hub, const std::vector<int>& rtts, WallMs start = Start,
             const std::string& host = "gw.invalid") {
    const IpAddress address = IpAddress::FromV4(Ipv4Address{{192, 0, 2, 7}});
    hub.Record(SessionStarted{host, address, At(start)});
    for (std::size_t i = 0; i < rtts.size(); ++i) {
        RequestDone r;
        r.number = static_cast<std::int32_t>(i + 1);
        r.sent = At(start + static_cast<WallMs>(i) * 1000);
        r.outcome = rtts[i] < 0 ? RequestOutcome::NoReply : RequestOutcome::Reply;
        r.roundTripMs = std::max(rtts[i], 0);
        r.ttl = rtts[i] < 0 ? 0 : 64;
        r.host = host;
        r.address = address;
        hub.Record(r);
    }
}

// Turns alerts on and keeps their summaries in `shown` instead of showing them on the desktop.
void CaptureAlerts(TestDesktop& desktop, HistoryHub& hub, std::vector<QString>& shown) {
    desktop.notify = [&shown](const QString& summary, const OutageAlerter::Answer& answer) {
        shown.push_back(summary);
        answer(true);
    };
    hub.SetAlert(true);
}

std::string ReadFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

}  // namespace

TEST_F(HistoryFixture, TheLiveRunFillsFiguresLedgerAndTrayLine) {
    HistoryHub& hub = w->History();
    WallMs now = Start + 20'000;
    home.ports->clock = [&now] { return now; };
    Session(hub, {10, 12, 11, 13, 10, 10, 12, 11, 13, 10, -1, -1, -1, -1, 20, 20, 20, 20, 20, 20});
    hub.ShowWindow();
    HistoryWindow& window = *hub.Window();
    hub.RefreshNow();
    EXPECT_EQ(window.FigureText(QStringLiteral("Status")), QStringLiteral("replying"));
    EXPECT_EQ(window.FigureText(QStringLiteral("Loss run")), QStringLiteral("20.0%"));
    EXPECT_EQ(window.FigureText(QStringLiteral("p95")), QStringLiteral("20 ms"));
    EXPECT_EQ(window.FigureText(QStringLiteral("Outages")), QStringLiteral("1"));
    ASSERT_EQ(window.LedgerModel()->rowCount(), 1);
    EXPECT_EQ(window.LedgerModel()->Row(0).outage.startMs, Start + 10'000);
    EXPECT_EQ(window.LedgerModel()->Row(0).outage.endMs, Start + 14'000);
    EXPECT_EQ(window.LedgerModel()->Row(0).outage.lost, 4u);
    EXPECT_EQ(Ctl(w).tiKestrun->ToolTip().split(QLatin1Char('\n')).value(1),
              QStringLiteral("gw.invalid: 20 ms, 20.0% loss, 1 outage"));
    EXPECT_EQ(Ctl(w).tiKestrun->ToolTip().split(QLatin1Char('\n')).value(0),
              ApplicationTitle(QCoreApplication::applicationFilePath()).left(63));

    // The host stops answering: three more without reply make an open outage.
    Session(hub, {-1, -1, -1}, Start + 30'000);
    now = Start + 33'000;
    hub.RefreshNow();
    EXPECT_EQ(window.FigureText(QStringLiteral("Status")), QStringLiteral("not replying since 09:30:30"));
    EXPECT_EQ(window.LedgerModel()->rowCount(), 2);
    EXPECT_TRUE(window.LedgerModel()->Row(0).outage.open);
    EXPECT_EQ(Ctl(w).tiKestrun->ToolTip().split(QLatin1Char('\n')).value(1),
              QStringLiteral("gw.invalid: not replying since 09:30:30"));

    // The threshold follows the spin box: at 5 neither run is an outage, but the last requests went
    // unanswered all the same: not "replying", and not red.
    window.ThresholdBox()->setValue(5);
    hub.RefreshNow();
    EXPECT_EQ(window.LedgerModel()->rowCount(), 0);
    EXPECT_EQ(window.FigureText(QStringLiteral("Status")), QStringLiteral("no reply since 09:30:30"));
    EXPECT_FALSE(window.Figures().up);
    EXPECT_FALSE(window.Figures().down);
    EXPECT_EQ(Ctl(w).tiKestrun->ToolTip().split(QLatin1Char('\n')).value(1),
              QStringLiteral("gw.invalid: no reply since 09:30:30"));
}

TEST_F(HistoryFixture, AlertsFollowTheSessionOncePerEdge) {
    HistoryHub& hub = w->History();
    WallMs now = Start;
    home.ports->clock = [&now] { return now; };
    std::vector<QString> shown;
    CaptureAlerts(*desktop, hub, shown);
    Session(hub, {10, 10});
    hub.RefreshNow();  // the first look
    EXPECT_TRUE(shown.empty());
    for (int i = 2; i < 6; ++i) {  // four without reply, one at a time
        RequestDone r{i + 1,
                      At(Start + i * 1000),
                      RequestOutcome::NoReply,
                      0,
                      0,
                      "gw.invalid",
                      IpAddress::FromV4(Ipv4Address{{192, 0, 2, 7}})};
        hub.Record(r);
        hub.RefreshNow();
    }
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], QStringLiteral("gw.invalid is not answering"));
    hub.Record(RequestDone{7, At(Start + 6000), RequestOutcome::Reply, 9, 64, "gw.invalid",
                           IpAddress::FromV4(Ipv4Address{{192, 0, 2, 7}})});
    hub.RefreshNow();
    hub.RefreshNow();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1], QStringLiteral("gw.invalid answers again"));
}

// With the window never opened the hub's own rounds keep only the tray's look, whose outages are
// followed sample by sample: the alerts still come once per edge, and a new threshold counts anew.
TEST_F(HistoryFixture, AlertsWithTheWindowNeverOpenedComeFromTheHubsOwnRounds) {
    HistoryHub& hub = w->History();
    WallMs now = Start + 2000;
    home.ports->clock = [&now] { return now; };
    const auto trayLine = [this] {
        return Ctl(w).tiKestrun->ToolTip().split(QLatin1Char('\n')).value(1).toStdString();
    };
    std::vector<QString> shown;
    CaptureAlerts(*desktop, hub, shown);
    Session(hub, {10, 10});
    ASSERT_TRUE(QTest::qWaitFor([&] { return trayLine() == "gw.invalid: 10 ms, 0.0% loss, 0 outages"; }, 5000))
        << trayLine();
    const IpAddress address = IpAddress::FromV4(Ipv4Address{{192, 0, 2, 7}});
    for (int i = 2; i < 6; ++i) {
        hub.Record(RequestDone{i + 1, At(Start + i * 1000), RequestOutcome::NoReply, 0, 0, "gw.invalid", address});
    }
    now = Start + 9000;
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.size() == 1; }, 5000));
    EXPECT_EQ(shown[0], QStringLiteral("gw.invalid is not answering"));
    EXPECT_EQ(trayLine(), "gw.invalid: not replying since 09:30:02");
    hub.Record(RequestDone{7, At(Start + 9000), RequestOutcome::Reply, 9, 64, "gw.invalid", address});
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.size() == 2; }, 5000));
    EXPECT_EQ(shown[1], QStringLiteral("gw.invalid answers again"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return trayLine() == "gw.invalid: 9 ms, 57.1% loss, 1 outage"; }, 5000))
        << trayLine();
    // At five the run of four is scattered loss: no outage, and none of it news.
    hub.SetThreshold(5);
    EXPECT_TRUE(QTest::qWaitFor([&] { return trayLine() == "gw.invalid: 9 ms, 57.1% loss, 0 outages"; }, 5000))
        << trayLine();
    EXPECT_EQ(shown.size(), 2u);
    EXPECT_EQ(hub.Window(), nullptr);
}

TEST_F(HistoryFixture, ThresholdAndAlertAreKeptInTheSettingsFileOnlyOnceChanged) {
    // Untouched: the file has no [History] section, as before.
    w->History().ShowWindow();
    ASSERT_TRUE(w->close());
    const std::string plain = ReadFile(QString::fromStdString(home.SettingsFile().string()));
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(plain.find("[History]"), std::string::npos);

    struct Case {
        int threshold;
        bool alert;
        const char* section;
    };
    const Case cases[] = {
        {17, true, "[History]\r\nOutageThreshold=17\r\nAlert=1\r\n"},
        {3, false, "[History]\r\nOutageThreshold=3\r\nAlert=0\r\n"},  // back to defaults: kept, rewritten
        {1000, false, "[History]\r\nOutageThreshold=1000\r\nAlert=0\r\n"},
    };
    for (const Case& c : cases) {
        w = std::make_unique<TfrmMain>(home.Seams());
        w->History().ShowWindow();
        w->History().Window()->ThresholdBox()->setValue(c.threshold);
        w->History().Window()->AlertBox()->setChecked(c.alert);
        ASSERT_TRUE(w->close());
        const std::string text = ReadFile(QString::fromStdString(home.SettingsFile().string()));
        EXPECT_NE(text.find(c.section), std::string::npos) << text;
        EXPECT_EQ(text.substr(0, plain.size()), plain);  // the eleven keys as before, first

        w = std::make_unique<TfrmMain>(home.Seams());
        EXPECT_EQ(w->History().Threshold(), c.threshold);
        EXPECT_EQ(w->History().AlertOn(), c.alert);
        w->History().ShowWindow();
        EXPECT_EQ(w->History().Window()->ThresholdBox()->value(), c.threshold);
        EXPECT_EQ(w->History().Window()->AlertBox()->isChecked(), c.alert);
    }
}

TEST_F(HistoryFixture, OpenLogsShowsThemWithTheirErrorsAndGoesBackToLive) {
    HistoryHub& hub = w->History();
    hub.ShowWindow();
    HistoryWindow& window = *hub.Window();
    // A log written by the real writer: a session with a run of three time-outs, and a line that
    // is not Kestrun's.
    const LocaleTimeFormat format = LocaleTimeFormat::FromCurrentLocale();
    ManualLogClock logClock(LocalDateTime{2026, 3, 7, 14, 5, 9, 250});
    QTemporaryDir logs;
    {
        PingLog log(logs.path().toStdString(), logClock, format);
        std::atomic<bool> current{true};
        auto at = [&](int second, int ms, const std::string& line) {
            logClock.Set(LocalDateTime{2026, 3, 7, 14, 5, second, ms});
            log.LogPingLine(line, current);
        };
        at(9, 250, HeaderLine("gw.invalid", "192.0.2.7"));
        at(10, 400, ReplyLine("192.0.2.7", 5, 64));
        at(15, 500, TimeoutLine());
        at(18, 500, TimeoutLine());
        at(21, 500, TimeoutLine());
        at(22, 600, ReplyLine("192.0.2.7", 7, 64));
        at(23, 0, "a line from elsewhere");
    }
    QStringList files;
    for (const QFileInfo& f : QDir(logs.path()).entryInfoList(QDir::Files)) files << f.filePath();
    ASSERT_EQ(files.size(), 1);
    files << logs.filePath(QStringLiteral("missing.txt"));

    QSignalSpy done(&hub, &HistoryHub::readingDone);
    hub.OpenLogs(files);
    ASSERT_TRUE(done.wait(10000));
    EXPECT_TRUE(hub.ShowingLogs());
    EXPECT_FALSE(window.ReadProgress()->isVisible());
    EXPECT_TRUE(window.BackToLiveButton()->isVisible());
    EXPECT_FALSE(window.Timeline()->Live());
    const QString status = window.StatusLabel()->text();
    EXPECT_TRUE(status.contains(QStringLiteral("missing.txt"))) << status.toStdString();  // the unreadable one
    EXPECT_TRUE(status.contains(QStringLiteral("line"))) << status.toStdString();         // the foreign line
    ASSERT_EQ(window.LedgerModel()->rowCount(), 1);
    EXPECT_EQ(window.LedgerModel()->Row(0).outage.lost, 3u);
    EXPECT_FALSE(window.LedgerModel()->Row(0).outage.open);
    // The first time-out line was written at 14:05:15 (the prefix keeps whole seconds): sent 3 s before.
    EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(window.LedgerModel()->Row(0).outage.startMs).time(), QTime(14, 5, 12));
    EXPECT_EQ(window.FigureText(QStringLiteral("Status")), QStringLiteral("idle"));
    EXPECT_EQ(window.FigureText(QStringLiteral("Outages")), QStringLiteral("1"));

    // Exported from what is shown: the report's formats.
    QTemporaryDir out;
    EXPECT_EQ(hub.Export(out.filePath(QStringLiteral("ledger.csv"))), QString());
    const std::string csv = ReadFile(out.filePath(QStringLiteral("ledger.csv")));
    EXPECT_EQ(csv.substr(0, csv.find('\n')), "host,start,end,duration_s,lost,open");
    EXPECT_NE(csv.find("gw.invalid,2026-03-07T14:05:12.000"), std::string::npos) << csv;
    EXPECT_EQ(hub.Export(out.filePath(QStringLiteral("report.json"))), QString());
    const QJsonObject json =
        QJsonDocument::fromJson(QByteArray::fromStdString(ReadFile(out.filePath(QStringLiteral("report.json")))))
            .object();
    EXPECT_EQ(json.value(QStringLiteral("requests")).toInt(), 5);
    EXPECT_EQ(json.value(QStringLiteral("lost")).toInt(), 3);
    EXPECT_EQ(json.value(QStringLiteral("outages")).toArray().size(), 1);
    EXPECT_EQ(hub.Export(out.filePath(QStringLiteral("timeline.png"))), QString());
    const QImage png(out.filePath(QStringLiteral("timeline.png")));
    EXPECT_EQ(png.size(), window.Timeline()->size() * window.Timeline()->devicePixelRatio());
    EXPECT_FALSE(hub.Export(out.filePath(QStringLiteral("report.txt"))).isEmpty());
    EXPECT_FALSE(hub.Export(QStringLiteral("/proc/no-such-dir/ledger.csv")).isEmpty());

    // Back to the live run, which has no samples.
    window.BackToLiveButton()->click();
    EXPECT_FALSE(hub.ShowingLogs());
    EXPECT_FALSE(window.BackToLiveButton()->isVisible());
    EXPECT_TRUE(window.Timeline()->Live());
    EXPECT_EQ(window.LedgerModel()->rowCount(), 0);
}

TEST_F(HistoryFixture, ACancelledOrEmptyReadingStaysWithTheLiveRun) {
    HistoryHub& hub = w->History();
    hub.ShowWindow();
    HistoryWindow& window = *hub.Window();
    QTemporaryDir dir;
    // A file of foreign lines only: nothing to show.
    const QString foreign = dir.filePath(QStringLiteral("notes.txt"));
    {
        QFile f(foreign);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("shopping list\r\n");
    }
    QSignalSpy done(&hub, &HistoryHub::readingDone);
    hub.OpenLogs({foreign});
    ASSERT_TRUE(done.wait(10000));
    EXPECT_FALSE(hub.ShowingLogs());
    EXPECT_TRUE(window.StatusLabel()->text().startsWith(QStringLiteral("No samples")))
        << window.StatusLabel()->text().toStdString();

    // A large log, cancelled at once.
    const QString big = dir.filePath(QStringLiteral("Log1.txt"));
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const LocaleTimeFormat format = LocaleTimeFormat::FromCurrentLocale();
        std::string text;
        for (int i = 0; i < 200'000; ++i) {
            const LocalDateTime t{2026, 3, 7, 10 + i / 3600 % 10, i / 60 % 60, i % 60, 0};
            text.append(1, '(').append(FormatLogDateTime(t, format)).append(") ");
            text.append(ReplyLine("192.0.2.7", 5, 64)).append("\r\n");
        }
        f.write(text.data(), static_cast<qint64>(text.size()));
    }
    hub.OpenLogs({big});
    EXPECT_TRUE(window.ReadProgress()->isVisible());
    window.CancelReadButton()->click();
    ASSERT_TRUE(done.wait(10000));
    EXPECT_FALSE(hub.ShowingLogs());
    EXPECT_TRUE(window.StatusLabel()->text().startsWith(QStringLiteral("Reading cancelled")))
        << window.StatusLabel()->text().toStdString();
    EXPECT_FALSE(window.ReadProgress()->isVisible());
}

// The tray's second line is about the session's host, from the live run, whatever the history
// window does: never opened, showing another host or every host, or showing logs. It follows by
// itself (the hub's timer), without anyone asking for a refresh. So do the alerts.
TEST_F(HistoryFixture, TheTrayLineFollowsTheSessionWhateverTheWindowShows) {
    HistoryHub& hub = w->History();
    WallMs now = Start + 10'000;
    home.ports->clock = [&now] { return now; };
    const auto trayLine = [this] { return Ctl(w).tiKestrun->ToolTip().split(QLatin1Char('\n')).value(1); };
    // The line once it reads `expected`, or as it still reads after a wait.
    const auto waitForTray = [&](const std::string& expected) {
        (void)QTest::qWaitFor([&] { return trayLine().toStdString() == expected; }, 5000);
        return trayLine().toStdString();
    };
    const IpAddress address = IpAddress::FromV4(Ipv4Address{{192, 0, 2, 9}});
    const auto request = [&](int number, WallMs sent, int rtt) {
        hub.Record(RequestDone{number, At(sent), rtt < 0 ? RequestOutcome::NoReply : RequestOutcome::Reply,
                               std::max(rtt, 0), static_cast<std::uint8_t>(rtt < 0 ? 0 : 64), "b.invalid", address});
    };

    // No window at all.
    Session(hub, {10, 12, 11, -1, -1, -1, -1, 15});
    EXPECT_EQ(waitForTray("gw.invalid: 15 ms, 50.0% loss, 1 outage"), "gw.invalid: 15 ms, 50.0% loss, 1 outage");
    EXPECT_EQ(hub.Window(), nullptr);

    // The window stays with the host it shows while the loop moves on to the next one.
    hub.ShowWindow();
    HistoryWindow& window = *hub.Window();
    now = Start + 63'000;
    Session(hub, {20, 21, 22}, Start + 60'000, "b.invalid");
    EXPECT_EQ(waitForTray("b.invalid: 22 ms, 0.0% loss, 0 outages"), "b.invalid: 22 ms, 0.0% loss, 0 outages");
    EXPECT_EQ(window.ChosenHost(), QStringLiteral("gw.invalid"));
    EXPECT_EQ(window.FigureText(QStringLiteral("Outages")), QStringLiteral("1"));  // still gw.invalid's

    // Every host chosen in the window, and the window closed (kept, hidden).
    window.HostBox()->setCurrentIndex(0);
    ASSERT_EQ(window.ChosenHost(), QString());
    request(4, Start + 63'000, 30);
    EXPECT_EQ(waitForTray("b.invalid: 30 ms, 0.0% loss, 0 outages"), "b.invalid: 30 ms, 0.0% loss, 0 outages");
    window.close();
    request(5, Start + 64'000, 31);
    EXPECT_EQ(waitForTray("b.invalid: 31 ms, 0.0% loss, 0 outages"), "b.invalid: 31 ms, 0.0% loss, 0 outages");

    // Logs shown in the window: the tray still tells of the live run, down to its outage.
    hub.ShowWindow();
    QTemporaryDir logs;
    {
        ManualLogClock logClock(LocalDateTime{2026, 3, 7, 14, 5, 9, 250});
        PingLog log(logs.path().toStdString(), logClock, LocaleTimeFormat::FromCurrentLocale());
        std::atomic<bool> current{true};
        log.LogPingLine(HeaderLine("logs.invalid", "192.0.2.8"), current);
        logClock.Set(LocalDateTime{2026, 3, 7, 14, 5, 10, 0});
        log.LogPingLine(ReplyLine("192.0.2.8", 5, 64), current);
    }
    QStringList files;
    for (const QFileInfo& f : QDir(logs.path()).entryInfoList(QDir::Files)) files << f.filePath();
    QSignalSpy done(&hub, &HistoryHub::readingDone);
    hub.OpenLogs(files);
    ASSERT_TRUE(done.wait(10000));
    ASSERT_TRUE(hub.ShowingLogs());
    // The alert, too, is about the live run while the logs are shown: once, when the outage begins.
    std::vector<QString> alerts;
    CaptureAlerts(*desktop, hub, alerts);
    hub.RefreshNow();  // the first look: what is past is no news
    EXPECT_TRUE(alerts.empty());
    for (int i = 0; i < 3; ++i) request(6 + i, Start + 65'000 + i * 1000, -1);
    now = Start + 68'000;
    EXPECT_EQ(waitForTray("b.invalid: not replying since 09:31:05"), "b.invalid: not replying since 09:31:05");
    EXPECT_TRUE(hub.ShowingLogs());
    EXPECT_EQ(window.FigureText(QStringLiteral("Status")), QStringLiteral("idle"));  // the logs' figures
    hub.RefreshNow();
    EXPECT_EQ(alerts, std::vector<QString>{QStringLiteral("b.invalid is not answering")});
}
