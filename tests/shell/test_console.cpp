#include <QApplication>
#include <QAction>
#include <QClipboard>
#include <QFontMetricsF>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/console/ConsoleView.h"
#include "shell/window/EffectEvent.h"
#include "log/PingLines.h"

using namespace kestrun;

namespace {

const char* const Header = "Pinging localhost [127.0.0.1] with 32 bytes of data:\r\n";
const char* const StatsHeader = "\r\nPing statistics for 127.0.0.1:";

std::string replyLine(int i) {
    std::string line = "Reply from 127.0.0.1: bytes=32 time=";
    line += std::to_string(i);
    line += "ms TTL=64";
    return line;
}

struct ConsoleFixture : ::testing::Test {
    void SetUp() override {
        ASSERT_NE(qApp, nullptr);
        view = std::make_unique<ConsoleView>();
        view->resize(545, 241);
        view->show();
        QCoreApplication::processEvents();
    }
    void refresh() {
        RefreshConsole(*view, lines.get());
        QCoreApplication::processEvents();
    }
    void expectAtEnd() {
        ASSERT_GT(view->TextLength(), 0);
        EXPECT_EQ(view->CaretPosition(), view->TextLength() - 1);
        EXPECT_FALSE(view->HasSelection());
        EXPECT_TRUE(view->IsPositionInView(view->CaretPosition()));
        EXPECT_TRUE(view->IsEndInView());
    }
    // Start offset of console line n, from the lines' own texts.
    qsizetype offsetOf(qsizetype n) const {
        qsizetype offset = 0;
        for (qsizetype i = 0; i < n; ++i) offset += view->LineText(i).size() + 1;
        return offset;
    }

