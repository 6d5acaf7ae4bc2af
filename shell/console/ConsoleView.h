#pragma once

#include <QAbstractScrollArea>
#include <QFont>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "shell/console/ConsoleIndex.h"

class QAction;
class QMenu;
class QTextLayout;

namespace kestrun {

// The console pane `rePing`: a read-only, black, console-like view of the session transcript.
//
// It keeps no copy of the text: it draws the visible rows straight from the transcript, and finds
// lines and positions through its ConsoleIndex (which also states how the text is cut into console
// lines and how positions count).
//
// The view reads the transcript it was last shown until it is cleared or detached: before the
// window releases the transcript it calls DetachTranscript().
class ConsoleView : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit ConsoleView(QWidget* parent = nullptr);
    ~ConsoleView() override;

    // Makes the console show `lines` as it stands now: the lines added since the previous call are
    // indexed, a transcript that was emptied or is another one is shown from its start. The pane is
    // repainted once. Returns the console text's length; with nullptr (the transcript has been
    // released) it does nothing at all and returns -1.
    qsizetype ShowTranscript(const PingLines* lines);

    // Takes a private copy of the lines shown so far and reads from it from now on, so the
    // transcript can be released while the console keeps its content.
    void DetachTranscript();

    // Empties the console (session start); forgets the transcript.
    void Clear();

    qsizetype TextLength() const { return index_.TextLength(); }
    qsizetype LineCount() const { return index_.LineCount(); }
    QString LineText(qsizetype line) const { return index_.LineText(line); }
    QString Text() const { return index_.TextRange(0, index_.TextLength()); }
    // The text of positions [from, to), clamped to the text.
    QString TextRange(qsizetype from, qsizetype to) const { return index_.TextRange(from, to); }

    qsizetype CaretPosition() const { return caret_; }
    qsizetype SelectionStart() const { return std::min(anchor_, caret_); }
    qsizetype SelectionEnd() const { return std::max(anchor_, caret_); }
    bool HasSelection() const { return anchor_ != caret_; }
    QString SelectedText() const;

    // Caret at `pos` (clamped) with an empty selection.
    void SetCaret(qsizetype pos);
    // Selection from `anchor` to `caret` (both clamped); the caret is where it ends.
    void SetSelection(qsizetype anchor, qsizetype caret);
    void SelectAll();
    // Puts the selected text on the clipboard (nothing when the selection is empty).
    void Copy() const;
    // EM_SCROLLCARET: scrolls the least needed to bring the caret's row fully into view.
    void ScrollCaretIntoView();

    // Rows the console line takes at the pane's current width (at least 1; 0 for no such line).
    int RowsOfLine(qsizetype line) const;
    // Width in pixels that console lines wrap at.
    int WrapWidth() const { return wrapWidth(); }
    // Rows that fit fully in the pane.
    int VisibleRows() const;
    // First console line drawn at the top of the pane and the row of it that is drawn first.
    qsizetype TopLine() const { return top_.line; }
    int TopRow() const { return top_.row; }
    // Whether the row holding `pos` is fully in view.
    bool IsPositionInView(qsizetype pos) const;
    // Whether the last row of the last console line is fully in view (true when empty).
    bool IsEndInView() const;
    // The context menu: "Copy", "Select All", then the actions added by AddMenuAction in their
    // order. The caller owns the menu.
    QMenu* CreateContextMenu(QWidget* parent);
    // Adds `action` to the end of every context menu from now on. The caller keeps it; one it
    // deletes is left out.
    void AddMenuAction(QAction* action);
    // Paint events the pane has handled, for checking that a refresh repaints once.
    int PaintCount() const { return paintCount_; }

    // "Terminal" at a 12-pixel height where installed, else the system's fixed font at 12 pixels.
    static QFont ConsoleFont();
    // Gap between the frame and the text on the left and right, in pixels.
    static constexpr int Margin = 2;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // A row of the console: a console line and one of the rows it wraps into.
    struct RowPos {
        qsizetype line = 0;
        int row = 0;
        auto operator<=>(const RowPos&) const = default;
    };
    using LineStart = ConsoleIndex::LineStart;

    // The index started over: caret, selection, scroll position and wrapped layouts go with it.
    void resetView();

    const QTextLayout* layoutOf(qsizetype line) const;
    void prefetchLayouts(qsizetype first, qsizetype last) const;
    std::unique_ptr<QTextLayout> makeLayout(const QString& text) const;
    void trimLayouts() const;
    void invalidateLayouts();
    int wrapWidth() const;

    RowPos advance(RowPos from, qsizetype rows) const;
    qsizetype rowsFrom(RowPos from, RowPos to, qsizetype limit) const;
    RowPos rowOfPosition(qsizetype pos) const;
    RowPos endTop() const;
    void setTop(RowPos top);
    void syncScrollBar();

    qsizetype hitTest(const QPoint& viewportPoint) const;
    void moveCaret(qsizetype pos, bool keepAnchor);
    qsizetype rowMove(qsizetype pos, qsizetype rows) const;
    void selectWordAt(qsizetype pos);
    void publishSelection() const;
    void dragScroll();

    ConsoleIndex index_;

    qsizetype caret_ = 0;
    qsizetype anchor_ = 0;
    RowPos top_;
    bool syncing_ = false;
    bool dragging_ = false;
    QPoint dragPoint_;
    QTimer dragTimer_;
    bool followEnd_ = true;  // the end was in view at the last scroll: keep it on resize
    int rowHeight_ = 12;
    mutable int layoutWidth_ = -1;
    int paintCount_ = 0;

    QList<QPointer<QAction>> menuActions_;  // the context menu's actions after its own

    // Wrapped layouts of recently drawn lines, by console line; dropped when the width or the font
    // changes and when the console is emptied.
    mutable std::unordered_map<qsizetype, std::unique_ptr<QTextLayout>> layouts_;
};

// RefreshConsole: shows the transcript in the console and, when the console holds any text, scrolls
// to its end. Does nothing when the transcript has been released (nullptr).
void RefreshConsole(ConsoleView& console, const PingLines* lines);

// ScrollToEnd: caret with an empty selection at the text length - 1, then scrolled into view.
// Does nothing for no console or an empty one.
void ScrollConsoleToEnd(ConsoleView* console);

}  // namespace kestrun
