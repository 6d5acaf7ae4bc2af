#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/Ipv4.h"

namespace kestrun {

// An address of either family, as the session reports it and the history keeps it. An IPv4 address
// sits in the first four bytes; an IPv6 address fills all sixteen and may carry the zone (interface
// index) of a link-local address. The default value is no address at all.
struct IpAddress {
    enum class Family : std::uint8_t { None, V4, V6 };

    Family family = Family::None;
    std::array<std::uint8_t, 16> bytes{};
    std::uint32_t scopeId = 0;  // IPv6 zone: interface index, 0 for none

    static IpAddress FromV4(const Ipv4Address& v4);
    static IpAddress FromV6(const std::array<std::uint8_t, 16>& v6, std::uint32_t scopeId = 0);

    bool IsV4() const { return family == Family::V4; }
    bool IsV6() const { return family == Family::V6; }
    Ipv4Address V4() const;  // the IPv4 bytes; all zero unless IsV4()

    bool operator==(const IpAddress&) const = default;
};

// The address as the transcript shows it: dotted IPv4 text, or the canonical compressed IPv6 text
// (lower case, longest zero run as "::") with the zone as "%<interface name>" (the index in digits
// when the interface has no name). Empty for no address.
std::string AddressText(const IpAddress& address);

}  // namespace kestrun
