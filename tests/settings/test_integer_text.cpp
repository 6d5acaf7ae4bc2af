#include "settings/ConfigIni.h"
#include "settings/IntegerText.h"
#include "tests/settings/test_settings_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace kestrun {
namespace {

struct IntegerCase {
    std::string_view text;
    std::optional<std::int32_t> expected;  // nothing: unreadable, the caller's default applies
};

constexpr std::int32_t Min32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t Max32 = std::numeric_limits<std::int32_t>::max();

const IntegerCase integerCases[] = {
    // Hexadecimal forms.
    {"0x10", 16},
    {"$10", 16},
    {"0X10", 16},
    {"x10", 16},
    {"X1f", 31},
    {"$FFFFFFFF", -1},
    {"$ffffffff", -1},
    {"$7FFFFFFF", Max32},
    {"$80000000", Min32},
    {"-0x10", -16},
    {"+$10", 16},
    {"-$FFFFFFFF", 1},
    {"-$80000000", Min32},  // negation wraps in 32 bits
    {"$00000001", 1},
    {"$000000001", std::nullopt},  // nine digits
    {"$", std::nullopt},
    {"0x", std::nullopt},
    {"0x-10", std::nullopt},
    {"$G", std::nullopt},
    {"$1G", std::nullopt},
    {"0x$10", std::nullopt},
    {"  0x10", 16},
    // Blanks and signs.
    {" 7", 7},
    {"   -7", -7},
    {"7 ", std::nullopt},
    {"\t7", std::nullopt},  // only code 32 is skipped
    {"7 apples", std::nullopt},
    {"+5", 5},
    {"-", std::nullopt},
    {"+", std::nullopt},
    {"- 7", std::nullopt},
    {"--7", std::nullopt},
    {"+-7", std::nullopt},
    {"", std::nullopt},
    {"   ", std::nullopt},
    // Decimal range.
    {"0", 0},
    {"-0", 0},
    {"007", 7},
    {"2147483647", Max32},
    {"2147483648", std::nullopt},
    {"-2147483648", Min32},
    {"-2147483649", std::nullopt},
    {"+2147483648", std::nullopt},
    {"00000000000000000000000000012", 12},
    {"99999999999999999999999999999", std::nullopt},
    {"1.5", std::nullopt},
    {"1e3", std::nullopt},
    {"True", std::nullopt},
    {std::string_view("1\0", 2), std::nullopt},
};

TEST(IntegerText, ParsesEveryFormAndRefusesTheRest) {
    for (const IntegerCase& c : integerCases) {
        EXPECT_EQ(parseIntegerText(c.text), c.expected) << "text: \"" << c.text << "\"";
    }
}

TEST(IntegerText, FormatsDecimalAndReadsItBack) {
    const std::int32_t values[] = {0, 1, -1, 9, 10, -10, 100000, Max32, Min32, Max32 - 1, Min32 + 1};
    for (std::int32_t value : values) {
        const std::string text = formatIntegerText(value);
        EXPECT_EQ(parseIntegerText(text), value) << text;
        EXPECT_NE(text.front(), '+');
        if (text.size() > 1) {
            EXPECT_NE(text[text[0] == '-' ? 1 : 0], '0') << "no leading zeros: " << text;
        }
    }
}

// True for a value that stays on its line and reads back as stored: the INI layer trims blanks
// (space, tab) around values (see the next test).
bool StoredAsWritten(std::string_view value) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    return value.find_first_of("\r\n") == std::string_view::npos &&
           (value.empty() || (!blank(value.front()) && !blank(value.back())));
}

// The same table through the file: the value as stored, read with the default 4 of PingNumber.
TEST(IntegerText, ReadIntegerGivesTheDefaultForUnreadableValues) {
    test_support::TempDir dir;
    const auto file = dir.path() / "Kestrun.ini";
    // A settings object reads its file once, so each file gets its own, as each start-up does.
    for (const IntegerCase& c : integerCases) {
        // Only values that reach the parser as stored are compared here.
        if (!StoredAsWritten(c.text)) continue;
        test_support::WriteAll(file, "[Config]\r\nPingNumber=" + std::string(c.text) + "\r\n");
        const ConfigIni ini(file);
        EXPECT_EQ(ini.ReadInteger("Config", "PingNumber", 4), c.expected.value_or(4)) << "value: \"" << c.text << "\"";
    }
    std::filesystem::remove(file);
    const ConfigIni ini(file);
    EXPECT_EQ(ini.ReadInteger("Config", "PingNumber", 4), 4) << "missing file";
}

TEST(IntegerText, BlanksAroundAStoredValueAreTheIniLayersNotTheNumbers) {
    test_support::TempDir dir;
    const auto file = dir.path() / "Kestrun.ini";
    test_support::WriteAll(file, "[Config]\r\nA= 7\r\nB=7 \r\nC=7 apples\r\n");
    ConfigIni ini(file);
    EXPECT_EQ(ini.ReadInteger("Config", "A", 4), 7);
    EXPECT_EQ(ini.ReadInteger("Config", "B", 4), 7);
    EXPECT_EQ(ini.ReadInteger("Config", "C", 4), 4);
}

}  // namespace
}  // namespace kestrun