    std::unique_ptr<PingLines> lines = std::make_unique<PingLines>();
    std::unique_ptr<ConsoleView> view;
};

// ---- A refresh shows the transcript as console lines ---------------------------------------------

struct ShowCase {
    const char* name;
    std::vector<std::string> transcript;
    QStringList console;
};

void PrintTo(const ShowCase& c, std::ostream* os) { *os << c.name; }

struct ConsoleShows : ConsoleFixture, ::testing::WithParamInterface<ShowCase> {
    void check(const QStringList& expected) {
        ASSERT_EQ(view->LineCount(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i) EXPECT_EQ(view->LineText(i), expected[i]) << i;
        const QString text = expected.join(QLatin1Char('\n'));
        EXPECT_EQ(view->Text(), text);
        EXPECT_EQ(view->TextLength(), text.size());
        if (text.isEmpty()) {
            EXPECT_EQ(view->CaretPosition(), 0);
            EXPECT_EQ(view->TopLine(), 0);
        } else {
            expectAtEnd();
        }
    }
};

TEST_P(ConsoleShows, TheWholeTranscriptInOneRefresh) {
    for (const std::string& l : GetParam().transcript) lines->Append(l);
    refresh();
    check(GetParam().console);
}

TEST_P(ConsoleShows, TheSameWhenRefreshedAfterEveryLine) {
    for (const std::string& l : GetParam().transcript) {
        lines->Append(l);
        refresh();
        if (view->TextLength() > 0) expectAtEnd();  // a lone empty line is an empty text
    }
    refresh();
    check(GetParam().console);
}

TEST_P(ConsoleShows, TheNewSessionOnlyAfterTheTranscriptWasEmptied) {
    lines->Append("a line of the previous session");
    refresh();
    // A new session empties the transcript; the console learns of it at the next refresh even
    // when the new session already holds as many lines as the old one.
    lines->Clear();
    for (const std::string& l : GetParam().transcript) lines->Append(l);
    refresh();
    check(GetParam().console);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleShows,
    ::testing::Values(
        ShowCase{"empty", {}, {}}, ShowCase{"one_line", {replyLine(1)}, {QString::fromStdString(replyLine(1))}},
        ShowCase{"header_then_reply",
                 {Header, replyLine(0)},
                 {"Pinging localhost [127.0.0.1] with 32 bytes of data:", "", QString::fromStdString(replyLine(0))}},
        ShowCase{"header_alone", {Header}, {"Pinging localhost [127.0.0.1] with 32 bytes of data:", ""}},
        ShowCase{"statistics_header",
                 {replyLine(0), StatsHeader, "    Packets: Sent = 1, Received = 1, Lost = 0 (0% loss),"},
                 {QString::fromStdString(replyLine(0)), "",
                  "Ping statistics for 127.0.0.1:", "    Packets: Sent = 1, Received = 1, Lost = 0 (0% loss),"}},
        ShowCase{"lone_cr", {"a\rb", "c\r"}, {"a", "b", "c", ""}},
        ShowCase{"lone_lf", {"a\nb", "\n"}, {"a", "b", "", ""}},
        ShowCase{"mixed_breaks", {"x\r\n\ny\r\rz"}, {"x", "", "y", "", "z"}},
        ShowCase{"empty_lines", {"", ""}, {"", ""}},
        ShowCase{"utf8_host",
                 {"Ping request could not find host h\xc3\xa4st.invalid. Please check the name and try again."},
                 {QString::fromUtf8("Ping request could not find host h\xc3\xa4st.invalid. Please check the "
                                    "name and try again.")}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- After each refresh the end is in view and the caret one before it ---------------------------

TEST_F(ConsoleFixture, EveryRefreshBringsBackTheEndAndDropsTheSelection) {
    lines->Append(Header);
    for (int i = 0; i < 300; ++i) {
        lines->Append(replyLine(i));
        if (i % 50 == 25) {
            // The user scrolled to the top and selected something meanwhile.
            view->verticalScrollBar()->setValue(0);
            view->SetSelection(3, 40);
            ASSERT_EQ(view->TopLine(), 0);
        }
        refresh();
        expectAtEnd();
        EXPECT_EQ(view->LineText(view->LineCount() - 1), QString::fromStdString(replyLine(i)));
    }
    EXPECT_GT(view->TopLine(), 0);
    EXPECT_EQ(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
}

TEST_F(ConsoleFixture, EachRefreshRepaintsThePaneOnce) {
    for (int i = 0; i < 120; ++i) {
        lines->Append(replyLine(i));
        const int before = view->PaintCount();
        refresh();
        EXPECT_EQ(view->PaintCount() - before, 1) << "refresh " << i;
    }
}

// ---- The posted refresh message ------------------------------------------------------------------

struct RefreshReceiver : QObject {
    ConsoleView* view = nullptr;
    PingLines* lines = nullptr;
    struct Seen {
        std::size_t transcriptLines;
        qsizetype consoleLines;
        QString lastLine;
        bool current;
    };
    std::vector<Seen> seen;

    bool event(QEvent* e) override {
        if (e->type() != WM_PINGREFRESH) return QObject::event(e);
        auto* refresh = static_cast<EffectEvent*>(e);
        RefreshConsole(*view, lines);
        seen.push_back({lines->Count(), view->LineCount(), view->LineText(view->LineCount() - 1), refresh->Current()});
        // The worker goes on appending between the handling of two posts.
        lines->Append(std::string("appended after refresh ").append(std::to_string(seen.size())));
        return true;
    }
};

TEST_F(ConsoleFixture, ThreePostsGiveThreeRefreshesOfTheTranscriptAsHandled) {
    EXPECT_EQ(int(WM_PINGREFRESH), 0x807C);
    RefreshReceiver receiver;
    receiver.view = view.get();
    receiver.lines = lines.get();
    lines->Append(replyLine(0));
    auto ticket = WorkerTicket::Make();
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) PostEffectEvent(&receiver, ticket, {EffectKind::Refresh});
    });
    worker.join();
    lines->Append(replyLine(1));  // appended after the posts, before they are handled
    QCoreApplication::sendPostedEvents(&receiver);

    ASSERT_EQ(receiver.seen.size(), 3u);
    const QString expectedLast[] = {QString::fromStdString(replyLine(1)), "appended after refresh 1",
                                    "appended after refresh 2"};
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(receiver.seen[k].transcriptLines, 2 + k) << k;
        EXPECT_EQ(receiver.seen[k].consoleLines, qsizetype(2 + k)) << k;
        EXPECT_EQ(receiver.seen[k].lastLine, expectedLast[k]) << k;
        EXPECT_TRUE(receiver.seen[k].current);
    }
}

// A worker appends and posts while the UI thread handles the refreshes as they come, the way a
// session runs: every post is handled, each refresh sees whole lines, and the last one shows all.
struct CountingReceiver : QObject {
    ConsoleView* view = nullptr;
    PingLines* lines = nullptr;
    int handled = 0;
    bool event(QEvent* e) override {
        if (e->type() != WM_PINGREFRESH) return QObject::event(e);
        RefreshConsole(*view, lines);
        ++handled;
        return true;
    }
};

TEST_F(ConsoleFixture, RefreshesKeepUpWithAWorkerAppendingOnItsOwnThread) {
    constexpr int Posts = 3000;
    CountingReceiver receiver;
    receiver.view = view.get();
    receiver.lines = lines.get();
    auto ticket = WorkerTicket::Make();
    std::atomic<bool> done{false};
    std::thread worker([&] {
        lines->Append(Header, ticket->Flag());
        for (int i = 0; i < Posts; ++i) {
            lines->Append(replyLine(i), ticket->Flag());
            PostEffectEvent(&receiver, ticket, {EffectKind::Refresh});
        }
        done = true;
    });
    // Generous bound: the machine is shared with other builds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while ((!done || receiver.handled < Posts) && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (view->LineCount() > 2) {  // past the header and its empty line
            ASSERT_TRUE(view->LineText(view->LineCount() - 1).startsWith("Reply from 127.0.0.1"));
        }
    }
    worker.join();
    ASSERT_EQ(receiver.handled, Posts);
    ASSERT_EQ(view->LineCount(), Posts + 2);
    EXPECT_EQ(view->LineText(Posts + 1), QString::fromStdString(replyLine(Posts - 1)));
    expectAtEnd();
}

