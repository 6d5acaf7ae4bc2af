// The window's own widgets: spinner, numeric entry, host box, link label, check and radio buttons.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QButtonGroup>
#include <QLineEdit>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <climits>

#include "shell/widgets/CheckControls.h"
#include "shell/widgets/HostComboBox.h"
#include "shell/widgets/LinkLabel.h"
#include "shell/widgets/NumericEdit.h"
#include "shell/widgets/Spinner.h"
#include "tests/shell/qt_app.h"

using namespace kestrun;

namespace {

QApplication& App() { return test_support::App<QApplication>("test_widgets"); }

class Widgets : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        // A fixed en_US default locale makes NumericEdit::Format group digits with ",", as checked
        // at the end of NumericDisplayFormat.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
};

// --- Spinner -----------------------------------------------------------------------------------------

struct ClampCase {
    // One setValue on a fresh Spinner: the range, the value set and the value expected after
    // clamping.
    int min, max, set, expected;
};

TEST_F(Widgets, SpinnerClampsEverySetToItsRange) {
    // INT_MIN and INT_MAX must clamp to the bounds like any other value out of range, with no
    // overflow in between.
    const ClampCase cases[] = {
        {1, 100000, 4, 4},     {1, 100000, 0, 1},      {1, 100000, -7, 1},    {1, 100000, 100001, 100000},
        {1, 3600, 3600, 3600}, {1, 3600, 99999, 3600}, {1, 3600, INT_MIN, 1}, {1, 100000, INT_MAX, 100000},
        {1, 100000, 1, 1},
    };
    for (const auto& c : cases) {
        Spinner s;
        s.setRange(c.min, c.max);
        s.setValue(c.set);
        EXPECT_EQ(s.value(), c.expected) << "range " << c.min << ".." << c.max << " set " << c.set;
    }
}

TEST_F(Widgets, SpinnerSetToItsValueSignalsNothing) {
    Spinner s;
    s.setRange(1, 10);
    s.setValue(5);
    // The spy is attached after the first setValue(5), so only the three later sets are counted.
    QSignalSpy spy(&s, &Spinner::valueChanged);
    s.setValue(5);
    s.setValue(50);  // clamps to 10: one change
    s.setValue(11);  // clamps to 10 again: none
    EXPECT_EQ(spy.count(), 1);
}

struct KeyCase {
    int start;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int expected;
};

// Within 1..3600, the arrows and the keypad's plus and minus step by 1 and PageUp or PageDown step
// by 10, always clamped. For example 5 minus 10 is -5, which is held at 1.
TEST_F(Widgets, SpinnerKeysStepAndClamp) {
    const KeyCase cases[] = {
        {100, Qt::Key_Up, Qt::NoModifier, 101},
        {100, Qt::Key_Right, Qt::NoModifier, 101},
        {100, Qt::Key_Plus, Qt::KeypadModifier, 101},
        {100, Qt::Key_Down, Qt::NoModifier, 99},
        {100, Qt::Key_Left, Qt::NoModifier, 99},
        {100, Qt::Key_Minus, Qt::KeypadModifier, 99},
        {100, Qt::Key_PageUp, Qt::NoModifier, 110},
        {100, Qt::Key_PageDown, Qt::NoModifier, 90},
        {3595, Qt::Key_PageUp, Qt::NoModifier, 3600},  // clamped, not 3605
        {5, Qt::Key_PageDown, Qt::NoModifier, 1},
        {3600, Qt::Key_Up, Qt::NoModifier, 3600},
        {1, Qt::Key_Down, Qt::NoModifier, 1},
        {100, Qt::Key_Plus, Qt::NoModifier, 100},  // only the keypad's plus steps
        {100, Qt::Key_Minus, Qt::NoModifier, 100},
        {100, Qt::Key_5, Qt::NoModifier, 100},  // no text entry
    };
    for (const auto& c : cases) {
        Spinner s;
        s.setRange(1, 3600);
        s.setValue(c.start);
        // A fresh Spinner per case keeps each start value apart from the others.
        QTest::keyClick(&s, c.key, c.modifiers);
        EXPECT_EQ(s.value(), c.expected) << "start " << c.start << " key " << c.key;
    }
}

