#pragma once

#include <string>

#include "ipv4.h"

namespace kestrun {

// Looks `name` up and stores its first IPv4 address, in the order the name service gives it, in
// `address`; on any failure `address` becomes 0.0.0.0. Blocks; nothing is cached.
void ResolveHostAddress(const std::string& name, Ipv4Address& address);

// The seam the session uses, so tests can replace the name service.
class HostResolver {
public:
    virtual ~HostResolver() = default;
    virtual void Resolve(const std::string& name, Ipv4Address& address) = 0;
};

class SystemResolver final : public HostResolver {
public:
    void Resolve(const std::string& name, Ipv4Address& address) override { ResolveHostAddress(name, address); }
};

}  // namespace kestrun
