#include "engine/IcmpPacket.h"

#include <algorithm>

namespace kestrun {
namespace {

std::uint16_t ReadBig16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

Ipv4Address ReadAddress(std::span<const std::uint8_t> bytes, std::size_t at) {
    Ipv4Address address;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), 4, address.bytes.begin());
    return address;
}

PacketReading Verdict(PacketVerdict verdict) {
    PacketReading reading;
    reading.verdict = verdict;
    return reading;
}

// The length of a well-formed IPv4 header at the start of `packet`, or 0.
std::size_t Ipv4HeaderLength(std::span<const std::uint8_t> packet) {
    if (packet.size() < Ipv4MinHeaderSize) return 0;
    if ((packet[0] >> 4) != 4) return 0;
    const std::size_t length = std::size_t{packet[0] & 0x0Fu} * 4;
    if (length < Ipv4MinHeaderSize || length > packet.size()) return 0;
    return length;
}

constexpr std::uint8_t IpProtocolIcmp = 1;
constexpr std::uint8_t IpProtocolIcmp6 = 58;

bool IsV6(const EchoExpectation& expected) { return expected.destination.IsV6(); }

// Whether an IPv4 address read from a packet is the expected destination.
bool IsDestination(const Ipv4Address& address, const EchoExpectation& expected) {
    return expected.destination.IsV4() && address == expected.destination.V4();
}

// Whether `address` is the expected destination: same family and bytes; an IPv6 zone is ours,
// not the answerer's, so it is not compared.
bool IsDestination(const IpAddress& address, const EchoExpectation& expected) {
    return address.family == expected.destination.family && address.bytes == expected.destination.bytes;
}

// Whether `message` starts with the ICMP or ICMPv6 header of our outstanding echo request.
bool IsOurRequestHeader(std::span<const std::uint8_t> message, const EchoExpectation& expected) {
    const std::uint8_t request = IsV6(expected) ? std::uint8_t{Icmp6EchoRequest} : std::uint8_t{IcmpEchoRequest};
    return message[0] == request && message[1] == 0 && ReadBig16(message, 4) == expected.identifier &&
           ReadBig16(message, 6) == expected.sequence;
}

// An echo reply (ICMP type 0 or ICMPv6 type 129) to our request, from `source`.
PacketReading ReadEchoReply(std::span<const std::uint8_t> message, const IpAddress& source, std::uint8_t ttl,
                            const EchoExpectation& expected) {
    // An echo reply has code 0; any other code is not a reply whatever else it carries.
    if (message[1] != 0) return Verdict(PacketVerdict::Malformed);
    if (!IsDestination(source, expected) || ReadBig16(message, 4) != expected.identifier ||
        ReadBig16(message, 6) != expected.sequence)
        return Verdict(PacketVerdict::NotOurs);
    // A true reply echoes all the data we sent. One with less is not the answer to our request,
    // whatever its header says (it would be shown with the 32 bytes it lacks); the data's content
    // is not compared.
    if (message.size() - IcmpHeaderSize < EchoDataSize) return Verdict(PacketVerdict::NotOurs);
    PacketReading reading = Verdict(PacketVerdict::OurReply);
    reading.ttl = ttl;
    reading.data = message.subspan(IcmpHeaderSize);
    return reading;
}

PacketReading OurError(std::uint8_t type, std::uint8_t code) {
    PacketReading reading = Verdict(PacketVerdict::OurError);
    reading.icmpType = type;
    reading.icmpCode = code;
    return reading;
}

// An ICMP error's body: the IP header of the datagram it is about and at least the first 8 bytes
// of that datagram's payload (RFC 792), here our echo request's header.
PacketReading ReadErrorBody(std::uint8_t type, std::uint8_t code, std::span<const std::uint8_t> body,
                            const EchoExpectation& expected) {
    const std::size_t embeddedHeader = Ipv4HeaderLength(body);
    if (embeddedHeader == 0 || body.size() < embeddedHeader + IcmpHeaderSize) return Verdict(PacketVerdict::Malformed);
    if (body[9] != IpProtocolIcmp || !IsDestination(ReadAddress(body, 16), expected) ||
        !IsOurRequestHeader(body.subspan(embeddedHeader), expected))
        return Verdict(PacketVerdict::NotOurs);
    return OurError(type, code);
}

// An ICMPv6 error's body: as much of the offending packet as fits (RFC 4443), here the IPv6 header
// of our request (no extension headers: we send none) and its ICMPv6 header.
PacketReading ReadError6Body(std::uint8_t type, std::uint8_t code, std::span<const std::uint8_t> body,
                             const EchoExpectation& expected) {
    if (body.size() < Ipv6HeaderSize + IcmpHeaderSize || (body[0] >> 4) != 6) return Verdict(PacketVerdict::Malformed);
    IpAddress destination;
    destination.family = IpAddress::Family::V6;
    std::copy_n(body.begin() + 24, 16, destination.bytes.begin());
    if (body[6] != IpProtocolIcmp6 || !IsDestination(destination, expected) ||
        !IsOurRequestHeader(body.subspan(Ipv6HeaderSize), expected))
        return Verdict(PacketVerdict::NotOurs);
    return OurError(type, code);
}

}  // namespace

bool IsIcmpErrorType(std::uint8_t type) {
    return type == IcmpDestinationUnreachable || type == IcmpSourceQuench || type == IcmpTimeExceeded ||
           type == IcmpParameterProblem;
}

