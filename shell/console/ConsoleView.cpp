#include "shell/console/ConsoleView.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QWheelEvent>

#include <climits>
#include <utility>

namespace kestrun {

namespace {

// A selection this long is not offered as the X11 primary selection on every mouse release.
constexpr qsizetype PrimarySelectionLimit = qsizetype{4} << 20;
// Past this many wrapped layouts the cache is dropped and rebuilt from what is drawn next.
constexpr std::size_t LayoutCacheLimit = 512;

QColor silver() { return QColor(0xC0, 0xC0, 0xC0); }

}  // namespace

ConsoleView::ConsoleView(QWidget* parent) : QAbstractScrollArea(parent) {
    // Not a tab stop, but a click gives it the keyboard so a selection can be made and copied.
    setFocusPolicy(Qt::ClickFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::black);
    pal.setColor(QPalette::Window, Qt::black);
    pal.setColor(QPalette::Text, silver());
    setPalette(pal);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setCursor(Qt::IBeamCursor);
    setFont(ConsoleFont());
    rowHeight_ = std::max(1, QFontMetrics(font()).lineSpacing());
    dragTimer_.setInterval(50);
    connect(&dragTimer_, &QTimer::timeout, this, &ConsoleView::dragScroll);
    syncScrollBar();
}

ConsoleView::~ConsoleView() = default;

QFont ConsoleView::ConsoleFont() {
    QFont font;
    if (QFontDatabase::families().contains(QStringLiteral("Terminal"))) {
        font = QFont(QStringLiteral("Terminal"));
    } else {
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    }
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPixelSize(12);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    return font;
}

// ---- Content -------------------------------------------------------------------------------------

qsizetype ConsoleView::ShowTranscript(const PingLines* lines) {
    if (lines == nullptr) return -1;
    trimLayouts();
    if (index_.Update(lines)) resetView();
    setTop(top_);
    return index_.TextLength();
}

void ConsoleView::resetView() {
    caret_ = 0;
    anchor_ = 0;
    top_ = RowPos{};
    followEnd_ = true;
    invalidateLayouts();
}

void ConsoleView::DetachTranscript() {
    // A transcript emptied behind the console's back leaves nothing to keep.
    if (!index_.Detach()) Clear();
}

void ConsoleView::Clear() {
    index_.Clear();
    resetView();
    setTop(RowPos{});
}

// ---- Caret and selection -------------------------------------------------------------------------

QString ConsoleView::SelectedText() const { return TextRange(SelectionStart(), SelectionEnd()); }

void ConsoleView::SetCaret(qsizetype pos) { SetSelection(pos, pos); }

void ConsoleView::SetSelection(qsizetype anchor, qsizetype caret) {
    anchor_ = std::clamp<qsizetype>(anchor, 0, index_.TextLength());
    caret_ = std::clamp<qsizetype>(caret, 0, index_.TextLength());
    viewport()->update();
}

void ConsoleView::SelectAll() {
    SetSelection(0, index_.TextLength());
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
    if (!clipboard->supportsSelection() || !HasSelection()) return;
    if (SelectionEnd() - SelectionStart() > PrimarySelectionLimit) return;
    clipboard->setText(SelectedText(), QClipboard::Selection);
}

void ConsoleView::ScrollCaretIntoView() {
    if (index_.LineCount() == 0) return;
    trimLayouts();
    const RowPos caretRow = rowOfPosition(caret_);
    const int visible = VisibleRows();
    if (caretRow < top_) {
        setTop(caretRow);
    } else if (rowsFrom(top_, caretRow, visible) >= visible) {
        setTop(advance(caretRow, -(visible - 1)));
    } else {
        setTop(top_);
    }
}

// ---- Geometry ------------------------------------------------------------------------------------

int ConsoleView::wrapWidth() const {
    return std::max(viewport()->width() - 2 * Margin, QFontMetrics(font()).horizontalAdvance(QLatin1Char('M')));
}

std::unique_ptr<QTextLayout> ConsoleView::makeLayout(const QString& text) const {
    auto layout = std::make_unique<QTextLayout>(text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    const qreal width = wrapWidth();
    layout->beginLayout();
    for (int row = 0;; ++row) {
        QTextLine line = layout->createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, qreal(row) * rowHeight_));
    }
    layout->endLayout();
    return layout;
}

const QTextLayout* ConsoleView::layoutOf(qsizetype line) const {
    if (layoutWidth_ != wrapWidth()) {
        layouts_.clear();
        layoutWidth_ = wrapWidth();
    }
    auto it = layouts_.find(line);
    if (it != layouts_.end()) return it->second.get();
    return layouts_.emplace(line, makeLayout(LineText(line))).first->second.get();
}

