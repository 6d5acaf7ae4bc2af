#include "settings/IntegerText.h"

#include <string>

namespace kestrun {

namespace {

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the hexadecimal prefix at the start of `text`, 0 when there is none.
std::size_t hexPrefixLength(std::string_view text) {
    if (text.empty()) return 0;
    if (text[0] == '$' || text[0] == 'x' || text[0] == 'X') return 1;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return 2;
    return 0;
}

std::optional<std::int32_t> parseHexDigits(std::string_view digits, bool negative) {
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    std::uint32_t pattern = 0;
    for (char c : digits) {
        const int d = hexDigitValue(c);
        if (d < 0) return std::nullopt;
        pattern = (pattern << 4) | static_cast<std::uint32_t>(d);
    }
    // The bit pattern is the value; negation wraps, so "-$80000000" stays -2147483648.
    if (negative) pattern = 0u - pattern;
    return static_cast<std::int32_t>(pattern);
}

}  // namespace

std::optional<std::int32_t> parseIntegerText(std::string_view text) {
    // The format first rewrites a leading "0x" (of a text longer than two characters) to "$";
    // what follows the "$" must then be the hexadecimal digits, which is read here directly.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        return parseHexDigits(text.substr(2), false);
    }

    std::size_t pos = 0;
    while (pos < text.size() && text[pos] == ' ') ++pos;  // spaces only: a tab is unreadable
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    const std::string_view number = text.substr(pos);
    if (const std::size_t prefix = hexPrefixLength(number); prefix > 0) {
        return parseHexDigits(number.substr(prefix), negative);
    }

    if (number.empty()) return std::nullopt;
    // Accumulate the magnitude in 64 bits and stop as soon as it leaves the 32-bit range, so any
    // number of (leading zero) digits is safe.
    constexpr std::int64_t limit = std::int64_t{1} << 31;  // magnitude of -2147483648
    std::int64_t magnitude = 0;
    for (char c : number) {
        if (!isDecimalDigit(c)) return std::nullopt;
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > limit) return std::nullopt;
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > std::int64_t{2147483647}) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::string formatIntegerText(std::int32_t value) { return std::to_string(value); }

}  // namespace kestrun
