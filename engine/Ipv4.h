#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrun {

// An IPv4 address: 4 bytes in network order, exactly as the look-up gave them.
// All four bytes 0 (0.0.0.0) means that no address was found.
struct Ipv4Address {
    std::array<std::uint8_t, 4> bytes{};
    bool operator==(const Ipv4Address&) const = default;
};

// The dotted text "%d.%d.%d.%d" of the four bytes, each unsigned.
std::string AddressText(const Ipv4Address& address);

// True when an address text stands for "not found": equal to "0.0.0.0" ignoring case.
bool IsNotFoundText(std::string_view addressText);

}  // namespace kestrun
