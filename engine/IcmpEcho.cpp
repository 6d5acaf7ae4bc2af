#include "engine/IcmpEcho.h"

#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <random>

#include "engine/Waker.h"

namespace kestrun {
namespace {

using Clock = std::chrono::steady_clock;
using Family = IpAddress::Family;

// Enough for any ICMP error a router sends (at most 576 bytes for IPv4, 1280 for IPv6) and for our
// 60-byte replies. Anything longer arrives cut short, and the reply rule refuses it.
constexpr std::size_t ReceiveBufferSize = 2048;
// Packets read per wake-up before the waker and the deadline are looked at again, so a flood of
// other traffic on a raw socket cannot hold the wait past either.
constexpr int ReadsPerWake = 64;

void CloseKeepingErrno(int fd) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

// Either kind of socket address, as recvmsg fills it.
union SocketAddress {
    sockaddr_in v4;
    sockaddr_in6 v6;
};

// The receive options of either family: errors about our requests through the error queue, the
// reply's TTL or hop limit as a control message.
bool SetReceiveOptions(int fd, Family family, bool errorQueue) {
    const int on = 1;
    if (family == Family::V6) {
        return (!errorQueue || ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on) == 0) &&
               ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on) == 0;
    }
    return (!errorQueue || ::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on) == 0) &&
           ::setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on) == 0;
}

int OpenPingSocket(Family family, std::uint16_t& identifier) {
    const bool v6 = family == Family::V6;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            v6 ? IPPROTO_ICMPV6 : IPPROTO_ICMP);
    if (fd < 0) return -1;
    if (!SetReceiveOptions(fd, family, true)) {
        CloseKeepingErrno(fd);
        return -1;
    }
    // Binding to port 0 makes the kernel choose the echo identifier now; it rewrites every request
    // with it and passes us only replies that carry it.
    SocketAddress local{};
    socklen_t length = v6 ? sizeof local.v6 : sizeof local.v4;
    if (v6) {
        local.v6.sin6_family = AF_INET6;
    } else {
        local.v4.sin_family = AF_INET;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), length) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        CloseKeepingErrno(fd);
        return -1;
    }
    identifier = ntohs(v6 ? local.v6.sin6_port : local.v4.sin_port);
    return fd;
}

int OpenRawSocket(Family family, std::uint16_t& identifier) {
    const bool v6 = family == Family::V6;
    const int fd =
        ::socket(v6 ? AF_INET6 : AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, v6 ? IPPROTO_ICMPV6 : IPPROTO_ICMP);
    if (fd < 0) return -1;
    // A raw socket gets a copy of every ICMP packet of the host; let through only replies and the
    // errors that can be about a request.
    int set;
    if (v6) {
        icmp6_filter filter;
        ICMP6_FILTER_SETBLOCKALL(&filter);
        for (const int type :
             {Icmp6EchoReply, Icmp6DestinationUnreachable, Icmp6PacketTooBig, Icmp6TimeExceeded, Icmp6ParameterProblem})
            ICMP6_FILTER_SETPASS(type, &filter);
        set = ::setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
    } else {
        icmp_filter filter{};
        filter.data = ~((1u << IcmpEchoReply) | (1u << IcmpDestinationUnreachable) | (1u << IcmpSourceQuench) |
                        (1u << IcmpTimeExceeded) | (1u << IcmpParameterProblem));
        set = ::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    }
    // The raw ICMPv6 socket tells the hop limit in a control message; the raw IPv4 one hands over
    // the IP header, which holds the TTL.
    if (set != 0 || (v6 && !SetReceiveOptions(fd, family, false))) {
        CloseKeepingErrno(fd);
        return -1;
    }
    // Nothing demultiplexes raw sockets by identifier, so each service takes its own at random.
    std::random_device random;
    identifier = static_cast<std::uint16_t>(std::uniform_int_distribution<unsigned>(0, 0xFFFF)(random));
    return fd;
}

bool FallsBackToRaw(int error) {
    return error == EACCES || error == EPERM || error == EAFNOSUPPORT || error == EPROTONOSUPPORT;
}

IpAddress AddressOf(const SocketAddress& address, Family family) {
    if (family == Family::V6) {
        std::array<std::uint8_t, 16> bytes;
        std::memcpy(bytes.data(), &address.v6.sin6_addr, 16);
        return IpAddress::FromV6(bytes, address.v6.sin6_scope_id);
    }
    Ipv4Address v4;
    std::memcpy(v4.bytes.data(), &address.v4.sin_addr.s_addr, 4);
    return IpAddress::FromV4(v4);
}

// A receive of one datagram into `io`, with the sender's address and the ancillary data.
template <std::size_t ControlSize>
msghdr ReceiveMessage(SocketAddress& from, iovec& io, std::array<char, ControlSize>& control) {
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    return message;
}

}  // namespace

