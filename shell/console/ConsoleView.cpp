/*
 * Draws the console text held by ConsoleIndex as wrapped rows in a scroll area, with the caret and
 * selection painted over it. Each console line is laid out on demand with a QTextLayout kept in
 * layouts_ by line number; a change of wrap width empties that cache, and trimLayouts empties it
 * at the start of handlers once it grows past 512 entries. The scroll position top_ is a RowPos
 * (console line and wrapped row within it): advance, rowsFrom and endTop move through rows with
 * RowsOfLine, and setTop clamps top_ and keeps the scroll bar and followEnd_ in step.
 * ShowTranscript passes new transcript lines to index_.Update, and RefreshConsole then scrolls to
 * the end.
 */
#include "shell/console/ConsoleView.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QWheelEvent>

#include <climits>
#include <utility>

namespace kestrun {

namespace {

// Past this many wrapped layouts the cache is dropped and rebuilt from what is drawn next.
constexpr std::size_t LayoutCacheLimit = 512;

// Silver is used for both the palette's text color and the pen in paintEvent.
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
    // paintEvent fills the whole viewport black first, so Qt need not clear it.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setCursor(Qt::IBeamCursor);
    setFont(ConsoleFont());
    // At least 1, because hitTest, VisibleRows and others divide by rowHeight_.
    rowHeight_ = std::max(1, QFontMetrics(font()).lineSpacing());
    dragTimer_.setInterval(50);
    connect(&dragTimer_, &QTimer::timeout, this, &ConsoleView::dragScroll);
    // Sets the scroll bar's range for the empty index.
    syncScrollBar();
}

ConsoleView::~ConsoleView() = default;

QFont ConsoleView::ConsoleFont() {
    QFont font;
    // Uses the "Terminal" family when installed, else the system fixed font; either one is forced
    // to 12 px, fixed pitch, normal weight and upright.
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
    // -1 for null keeps it apart from 0, which is an empty transcript.
    if (lines == nullptr) return -1;
    trimLayouts();
    // After a restart the old offsets mean nothing, so the caret, selection, top row and layouts
    // start over.
    if (index_.Update(lines)) resetView();
    // Re-clamps the top row, since the end may have moved, and brings the scroll bar up to date.
    setTop(top_);
    return index_.TextLength();
}

void ConsoleView::resetView() {
    caret_ = 0;
    anchor_ = 0;
    top_ = RowPos{};
    // A fresh view follows the end until the user scrolls away.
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
    // Clamps an empty view to its first row and resets the scroll bar.
    setTop(RowPos{});
}

// ---- Scrolling to the caret ----------------------------------------------------------------------

void ConsoleView::ScrollCaretIntoView() {
    if (index_.LineCount() == 0) return;
    trimLayouts();
    const RowPos caretRow = rowOfPosition(caret_);
    const int visible = VisibleRows();
    // A caret above the top becomes the top row.
    if (caretRow < top_) {
        setTop(caretRow);
    } else if (rowsFrom(top_, caretRow, visible) >= visible) {
        // A caret at or below the last visible row becomes the last visible row. With 20 rows
        // visible, the top moves to 19 rows above the caret.
        setTop(advance(caretRow, -(visible - 1)));
    } else {
        // Even when the caret is already in view, this re-clamps and refreshes the scroll bar.
        setTop(top_);
    }
}

// ---- Geometry ------------------------------------------------------------------------------------

int ConsoleView::wrapWidth() const {
    // At least one 'M' wide, so a very narrow viewport still fits a character per row.
    return std::max(viewport()->width() - 2 * Margin, QFontMetrics(font()).horizontalAdvance(QLatin1Char('M')));
}

std::unique_ptr<QTextLayout> ConsoleView::makeLayout(const QString& text) const {
    auto layout = std::make_unique<QTextLayout>(text, font());
    QTextOption option;
    // Long runs without spaces, such as addresses, still wrap instead of running off the right
    // edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    const qreal width = wrapWidth();
    layout->beginLayout();
    for (int row = 0;; ++row) {
        QTextLine line = layout->createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        // Each row sits at row * rowHeight_, so the layout's row y matches the view's rows.
        line.setPosition(QPointF(0, qreal(row) * rowHeight_));
    }
    layout->endLayout();
    return layout;
}

const QTextLayout* ConsoleView::layoutOf(qsizetype line) const {
    // Row counts depend on the width, so a new width drops every cached layout.
    if (layoutWidth_ != wrapWidth()) {
        layouts_.clear();
        layoutWidth_ = wrapWidth();
    }
    auto it = layouts_.find(line);
    if (it != layouts_.end()) return it->second.get();
    // The pointer returned stays valid until the cache is cleared.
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
        // Only lines without a cached layout are decoded.
        if (!layouts_.count(at.line)) missing.emplace_back(at.line, ConsoleIndex::Decode(piece));
        return true;
    });
    for (auto& [line, text] : missing) layouts_.emplace(line, makeLayout(text));
}

