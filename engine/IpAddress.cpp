/*
 * Builds addresses of either family and turns them into transcript text. FromV4 and FromV6 set the
 * family tag that V4() and AddressText branch on. IPv4 text comes from the Ipv4 overload, and IPv6
 * text from inet_ntop plus an optional zone suffix.
 */
#include "engine/IpAddress.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <algorithm>

namespace kestrun {

IpAddress IpAddress::FromV4(const Ipv4Address& v4) {
    IpAddress address;
    address.family = Family::V4;
    std::copy(v4.bytes.begin(), v4.bytes.end(), address.bytes.begin());
    return address;
}

IpAddress IpAddress::FromV6(const std::array<std::uint8_t, 16>& v6, std::uint32_t scopeId) {
    IpAddress address;
    address.family = Family::V6;
    address.bytes = v6;
    address.scopeId = scopeId;
    return address;
}

Ipv4Address IpAddress::V4() const {
    Ipv4Address v4;
    if (IsV4()) std::copy_n(bytes.begin(), 4, v4.bytes.begin());
    return v4;
}

std::string AddressText(const IpAddress& address) {
    switch (address.family) {
        case IpAddress::Family::None: return {};
        case IpAddress::Family::V4: return AddressText(address.V4());
        case IpAddress::Family::V6: break;
    }
    char text[INET6_ADDRSTRLEN];
    // A conversion failure yields empty text, the same as no address.
    if (inet_ntop(AF_INET6, address.bytes.data(), text, sizeof text) == nullptr) return {};
    std::string result = text;
    if (address.scopeId != 0) {
        char name[IF_NAMESIZE];
        result += '%';
        // An index with no interface name falls back to digits; scope 3 gives "fe80::1%3".
        result +=
            if_indextoname(address.scopeId, name) != nullptr ? std::string(name) : std::to_string(address.scopeId);
    }
    return result;
}

}  // namespace kestrun
