/*
 * Keeps an index of the console lines held in a PingLines transcript, so any line or text position
 * can be found without copying the text. Update passes only the transcript lines added since the
 * last call to indexNewLines. indexNewLines splits each transcript line into pieces with
 * ForEachLinePiece and stores a LineStart for every LinesPerBlock-th console line. The queries
 * jump to the nearest stored block and Walk forward from it, reading the text through the
 * transcript's Visit. When Visit reports a different generation, the transcript was emptied, and
 * the index either starts over or is cleared.
 */
#include "shell/console/ConsoleIndex.h"

namespace kestrun {

ConsoleIndex::ConsoleIndex() = default;
ConsoleIndex::~ConsoleIndex() = default;

bool ConsoleIndex::Update(const PingLines* lines) {
    bool restarted = false;
    if (lines != lines_) {
        // A private copy is kept only if it is the very transcript now given; any other pointer
        // releases it.
        if (retained_ && retained_.get() != lines) retained_.reset();
        lines_ = lines;
        reset();
        restarted = true;
    }
    PingLines::Extent ext = lines->CurrentExtent();
    if (ext.generation != generation_ || ext.count < shownLines_) {
        reset();
        restarted = true;
    }
    generation_ = ext.generation;
    // The transcript may be emptied between reading its extent and reading its lines; then start
    // over from what it holds now.
    while (!indexNewLines(ext.generation, ext.count)) {
        ext = lines->CurrentExtent();
        reset();
        restarted = true;
        generation_ = ext.generation;
    }
    return restarted;
}

void ConsoleIndex::reset() {
    shownLines_ = 0;
    lineCount_ = 0;
    textLength_ = 0;
    blocks_.clear();
}

bool ConsoleIndex::indexNewLines(std::uint64_t generation, std::size_t count) {
    // The next console line starts one unit past the last line's end, for the '\n' between them.
    // With lines "ab" and "c", textLength_ is 4, so the next line starts at 5. An empty index
    // starts at 0.
    qsizetype nextOffset = lineCount_ > 0 ? textLength_ + 1 : 0;
    while (shownLines_ < count) {
        const std::size_t last = std::min(count, shownLines_ + VisitBatch);
        const bool same = lines_->Visit(generation, shownLines_, last, [&](std::size_t tline, std::string_view text) {
            std::uint32_t piece = 0;
            ForEachLinePiece(text, [&](std::string_view p) {
                if (lineCount_ % LinesPerBlock == 0) blocks_.push_back(LineStart{lineCount_, nextOffset, tline, piece});
                nextOffset += Utf16Length(p) + 1;
                ++lineCount_;
                ++piece;
                return true;
            });
            // Advancing per transcript line makes the next batch start right after the last line
            // visited.
            shownLines_ = tline + 1;
        });
        if (!same) return false;
        // Drops the break counted after the last line. For "ab" and "c", nextOffset reaches 5, so
        // textLength_ becomes 4.
        textLength_ = lineCount_ > 0 ? nextOffset - 1 : 0;
    }
    return true;
}

bool ConsoleIndex::Detach() {
    // There is nothing to copy without a transcript, and a detached index already reads its own
    // copy.
    if (lines_ == nullptr || Detached()) return true;
    auto copy = std::make_unique<PingLines>();
    for (std::size_t first = 0; first < shownLines_; first += VisitBatch) {
        const bool same = lines_->Visit(generation_, first, std::min(shownLines_, first + VisitBatch),
                                        [&](std::size_t, std::string_view line) { copy->Append(line); });
        if (!same) {
            // Emptied behind the index's back: there is nothing left to keep.
            Clear();
            return false;
        }
    }
    // From now on Walk passes generation_ to the copy, so it must be the copy's generation, not
    // the original's.
    generation_ = copy->CurrentExtent().generation;
    // The pointer is taken before the move; moving the unique_ptr does not change the object it
    // points to.
    lines_ = copy.get();
    retained_ = std::move(copy);
    return true;
}

void ConsoleIndex::Clear() {
    lines_ = nullptr;
    retained_.reset();
    reset();
}

ConsoleIndex::LineStart ConsoleIndex::StartOfLine(qsizetype line) const {
    if (line <= 0 || blocks_.empty()) return blocks_.empty() ? LineStart{} : blocks_.front();
    line = std::min(line, lineCount_ - 1);
    const LineStart& block = blocks_[static_cast<std::size_t>(line / LinesPerBlock)];
    if (block.line == line) return block;
    LineStart found = block;
    Walk(block, [&](const LineStart& at, std::string_view) {
        if (at.line != line) return true;
        found = at;
        return false;
    });
    return found;
}

ConsoleIndex::LineStart ConsoleIndex::LineOfPosition(qsizetype pos, qsizetype* column) const {
    *column = 0;
    if (blocks_.empty()) return LineStart{};
    // Because blocks_[0] always has offset 0, a clamped pos always has a block at or before it, so
    // std::prev below is valid.
    pos = std::clamp<qsizetype>(pos, 0, textLength_);
    auto it = std::upper_bound(blocks_.begin(), blocks_.end(), pos,
                               [](qsizetype p, const LineStart& b) { return p < b.offset; });
    const LineStart block = *std::prev(it);
    LineStart found = block;
    Walk(block, [&](const LineStart& at, std::string_view piece) {
        found = at;
        return pos > at.offset + Utf16Length(piece);
    });
    *column = pos - found.offset;
    return found;
}

QString ConsoleIndex::LineText(qsizetype line) const {
    QString text;
    if (line < 0 || line >= lineCount_) return text;
    // Only the first piece from the line's start is needed.
    Walk(StartOfLine(line), [&](const LineStart&, std::string_view piece) {
        text = Decode(piece);
        return false;
    });
    return text;
}

QString ConsoleIndex::TextRange(qsizetype from, qsizetype to) const {
    from = std::clamp<qsizetype>(from, 0, textLength_);
    to = std::clamp<qsizetype>(to, 0, textLength_);
    QString out;
    if (from >= to) return out;
    out.reserve(to - from);
    qsizetype column = 0;
    const LineStart start = LineOfPosition(from, &column);
    Walk(start, [&](const LineStart& at, std::string_view piece) {
        const QString text = Decode(piece);
        const qsizetype len = text.size();
        // s and e are the range cut down to this line, counted from the line's start.
        const qsizetype s = std::max<qsizetype>(from - at.offset, 0);
        const qsizetype e = std::min<qsizetype>(to - at.offset, len);
        if (e > s) out += QStringView(text).mid(s, e - s);
        // Stops when `to` falls inside or at the end of this line, so no '\n' is added at the end.
        if (at.offset + len >= to) return false;
        out += QLatin1Char('\n');
        return at.offset + len + 1 < to;
    });
    return out;
}

}  // namespace kestrun