// A delta of 120 is one notch and one step, and with Ctrl a step becomes 10. Smaller deltas add up
// until they reach a notch, so two deltas of 60 make one step, and 3 - 10 with Ctrl clamps to 1.
TEST_F(Widgets, SpinnerWheelStepsOneOrTenWithCtrl) {
    struct WheelCase {
        int start;
        QList<int> deltas;
        Qt::KeyboardModifiers modifiers;
        int expected;
    };
    const WheelCase cases[] = {
        {100, {120}, Qt::NoModifier, 101},        {100, {-120}, Qt::NoModifier, 99},
        {100, {240}, Qt::NoModifier, 102},        {100, {120}, Qt::ControlModifier, 110},
        {100, {-120}, Qt::ControlModifier, 90},   {100, {60}, Qt::NoModifier, 100},  // half a notch: nothing yet
        {100, {60, 60}, Qt::NoModifier, 101},                                        // two halves make a step
        {3595, {120}, Qt::ControlModifier, 3600}, {3, {-120}, Qt::ControlModifier, 1},
    };
    for (const auto& c : cases) {
        Spinner s;
        s.setRange(1, 3600);
        s.setValue(c.start);
        for (int delta : c.deltas) {
            // Only the angle delta carries the notch, vertically; the pixel delta is left empty.
            QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, delta), Qt::NoButton, c.modifiers,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(&s, &wheel);
        }
        EXPECT_EQ(s.value(), c.expected) << "start " << c.start << " first delta " << c.deltas.front();
    }
}

TEST_F(Widgets, SpinnerButtonsStepOnceWhenReleasedOverThem) {
    Spinner s;
    s.setRange(1, 100000);
    // The size and show() give the buttons real geometry, so clicks land on them.
    s.resize(89, 21);
    s.show();
    s.setValue(4);
    QTest::mouseClick(s.plusButton(), Qt::LeftButton);
    EXPECT_EQ(s.value(), 5);
    QTest::mouseClick(s.minusButton(), Qt::LeftButton);
    EXPECT_EQ(s.value(), 4);
    s.setValue(1);
    QTest::mouseClick(s.minusButton(), Qt::LeftButton);
    EXPECT_EQ(s.value(), 1);  // the minus button at the minimum leaves it

    // Released away from the button: no step.
    QTest::mousePress(s.plusButton(), Qt::LeftButton);
    // The release point is relative to the plus button, so (-20, -20) is outside it.
    QTest::mouseRelease(s.plusButton(), Qt::LeftButton, {}, QPoint(-20, -20));
    EXPECT_EQ(s.value(), 1);
    EXPECT_EQ(s.minusButton()->width(), Spinner::ButtonWidth);
    EXPECT_EQ(s.plusButton()->width(), Spinner::ButtonWidth);
    // The minus button is to the left of the plus button.
    EXPECT_LT(s.minusButton()->x(), s.plusButton()->x());
}

TEST_F(Widgets, SpinnerHeldButtonRepeatsAndReleaseAddsNoExtraStep) {
    Spinner s;
    s.setRange(1, 100000);
    s.resize(89, 21);
    s.setValue(10);
    QTest::mousePress(s.plusButton(), Qt::LeftButton);
    EXPECT_EQ(s.value(), 10);  // pressing alone does not step
    // Generous bound: the repeat needs 400 ms + 2 x 100 ms on an idle machine.
    EXPECT_TRUE(QTest::qWaitFor([&] { return s.value() >= 13; }, 10000));
    QTest::mouseRelease(s.plusButton(), Qt::LeftButton);
    // The value at release is kept, then 300 ms (more than two 100 ms repeats) must pass with no
    // further change.
    const int released = s.value();
    QTest::qWait(300);
    EXPECT_EQ(s.value(), released);  // no step on release after repeating, and the repeat stopped
}

// --- Numeric entry -----------------------------------------------------------------------------------

TEST_F(Widgets, NumericReadingOfTexts) {
    // Characters other than digits are dropped ("1a2" reads 12). A minus sign or a full pair of
    // parentheses makes the value negative, and both together still give one minus ("-(3)" reads
    // -3), while a lone parenthesis is ignored. Texts with no digits read 0, and values beyond int
    // saturate at INT_MAX or INT_MIN.
    const struct {
        const char* text;
        int expected;
    } cases[] = {
        {"0", 0},
        {"-", 0},
        {"()", 0},
        {"   ", 0},
        {"+", 0},
        {"12,345", 12345},
        {"(5)", -5},
        {"-5", -5},
        {" 42 ", 42},
        {"+7", 7},
        {"(5", 5},
        {"5)", 5},
        {"1a2", 12},
        {"-(3)", -3},
        {" (1,000) ", -1000},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"99999999999999999999", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-99999999999999999999", INT_MIN},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NumericEdit::ParseText(QString::fromLatin1(c.text)), c.expected) << '"' << c.text << '"';
    }
}

