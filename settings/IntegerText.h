#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrun {

// Reads the integer text of a settings value the way ReadInteger must:
//  - a text longer than two characters that begins with "0x" or "0X" has them replaced by "$";
//  - leading spaces (code 32 only) are skipped, then one optional "+" or "-";
//  - then either a hexadecimal number (prefix "$", "x", "X", "0x" or "0X" and one to eight
//    hexadecimal digits, the 32-bit pattern taken as signed, so "$FFFFFFFF" is -1) or a decimal
//    number of one or more digits in the range -2147483648 to 2147483647;
//  - a "-" negates the number (with 32-bit wrap-around for the hexadecimal form);
//  - nothing may follow, not even a blank.
// Empty or unreadable text gives no value; the caller substitutes its default.
std::optional<std::int32_t> parseIntegerText(std::string_view text);

// Decimal, with "-" when negative, no sign otherwise and no leading zeros.
std::string formatIntegerText(std::int32_t value);

}  // namespace kestrun
