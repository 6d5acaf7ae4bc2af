// The main window: layout, tab order, the host list, the enabling rules, the settings lock, the
// start-up enabling pass and the log-limit entry.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "shell/window/Main.h"
#include "shell/historyview/HistoryHub.h"
#include "log/PingLog.h"
#include "shell/widgets/WindowPlacement.h"
#include "tests/shell/window_support.h"

using namespace kestrun;

// Takes the addresses the desktop is asked to open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // Each address handed to the recorder is appended in arrival order, so the link test can
    // require exactly one entry and detect a second, duplicate open.
    QList<QUrl> opened;
public slots:
    // Qt reaches this handler by the method name passed to QDesktopServices::setUrlHandler, so it
    // must stay a slot named Open; renaming it leaves the https handler pointing at nothing.
    void Open(const QUrl& url) { opened << url; }
};

namespace {

using kestrun::test_support::App;
using kestrun::test_support::Ctl;
using kestrun::test_support::OwnEnabled;
using kestrun::test_support::WindowHome;

// Each TEST_F gets a fresh window from SetUp. Table tests that need one window per case build
// their own TfrmMain and WindowHome instead of reusing w.
class Window : public ::testing::Test {
public:  // the table cases below drive the fixture
    // App() runs before any widget is made. The default locale is then set to US English before
    // the window exists, so number formatting in the window uses the comma group separator that
    // the log-limit tests expect, for example "12,345".
    void SetUp() override {
        App();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // Every warning the window raises through the seam is appended to warnings, so tests can
        // require an exact list, such as one zero-limit message, or none at all.
        w = std::make_unique<TfrmMain>(home.Seams([this](const QString& text) { warnings << text; }));
    }

    // Gives the caption a control shows: a label's text, a button's text, a group's title, a line
    // edit's text or a combo's current text. Any other kind yields an empty string, so a layout
    // row with text set for such a control fails the comparison.
    QString TextOf(const QWidget* control) const {
        if (auto* label = qobject_cast<const QLabel*>(control)) return label->text();
        if (auto* button = qobject_cast<const QAbstractButton*>(control)) return button->text();
        if (auto* group = qobject_cast<const QGroupBox*>(control)) return group->title();
        if (auto* edit = qobject_cast<const QLineEdit*>(control)) return edit->text();
        if (auto* box = qobject_cast<const QComboBox*>(control)) return box->currentText();
        return {};
    }

    // Writes the settings into the controls and runs the start-up pass, as the creation does.
    void Load(const AppSettings& s) {
        // The order matches creation: controls first take the settings, then the log-option pass
        // sets enabling from the loaded ticks.
        w->WriteSettingsToControls(s);
        // Skipping this call leaves ckLogLimit, panLog and its four controls in whatever state the
        // loaded ticks' handlers left them.
        w->InitLogOptionStates();
    }

    // The log is ticked before the limit because ticking the log is what enables ckLogLimit and
    // the inner controls; ticking the limit then enables panLog. The assertion checks effective
    // enabling, so it fails if any ancestor is still disabled.
    void EnableLimitEntry() {
        Ctl(w).ckLog->SetChecked(true);
        Ctl(w).ckLogLimit->SetChecked(true);
        ASSERT_TRUE(Ctl(w).edLogFileLimit->isEnabled());
    }

    void TypeIntoLimit(const QString& keys) {
        // Selecting everything first makes the typed keys replace the text. Without it, typing
        // "12345" over the default "10" would produce a longer number instead of 12345.
        Ctl(w).edLogFileLimit->selectAll();
        QTest::keyClicks(Ctl(w).edLogFileLimit, keys);
    }

    // A synthetic focus-out is sent straight to the field, so the formatting on leaving runs
    // without showing the window or moving real focus.
    void FocusOutOfLimit() {
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(Ctl(w).edLogFileLimit, &out);
    }