// Every effect is one EffectEvent: the refresh under WM_PINGREFRESH, the others under the one
// registered number, each with its ticket so the effect of an ended worker can be dropped.
TEST(EffectEvent, CarriesTheEffectAndTheTicketSoAStaleOneCanBeDropped) {
    const Effect effects[] = {{EffectKind::Refresh},
                              {EffectKind::SelectHost, 2},
                              {EffectKind::UncheckPing},
                              {EffectKind::ArmRetry, 10000},
                              {EffectKind::Terminate}};
    for (const Effect& effect : effects) {
        auto ticket = WorkerTicket::Make();
        EffectEvent event(ticket, effect);
        const bool refresh = effect.kind == EffectKind::Refresh;
        EXPECT_EQ(event.type(), refresh ? WM_PINGREFRESH : SessionEffectEvent) << int(effect.kind);
        EXPECT_TRUE(EffectEvent::Is(event));
        EXPECT_EQ(event.Posted(), effect);
        EXPECT_EQ(event.Ticket(), ticket);
        EXPECT_TRUE(event.Current());
        ticket->End();
        EXPECT_FALSE(event.Current());
    }
    EXPECT_NE(SessionEffectEvent, WM_PINGREFRESH);
    EXPECT_FALSE(EffectEvent::Is(QEvent(QEvent::User)));
}

// A worker's refreshes and its other effects travel under two numbers but are handled in the
// order the worker posted them, which the window relies on (the last refresh before the untick).
TEST(EffectEvent, RefreshesAndOtherEffectsArriveInTheOrderPosted) {
    struct Receiver : QObject {
        std::vector<Effect> seen;
        bool event(QEvent* e) override {
            if (!EffectEvent::Is(*e)) return QObject::event(e);
            seen.push_back(static_cast<EffectEvent*>(e)->Posted());
            return true;
        }
    } receiver;
    const std::vector<Effect> posted = {
        {EffectKind::SelectHost, 1}, {EffectKind::Refresh},        {EffectKind::Refresh},  {EffectKind::UncheckPing},
        {EffectKind::Refresh},       {EffectKind::ArmRetry, 1000}, {EffectKind::Terminate}};
    auto ticket = WorkerTicket::Make();
    std::thread worker([&] {
        for (const Effect& effect : posted) PostEffectEvent(&receiver, ticket, effect);
    });
    worker.join();
    QCoreApplication::sendPostedEvents(&receiver);
    EXPECT_EQ(receiver.seen, posted);
}

TEST_F(ConsoleFixture, ARefreshAfterTheTranscriptWasReleasedChangesNothing) {
    lines->Append(Header);
    for (int i = 0; i < 100; ++i) lines->Append(replyLine(i));
    refresh();
    view->verticalScrollBar()->setValue(10);
    view->SetSelection(5, 70);
    QCoreApplication::processEvents();
    const QString text = view->Text();
    const qsizetype top = view->TopLine();

    view->DetachTranscript();  // the window's close, before it releases the transcript
    lines.reset();
    const int paints = view->PaintCount();
    RefreshConsole(*view, nullptr);
    EXPECT_EQ(view->ShowTranscript(nullptr), -1);
    QCoreApplication::processEvents();

    EXPECT_EQ(view->PaintCount(), paints);
    EXPECT_EQ(view->Text(), text);
    EXPECT_EQ(view->TopLine(), top);
    EXPECT_EQ(view->SelectionStart(), 5);
    EXPECT_EQ(view->SelectionEnd(), 70);
    view->repaint();  // still draws from its own copy
    EXPECT_EQ(view->LineText(view->LineCount() - 1), QString::fromStdString(replyLine(99)));
}

