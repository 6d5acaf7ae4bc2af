// ReadInteger's parser on any text: it never fails, it agrees with a second reading built on the
// C library's conversions, and every integer it formats reads back in each of its written forms.
#include "settings/IntegerText.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

void check(bool condition) {
    if (!condition) std::abort();  // a broken property is the fuzzer's finding
}

bool allHexDigits(std::string_view s) {
    return s.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

bool allDecimalDigits(std::string_view s) { return s.find_first_not_of("0123456789") == std::string_view::npos; }

// The same rules, the digits converted by strtoul/strtoll.
std::optional<std::int32_t> referenceParse(std::string text) {
    // A leading "0x" becomes "$", so "0x1F" reads as "$1F"; an "0x" after blanks or a sign is
    // caught by the two-character prefix test below instead.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text = "$" + text.substr(2);
    std::string_view s = text;
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    std::size_t prefix = 0;
    // Hex is marked by "$", a bare "x" or "X", or "0x"; anything else must be decimal.
    if (!s.empty() && (s[0] == '$' || s[0] == 'x' || s[0] == 'X')) {
        prefix = 1;
    } else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        prefix = 2;
    }
    if (prefix > 0) {
        const std::string digits(s.substr(prefix));
        // At most eight hex digits fit 32 bits, so "$FFFFFFFF" passes and "$100000000" is
        // rejected.
        if (digits.empty() || digits.size() > 8 || !allHexDigits(digits)) return std::nullopt;
        std::uint32_t pattern = static_cast<std::uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
        // Unsigned negation wraps modulo 2^32: "-$1" gives 0xFFFFFFFF, which casts to -1.
        if (negative) pattern = 0u - pattern;
        return static_cast<std::int32_t>(pattern);
    }
    const std::string digits(s);
    if (digits.empty() || !allDecimalDigits(digits)) return std::nullopt;
    errno = 0;
    const long long magnitude = std::strtoll(digits.c_str(), nullptr, 10);
    // Digit strings past long long's range set ERANGE and are rejected rather than clamped.
    if (errno == ERANGE) return std::nullopt;
    const long long value = negative ? -magnitude : magnitude;
    // The range is asymmetric: "-2147483648" is accepted, "2147483648" is not.
    if (value < -2147483648LL || value > 2147483647LL) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::optional<std::int32_t> parsed = kestrun::parseIntegerText(text);
    // The C library stops at code 0; compare only texts without it.
    if (std::memchr(text.data(), 0, text.size()) == nullptr) check(parsed == referenceParse(text));
    // Whatever parses must come back unchanged after formatting and parsing again.
    if (parsed) check(kestrun::parseIntegerText(kestrun::formatIntegerText(*parsed)) == parsed);

    // The first four input bytes, in host byte order, become an arbitrary int32 to format.
    if (size >= 4) {
        std::int32_t value = 0;
        std::memcpy(&value, data, sizeof value);
        const std::string decimal = kestrun::formatIntegerText(value);
        char hex[16];
        // The unsigned cast prints the two's-complement pattern, so -1 becomes "FFFFFFFF"; eight
        // digits and the terminator fit in the buffer.
        std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(value));
        check(kestrun::parseIntegerText(decimal) == value);
        check(kestrun::parseIntegerText("  " + decimal) == value);
        check(kestrun::parseIntegerText("$" + std::string(hex)) == value);
        check(kestrun::parseIntegerText("0x" + std::string(hex)) == value);
        // Only leading blanks are allowed; a trailing one or a fraction makes the text no integer.
        check(!kestrun::parseIntegerText(decimal + " ").has_value());
        check(!kestrun::parseIntegerText(decimal + ".0").has_value());
    }
    return 0;
}
