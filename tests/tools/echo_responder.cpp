#include "tests/tools/echo_responder.h"

// The C library's headers first: the kernel's then leave out what the C library has defined
// (in6_pktinfo among them).
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <linux/icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/IcmpPacket.h"

namespace kestrun::test_support {
namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

union SocketAddress {
    sockaddr_in v4;
    sockaddr_in6 v6;
};

struct Request {
    bool v6 = false;
    SocketAddress from{};
    in6_addr to{};  // IPv6: the address the request was sent to (our side)
    Bytes packet;   // IPv4: IP header and ICMP message as received; IPv6: the ICMPv6 message
    std::size_t ipHeader = 0;
    Clock::time_point arrived;

    Bytes Message() const { return Bytes(packet.begin() + static_cast<std::ptrdiff_t>(ipHeader), packet.end()); }
};

// The IPv4 checksum over the message. On an ICMPv6 socket the kernel fills in the checksum itself
// (over the pseudo-header too), so what is put here only matters for IPv4 and for whole packets.
void PutChecksum(Bytes& message) {
    message[2] = message[3] = 0;
    const std::uint16_t sum = InternetChecksum(message);
    message[2] = static_cast<std::uint8_t>(sum >> 8);
    message[3] = static_cast<std::uint8_t>(sum & 0xFF);
}

void Send(int fd, const Request& to, const Bytes& message) {
    const socklen_t length = to.v6 ? sizeof to.from.v6 : sizeof to.from.v4;
    ::sendto(fd, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&to.from), length);
}

// An IPv6 header from `source` to `destination` before an ICMPv6 message of `payload` bytes.
Bytes Ipv6Header(const in6_addr& source, const in6_addr& destination, std::size_t payload) {
    Bytes header(Ipv6HeaderSize, 0);
    header[0] = 0x60;
    header[4] = static_cast<std::uint8_t>(payload >> 8);
    header[5] = static_cast<std::uint8_t>(payload & 0xFF);
    header[6] = 58;  // ICMPv6
    header[7] = 64;
    std::memcpy(header.data() + 8, &source, 16);
    std::memcpy(header.data() + 24, &destination, 16);
    return header;
}

// The ICMPv6 checksum over the pseudo-header and the message, for whole packets we write ourselves.
std::uint16_t Icmp6Checksum(const in6_addr& source, const in6_addr& destination, const Bytes& message) {
    Bytes pseudo(40, 0);
    std::memcpy(pseudo.data(), &source, 16);
    std::memcpy(pseudo.data() + 16, &destination, 16);
    pseudo[34] = static_cast<std::uint8_t>(message.size() >> 8);
    pseudo[35] = static_cast<std::uint8_t>(message.size() & 0xFF);
    pseudo[39] = 58;
    pseudo.insert(pseudo.end(), message.begin(), message.end());
    return InternetChecksum(pseudo);
}

// Sends a whole IPv6 packet carrying `message` exactly as given, checksum included: the kernel
// fills in the checksum of everything an ICMPv6 socket sends, except with IPV6_HDRINCL.
void SendWholeIpv6(int fd, const Request& to, const Bytes& message) {
    Bytes packet = Ipv6Header(to.to, to.from.v6.sin6_addr, message.size());
    packet.insert(packet.end(), message.begin(), message.end());
    int on = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_HDRINCL, &on, sizeof on);
    // With the header included, the port field must be 0 and the address only routes the packet.
    sockaddr_in6 destination = to.from.v6;
    destination.sin6_port = 0;
    ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
    on = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_HDRINCL, &on, sizeof on);
}

Bytes ReplyTo(const Request& request) {
    Bytes message = request.Message();
    message[0] = request.v6 ? std::uint8_t{Icmp6EchoReply} : std::uint8_t{IcmpEchoReply};
    PutChecksum(message);
    return message;
}

void Answer(int fd, const Request& request, ResponderMode mode, int junkRound) {
    Bytes message = ReplyTo(request);
    switch (mode) {
        case ResponderMode::Echo: break;
        case ResponderMode::ChangedData:
            for (std::size_t i = IcmpHeaderSize; i < message.size(); ++i) ++message[i];
            PutChecksum(message);
            break;
        case ResponderMode::Junk: {
            Bytes otherId = message;
            otherId[5] = static_cast<std::uint8_t>(otherId[5] + 1);
            PutChecksum(otherId);
            Send(fd, request, otherId);
            message[7] = static_cast<std::uint8_t>(message[7] + 1 + junkRound);  // a later sequence number
            PutChecksum(message);
            break;
        }
        case ResponderMode::ForgedCode:
        case ResponderMode::ForgedChecksum:
        case ResponderMode::Oversized:
        case ResponderMode::NoData:
        case ResponderMode::ShortData: break;  // the forgery went out on arrival; now the true reply
        case ResponderMode::Unreachable: {
            // Host (IPv4) or address (IPv6) unreachable, then the request's IP header and the start
            // of its ICMP message. The raw IPv6 socket gave no header, so one is written for it.
            message.assign(IcmpHeaderSize, 0);
            if (request.v6) {
                message[0] = Icmp6DestinationUnreachable;
                message[1] = 3;
                const Bytes request6 = request.Message();
                const Bytes header = Ipv6Header(request.from.v6.sin6_addr, request.to, request6.size());
                message.insert(message.end(), header.begin(), header.end());
                message.insert(message.end(), request6.begin(), request6.end());
            } else {
                const std::size_t embedded = std::min(request.packet.size(), request.ipHeader + IcmpHeaderSize);
                message[0] = IcmpDestinationUnreachable;
                message[1] = 1;
                message.insert(message.end(), request.packet.begin(),
                               request.packet.begin() + static_cast<std::ptrdiff_t>(embedded));
            }
            PutChecksum(message);
            break;
        }
    }
    Send(fd, request, message);
}

