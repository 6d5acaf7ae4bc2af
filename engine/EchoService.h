#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "engine/IpAddress.h"

namespace kestrun {

class Waker;

// What one echo request gave. No reply covers a time-out, an ICMP error answer and a failed send.
struct EchoResult {
    enum class Kind { Reply, NoReply, Abandoned } kind = Kind::NoReply;  // Abandoned: the waker fired
    std::int32_t roundTripMs = 0;                                        // whole milliseconds, truncated (Reply only)
    std::uint8_t ttl = 0;  // TTL of the reply's IP header, or its IPv6 hop limit (Reply only)
};

// The echo service of one session (open / echo / close). Closing is the destructor.
class EchoService {
public:
    virtual ~EchoService() = default;
    // Sends one request carrying the 32 bytes of `data` and waits at most `timeout` from the send,
    // or until the waker fires. On a reply the reply's data is copied back into `data`.
    virtual EchoResult Echo(const IpAddress& destination, std::span<std::uint8_t, 32> data,
                            std::chrono::milliseconds timeout) = 0;
};

// Opens echo services, one per address family (V4: ICMP, V6: ICMPv6). On failure returns nullptr
// and sets `error` to the errno of the failure.
class EchoServiceFactory {
public:
    virtual ~EchoServiceFactory() = default;
    virtual std::unique_ptr<EchoService> Open(const Waker& waker, IpAddress::Family family, int& error) = 0;
};

// The transcript line for an echo service that cannot be opened: "Cannot open the ICMP echo
// service: <system error text>." (ICMPv6 for the IPv6 service), followed by " See README, ICMP
// permissions." when the error is one of permission (EPERM, EACCES), the one case that section of
// the README mends.
std::string EchoOpenErrorText(int error, IpAddress::Family family = IpAddress::Family::V4);

}  // namespace kestrun