void ConsoleView::prefetchLayouts(qsizetype first, qsizetype last) const {
    if (layoutWidth_ != wrapWidth()) {
        layouts_.clear();
        layoutWidth_ = wrapWidth();
    }
    last = std::min(last, index_.LineCount());
    if (first >= last) return;
    std::vector<std::pair<qsizetype, QString>> missing;
    // Read under the transcript's lock, lay out after it is let go.
    index_.Walk(index_.StartOfLine(first), [&](const LineStart& at, std::string_view piece) {
        if (at.line >= last) return false;
        if (!layouts_.count(at.line)) missing.emplace_back(at.line, ConsoleIndex::Decode(piece));
        return true;
    });
    for (auto& [line, text] : missing) layouts_.emplace(line, makeLayout(text));
}

void ConsoleView::trimLayouts() const {
    if (layouts_.size() > LayoutCacheLimit) layouts_.clear();
}

void ConsoleView::invalidateLayouts() {
    layouts_.clear();
    layoutWidth_ = -1;
}

int ConsoleView::RowsOfLine(qsizetype line) const {
    if (line < 0 || line >= index_.LineCount()) return 0;
    return std::max(1, layoutOf(line)->lineCount());
}

int ConsoleView::VisibleRows() const { return std::max(1, viewport()->height() / rowHeight_); }

ConsoleView::RowPos ConsoleView::advance(RowPos p, qsizetype rows) const {
    if (index_.LineCount() == 0) return RowPos{};
    while (rows > 0) {
        const int rest = RowsOfLine(p.line) - 1 - p.row;
        if (rows <= rest) {
            p.row += static_cast<int>(rows);
            return p;
        }
        if (p.line + 1 >= index_.LineCount()) {
            p.row += rest;
            return p;
        }
        rows -= rest + 1;
        ++p.line;
        p.row = 0;
    }
    while (rows < 0) {
        if (-rows <= p.row) {
            p.row += static_cast<int>(rows);
            return p;
        }
        if (p.line == 0) {
            p.row = 0;
            return p;
        }
        rows += p.row + 1;
        --p.line;
        p.row = RowsOfLine(p.line) - 1;
    }
    return p;
}

qsizetype ConsoleView::rowsFrom(RowPos from, RowPos to, qsizetype limit) const {
    if (!(from < to)) return 0;
    qsizetype n = 0;
    while (from.line < to.line) {
        n += RowsOfLine(from.line) - from.row;
        if (n >= limit) return limit;
        from = RowPos{from.line + 1, 0};
    }
    return std::min(n + (to.row - from.row), limit);
}

ConsoleView::RowPos ConsoleView::rowOfPosition(qsizetype pos) const {
    if (index_.LineCount() == 0) return RowPos{};
    qsizetype column = 0;
    const LineStart at = index_.LineOfPosition(pos, &column);
    const QTextLayout* layout = layoutOf(at.line);
    const QTextLine line = layout->lineForTextPosition(static_cast<int>(column));
    return RowPos{at.line, line.isValid() ? line.lineNumber() : std::max(0, layout->lineCount() - 1)};
}

ConsoleView::RowPos ConsoleView::endTop() const {
    if (index_.LineCount() == 0) return RowPos{};
    const RowPos last{index_.LineCount() - 1, RowsOfLine(index_.LineCount() - 1) - 1};
    return advance(last, -(VisibleRows() - 1));
}

void ConsoleView::setTop(RowPos top) {
    const RowPos end = endTop();
    if (top.line >= index_.LineCount()) top = end;
    top.row = std::clamp(top.row, 0, std::max(0, RowsOfLine(top.line) - 1));
    if (end < top) top = end;
    top_ = top;
    followEnd_ = !(top_ < end);
    syncScrollBar();
    viewport()->update();
}

void ConsoleView::syncScrollBar() {
    const RowPos end = endTop();
    QScrollBar* bar = verticalScrollBar();
    syncing_ = true;
    bar->setRange(0, static_cast<int>(std::min<qsizetype>(end.line, INT_MAX)));
    bar->setPageStep(VisibleRows());
    bar->setSingleStep(1);
    bar->setValue(static_cast<int>(std::min<qsizetype>(top_.line, INT_MAX)));
    syncing_ = false;
}

void ConsoleView::scrollContentsBy(int, int) {
    if (syncing_) return;
    // The scroll bar counts console lines; its last value stands for the end of the console.
    const qsizetype value = verticalScrollBar()->value();
    const RowPos end = endTop();
    setTop(value >= end.line ? end : RowPos{value, 0});
}