bool IsIcmp6ErrorType(std::uint8_t type) {
    return type == Icmp6DestinationUnreachable || type == Icmp6PacketTooBig || type == Icmp6TimeExceeded ||
           type == Icmp6ParameterProblem;
}

std::uint16_t InternetChecksum(std::span<const std::uint8_t> bytes) {
    std::uint64_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) sum += ReadBig16(bytes, i);
    if (i < bytes.size()) sum += std::uint64_t{bytes[i]} << 8;
    while (sum >> 16) sum = (sum & 0xFFFFu) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum & 0xFFFFu);
}

namespace {

EchoRequestPacket LayOutRequest(std::uint8_t type, std::uint16_t identifier, std::uint16_t sequence,
                                std::span<const std::uint8_t, EchoDataSize> data) {
    EchoRequestPacket packet{};
    packet[0] = type;
    packet[1] = 0;
    packet[4] = static_cast<std::uint8_t>(identifier >> 8);
    packet[5] = static_cast<std::uint8_t>(identifier & 0xFFu);
    packet[6] = static_cast<std::uint8_t>(sequence >> 8);
    packet[7] = static_cast<std::uint8_t>(sequence & 0xFFu);
    std::copy(data.begin(), data.end(), packet.begin() + IcmpHeaderSize);
    return packet;
}

}  // namespace

EchoRequestPacket BuildEchoRequest(std::uint16_t identifier, std::uint16_t sequence,
                                   std::span<const std::uint8_t, EchoDataSize> data) {
    EchoRequestPacket packet = LayOutRequest(IcmpEchoRequest, identifier, sequence, data);
    const std::uint16_t checksum = InternetChecksum(packet);
    packet[2] = static_cast<std::uint8_t>(checksum >> 8);
    packet[3] = static_cast<std::uint8_t>(checksum & 0xFFu);
    return packet;
}

EchoRequestPacket BuildEcho6Request(std::uint16_t identifier, std::uint16_t sequence,
                                    std::span<const std::uint8_t, EchoDataSize> data) {
    return LayOutRequest(Icmp6EchoRequest, identifier, sequence, data);
}

PacketReading ReadRawPacket(std::span<const std::uint8_t> packet, bool cutShort, const EchoExpectation& expected) {
    if (cutShort || IsV6(expected)) return Verdict(PacketVerdict::Malformed);
    const std::size_t ipHeader = Ipv4HeaderLength(packet);
    if (ipHeader == 0 || packet[9] != IpProtocolIcmp) return Verdict(PacketVerdict::Malformed);
    const std::span<const std::uint8_t> message = packet.subspan(ipHeader);
    if (message.size() < IcmpHeaderSize || InternetChecksum(message) != 0) return Verdict(PacketVerdict::Malformed);

    const std::uint8_t type = message[0];
    if (type == IcmpEchoReply)
        return ReadEchoReply(message, IpAddress::FromV4(ReadAddress(packet, 12)), packet[8], expected);
    // The error's sender is whichever router or host gave up, so only the embedded request is
    // matched, not the error's source.
    if (IsIcmpErrorType(type)) return ReadErrorBody(type, message[1], message.subspan(IcmpHeaderSize), expected);
    return Verdict(PacketVerdict::NotOurs);
}

PacketReading ReadRaw6Packet(std::span<const std::uint8_t> message, bool cutShort, const IpAddress& source,
                             std::uint8_t hopLimit, const EchoExpectation& expected) {
    if (cutShort || !IsV6(expected) || message.size() < IcmpHeaderSize) return Verdict(PacketVerdict::Malformed);
    const std::uint8_t type = message[0];
    if (type == Icmp6EchoReply) return ReadEchoReply(message, source, hopLimit, expected);
    if (IsIcmp6ErrorType(type)) return ReadError6Body(type, message[1], message.subspan(IcmpHeaderSize), expected);
    return Verdict(PacketVerdict::NotOurs);
}

PacketReading ReadPingSocketPacket(std::span<const std::uint8_t> message, bool cutShort, const IpAddress& source,
                                   std::uint8_t ttl, const EchoExpectation& expected) {
    if (cutShort || message.size() < IcmpHeaderSize) return Verdict(PacketVerdict::Malformed);
    const std::uint8_t reply = IsV6(expected) ? std::uint8_t{Icmp6EchoReply} : std::uint8_t{IcmpEchoReply};
    if (message[0] != reply) return Verdict(PacketVerdict::NotOurs);
    return ReadEchoReply(message, source, ttl, expected);
}

PacketReading ReadPingSocketError(ErrorOrigin origin, std::uint8_t type, std::uint8_t code,
                                  std::span<const std::uint8_t> offendingMessage, const IpAddress& offendingDestination,
                                  const EchoExpectation& expected) {
    if (!IsDestination(offendingDestination, expected)) return Verdict(PacketVerdict::NotOurs);
    switch (origin) {
        case ErrorOrigin::Local:
            // Raised by our own send: the request outstanding is the one that failed, and the kernel
            // hands back no copy of it to compare.
            return OurError(type, code);
        case ErrorOrigin::Icmp: {
            if (offendingMessage.size() < IcmpHeaderSize) return Verdict(PacketVerdict::Malformed);
            const bool error = IsV6(expected) ? IsIcmp6ErrorType(type) : IsIcmpErrorType(type);
            if (!error || !IsOurRequestHeader(offendingMessage, expected)) return Verdict(PacketVerdict::NotOurs);
            return OurError(type, code);
        }
        case ErrorOrigin::Other: break;
    }
    return Verdict(PacketVerdict::NotOurs);
}

}  // namespace kestrun