std::unique_ptr<IcmpEchoService> IcmpEchoService::Open(int wakeFd, EchoSocketChoice choice, int& error,
                                                       IpAddress::Family family) {
    if (family != Family::V4 && family != Family::V6) {
        error = EAFNOSUPPORT;
        return nullptr;
    }
    std::uint16_t identifier = 0;
    if (choice != EchoSocketChoice::RawOnly) {
        const int fd = OpenPingSocket(family, identifier);
        if (fd >= 0)
            return std::unique_ptr<IcmpEchoService>(
                new IcmpEchoService(fd, family, EchoSocketKind::Ping, identifier, wakeFd));
        error = errno;
        if (choice == EchoSocketChoice::PingOnly || !FallsBackToRaw(error)) return nullptr;
    }
    const int fd = OpenRawSocket(family, identifier);
    if (fd >= 0)
        return std::unique_ptr<IcmpEchoService>(
            new IcmpEchoService(fd, family, EchoSocketKind::Raw, identifier, wakeFd));
    error = errno;
    return nullptr;
}

IcmpEchoService::IcmpEchoService(int fd, IpAddress::Family family, EchoSocketKind kind, std::uint16_t identifier,
                                 int wakeFd)
    : fd_(fd), family_(family), kind_(kind), identifier_(identifier), wakeFd_(wakeFd) {}

IcmpEchoService::~IcmpEchoService() { ::close(fd_); }

bool IcmpEchoService::WakerFired() const {
    pollfd wake{wakeFd_, POLLIN, 0};
    return ::poll(&wake, 1, 0) > 0 && (wake.revents & POLLIN) != 0;
}

void IcmpEchoService::DiscardQueued() {
    // Late replies and errors about earlier requests: none of them can be ours any more.
    std::array<std::uint8_t, ReceiveBufferSize> buffer;
    for (int i = 0; i < 1024 && ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT) >= 0; ++i) {
    }
    if (kind_ == EchoSocketKind::Ping) {
        for (int i = 0; i < 1024 && ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_ERRQUEUE) >= 0; ++i) {
        }
    }
    int pending = 0;
    socklen_t length = sizeof pending;
    ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &pending, &length);
}

EchoResult IcmpEchoService::Echo(const IpAddress& destination, std::span<std::uint8_t, 32> data,
                                 std::chrono::milliseconds timeout) {
    EchoResult result;
    if (WakerFired()) {
        result.kind = EchoResult::Kind::Abandoned;
        return result;
    }
    DiscardQueued();

    ++sequence_;
    if (destination.family != family_) return result;  // this socket cannot send there: no reply
    const EchoExpectation expected{destination, identifier_, sequence_};
    const bool v6 = family_ == Family::V6;
    const EchoRequestPacket request =
        v6 ? BuildEcho6Request(identifier_, sequence_, data) : BuildEchoRequest(identifier_, sequence_, data);
    SocketAddress to{};
    socklen_t toLength;
    if (v6) {
        to.v6.sin6_family = AF_INET6;
        std::memcpy(&to.v6.sin6_addr, destination.bytes.data(), 16);
        to.v6.sin6_scope_id = destination.scopeId;  // the zone of a link-local address
        toLength = sizeof to.v6;
    } else {
        to.v4.sin_family = AF_INET;
        std::memcpy(&to.v4.sin_addr.s_addr, destination.bytes.data(), 4);
        toLength = sizeof to.v4;
    }

    // The send time is taken before the call: the time inside sendto is part of the round trip,
    // and on loopback the reply is already queued when sendto returns.
    const Clock::time_point sent = Clock::now();
    ssize_t written;
    do {
        written = ::sendto(fd_, request.data(), request.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to),
                           toLength);
    } while (written < 0 && errno == EINTR);
    if (written != static_cast<ssize_t>(request.size())) return result;  // a failed send is no reply

    // The deadline is fixed here; packets that are not our reply never move it.
    const Clock::time_point deadline = sent + timeout;
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return result;
        // Rounded up, so the last poll does not wake just short of the deadline and spin.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        std::array<pollfd, 2> fds{{{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}}};
        const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return result;
        }
        if (fds[1].revents != 0) {
            result.kind = EchoResult::Kind::Abandoned;
            return result;
        }
        // Replies first, so a reply's receive time is taken as close to its arrival as possible.
        if ((fds[0].revents & POLLIN) != 0) {
            const Step step = ReadReplies(expected, sent, deadline, data, result);
            if (step != Step::Wait) return result;
        }
        if ((fds[0].revents & POLLERR) != 0 && ReadErrors(expected) == Step::NoReply) return result;
    }
}

