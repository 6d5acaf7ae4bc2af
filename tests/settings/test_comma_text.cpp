#include "settings/CommaText.h"
#include "settings/ConfigIni.h"
#include "settings/SettingsKeys.h"
#include "tests/settings/test_settings_support.h"

#include <gtest/gtest.h>

#include <random>

namespace kestrun {
namespace {

using List = std::vector<std::string>;

struct WriteCase {
    List items;
    std::string_view text;
};

const WriteCase writeCases[] = {
    {{}, ""},
    {{""}, "\"\""},
    {{"a", "b c", "d\"e"}, "a,\"b c\",\"d\"\"e\""},
    {{"", "x"}, ",x"},
    {{"x", ""}, "x,"},
    {{"", ""}, ","},
    {{"a", "", "b"}, "a,,b"},
    {{"host.example"}, "host.example"},
    {{"a,b"}, "\"a,b\""},
    {{"\""}, "\"\"\"\""},
    {{"tab\there"}, "\"tab\there\""},
    {{"\x01"}, "\"\x01\""},
    {{" "}, "\" \""},
    {{"\x7f", "\xff"}, "\x7f,\xff"},  // above 32: written as they are
    {{"a=b;c"}, "a=b;c"},
    {{"'q'"}, "'q'"},
    // IPv6 hosts as typed: colons, a zone, brackets need no quotes.
    {{"::1", "fe80::1%eth0", "[2001:db8::a]", "::ffff:127.0.0.1"}, "::1,fe80::1%eth0,[2001:db8::a],::ffff:127.0.0.1"},
};

TEST(CommaText, WritesEachListAsTheFormatSays) {
    for (const WriteCase& c : writeCases) {
        EXPECT_EQ(toCommaText(c.items), c.text) << "text: " << c.text;
    }
}

TEST(CommaText, ReadsBackWhatItWrote) {
    for (const WriteCase& c : writeCases) {
        EXPECT_EQ(fromCommaText(c.text), c.items) << "text: " << c.text;
    }
}

struct ReadCase {
    std::string_view text;
    List items;
};

const ReadCase readCases[] = {
    {"a b", {"a", "b"}},
    {"a,", {"a", ""}},
    {"a, ", {"a"}},
    {",a", {"", "a"}},
    {"", {}},
    {"   ", {}},
    {"  a  ,  b  ", {"a", "b"}},
    {"a\tb\r\nc", {"a", "b", "c"}},
    {"a,,b", {"a", "", "b"}},
    {",,", {"", "", ""}},
    {",", {"", ""}},
    {"a ,", {"a", ""}},
    {"a,b,a", {"a", "b", "a"}},  // duplicates kept, in order
    {"\"b c\"", {"b c"}},
    {"\"d\"\"e\"", {"d\"e"}},
    {"\"\"", {""}},
    {"\"\",\"\"", {"", ""}},
    {"\"a\"b", {"a", "b"}},  // text after a closing quote starts the next item
    {"\"a\" , b", {"a", "b"}},
    {"x\"y", {"x\"y"}},  // a quote inside an unquoted item is an ordinary character
    // Unclosed quote: the rest after the opening quote, doubled quotes made single, less the
    // last character.
    {"\"abc", {"ab"}},
    {"x,\"abc", {"x", "ab"}},
    {"\"", {""}},
    {"a,\"", {"a", ""}},
    {"\"a", {""}},
    {"\"a\"\"b", {"a\""}},
    {"\"a\"\"", {"a"}},
    {"\"a,b c", {"a,b "}},
    {std::string_view("a\0b,c", 5), {std::string("a\0b", 3), "c"}},  // code 0 is no separator
};

TEST(CommaText, ReadsEachTextAsTheFormatSays) {
    for (const ReadCase& c : readCases) {
        EXPECT_EQ(fromCommaText(c.text), c.items) << "text: " << c.text;
    }
}

// Lists drawn from the characters that matter to the format: blanks, control characters,
// quotes, commas, code 0, high bytes, and empty items in every position.
TEST(CommaText, GeneratedListsSurviveARoundTrip) {
    std::string alphabet = "ab,\" \t\r\n\x01\x1f\x20\x21\x7f\x80\xff=;[]";
    alphabet += '\0';
    std::mt19937 random(20240601);
    for (int round = 0; round < 20000; ++round) {
        List items(std::uniform_int_distribution<int>(0, 6)(random));
        for (std::string& item : items) {
            const int length = std::uniform_int_distribution<int>(0, 5)(random);
            for (int i = 0; i < length; ++i) {
                item += alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(random)];
            }
        }
        const std::string text = toCommaText(items);
        ASSERT_EQ(fromCommaText(text), items) << "text: " << text;
    }
}

TEST(CommaText, HostListGoesThroughTheSettingsFileWhole) {
    test_support::TempDir dir;
    const auto file = dir.path() / "Kestrun.ini";
    ConfigIni ini(file);
    // No file: the default host name as the only item.
    EXPECT_EQ(fromCommaText(ini.ReadString("Config", "Host", settings::fallback::Host)), List{"localhost"});

    const List lists[] = {
        {"a", "b c", "d\"e", "", "x,y"},
        {""},
        {},
        {"one"},
    };
    for (const List& hosts : lists) {
        ini.WriteString("Config", "Host", toCommaText(hosts));
        EXPECT_EQ(fromCommaText(ini.ReadString("Config", "Host", settings::fallback::Host)), hosts);
    }
    // The empty list is stored as an empty value, which reads as an empty list, not the default.
    EXPECT_EQ(test_support::ReadAll(file), "[Config]\r\nHost=one\r\n");
    ini.WriteString("Config", "Host", toCommaText({}));
    EXPECT_EQ(test_support::ReadAll(file), "[Config]\r\nHost=\r\n");
    EXPECT_TRUE(fromCommaText(ini.ReadString("Config", "Host", settings::fallback::Host)).empty());
}

}  // namespace
}  // namespace kestrun
