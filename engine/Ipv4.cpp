#include "engine/Ipv4.h"

#include "common/SystemText.h"

#include <cstdio>

namespace kestrun {

std::string AddressText(const Ipv4Address& address) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned{address.bytes[0]}, unsigned{address.bytes[1]},
                  unsigned{address.bytes[2]}, unsigned{address.bytes[3]});
    return text;
}

bool IsNotFoundText(std::string_view addressText) {
    // The text is made of digits and dots only, so folding case changes nothing; the comparison is
    // kept case-insensitive all the same, as the session's rule says.
    constexpr std::string_view notFound = "0.0.0.0";
    if (addressText.size() != notFound.size()) return false;
    for (std::size_t i = 0; i < notFound.size(); ++i) {
        if (AsciiLower(addressText[i]) != notFound[i]) return false;
    }
    return true;
}

}  // namespace kestrun
