// The readers of what a ping socket or a raw socket hands back. Any bytes are read without a
// fault, and a verdict of "our reply" always meets the reply rule: a whole datagram, an echo
// reply with code 0, the awaited identifier and sequence number, data inside the bytes read; the
// ping socket's reader agrees with the raw socket's on the ICMP message that the raw one accepted.
//
// Input: one selector byte, then 16 address bytes (the first 4 for IPv4), the identifier and the
// sequence number (big-endian), a TTL byte, then the packet.
//   selector bits 0-1: 0 raw packet, 1 ping socket packet, 2 ping socket error, 3 raw ICMPv6 message
//   bit 2: the datagram was cut short (MSG_TRUNC)
//   bit 3: the request went to an IPv6 address (the 16 address bytes)
//   bits 4-5: error origin for the ping socket error (local, ICMP, other)
// The source (or the error's destination) is the expected address itself when bit 6 is set, so that
// matching sources are common; otherwise bytes 5-8 (IPv4) or the address with its last byte flipped.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/IcmpPacket.h"

namespace {

using kestrun::PacketReading;
using kestrun::PacketVerdict;

constexpr std::size_t HeaderBytes = 1 + 16 + 2 + 2 + 1;

void check(bool condition) {
    if (!condition) std::abort();  // a broken property is the fuzzer's finding
}

std::uint16_t Big16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

bool Inside(std::span<const std::uint8_t> part, std::span<const std::uint8_t> whole) {
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// What every "our reply" verdict must meet, given the ICMP message it came from.
void CheckReply(const PacketReading& reading, std::span<const std::uint8_t> message, bool cutShort,
                const kestrun::EchoExpectation& expected) {
    if (reading.verdict != PacketVerdict::OurReply) return;
    check(!cutShort);
    check(message.size() >= kestrun::IcmpHeaderSize);
    const std::uint8_t reply =
        expected.destination.IsV6() ? std::uint8_t{kestrun::Icmp6EchoReply} : std::uint8_t{kestrun::IcmpEchoReply};
    check(message[0] == reply && message[1] == 0);
    check(Big16(message, 4) == expected.identifier && Big16(message, 6) == expected.sequence);
    check(Inside(reading.data, message));
    check(reading.data.size() == message.size() - kestrun::IcmpHeaderSize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < HeaderBytes) return 0;
    const std::span<const std::uint8_t> input(data, size);
    const std::uint8_t selector = input[0];
    const bool cutShort = (selector & 0x04u) != 0;
    const bool v6 = (selector & 0x08u) != 0;
    kestrun::EchoExpectation expected;
    if (v6) {
        std::array<std::uint8_t, 16> bytes;
        std::copy_n(input.begin() + 1, 16, bytes.begin());
        expected.destination = kestrun::IpAddress::FromV6(bytes);
    } else {
        kestrun::Ipv4Address v4;
        std::copy_n(input.begin() + 1, 4, v4.bytes.begin());
        expected.destination = kestrun::IpAddress::FromV4(v4);
    }
    kestrun::IpAddress source = expected.destination;
    if ((selector & 0x40u) == 0) {
        if (v6) {
            source.bytes[15] = static_cast<std::uint8_t>(source.bytes[15] ^ 0xFF);
        } else {
            std::copy_n(input.begin() + 5, 4, source.bytes.begin());
        }
    }
    expected.identifier = Big16(input, 17);
    expected.sequence = Big16(input, 19);
    const std::uint8_t ttl = input[21];
    const std::span<const std::uint8_t> packet = input.subspan(HeaderBytes);

    switch (selector & 0x03u) {
        case 0: {
            const PacketReading reading = kestrun::ReadRawPacket(packet, cutShort, expected);
            if (reading.verdict == PacketVerdict::OurReply) {
                const std::size_t ipHeader = std::size_t{packet[0] & 0x0Fu} * 4;
                const std::span<const std::uint8_t> message = packet.subspan(ipHeader);
                CheckReply(reading, message, cutShort, expected);
                check(kestrun::InternetChecksum(message) == 0);
                check(reading.ttl == packet[8]);
                // One rule: the ping socket's reader takes the same message from the same source.
                kestrun::Ipv4Address from;
                std::copy_n(packet.begin() + 12, 4, from.bytes.begin());
                const PacketReading ping =
                    kestrun::ReadPingSocketPacket(message, false, kestrun::IpAddress::FromV4(from), ttl, expected);
                check(ping.verdict == PacketVerdict::OurReply);
            }
            if (reading.verdict == PacketVerdict::OurError) check(!cutShort);
            break;
        }
        case 1: {
            const PacketReading reading = kestrun::ReadPingSocketPacket(packet, cutShort, source, ttl, expected);
            CheckReply(reading, packet, cutShort, expected);
            if (reading.verdict == PacketVerdict::OurReply) {
                check(source == expected.destination);
                check(reading.ttl == ttl);
            }
            check(reading.verdict != PacketVerdict::OurError);
            break;
        }
        case 2: {
            const auto origin = static_cast<kestrun::ErrorOrigin>(((selector >> 4) & 0x03u) % 3);
            const PacketReading reading =
                kestrun::ReadPingSocketError(origin, ttl, input[17], packet, source, expected);
            check(reading.verdict != PacketVerdict::OurReply);
            if (reading.verdict == PacketVerdict::OurError) check(source == expected.destination);
            break;
        }
        default: {
            const PacketReading reading = kestrun::ReadRaw6Packet(packet, cutShort, source, ttl, expected);
            CheckReply(reading, packet, cutShort, expected);
            if (reading.verdict == PacketVerdict::OurReply) {
                check(v6 && source == expected.destination && reading.ttl == ttl);
                // One rule: the ping socket's reader takes it too.
                const PacketReading ping = kestrun::ReadPingSocketPacket(packet, false, source, ttl, expected);
                check(ping.verdict == PacketVerdict::OurReply);
            }
            if (reading.verdict == PacketVerdict::OurError)
                check(v6 && !cutShort && kestrun::IsIcmp6ErrorType(packet[0]));
            break;
        }
    }
    return 0;
}