void ConsoleView::trimLayouts() const {
    // Drops the whole cache rather than the oldest entries; what is drawn next rebuilds it.
    if (layouts_.size() > LayoutCacheLimit) layouts_.clear();
}

void ConsoleView::invalidateLayouts() {
    layouts_.clear();
    // -1 never equals wrapWidth, which is at least zero, so the next lookup rebuilds at the
    // current width.
    layoutWidth_ = -1;
}

int ConsoleView::RowsOfLine(qsizetype line) const {
    if (line < 0 || line >= index_.LineCount()) return 0;
    // A line always takes at least one row.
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
        // Forward moves stop on the last row of the last line.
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
    // Counts the rows from `from` up to `to`, giving 0 when `to` is not after `from`.
    if (!(from < to)) return 0;
    qsizetype n = 0;
    while (from.line < to.line) {
        n += RowsOfLine(from.line) - from.row;
        // Stopping at limit keeps the cost to at most limit rows of layout, however far apart the
        // two are.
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
    // When no row holds the column, the line's last row is used.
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
    // A top past endTop is pulled back, so the last row never rises above the bottom.
    if (end < top) top = end;
    top_ = top;
    // followEnd_ is true exactly when the view sits at its end.
    followEnd_ = !(top_ < end);
    syncScrollBar();
    viewport()->update();
}

void ConsoleView::syncScrollBar() {
    const RowPos end = endTop();
    QScrollBar* bar = verticalScrollBar();
    // syncing_ makes scrollContentsBy ignore the value changes that setRange and setValue cause
    // here.
    syncing_ = true;
    // The bar's range is in console lines, capped at INT_MAX; rows within a line have no bar
    // position.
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
    // The bar's maximum maps to endTop, which may start partway into a line; any other value maps
    // to row 0 of that line.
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
    // Each line takes at least one row, so height / rowHeight_ + 2 lines cover the viewport plus
    // the partly shown rows.
    prefetchLayouts(top_.line, top_.line + height / rowHeight_ + 2);

    painter.setPen(silver());
    const qsizetype selStart = SelectionStart();
    const qsizetype selEnd = SelectionEnd();
    const bool showCaret = hasFocus() && !HasSelection();
    // A selected break is drawn as a cell one space wide.
    const qreal breakWidth = QFontMetricsF(font()).horizontalAdvance(QLatin1Char(' '));
    qsizetype offset = index_.StartOfLine(top_.line).offset;
    // Starting top_.row rows above the viewport clips the part of the top line that is scrolled
    // past.
    qreal y = -qreal(top_.row) * rowHeight_;
    for (qsizetype line = top_.line; line < index_.LineCount() && y < height; ++line) {
        const QTextLayout* layout = layoutOf(line);
        const qsizetype len = layout->text().size();
        QList<QTextLayout::FormatRange> selection;
        // selStart <= offset + len also catches a selection that starts at this line's break.
        if (selStart < selEnd && selStart <= offset + len && selEnd > offset) {
            QTextLayout::FormatRange range;
            range.start = static_cast<int>(std::max<qsizetype>(selStart - offset, 0));
            range.length = static_cast<int>(std::min<qsizetype>(selEnd - offset, len) - range.start);
            range.format.setBackground(palette().brush(QPalette::Highlight));
            range.format.setForeground(palette().brush(QPalette::HighlightedText));
            // A selection covering only the break adds no range; the block below draws it.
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
        // A caret at offset + len, the line's end, is drawn on this line.
        if (showCaret && caret_ >= offset && caret_ <= offset + len) {
            layout->drawCursor(&painter, origin, static_cast<int>(caret_ - offset));
        }
        y += qreal(std::max(1, layout->lineCount())) * rowHeight_;
        // The + 1 skips the break between this line and the next.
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
        // The row height follows the new font, and the layouts are rebuilt for it.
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
    // 120 units is one notch: 120 with 3 scroll lines gives -3, three rows up.
    qsizetype rows = -qsizetype(delta) * QApplication::wheelScrollLines() / 120;
    // Small deltas from fine-grained devices round to 0 and still move one row. For example, 15
    // with 3 scroll lines gives 45 / 120 = 0, so the view moves up one row.
    if (rows == 0) rows = delta > 0 ? -1 : 1;
    trimLayouts();
    setTop(advance(top_, rows));
    event->accept();
}

// ---- The refresh ---------------------------------------------------------------------------------

void RefreshConsole(ConsoleView& console, const PingLines* lines) {
    if (lines == nullptr) return;  // released at shutdown: a refresh still queued does nothing
    // Each refresh of a non-empty transcript moves the caret near the end, which also collapses
    // any selection.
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
