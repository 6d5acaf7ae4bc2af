#include "resolver.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace kestrun {
namespace {

// gethostbyname_r rather than getaddrinfo: getaddrinfo re-sorts IPv4 addresses (RFC 6724, the
// routing table), while this one keeps the order of the hosts file or the DNS answer, and the
// session must ping the first address the name service gives.
//
// Returns null on success, else the description of the failure. The descriptions are kept for
// whoever reads this code: a failed look-up reaches the user only as the address 0.0.0.0.
const char* LookUpFirstAddress(const std::string& name, Ipv4Address& address) {
    // A host with many aliases or addresses needs more room; glibc says so with ERANGE.
    constexpr std::size_t maxBuffer = std::size_t{1} << 20;
    std::vector<char> buffer(1024);
    hostent entry{};
    hostent* result = nullptr;
    int hostError = 0;
    for (;;) {
        const int status = gethostbyname_r(name.c_str(), &entry, buffer.data(), buffer.size(), &result, &hostError);
        if (status == ERANGE && buffer.size() < maxBuffer) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (status != 0) result = nullptr;
        break;
    }
    if (result == nullptr) return "Error getting HostName";
    // The entry is always AF_INET from this call; the length test only guards the copy below.
    if (result->h_addr_list == nullptr || result->h_addr_list[0] == nullptr || result->h_length < 4)
        return "Error getting IP from HostName";
    std::memcpy(address.bytes.data(), result->h_addr_list[0], address.bytes.size());
    return nullptr;
}

}  // namespace

void ResolveHostAddress(const std::string& name, Ipv4Address& address) {
    address = Ipv4Address{};
    try {
        Ipv4Address found;
        if (LookUpFirstAddress(name, found) == nullptr) address = found;
    } catch (...) {
        // No error leaves the resolver: whatever went wrong is a host not found.
        address = Ipv4Address{};
    }
}

}  // namespace kestrun
