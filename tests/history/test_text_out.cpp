// The text that leaves the program: numbers without the locale's comma, CSV cells a spreadsheet
// does not run, JSON that is always valid UTF-8, and outside text that cannot act on a terminal.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>

#include "history/ReportFormat.h"
#include "history/TextOut.h"
#include "tests/support/locale_gen.h"

namespace kestrun::history {
namespace {

// A strict UTF-8 check, written apart from the code under test.
bool ValidUtf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        char32_t code = n == 1 ? c : c & (0x7f >> n);
        for (std::size_t k = 1; k < n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xc0) != 0x80) return false;
            code = (code << 6) | (d & 0x3f);
        }
        const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[n] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
        i += n;
    }
    return true;
}

TEST(TextOutTest, CsvCellsThatASpreadsheetWouldRunGetAQuote) {
    const struct {
        const char* in;
        const char* out;
    } rows[] = {
        {"gw.lan", "gw.lan"},
        {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
        {"+cmd", "'+cmd"},
        {"-2+3+cmd|' /C calc'!A0", "'-2+3+cmd|' /C calc'!A0"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"-5", "-5"},
        {"-1.500", "-1.500"},
        {"+12", "+12"},
        {"-.5", "-.5"},
        {"-1e5", "-1e5"},
        {"-", "'-"},
        {"-e5", "'-e5"},
        {"-1e", "'-1e"},
        {"-1-", "'-1-"},
        {"a=b", "a=b"},
        {"x,y", "\"x,y\""},
        {"=a,b", "\"'=a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"a\x1b[2Jb", "a\\x1b[2Jb"},
        {"two\nlines", "two\\x0alines"},
        {"", ""},
    };
    for (const auto& r : rows) EXPECT_EQ(CsvCell(r.in), r.out) << r.in;
}

TEST(TextOutTest, JsonStringsAreValidUtf8WithEveryBadByteReplaced) {
    const std::string fffd = "\xef\xbf\xbd";
    const struct {
        std::string in;
        std::string out;  // without the quotes
    } rows[] = {
        {"plain", "plain"},
        {"a\"b\\c\n\x01", "a\\\"b\\\\c\\n\\u0001"},
        {"\x1b[31m", "\\u001b[31m"},
        {"del\x7f", "del\\u007f"},
        {"c1\xc2\x9b", "c1\\u009b"},                                       // U+009B, the 8-bit CSI
        {"\xff.invalid", fffd + ".invalid"},                               // a byte that never occurs in UTF-8
        {"caf\xc3\xa9", "caf\xc3\xa9"},                                    // U+00E9 as it is
        {"\xe2\x82\xac\xf0\x9f\x90\xa6", "\xe2\x82\xac\xf0\x9f\x90\xa6"},  // U+20AC, U+1F426
        {"\xc0\xaf", fffd + fffd},                                         // an overlong '/'
        {"\xed\xa0\x80", fffd + fffd + fffd},                              // a surrogate
        {"\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},                   // beyond U+10FFFF
        {"cut\xe2\x82", "cut" + fffd + fffd},                              // cut short at the end
        {"\x80x", fffd + "x"},                                             // a stray continuation byte
    };
    for (const auto& r : rows) {
        const std::string json = JsonString(r.in);
        EXPECT_EQ(json, "\"" + r.out + "\"") << r.in;
        EXPECT_TRUE(ValidUtf8(json)) << r.in;
    }
}

TEST(TextOutTest, TerminalTextShowsControlsAndBadBytesEscaped) {
    const struct {
        std::string in;
        std::string out;
    } rows[] = {
        {"gw.lan", "gw.lan"},
        {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
        {"a\rb\tc", "a\\x0db\\x09c"},
        {"del\x7f", "del\\x7f"},
        {"c1\xc2\x9b"
         "2J",
         "c1\\u009b2J"},
        {"\xff\xfe", "\\xff\\xfe"},
        {"back\\slash", "back\\\\slash"},  // so that a shown "\x1b" always was an escape
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const auto& r : rows) EXPECT_EQ(TerminalText(r.in), r.out) << r.in;
}

TEST(TextOutTest, NumbersHaveADotWhateverTheLocale) {
    test_support::GeneratedLocale german("de_DE", "UTF-8");
    if (!german.Ready()) GTEST_SKIP() << german.WhyNot();
    const test_support::ScopedLocale numeric(LC_NUMERIC, german.Name());
    ASSERT_TRUE(numeric.Active()) << "the generated locale cannot be set";
    char shown[16];
    std::snprintf(shown, sizeof shown, "%.1f", 37.0);
    ASSERT_STREQ(shown, "37,0") << "the locale has a decimal comma, as the fault needs";

    EXPECT_EQ(FixedText(37.0, 1), "37.0");
    EXPECT_EQ(FixedText(99.99949, 3), "99.999");
    EXPECT_EQ(FixedText(2.25, 1), "2.2");  // to even, as printf rounds the exact binary value
    EXPECT_EQ(FixedText(1234567.5, 0), "1234568");
    EXPECT_EQ(LossPercentText(100.0 / 3.0), "33.3");
    Statistics s;
    s.requests = 3;
    s.lost = 1;
    s.lossPercent = 100.0 / 3.0;
    s.hasPeriod = true;
    s.availabilityPercent = 37.5;
    s.hasRoundTrip = true;
    s.rttMeanMs = 6.25;
    const std::string json = ReportJson(s, {});
    EXPECT_NE(json.find("\"loss_percent\":33.3,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"mean\":6.2,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"availability_percent\":37.500}"), std::string::npos) << json;
}

}  // namespace
}  // namespace kestrun::history
