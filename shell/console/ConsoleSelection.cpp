// The console's selection: the caret and the selection, the keys and the mouse that move them,
// copying to the clipboard, and the context menu.

#include "shell/console/ConsoleView.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextLayout>

#include <memory>

namespace kestrun {

namespace {

// A selection this long is not offered as the X11 primary selection on every mouse release.
constexpr qsizetype PrimarySelectionLimit = qsizetype{4} << 20;

}  // namespace

// ---- Caret and selection -------------------------------------------------------------------------

QString ConsoleView::SelectedText() const { return TextRange(SelectionStart(), SelectionEnd()); }

// A caret is a selection whose anchor and caret are the same position.
void ConsoleView::SetCaret(qsizetype pos) { SetSelection(pos, pos); }

void ConsoleView::SetSelection(qsizetype anchor, qsizetype caret) {
    anchor_ = std::clamp<qsizetype>(anchor, 0, index_.TextLength());
    caret_ = std::clamp<qsizetype>(caret, 0, index_.TextLength());
    // Only repaints: scrolling and the primary selection are left to the callers.
    viewport()->update();
}

void ConsoleView::SelectAll() {
    SetSelection(0, index_.TextLength());
    // Select All also offers the text as the primary selection, within PrimarySelectionLimit.
    publishSelection();
}

void ConsoleView::Copy() const {
    if (!HasSelection()) return;
    // Copying a whole day's console builds a string of tens of megabytes: say so while it runs.
    const bool large = SelectionEnd() - SelectionStart() > (qsizetype{1} << 20);
    if (large) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    QGuiApplication::clipboard()->setText(SelectedText(), QClipboard::Clipboard);
    if (large) QGuiApplication::restoreOverrideCursor();
}

void ConsoleView::publishSelection() const {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Platforms without a primary selection report false from supportsSelection, so nothing is
    // published there.
    if (!clipboard->supportsSelection() || !HasSelection()) return;
    // PrimarySelectionLimit is 4 << 20, or 4,194,304 positions. Larger selections can still be
    // copied through Copy.
    if (SelectionEnd() - SelectionStart() > PrimarySelectionLimit) return;
    clipboard->setText(SelectedText(), QClipboard::Selection);
}

// ---- Keys, mouse and the context menu ------------------------------------------------------------

qsizetype ConsoleView::hitTest(const QPoint& point) const {
    if (index_.LineCount() == 0) return 0;
    const int y = point.y();
    // Rounds toward minus infinity, so points above the viewport map to negative rows. With
    // rowHeight_ 12, y -1 and y -12 give row -1, and y -13 gives row -2.
    const qsizetype rowIndex = y >= 0 ? y / rowHeight_ : -1 - (-y - 1) / rowHeight_;
    // advance stops at the first and last rows, so a point far outside the text lands on the
    // nearest row.
    const RowPos row = advance(top_, rowIndex);
    const QTextLine textLine = layoutOf(row.line)->lineAt(row.row);
    // xToCursor returns an index into the whole console line's layout text, so it adds directly to
    // the line's start offset.
    const int column = textLine.isValid() ? textLine.xToCursor(point.x() - Margin) : 0;
    return index_.StartOfLine(row.line).offset + column;
}

// Keeps the caret's x coordinate across rows, so Up and Down stay in the same column even across
// wrapped lines.
qsizetype ConsoleView::rowMove(qsizetype pos, qsizetype rows) const {
    if (index_.LineCount() == 0) return 0;
    qsizetype column = 0;
    const LineStart at = index_.LineOfPosition(pos, &column);
    const QTextLine from = layoutOf(at.line)->lineForTextPosition(static_cast<int>(column));
    // Without a valid row for the caret, the caret does not move.
    if (!from.isValid()) return pos;
    const qreal x = from.cursorToX(static_cast<int>(column));
    const RowPos target = advance(RowPos{at.line, from.lineNumber()}, rows);
    const QTextLine to = layoutOf(target.line)->lineAt(target.row);
    return index_.StartOfLine(target.line).offset + (to.isValid() ? to.xToCursor(x) : 0);
}

void ConsoleView::moveCaret(qsizetype pos, bool keepAnchor) {
    caret_ = std::clamp<qsizetype>(pos, 0, index_.TextLength());
    // Without Shift, the anchor follows the caret and any selection collapses.
    if (!keepAnchor) anchor_ = caret_;
    ScrollCaretIntoView();
    viewport()->update();
}

void ConsoleView::keyPressEvent(QKeyEvent* event) {
    if (event == QKeySequence::Copy) {
        Copy();
        return;
    }
    if (event == QKeySequence::SelectAll) {
        SelectAll();
        return;
    }
    // The cache is trimmed only at the start of a handler, so the layout pointers used during this
    // handler are not freed by trimming.
    trimLayouts();
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    qsizetype pos = caret_;
    switch (event->key()) {
        // With a selection and no Shift, Left and Right collapse to its start or end. Otherwise
        // they move one position, and a line break counts as one. moveCaret clamps -1 to 0.
        case Qt::Key_Left: pos = (!shift && HasSelection()) ? SelectionStart() : caret_ - 1; break;
        case Qt::Key_Right: pos = (!shift && HasSelection()) ? SelectionEnd() : caret_ + 1; break;
        case Qt::Key_Up: pos = rowMove(caret_, -1); break;
        case Qt::Key_Down: pos = rowMove(caret_, 1); break;
        case Qt::Key_PageUp: pos = rowMove(caret_, -VisibleRows()); break;
        case Qt::Key_PageDown: pos = rowMove(caret_, VisibleRows()); break;
        case Qt::Key_Home:
        case Qt::Key_End: {
            const bool home = event->key() == Qt::Key_Home;
            if (ctrl) {
                // Ctrl+Home and Ctrl+End go to the very start or end of the text.
                pos = home ? 0 : index_.TextLength();
            } else if (index_.LineCount() > 0) {
                qsizetype column = 0;
                const LineStart at = index_.LineOfPosition(caret_, &column);
                const QTextLine row = layoutOf(at.line)->lineForTextPosition(static_cast<int>(column));
                if (row.isValid()) {
                    const bool lastRow = row.lineNumber() == RowsOfLine(at.line) - 1;
                    // The end of a wrapped row is the start of the next one; stop before it.
                    const int end = row.textStart() + row.textLength() - (lastRow ? 0 : 1);
                    // Example: a wrapped row starting at 10 with length 20 that is not the line's
                    // last row gives End at 29. std::max keeps an empty row from ending before its
                    // start.
                    pos = at.offset + (home ? row.textStart() : std::max(row.textStart(), end));
                }
            }
            break;
        }
        // Other keys go to the base class, and the caret does not move.
        default: QAbstractScrollArea::keyPressEvent(event); return;
    }
    moveCaret(pos, shift);
    // A Shift move updates the primary selection.
    if (shift) publishSelection();
    event->accept();
}

void ConsoleView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    trimLayouts();
    // dragging_ lets the mouse moves and the drag timer extend the selection until release.
    dragging_ = true;
    dragPoint_ = event->position().toPoint();
    // Shift+click keeps the old anchor and extends the selection to the click.
    moveCaret(hitTest(dragPoint_), event->modifiers() & Qt::ShiftModifier);
    event->accept();
}