IcmpEchoService::Step IcmpEchoService::ReadReplies(const EchoExpectation& expected, Clock::time_point sent,
                                                   Clock::time_point deadline, std::span<std::uint8_t, 32> data,
                                                   EchoResult& result) {
    std::array<std::uint8_t, ReceiveBufferSize> buffer;
    for (int i = 0; i < ReadsPerWake; ++i) {
        SocketAddress from{};
        alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int)) * 4> control;
        iovec io{buffer.data(), buffer.size()};
        msghdr message = ReceiveMessage(from, io, control);
        const ssize_t length = ::recvmsg(fd_, &message, MSG_DONTWAIT);
        const Clock::time_point received = Clock::now();
        if (length < 0) {
            if (errno == EINTR) continue;
            // EAGAIN: nothing more queued. On a ping socket a pending ICMP error can also surface
            // here as an errno; the error queue is what decides about it.
            return Step::Wait;
        }
        if (received >= deadline) return Step::NoReply;
        // A datagram longer than our buffer arrives cut short and marked so; the readers refuse it.
        const std::span<const std::uint8_t> bytes(buffer.data(), static_cast<std::size_t>(length));
        const bool cutShort = (message.msg_flags & MSG_TRUNC) != 0;

        // The TTL (IPv4 ping socket) or hop limit (both ICMPv6 kinds) of the reply.
        std::uint8_t ttl = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            const bool isTtl = (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) ||
                               (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT);
            if (isTtl && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
                int value = 0;
                std::memcpy(&value, CMSG_DATA(c), sizeof value);
                ttl = static_cast<std::uint8_t>(value);
            }
        }
        PacketReading reading;
        if (kind_ == EchoSocketKind::Ping) {
            reading = ReadPingSocketPacket(bytes, cutShort, AddressOf(from, family_), ttl, expected);
        } else if (family_ == Family::V6) {
            reading = ReadRaw6Packet(bytes, cutShort, AddressOf(from, family_), ttl, expected);
        } else {
            reading = ReadRawPacket(bytes, cutShort, expected);
        }

        if (reading.verdict == PacketVerdict::OurReply) {
            // Our reply carries at least the data we sent (the readers refuse one with less); a
            // longer one gives back its first 32 bytes.
            const auto copied = std::min(reading.data.size(), data.size());
            std::copy_n(reading.data.begin(), copied, data.begin());
            result.kind = EchoResult::Kind::Reply;
            result.roundTripMs = static_cast<std::int32_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(received - sent).count());
            result.ttl = reading.ttl;
            return Step::Reply;
        }
        if (reading.verdict == PacketVerdict::OurError) return Step::NoReply;
    }
    return Step::Wait;
}

IcmpEchoService::Step IcmpEchoService::ReadErrors(const EchoExpectation& expected) {
    Step step = Step::Wait;
    if (kind_ == EchoSocketKind::Ping) {
        const int level = family_ == Family::V6 ? IPPROTO_IPV6 : IPPROTO_IP;
        const int type = family_ == Family::V6 ? IPV6_RECVERR : IP_RECVERR;
        const int icmpOrigin = family_ == Family::V6 ? SO_EE_ORIGIN_ICMP6 : SO_EE_ORIGIN_ICMP;
        std::array<std::uint8_t, ReceiveBufferSize> buffer;
        for (int i = 0; i < ReadsPerWake; ++i) {
            SocketAddress offender{};
            alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(sock_extended_err) + sizeof(sockaddr_in6)) * 2> control;
            iovec io{buffer.data(), buffer.size()};
            msghdr message = ReceiveMessage(offender, io, control);
            const ssize_t length = ::recvmsg(fd_, &message, MSG_ERRQUEUE | MSG_DONTWAIT);
            if (length < 0) {
                if (errno == EINTR) continue;
                break;
            }
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level != level || c->cmsg_type != type || c->cmsg_len < CMSG_LEN(sizeof(sock_extended_err)))
                    continue;
                sock_extended_err error{};
                std::memcpy(&error, CMSG_DATA(c), sizeof error);
                const ErrorOrigin origin = error.ee_origin == icmpOrigin           ? ErrorOrigin::Icmp
                                           : error.ee_origin == SO_EE_ORIGIN_LOCAL ? ErrorOrigin::Local
                                                                                   : ErrorOrigin::Other;
                const PacketReading reading =
                    ReadPingSocketError(origin, error.ee_type, error.ee_code,
                                        std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(length)),
                                        AddressOf(offender, family_), expected);
                if (reading.verdict == PacketVerdict::OurError) step = Step::NoReply;
            }
            if (step == Step::NoReply) break;
        }
    }
    // Clear the socket's pending error as well, or poll keeps reporting POLLERR and the wait spins.
    int pending = 0;
    socklen_t length = sizeof pending;
    ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &pending, &length);
    return step;
}

std::unique_ptr<EchoService> IcmpEchoFactory::Open(const Waker& waker, IpAddress::Family family, int& error) {
    return IcmpEchoService::Open(waker.Fd(), choice_, error, family);
}

}  // namespace kestrun