TEST_F(ConsoleFixture, ClearEmptiesTheConsole) {
    for (int i = 0; i < 100; ++i) lines->Append(replyLine(i));
    refresh();
    lines->Clear();
    view->Clear();
    QCoreApplication::processEvents();
    EXPECT_EQ(view->LineCount(), 0);
    EXPECT_EQ(view->TextLength(), 0);
    EXPECT_EQ(view->Text(), QString());
    EXPECT_EQ(view->TopLine(), 0);
    refresh();  // the empty transcript: still empty, nothing to scroll
    EXPECT_EQ(view->LineCount(), 0);
    EXPECT_EQ(view->CaretPosition(), 0);
}

// ---- A long session ------------------------------------------------------------------------------

TEST_F(ConsoleFixture, AHundredThousandLinesShowWholeWithTheEndInView) {
    constexpr int Replies = 100000;
    lines->Append(Header);
    qsizetype expectedLength = 0;
    for (int i = 0; i < Replies; ++i) {
        lines->Append(replyLine(i));
        expectedLength += qsizetype(replyLine(i).size()) + 1;
        if (i == Replies / 2) refresh();
    }
    refresh();
    // The header shows as its text and an empty line.
    const qsizetype headerLength = qsizetype(std::string(Header).size()) - 2;
    expectedLength += headerLength + 1 + 1 - 1;  // header, its break, empty line; no break after the last
    ASSERT_EQ(view->LineCount(), qsizetype(Replies) + 2);
    EXPECT_EQ(view->TextLength(), expectedLength);
    EXPECT_EQ(view->LineText(view->LineCount() - 1), QString::fromStdString(replyLine(Replies - 1)));
    for (int i : {0, 1, 31, 32, 33, 4095, 50000, Replies - 2}) {
        EXPECT_EQ(view->LineText(i + 2), QString::fromStdString(replyLine(i))) << i;
    }
    expectAtEnd();
    EXPECT_GT(view->TopLine(), Replies - 50);

    // Positions reach the right places at the far end too.
    const qsizetype lastStart = view->TextLength() - qsizetype(replyLine(Replies - 1).size());
    EXPECT_EQ(view->TextRange(lastStart - 3, lastStart + 5),
              QString::fromStdString(replyLine(Replies - 2)).right(2) + "\nReply");
    view->repaint();
}

// ---- Selection and copy --------------------------------------------------------------------------

struct SelectionFixture : ConsoleFixture {
    void SetUp() override {
        ConsoleFixture::SetUp();
        lines->Append(Header);
        for (int i = 0; i < 40; ++i) lines->Append(replyLine(i));
        lines->Append(StatsHeader);
        refresh();
        console = QStringList{"Pinging localhost [127.0.0.1] with 32 bytes of data:", ""};
        for (int i = 0; i < 40; ++i) console << QString::fromStdString(replyLine(i));
        console << ""
                << "Ping statistics for 127.0.0.1:";
        text = console.join('\n');
        ASSERT_EQ(view->Text(), text);
        QGuiApplication::clipboard()->setText("sentinel");
    }
    QString clip() const { return QGuiApplication::clipboard()->text(); }
    QPoint pointAt(qsizetype line, int column) const {
        // Lines here are shorter than the pane, one row each, and the font has a fixed pitch.
        const qreal cw = QFontMetricsF(view->font()).horizontalAdvance('x');
        const int row = int(line - view->TopLine());
        return QPoint(ConsoleView::Margin + int(std::lround(column * cw)) + 1,
                      row * QFontMetricsF(view->font()).lineSpacing() + 3);
    }
    void mouse(QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QMouseEvent e(type, QPointF(p), QPointF(view->viewport()->mapToGlobal(p)), button, buttons, mods);
        QApplication::sendEvent(view->viewport(), &e);
    }

    QStringList console;
    QString text;
};

