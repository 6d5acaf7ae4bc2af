#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrun {

// The host list's comma text: comma as delimiter, double quote as quote character.

// The list as one text:
//  - an empty list gives the empty text, a list of exactly one empty item gives `""`;
//  - otherwise the items joined by commas; an item holding a character of code 1 to 32, a double
//    quote or a comma is put between double quotes with its double quotes doubled, any other
//    item (an empty one too) is written as it is, so (empty, x) gives `,x` and (x, empty) `x,`.
std::string toCommaText(const std::vector<std::string>& items);

// The list read back from a comma text. Characters of code 1 to 32 separate unquoted items as
// commas do and are skipped around items; a comma that is the text's last character adds one
// empty item. A quoted item without its closing quote takes the rest of the text after the
// opening quote, with doubled quotes made single, less its last character.
// Reading what toCommaText wrote gives back the same list.
std::vector<std::string> fromCommaText(std::string_view text);

}  // namespace kestrun
