#pragma once

#include <QString>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "log/LineBreaks.h"
#include "log/PingLines.h"

namespace kestrun {

// Where the console's lines are in the session transcript, so that the console can find any line
// or text position without keeping a copy of the text.
//
// The console text is the transcript's text cut into console lines at every CR LF, lone CR or lone
// LF, the break after the last line adding no empty line; positions count UTF-16 units of that text
// with one unit for each break between console lines (the lines are joined by '\n').
//
// The index holds one small record per LinesPerBlock console lines. The transcript only grows at
// the end or is emptied as a whole, so an update reads just the lines added since the last one, and
// its cost does not depend on how long the session has run. The index reads the transcript it was
// last given until it is cleared or detached: before the transcript is released, Detach() takes a
// private copy to read from instead.
class ConsoleIndex {
public:
    // Where a console line starts: its text offset and its place in the transcript.
    struct LineStart {
        qsizetype line = 0;
        qsizetype offset = 0;
        std::size_t tline = 0;    // transcript line
        std::uint32_t piece = 0;  // piece of that transcript line
    };
    static constexpr qsizetype LinesPerBlock = 32;
    // Transcript lines read per lock of the transcript, so long walks (indexing a whole transcript,
    // copying all of it) never hold the worker's appends up for long.
    static constexpr std::size_t VisitBatch = 2048;

    ConsoleIndex();
    ~ConsoleIndex();
    ConsoleIndex(const ConsoleIndex&) = delete;
    ConsoleIndex& operator=(const ConsoleIndex&) = delete;

    // Indexes `lines` as it stands now: the lines added since the previous call, or, for a
    // transcript that was emptied or is another one, all of it from its start. Returns whether the
    // index started over (what was shown before is gone). `lines` must not be null.
    bool Update(const PingLines* lines);
    // Takes a private copy of the lines indexed so far and reads from it from now on, so the
    // transcript can be released. A transcript emptied behind the index leaves nothing to keep:
    // then the index is cleared and the result is false.
    bool Detach();
    // Forgets the transcript and empties the index.
    void Clear();

    // The transcript read now: the one last given, the private copy, or null.
    const PingLines* Source() const { return lines_; }
    bool Detached() const { return lines_ != nullptr && lines_ == retained_.get(); }

    qsizetype TextLength() const { return textLength_; }
    qsizetype LineCount() const { return lineCount_; }

    LineStart StartOfLine(qsizetype line) const;
    // The line holding pos (clamped to the text) and the column in it.
    LineStart LineOfPosition(qsizetype pos, qsizetype* column) const;
    QString LineText(qsizetype line) const;
    // The text of positions [from, to), clamped to the text.
    QString TextRange(qsizetype from, qsizetype to) const;

    // Calls fn(start, piece) for the console lines from `at` on, in order, until fn returns false or
    // the lines end. The transcript is locked while fn runs (a batch at a time): fn must be short.
    template <typename Fn>
    void Walk(LineStart at, Fn&& fn) const;

    static QString Decode(std::string_view piece) {
        return QString::fromUtf8(piece.data(), static_cast<qsizetype>(piece.size()));
    }
    // Length of the decoded piece in UTF-16 units; transcript lines are nearly always ASCII.
    static qsizetype Utf16Length(std::string_view piece) {
        for (const char ch : piece) {
            if (static_cast<unsigned char>(ch) >= 0x80) return Decode(piece).size();
        }
        return static_cast<qsizetype>(piece.size());
    }

private:
    void reset();
    bool indexNewLines(std::uint64_t generation, std::size_t count);

    const PingLines* lines_ = nullptr;
    std::unique_ptr<PingLines> retained_;
    std::uint64_t generation_ = 0;
    std::size_t shownLines_ = 0;  // transcript lines indexed
    qsizetype lineCount_ = 0;     // console lines
    qsizetype textLength_ = 0;
    std::vector<LineStart> blocks_;  // start of every LinesPerBlock-th console line
};

template <typename Fn>
void ConsoleIndex::Walk(LineStart at, Fn&& fn) const {
    if (lines_ == nullptr) return;
    bool going = true;
    while (going && at.line < lineCount_ && at.tline < shownLines_) {
        const std::size_t last = std::min(shownLines_, at.tline + VisitBatch);
        bool visited = false;
        const bool same = lines_->Visit(generation_, at.tline, last, [&](std::size_t, std::string_view text) {
            visited = true;
            if (!going) return;
            std::uint32_t piece = 0;
            ForEachLinePiece(text, [&](std::string_view p) {
                if (piece++ < at.piece) return true;
                if (at.line >= lineCount_ || !fn(std::as_const(at), p)) {
                    going = false;
                    return false;
                }
                at.offset += Utf16Length(p) + 1;
                ++at.line;
                at.piece = piece;
                return true;
            });
            if (going) {
                ++at.tline;
                at.piece = 0;
            }
        });
        // A transcript that no longer holds the indexed lines reads as empty instead of stalling.
        if (!same || !visited) return;
    }
}

}  // namespace kestrun
