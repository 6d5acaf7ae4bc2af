#pragma once

// The echo service over Linux ICMP and ICMPv6 sockets: an unprivileged ping socket where the system
// allows one (net.ipv4.ping_group_range, which rules both families), otherwise a raw socket (root
// or cap_net_raw). Both kinds read what arrives through the same reply rule (IcmpPacket.h).

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "engine/EchoService.h"
#include "engine/IcmpPacket.h"

namespace kestrun {

enum class EchoSocketKind { Ping, Raw };

// Which sockets Open may try. The program uses PingThenRaw; the others let tests and benchmarks
// exercise one kind on purpose.
enum class EchoSocketChoice { PingThenRaw, PingOnly, RawOnly };

// Drives one ping socket or one raw socket of one family, whichever Open could have.
class IcmpEchoService final : public EchoService {
public:
    // Opens a socket of `family` (V4: ICMP, V6: ICMPv6). `wakeFd` is polled with every echo wait and must stay open for
    // the life of the service; once it is readable, Echo returns Abandoned. On failure returns nullptr and sets `error`
    // to an errno: with PingThenRaw, the raw socket's when both kinds were refused (that one names what is missing,
    // "Operation not permitted", where the ping socket's may only say that the protocol is not supported), the ping
    // socket's when it failed for any other reason.
    static std::unique_ptr<IcmpEchoService> Open(int wakeFd, EchoSocketChoice choice, int& error,
                                                 IpAddress::Family family = IpAddress::Family::V4);

    ~IcmpEchoService() override;
    IcmpEchoService(const IcmpEchoService&) = delete;
    IcmpEchoService& operator=(const IcmpEchoService&) = delete;

    // A destination of the other family is a failed send: no reply.
    EchoResult Echo(const IpAddress& destination, std::span<std::uint8_t, 32> data,
                    std::chrono::milliseconds timeout) override;

    EchoSocketKind Kind() const noexcept { return kind_; }
    IpAddress::Family Family() const noexcept { return family_; }
    // The sequence number of the last request sent; the next one adds 1, wrapping after 65535.
    std::uint16_t Sequence() const noexcept { return sequence_; }
    // Tests start near the wrap-around with this.
    void SetSequence(std::uint16_t last) noexcept { sequence_ = last; }

private:
    IcmpEchoService(int fd, IpAddress::Family family, EchoSocketKind kind, std::uint16_t identifier, int wakeFd);

    enum class Step { Wait, Reply, NoReply };
    bool WakerFired() const;
    void DiscardQueued();
    Step ReadReplies(const EchoExpectation& expected, std::chrono::steady_clock::time_point sent,
                     std::chrono::steady_clock::time_point deadline, std::span<std::uint8_t, 32> data,
                     EchoResult& result);
    Step ReadErrors(const EchoExpectation& expected);

    int fd_;
    IpAddress::Family family_;
    EchoSocketKind kind_;
    std::uint16_t identifier_;
    std::uint16_t sequence_ = 0;
    int wakeFd_;
};

class IcmpEchoFactory final : public EchoServiceFactory {
public:
    explicit IcmpEchoFactory(EchoSocketChoice choice = EchoSocketChoice::PingThenRaw) : choice_(choice) {}
    // The service polls the waker's descriptor: the waker must outlive it.
    std::unique_ptr<EchoService> Open(const Waker& waker, IpAddress::Family family, int& error) override;

private:
    EchoSocketChoice choice_;
};

}  // namespace kestrun