bool IsForgery(ResponderMode mode) {
    return mode == ResponderMode::ForgedCode || mode == ResponderMode::ForgedChecksum ||
           mode == ResponderMode::Oversized || mode == ResponderMode::NoData || mode == ResponderMode::ShortData;
}

void SendForgery(int fd, const Request& request, ResponderMode mode) {
    Bytes message = ReplyTo(request);
    switch (mode) {
        case ResponderMode::ForgedCode:
            message[1] = 1;
            PutChecksum(message);
            break;
        case ResponderMode::ForgedChecksum:
            if (request.v6) {
                const std::uint16_t right = Icmp6Checksum(request.to, request.from.v6.sin6_addr, [&] {
                    Bytes zeroed = message;
                    zeroed[2] = zeroed[3] = 0;
                    return zeroed;
                }());
                message[2] = static_cast<std::uint8_t>((right >> 8) ^ 0x5A);
                message[3] = static_cast<std::uint8_t>(right & 0xFF);
                SendWholeIpv6(fd, request, message);
                return;
            }
            message[2] = static_cast<std::uint8_t>(message[2] ^ 0x5A);
            break;
        case ResponderMode::Oversized: {
            // Data bytes only where a 2 kB buffer reads them, zeros after: the checksum then holds
            // both over the whole message and over the part such a buffer keeps.
            const std::size_t kept = 2048 - (request.v6 ? 0 : Ipv4MinHeaderSize);
            message.resize(IcmpHeaderSize);
            message.resize(IcmpHeaderSize + 60000, 0);
            std::fill(message.begin() + IcmpHeaderSize, message.begin() + static_cast<std::ptrdiff_t>(kept), 0x6B);
            PutChecksum(message);
            break;
        }
        case ResponderMode::NoData:
        case ResponderMode::ShortData:
            message.resize(mode == ResponderMode::NoData ? IcmpHeaderSize : message.size() - 1);
            PutChecksum(message);
            break;
        default: return;
    }
    Send(fd, request, message);
}

std::optional<Request> Receive(int fd) {
    std::array<std::uint8_t, 2048> buffer;
    Request request;
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(in6_pktinfo)) * 2> control;
    iovec io{buffer.data(), buffer.size()};
    msghdr header{};
    header.msg_name = &request.from;
    header.msg_namelen = sizeof request.from;
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    header.msg_control = control.data();
    header.msg_controllen = control.size();
    const ssize_t n = ::recvmsg(fd, &header, MSG_DONTWAIT);
    request.arrived = Clock::now();
    if (n <= 0) return std::nullopt;
    request.packet.assign(buffer.begin(), buffer.begin() + n);
    request.v6 = request.from.v6.sin6_family == AF_INET6;
    if (request.v6) {
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
            if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
                in6_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                request.to = info.ipi6_addr;
            }
        }
        request.ipHeader = 0;
        if (request.packet.size() < IcmpHeaderSize || request.packet[0] != Icmp6EchoRequest) return std::nullopt;
        return request;
    }
    if (request.packet.size() < Ipv4MinHeaderSize) return std::nullopt;
    request.ipHeader = std::size_t{request.packet[0] & 0x0Fu} * 4;
    if (request.packet.size() < request.ipHeader + IcmpHeaderSize) return std::nullopt;
    if (request.packet[request.ipHeader] != IcmpEchoRequest) return std::nullopt;
    return request;
}

}  // namespace

int OpenResponderSocket(bool ipv6) {
    if (ipv6) {
        const int fd = ::socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
        if (fd < 0) return -1;
        icmp6_filter filter;
        ICMP6_FILTER_SETBLOCKALL(&filter);
        ICMP6_FILTER_SETPASS(Icmp6EchoRequest, &filter);
        ::setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
        const int on = 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on);
        return fd;
    }
    const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) return -1;
    icmp_filter filter{};
    filter.data = ~(1u << IcmpEchoRequest);
    ::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    return fd;
}

int RunResponder(int rawFd, int stopFd, const ResponderOptions& options) {
    int answered = 0;
    std::optional<Request> pending;  // a request waiting out the delay, or the last one in Junk mode
    Clock::time_point due{};
    int junkRound = 0;
    for (;;) {
        int timeoutMs = -1;
        if (pending) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
            timeoutMs = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
        }
        std::array<pollfd, 2> fds{{{rawFd, POLLIN, 0}, {stopFd, POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), timeoutMs) < 0) continue;
        if (fds[1].revents != 0) return answered;
        // Answer a due request before reading the next one: requests come one at a time.
        if (pending && Clock::now() >= due) {
            Answer(rawFd, *pending, options.mode, junkRound);
            if (options.mode == ResponderMode::Junk) {
                ++junkRound;
                due += std::max(options.delay, std::chrono::milliseconds(10));
            } else {
                ++answered;
                pending.reset();
            }
        }
        if ((fds[0].revents & POLLIN) != 0) {
            while (std::optional<Request> request = Receive(rawFd)) {
                if (IsForgery(options.mode)) SendForgery(rawFd, *request, options.mode);
                pending = std::move(request);
                due = pending->arrived + options.delay;
                junkRound = 0;
                if (options.mode == ResponderMode::Junk) ++answered;
            }
        }
    }
}

}  // namespace kestrun::test_support
