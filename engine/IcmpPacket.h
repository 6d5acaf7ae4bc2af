#pragma once

// ICMP and ICMPv6 echo packets as plain bytes: the checksum, the request we send, and the reading
// of whatever a ping socket or a raw socket hands back. No sockets here, so every case can be fed
// from a table.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/IpAddress.h"
#include "engine/Ipv4.h"

namespace kestrun {

inline constexpr std::size_t IcmpHeaderSize = 8;
inline constexpr std::size_t EchoDataSize = 32;
inline constexpr std::size_t EchoRequestSize = IcmpHeaderSize + EchoDataSize;
inline constexpr std::size_t Ipv4MinHeaderSize = 20;
inline constexpr std::size_t Ipv6HeaderSize = 40;

// The ICMP types the echo service deals with.
enum IcmpType : std::uint8_t {
    IcmpEchoReply = 0,
    IcmpDestinationUnreachable = 3,
    IcmpSourceQuench = 4,
    IcmpRedirect = 5,
    IcmpEchoRequest = 8,
    IcmpTimeExceeded = 11,
    IcmpParameterProblem = 12,
};

// The ICMPv6 types the echo service deals with (RFC 4443).
enum Icmp6Type : std::uint8_t {
    Icmp6DestinationUnreachable = 1,
    Icmp6PacketTooBig = 2,
    Icmp6TimeExceeded = 3,
    Icmp6ParameterProblem = 4,
    Icmp6EchoRequest = 128,
    Icmp6EchoReply = 129,
};

// True for the ICMPv6 error types that say a datagram was dropped on its way: destination
// unreachable, packet too big, time exceeded, parameter problem.
bool IsIcmp6ErrorType(std::uint8_t type);

// True for the ICMP types that say a datagram was dropped on its way (unreachable, source quench,
// time exceeded, parameter problem). A redirect is not one of them: the datagram was still
// forwarded, so its reply may yet come.
bool IsIcmpErrorType(std::uint8_t type);

// The one's-complement sum of RFC 1071 over `bytes`, complemented; an odd last byte counts as the
// high byte of a word whose low byte is 0. Stored big-endian in a message's checksum field, it makes
// the checksum over the whole message come out as 0.
std::uint16_t InternetChecksum(std::span<const std::uint8_t> bytes);

using EchoRequestPacket = std::array<std::uint8_t, EchoRequestSize>;

// An echo request (type 8, code 0) with the given identifier and sequence number, both big-endian
// on the wire, carrying `data`, with its checksum filled in.
EchoRequestPacket BuildEchoRequest(std::uint16_t identifier, std::uint16_t sequence,
                                   std::span<const std::uint8_t, EchoDataSize> data);

// An ICMPv6 echo request (type 128, code 0) laid out the same way. Its checksum field is left 0:
// the ICMPv6 checksum covers a pseudo-header of both addresses, and the kernel fills it in on
// every ICMPv6 socket.
EchoRequestPacket BuildEcho6Request(std::uint16_t identifier, std::uint16_t sequence,
                                    std::span<const std::uint8_t, EchoDataSize> data);

// What the answer to the outstanding request must carry to be ours. The destination's family
// says which protocol the request went out on; an IPv6 source matches by its 16 bytes (the zone
// is where we sent from, not part of who answers).
struct EchoExpectation {
    IpAddress destination;         // where the request went: the reply's source
    std::uint16_t identifier = 0;  // as on the wire, read big-endian
    std::uint16_t sequence = 0;
};

// The four things a received packet can be.
enum class PacketVerdict {
    OurReply,   // the echo reply to the outstanding request
    OurError,   // an ICMP error about the outstanding request
    NotOurs,    // well-formed, but about something else: keep waiting
    Malformed,  // too short, inconsistent or with a bad checksum: keep waiting
};

struct PacketReading {
    PacketVerdict verdict = PacketVerdict::Malformed;
    std::uint8_t ttl = 0;                // OurReply: the TTL of the reply's IP header
    std::span<const std::uint8_t> data;  // OurReply: the reply's data, a view into the packet read
    std::uint8_t icmpType = 0;           // OurError: the error's type and code
    std::uint8_t icmpCode = 0;
};

// One rule decides what is our reply on both socket kinds: the whole datagram was read (one that
// `cutShort`, MSG_TRUNC, marks as longer than the receive buffer is never a reply nor our error:
// what was cut cannot be checked), its checksum holds over the whole message, it is an echo reply
// with code 0, it carries the source, identifier and sequence number of the request, and at least
// the 32 data bytes the request carried (one with fewer is not ours; the bytes are not compared).

// A packet from a raw ICMP socket: the IPv4 header, then the ICMP message. A raw socket sees every
// ICMP packet of the host (our own outgoing request on loopback included) and the kernel has not
// checked the ICMP checksum, so both are checked here.
PacketReading ReadRawPacket(std::span<const std::uint8_t> packet, bool cutShort, const EchoExpectation& expected);

// A message from a raw ICMPv6 socket: the ICMPv6 message alone (the kernel gives no IPv6 header,
// and has checked the checksum, which covers the addresses); `source` is the address recvmsg gave,
// `hopLimit` the one of the IPV6_HOPLIMIT message. Errors about our request carry the request's
// IPv6 header and the start of its ICMPv6 message.
PacketReading ReadRaw6Packet(std::span<const std::uint8_t> message, bool cutShort, const IpAddress& source,
                             std::uint8_t hopLimit, const EchoExpectation& expected);

// A message from a ping socket of either family: the ICMP or ICMPv6 message alone (the kernel has
// checked its checksum and matched the identifier already); `source` is the address recvmsg gave,
// `ttl` the one of the IP_TTL or IPV6_HOPLIMIT message.
PacketReading ReadPingSocketPacket(std::span<const std::uint8_t> message, bool cutShort, const IpAddress& source,
                                   std::uint8_t ttl, const EchoExpectation& expected);

// Where an error queued on a ping socket (IP_RECVERR, IPV6_RECVERR) came from: SO_EE_ORIGIN_ICMP
// or SO_EE_ORIGIN_ICMP6 as the socket's family has it, both read as Icmp.
enum class ErrorOrigin { Local, Icmp, Other };

// An entry of a ping socket's error queue. For an ICMP error, `offendingMessage` is the start of our
// request as the error embedded it (the ICMP header at least) and `offendingDestination` the address
// it went to; a local error (raised while sending) carries no message. The error's type is an ICMP
// or ICMPv6 type as the expected destination's family says.
PacketReading ReadPingSocketError(ErrorOrigin origin, std::uint8_t type, std::uint8_t code,
                                  std::span<const std::uint8_t> offendingMessage, const IpAddress& offendingDestination,
                                  const EchoExpectation& expected);

}  // namespace kestrun
