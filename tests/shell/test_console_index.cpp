/*
 * Tests ConsoleIndex, which turns a PingLines transcript into console lines joined by single '\n'
 * characters and answers look-ups by line, by position and by range. Each parameterised case
 * builds one transcript and indexes it three ways: all at once, after every appended line, and
 * through a detached copy. Every look-up is then compared with lines split independently by a
 * regular expression. Other tests cover starting over when the transcript is emptied or replaced,
 * Clear, clamping of out-of-range look-ups, and a Walk that stops when its callback returns false.
 * In these tests Update returns true when the index starts over and false when it only grows.
 */
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "shell/console/ConsoleIndex.h"
#include "log/PingLines.h"

using namespace kestrun;

namespace {

// The console lines of a transcript worked out independently of the index: the transcript's text
// (every line followed by CR LF) split at CR LF, CR or LF, without the empty line after the last break.
QStringList expectedLines(const PingLines& lines) {
    // "\r\n" comes first in the alternation, so CR LF counts as one break rather than two. For
    // example, "a\r\nb\r\n" splits into "a", "b" and "".
    QStringList out = QString::fromStdString(lines.Text()).split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    // This drops the empty piece after the final break. For the Empty case, Text() is empty, split
    // gives one empty string, and this leaves an empty list.
    out.removeLast();
    return out;
}

// Checks every look-up of the index against the expected console lines.
void expectIndexShows(const ConsoleIndex& index, const QStringList& expected) {
    // The index's text has one '\n' per break, so its length is the sum of the line lengths plus
    // the line count minus one.
    const QString text = expected.join(QLatin1Char('\n'));
    ASSERT_EQ(index.LineCount(), expected.size());
    // Lengths are QString UTF-16 units, so in the NonAscii case the four-byte emoji counts as two.
    ASSERT_EQ(index.TextLength(), text.size());
    EXPECT_EQ(index.TextRange(0, index.TextLength()), text);
    qsizetype offset = 0;
    for (qsizetype line = 0; line < expected.size(); ++line) {
        EXPECT_EQ(index.LineText(line), expected[line]) << line;
        const ConsoleIndex::LineStart start = index.StartOfLine(line);
        EXPECT_EQ(start.line, line);
        EXPECT_EQ(start.offset, offset) << line;
        // Every position of the line, its end (before the break) included, belongs to it; for long
        // texts its start, middle and end stand for the rest.
        const qsizetype length = expected[line].size();
        // Suppose a long text has a line of 41 units, so the step is 20. The loop visits columns
        // 0, 20, 40 and then 41. An empty line gets a step of 1 and is checked only at column 0.
        const qsizetype step = text.size() > 4096 ? std::max<qsizetype>(1, length / 2) : 1;
        // Once the column reaches the line's length, the update jumps past it. The end column is
        // therefore checked exactly once and the loop then exits.
        for (qsizetype column = 0; column <= length;
             column = column == length ? length + 1 : std::min(length, column + step)) {
            // The column comes back through the out pointer; starting at -1 makes a look-up that
            // never writes it fail.
            qsizetype found = -1;
            EXPECT_EQ(index.LineOfPosition(offset + column, &found).line, line) << offset + column;
            EXPECT_EQ(found, column) << offset + column;
        }
        // The extra 1 steps over the '\n' that separates this line from the next.
        offset += expected[line].size() + 1;
    }
    // Ranges that start and end anywhere, across breaks too.
    const qsizetype fromStep = std::max<qsizetype>(3, text.size() / 40);
    const qsizetype toStep = std::max<qsizetype>(5, text.size() / 30);
    for (qsizetype from = 0; from <= text.size(); from += fromStep) {
        for (qsizetype to = from; to <= text.size(); to += toStep) {
            EXPECT_EQ(index.TextRange(from, to), text.mid(from, to - from)) << from << ".." << to;
        }
    }
}

struct IndexCase {
    const char* name;
    std::vector<std::string> lines;
};

// This lets gtest print a failing case by its name instead of by the bytes of the struct.
void PrintTo(const IndexCase& c, std::ostream* os) { *os << c.name; }

class ConsoleIndexShows : public ::testing::TestWithParam<IndexCase> {};

TEST_P(ConsoleIndexShows, TheTranscriptIndexedAtOnce) {
    PingLines lines;
    for (const std::string& l : GetParam().lines) lines.Append(l);
    ConsoleIndex index;
    // Indexing a source for the first time starts the index over, so Update reports true.
    EXPECT_TRUE(index.Update(&lines));
    expectIndexShows(index, expectedLines(lines));
}

TEST_P(ConsoleIndexShows, TheSameWhenUpdatedAfterEveryLine) {
    PingLines lines;
    ConsoleIndex index;
    // An empty transcript is still a new source, so this reports true. The appends that follow
    // only extend it and report false.
    EXPECT_TRUE(index.Update(&lines));
    for (const std::string& l : GetParam().lines) {
        lines.Append(l);
        // Growing at the end never starts the index over.
        EXPECT_FALSE(index.Update(&lines));
    }
    expectIndexShows(index, expectedLines(lines));
}

TEST_P(ConsoleIndexShows, TheSameFromItsOwnCopyOnceTheTranscriptIsGone) {
    auto lines = std::make_unique<PingLines>();
    for (const std::string& l : GetParam().lines) lines->Append(l);
    const QStringList expected = expectedLines(*lines);
    ConsoleIndex index;
    index.Update(lines.get());
    // Detach keeps the index's own copy of the text. Afterwards Source no longer points at the
    // transcript.
    EXPECT_TRUE(index.Detach());
    EXPECT_TRUE(index.Detached());
    EXPECT_NE(index.Source(), lines.get());
    // Destroying the transcript here proves that every look-up below is served from the copy.
    lines.reset();
    expectIndexShows(index, expected);
}

std::vector<std::string> manyLines(int count) {
    std::vector<std::string> out{"Pinging localhost [127.0.0.1] with 32 bytes of data:\r\n"};
    for (int i = 1; i < count; ++i) {
        std::string line = "Reply from 127.0.0.1: bytes=32 time=" + std::to_string(i % 7) + "ms TTL=64";
        // Now and then a line with breaks of its own, so console lines and transcript lines part.
        if (i % 50 == 0) line = "\r\nPing statistics for 127.0.0.1:\n    Packets: Sent = " + std::to_string(i);
        out.push_back(line);
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Transcripts, ConsoleIndexShows,
    ::testing::Values(IndexCase{"Empty", {}}, IndexCase{"OneEmptyLine", {""}},
                      IndexCase{"OneLine", {"Reply from 127.0.0.1"}},
                      IndexCase{"HeaderWithCrLf", {"Pinging a [127.0.0.1] with 32 bytes of data:\r\n", "Reply"}},
                      IndexCase{"EveryKindOfBreak", {"a\rb", "c\nd", "e\r\nf", "\n\r", "g\r", "\r\nh", ""}},
                      IndexCase{"NonAscii", {"h\xc3\xb4te", "\xf0\x9f\x98\x80 two units", "\xe2\x82\xac\r\n\xc3\xa9"}},
                      // Past one block of console lines, and past one batch of transcript lines.
                      IndexCase{"SeveralBlocks", manyLines(100)}, IndexCase{"SeveralBatches", manyLines(2100)}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Starting over ----------------------------------------------------------------------------------

TEST(ConsoleIndex, StartsOverForAnEmptiedTranscriptAndForAnotherOne) {
    PingLines first;
    for (const std::string& l : manyLines(40)) first.Append(l);
    ConsoleIndex index;
    index.Update(&first);

    // The transcript keeps the same address but is emptied and refilled, and Update still
    // recognises this and starts over.
    first.Clear();
    first.Append("Pinging again:\r\n");
    EXPECT_TRUE(index.Update(&first));
    expectIndexShows(index, expectedLines(first));

    PingLines second;
    second.Append("other");
    EXPECT_TRUE(index.Update(&second));
    expectIndexShows(index, expectedLines(second));
    EXPECT_EQ(index.Source(), &second);
}

TEST(ConsoleIndex, ACopyIsDroppedWhenAnotherTranscriptIsShown) {
    auto lines = std::make_unique<PingLines>();
    lines->Append("old");
    ConsoleIndex index;
    index.Update(lines.get());
    ASSERT_TRUE(index.Detach());
    lines.reset();
    PingLines next;
    next.Append("new");
    EXPECT_TRUE(index.Update(&next));
    EXPECT_FALSE(index.Detached());
    expectIndexShows(index, {QStringLiteral("new")});
}

TEST(ConsoleIndex, DetachingATranscriptEmptiedBehindItsBackKeepsNothing) {
    PingLines lines;
    lines.Append("a");
    lines.Append("b");
    ConsoleIndex index;
    index.Update(&lines);
    lines.Clear();
    // Detach fails when the transcript was cleared since the last Update. It then keeps nothing
    // and forgets the source.
    EXPECT_FALSE(index.Detach());
    EXPECT_EQ(index.Source(), nullptr);
    expectIndexShows(index, {});
}

TEST(ConsoleIndex, AnEmptiedTranscriptReadsAsEmptyUntilTheNextUpdate) {
    PingLines lines;
    for (const std::string& l : manyLines(80)) lines.Append(l);
    ConsoleIndex index;
    index.Update(&lines);
    const qsizetype length = index.TextLength();
    lines.Clear();
    // The look-ups must not read lines of the new generation as if they were the indexed ones.
    EXPECT_EQ(index.LineText(10), QString());
    // The old length is no longer valid for the emptied transcript, so the whole range reads as
    // empty.
    EXPECT_EQ(index.TextRange(0, length), QString());
    EXPECT_TRUE(index.Update(&lines));
    expectIndexShows(index, {});
}

TEST(ConsoleIndex, ClearForgetsTheTranscript) {
    PingLines lines;
    lines.Append("a\r\nb");
    ConsoleIndex index;
    index.Update(&lines);
    index.Clear();
    EXPECT_EQ(index.Source(), nullptr);
    expectIndexShows(index, {});
    // Shown again, it is read from its start.
    EXPECT_TRUE(index.Update(&lines));
    expectIndexShows(index, expectedLines(lines));
}

struct ClampCase {
    const char* name;
    qsizetype pos;
    qsizetype line;
    qsizetype column;
};

TEST(ConsoleIndex, LookUpsOutsideTheTextAreClamped) {
    PingLines lines;
    lines.Append("abc");
    lines.Append("de");
    ConsoleIndex index;
    index.Update(&lines);  // "abc\nde", 6 units
    const ClampCase cases[] = {{"BeforeTheStart", -5, 0, 0}, {"AtTheEnd", 6, 1, 2}, {"PastTheEnd", 100, 1, 2}};
    for (const ClampCase& c : cases) {
        qsizetype column = -1;
        EXPECT_EQ(index.LineOfPosition(c.pos, &column).line, c.line) << c.name;
        EXPECT_EQ(column, c.column) << c.name;
    }
    EXPECT_EQ(index.LineText(-1), QString());
    EXPECT_EQ(index.LineText(2), QString());
    EXPECT_EQ(index.TextRange(-3, 100), QStringLiteral("abc\nde"));
    // A range whose start lies after its end yields an empty string rather than failing.
    EXPECT_EQ(index.TextRange(4, 2), QString());
    // A line number past the end clamps to the last line.
    EXPECT_EQ(index.StartOfLine(99).line, 1);
}

TEST(ConsoleIndex, AWalkGoesLineByLineUntilTold) {
    PingLines lines;
    for (const std::string& l : manyLines(120)) lines.Append(l);
    const QStringList expected = expectedLines(lines);
    ConsoleIndex index;
    index.Update(&lines);
    const qsizetype from = 45;
    qsizetype next = from;
    qsizetype offset = index.StartOfLine(from).offset;
    // Walk hands the callback each line's start and raw bytes, and Decode turns those bytes into
    // the same QString that LineText gives.
    index.Walk(index.StartOfLine(from), [&](const ConsoleIndex::LineStart& at, std::string_view piece) {
        EXPECT_EQ(at.line, next);
        EXPECT_EQ(at.offset, offset);
        EXPECT_EQ(ConsoleIndex::Decode(piece), expected[at.line]);
        offset += expected[at.line].size() + 1;
        // The 40th call returns false, so the walk stops with next equal to 85 and does not call
        // the callback again.
        return ++next < from + 40;
    });
    EXPECT_EQ(next, from + 40);
    // To the end when never told to stop.
    qsizetype walked = 0;
    index.Walk(index.StartOfLine(0), [&](const ConsoleIndex::LineStart&, std::string_view) {
        ++walked;
        return true;
    });
    EXPECT_EQ(walked, expected.size());
}

}  // namespace
