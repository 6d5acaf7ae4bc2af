/*
 * Checks ConfigIni::ReadBool and WriteBool against a file rewritten for each case. A stored value
 * that reads as a nonzero integer, such as 2, -1 or $FFFFFFFF, gives true and one that reads as
 * zero gives false. A missing key, an empty value, or words such as True and yes give the caller's
 * default. WriteBool writes 1 or 0 with CRLF line endings.
 */
#include "settings/ConfigIni.h"
#include "tests/settings/test_settings_support.h"

#include <gtest/gtest.h>

#include <optional>

namespace kestrun {
namespace {

struct BoolCase {
    std::optional<std::string_view> stored;  // nothing: the key is missing
    bool defaultValue;
    bool expected;
};

const BoolCase boolCases[] = {
    {"1", false, true},         {"1", true, true},          {"0", false, false},
    {"0", true, false},         {"2", false, true},         {"-1", false, true},
    {"$FFFFFFFF", false, true}, {"0x0", true, false},       {"True", true, true},
    {"True", false, false},     {"False", true, true},      {"False", false, false},
    {"", true, true},           {"", false, false},         {"yes", false, false},
    {"1.0", true, true},        {std::nullopt, true, true}, {std::nullopt, false, false},
};

TEST(ReadBool, ReadsAnyReadableNonzeroAsTrueAndAllElseAsTheDefault) {
    test_support::TempDir dir;
    const auto file = dir.path() / "Kestrun.ini";
    // A settings object reads its file once, so each file gets its own, as each start-up does.
    for (const BoolCase& c : boolCases) {
        // Other=1 keeps the section present in every file, so a missing Log tests a missing key
        // and not a missing section.
        std::string text = "[Config]\r\nOther=1\r\n";
        if (c.stored) text += "Log=" + std::string(*c.stored) + "\r\n";
        test_support::WriteAll(file, text);
        const ConfigIni ini(file);
        EXPECT_EQ(ini.ReadBool("Config", "Log", c.defaultValue), c.expected)
            << "stored: " << (c.stored ? *c.stored : std::string_view("(missing)")) << ", default " << c.defaultValue;
    }
}

TEST(ReadBool, WritesOneAndZero) {
    test_support::TempDir dir;
    const auto file = dir.path() / "Kestrun.ini";
    // The file does not exist yet; the first WriteBool creates it, and the second adds its line
    // after the first.
    ConfigIni ini(file);
    ini.WriteBool("Config", "Limited", true);
    ini.WriteBool("Config", "Log", false);
    EXPECT_EQ(test_support::ReadAll(file), "[Config]\r\nLimited=1\r\nLog=0\r\n");
    EXPECT_TRUE(ini.ReadBool("Config", "Limited", false));
    EXPECT_FALSE(ini.ReadBool("Config", "Log", true));
}

}  // namespace
}  // namespace kestrun
