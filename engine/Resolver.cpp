#include "engine/Resolver.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace kestrun {
namespace {

// gethostbyname_r / gethostbyname2_r rather than getaddrinfo: getaddrinfo re-sorts the addresses
// (RFC 6724, the routing table), while these keep the order of the hosts file or the DNS answer,
// and the session must ping the first address the name service gives.
//
// Returns null on success, else the description of the failure. The descriptions are kept for
// whoever reads this code: a failed look-up reaches the user only as "could not find host".
const char* LookUpFirstAddress(const std::string& name, int family, std::array<std::uint8_t, 16>& bytes) {
    // A host with many aliases or addresses needs more room; glibc says so with ERANGE.
    constexpr std::size_t maxBuffer = std::size_t{1} << 20;
    const std::size_t length = family == AF_INET6 ? 16 : 4;
    std::vector<char> buffer(1024);
    hostent entry{};
    hostent* result = nullptr;
    int hostError = 0;
    for (;;) {
        const int status =
            family == AF_INET6
                ? gethostbyname2_r(name.c_str(), AF_INET6, &entry, buffer.data(), buffer.size(), &result, &hostError)
                : gethostbyname_r(name.c_str(), &entry, buffer.data(), buffer.size(), &result, &hostError);
        if (status == ERANGE && buffer.size() < maxBuffer) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (status != 0) result = nullptr;
        break;
    }
    if (result == nullptr) return "Error getting HostName";
    if (result->h_addrtype != family || result->h_addr_list == nullptr || result->h_addr_list[0] == nullptr ||
        static_cast<std::size_t>(result->h_length) < length)
        return "Error getting IP from HostName";
    std::memcpy(bytes.data(), result->h_addr_list[0], length);
    return nullptr;
}

bool IsMapped(const std::array<std::uint8_t, 16>& bytes) {
    static constexpr std::uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::equal(std::begin(prefix), std::end(prefix), bytes.begin());
}

// An IPv6 address as the session pings it: a mapped one as its IPv4 address, :: as none.
IpAddress FromIpv6Bytes(const std::array<std::uint8_t, 16>& bytes, std::uint32_t scopeId) {
    if (IsMapped(bytes)) {
        Ipv4Address v4;
        std::copy_n(bytes.begin() + 12, 4, v4.bytes.begin());
        return v4 == Ipv4Address{} ? IpAddress{} : IpAddress::FromV4(v4);
    }
    if (bytes == std::array<std::uint8_t, 16>{}) return IpAddress{};
    return IpAddress::FromV6(bytes, scopeId);
}

// The interface index a zone names: an interface name, or its index in decimal digits.
std::uint32_t ZoneIndex(const std::string& zone) {
    if (zone.empty()) return 0;
    if (const unsigned index = if_nametoindex(zone.c_str()); index != 0) return index;
    if (zone.size() > 10 || !std::all_of(zone.begin(), zone.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    const unsigned long index = std::stoul(zone);
    if (index == 0 || index > 0xFFFFFFFFul) return 0;
    char name[IF_NAMESIZE];
    return if_indextoname(static_cast<unsigned>(index), name) != nullptr ? static_cast<std::uint32_t>(index) : 0;
}

IpAddress ResolveName(const std::string& name, AddressChoice choice) {
    std::array<std::uint8_t, 16> bytes{};
    if (choice != AddressChoice::V6Only) {
        if (LookUpFirstAddress(name, AF_INET, bytes) == nullptr) {
            Ipv4Address v4;
            std::copy_n(bytes.begin(), 4, v4.bytes.begin());
            // 0.0.0.0 is not found, and does not make the IPv6 look-up count instead.
            return v4 == Ipv4Address{} ? IpAddress{} : IpAddress::FromV4(v4);
        }
        if (choice == AddressChoice::V4Only) return IpAddress{};
    } else {
        // An IPv4 literal is no IPv6 address, whatever the IPv6 look-up would make of it.
        in_addr ignored{};
        if (inet_aton(name.c_str(), &ignored) != 0) return IpAddress{};
    }
    bytes = {};
    if (LookUpFirstAddress(name, AF_INET6, bytes) != nullptr) return IpAddress{};
    const IpAddress address = FromIpv6Bytes(bytes, 0);
    return choice == AddressChoice::V6Only && !address.IsV6() ? IpAddress{} : address;
}

}  // namespace

bool ParseIpv6Literal(const std::string& text, IpAddress& address) {
    std::string literal = text;
    if (literal.size() >= 2 && literal.front() == '[' && literal.back() == ']')
        literal = literal.substr(1, literal.size() - 2);
    std::string zone;
    bool zoned = false;
    if (const std::size_t percent = literal.find('%'); percent != std::string::npos) {
        zone = literal.substr(percent + 1);
        literal.resize(percent);
        zoned = true;
    }
    std::array<std::uint8_t, 16> bytes{};
    if (literal.empty() || inet_pton(AF_INET6, literal.c_str(), bytes.data()) != 1) return false;
    address = IpAddress{};
    std::uint32_t scopeId = 0;
    if (zoned) {
        scopeId = ZoneIndex(zone);
        if (scopeId == 0) return true;  // a zone that names no interface: not found
    }
    address = FromIpv6Bytes(bytes, scopeId);
    return true;
}

IpAddress ResolveHost(const std::string& name, AddressChoice choice) {
    try {
        IpAddress literal;
        if (ParseIpv6Literal(name, literal)) {
            if (choice == AddressChoice::V4Only && !literal.IsV4()) return IpAddress{};
            if (choice == AddressChoice::V6Only && !literal.IsV6()) return IpAddress{};
            return literal;
        }
        return ResolveName(name, choice);
    } catch (...) {
        // No error leaves the resolver: whatever went wrong is a host not found.
        return IpAddress{};
    }
}

void ResolveHostAddress(const std::string& name, Ipv4Address& address) {
    address = Ipv4Address{};
    try {
        std::array<std::uint8_t, 16> bytes{};
        if (LookUpFirstAddress(name, AF_INET, bytes) == nullptr) std::copy_n(bytes.begin(), 4, address.bytes.begin());
    } catch (...) {
        address = Ipv4Address{};
    }
}

}  // namespace kestrun