TEST_F(SelectionFixture, CopyGivesExactlyTheSelectedText) {
    struct Range {
        qsizetype anchor, caret;
    };
    const qsizetype l2 = offsetOf(2);
    const Range ranges[] = {
        {l2 + 6, l2 + 10},               // inside one line
        {l2 + 20, offsetOf(4) + 5},      // across two breaks
        {offsetOf(4) + 5, l2 + 20},      // the same selected backwards
        {0, offsetOf(3)},                // the header, its empty line and a whole line with its break
        {offsetOf(41), text.size()},     // the empty line before the statistics header to the end
        {text.size() - 1, text.size()},  // the last character
    };
    for (const Range& r : ranges) {
        view->SetSelection(r.anchor, r.caret);
        view->Copy();
        const qsizetype s = std::min(r.anchor, r.caret), e = std::max(r.anchor, r.caret);
        EXPECT_EQ(clip(), text.mid(s, e - s)) << r.anchor << ".." << r.caret;
        EXPECT_EQ(view->SelectedText(), text.mid(s, e - s));
    }
    view->SelectAll();
    view->Copy();
    EXPECT_EQ(clip(), text);

    QGuiApplication::clipboard()->setText("sentinel");
    view->SetCaret(10);
    view->Copy();  // nothing selected: the clipboard keeps what it held
    EXPECT_EQ(clip(), "sentinel");
}

