#pragma once

#include <string>

#include "engine/IpAddress.h"
#include "engine/Ipv4.h"

namespace kestrun {

// Which families a look-up may give. The window uses Any; the headless front-end's -4 and -6 the
// others.
enum class AddressChoice { Any, V4Only, V6Only };

// Reads `text` as an IPv6 literal: what inet_pton(AF_INET6) accepts, optionally inside square
// brackets (as pasted from an address bar) and optionally followed by "%<zone>", an interface name
// or index. Returns false when the text is not written as one. When it is, `address` becomes the
// address (with the zone's interface index), or no address when the zone names no interface.
// An IPv4-mapped literal (::ffff:a.b.c.d) gives that IPv4 address.
bool ParseIpv6Literal(const std::string& text, IpAddress& address);

// Looks `name` up, blocking, nothing cached; no address at all means "not found". The choice:
// - an IPv6 literal gives its address (IPv4-mapped ones their IPv4 address); the unspecified
//   address :: is not found, as 0.0.0.0 is;
// - otherwise the first IPv4 address in the name service's own order (hosts file or DNS answer, not
//   re-sorted), 0.0.0.0 being not found; only a name with no IPv4 address at all gives its first
//   IPv6 address in that same order.
// V4Only never gives IPv6 (today's look-up); V6Only gives only IPv6 literals and IPv6 addresses.
IpAddress ResolveHost(const std::string& name, AddressChoice choice = AddressChoice::Any);

// Looks `name` up and stores its first IPv4 address, in the order the name service gives it, in
// `address`; on any failure `address` becomes 0.0.0.0. Blocks; nothing is cached.
void ResolveHostAddress(const std::string& name, Ipv4Address& address);

// The seam the session uses, so tests can replace the name service. No address at all, or
// 0.0.0.0, means not found.
class HostResolver {
public:
    virtual ~HostResolver() = default;
    virtual IpAddress Resolve(const std::string& name) = 0;
};

// ResolveHost with a fixed family choice: Any for the window, V4Only or V6Only for -4 and -6.
class SystemResolver final : public HostResolver {
public:
    explicit SystemResolver(AddressChoice choice = AddressChoice::Any) : choice_(choice) {}
    IpAddress Resolve(const std::string& name) override { return ResolveHost(name, choice_); }

private:
    AddressChoice choice_;
};

}  // namespace kestrun
