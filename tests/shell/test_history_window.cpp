#include <QAction>
#include <QApplication>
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

#include "HistoryHub.h"
#include "HistoryWindow.h"
#include "LatencyTimeline.h"
#include "window_support.h"

using namespace kestrun;
using kestrun::testing::WindowHome;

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
        kestrun::testing::App("test_history_window");
        QApplication::setQuitOnLastWindowClosed(true);
        w = std::make_unique<TfrmMain>(home.Seams());
        w->tiKestrun->trayAvailable = [] { return true; };
        w->show();
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    }
    void TearDown() override {
        w.reset();
        // Nothing may be left for the next test.
        QCoreApplication::processEvents();
    }

    WindowHome home;
    std::unique_ptr<TfrmMain> w;
};

}  // namespace

TEST_F(HistoryFixture, CtrlHAndTheConsoleMenuOpenOneWindowThatASecondRequestRaises) {
    EXPECT_TRUE(HistoryWindows().isEmpty());
    QTest::keyClick(w.get(), Qt::Key_H, Qt::ControlModifier);
    ASSERT_EQ(HistoryWindows().size(), 1);
    HistoryWindow* history = w->History->Window();
    ASSERT_NE(history, nullptr);
    EXPECT_TRUE(history->isVisible());
    EXPECT_TRUE(history->isWindow());
    EXPECT_EQ(history->parentWidget(), nullptr);  // its own top-level window, not the main one's
    EXPECT_FALSE(history->isModal());
    EXPECT_LT(history->minimumWidth(), history->maximumWidth());  // resizable
    EXPECT_EQ(history->windowTitle(), QStringLiteral("Kestrun history"));

    // The console's menu item, after "Select All", asks for the same window.
    history->showMinimized();
    std::unique_ptr<QMenu> menu(w->rePing->CreateContextMenu(nullptr));
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[1]->text(), QStringLiteral("Select All"));
    EXPECT_EQ(actions[2]->text(), QStringLiteral("History..."));
    actions[2]->trigger();
    EXPECT_EQ(HistoryWindows().size(), 1);
    EXPECT_EQ(w->History->Window(), history);
    EXPECT_TRUE(history->isVisible());
    EXPECT_FALSE(history->windowState() & Qt::WindowMinimized);

    // Ctrl+H again, with the main window active: still the same one.
    w->activateWindow();
    QTest::keyClick(w.get(), Qt::Key_H, Qt::ControlModifier);
    EXPECT_EQ(HistoryWindows().size(), 1);
}

TEST_F(HistoryFixture, ClosingItWithTheMainWindowInTheTrayNeverEndsTheProgram) {
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
    w->History->ShowWindow();
    HistoryWindow* history = w->History->Window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(history));
    w->btMinimizeToTray->click();
    ASSERT_TRUE(w->tiKestrun->HiddenToTray());
    ASSERT_FALSE(w->isVisible());
    EXPECT_TRUE(history->isVisible());  // stays open while the main window is in the tray

    // Settings kept across the close: it is the same window, as it was.
    history->edThreshold->setValue(7);
    EXPECT_EQ(w->History->Threshold(), 7);
    EXPECT_TRUE(history->close());
    QCoreApplication::processEvents();
    EXPECT_EQ(lastClosed.count(), 0);
    EXPECT_FALSE(history->isVisible());

    w->History->ShowWindow();
    EXPECT_EQ(w->History->Window(), history);
    EXPECT_EQ(history->edThreshold->value(), 7);
    EXPECT_TRUE(history->close());
    QCoreApplication::processEvents();
    EXPECT_EQ(lastClosed.count(), 0);
}

TEST_F(HistoryFixture, ClosingTheMainWindowClosesTheHistoryTooAndRunsTheCloseOnce) {
    CloseCounter mainCloses;
    w->installEventFilter(&mainCloses);
    w->History->ShowWindow();
    HistoryWindow* history = w->History->Window();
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
    w->History->ShowWindow();
    HistoryWindow* history = w->History->Window();
    // The settings file's folder is replaced by a file: the write is refused.
    std::filesystem::create_directories(home.SettingsFile());
    EXPECT_FALSE(w->close());
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_TRUE(history->isVisible());
    std::filesystem::remove_all(home.SettingsFile());
}

TEST_F(HistoryFixture, ThresholdAndAlertBoxesFollowTheHub) {
    w->History->ShowWindow();
    HistoryWindow* history = w->History->Window();
    QSignalSpy threshold(w->History, &HistoryHub::thresholdChanged);
    QSignalSpy alert(w->History, &HistoryHub::alertChanged);
    EXPECT_EQ(history->edThreshold->minimum(), 1);
    EXPECT_EQ(history->edThreshold->maximum(), 1000);
    EXPECT_EQ(history->edThreshold->value(), 3);
    EXPECT_FALSE(history->ckAlert->isChecked());
    history->edThreshold->setValue(12);
    history->ckAlert->setChecked(true);
    EXPECT_EQ(w->History->Threshold(), 12);
    EXPECT_TRUE(w->History->AlertOn());
    EXPECT_EQ(history->timeline->LastYTop() > 0, true);
    ASSERT_EQ(threshold.count(), 1);
    ASSERT_EQ(alert.count(), 1);
    // Set from the other side (loaded settings): the boxes follow without echoing a change back.
    w->History->SetThreshold(1000);
    w->History->SetAlert(false);
    EXPECT_EQ(history->edThreshold->value(), 1000);
    EXPECT_FALSE(history->ckAlert->isChecked());
    EXPECT_EQ(threshold.count(), 2);
    EXPECT_EQ(alert.count(), 2);
}

