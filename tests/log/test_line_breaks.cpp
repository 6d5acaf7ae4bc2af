/*
 * Tests ForEachLinePiece, which cuts a line at CR LF, at a lone CR and at a lone LF and hands each
 * piece to a callback until the callback returns false. ConsoleText must equal those same pieces,
 * each followed by a newline. One table of named cases drives both parameterized tests.
 */
#include "log/LineBreaks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrun {
namespace {

struct BreakCase {
    const char* name;
    std::string line;
    std::vector<std::string> pieces;
};

// Lets gtest name a failing case by its name field instead of printing its bytes.
void PrintTo(const BreakCase& c, std::ostream* os) { *os << c.name; }

class LinePieces : public ::testing::TestWithParam<BreakCase> {};

TEST_P(LinePieces, CutAtEveryKindOfBreak) {
    const BreakCase& c = GetParam();
    std::vector<std::string> pieces;
    // Returning true asks for the next piece, so every piece is collected here.
    ForEachLinePiece(c.line, [&](std::string_view p) {
        pieces.emplace_back(p);
        return true;
    });
    EXPECT_EQ(pieces, c.pieces);

    // The console text is the same pieces, each ended by a newline.
    std::string joined;
    for (const std::string& p : c.pieces) joined += p + '\n';
    EXPECT_EQ(ConsoleText(c.line), joined);
}

TEST_P(LinePieces, StopWhenTheCallerHasEnough) {
    const BreakCase& c = GetParam();
    for (std::size_t wanted = 1; wanted <= c.pieces.size(); ++wanted) {
        std::vector<std::string> pieces;
        ForEachLinePiece(c.line, [&](std::string_view p) {
            pieces.emplace_back(p);
            // The callback returns false on the wanted-th piece, and the comparison below then
            // proves that no piece is delivered after a false return.
            return pieces.size() < wanted;
        });
        EXPECT_EQ(pieces, std::vector<std::string>(c.pieces.begin(), c.pieces.begin() + static_cast<long>(wanted)))
            << wanted;
    }
}

// Empty input still gives one empty piece, and a break at the end gives an empty last piece. LF
// followed by CR counts as two breaks while CR LF counts as one, so CR CR LF is also two breaks.
// UTF-8 bytes pass through untouched.
INSTANTIATE_TEST_SUITE_P(
    Breaks, LinePieces,
    ::testing::Values(BreakCase{"Empty", "", {""}},
                      BreakCase{"NoBreak", "Reply from 127.0.0.1", {"Reply from 127.0.0.1"}},
                      BreakCase{"CrLfAtTheEnd", "Pinging a [127.0.0.1]:\r\n", {"Pinging a [127.0.0.1]:", ""}},
                      BreakCase{"LoneCr", "a\rb", {"a", "b"}}, BreakCase{"LoneLf", "a\nb", {"a", "b"}},
                      BreakCase{"LfCrIsTwoBreaks", "a\n\rb", {"a", "", "b"}},
                      BreakCase{"CrCrLf", "a\r\r\nb", {"a", "", "b"}},
                      BreakCase{"OnlyBreaks", "\r\n\n\r", {"", "", "", ""}}, BreakCase{"CrLastByte", "x\r", {"x", ""}},
                      BreakCase{"Utf8Untouched", "\xc3\xa9t\xc3\xa9\r\nok", {"\xc3\xa9t\xc3\xa9", "ok"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrun
