/*
 * Builds ICMPv4 echo requests and sorts received data into a PacketVerdict against the one
 * outstanding request that an EchoExpectation describes by destination, identifier and sequence.
 * ReadRawPacket takes a whole IPv4 datagram and checks its header and checksum itself.
 * ReadPingSocketPacket and ReadPingSocketError take an ICMP message without an IP header, with the
 * source, TTL or offending destination passed in by the caller. Nothing keeps state between calls.
 */
#include "icmp_packet.h"

#include <algorithm>

namespace kestrun {
namespace {

// Big-endian: bytes 0x12 0x34 at `at` give 0x1234. The caller guarantees that at + 1 is inside
// `bytes`.
std::uint16_t ReadBig16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

// Copies the four bytes from `at`. Callers use offset 12 (source) or 16 (destination) of an IPv4
// header whose length they have already checked.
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
    // The low nibble counts 32-bit words: a first byte of 0x45 gives 5 * 4 = 20 bytes.
    const std::size_t length = std::size_t{packet[0] & 0x0Fu} * 4;
    if (length < Ipv4MinHeaderSize || length > packet.size()) return 0;
    return length;
}

constexpr std::uint8_t IpProtocolIcmp = 1;

// Whether `message` starts with the ICMP header of our outstanding echo request.
bool IsOurRequestHeader(std::span<const std::uint8_t> message, const EchoExpectation& expected) {
    // Needs at least IcmpHeaderSize bytes, which each caller checks first; bytes 2 and 3, the
    // checksum, are not compared.
    return message[0] == IcmpEchoRequest && message[1] == 0 && ReadBig16(message, 4) == expected.identifier &&
           ReadBig16(message, 6) == expected.sequence;
}

// An ICMP error's body: the IP header of the datagram it is about and at least the first 8 bytes
// of that datagram's payload (RFC 792), here our echo request's header.
PacketReading ReadErrorBody(std::uint8_t type, std::uint8_t code, std::span<const std::uint8_t> body,
                            const EchoExpectation& expected) {
    const std::size_t embeddedHeader = Ipv4HeaderLength(body);
    // Data too short for the embedded header plus our request's ICMP header is Malformed, not
    // NotOurs.
    if (embeddedHeader == 0 || body.size() < embeddedHeader + IcmpHeaderSize) return Verdict(PacketVerdict::Malformed);
    // The embedded datagram must be ICMP (byte 9), addressed to our destination (bytes 16 to 19)
    // and carry our request header.
    if (body[9] != IpProtocolIcmp || ReadAddress(body, 16) != expected.destination ||
        !IsOurRequestHeader(body.subspan(embeddedHeader), expected))
        return Verdict(PacketVerdict::NotOurs);
    PacketReading reading = Verdict(PacketVerdict::OurError);
    reading.icmpType = type;
    reading.icmpCode = code;
    return reading;
}

}  // namespace

bool IsIcmpErrorType(std::uint8_t type) {
    return type == IcmpDestinationUnreachable || type == IcmpSourceQuench || type == IcmpTimeExceeded ||
           type == IcmpParameterProblem;
}

// Ones'-complement sum of big-endian 16-bit words. An odd last byte counts as the high byte of a
// zero-padded word, so {0x01} adds 0x0100.
std::uint16_t InternetChecksum(std::span<const std::uint8_t> bytes) {
    std::uint64_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) sum += ReadBig16(bytes, i);
    if (i < bytes.size()) sum += std::uint64_t{bytes[i]} << 8;
    while (sum >> 16) sum = (sum & 0xFFFFu) + (sum >> 16);
    // Over a message whose checksum field is already right, the folded sum is 0xFFFF and this
    // returns 0, which is how ReadRawPacket verifies it.
    return static_cast<std::uint16_t>(~sum & 0xFFFFu);
}

EchoRequestPacket BuildEchoRequest(std::uint16_t identifier, std::uint16_t sequence,
                                   std::span<const std::uint8_t, EchoDataSize> data) {
    EchoRequestPacket packet{};
    packet[0] = IcmpEchoRequest;
    packet[1] = 0;
    packet[4] = static_cast<std::uint8_t>(identifier >> 8);
    packet[5] = static_cast<std::uint8_t>(identifier & 0xFFu);
    packet[6] = static_cast<std::uint8_t>(sequence >> 8);
    packet[7] = static_cast<std::uint8_t>(sequence & 0xFFu);
    std::copy(data.begin(), data.end(), packet.begin() + IcmpHeaderSize);
    // Computed while bytes 2 and 3 are still zero from the value-initialisation above.
    const std::uint16_t checksum = InternetChecksum(packet);
    packet[2] = static_cast<std::uint8_t>(checksum >> 8);
    packet[3] = static_cast<std::uint8_t>(checksum & 0xFFu);
    return packet;
}

PacketReading ReadRawPacket(std::span<const std::uint8_t> packet, bool cutShort, const EchoExpectation& expected) {
    if (cutShort) return Verdict(PacketVerdict::Malformed);
    const std::size_t ipHeader = Ipv4HeaderLength(packet);
    if (ipHeader == 0 || packet[9] != IpProtocolIcmp) return Verdict(PacketVerdict::Malformed);
    const std::span<const std::uint8_t> message = packet.subspan(ipHeader);
    // The checksum covers the ICMP part only, its own field included: any result but 0 means the
    // message is damaged.
    if (message.size() < IcmpHeaderSize || InternetChecksum(message) != 0) return Verdict(PacketVerdict::Malformed);

    const std::uint8_t type = message[0];
    if (type == IcmpEchoReply) {
        if (message[1] != 0) return Verdict(PacketVerdict::Malformed);
        // The reply's source (offset 12 of the outer header) must be the host pinged, and the
        // identifier and sequence must match.
        if (ReadAddress(packet, 12) != expected.destination || ReadBig16(message, 4) != expected.identifier ||
            ReadBig16(message, 6) != expected.sequence)
            return Verdict(PacketVerdict::NotOurs);
        PacketReading reading = Verdict(PacketVerdict::OurReply);
        reading.ttl = packet[8];
        // A view into `packet`: it stays valid only as long as the caller's buffer does.
        reading.data = message.subspan(IcmpHeaderSize);
        return reading;
    }
    // The error's sender is whichever router or host gave up, so only the embedded request is
    // matched, not the error's source.
    if (IsIcmpErrorType(type)) return ReadErrorBody(type, message[1], message.subspan(IcmpHeaderSize), expected);
    return Verdict(PacketVerdict::NotOurs);
}

PacketReading ReadPingSocketPacket(std::span<const std::uint8_t> message, bool cutShort, const Ipv4Address& source,
                                   std::uint8_t ttl, const EchoExpectation& expected) {
    // There is no IP header here: the message starts with ICMP, and the source and TTL come from
    // the caller.
    if (cutShort || message.size() < IcmpHeaderSize) return Verdict(PacketVerdict::Malformed);
    if (message[0] == IcmpEchoReply && message[1] != 0) return Verdict(PacketVerdict::Malformed);
    if (message[0] != IcmpEchoReply || source != expected.destination ||
        ReadBig16(message, 4) != expected.identifier || ReadBig16(message, 6) != expected.sequence)
        return Verdict(PacketVerdict::NotOurs);
    PacketReading reading = Verdict(PacketVerdict::OurReply);
    reading.ttl = ttl;
    reading.data = message.subspan(IcmpHeaderSize);
    return reading;
}

PacketReading ReadPingSocketError(ErrorOrigin origin, std::uint8_t type, std::uint8_t code,
                                  std::span<const std::uint8_t> offendingMessage,
                                  const Ipv4Address& offendingDestination, const EchoExpectation& expected) {
    // Checked first for every origin, so even a local send error for another destination is
    // NotOurs.
    if (offendingDestination != expected.destination) return Verdict(PacketVerdict::NotOurs);
    PacketReading reading = Verdict(PacketVerdict::OurError);
    reading.icmpType = type;
    reading.icmpCode = code;
    switch (origin) {
    case ErrorOrigin::Local:
        // Raised by our own send: the request outstanding is the one that failed, and the kernel
        // hands back no copy of it to compare.
        return reading;
    case ErrorOrigin::Icmp:
        // Length is checked before type, so a short copy is Malformed whatever its type.
        if (offendingMessage.size() < IcmpHeaderSize) return Verdict(PacketVerdict::Malformed);
        if (!IsIcmpErrorType(type) || !IsOurRequestHeader(offendingMessage, expected))
            return Verdict(PacketVerdict::NotOurs);
        return reading;
    case ErrorOrigin::Other:
        break;
    }
    // ErrorOrigin::Other, and any value outside the enum, never counts as ours.
    return Verdict(PacketVerdict::NotOurs);
}

}  // namespace kestrun