    // Declared before w, so it is built first and destroyed after the window that was created from
    // its seams.
    WindowHome home;
    // Built in SetUp; the unique_ptr lets each test start from a freshly created window.
    std::unique_ptr<TfrmMain> w;
    QStringList warnings;
};

// --- Layout ------------------------------------------------------------------------------------------

struct ControlRow {
    // The Qt objectName looked up with findChild.
    const char* name;
    // The objectName of the expected parent widget, which is compared with parentWidget().
    const char* parent;
    // Compared with geometry(), so these are relative to the parent, not the screen.
    int left, top, width, height;
    const char* text;  // nullptr: not checked (the spinners, the console)
    bool enabled;      // own state as laid out and loaded with the defaults
};

// The design's bounds; the widths marked + are widened for the Linux font (see Main.cpp).
const ControlRow kLayout[] = {
    {"rePing", "frmMain", 23, 22, 545, 241, nullptr, true},
    {"ckPing", "frmMain", 24, 268, 49, 17, "Ping", true},
    {"gbSettings", "frmMain", 23, 288, 545, 263, "Settings", true},
    {"btClose", "frmMain", 160, 564, 112, 25, "Close", true},
    {"btMinimizeToTray", "frmMain", 319, 564, 112, 25, "Minimize to tray", true},
    {"RzURLLabel1", "frmMain", 149, 600, 295, 13, "Visit our web site for more products: https://kestrun.example/",
     true},                                                  // +18, centred
    {"laHost", "gbSettings", 8, 30, 26, 13, "Host:", true},  // +1
    {"cbHost", "gbSettings", 39, 26, 121, 21, "localhost", true},
    {"SpeedButton1", "gbSettings", 165, 25, 23, 22, "+", true},
    {"SpeedButton2", "gbSettings", 192, 25, 23, 22, "-", true},
    {"rbLimited", "gbSettings", 240, 28, 78, 17, "Limited ping", true},         // +1
    {"laPingNumber", "gbSettings", 325, 10, 84, 13, "Number of pings:", true},  // +4
    {"edPingNumber", "gbSettings", 325, 27, 89, 21, nullptr, true},
    {"rbUnlimited", "gbSettings", 458, 28, 78, 17, "Ping forever", true},
    {"Label1", "gbSettings", 39, 58, 132, 13, "Delay between pings (sec):", true},  // +4
    {"edDelay", "gbSettings", 39, 77, 133, 21, nullptr, true},
    {"laRetry", "gbSettings", 212, 58, 120, 13, "Retry after (sec) if failed:", true},  // +6
    {"edRetryPeriod", "gbSettings", 212, 77, 119, 21, nullptr, true},
    {"ckLoop", "gbSettings", 39, 113, 74, 17, "Loop hosts", true},
    {"ckLog", "gbSettings", 39, 139, 148, 17, "Save ping data in a log file", true},  // +1
    {"ckLogLimit", "gbSettings", 39, 166, 77, 17, "Limit log file", false},           // +1
    {"panLog", "gbSettings", 39, 190, 354, 60, "Limit log settings", false},
    {"laLogFileLimit", "panLog", 222, 9, 111, 13, "Log file limit (Seconds)", false},  // +6
    {"rbTime", "panLog", 20, 27, 89, 17, "Time interval", false},
    {"rbLogfilelines", "panLog", 117, 27, 97, 17, "Number of lines", false},
    {"edLogFileLimit", "panLog", 222, 26, 112, 21, "10", false},
};

// findChild searches recursively by object name, and a missing name stops the test at that row.
// The row texts are compared with TextOf, and the enabled flags with each control's own state.
TEST_F(Window, EveryControlHasItsParentBoundsTextAndState) {
    for (const auto& row : kLayout) {
        const QString name = QString::fromLatin1(row.name);
        auto* control = w->findChild<QWidget*>(name);
        ASSERT_NE(control, nullptr) << row.name;
        EXPECT_EQ(control->parentWidget()->objectName(), QString::fromLatin1(row.parent)) << row.name;
        EXPECT_EQ(control->geometry(), QRect(row.left, row.top, row.width, row.height)) << row.name;
        if (row.text) {
            EXPECT_EQ(TextOf(control), QString::fromLatin1(row.text)) << row.name;
        }
        EXPECT_EQ(OwnEnabled(control), row.enabled) << row.name;
    }
    // The table has sixteen rows parented to gbSettings and four to panLog. These direct-child
    // counts therefore fail if a widget is added to or dropped from either without a matching row.
    EXPECT_EQ(Ctl(w).gbSettings->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size(), 16);
    EXPECT_EQ(Ctl(w).panLog->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size(), 4);
}

TEST_F(Window, WindowIsFixedWithoutMaximiseAndUsesTheDesignFonts) {
    // The title text must match exactly, including the version suffix shown in the caption.
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Kestrun v1.3"));
    // Equal minimum and maximum sizes fix the window at 591 by 627, and the missing maximise hint
    // removes the button that would otherwise try to enlarge it.
    EXPECT_EQ(w->minimumSize(), QSize(591, 627));
    EXPECT_EQ(w->maximumSize(), QSize(591, 627));
    EXPECT_FALSE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(w->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(w->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(w->font().pixelSize(), 11);
    EXPECT_EQ(Ctl(w).SpeedButton1->font().pixelSize(), 19);
    EXPECT_EQ(Ctl(w).SpeedButton2->font().pixelSize(), 19);
    EXPECT_EQ(Ctl(w).RzURLLabel1->font().pixelSize(), 11);
    EXPECT_TRUE(Ctl(w).RzURLLabel1->font().underline());
    // The link label's target is the maker's address constant, which the link test checks is the
    // address actually opened.
    EXPECT_EQ(Ctl(w).RzURLLabel1->url(), QUrl(QString::fromLatin1(kMakerWebAddress)));
    // With no focus, the plus and minus buttons stay out of the tab chain, which is why the
    // expected tab order omits them.
    EXPECT_EQ(Ctl(w).SpeedButton1->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(Ctl(w).SpeedButton2->focusPolicy(), Qt::NoFocus);
}

TEST_F(Window, CentredOnTheScreenWhenFirstShown) {
    w->show();
    // The frame geometry is only reliable once the window is mapped, so the test waits for
    // exposure before measuring.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    // The available geometry excludes panels and docks, so the centre is taken from the usable
    // area rather than the whole screen.
    const QRect area = w->screen()->availableGeometry();
    // The outer frame is centred; a platform that reports the frame only after mapping leaves
    // the window off by at most its frame margins.
    const QMargins frame(
        w->geometry().left() - w->frameGeometry().left(), w->geometry().top() - w->frameGeometry().top(),
        w->frameGeometry().right() - w->geometry().right(), w->frameGeometry().bottom() - w->geometry().bottom());
    // One pixel allows for halving an odd difference. The frame margins allow for a frame that was
    // unknown when the position was chosen.
    EXPECT_LE(std::abs(w->frameGeometry().center().x() - area.center().x()), 1 + frame.left() + frame.right());
    EXPECT_LE(std::abs(w->frameGeometry().center().y() - area.center().y()), 1 + frame.top() + frame.bottom());
}

// Centred unless the title bar would go above the available area; then the top is the area's top
// and the left stays centred, never left of the area.
TEST(FirstShowPosition, CentredUnlessTheTitleBarWouldLeaveTheArea) {
    // what labels the case; frame is the outer window size, area the screen's available rectangle,
    // and at the expected top-left corner.
    struct Case {
        const char* what;
        QSize frame;
        QRect area;
        QPoint at;
    };
    // Worked examples: for fits, x = (1600−600)/2 = 500 and y = (1000−400)/2 = 300. For the top
    // panel, y = 30 + (970−400)/2 = 315. For 595 wide in 800, x = 102.5 rounded down to 102, and y
    // would be −75, so it becomes the area's top, 0. For 900 wide in 800, x would be −50 and is
    // held at 0. For the screen above, y = −1080 + (1080−400)/2 = −740.
    const Case cases[] = {
        {"fits", {600, 400}, {0, 0, 1600, 1000}, {500, 300}},
        {"fits, area below a top panel", {600, 400}, {0, 30, 1600, 970}, {500, 315}},
        {"exactly as tall as the area", {600, 1000}, {0, 0, 1600, 1000}, {500, 0}},
        // The main window at a scale of 2 on a 1600x1000 screen, in Qt's pixels (800x500).
        {"taller than the area", {595, 650}, {0, 0, 800, 500}, {102, 0}},
        {"taller, area below a top panel", {595, 650}, {0, 24, 800, 476}, {102, 24}},
        {"taller and wider", {900, 650}, {0, 0, 800, 500}, {0, 0}},
        {"wider only: centred height", {900, 300}, {0, 0, 800, 500}, {0, 100}},
        {"a second screen to the right", {600, 1200}, {1600, 0, 1920, 1080}, {2260, 0}},
        {"a second screen above", {600, 400}, {0, -1080, 1920, 1080}, {660, -740}},
    };
    for (const Case& c : cases) {
        // EXPECT rather than ASSERT, so every failing case is reported with its label.
        EXPECT_EQ(FirstShowPosition(c.frame, c.area), c.at) << c.what;
    }
}

TEST_F(Window, OnlyTheSpinnersHaveHints) {
    // The only three controls expected to carry a tooltip, each with its exact text.
    const std::pair<const QWidget*, const char*> hinted[] = {
        {Ctl(w).edPingNumber, "Number of pings to be sent to the host."},
        {Ctl(w).edDelay, "Time interval or delay time between pings in seconds."},
        {Ctl(w).edRetryPeriod, "If pinging was failed, retry after this time interval."},
    };
    for (const auto& [control, hint] : hinted) EXPECT_EQ(control->toolTip(), QString::fromLatin1(hint));
    for (const auto& row : kLayout) {
        const auto* control = w->findChild<QWidget*>(QString::fromLatin1(row.name));
        // The three spinners are skipped here because their hints were checked above. Every other
        // table row must have an empty tooltip.
        if (control == Ctl(w).edPingNumber || control == Ctl(w).edDelay || control == Ctl(w).edRetryPeriod) continue;
        EXPECT_TRUE(control->toolTip().isEmpty()) << row.name;
    }
}

TEST_F(Window, TabOrderFollowsEachParentsOrder) {
    const QStringList expected{"ckPing",  "cbHost",         "rbLimited",      "edPingNumber", "rbUnlimited",
                               "edDelay", "edRetryPeriod",  "ckLoop",         "ckLog",        "ckLogLimit",
                               "rbTime",  "rbLogfilelines", "edLogFileLimit", "btClose",      "btMinimizeToTray"};
    QStringList chain;
    // The walk starts at ckPing, the first expected stop, and follows the circular focus chain
    // until it returns there.
    QWidget* next = Ctl(w).ckPing;
    do {
        const QString name = next->objectName();
        // A widget is kept only if it takes tab focus, is named, does not use Qt's internal "qt_"
        // prefix, and is the widget its name resolves to. This drops inner parts such as a
        // spinner's own editor.
        if ((next->focusPolicy() & Qt::TabFocus) && !name.isEmpty() && !name.startsWith(QLatin1String("qt_")) &&
            w->findChild<QWidget*>(name) == next) {
            chain << name;
        }
        next = next->nextInFocusChain();
    } while (next != Ctl(w).ckPing && chain.size() < 100);
    EXPECT_EQ(chain, expected);
    // The console is checked on its own: it must not take tab focus at all.
    EXPECT_FALSE(Ctl(w).rePing->focusPolicy() & Qt::TabFocus);
}

TEST_F(Window, CaptionsFitTheirBoundsInTheFontInUse) {
    for (const auto& row : kLayout) {
        auto* control = w->findChild<QWidget*>(QString::fromLatin1(row.name));
        int needed = 0;
        if (auto* label = qobject_cast<QLabel*>(control)) {
            // For a label, the caption needs just the advance width of its text.
            needed = label->fontMetrics().horizontalAdvance(label->text());
        } else if (qobject_cast<QCheckBox*>(control) || qobject_cast<QRadioButton*>(control)) {
            auto* b = static_cast<QAbstractButton*>(control);
            const bool radio = qobject_cast<QRadioButton*>(control) != nullptr;
            // For a check box or radio button, the width needed is indicator width + label spacing
            // + text advance + 2, taken from the control's own style and font.
            needed = b->style()->pixelMetric(radio ? QStyle::PM_ExclusiveIndicatorWidth : QStyle::PM_IndicatorWidth,
                                             nullptr, b) +
                     b->style()->pixelMetric(
                         radio ? QStyle::PM_RadioButtonLabelSpacing : QStyle::PM_CheckBoxLabelSpacing, nullptr, b) +
                     b->fontMetrics().horizontalAdvance(b->text()) + 2;
        } else if (auto* button = qobject_cast<QPushButton*>(control)) {
            // For a push button, the text advance plus 8 pixels of margin.
            needed = button->fontMetrics().horizontalAdvance(button->text()) + 8;
        } else {
            continue;
        }
        // The font family is printed because the result depends on which font the system supplies.
        EXPECT_LE(needed, control->width()) << row.name << " in " << control->fontInfo().family().toStdString();
    }
}

// --- Host list ---------------------------------------------------------------------------------------

TEST_F(Window, DefaultHostListHoldsTheDefaultHostSelected) {
    // A new window lists only the default host, with it selected, and HostIndex agrees with the
    // combo.
    EXPECT_EQ(Ctl(w).cbHost->Items(), QStringList{QStringLiteral("localhost")});
    EXPECT_EQ(Ctl(w).cbHost->ItemIndex(), 0);
    EXPECT_EQ(w->HostIndex(), 0);
}

TEST_F(Window, PlusWithEmptyEntryAppendsAnEmptyItem) {
    // With the entry emptied, the plus button still appends, adding an empty string as an item.
    Ctl(w).cbHost->setEditText(QString());
    QTest::mouseClick(Ctl(w).SpeedButton1, Qt::LeftButton);
    EXPECT_EQ(Ctl(w).cbHost->Items(), (QStringList{"localhost", ""}));
    EXPECT_EQ(Ctl(w).cbHost->Text(), QString());
}

TEST_F(Window, PlusTwiceThenMinusRemovesTheFirstOnlyAndShowsItemZero) {
    Ctl(w).cbHost->SetItems({"a.example", "b.example"});
    Ctl(w).cbHost->setEditText(QStringLiteral("dup.example"));
    w->SpeedButton1Click();
    w->SpeedButton1Click();
    // No duplicate check: the same text added twice gives two items.
    EXPECT_EQ(Ctl(w).cbHost->Items(), (QStringList{"a.example", "b.example", "dup.example", "dup.example"}));
    EXPECT_EQ(Ctl(w).cbHost->Text(), QStringLiteral("dup.example"));
    EXPECT_EQ(Ctl(w).cbHost->ItemIndex(), -1);  // adding selects nothing
    // Minus removes only one of the matching items, then selects item zero and shows its text.
    QTest::mouseClick(Ctl(w).SpeedButton2, Qt::LeftButton);
    EXPECT_EQ(Ctl(w).cbHost->Items(), (QStringList{"a.example", "b.example", "dup.example"}));
    EXPECT_EQ(Ctl(w).cbHost->ItemIndex(), 0);
    EXPECT_EQ(Ctl(w).cbHost->Text(), QStringLiteral("a.example"));
}

TEST_F(Window, MinusIgnoresLetterCase) {
    Ctl(w).cbHost->SetItems({"Alpha.example", "beta.example"});
    // The removal match ignores case, so "BETA.EXAMPLE" removes "beta.example". As before, item
    // zero is then shown.
    Ctl(w).cbHost->setEditText(QStringLiteral("BETA.EXAMPLE"));
    w->SpeedButton2Click();
    EXPECT_EQ(Ctl(w).cbHost->Items(), QStringList{"Alpha.example"});
    EXPECT_EQ(Ctl(w).cbHost->Text(), QStringLiteral("Alpha.example"));
}

TEST_F(Window, MinusOnTheOnlyItemLeavesTheEntryShowingIt) {
    ASSERT_EQ(Ctl(w).cbHost->Items(), QStringList{"localhost"});
    // Removing the last item empties the list, but the entry keeps the removed text because there
    // is no item zero to show.
    w->SpeedButton2Click();
    EXPECT_EQ(Ctl(w).cbHost->count(), 0);
    EXPECT_EQ(Ctl(w).cbHost->Text(), QStringLiteral("localhost"));
}

TEST_F(Window, MinusWithAnUnlistedTextChangesNothing) {
    Ctl(w).cbHost->SetItems({"a", "b"});
    Ctl(w).cbHost->SetItemIndex(1);
    Ctl(w).cbHost->setEditText(QStringLiteral("c"));
    // Text that matches no item removes nothing and keeps the typed text.
    w->SpeedButton2Click();
    EXPECT_EQ(Ctl(w).cbHost->Items(), (QStringList{"a", "b"}));
    EXPECT_EQ(Ctl(w).cbHost->Text(), QStringLiteral("c"));
}

TEST_F(Window, CompletionThenPlusAddsTheCompletedText) {
    Ctl(w).cbHost->SetItems({"localhost", "gateway.example"});
    Ctl(w).cbHost->setEditText(QString());
    // Typing "GAT" completes case-insensitively to the listed "gateway.example", and the entry
    // then holds the completed text.
    QTest::keyClicks(Ctl(w).cbHost->lineEdit(), QStringLiteral("GAT"));
    EXPECT_EQ(Ctl(w).cbHost->Text(), QStringLiteral("gateway.example"));
    w->SpeedButton1Click();
    // Plus adds the completed text even though it is already listed.
    EXPECT_EQ(Ctl(w).cbHost->Items(), (QStringList{"localhost", "gateway.example", "gateway.example"}));
}

// --- Enabling rules ----------------------------------------------------------------------------------

TEST_F(Window, PingModeRadiosEnableAndDisableTheNumberOfPings) {
    Ctl(w).rbUnlimited->SetChecked(true);
    EXPECT_FALSE(OwnEnabled(Ctl(w).laPingNumber));
    EXPECT_FALSE(OwnEnabled(Ctl(w).edPingNumber));
    // SetChecked and a real mouse click both run the radio's handler, as the enabling checks after
    // each show.
    QTest::mouseClick(Ctl(w).rbLimited, Qt::LeftButton, {}, QPoint(5, 8));
    EXPECT_TRUE(Ctl(w).rbLimited->isChecked());
    EXPECT_TRUE(OwnEnabled(Ctl(w).laPingNumber));
    EXPECT_TRUE(OwnEnabled(Ctl(w).edPingNumber));
}

TEST_F(Window, ClickingTheSelectedRadioRunsNoHandler) {
    // Put the controls into states their handlers would change, then re-click the selected button.
    Ctl(w).laPingNumber->setEnabled(false);
    // rbLimited is already selected by default, so both this click and the SetChecked call below
    // are no change. The label, disabled by hand, must stay disabled.
    QTest::mouseClick(Ctl(w).rbLimited, Qt::LeftButton, {}, QPoint(5, 8));
    Ctl(w).rbLimited->SetChecked(true);
    EXPECT_FALSE(OwnEnabled(Ctl(w).laPingNumber));

    EnableLimitEntry();
    Ctl(w).laLogFileLimit->setText(QStringLiteral("untouched"));
    // rbTime is also the default choice. If its handler ran again, it would overwrite the label's
    // caption with its own.
    QTest::mouseClick(Ctl(w).rbTime, Qt::LeftButton, {}, QPoint(5, 8));
    EXPECT_EQ(Ctl(w).laLogFileLimit->text(), QStringLiteral("untouched"));
    EXPECT_TRUE(Ctl(w).rbLimited->isChecked());
    EXPECT_TRUE(Ctl(w).rbTime->isChecked());
}

TEST_F(Window, PingModeAndLogLimitRadiosAreSeparateGroups) {
    // The limit entry is enabled first so the log-limit radios are usable while the ping-mode
    // radios change.
    EnableLimitEntry();
    Ctl(w).rbUnlimited->SetChecked(true);
    EXPECT_TRUE(Ctl(w).rbTime->isChecked());
    Ctl(w).rbLogfilelines->SetChecked(true);
    EXPECT_TRUE(Ctl(w).rbUnlimited->isChecked());
    QTest::mouseClick(Ctl(w).rbLimited, Qt::LeftButton, {}, QPoint(5, 8));
    EXPECT_TRUE(Ctl(w).rbLimited->isChecked());
    EXPECT_FALSE(Ctl(w).rbUnlimited->isChecked());
    EXPECT_TRUE(Ctl(w).rbLogfilelines->isChecked());
    // A click on a checked radio cannot uncheck it, and the other group keeps rbLogfilelines.
    QTest::mouseClick(Ctl(w).rbLimited, Qt::LeftButton, {}, QPoint(5, 8));  // re-click keeps it
    EXPECT_TRUE(Ctl(w).rbLimited->isChecked());
}

TEST_F(Window, LimitRadiosOnlyChangeTheLabelCaption) {
    EnableLimitEntry();
    // Only the caption's unit changes between Lines and Seconds. The entry's value is not checked
    // here.
    Ctl(w).rbLogfilelines->SetChecked(true);
    EXPECT_EQ(Ctl(w).laLogFileLimit->text(), QStringLiteral("Log file limit (Lines)"));
    EXPECT_FALSE(Ctl(w).rbTime->isChecked());
    Ctl(w).rbTime->SetChecked(true);
    EXPECT_EQ(Ctl(w).laLogFileLimit->text(), QStringLiteral("Log file limit (Seconds)"));
}

struct LogClickCase {
    // When true, the log and the limit are both ticked before the case starts.
    bool logLimitTicked;    // ckLogLimit before ckLog is changed
    bool log;               // ckLog's new state
    bool expectCkLogLimit;  // own enabled state of ckLogLimit
    bool expectInner;       // own enabled state of the four controls in panLog
    bool expectPanLog;      // panLog's own state, which ckLogClick never changes
};

// In the first row the inner four end up enabled themselves but inside panLog, which stays
// disabled as laid out, so they are still unusable.
TEST_F(Window, CkLogClickSetsInnerControlsAndLimitButLeavesTheGroup) {
    const LogClickCase cases[] = {
        // Ticking the log with the limit unticked: inner controls enabled inside a disabled group.
        {false, true, true, true, false},
        // Unticking the log with the limit ticked: inner and limit disabled, group stays enabled.
        {true, false, false, false, true},
        {true, true, true, true, true},
    };
    for (const auto& c : cases) {
        // A fresh home and window for each case, so no state carries from one row to the next.
        WindowHome home;
        TfrmMain win(home.Seams());
        if (c.logLimitTicked) {
            Ctl(win).ckLog->SetChecked(true);
            Ctl(win).ckLogLimit->SetChecked(true);
        }
        // Setting the current state again would run no handler, as the re-click test shows.
        Ctl(win).ckLog->SetChecked(!c.log);  // start from the opposite so setting it is a change
        Ctl(win).ckLog->SetChecked(c.log);
        EXPECT_EQ(OwnEnabled(Ctl(win).ckLogLimit), c.expectCkLogLimit);
        // Changing the log never changes the limit's tick, only its enabling.
        EXPECT_EQ(Ctl(win).ckLogLimit->isChecked(), c.logLimitTicked);
        for (QWidget* inner :
             {static_cast<QWidget*>(Ctl(win).laLogFileLimit), static_cast<QWidget*>(Ctl(win).rbTime),
              static_cast<QWidget*>(Ctl(win).rbLogfilelines), static_cast<QWidget*>(Ctl(win).edLogFileLimit)}) {
            EXPECT_EQ(OwnEnabled(inner), c.expectInner) << inner->objectName().toStdString();
        }
        EXPECT_EQ(OwnEnabled(Ctl(win).panLog), c.expectPanLog);
        if (c.expectInner && !c.expectPanLog) {
            EXPECT_FALSE(Ctl(win).edLogFileLimit->isEnabled());  // enabled itself, but unusable
        }
    }
}

TEST_F(Window, CkLogLimitClickSetsTheGroupAndItsControls) {
    // Each pass first sets the opposite state, so the second call is always a change. With true,
    // the first call is no change from the default; with false, it re-ticks the box left from the
    // previous pass.
    for (const bool ticked : {true, false}) {
        Ctl(w).ckLogLimit->SetChecked(!ticked);
        Ctl(w).ckLogLimit->SetChecked(ticked);
        EXPECT_EQ(OwnEnabled(Ctl(w).panLog), ticked);
        for (QWidget* inner :
             {static_cast<QWidget*>(Ctl(w).laLogFileLimit), static_cast<QWidget*>(Ctl(w).rbTime),
              static_cast<QWidget*>(Ctl(w).rbLogfilelines), static_cast<QWidget*>(Ctl(w).edLogFileLimit)}) {
            EXPECT_EQ(OwnEnabled(inner), ticked);
        }
    }
}

TEST_F(Window, LockDisablesTheGroupAndItsSixteenChildrenOnly) {
    EnableLimitEntry();
    // Locking disables the group box and its sixteen direct children one by one.
    w->SetSettingsEnabled(false);
    EXPECT_FALSE(OwnEnabled(Ctl(w).gbSettings));
    for (QWidget* child : Ctl(w).gbSettings->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        EXPECT_FALSE(OwnEnabled(child)) << child->objectName().toStdString();
    }
    // panLog's four keep their own enabled state from EnableLimitEntry but are still effectively
    // disabled because their ancestors are.
    for (QWidget* inner : Ctl(w).panLog->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        EXPECT_TRUE(OwnEnabled(inner)) << inner->objectName().toStdString();  // untouched
        EXPECT_FALSE(inner->isEnabled());
    }
    // Controls outside the group, including the ping box that drives the lock, stay usable.
    for (QWidget* never : {static_cast<QWidget*>(Ctl(w).ckPing), static_cast<QWidget*>(Ctl(w).btClose),
                           static_cast<QWidget*>(Ctl(w).btMinimizeToTray), static_cast<QWidget*>(Ctl(w).RzURLLabel1),
                           static_cast<QWidget*>(Ctl(w).rePing)}) {
        EXPECT_TRUE(never->isEnabled()) << never->objectName().toStdString();
    }
}

TEST_F(Window, UnlockEnablesAllSixteenWithoutReapplyingTheRules) {
    // "Ping forever", log unticked, limit unticked: three rules would disable controls.
    Ctl(w).rbUnlimited->SetChecked(true);
    ASSERT_FALSE(OwnEnabled(Ctl(w).edPingNumber));
    ASSERT_FALSE(OwnEnabled(Ctl(w).ckLogLimit));
    ASSERT_FALSE(OwnEnabled(Ctl(w).panLog));
    // The inner four's state is recorded so it can be shown unchanged after the unlock.
    const bool innerBefore = OwnEnabled(Ctl(w).edLogFileLimit);

    // Ticking and unticking the ping box, rather than calling SetSettingsEnabled, goes through the
    // same path a user takes.
    Ctl(w).ckPing->SetChecked(true);  // the start locks
    EXPECT_FALSE(OwnEnabled(Ctl(w).gbSettings));
    Ctl(w).ckPing->SetChecked(false);  // the stop unlocks
    // Unlocking enables all sixteen direct children, even those the rules had disabled, because no
    // rule is applied again.
    for (QWidget* child : Ctl(w).gbSettings->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        EXPECT_TRUE(OwnEnabled(child)) << child->objectName().toStdString();
    }
    EXPECT_TRUE(OwnEnabled(Ctl(w).laPingNumber));
    EXPECT_TRUE(OwnEnabled(Ctl(w).edPingNumber));
    EXPECT_TRUE(OwnEnabled(Ctl(w).ckLogLimit));
    EXPECT_TRUE(OwnEnabled(Ctl(w).panLog));
    EXPECT_EQ(OwnEnabled(Ctl(w).edLogFileLimit), innerBefore);  // the inner four keep their state

    // The next click on those controls applies their rule again.
    Ctl(w).rbLimited->SetChecked(true);
    // Selecting Limited and then Unlimited is a real change, so the Unlimited handler runs and
    // disables the number of pings again.
    Ctl(w).rbUnlimited->SetChecked(true);
    EXPECT_FALSE(OwnEnabled(Ctl(w).edPingNumber));
}

// --- Start-up pass -----------------------------------------------------------------------------------

struct StartupCase {
    // The two loaded ticks.
    bool log, enableLogLimit;
    // The expected own states after the start-up pass.
    bool ckLogLimitEnabled, panLogEnabled, innerEnabled;
};

TEST_F(Window, StartupEnablingForTheFourLogCombinations) {
    // Unlike ticking the log by hand, the start-up pass enables the inner four only when both the
    // log and the limit are ticked. For example, log on and limit off gives ckLogLimit enabled
    // while panLog and the inner four stay disabled.
    const StartupCase cases[] = {
        {false, false, false, false, false},
        {false, true, false, true, false},
        {true, false, true, false, false},
        {true, true, true, true, true},
    };
    for (const auto& c : cases) {
        WindowHome home;
        TfrmMain win(home.Seams());  // created with the defaults: the layout's state
        AppSettings s;
        s.log = c.log;
        s.enableLogLimit = c.enableLogLimit;
        // Only the window's own creation would start from the layout; reproduce it by reloading
        // the defaults first (no handler changes anything for them after creation).
        win.WriteSettingsToControls(s);
        win.InitLogOptionStates();
        const std::string row = std::string("log ") + (c.log ? "1" : "0") + " limit " + (c.enableLogLimit ? "1" : "0");
        // The limit's tick is loaded as stored even when the log is off and the box is disabled.
        EXPECT_EQ(Ctl(win).ckLogLimit->isChecked(), c.enableLogLimit) << row;  // kept even when disabled
        EXPECT_EQ(OwnEnabled(Ctl(win).ckLogLimit), c.ckLogLimitEnabled) << row;
        EXPECT_EQ(OwnEnabled(Ctl(win).panLog), c.panLogEnabled) << row;
        for (QWidget* inner : Ctl(win).panLog->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            EXPECT_EQ(OwnEnabled(inner), c.innerEnabled) << row << ' ' << inner->objectName().toStdString();
        }
        // Loading never starts pinging, so the settings stay unlocked.
        EXPECT_FALSE(Ctl(win).ckPing->isChecked());
        EXPECT_TRUE(OwnEnabled(Ctl(win).gbSettings));
    }
}

TEST_F(Window, DefaultStartupState) {
    EXPECT_TRUE(Ctl(w).rbLimited->isChecked());
    EXPECT_FALSE(Ctl(w).rbUnlimited->isChecked());
    EXPECT_TRUE(OwnEnabled(Ctl(w).laPingNumber));
    EXPECT_TRUE(OwnEnabled(Ctl(w).edPingNumber));
    // The defaults are 4 pings, 1 second of delay and a 10-second retry.
    EXPECT_EQ(Ctl(w).edPingNumber->value(), 4);
    EXPECT_EQ(Ctl(w).edDelay->value(), 1);
    EXPECT_EQ(Ctl(w).edRetryPeriod->value(), 10);
    EXPECT_FALSE(Ctl(w).ckLog->isChecked());
    EXPECT_FALSE(Ctl(w).ckLoop->isChecked());
    EXPECT_FALSE(Ctl(w).ckLogLimit->isChecked());
    EXPECT_TRUE(Ctl(w).rbTime->isChecked());
    EXPECT_EQ(Ctl(w).laLogFileLimit->text(), QStringLiteral("Log file limit (Seconds)"));
    EXPECT_EQ(Ctl(w).edLogFileLimit->text(), QStringLiteral("10"));
    // The log object holds the same limit of 10 that the entry shows.
    EXPECT_EQ(w->Log()->LogLimit(), 10);
    EXPECT_TRUE(warnings.isEmpty());
    EXPECT_FALSE(Ctl(w).ckPing->isChecked());
    EXPECT_FALSE(Ctl(w).TimerPing->isActive());
    // The log-file timer runs from creation with a one-second interval, while the retry timer
    // stays idle.
    EXPECT_TRUE(Ctl(w).tmLogFile->isActive());
    EXPECT_EQ(Ctl(w).tmLogFile->interval(), 1000);
    // Reading the controls back gives the single default host.
    EXPECT_EQ(w->ReadSettingsFromControls().hosts, std::vector<std::string>{"localhost"});
}

TEST_F(Window, LoadedSettingsRunTheirHandlers) {
    AppSettings s;
    s.limited = false;
    s.timeBasedLogging = false;
    // A zero limit loaded from settings goes through the same check as typed text. It raises the
    // zero warning once and becomes 1, both in the entry and in the log object.
    s.logFileLimit = 0;
    WindowHome home;
    TfrmMain win(home.Seams([&](const QString& text) { warnings << text; }));
    win.WriteSettingsToControls(s);
    win.InitLogOptionStates();
    EXPECT_TRUE(Ctl(win).rbUnlimited->isChecked());
    EXPECT_FALSE(Ctl(win).rbLimited->isChecked());
    EXPECT_FALSE(OwnEnabled(Ctl(win).laPingNumber));
    EXPECT_FALSE(OwnEnabled(Ctl(win).edPingNumber));
    EXPECT_TRUE(Ctl(win).rbLogfilelines->isChecked());
    EXPECT_EQ(Ctl(win).laLogFileLimit->text(), QStringLiteral("Log file limit (Lines)"));
    EXPECT_EQ(warnings, QStringList{"Log file limit can not be zero!"});
    EXPECT_EQ(Ctl(win).edLogFileLimit->text(), QStringLiteral("1"));
    EXPECT_EQ(win.Log()->LogLimit(), 1);
    // The corrected 1 is what would be saved, along with the unlimited and line-based choices.
    const AppSettings back = win.ReadSettingsFromControls();
    EXPECT_FALSE(back.limited);
    EXPECT_FALSE(back.timeBasedLogging);
    EXPECT_EQ(back.logFileLimit, 1);
}

// Every value of the settings file reaches its control (or the history's) and comes back from it
// unchanged: a setting left out of either direction of the mapping shows here. Each value differs
// from its default.
TEST_F(Window, EverySettingGoesToItsControlAndBack) {
    // Each field is given a non-default value, so a field dropped in either direction cannot match
    // by chance.
    AppSettings s;
    s.hosts = {"a.invalid", "b.invalid"};
    s.selectedHost = 1;
    s.pingNumber = 7;
    s.limited = false;
    s.delay = 5;
    s.retryInterval = 20;
    s.log = true;
    s.loopHosts = true;
    s.timeBasedLogging = false;
    s.logFileLimit = 33;
    s.enableLogLimit = true;
    s.outageThreshold = 12;
    s.alert = true;
    Load(s);
    // The whole structure is compared, so every field must survive the trip to the controls and
    // back.
    EXPECT_EQ(w->ReadSettingsFromControls(), s);
    // The outage threshold and the alert go to the history view rather than to a window control.
    EXPECT_EQ(w->History().Threshold(), 12);
    EXPECT_TRUE(w->History().AlertOn());
    EXPECT_TRUE(warnings.isEmpty());
}

TEST_F(Window, LoadedSpinnerValuesAreClampedAndSelectionOutsideTheListSelectsNothing) {
    AppSettings s;
    s.hosts = {"a", "b"};
    s.selectedHost = 5;
    // Out of range in both directions: 0 rises to 1, 99999 falls to 3600 and −3 rises to 1. This
    // shows each spinner's range.
    s.pingNumber = 0;
    s.delay = 99999;
    s.retryInterval = -3;
    Load(s);
    // Index 5 in a two-item list selects nothing, and HostIndex reports −1 too.
    EXPECT_EQ(Ctl(w).cbHost->ItemIndex(), -1);
    EXPECT_EQ(w->HostIndex(), -1);
    EXPECT_EQ(Ctl(w).cbHost->Text(), QStringLiteral("localhost"));  // the text shown before stays
    EXPECT_EQ(Ctl(w).edPingNumber->value(), 1);
    EXPECT_EQ(Ctl(w).edDelay->value(), 3600);
    EXPECT_EQ(Ctl(w).edRetryPeriod->value(), 1);
    // With nothing selected, 0 is saved, so reloading would select the first host.
    EXPECT_EQ(w->ReadSettingsFromControls().selectedHost, 0);  // no selection saves 0
    s.selectedHost = 1;
    Load(s);
    // A valid index selects and shows that item's text.
    EXPECT_EQ(Ctl(w).cbHost->Text(), QStringLiteral("b"));
    EXPECT_EQ(w->HostIndex(), 1);
}

// --- Log-limit entry ---------------------------------------------------------------------------------

TEST_F(Window, ZeroLikeTextsAreRefusedWithTheWarningAndBecomeOne) {
    // Each case is one way to leave the entry holding text that reads as zero or as no number.
    const struct {
        const char* name;
        std::function<void(Window&)> enter;
    } cases[] = {
        {"typed 0", [](Window& t) { t.TypeIntoLimit(QStringLiteral("0")); }},
        {"lone minus", [](Window& t) { t.TypeIntoLimit(QStringLiteral("-")); }},
        {"empty parentheses",
         [](Window& t) {
             // With the cursor after the 5, backspace deletes it and leaves "()", the form used
             // for negatives but with no digits.
             Ctl(t.w).edLogFileLimit->setText(QStringLiteral("(5)"));
             Ctl(t.w).edLogFileLimit->setCursorPosition(2);
             QTest::keyClick(Ctl(t.w).edLogFileLimit, Qt::Key_Backspace);
         }},
        {"blanks", [](Window& t) { Ctl(t.w).edLogFileLimit->setText(QStringLiteral("   ")); }},
        {"set from code", [](Window& t) { Ctl(t.w).edLogFileLimit->setValue(0); }},
    };
    EnableLimitEntry();
    for (const auto& c : cases) {
        // Each case starts from a known limit of 7, so the final 1 must come from the refusal and
        // not be left over from the previous case.
        Ctl(w).edLogFileLimit->setValue(7);
        ASSERT_EQ(w->Log()->LogLimit(), 7);
        // Cleared so each case must produce exactly one warning.
        warnings.clear();
        c.enter(*this);
        EXPECT_EQ(warnings, QStringList{"Log file limit can not be zero!"}) << c.name;
        EXPECT_EQ(Ctl(w).edLogFileLimit->text(), QStringLiteral("1")) << c.name;
        EXPECT_EQ(w->Log()->LogLimit(), 1) << c.name;
    }
}

TEST_F(Window, DeletingAllTextShowsOneWithoutAWarning) {
    EnableLimitEntry();
    Ctl(w).edLogFileLimit->selectAll();
    // Unlike three blanks, an entry emptied by deleting shows 1 silently.
    QTest::keyClick(Ctl(w).edLogFileLimit, Qt::Key_Backspace);
    EXPECT_TRUE(warnings.isEmpty());
    EXPECT_EQ(Ctl(w).edLogFileLimit->text(), QStringLiteral("1"));
    EXPECT_EQ(w->Log()->LogLimit(), 1);
}

TEST_F(Window, NegativeAndLargeLimitsAreAcceptedAndFormattedOnFocusOut) {
    EnableLimitEntry();
    TypeIntoLimit(QStringLiteral("5"));
    QTest::keyClick(Ctl(w).edLogFileLimit, Qt::Key_Home);
    // Home then "-" turns "5" into "-5". The log limit follows the text as it is typed, before any
    // focus-out.
    QTest::keyClicks(Ctl(w).edLogFileLimit, QStringLiteral("-"));
    EXPECT_EQ(Ctl(w).edLogFileLimit->text(), QStringLiteral("-5"));
    EXPECT_EQ(w->Log()->LogLimit(), -5);
    FocusOutOfLimit();
    // On leaving, a negative limit is shown in parentheses without the sign, while the log keeps
    // −5.
    EXPECT_EQ(Ctl(w).edLogFileLimit->text(), QStringLiteral("(5)"));
    EXPECT_EQ(w->Log()->LogLimit(), -5);

    TypeIntoLimit(QStringLiteral("12345"));
    EXPECT_EQ(w->Log()->LogLimit(), 12345);
    FocusOutOfLimit();
    // The expected text is built from the locale's group separator, and the next line pins that
    // separator to the comma set in SetUp.
    EXPECT_EQ(Ctl(w).edLogFileLimit->text(), QStringLiteral("12") + QLocale().groupSeparator() + QStringLiteral("345"));
    EXPECT_EQ(Ctl(w).edLogFileLimit->text(), QStringLiteral("12,345"));
    EXPECT_EQ(w->Log()->LogLimit(), 12345);
    EXPECT_TRUE(warnings.isEmpty());
}

TEST_F(Window, RealFocusMoveReformatsTheLimit) {
    EnableLimitEntry();
    // The window must be shown and active for setFocus to move real keyboard focus.
    w->show();
    QApplication::setActiveWindow(w.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    Ctl(w).edLogFileLimit->setFocus();
    TypeIntoLimit(QStringLiteral("1234567"));
    // Moving focus to the Close button makes the field lose focus. The reformat arrives through
    // the event loop, so the check waits up to five seconds.
    Ctl(w).btClose->setFocus();
    EXPECT_TRUE(QTest::qWaitFor([&] { return Ctl(w).edLogFileLimit->text() == QStringLiteral("1,234,567"); }, 5000));
    EXPECT_EQ(w->Log()->LogLimit(), 1234567);
}

// --- Buttons and timers ------------------------------------------------------------------------------

TEST_F(Window, CloseButtonClosesTheWindow) {
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    // A real click on Close hides the window, and the log-file timer is found stopped afterwards.
    QTest::mouseClick(Ctl(w).btClose, Qt::LeftButton);
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(Ctl(w).tmLogFile->isActive());  // the close stops the renewal by time first
}

TEST_F(Window, RetryTimerDisarmsItselfAndTicksPing) {
    // A long interval keeps the timer from firing during the test, so only the direct calls below
    // tick.
    Ctl(w).TimerPing->start(100000);
    // One tick stops the retry timer and ticks the ping box, which locks the settings group as a
    // start does.
    w->TimerPingTimer();
    EXPECT_FALSE(Ctl(w).TimerPing->isActive());
    EXPECT_TRUE(Ctl(w).ckPing->isChecked());
    EXPECT_FALSE(OwnEnabled(Ctl(w).gbSettings));
    w->TimerPingTimer();  // already ticked: nothing more
    EXPECT_TRUE(Ctl(w).ckPing->isChecked());
}

TEST_F(Window, LinkLabelOpensTheMakersAddress) {
    // The desktop's handler of https addresses, as Qt lets a program replace it: no browser starts.
    UrlRecorder recorder;
    // "Open" names the slot that Qt calls with each https address.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "Open");
    QTest::mouseClick(Ctl(w).RzURLLabel1, Qt::LeftButton);
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    EXPECT_EQ(recorder.opened, QList<QUrl>{QUrl(QStringLiteral("https://kestrun.example/"))});
    // Clicking also marks the link label as visited.
    EXPECT_TRUE(Ctl(w).RzURLLabel1->visited());
}

}  // namespace

#include "test_window.moc"