TEST_F(SelectionFixture, KeyboardSelectsAndCopies) {
    view->setFocus();
    QTest::keyClick(view.get(), Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(view->CaretPosition(), 0);
    EXPECT_EQ(view->TopLine(), 0);
    for (int i = 0; i < 7; ++i) QTest::keyClick(view.get(), Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clip(), "Pinging");

    // Down three rows keeping the column, then to the end of that row.
    QTest::keyClick(view.get(), Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(view.get(), Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(view.get(), Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(view.get(), Qt::Key_End, Qt::ShiftModifier);
    QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clip(), text.left(offsetOf(3) + console[3].size()));

    // Without shift the selection collapses; Shift+Home takes the row back to its start.
    QTest::keyClick(view.get(), Qt::Key_Right);
    EXPECT_FALSE(view->HasSelection());
    QTest::keyClick(view.get(), Qt::Key_End);
    QTest::keyClick(view.get(), Qt::Key_Home, Qt::ShiftModifier);
    view->Copy();
    EXPECT_EQ(clip(), console[3]);

    QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clip(), text);

    // Page down from the top and Ctrl+End keep the caret in view.
    QTest::keyClick(view.get(), Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(view.get(), Qt::Key_PageDown);
    EXPECT_TRUE(view->IsPositionInView(view->CaretPosition()));
    QTest::keyClick(view.get(), Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(view->CaretPosition(), text.size());
    EXPECT_TRUE(view->IsEndInView());
}

TEST_F(SelectionFixture, MouseDragDoubleClickAndShiftClickSelect) {
    view->verticalScrollBar()->setValue(2);  // line 2 at the top
    QCoreApplication::processEvents();
    ASSERT_EQ(view->TopLine(), 2);

    mouse(QEvent::MouseButtonPress, pointAt(3, 5), Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, pointAt(4, 9), Qt::NoButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, pointAt(5, 11), Qt::NoButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, pointAt(5, 11), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(view->SelectedText(), text.mid(offsetOf(3) + 5, offsetOf(5) + 11 - offsetOf(3) - 5));

    // Shift-click moves the end of the selection and keeps its start.
    mouse(QEvent::MouseButtonPress, pointAt(6, 2), Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
    mouse(QEvent::MouseButtonRelease, pointAt(6, 2), Qt::LeftButton, Qt::NoButton, Qt::ShiftModifier);
    EXPECT_EQ(view->SelectedText(), text.mid(offsetOf(3) + 5, offsetOf(6) + 2 - offsetOf(3) - 5));

    // Double-click on the address selects the address.
    const int column = int(console[4].indexOf("127.0.0.1")) + 3;
    mouse(QEvent::MouseButtonPress, pointAt(4, column), Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, pointAt(4, column), Qt::LeftButton, Qt::NoButton);
    mouse(QEvent::MouseButtonDblClick, pointAt(4, column), Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, pointAt(4, column), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(view->SelectedText(), "127.0.0.1");
    view->Copy();
    EXPECT_EQ(clip(), "127.0.0.1");
}

TEST_F(SelectionFixture, ContextMenuOffersCopySelectAllAndTheActionsAddedToIt) {
    {
        std::unique_ptr<QMenu> own(view->CreateContextMenu(nullptr));
        ASSERT_EQ(own->actions().size(), 2);  // the console's own two
    }
    // The window adds its "History..." after them.
    QAction history(QStringLiteral("History..."));
    history.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    view->AddMenuAction(&history);
    std::unique_ptr<QMenu> menu(view->CreateContextMenu(nullptr));
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), "Copy");
    EXPECT_EQ(actions[0]->shortcut(), QKeySequence(QKeySequence::Copy));
    EXPECT_EQ(actions[1]->text(), "Select All");
    EXPECT_EQ(actions[1]->shortcut(), QKeySequence(QKeySequence::SelectAll));
    EXPECT_EQ(actions[2], &history);
    int historyRequests = 0;
    QObject::connect(&history, &QAction::triggered, [&] { ++historyRequests; });
    actions[2]->trigger();
    EXPECT_EQ(historyRequests, 1);
    EXPECT_EQ(view->SelectedText(), "");    // opening the history leaves the selection alone
    EXPECT_FALSE(actions[0]->isEnabled());  // the refresh left an empty selection
    actions[1]->trigger();
    EXPECT_EQ(view->SelectedText(), text);

    std::unique_ptr<QMenu> again(view->CreateContextMenu(nullptr));
    ASSERT_TRUE(again->actions()[0]->isEnabled());
    again->actions()[0]->trigger();
    EXPECT_EQ(clip(), text);
}

// ---- Wrapping ------------------------------------------------------------------------------------

TEST_F(ConsoleFixture, AWrappedLineTakesTheRightRowsAtEachWidth) {
    const std::string longWord(300, 'x');
    lines->Append("short");
    lines->Append(longWord);
    lines->Append("tail");
    const qreal cw = QFontMetricsF(view->font()).horizontalAdvance('x');
    for (int width : {545, 260, 545}) {
        view->resize(width, 241);
        QCoreApplication::processEvents();
        refresh();
        const int columns = int(std::floor(view->WrapWidth() / cw + 1e-6));
        ASSERT_GT(columns, 0);
        EXPECT_EQ(view->RowsOfLine(0), 1) << width;
        EXPECT_EQ(view->RowsOfLine(1), (300 + columns - 1) / columns) << width << " columns " << columns;
        EXPECT_EQ(view->RowsOfLine(2), 1) << width;
        expectAtEnd();
    }
}

TEST_F(ConsoleFixture, ALongLastLineIsShownToItsEndWhenItWrapsPastThePane) {
    view->resize(200, 100);
    QCoreApplication::processEvents();
    std::string words;
    for (int i = 0; i < 120; ++i) words.append("word").append(std::to_string(i)).append(" ");
    words += "END";
    lines->Append(words);
    refresh();
    ASSERT_GT(view->RowsOfLine(0), view->VisibleRows());
    expectAtEnd();
    EXPECT_GT(view->TopRow(), 0);
    EXPECT_EQ(view->Text(), QString::fromStdString(words));
}

TEST_F(ConsoleFixture, LooksLikeAConsole) {
    EXPECT_EQ(view->focusPolicy(), Qt::ClickFocus);
    EXPECT_EQ(view->font().pixelSize(), 12);
    // Fontconfig does not always flag a monospaced face as fixed pitch: look at the advances.
    const QFontMetricsF metrics(view->font());
    EXPECT_EQ(metrics.horizontalAdvance('i'), metrics.horizontalAdvance('W'));
    EXPECT_EQ(view->palette().color(QPalette::Base), QColor(Qt::black));
    EXPECT_EQ(view->palette().color(QPalette::Text), QColor(0xC0, 0xC0, 0xC0));
    EXPECT_EQ(view->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_NE(view->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    lines->Append(replyLine(7));
    refresh();
    const QImage image = view->viewport()->grab().toImage();
    bool silver = false;
    for (int y = 0; y < image.height() && !silver; ++y) {
        for (int x = 0; x < image.width() && !silver; ++x) silver = image.pixelColor(x, y) == QColor(0xC0, 0xC0, 0xC0);
    }
    EXPECT_EQ(image.pixelColor(image.width() - 2, image.height() - 2), QColor(Qt::black));
    EXPECT_TRUE(silver) << "no text drawn in silver";
}

}  // namespace

// The application object lives on main's stack so it goes before the input devices that Qt's
// test events register: a function-static one would outlive them and crash at exit.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