void ConsoleView::mouseMoveEvent(QMouseEvent* event) {
    // Moves without the left button held, or after a press this view did not start, are ignored.
    if (!dragging_ || !(event->buttons() & Qt::LeftButton)) return;
    dragPoint_ = event->position().toPoint();
    const bool outside = dragPoint_.y() < 0 || dragPoint_.y() >= viewport()->height();
    // The timer runs only while the pointer is above or below the viewport, scrolling one row per
    // 50 ms tick through dragScroll.
    if (outside && !dragTimer_.isActive()) dragTimer_.start();
    if (!outside) dragTimer_.stop();
    trimLayouts();
    moveCaret(hitTest(dragPoint_), true);
}

void ConsoleView::dragScroll() {
    // A tick that arrives after the release just stops the timer.
    if (!dragging_) {
        dragTimer_.stop();
        return;
    }
    trimLayouts();
    if (dragPoint_.y() < 0) {
        setTop(advance(top_, -1));
    } else if (dragPoint_.y() >= viewport()->height()) {
        setTop(advance(top_, 1));
    }
    // Sets the caret directly, not through moveCaret, so ScrollCaretIntoView does not undo the
    // one-row step; the anchor stays.
    caret_ = hitTest(dragPoint_);
    viewport()->update();
}

void ConsoleView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && dragging_) {
        dragging_ = false;
        dragTimer_.stop();
        // The selection is published once, on release, not on every move.
        publishSelection();
    }
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void ConsoleView::mouseDoubleClickEvent(QMouseEvent* event) {
    // Other buttons' double-clicks are ignored.
    if (event->button() != Qt::LeftButton) return;
    trimLayouts();
    selectWordAt(hitTest(event->position().toPoint()));
    publishSelection();
    event->accept();
}

