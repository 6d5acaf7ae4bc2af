#include "echo_responder.h"

#include <linux/icmp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "icmp_packet.h"

namespace kestrun::testing {
namespace {

using Clock = std::chrono::steady_clock;

struct Request {
    sockaddr_in from{};
    std::vector<std::uint8_t> packet;  // IP header and ICMP message as received
    std::size_t ipHeader = 0;
    Clock::time_point arrived;
};

void PutChecksum(std::vector<std::uint8_t>& message) {
    message[2] = message[3] = 0;
    const std::uint16_t sum = InternetChecksum(message);
    message[2] = static_cast<std::uint8_t>(sum >> 8);
    message[3] = static_cast<std::uint8_t>(sum & 0xFF);
}

void Send(int fd, const sockaddr_in& to, const std::vector<std::uint8_t>& message) {
    ::sendto(fd, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

std::vector<std::uint8_t> ReplyTo(const Request& request) {
    std::vector<std::uint8_t> message(request.packet.begin() + static_cast<std::ptrdiff_t>(request.ipHeader),
                                      request.packet.end());
    message[0] = IcmpEchoReply;
    PutChecksum(message);
    return message;
}

void Answer(int fd, const Request& request, ResponderMode mode, int junkRound) {
    std::vector<std::uint8_t> message = ReplyTo(request);
    switch (mode) {
    case ResponderMode::Echo:
        break;
    case ResponderMode::ChangedData:
        for (std::size_t i = IcmpHeaderSize; i < message.size(); ++i) ++message[i];
        PutChecksum(message);
        break;
    case ResponderMode::Junk: {
        std::vector<std::uint8_t> otherId = message;
        otherId[5] = static_cast<std::uint8_t>(otherId[5] + 1);
        PutChecksum(otherId);
        Send(fd, request.from, otherId);
        message[7] = static_cast<std::uint8_t>(message[7] + 1 + junkRound);  // a later sequence number
        PutChecksum(message);
        break;
    }
    case ResponderMode::ForgedCode:
    case ResponderMode::ForgedChecksum:
    case ResponderMode::Oversized:
        break;  // the forgery went out on arrival; now the true reply
    case ResponderMode::Unreachable: {
        // Type 3 code 1, then the request's IP header and the start of its ICMP message.
        const std::size_t embedded = std::min(request.packet.size(), request.ipHeader + IcmpHeaderSize);
        message.assign(IcmpHeaderSize, 0);
        message[0] = IcmpDestinationUnreachable;
        message[1] = 1;
        message.insert(message.end(), request.packet.begin(),
                       request.packet.begin() + static_cast<std::ptrdiff_t>(embedded));
        PutChecksum(message);
        break;
    }
    }
    Send(fd, request.from, message);
}

bool IsForgery(ResponderMode mode) {
    return mode == ResponderMode::ForgedCode || mode == ResponderMode::ForgedChecksum ||
           mode == ResponderMode::Oversized;
}

void SendForgery(int fd, const Request& request, ResponderMode mode) {
    std::vector<std::uint8_t> message = ReplyTo(request);
    switch (mode) {
    case ResponderMode::ForgedCode:
        message[1] = 1;
        PutChecksum(message);
        break;
    case ResponderMode::ForgedChecksum:
        message[2] = static_cast<std::uint8_t>(message[2] ^ 0x5A);
        break;
    case ResponderMode::Oversized: {
        // Data bytes only where a 2 kB buffer reads them, zeros after: the checksum then holds
        // both over the whole message and over the part such a buffer keeps.
        const std::size_t kept = 2048 - Ipv4MinHeaderSize;
        message.assign(message.begin(), message.begin() + IcmpHeaderSize);
        message.resize(IcmpHeaderSize + 60000, 0);
        std::fill(message.begin() + IcmpHeaderSize, message.begin() + static_cast<std::ptrdiff_t>(kept), 0x6B);
        PutChecksum(message);
        break;
    }
    default:
        return;
    }
    Send(fd, request.from, message);
}

std::optional<Request> Receive(int fd) {
    std::array<std::uint8_t, 2048> buffer;
    Request request;
    socklen_t length = sizeof request.from;
    const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&request.from), &length);
    request.arrived = Clock::now();
    if (n <= 0) return std::nullopt;
    request.packet.assign(buffer.begin(), buffer.begin() + n);
    if (request.packet.size() < Ipv4MinHeaderSize) return std::nullopt;
    request.ipHeader = std::size_t{request.packet[0] & 0x0Fu} * 4;
    if (request.packet.size() < request.ipHeader + IcmpHeaderSize) return std::nullopt;
    if (request.packet[request.ipHeader] != IcmpEchoRequest) return std::nullopt;
    return request;
}

}  // namespace

int OpenResponderSocket() {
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

}  // namespace kestrun::testing
