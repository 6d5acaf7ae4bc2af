// The INI text layer on any text: reading never fails, and setting a value then reading it gives
// the value back while every other key reads as before.
#include "settings/IniText.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using kestrun::findIniValue;
using kestrun::setIniValue;

// Names the program uses, the same in other letter case, and a few that are not its own.
constexpr std::array<std::string_view, 4> Sections = {"Config", "CONFIG", "Other", "a b"};
constexpr std::array<std::string_view, 7> Keys = {"Host", "host",        "PingNumber", "LogFileLimit",
                                                  "A",    "Ping Number", "x;y"};

bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

void check(bool condition) {
    if (!condition) std::abort();  // a broken property is the fuzzer's finding
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::string_view section = Sections[data[0] % Sections.size()];
    const std::string_view key = Keys[data[1] % Keys.size()];
    const std::size_t valueLength = std::min<std::size_t>(data[2] % 64, size - 3);
    std::string value(reinterpret_cast<const char*>(data + 3), valueLength);
    const std::string_view text(reinterpret_cast<const char*>(data + 3 + valueLength), size - 3 - valueLength);

    // A value is written on one line; the INI layer trims blanks around it on reading.
    for (char& c : value) {
        if (c == '\r' || c == '\n') c = '_';
    }
    std::string_view expected = value;
    while (!expected.empty() && (expected.front() == ' ' || expected.front() == '\t')) expected.remove_prefix(1);
    while (!expected.empty() && (expected.back() == ' ' || expected.back() == '\t')) expected.remove_suffix(1);

    const std::string updated = setIniValue(text, section, key, value);
    check(findIniValue(updated, section, key) == std::string(expected));

    for (std::string_view otherSection : Sections) {
        for (std::string_view otherKey : Keys) {
            if (sameNameIgnoringCase(otherSection, section) && sameNameIgnoringCase(otherKey, key)) continue;
            check(findIniValue(updated, otherSection, otherKey) == findIniValue(text, otherSection, otherKey));
        }
    }

    // Writing the same value again changes nothing.
    if (expected.size() == value.size()) check(setIniValue(updated, section, key, value) == updated);
    return 0;
}