bool ConsoleView::IsPositionInView(qsizetype pos) const {
    if (index_.LineCount() == 0) return true;
    const RowPos row = rowOfPosition(pos);
    if (row < top_) return false;
    const int visible = VisibleRows();
    return rowsFrom(top_, row, visible) < visible;
}

bool ConsoleView::IsEndInView() const {
    if (index_.LineCount() == 0) return true;
    const RowPos last{index_.LineCount() - 1, RowsOfLine(index_.LineCount() - 1) - 1};
    if (last < top_) return false;
    const int visible = VisibleRows();
    return rowsFrom(top_, last, visible) < visible;
}

// ---- Events --------------------------------------------------------------------------------------

void ConsoleView::paintEvent(QPaintEvent*) {
    ++paintCount_;
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), Qt::black);
    if (index_.LineCount() == 0) return;
    trimLayouts();
    const int height = viewport()->height();
    prefetchLayouts(top_.line, top_.line + height / rowHeight_ + 2);

    painter.setPen(silver());
    const qsizetype selStart = SelectionStart();
    const qsizetype selEnd = SelectionEnd();
    const bool showCaret = hasFocus() && !HasSelection();
    const qreal breakWidth = QFontMetricsF(font()).horizontalAdvance(QLatin1Char(' '));
    qsizetype offset = index_.StartOfLine(top_.line).offset;
    qreal y = -qreal(top_.row) * rowHeight_;
    for (qsizetype line = top_.line; line < index_.LineCount() && y < height; ++line) {
        const QTextLayout* layout = layoutOf(line);
        const qsizetype len = layout->text().size();
        QList<QTextLayout::FormatRange> selection;
        if (selStart < selEnd && selStart <= offset + len && selEnd > offset) {
            QTextLayout::FormatRange range;
            range.start = static_cast<int>(std::max<qsizetype>(selStart - offset, 0));
            range.length = static_cast<int>(std::min<qsizetype>(selEnd - offset, len) - range.start);
            range.format.setBackground(palette().brush(QPalette::Highlight));
            range.format.setForeground(palette().brush(QPalette::HighlightedText));
            if (range.length > 0) selection.append(range);
        }
        const QPointF origin(Margin, y);
        layout->draw(&painter, origin, selection);
        if (selStart <= offset + len && selEnd > offset + len) {
            // The break after this line is selected too: show it as a blank cell, as an edit does.
            const QTextLine lastRow = layout->lineAt(std::max(0, layout->lineCount() - 1));
            painter.fillRect(QRectF(Margin + lastRow.naturalTextWidth(), y + lastRow.y(), breakWidth, rowHeight_),
                             palette().brush(QPalette::Highlight));
        }
        if (showCaret && caret_ >= offset && caret_ <= offset + len) {
            layout->drawCursor(&painter, origin, static_cast<int>(caret_ - offset));
        }
        y += qreal(std::max(1, layout->lineCount())) * rowHeight_;
        offset += len + 1;
    }
}

void ConsoleView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // A console that was following its end keeps doing so at the new size.
    setTop(followEnd_ ? endTop() : top_);
}

void ConsoleView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        rowHeight_ = std::max(1, QFontMetrics(font()).lineSpacing());
        const bool follow = followEnd_;
        invalidateLayouts();
        setTop(follow ? endTop() : top_);
    }
}

void ConsoleView::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    if (delta == 0 || index_.LineCount() == 0) {
        event->ignore();
        return;
    }
    qsizetype rows = -qsizetype(delta) * QApplication::wheelScrollLines() / 120;
    if (rows == 0) rows = delta > 0 ? -1 : 1;
    trimLayouts();
    setTop(advance(top_, rows));
    event->accept();
}

qsizetype ConsoleView::hitTest(const QPoint& point) const {
    if (index_.LineCount() == 0) return 0;
    const int y = point.y();
    const qsizetype rowIndex = y >= 0 ? y / rowHeight_ : -1 - (-y - 1) / rowHeight_;
    const RowPos row = advance(top_, rowIndex);
    const QTextLine textLine = layoutOf(row.line)->lineAt(row.row);
    const int column = textLine.isValid() ? textLine.xToCursor(point.x() - Margin) : 0;
    return index_.StartOfLine(row.line).offset + column;
}

qsizetype ConsoleView::rowMove(qsizetype pos, qsizetype rows) const {
    if (index_.LineCount() == 0) return 0;
    qsizetype column = 0;
    const LineStart at = index_.LineOfPosition(pos, &column);
    const QTextLine from = layoutOf(at.line)->lineForTextPosition(static_cast<int>(column));
    if (!from.isValid()) return pos;
    const qreal x = from.cursorToX(static_cast<int>(column));
    const RowPos target = advance(RowPos{at.line, from.lineNumber()}, rows);
    const QTextLine to = layoutOf(target.line)->lineAt(target.row);
    return index_.StartOfLine(target.line).offset + (to.isValid() ? to.xToCursor(x) : 0);
}

