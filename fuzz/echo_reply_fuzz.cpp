// The readers of what a ping socket or a raw socket hands back. Any bytes are read without a
// fault, and a verdict of "our reply" always meets the reply rule: a whole datagram, an echo
// reply with code 0, the awaited identifier and sequence number, data inside the bytes read; the
// ping socket's reader agrees with the raw socket's on the ICMP message that the raw one accepted.
//
// Input: one selector byte, then 16 address bytes (the first 4 for IPv4), the identifier and the
// sequence number (big-endian), a TTL byte, then the packet.
//   selector bits 0-1: 0 raw packet, 1 ping socket packet, 2 ping socket error
//   bit 2: the datagram was cut short (MSG_TRUNC)
//   bits 4-5: error origin for the ping socket error (local, ICMP, other)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "icmp_packet.h"

namespace {

using kestrun::PacketReading;
using kestrun::PacketVerdict;

constexpr std::size_t HeaderBytes = 1 + 16 + 2 + 2 + 1;

void check(bool condition)
{
    if (!condition) std::abort();  // a broken property is the fuzzer's finding
}

std::uint16_t Big16(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

bool Inside(std::span<const std::uint8_t> part, std::span<const std::uint8_t> whole)
{
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// What every "our reply" verdict must meet, given the ICMP message it came from.
void CheckReply(const PacketReading& reading, std::span<const std::uint8_t> message, bool cutShort,
                const kestrun::EchoExpectation& expected)
{
    if (reading.verdict != PacketVerdict::OurReply) return;
    check(!cutShort);
    check(message.size() >= kestrun::IcmpHeaderSize);
    check(message[0] == kestrun::IcmpEchoReply && message[1] == 0);
    check(Big16(message, 4) == expected.identifier && Big16(message, 6) == expected.sequence);
    check(Inside(reading.data, message));
    check(reading.data.size() == message.size() - kestrun::IcmpHeaderSize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < HeaderBytes) return 0;
    const std::span<const std::uint8_t> input(data, size);
    const std::uint8_t selector = input[0];
    const bool cutShort = (selector & 0x04u) != 0;
    kestrun::EchoExpectation expected;
    for (std::size_t i = 0; i < 4; ++i) expected.destination.bytes[i] = input[1 + i];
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
            kestrun::Ipv4Address source;
            for (std::size_t i = 0; i < 4; ++i) source.bytes[i] = packet[12 + i];
            const PacketReading ping = kestrun::ReadPingSocketPacket(message, false, source, ttl, expected);
            check(ping.verdict == PacketVerdict::OurReply);
        }
        if (reading.verdict == PacketVerdict::OurError) check(!cutShort);
        break;
    }
    case 1: {
        kestrun::Ipv4Address source;
        for (std::size_t i = 0; i < 4; ++i) source.bytes[i] = input[5 + i];
        const PacketReading reading = kestrun::ReadPingSocketPacket(packet, cutShort, source, ttl, expected);
        CheckReply(reading, packet, cutShort, expected);
        if (reading.verdict == PacketVerdict::OurReply) {
            check(source == expected.destination);
            check(reading.ttl == ttl);
        }
        check(reading.verdict != PacketVerdict::OurError);
        break;
    }
    default: {
        const auto origin = static_cast<kestrun::ErrorOrigin>(((selector >> 4) & 0x03u) % 3);
        kestrun::Ipv4Address offender;
        for (std::size_t i = 0; i < 4; ++i) offender.bytes[i] = input[5 + i];
        const PacketReading reading = kestrun::ReadPingSocketError(origin, ttl, input[17], packet, offender, expected);
        check(reading.verdict != PacketVerdict::OurReply);
        if (reading.verdict == PacketVerdict::OurError) check(offender == expected.destination);
        break;
    }
    }
    return 0;
}