// Digits are grouped in threes with the given separator, and negatives go in parentheses. INT_MIN
// is passed as long long, so its magnitude 2,147,483,648 fits.
TEST_F(Widgets, NumericDisplayFormat) {
    const struct {
        long long value;
        const char* separator;
        const char* expected;
    } cases[] = {
        {0, ",", "0"},
        {1, ",", "1"},
        {999, ",", "999"},
        {1000, ",", "1,000"},
        {12345, ",", "12,345"},
        {-5, ",", "(5)"},
        {-1234567, ",", "(1,234,567)"},
        {INT_MIN, ",", "(2,147,483,648)"},
        {INT_MAX, ".", "2.147.483.647"},
        {100000, " ", "100 000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NumericEdit::FormatValue(c.value, QString::fromLatin1(c.separator)), QString::fromLatin1(c.expected))
            << c.value;
    }
    EXPECT_EQ(NumericEdit::Format(12345), QStringLiteral("12,345"));  // en_US default locale
}

TEST_F(Widgets, NumericAcceptedKeysAndSignRules) {
    struct TypeCase {
        const char* start;
        int selStart, selLength;  // selLength 0: cursor at selStart
        const char* typed;
        const char* expected;
    };
    // Digits, parentheses and signs are accepted. A sign may go only at position 0, and only while
    // the text outside the selection holds no sign. For example, with "-12" and "-1" selected, "+"
    // replaces the old sign and gives "+2", but with "1-2" and "1" selected the remaining "-"
    // refuses it.
    const TypeCase cases[] = {
        {"", 0, 0, "123", "123"},    {"12", 2, 0, "a b.", "12"},  // letters, blanks and points refused
        {"12", 2, 0, "()", "12()"},  {"12", 0, 0, "-", "-12"},    // sign in front of an unsigned text
        {"12", 0, 0, "+", "+12"},    {"12", 1, 0, "-", "12"},     // a sign only in the first position
        {"-12", 0, 0, "-", "-12"},                                // the text holds a sign already
        {"-12", 0, 0, "5", "-12"},                                // nothing in front of a leading sign
        {"(12)", 0, 0, "5", "(12)"}, {"-12", 0, 3, "+", "+"},     // whole text selected
        {"-12", 0, 2, "+", "+2"},                                 // the selection replaced holds the old sign
        {"1-2", 0, 1, "-", "1-2"},  // at the front, but the text has a sign the selection lacks
        {"-12", 1, 0, "7", "-712"},
    };
    for (const auto& c : cases) {
        NumericEdit e;
        e.setText(QString::fromLatin1(c.start));
        // A length of 0 means no selection, so only the cursor is placed.
        if (c.selLength > 0) {
            e.setSelection(c.selStart, c.selLength);
        } else {
            e.setCursorPosition(c.selStart);
        }
        QTest::keyClicks(&e, QString::fromLatin1(c.typed));
        EXPECT_EQ(e.text(), QString::fromLatin1(c.expected))
            << '"' << c.start << "\" at " << c.selStart << '+' << c.selLength << " typed \"" << c.typed << '"';
    }
}

TEST_F(Widgets, NumericControlKeysWorkButEnterDoesNothing) {
    NumericEdit e;
    e.setText(QStringLiteral("123"));
    QSignalSpy returned(&e, &QLineEdit::returnPressed);
    QSignalSpy changes(&e, &NumericEdit::Change);
    // Return and keypad Enter emit neither returnPressed nor Change.
    QTest::keyClick(&e, Qt::Key_Return);
    QTest::keyClick(&e, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(returned.count(), 0);
    EXPECT_EQ(changes.count(), 0);
    // Backspace at the end and Delete after Home each edit the text and each emit Change, which
    // makes the count of 2.
    QTest::keyClick(&e, Qt::Key_Backspace);
    EXPECT_EQ(e.text(), QStringLiteral("12"));
    QTest::keyClick(&e, Qt::Key_Home);
    QTest::keyClick(&e, Qt::Key_Delete);
    EXPECT_EQ(e.text(), QStringLiteral("2"));
    EXPECT_EQ(changes.count(), 2);
    // The entry is right-aligned.
    EXPECT_EQ(e.alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
}

TEST_F(Widgets, NumericEmptyTextReadsAsTheMinimumAndShowsIt) {
    NumericEdit e;
    // With equal bounds no range is enforced, but 1 is still the minimum used for an empty text.
    e.setRange(1, 1);
    e.setText(QStringLiteral("7"));
    QSignalSpy changes(&e, &NumericEdit::Change);
    e.setText(QString());
    EXPECT_EQ(changes.count(), 1);
    // Reading value() of the empty text writes the minimum into the entry, and that write is the
    // second Change counted below.
    EXPECT_EQ(e.value(), 1);
    EXPECT_EQ(e.text(), QStringLiteral("1"));
    EXPECT_EQ(changes.count(), 2);  // the replacement is a change of the text too
}

TEST_F(Widgets, NumericSetValueChangesTextOnlyWhenItReadsDifferently) {
    NumericEdit e;
    e.setRange(1, 1);
    e.setText(QStringLiteral("12345"));
    QSignalSpy changes(&e, &NumericEdit::Change);
    // A value that parses the same as the text leaves the text alone, even though Format would
    // show "12,345".
    e.setValue(12345);  // reads the same, though unformatted
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(e.text(), QStringLiteral("12345"));
    e.setValue(-5);
    EXPECT_EQ(e.text(), QStringLiteral("(5)"));
    // 0 is outside 1..1 yet is shown, because equal bounds enforce no range; the Changes counted
    // are this one and the one for -5.
    e.setValue(0);  // no range is enforced with equal bounds
    EXPECT_EQ(e.text(), QStringLiteral("0"));
    EXPECT_EQ(changes.count(), 2);
}

TEST_F(Widgets, NumericReformatsOnFocusInAndOut) {
    NumericEdit e;
    e.setRange(1, 1);
    const struct {
        const char* text;
        QEvent::Type focus;
        const char* expected;
    } cases[] = {
        {"12345", QEvent::FocusOut, "12,345"},
        {"-5", QEvent::FocusOut, "(5)"},
        {"1234567", QEvent::FocusIn, "1,234,567"},
        {"(12)", QEvent::FocusIn, "(12)"},
        {"", QEvent::FocusOut, "1"},
        {"+0012", QEvent::FocusOut, "12"},
    };
    // One entry serves all cases; setText resets it each time. Focus out formats the text ("+0012"
    // becomes "12" and an empty text becomes the minimum "1"), and focus in formats as well.
    for (const auto& c : cases) {
        e.setText(QString::fromLatin1(c.text));
        // The focus event is sent directly, so no window needs real keyboard focus.
        QFocusEvent focus(c.focus, Qt::TabFocusReason);
        QApplication::sendEvent(&e, &focus);
        EXPECT_EQ(e.text(), QString::fromLatin1(c.expected)) << c.text;
    }
}

// --- Host box ----------------------------------------------------------------------------------------

class HostBox : public Widgets {
protected:
    void SetUp() override {
        Widgets::SetUp();
        // Two items begin with "b" in different cases, so completion has to choose between them.
        box.SetItems({QStringLiteral("Alpha.example"), QStringLiteral("beta"), QStringLiteral("Bravo")});
        box.setEditText(QString());
        // The box is shown so that keyClicks reach its line edit.
        box.show();
    }
    HostComboBox box;
};

TEST_F(HostBox, TypingCompletesFromTheListIgnoringCase) {
    const struct {
        const char* typed;
        const char* text;
        const char* selected;
        int index;
    } cases[] = {
        {"b", "beta", "eta", 1},
        {"B", "beta", "eta", 1},    // the item's own letters are shown
        {"br", "Bravo", "avo", 2},  // typing over the selected rest continues the search
        {"AL", "Alpha.example", "pha.example", 0},
        {"bravo", "Bravo", "", 2},
        {"x", "x", "", -1},      // nothing begins with it: left as typed
        {"bx", "bx", "", -1},    // beta was selected by the "b"; nothing begins with "bx"
        {"alx", "Alx", "", -1},  // "al" took the item's letters, then nothing begins with it
    };
    for (const auto& c : cases) {
        // Each case starts with no item and an empty entry.
        box.SetItemIndex(-1);
        box.setEditText(QString());
        QTest::keyClicks(box.lineEdit(), QString::fromLatin1(c.typed));
        EXPECT_EQ(box.Text(), QString::fromLatin1(c.text)) << c.typed;
        EXPECT_EQ(box.lineEdit()->selectedText(), QString::fromLatin1(c.selected)) << c.typed;
        EXPECT_EQ(box.ItemIndex(), c.index) << c.typed;
    }
}

TEST_F(HostBox, BackspaceDoesNotCompleteAgain) {
    QTest::keyClicks(box.lineEdit(), QStringLiteral("be"));
    ASSERT_EQ(box.Text(), QStringLiteral("beta"));
    QTest::keyClick(box.lineEdit(), Qt::Key_Backspace);  // removes the selected "ta"
    EXPECT_EQ(box.Text(), QStringLiteral("be"));
    // Backspace removes the selection without completing again, and the item index stays on the
    // item the remaining text still begins with.
    EXPECT_EQ(box.ItemIndex(), 1);  // "beta" still begins with what is left
}

TEST_F(HostBox, EnterAddsNothingAndSelectsNothing) {
    // Even text that matches an item apart from case is not selected when Return is pressed.
    box.setEditText(QStringLiteral("BETA"));
    QTest::keyClick(box.lineEdit(), Qt::Key_Return);
    box.setEditText(QStringLiteral("new.host"));
    QTest::keyClick(box.lineEdit(), Qt::Key_Return);
    EXPECT_EQ(box.count(), 3);
    EXPECT_EQ(box.ItemIndex(), -1);
    EXPECT_EQ(box.Text(), QStringLiteral("new.host"));
    EXPECT_EQ(box.insertPolicy(), QComboBox::NoInsert);
}

TEST_F(HostBox, PastedLineBreaksAreDropped) {
    // A host item with a line break could never be saved in the one-line settings value.
    box.setEditText(QStringLiteral("ab"));
    box.lineEdit()->setCursorPosition(1);
    // Pasted at position 1 of "ab", "x\r\ny\nz" loses its line breaks and inserts "xyz", leaving
    // the cursor at 1 + 3 = 4.
    QApplication::clipboard()->setText(QStringLiteral("x\r\ny\nz"));
    box.lineEdit()->paste();
    EXPECT_EQ(box.Text(), QStringLiteral("axyzb"));
    EXPECT_EQ(box.lineEdit()->cursorPosition(), 4);
}

TEST_F(HostBox, AddAndDeleteKeepTheEntryText) {
    HostComboBox empty;
    empty.setEditText(QStringLiteral("typed"));
    // Adding to an empty list neither selects the new item nor changes the typed text.
    empty.AddItem(QStringLiteral("typed"));
    EXPECT_EQ(empty.ItemIndex(), -1);  // adding to an empty list selects nothing
    EXPECT_EQ(empty.Text(), QStringLiteral("typed"));
    empty.SetItemIndex(0);
    // Deleting the selected and only item empties the list but leaves the entry text.
    empty.DeleteItem(0);
    EXPECT_EQ(empty.count(), 0);
    EXPECT_EQ(empty.Text(), QStringLiteral("typed"));

    box.SetItemIndex(2);
    // Removing an item before the selected one moves the index down with its item, from 2 to 1.
    box.DeleteItem(0);
    EXPECT_EQ(box.ItemIndex(), 1);  // follows its item
    EXPECT_EQ(box.Text(), QStringLiteral("Bravo"));
    EXPECT_EQ(box.IndexOfIgnoringCase(QStringLiteral("BRAVO")), 1);
    // Case is ignored, but only whole matches count, so the prefix "brav" finds nothing.
    EXPECT_EQ(box.IndexOfIgnoringCase(QStringLiteral("brav")), -1);
}

// --- Link label --------------------------------------------------------------------------------------

TEST_F(Widgets, LinkLabelOpensItsAddressAndTurnsPurpleOnlyOnSuccess) {
    // The injected open function records each address and returns the case's result, so both
    // outcomes can be checked without a browser.
    for (const bool succeeds : {false, true}) {
        QList<QUrl> opened;
        LinkLabel label(nullptr, [&](const QUrl& url) {
            opened << url;
            return succeeds;
        });
        label.setText(QStringLiteral("Visit"));
        label.resize(100, 13);
        label.setUrl(QUrl(QStringLiteral("https://kestrun.example/")));
        const QColor before = label.palette().color(QPalette::WindowText);
        // Before any visit the text takes the palette's Highlight colour.
        EXPECT_EQ(before, label.palette().color(QPalette::Highlight));
        EXPECT_TRUE(label.font().underline());
        EXPECT_EQ(label.cursor().shape(), Qt::PointingHandCursor);
        QTest::mouseClick(&label, Qt::LeftButton);
        ASSERT_EQ(opened.size(), 1);
        EXPECT_EQ(opened.front(), QUrl(QStringLiteral("https://kestrun.example/")));
        EXPECT_EQ(label.visited(), succeeds);
        // Only a successful open marks the link visited and turns it purple; a failed one keeps
        // the first colour.
        EXPECT_EQ(label.palette().color(QPalette::WindowText), succeeds ? QColor(0x80, 0, 0x80) : before);
    }
}

// --- Check box and radio button -------------------------------------------------------------------

TEST_F(Widgets, CheckBoxClickFiresOnEveryChangeFromCodeOrUser) {
    CheckBox box(QStringLiteral("Ping"));
    // The size places the click point (5, 8) on the box.
    box.resize(49, 17);
    QSignalSpy clicks(&box, &CheckBox::Click);
    box.SetChecked(false);  // already: nothing
    EXPECT_EQ(clicks.count(), 0);
    box.SetChecked(true);
    box.SetChecked(true);
    box.SetChecked(false);
    // Only real changes count: false to true, then true to false, giving 2; the repeated true adds
    // nothing.
    EXPECT_EQ(clicks.count(), 2);
    QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(5, 8));
    EXPECT_TRUE(box.Checked());
    // A user click emits Click in the same way as a change made from code.
    EXPECT_EQ(clicks.count(), 3);
}

TEST_F(Widgets, RadioClickFiresOnlyWhenItBecomesChecked) {
    QWidget parent;
    // Both buttons share one parent, so checking one unchecks the other.
    RadioButton a(QStringLiteral("a"), &parent), b(QStringLiteral("b"), &parent);
    a.setGeometry(0, 0, 80, 17);
    b.setGeometry(0, 20, 80, 17);
    a.SetChecked(true);
    QSignalSpy clicksA(&a, &RadioButton::Click), clicksB(&b, &RadioButton::Click);
    // Clicking an already checked radio button changes nothing, so it emits nothing.
    QTest::mouseClick(&a, Qt::LeftButton, {}, QPoint(5, 8));  // already selected
    a.SetChecked(true);
    EXPECT_EQ(clicksA.count(), 0);
    b.SetChecked(true);  // a becomes unchecked: only b fires
    EXPECT_TRUE(b.Checked());
    EXPECT_FALSE(a.Checked());
    EXPECT_EQ(clicksA.count(), 0);
    EXPECT_EQ(clicksB.count(), 1);
    b.SetChecked(false);  // may leave the group with none checked, firing nothing
    EXPECT_FALSE(a.Checked());
    EXPECT_FALSE(b.Checked());
    // Checking a with the mouse emits only a's Click, because b is already unchecked.
    QTest::mouseClick(&a, Qt::LeftButton, {}, QPoint(5, 8));
    EXPECT_TRUE(a.Checked());
    EXPECT_EQ(clicksA.count(), 1);
    EXPECT_EQ(clicksB.count(), 1);
}

}  // namespace

namespace {

TEST_F(Widgets, RadioInAButtonGroupCanBeUncheckedFromCodeAndRegroups) {
    QWidget parent;
    RadioButton a(QStringLiteral("a"), &parent), b(QStringLiteral("b"), &parent);
    QButtonGroup group;
    group.addButton(&a);
    group.addButton(&b);
    a.SetChecked(true);
    QSignalSpy clicksB(&b, &RadioButton::Click);
    // Inside an exclusive QButtonGroup, SetChecked(false) still leaves no button checked while the
    // group stays exclusive.
    a.SetChecked(false);
    EXPECT_FALSE(a.Checked());
    EXPECT_FALSE(b.Checked());
    EXPECT_TRUE(group.exclusive());
    b.SetChecked(true);
    // Checking a unchecks b without a Click from b, whose only Click comes from its own
    // SetChecked(true).
    a.SetChecked(true);  // exclusivity still holds
    EXPECT_FALSE(b.Checked());
    EXPECT_EQ(clicksB.count(), 1);
}

}  // namespace