void ConsoleView::moveCaret(qsizetype pos, bool keepAnchor) {
    caret_ = std::clamp<qsizetype>(pos, 0, index_.TextLength());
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
    trimLayouts();
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    qsizetype pos = caret_;
    switch (event->key()) {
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
                pos = home ? 0 : index_.TextLength();
            } else if (index_.LineCount() > 0) {
                qsizetype column = 0;
                const LineStart at = index_.LineOfPosition(caret_, &column);
                const QTextLine row = layoutOf(at.line)->lineForTextPosition(static_cast<int>(column));
                if (row.isValid()) {
                    const bool lastRow = row.lineNumber() == RowsOfLine(at.line) - 1;
                    // The end of a wrapped row is the start of the next one; stop before it.
                    const int end = row.textStart() + row.textLength() - (lastRow ? 0 : 1);
                    pos = at.offset + (home ? row.textStart() : std::max(row.textStart(), end));
                }
            }
            break;
        }
        default: QAbstractScrollArea::keyPressEvent(event); return;
    }
    moveCaret(pos, shift);
    if (shift) publishSelection();
    event->accept();
}

void ConsoleView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    trimLayouts();
    dragging_ = true;
    dragPoint_ = event->position().toPoint();
    moveCaret(hitTest(dragPoint_), event->modifiers() & Qt::ShiftModifier);
    event->accept();
}

void ConsoleView::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_ || !(event->buttons() & Qt::LeftButton)) return;
    dragPoint_ = event->position().toPoint();
    const bool outside = dragPoint_.y() < 0 || dragPoint_.y() >= viewport()->height();
    if (outside && !dragTimer_.isActive()) dragTimer_.start();
    if (!outside) dragTimer_.stop();
    trimLayouts();
    moveCaret(hitTest(dragPoint_), true);
}

void ConsoleView::dragScroll() {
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
    caret_ = hitTest(dragPoint_);
    viewport()->update();
}

void ConsoleView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && dragging_) {
        dragging_ = false;
        dragTimer_.stop();
        publishSelection();
    }
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void ConsoleView::mouseDoubleClickEvent(QMouseEvent* event) {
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
    if (column >= text.size()) column = text.size() - 1;
    // A word is a run of letters, digits, '_' and '.', so an address or a time like "127.0.0.1"
    // or "time<1ms" parts select whole; any other run of one kind selects as a run.
    auto kind = [](QChar c) {
        if (c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('.')) return 0;
        if (c.isSpace()) return 1;
        return 2;
    };
    const int k = kind(text[column]);
    qsizetype s = column;
    qsizetype e = column + 1;
    while (s > 0 && kind(text[s - 1]) == k) --s;
    while (e < text.size() && kind(text[e]) == k) ++e;
    SetSelection(at.offset + s, at.offset + e);
}

QMenu* ConsoleView::CreateContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    QAction* copy = menu->addAction(tr("Copy"));
    copy->setShortcut(QKeySequence::Copy);
    copy->setEnabled(HasSelection());
    connect(copy, &QAction::triggered, this, [this] { Copy(); });
    QAction* all = menu->addAction(tr("Select All"));
    all->setShortcut(QKeySequence::SelectAll);
    all->setEnabled(index_.TextLength() > 0);
    connect(all, &QAction::triggered, this, [this] { SelectAll(); });
    QAction* history = menu->addAction(tr("History..."));
    history->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    connect(history, &QAction::triggered, this, &ConsoleView::historyRequested);
    return menu;
}

void ConsoleView::contextMenuEvent(QContextMenuEvent* event) {
    std::unique_ptr<QMenu> menu(CreateContextMenu(this));
    menu->exec(event->globalPos());
}

void ConsoleView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void ConsoleView::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

// ---- The refresh ---------------------------------------------------------------------------------

void RefreshConsole(ConsoleView& console, const PingLines* lines) {
    if (lines == nullptr) return;  // released at shutdown: a refresh still queued does nothing
    if (console.ShowTranscript(lines) > 0) ScrollConsoleToEnd(&console);
}

void ScrollConsoleToEnd(ConsoleView* console) {
    if (console == nullptr) return;
    if (console->TextLength() == 0) return;
    // One before the end, not the end itself.
    console->SetCaret(console->TextLength() - 1);
    console->ScrollCaretIntoView();
}

}  // namespace kestrun
