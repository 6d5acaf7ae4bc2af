/*
 * Table tests of the INI text functions. findIniValue matches section and key names without regard
 * to case and trims blanks around names and values. It keeps quotes and text after ';' as part of
 * a value, skips a leading byte-order mark and takes the first key in the first matching section.
 * hasIniSection uses the same header rules. setIniValue changes only the value part of an existing
 * key, or inserts or appends a line ending in CRLF, and leaves the rest of the text alone. One
 * round-trip test runs every reading text through a set and then finds, and one checks which names
 * and values setIniValue refuses with invalid_argument.
 */
#include "settings/IniText.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

namespace kestrun {
namespace {

using namespace std::string_view_literals;

// An empty expected means the key must not be found.
struct FindCase {
    std::string_view text;
    std::string_view section;
    std::string_view key;
    std::optional<std::string_view> expected;
};

// Worth noting: a lone \r ends a line only at the end of the text, "a\r\r\n" keeps one \r, a
// header with no closing ] still opens its section, and a "; comment" after a header is ignored. A
// duplicate key gives the first value, only the first [Config] section is searched, and the sv
// literals keep an embedded NUL in both text and value.
const FindCase findCases[] = {
    {"[Config]\r\nHost=a\r\n", "Config", "Host", "a"},
    {"[Config]\nHost=a\n", "Config", "Host", "a"},
    {"[cOnFiG]\nhOsT=a", "Config", "Host", "a"},
    {"  [ Config ]  \n  Host  =  a b  \n", "Config", "Host", "a b"},
    {"[Config]\n\tHost\t=\ta\t\n", "Config", "Host", "a"},
    {"[Config]\nHost=\"a\"\n", "Config", "Host", "\"a\""},
    {"[Config]\nHost='a'\n", "Config", "Host", "'a'"},
    {"[Config]\nHost=a ; not a comment\n", "Config", "Host", "a ; not a comment"},
    {"[Config]\nHost=a=b\n", "Config", "Host", "a=b"},
    {"[Config]\nHost=\n", "Config", "Host", ""},
    {"[Config]\nHost=   \r\n", "Config", "Host", ""},
    {"[Config]\nHost=a\r", "Config", "Host", "a"},
    {"[Config]\nHost=a\rb\n", "Config", "Host", "a\rb"},
    {"[Config]\nHost=a\r\r\n", "Config", "Host", "a\r"},
    {"\xEF\xBB\xBF[Config]\r\nHost=a", "Config", "Host", "a"},
    {"[Config\nHost=a\n", "Config", "Host", "a"},
    {"[Config] ; the program's own\nHost=a\n", "Config", "Host", "a"},
    {"[Config]\nPing Number=5\n", "Config", "Ping Number", "5"},
    {"[Config]\nHost=a\0b\n"sv, "Config", "Host", "a\0b"sv},
    {"[Config]\nHost=a\nHost=b\n", "Config", "Host", "a"},
    {"[Config]\n; Host=x\n# Host=y\nHost=z\n", "Config", "Host", "z"},
    {"[Config]\nnot a key line\nHost=z\n", "Config", "Host", "z"},
    {"[Config]\nA=1\n[Other]\n[Config]\nHost=b\n", "Config", "A", "1"},
    // Missing.
    {"", "Config", "Host", std::nullopt},
    {"[Config]\nPing Number=5\n", "Config", "PingNumber", std::nullopt},
    {"[Config]\nA=1\n[Other]\n[Config]\nHost=b\n", "Config", "Host", std::nullopt},  // first section only
    {"Host=a\n[Config]\n", "Config", "Host", std::nullopt},                          // before any section
    {"[Other]\nHost=a\n", "Config", "Host", std::nullopt},
    {"[Config]\n;Host=a\n", "Config", "Host", std::nullopt},
    {"[Config]\nHost\n", "Config", "Host", std::nullopt},
    {"[Config]\n[Host=a]\n", "Config", "Host", std::nullopt},
    {"[Configuration]\nHost=a\n", "Config", "Host", std::nullopt},
};

TEST(IniText, FindsValuesByTheReadingRules) {
    for (const FindCase& c : findCases) {
        // findIniValue returns an owning string, so the view in the table is copied into an
        // optional<string> before the two are compared.
        const std::optional<std::string> found = findIniValue(c.text, c.section, c.key);
        const std::optional<std::string> expected =
            c.expected ? std::optional<std::string>(std::string(*c.expected)) : std::nullopt;
        EXPECT_EQ(found, expected) << "text: " << c.text << "\nkey: [" << c.section << "] " << c.key;
    }
}

// A name inside a header matches after trimming and without regard to case. A key named History, a
// commented header, or a longer name that contains History is not a match, while an unclosed
// "[History" still is.
TEST(IniText, FindsASectionByItsHeader) {
    const struct {
        std::string_view text;
        std::string_view section;
        bool found;
    } cases[] = {
        {"", "History", false},
        {"[History]", "History", true},
        {"\xEF\xBB\xBF[history]\r\n", "HISTORY", true},
        {"  [ History ]  \n", "History", true},
        {"[Config]\nHistory=1\n", "History", false},
        {"; [History]\n", "History", false},
        {"[Historyx]\n[xHistory]\n", "History", false},
        {"[Config]\n[History\n", "History", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hasIniSection(c.text, c.section), c.found) << c.text;
    }
}

struct SetCase {
    std::string_view text;
    std::string_view section;
    std::string_view key;
    std::string_view value;
    std::string_view expected;
};

// A replaced value keeps the key's spacing and its own line ending, or no ending at all. Blanks
// after the old value are dropped, as in "  host =  old  " becoming "  host =  new". A new key
// goes after the section's last key line, ahead of blank and comment lines, and ends in CRLF. A
// text that lacks a final line break gets a CRLF first. A key that sits before any section, or in
// a second [Config], is not updated, and a leading byte-order mark stays in front.
const SetCase setCases[] = {
    {"", "Config", "Host", "a", "[Config]\r\nHost=a\r\n"},
    {"[Config]\r\nHost=a\r\n", "Config", "Host", "b", "[Config]\r\nHost=b\r\n"},
    {"[Config]\nHost=a\nDelay=1\n", "Config", "Host", "b", "[Config]\nHost=b\nDelay=1\n"},
    {"[config]\n  host =  old  \n", "Config", "Host", "new", "[config]\n  host =  new\n"},
    {"[Config]\nHost=\n", "Config", "Host", "new", "[Config]\nHost=new\n"},
    {"[Config]\nHost=old", "Config", "Host", "new", "[Config]\nHost=new"},
    {"[Config]\nHost=old\r", "Config", "Host", "new", "[Config]\nHost=new\r"},
    {"[Config]\nA=1\n\n[Other]\nB=2\n", "Config", "C", "3", "[Config]\nA=1\nC=3\r\n\n[Other]\nB=2\n"},
    {"[Config]\nA=1\n; note\n[Other]\n", "Config", "C", "3", "[Config]\nA=1\nC=3\r\n; note\n[Other]\n"},
    {"[Config]\n[Other]\n", "Config", "C", "3", "[Config]\nC=3\r\n[Other]\n"},
    {"[Config]", "Config", "C", "3", "[Config]\r\nC=3\r\n"},
    {"[Config]\nA=1", "Config", "C", "3", "[Config]\nA=1\r\nC=3\r\n"},
    {"[Other]\nB=2", "Config", "C", "3", "[Other]\nB=2\r\n[Config]\r\nC=3\r\n"},
    {"[Other]\nB=2\r", "Config", "C", "3", "[Other]\nB=2\r\n[Config]\r\nC=3\r\n"},
    {"[Other]\nB=2\n", "Config", "C", "3", "[Other]\nB=2\n[Config]\r\nC=3\r\n"},
    {"[Config]\nA=1\nA=2\n", "Config", "A", "3", "[Config]\nA=3\nA=2\n"},
    {"[Config]\nA=1\n[Config]\nB=2\n", "Config", "B", "3", "[Config]\nA=1\nB=3\r\n[Config]\nB=2\n"},
    {"A=1\n[Config]\n", "Config", "A", "2", "A=1\n[Config]\nA=2\r\n"},
    {"\xEF\xBB\xBF", "Config", "A", "1", "\xEF\xBB\xBF[Config]\r\nA=1\r\n"},
    {"\xEF\xBB\xBF[Config]\r\nA=1\r\n", "Config", "A", "2", "\xEF\xBB\xBF[Config]\r\nA=2\r\n"},
    {"[Config]\nA=1\n", "Config", "A", "", "[Config]\nA=\n"},
    {"[Config]\nA=1\n", "Config", "A", " padded ", "[Config]\nA= padded \n"},
};

TEST(IniText, SetsOneValueAndKeepsEverythingElse) {
    for (const SetCase& c : setCases) {
        EXPECT_EQ(setIniValue(c.text, c.section, c.key, c.value), c.expected)
            << "text: " << c.text << "\nset: [" << c.section << "] " << c.key << "=" << c.value;
    }
}

// Over every text of the reading table: a value set is found again, and every other key reads as
// it did before.
TEST(IniText, SetThenFindGivesTheValueAndLeavesOtherKeys) {
    // The probes mix keys that exist in some texts with keys that exist in none, in two sections,
    // so both the replace path and the insert path run.
    const std::pair<std::string_view, std::string_view> probes[] = {
        {"Config", "Host"}, {"Config", "A"},           {"Config", "Delay"}, {"Other", "Host"},
        {"Other", "B"},     {"Config", "Ping Number"}, {"Config", "C"},
    };
    for (const FindCase& c : findCases) {
        for (const auto& [section, key] : probes) {
            // The comma and quotes must come back unchanged, since the reader gives quotes no
            // special meaning.
            const std::string updated = setIniValue(c.text, section, key, "new,\"value\"");
            EXPECT_EQ(findIniValue(updated, section, key), "new,\"value\"") << c.text;
            for (const auto& [otherSection, otherKey] : probes) {
                if (otherSection == section && otherKey == key) continue;
                // Shows that a set leaves duplicates, later sections and every other probed key
                // reading as they did before it.
                EXPECT_EQ(findIniValue(updated, otherSection, otherKey), findIniValue(c.text, otherSection, otherKey))
                    << "text: " << c.text << "\nset " << key << ", probed " << otherKey;
            }
        }
    }
}

TEST(IniText, RefusesNamesAndValuesThatCannotBeFoundAgain) {
    // Refused: empty names, '=' in a key, blanks at either end, a leading '[' or ';', line breaks,
    // and ']' in a section name. Each of these would either read back as a different name or could
    // not be found again.
    const std::pair<std::string_view, std::string_view> badNames[] = {
        {"Config", ""},     {"Config", "a=b"}, {"Config", " a"}, {"Config", "a "}, {"Config", "[a"}, {"Config", ";a"},
        {"Config", "a\nb"}, {"Config", "a\r"}, {"", "a"},        {"a]b", "a"},     {" Config", "a"}, {"Con\nfig", "a"},
    };
    for (const auto& [section, key] : badNames) {
        EXPECT_THROW(setIniValue("", section, key, "v"), std::invalid_argument) << section << " / " << key;
    }
    EXPECT_THROW(setIniValue("", "Config", "Host", "a\nb"), std::invalid_argument);
    EXPECT_THROW(setIniValue("", "Config", "Host", "a\r"), std::invalid_argument);
    // Blanks at a value's ends are written as given and read back trimmed; blanks inside stay.
    const std::pair<std::string_view, std::string_view> readBack[] = {{"a b", "a b"}, {" a", "a"}, {"a\t", "a"}};
    for (const auto& [value, read] : readBack) {
        const std::string text = setIniValue("", "Config", "Host", value);
        // The value is written verbatim, blanks included, followed by CRLF.
        EXPECT_NE(text.find(std::string("Host=") + std::string(value) + "\r\n"), std::string::npos) << text;
        EXPECT_EQ(findIniValue(text, "Config", "Host"), std::string(read)) << value;
    }
}

}  // namespace
}  // namespace kestrun