void ConsoleView::selectWordAt(qsizetype pos) {
    if (index_.LineCount() == 0) return;
    qsizetype column = 0;
    const LineStart at = index_.LineOfPosition(pos, &column);
    const QString text = LineText(at.line);
    if (text.isEmpty()) return;
    // A position at the line's end (its break) is moved onto the last character, so a double-click
    // past the text selects the last run.
    if (column >= text.size()) column = text.size() - 1;
    // A word is a run of letters, digits, '_' and '.', so an address or a time like "127.0.0.1"
    // or "time<1ms" parts select whole; any other run of one kind selects as a run.
    auto kind = [](QChar c) {
        if (c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('.')) return 0;
        if (c.isSpace()) return 1;
        return 2;
    };
    // The two loops below widen [s, e) in both directions over characters of the same kind as the
    // one clicked.
    const int k = kind(text[column]);
    qsizetype s = column;
    qsizetype e = column + 1;
    while (s > 0 && kind(text[s - 1]) == k) --s;
    while (e < text.size() && kind(text[e]) == k) ++e;
    // The anchor goes at the word's start and the caret at its end.
    SetSelection(at.offset + s, at.offset + e);
}

QMenu* ConsoleView::CreateContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    QAction* copy = menu->addAction(tr("Copy"));
    copy->setShortcut(QKeySequence::Copy);
    // Copy is enabled only when there is a selection, and Select All only when there is text.
    copy->setEnabled(HasSelection());
    connect(copy, &QAction::triggered, this, [this] { Copy(); });
    QAction* all = menu->addAction(tr("Select All"));
    all->setShortcut(QKeySequence::SelectAll);
    all->setEnabled(index_.TextLength() > 0);
    connect(all, &QAction::triggered, this, [this] { SelectAll(); });
    // The extra actions are guarded pointers: an action deleted since it was added is null and is
    // skipped.
    for (const QPointer<QAction>& action : menuActions_) {
        if (action) menu->addAction(action);
    }
    return menu;
}

// The action is kept as a guarded pointer, so deleting it later only drops it from the menus.
void ConsoleView::AddMenuAction(QAction* action) { menuActions_.push_back(action); }

void ConsoleView::contextMenuEvent(QContextMenuEvent* event) {
    // exec blocks until the menu closes, and then the unique_ptr deletes the menu.
    std::unique_ptr<QMenu> menu(CreateContextMenu(this));
    menu->exec(event->globalPos());
}

void ConsoleView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    // The caret is drawn only while the view has focus, so gaining focus repaints.
    viewport()->update();
}

void ConsoleView::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    // Losing focus repaints to hide the caret.
    viewport()->update();
}

}  // namespace kestrun