TEST_F(HistoryFixture, AlertsWithNoServiceAndNoTrayIconGoToTheWindowsStatusLine) {
    HistoryHub& hub = *w->History;
    hub.ShowWindow();
    int desktop = 0;
    hub.Alerter().desktop = [&](const QString&, const QString&) { ++desktop; return false; };
    hub.SetAlert(true);
    const std::vector<OutageSpan> before{{1000, 5000, 4, false}};
    hub.CheckOutages("gw.invalid", before);  // the first look only takes note
    EXPECT_EQ(hub.Alerter().Raised(), 0);
    hub.CheckOutages("gw.invalid", {{1000, 5000, 4, false}, {9000, 12000, 3, true}});
    EXPECT_EQ(hub.Alerter().Raised(), 1);
    EXPECT_EQ(desktop, 1);
    // The tray icon is not shown (the window was never hidden to the tray): the status line.
    EXPECT_EQ(hub.Alerter().LastRoute(), OutageAlerter::Route::Status);
    EXPECT_TRUE(hub.Window()->laStatus->text().startsWith(QStringLiteral("gw.invalid is not answering")))
        << hub.Window()->laStatus->text().toStdString();
    // The same outage seen again raises nothing; its end raises one more.
    hub.CheckOutages("gw.invalid", {{1000, 5000, 4, false}, {9000, 13000, 4, true}});
    EXPECT_EQ(hub.Alerter().Raised(), 1);
    hub.CheckOutages("gw.invalid", {{1000, 5000, 4, false}, {9000, 15000, 5, false}});
    EXPECT_EQ(hub.Alerter().Raised(), 2);
    // With the icon in the tray, the balloon takes the next one.
    w->btMinimizeToTray->click();
    ASSERT_TRUE(w->tiKestrun->IconShown());
    hub.CheckOutages("gw.invalid", {{1000, 5000, 4, false}, {9000, 15000, 5, false}, {20000, 26000, 3, true}});
    EXPECT_EQ(hub.Alerter().LastRoute(), OutageAlerter::Route::Balloon);
    // Alerts off: nothing.
    hub.SetAlert(false);
    hub.CheckOutages("gw.invalid", {{30000, 36000, 3, true}});
    EXPECT_EQ(hub.Alerter().Raised(), 3);
}

TEST(OutageLedger, NewestFirstAndSelectingARowZoomsTheTimelineToIt) {
    kestrun::testing::App("test_history_window");
    HistoryWindow window;
    window.resize(1000, 600);
    const WallMs t = 1'780'000'000'000;
    window.SetLedger({{"h", t, t + 9'000, 3, false}, {"h", t + 600'000, t + 720'000, 40, false},
                      {"h", t + 900'000, t + 903'000, 1, true}});
    OutageLedgerModel& model = *window.ledgerModel;
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.Row(0).start, t + 900'000);
    EXPECT_EQ(model.Row(2).start, t);
    struct Cell { int row; int column; QString text; };
    const Cell cells[] = {
        {1, OutageLedgerModel::DurationColumn, QStringLiteral("0:02:00")},
        {1, OutageLedgerModel::LostColumn, QStringLiteral("40")},
        {1, OutageLedgerModel::OpenColumn, QString()},
        {0, OutageLedgerModel::OpenColumn, QStringLiteral("open")},
        {2, OutageLedgerModel::DurationColumn, QStringLiteral("0:00:09")},
    };
    for (const Cell& c : cells) {
        EXPECT_EQ(model.data(model.index(c.row, c.column), Qt::DisplayRole).toString(), c.text) << c.row << "," << c.column;
    }
    EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Start"));

    window.ledger->selectRow(1);
    LatencyTimeline& timeline = *window.timeline;
    EXPECT_FALSE(timeline.Live());
    EXPECT_LT(timeline.ViewFrom(), t + 600'000);
    EXPECT_GT(timeline.ViewTo(), t + 720'000);
    // With a margin, but the outage still fills a good part of the view.
    EXPECT_LT(timeline.ViewTo() - timeline.ViewFrom(), 3 * 120'000);

    // A one-host run has no host column and no host choice; a looping run has both.
    EXPECT_EQ(model.columnCount(), OutageLedgerModel::ColumnCount - 1);
    EXPECT_FALSE(window.cbHost->isEnabled());
    window.SetHosts({QStringLiteral("a.invalid"), QStringLiteral("b.invalid")}, QStringLiteral("b.invalid"));
    EXPECT_TRUE(window.cbHost->isEnabled());
    EXPECT_EQ(window.ChosenHost(), QStringLiteral("b.invalid"));
    QSignalSpy chosen(&window, &HistoryWindow::hostChosen);
    window.cbHost->setCurrentIndex(0);
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(window.ChosenHost(), QString());  // all hosts
}
