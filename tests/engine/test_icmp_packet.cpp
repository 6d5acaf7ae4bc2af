/*
 * Unit tests for the ICMP and ICMPv6 packet code. They cover the Internet checksum, the echo
 * request builders, and the readers that sort a received packet or socket error into OurReply,
 * OurError, NotOurs or Malformed, judged against an EchoExpectation of address, identifier and
 * sequence. Helpers below build ICMP messages with valid checksums, wrap them in IPv4 or IPv6
 * headers, and cut or corrupt them; table rows then feed each reader. Several tests give one
 * message both to a raw-socket reader (behind an IP header) and to the ping-socket reader (bare),
 * so the reply rule cannot drift between socket kinds or families.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/IcmpPacket.h"

namespace kestrun {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- Checksum -------------------------------------------------------------------------------

struct ChecksumCase {
    // Printed with each failure so a broken row can be found in the table.
    const char* name;
    Bytes bytes;
    // The expected one's-complement sum, stored as the 16-bit value the checksum returns, not as
    // wire bytes.
    std::uint16_t checksum;  // worked out by hand in the comment of each row
};

// Each row's expected value follows from summing 16-bit big-endian words, folding carries back
// into the low 16 bits and complementing; the empty input sums to 0, so it gives ffff.
TEST(InternetChecksum, MatchesHandWorkedSums) {
    // The two-byte all-ones row shows the complement of ffff is 0, the value a correct packet
    // verifies to.
    const ChecksumCase cases[] = {
        // RFC 1071's example: 0001 + f203 + f4f5 + f6f7 = 2ddf0, folded ddf2, complemented 220d.
        {"rfc1071 example", {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7}, 0x220d},
        {"empty", {}, 0xffff},
        // One byte is the high byte of a word: 0100, complemented feff.
        {"one byte", {0x01}, 0xfeff},
        // 0001 + f200 = f201, complemented 0dfe.
        {"three bytes", {0x00, 0x01, 0xf2}, 0x0dfe},
        // ffff + ff00 = 1feff, folded ff00, complemented 00ff: the carry of an odd tail.
        {"odd with carry", {0xff, 0xff, 0xff}, 0x00ff},
        {"all ones", {0xff, 0xff}, 0x0000},
    };
    // A loop of EXPECT_EQ rather than ASSERT, so one bad row does not hide the others.
    for (const ChecksumCase& c : cases) {
        EXPECT_EQ(InternetChecksum(c.bytes), c.checksum) << c.name;
    }
}

// An odd tail byte counts as the high byte of a word whose low byte is zero, so appending a zero
// byte must not change the sum; the lengths reach from 1 to a near-MTU 1499.
TEST(InternetChecksum, OddLengthPadsWithZeroAndVerifiesToZero) {
    // Every length here is odd; the padded copy is then even, so the two paths through the
    // checksum meet.
    for (std::size_t length : {1u, 3u, 7u, 41u, 1499u}) {
        Bytes bytes(length);
        // The product wraps through the uint8_t cast, giving a spread of byte values without a
        // fixed table (e.g. i = 7 gives 270, stored as 14).
        for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
        Bytes padded = bytes;
        padded.push_back(0);
        // Appending one zero byte must leave the sum unchanged, whatever the data.
        EXPECT_EQ(InternetChecksum(bytes), InternetChecksum(padded)) << "length " << length;

        // Stored big-endian in front of the data, the checksum makes the whole verify to 0.
        const std::uint16_t sum = InternetChecksum(bytes);
        // High byte first, matching how the checksum reads words, so the stored sum folds with the
        // data's own sum to ffff and complements to 0.
        Bytes withSum{static_cast<std::uint8_t>(sum >> 8), static_cast<std::uint8_t>(sum & 0xff)};
        withSum.insert(withSum.end(), bytes.begin(), bytes.end());
        // The checksum placed at an even offset in front is what lets the rest keep its word
        // alignment.
        EXPECT_EQ(InternetChecksum(withSum), 0) << "length " << length;
    }
}

// Identifiers and sequences at 0, a middle value and 65535 check both bytes of each field and
// their order; a checksum of 0 over the whole packet proves the builder filled in the right value.
TEST(BuildEchoRequest, LaysOutHeaderDataAndChecksum) {
    for (std::uint16_t id : {std::uint16_t{0}, std::uint16_t{0x1234}, std::uint16_t{65535}}) {
        for (std::uint16_t seq : {std::uint16_t{0}, std::uint16_t{1}, std::uint16_t{0xabcd}, std::uint16_t{65535}}) {
            // EchoDataSize bytes are what BuildEchoRequest takes; the 0xf0 + i pattern makes any
            // shift or truncation of the data show up in std::equal.
            std::array<std::uint8_t, EchoDataSize> data{};
            for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(0xf0 + i);
            const EchoRequestPacket packet = BuildEchoRequest(id, seq, data);
            EXPECT_EQ(packet[0], IcmpEchoRequest);
            EXPECT_EQ(packet[1], 0);
            // Network byte order: byte 4 is the identifier's high byte, byte 5 its low byte; bytes
            // 6 and 7 hold the sequence the same way.
            EXPECT_EQ(packet[4] << 8 | packet[5], id);
            EXPECT_EQ(packet[6] << 8 | packet[7], seq);
            // Data starts right after the 8-byte ICMP header.
            EXPECT_TRUE(std::equal(data.begin(), data.end(), packet.begin() + IcmpHeaderSize));
            EXPECT_EQ(InternetChecksum(packet), 0) << "id " << id << " seq " << seq;
        }
    }
}

// ---- Packet builders for the tables -----------------------------------------------------------

constexpr Ipv4Address Far{{10, 1, 2, 3}};
// Far is the host pinged and Near the local host; Other differs from Far only in the last byte, so
// a reader must compare the whole address.
constexpr Ipv4Address Near{{10, 1, 2, 9}};
constexpr Ipv4Address Other{{10, 1, 2, 4}};

// Builds an ICMP message of header plus body with a correct checksum. The checksum bytes stay zero
// while summing, then the result is stored high byte first, so InternetChecksum over the returned
// bytes gives 0. Bytes 4 to 7 carry id and seq, which error messages reuse as their
// rest-of-header.
Bytes Icmp(std::uint8_t type, std::uint8_t code, std::uint16_t id, std::uint16_t seq, const Bytes& body) {
    Bytes m{type,
            code,
            0,
            0,
            static_cast<std::uint8_t>(id >> 8),
            static_cast<std::uint8_t>(id),
            static_cast<std::uint8_t>(seq >> 8),
            static_cast<std::uint8_t>(seq)};
    // Grown then filled: GCC 12 at -O2 warns wrongly about vector::insert into a small vector.
    m.resize(8 + body.size());
    // The body lands after the fixed 8-byte header, whatever its length, including empty.
    std::copy(body.begin(), body.end(), m.begin() + 8);
    // Summed with bytes 2 and 3 still zero, as the checksum field must be during the computation.
    const std::uint16_t sum = InternetChecksum(m);
    m[2] = static_cast<std::uint8_t>(sum >> 8);
    m[3] = static_cast<std::uint8_t>(sum);
    return m;
}

// An echo message whose data is 0xa0, 0xa1, ...; the readers' data views are checked against this
// pattern. The default length matches what a request carries, so a shorter dataBytes makes a reply
// that falls short of the request.
Bytes Echo(std::uint8_t type, std::uint16_t id, std::uint16_t seq, std::size_t dataBytes = EchoDataSize) {
    Bytes data(dataBytes);
    // Past 96 bytes the pattern wraps through the cast; only short replies have their bytes
    // compared.
    for (std::size_t i = 0; i < dataBytes; ++i) data[i] = static_cast<std::uint8_t>(0xa0 + i);
    return Icmp(type, 0, id, seq, data);
}

// An IPv4 header (with `optionWords` words of options) before `payload`.
Bytes Ip(Ipv4Address source, Ipv4Address destination, std::uint8_t ttl, const Bytes& payload, std::uint8_t protocol = 1,
         int optionWords = 0) {
    // The IPv4 header length in bytes: 20 fixed plus 4 per option word, e.g. 3 words gives 32.
    const std::size_t header = 20 + 4 * static_cast<std::size_t>(optionWords);
    const std::size_t total = header + payload.size();
    Bytes p(total, 0);
    // Version 4 in the high nibble and the header length in 32-bit words in the low nibble: 20
    // bytes gives 0x45, 32 bytes gives 0x48. Readers find the ICMP message from this nibble.
    p[0] = static_cast<std::uint8_t>(0x40 | (header / 4));
    // The total length field, header plus payload, big-endian; the 60 kB replies still fit its 16
    // bits.
    p[2] = static_cast<std::uint8_t>(total >> 8);
    p[3] = static_cast<std::uint8_t>(total);
    // The TTL byte, which a raw reader reports for a reply; the header checksum field stays zero.
    p[8] = ttl;
    p[9] = protocol;
    std::copy(source.bytes.begin(), source.bytes.end(), p.begin() + 12);
    std::copy(destination.bytes.begin(), destination.bytes.end(), p.begin() + 16);
    // Option bytes of 1 fill the option words so a reader must skip them by header length, not
    // parse them.
    for (std::size_t i = 20; i < header; ++i) p[i] = 1;  // NOP options
    std::copy(payload.begin(), payload.end(), p.begin() + static_cast<std::ptrdiff_t>(header));
    return p;
}

// An ICMP error about `offending` (an IP datagram) quoting its first `keep` bytes: RFC 792 asks
// for the header and 8 bytes of payload, Linux quotes more.
Bytes Error(std::uint8_t type, std::uint8_t code, const Bytes& offending, std::size_t keep) {
    // The quoted datagram goes in as the ICMP body, and id and seq are 0 because an error
    // message's bytes 4 to 7 are not an echo identifier. keep must not exceed offending.size().
    return Icmp(type, code, 0, 0, Bytes(offending.begin(), offending.begin() + static_cast<std::ptrdiff_t>(keep)));
}

// Models a datagram cut at a boundary; length must not exceed the size, or resize pads with zeros
// instead.
Bytes Truncated(Bytes bytes, std::size_t length) {
    bytes.resize(length);
    return bytes;
}

// Flips one bit in place. At offset 0 it changes the version nibble away from 4; at offset 30 it
// lands in the reply's data, so the ICMP checksum fails.
Bytes Corrupted(Bytes bytes, std::size_t at) {
    bytes[at] ^= 0x40;
    return bytes;
}

// Wraps an IPv4 address in the family-neutral IpAddress the readers compare against.
EchoExpectation Expect(Ipv4Address destination, std::uint16_t id, std::uint16_t seq) {
    return {IpAddress::FromV4(destination), id, seq};
}

// Id has two distinct bytes, so a reader that swaps them fails the byte-swapped row.
constexpr std::uint16_t Id = 0x1234;
constexpr std::uint16_t Seq = 7;

// One row for ReadRawPacket: a whole IPv4 datagram and the verdict against `expected`.
struct RawCase {
    std::string name;
    Bytes packet;
    EchoExpectation expected;
    PacketVerdict verdict;
    // Compared only for OurReply rows; other rows leave both at zero.
    std::uint8_t ttl = 0;       // OurReply
    std::size_t dataBytes = 0;  // OurReply
};

// Built in a function rather than as a static table because rows call the helpers and one row uses
// a lambda. Each reply row sends Far to Near; each error row comes from Other and quotes a request
// sent from Near to Far.
std::vector<RawCase> RawCases() {
    // Far, Id and Seq: the request most rows are judged against.
    const EchoExpectation ours = Expect(Far, Id, Seq);
    // The request as it left, IP header included, which error rows quote 28 bytes of: 20 of IP
    // header plus the 8-byte ICMP header carrying type, identifier and sequence.
    const Bytes ourRequest = Ip(Near, Far, 64, Echo(IcmpEchoRequest, Id, Seq));
    // Protocol 17 marks an 8-byte UDP header, so the quoted datagram is not ICMP at all.
    const Bytes udp = Ip(Near, Far, 64, Bytes{0x80, 0x00, 0x00, 0x35, 0, 40, 0, 0}, 17);
    std::vector<RawCase> cases = {
        {"our reply", Ip(Far, Near, 64, Echo(IcmpEchoReply, Id, Seq)), ours, PacketVerdict::OurReply, 64, 32},
        {"our reply ttl 255", Ip(Far, Near, 255, Echo(IcmpEchoReply, Id, Seq)), ours, PacketVerdict::OurReply, 255, 32},
        {"our reply ttl 1", Ip(Far, Near, 1, Echo(IcmpEchoReply, Id, Seq)), ours, PacketVerdict::OurReply, 1, 32},
        {"our reply after ip options", Ip(Far, Near, 60, Echo(IcmpEchoReply, Id, Seq), 1, 3), ours,
         PacketVerdict::OurReply, 60, 32},
        // Fewer data bytes than the request's 32: not the answer to it, however right its header.
        {"our header with less data", Ip(Far, Near, 64, Echo(IcmpEchoReply, Id, Seq, 16)), ours, PacketVerdict::NotOurs},
        {"our header with no data", Ip(Far, Near, 64, Echo(IcmpEchoReply, Id, Seq, 0)), ours, PacketVerdict::NotOurs},
        {"our reply with more data", Ip(Far, Near, 64, Echo(IcmpEchoReply, Id, Seq, 40)), ours, PacketVerdict::OurReply,
         64, 40},
        {"sequence 0", Ip(Far, Near, 64, Echo(IcmpEchoReply, Id, 0)), Expect(Far, Id, 0), PacketVerdict::OurReply, 64, 32},
        {"sequence 65535", Ip(Far, Near, 64, Echo(IcmpEchoReply, Id, 65535)), Expect(Far, Id, 65535), PacketVerdict::OurReply,
         64, 32},
        {"identifier 0", Ip(Far, Near, 64, Echo(IcmpEchoReply, 0, Seq)), Expect(Far, 0, Seq), PacketVerdict::OurReply, 64, 32},
        {"65535 when 0 is awaited", Ip(Far, Near, 64, Echo(IcmpEchoReply, Id, 65535)), Expect(Far, Id, 0),
         PacketVerdict::NotOurs},
        {"0 when 65535 is awaited", Ip(Far, Near, 64, Echo(IcmpEchoReply, Id, 0)), Expect(Far, Id, 65535),
         PacketVerdict::NotOurs},
        {"other identifier", Ip(Far, Near, 64, Echo(IcmpEchoReply, Id + 1, Seq)), ours, PacketVerdict::NotOurs},
        {"identifier bytes swapped", Ip(Far, Near, 64, Echo(IcmpEchoReply, 0x3412, Seq)), ours, PacketVerdict::NotOurs},
        {"earlier sequence (late reply)", Ip(Far, Near, 64, Echo(IcmpEchoReply, Id, Seq - 1)), ours,
         PacketVerdict::NotOurs},
        {"other source", Ip(Other, Near, 64, Echo(IcmpEchoReply, Id, Seq)), ours, PacketVerdict::NotOurs},
        {"own request seen on loopback",
         Ip({{127, 0, 0, 1}}, {{127, 0, 0, 1}}, 64, Echo(IcmpEchoRequest, Id, Seq)), Expect({{127, 0, 0, 1}}, Id, Seq),
         PacketVerdict::NotOurs},
        {"timestamp reply", Ip(Far, Near, 64, Icmp(14, 0, Id, Seq, Bytes(12))), ours, PacketVerdict::NotOurs},
        {"unreachable about our request", Ip(Other, Near, 64, Error(3, 1, ourRequest, 28)), ours,
         PacketVerdict::OurError},
        {"unreachable quoting all of it", Ip(Other, Near, 64, Error(3, 3, ourRequest, ourRequest.size())), ours,
         PacketVerdict::OurError},
        {"time exceeded about our request", Ip(Other, Near, 250, Error(11, 0, ourRequest, 28)), ours,
         PacketVerdict::OurError},
        {"parameter problem about our request", Ip(Other, Near, 64, Error(12, 0, ourRequest, 28)), ours,
         PacketVerdict::OurError},
        {"source quench about our request", Ip(Other, Near, 64, Error(4, 0, ourRequest, 28)), ours,
         PacketVerdict::OurError},
        {"redirect about our request", Ip(Other, Near, 64, Error(5, 1, ourRequest, 28)), ours, PacketVerdict::NotOurs},
        {"unreachable about another's request",
         Ip(Other, Near, 64, Error(3, 1, Ip(Near, Far, 64, Echo(IcmpEchoRequest, Id + 1, Seq)), 28)), ours,
         PacketVerdict::NotOurs},
        {"unreachable about an earlier request",
         Ip(Other, Near, 64, Error(3, 1, Ip(Near, Far, 64, Echo(IcmpEchoRequest, Id, Seq - 1)), 28)), ours,
         PacketVerdict::NotOurs},
        {"unreachable about a request elsewhere",
         Ip(Other, Near, 64, Error(3, 1, Ip(Near, Other, 64, Echo(IcmpEchoRequest, Id, Seq)), 28)), ours,
         PacketVerdict::NotOurs},
        {"unreachable about a reply", Ip(Other, Near, 64, Error(3, 1, Ip(Near, Far, 64, Echo(IcmpEchoReply, Id, Seq)), 28)),
         ours, PacketVerdict::NotOurs},
        {"unreachable about a udp datagram", Ip(Other, Near, 64, Error(3, 3, udp, 28)), ours, PacketVerdict::NotOurs},
        // Malformed, truncated at every boundary.
        {"empty", {}, ours, PacketVerdict::Malformed},
        {"ip header cut", Truncated(Ip(Far, Near, 64, Echo(IcmpEchoReply, Id, Seq)), 19), ours, PacketVerdict::Malformed},
        {"ip options cut", Truncated(Ip(Far, Near, 64, Echo(IcmpEchoReply, Id, Seq), 1, 3), 28), ours,
         PacketVerdict::Malformed},
        {"icmp header cut", Truncated(Ip(Far, Near, 64, Echo(IcmpEchoReply, Id, Seq)), 27), ours, PacketVerdict::Malformed},
        {"reply data cut (checksum fails)", Truncated(Ip(Far, Near, 64, Echo(IcmpEchoReply, Id, Seq)), 40), ours,
         PacketVerdict::Malformed},
        {"bad checksum", Corrupted(Ip(Far, Near, 64, Echo(IcmpEchoReply, Id, Seq)), 30), ours, PacketVerdict::Malformed},
        {"ip version 6", Corrupted(Ip(Far, Near, 64, Echo(IcmpEchoReply, Id, Seq)), 0), ours, PacketVerdict::Malformed},
        {"ip header length below 5", [&] {
             // A 20-byte header declared as 16 (0x44 means 4 words), shorter than the fixed part
             // every IPv4 header has.
             Bytes p = Ip(Far, Near, 64, Echo(IcmpEchoReply, Id, Seq));
             p[0] = 0x44;
             return p;
         }(),
         ours, PacketVerdict::Malformed},
        {"not icmp", Ip(Far, Near, 64, Echo(IcmpEchoReply, Id, Seq), 17), ours, PacketVerdict::Malformed},
        {"error quoting no ip header", Ip(Other, Near, 64, Error(3, 1, ourRequest, 12)), ours, PacketVerdict::Malformed},
        {"error quoting the ip header only", Ip(Other, Near, 64, Error(3, 1, ourRequest, 20)), ours,
         PacketVerdict::Malformed},
        {"error quoting 7 bytes of the request", Ip(Other, Near, 64, Error(3, 1, ourRequest, 27)), ours,
         PacketVerdict::Malformed},
    };
    // Verdicts for the truncated rows: 19 bytes cuts the 20-byte header, 28 cuts a 32-byte header
    // inside its options, 27 leaves 7 of the 8 ICMP header bytes, and 40 keeps 12 of 32 data bytes
    // so the checksum no longer matches. Error rows need the quoted IP header plus 8 bytes; 12, 20
    // and 27 quoted bytes fall short.
    return cases;
}

// The false argument says the datagram fit the receive buffer; truncation is tested in ReplyRule.
TEST(ReadRawPacket, Table) {
    for (const RawCase& c : RawCases()) {
        const PacketReading reading = ReadRawPacket(c.packet, false, c.expected);
        EXPECT_EQ(reading.verdict, c.verdict) << c.name;
        // TTL and data are checked only when the verdict is right, so a wrong verdict gives one
        // failure instead of a cascade.
        if (c.verdict == PacketVerdict::OurReply && reading.verdict == c.verdict) {
            EXPECT_EQ(reading.ttl, c.ttl) << c.name;
            // ASSERT ends the whole test here, before the loop below could index past a shorter
            // view; rows after it in the table are then skipped too.
            ASSERT_EQ(reading.data.size(), c.dataBytes) << c.name;
            // The data view points at the reply's data, after however long an IP header.
            for (std::size_t i = 0; i < c.dataBytes; ++i)
                EXPECT_EQ(reading.data[i], 0xa0 + i) << c.name << " byte " << i;
        }
        // The expected type and code are read from the row's own packet, at the ICMP message found
        // after the header length the row declared.
        if (c.verdict == PacketVerdict::OurError && reading.verdict == c.verdict) {
            // The low nibble of byte 0 is the header length in words, times 4 in bytes: 0x45 gives
            // 20.
            const std::size_t icmpAt = std::size_t{c.packet[0] & 0x0fu} * 4;
            EXPECT_EQ(reading.icmpType, c.packet[icmpAt]) << c.name;
            EXPECT_EQ(reading.icmpCode, c.packet[icmpAt + 1]) << c.name;
        }
    }
}

// A ping socket hands over the ICMP message without an IP header, so the source arrives separately
// and no IP fields can be malformed.
struct PingCase {
    std::string name;
    Bytes message;
    Ipv4Address source;
    EchoExpectation expected;
    PacketVerdict verdict;
    std::size_t dataBytes = 0;
};

// A reply shorter than the 32 data bytes of a request is NotOurs, as on the raw socket; fewer than
// the 8 header bytes is Malformed.
TEST(ReadPingSocketPacket, Table) {
    const EchoExpectation ours = Expect(Far, Id, Seq);
    const PingCase cases[] = {
        {"our reply", Echo(IcmpEchoReply, Id, Seq), Far, ours, PacketVerdict::OurReply, 32},
        {"header only", Echo(IcmpEchoReply, Id, Seq, 0), Far, ours, PacketVerdict::NotOurs},
        {"sequence 0", Echo(IcmpEchoReply, Id, 0), Far, Expect(Far, Id, 0), PacketVerdict::OurReply, 32},
        {"sequence 65535", Echo(IcmpEchoReply, Id, 65535), Far, Expect(Far, Id, 65535), PacketVerdict::OurReply, 32},
        {"other sequence", Echo(IcmpEchoReply, Id, Seq + 1), Far, ours, PacketVerdict::NotOurs},
        {"other identifier", Echo(IcmpEchoReply, Id - 1, Seq), Far, ours, PacketVerdict::NotOurs},
        {"other source", Echo(IcmpEchoReply, Id, Seq), Other, ours, PacketVerdict::NotOurs},
        {"a request", Echo(IcmpEchoRequest, Id, Seq), Far, ours, PacketVerdict::NotOurs},
        {"empty", {}, Far, ours, PacketVerdict::Malformed},
        {"7 bytes", Truncated(Echo(IcmpEchoReply, Id, Seq), 7), Far, ours, PacketVerdict::Malformed},
    };
    for (const PingCase& c : cases) {
        const PacketReading reading =
            ReadPingSocketPacket(c.message, false, IpAddress::FromV4(c.source), 117, c.expected);
        EXPECT_EQ(reading.verdict, c.verdict) << c.name;
        if (c.verdict == PacketVerdict::OurReply && reading.verdict == c.verdict) {
            EXPECT_EQ(reading.ttl, 117) << c.name;
            EXPECT_EQ(reading.data.size(), c.dataBytes) << c.name;
            // Pointer equality proves the data is a view into the caller's message, starting after
            // the 8-byte header, not a copy; the message must outlive the reading.
            EXPECT_EQ(reading.data.data(), c.message.data() + IcmpHeaderSize) << c.name;
        }
    }
}

// The reply rule both socket kinds share. Each row is one ICMP message: read from a ping socket as
// it is, and from a raw socket behind an IPv4 header; both readers must give the row's verdict.
struct RuleCase {
    // Each row is a bare ICMP message; the raw-socket side gets it behind an IPv4 header from Far.
    std::string name;
    Bytes message;
    bool cutShort;  // MSG_TRUNC: the datagram was longer than the buffer that read it
    PacketVerdict verdict;
};

// Rewrites the code byte and recomputes the checksum, so the only thing wrong with the message is
// its code.
Bytes WithCode(Bytes message, std::uint8_t code) {
    message[1] = code;
    // Zeroed first because the sum must not include the old checksum; without it the new value
    // would be wrong and the row would test the checksum instead of the code.
    message[2] = message[3] = 0;
    const std::uint16_t sum = InternetChecksum(message);
    message[2] = static_cast<std::uint8_t>(sum >> 8);
    message[3] = static_cast<std::uint8_t>(sum);
    return message;
}

// A cut-short datagram is Malformed even when its header matches, since the missing part cannot be
// checked. A non-zero echo reply code is Malformed even for another sequence, which shows it is
// judged before identifier and sequence.
TEST(ReplyRule, SameVerdictOnBothSocketKinds) {
    const EchoExpectation ours = Expect(Far, Id, Seq);
    const Bytes reply = Echo(IcmpEchoReply, Id, Seq);
    // 60000 data bytes plus 8 of header plus 20 of IP header stays under the 65535 the IPv4 total
    // length allows.
    const Bytes big = Echo(IcmpEchoReply, Id, Seq, 60000);
    const Bytes ourRequest = Ip(Near, Far, 64, Echo(IcmpEchoRequest, Id, Seq));
    // The last row is a reply that would be NotOurs if whole; cut short it is Malformed, so
    // truncation is judged before matching.
    const RuleCase cases[] = {
        {"whole reply", reply, false, PacketVerdict::OurReply},
        {"whole 60 kB reply", big, false, PacketVerdict::OurReply},
        {"reply cut short by the buffer", reply, true, PacketVerdict::Malformed},
        {"first 2 kB of a 60 kB reply", Truncated(big, 2048), true, PacketVerdict::Malformed},
        {"reply code 1", WithCode(reply, 1), false, PacketVerdict::Malformed},
        {"reply code 255", WithCode(reply, 255), false, PacketVerdict::Malformed},
        {"other reply with code 1", WithCode(Echo(IcmpEchoReply, Id, Seq + 1), 1), false, PacketVerdict::Malformed},
        {"other sequence cut short", Echo(IcmpEchoReply, Id, Seq + 1), true, PacketVerdict::Malformed},
    };
    for (const RuleCase& c : cases) {
        // The ping reader gets source Far and TTL 64 directly; the raw reader finds both in the
        // IPv4 header built around the same message.
        EXPECT_EQ(ReadPingSocketPacket(c.message, c.cutShort, IpAddress::FromV4(Far), 64, ours).verdict, c.verdict)
            << "ping: " << c.name;
        EXPECT_EQ(ReadRawPacket(Ip(Far, Near, 64, c.message), c.cutShort, ours).verdict, c.verdict)
            << "raw: " << c.name;
    }
    // On a raw socket an error about our request is refused too when cut short: what was cut
    // cannot be checked.
    const Bytes error = Ip(Other, Near, 64, Error(3, 1, ourRequest, 28));
    // Read whole, the error about our request is ours; the same bytes flagged cut short are
    // Malformed.
    EXPECT_EQ(ReadRawPacket(error, false, ours).verdict, PacketVerdict::OurError);
    EXPECT_EQ(ReadRawPacket(error, true, ours).verdict, PacketVerdict::Malformed);
}

// One row for ReadPingSocketError: the error's origin and ICMP type, the datagram it quotes, and
// the destination it names.
struct PingErrorCase {
    std::string name;
    ErrorOrigin origin;
    std::uint8_t type;
    Bytes offending;
    Ipv4Address destination;
    PacketVerdict verdict;
};

// On a ping socket the quoted datagram is the ICMP request without its IP header, so 8 quoted
// bytes are enough and 7 are Malformed. A local error carries nothing quoted and is judged by
// destination alone; origin Other is never ours.
TEST(ReadPingSocketError, Table) {
    const EchoExpectation ours = Expect(Far, Id, Seq);
    // No IP header here, unlike the raw tables: a ping socket's error hands over the quoted ICMP
    // bytes alone.
    const Bytes ourRequest = Echo(IcmpEchoRequest, Id, Seq);
    const PingErrorCase cases[] = {
        {"unreachable, our request", ErrorOrigin::Icmp, 3, ourRequest, Far, PacketVerdict::OurError},
        {"unreachable, first 8 bytes only", ErrorOrigin::Icmp, 3, Truncated(ourRequest, 8), Far,
         PacketVerdict::OurError},
        {"time exceeded, our request", ErrorOrigin::Icmp, 11, ourRequest, Far, PacketVerdict::OurError},
        {"parameter problem, our request", ErrorOrigin::Icmp, 12, ourRequest, Far, PacketVerdict::OurError},
        {"redirect, our request", ErrorOrigin::Icmp, 5, ourRequest, Far, PacketVerdict::NotOurs},
        {"unreachable, earlier request", ErrorOrigin::Icmp, 3, Echo(IcmpEchoRequest, Id, Seq - 1), Far,
         PacketVerdict::NotOurs},
        {"unreachable, sequence 65535 for 0", ErrorOrigin::Icmp, 3, Echo(IcmpEchoRequest, Id, 65535), Far,
         PacketVerdict::NotOurs},
        {"unreachable, other destination", ErrorOrigin::Icmp, 3, ourRequest, Other, PacketVerdict::NotOurs},
        {"unreachable, 7 bytes quoted", ErrorOrigin::Icmp, 3, Truncated(ourRequest, 7), Far, PacketVerdict::Malformed},
        {"local error, our destination", ErrorOrigin::Local, 0, {}, Far, PacketVerdict::OurError},
        {"local error, other destination", ErrorOrigin::Local, 0, {}, Other, PacketVerdict::NotOurs},
        {"other origin", ErrorOrigin::Other, 3, ourRequest, Far, PacketVerdict::NotOurs},
    };
    for (const PingErrorCase& c : cases) {
        // The code argument is 1 for every row; only the type decides whether an ICMP-origin error
        // can be ours.
        const PacketReading reading =
            ReadPingSocketError(c.origin, c.type, 1, c.offending, IpAddress::FromV4(c.destination), ours);
        EXPECT_EQ(reading.verdict, c.verdict) << c.name;
        if (c.verdict == PacketVerdict::OurError && reading.verdict == c.verdict) {
            // Only the type is compared, because the rows all pass the same code.
            EXPECT_EQ(reading.icmpType, c.type) << c.name;
        }
    }
}

// Every byte value is tried, so types 3, 4, 11 and 12 must be exactly the error set; redirect (5)
// and every other type must be rejected.
TEST(IsIcmpErrorType, OnlyTypesThatDropTheDatagram) {
    for (int type = 0; type < 256; ++type) {
        const bool expected = type == 3 || type == 4 || type == 11 || type == 12;
        EXPECT_EQ(IsIcmpErrorType(static_cast<std::uint8_t>(type)), expected) << type;
    }
}

// ---- ICMPv6 ---------------------------------------------------------------------------------------

IpAddress V6(std::uint8_t last, std::uint32_t scope = 0) {
    // Addresses that differ only in the last byte, with an optional scope id for link-local zones.
    return IpAddress::FromV6({0xfd, 0x00, 0x00, 0x77, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, last}, scope);
}

const IpAddress Far6 = V6(2);
const IpAddress Near6 = V6(1);
const IpAddress Other6 = V6(4);

// An IPv6 header (no extension headers) before `payload`, as an ICMPv6 error quotes it.
Bytes Ip6(const IpAddress& source, const IpAddress& destination, const Bytes& payload, std::uint8_t next = 58) {
    // ICMPv6 errors quote the offending IPv6 datagram, so these rows need its fixed 40-byte header
    // in front of the echo request.
    Bytes p(Ipv6HeaderSize + payload.size(), 0);
    // Version 6 in the high nibble; traffic class and flow label stay zero.
    p[0] = 0x60;
    // The payload length field counts only what follows the fixed header, unlike IPv4's total
    // length.
    p[4] = static_cast<std::uint8_t>(payload.size() >> 8);
    p[5] = static_cast<std::uint8_t>(payload.size());
    // Next header 58 marks ICMPv6; the UDP row passes 17 instead.
    p[6] = next;
    // Hop limit 64; bytes 8 to 23 then hold the source and 24 to 39 the destination.
    p[7] = 64;
    std::copy(source.bytes.begin(), source.bytes.end(), p.begin() + 8);
    std::copy(destination.bytes.begin(), destination.bytes.end(), p.begin() + 24);
    std::copy(payload.begin(), payload.end(), p.begin() + static_cast<std::ptrdiff_t>(Ipv6HeaderSize));
    return p;
}

// A raw ICMPv6 socket delivers the message without an IP header, so the source and hop limit
// arrive beside it.
struct Raw6Case {
    std::string name;
    Bytes message;
    IpAddress source;
    PacketVerdict verdict;
    std::size_t dataBytes = 0;  // OurReply
};

// The ICMPv6 checksum is the kernel's to check (it covers the addresses); the readers never look
// at it, so these messages carry whatever Icmp() put there.
TEST(ReadRaw6Packet, Table) {
    // Expectation on Far6 with scope 0; a reply from Far6 carrying scope 7 still matches, per the
    // zone row.
    const EchoExpectation ours{Far6, Id, Seq};
    // The quoted request with its IPv6 header, so quoting 48 bytes is header plus 8 ICMPv6 bytes
    // and 47 falls one short.
    const Bytes ourRequest = Ip6(Near6, Far6, Echo(Icmp6EchoRequest, Id, Seq));
    const Raw6Case cases[] = {
        {"our reply", Echo(Icmp6EchoReply, Id, Seq), Far6, PacketVerdict::OurReply, 32},
        {"our reply from the zone we sent on", Echo(Icmp6EchoReply, Id, Seq), V6(2, 7), PacketVerdict::OurReply, 32},
        {"our header with no data", Echo(Icmp6EchoReply, Id, Seq, 0), Far6, PacketVerdict::NotOurs},
        {"other identifier", Echo(Icmp6EchoReply, Id + 1, Seq), Far6, PacketVerdict::NotOurs},
        {"earlier sequence", Echo(Icmp6EchoReply, Id, Seq - 1), Far6, PacketVerdict::NotOurs},
        {"other source", Echo(Icmp6EchoReply, Id, Seq), Other6, PacketVerdict::NotOurs},
        {"an IPv4 echo reply type", Echo(IcmpEchoReply, Id, Seq), Far6, PacketVerdict::NotOurs},
        {"own request seen on loopback", Echo(Icmp6EchoRequest, Id, Seq), Far6, PacketVerdict::NotOurs},
        {"reply code 1", Icmp(Icmp6EchoReply, 1, Id, Seq, Bytes(32)), Far6, PacketVerdict::Malformed},
        {"neighbour solicitation", Icmp(135, 0, 0, 0, Bytes(16)), Far6, PacketVerdict::NotOurs},
        {"unreachable about our request", Icmp(1, 3, 0, 0, ourRequest), Other6, PacketVerdict::OurError},
        {"packet too big about our request", Icmp(2, 0, 0, 1280, ourRequest), Other6, PacketVerdict::OurError},
        {"time exceeded about our request", Icmp(3, 0, 0, 0, ourRequest), Other6, PacketVerdict::OurError},
        {"parameter problem about our request", Icmp(4, 0, 0, 0, ourRequest), Other6, PacketVerdict::OurError},
        {"unreachable quoting 8 bytes of it", Icmp(1, 3, 0, 0, Truncated(ourRequest, 48)), Other6,
         PacketVerdict::OurError},
        {"unreachable about another's request", Icmp(1, 3, 0, 0, Ip6(Near6, Far6, Echo(Icmp6EchoRequest, Id + 1, Seq))),
         Other6, PacketVerdict::NotOurs},
        {"unreachable about a request elsewhere", Icmp(1, 3, 0, 0, Ip6(Near6, Other6, Echo(Icmp6EchoRequest, Id, Seq))),
         Other6, PacketVerdict::NotOurs},
        {"unreachable about a udp datagram", Icmp(1, 4, 0, 0, Ip6(Near6, Far6, Bytes(8), 17)), Other6,
         PacketVerdict::NotOurs},
        {"unreachable quoting an IPv4 request", Icmp(1, 3, 0, 0, Ip(Near, Far, 64, Echo(IcmpEchoRequest, Id, Seq))),
         Other6, PacketVerdict::Malformed},
        {"unreachable quoting 7 bytes of it", Icmp(1, 3, 0, 0, Truncated(ourRequest, 47)), Other6,
         PacketVerdict::Malformed},
        {"empty", {}, Far6, PacketVerdict::Malformed},
        {"7 bytes", Truncated(Echo(Icmp6EchoReply, Id, Seq), 7), Far6, PacketVerdict::Malformed},
    };
    for (const Raw6Case& c : cases) {
        // The 61 passed in is the hop limit the reading reports for a reply.
        const PacketReading reading = ReadRaw6Packet(c.message, false, c.source, 61, ours);
        EXPECT_EQ(reading.verdict, c.verdict) << c.name;
        if (c.verdict == PacketVerdict::OurReply && reading.verdict == c.verdict) {
            EXPECT_EQ(reading.ttl, 61) << c.name;
            EXPECT_EQ(reading.data.size(), c.dataBytes) << c.name;
        }
        if (c.verdict == PacketVerdict::OurError && reading.verdict == c.verdict) {
            // On ICMPv6 the message starts with type and code directly, with no IP header to skip.
            EXPECT_EQ(reading.icmpType, c.message[0]) << c.name;
            EXPECT_EQ(reading.icmpCode, c.message[1]) << c.name;
        }
        // The same message cut short by the buffer is never ours.
        EXPECT_EQ(ReadRaw6Packet(c.message, true, c.source, 61, ours).verdict, PacketVerdict::Malformed) << c.name;
    }
}

// The reply rule on both ICMPv6 socket kinds: the ping socket's reader and the raw one agree.
TEST(ReplyRule, SameVerdictOnBothIcmp6SocketKinds) {
    // Far6 is both the source and the expected address, so only the message itself decides each
    // row.
    const EchoExpectation ours{Far6, Id, Seq};
    const Bytes reply = Echo(Icmp6EchoReply, Id, Seq);
    const RuleCase cases[] = {
        {"whole reply", reply, false, PacketVerdict::OurReply},
        {"whole 60 kB reply", Echo(Icmp6EchoReply, Id, Seq, 60000), false, PacketVerdict::OurReply},
        {"reply cut short by the buffer", reply, true, PacketVerdict::Malformed},
        {"reply code 1", WithCode(reply, 1), false, PacketVerdict::Malformed},
        {"reply code 255", WithCode(reply, 255), false, PacketVerdict::Malformed},
        {"other sequence", Echo(Icmp6EchoReply, Id, Seq + 1), false, PacketVerdict::NotOurs},
        {"a request", Echo(Icmp6EchoRequest, Id, Seq), false, PacketVerdict::NotOurs},
    };
    for (const RuleCase& c : cases) {
        // Passing Far6 as the source lets the same ping reader take IPv6 messages; the family
        // comes from the address.
        EXPECT_EQ(ReadPingSocketPacket(c.message, c.cutShort, Far6, 64, ours).verdict, c.verdict) << "ping: " << c.name;
        EXPECT_EQ(ReadRaw6Packet(c.message, c.cutShort, Far6, 64, ours).verdict, c.verdict) << "raw: " << c.name;
    }
    // An IPv4 expectation never takes an ICMPv6 packet, nor the other way round.
    EXPECT_EQ(ReadRaw6Packet(reply, false, Far6, 64, Expect(Far, Id, Seq)).verdict, PacketVerdict::Malformed);
    EXPECT_EQ(ReadRawPacket(Ip(Far, Near, 64, Echo(IcmpEchoReply, Id, Seq)), false, ours).verdict,
              PacketVerdict::Malformed);
    // The ping reader sees only the ICMP type, 0 here, which is no ICMPv6 reply, so the mismatch
    // gives NotOurs where the raw readers give Malformed.
    EXPECT_EQ(ReadPingSocketPacket(Echo(IcmpEchoReply, Id, Seq), false, Far6, 64, ours).verdict,
              PacketVerdict::NotOurs);
}

// How much data a reply must carry to be ours, on both families and every reader: at least the
// 32 bytes the request carried. The data's content is not compared (the rows carry other bytes
// than a request would); a longer reply's data is handed on whole.
TEST(ReplyRule, FewerDataBytesThanSentIsNotOurs) {
    // One row per data length; the verdict must be the same on all four readers.
    struct Case {
        std::size_t dataBytes;
        PacketVerdict verdict;
    };
    const Case cases[] = {
        {0, PacketVerdict::NotOurs},   {1, PacketVerdict::NotOurs},   {31, PacketVerdict::NotOurs},
        {32, PacketVerdict::OurReply}, {33, PacketVerdict::OurReply}, {1000, PacketVerdict::OurReply},
    };
    const EchoExpectation ours4 = Expect(Far, Id, Seq);
    const EchoExpectation ours6{Far6, Id, Seq};
    for (const Case& c : cases) {
        // Each length is built for both families, with the IPv4 one also wrapped for the raw
        // reader.
        const Bytes reply4 = Echo(IcmpEchoReply, Id, Seq, c.dataBytes);
        const Bytes packet4 = Ip(Far, Near, 64, reply4);
        const Bytes reply6 = Echo(Icmp6EchoReply, Id, Seq, c.dataBytes);
        // Each reading is paired with a label naming its reader so a failure names which one
        // disagreed.
        const std::pair<const char*, PacketReading> readings[] = {
            {"IPv4 ping socket", ReadPingSocketPacket(reply4, false, IpAddress::FromV4(Far), 64, ours4)},
            {"IPv4 raw socket", ReadRawPacket(packet4, false, ours4)},
            {"IPv6 ping socket", ReadPingSocketPacket(reply6, false, Far6, 64, ours6)},
            {"IPv6 raw socket", ReadRaw6Packet(reply6, false, Far6, 64, ours6)},
        };
        for (const auto& [reader, reading] : readings) {
            EXPECT_EQ(reading.verdict, c.verdict) << reader << ", " << c.dataBytes << " data bytes";
            if (reading.verdict == PacketVerdict::OurReply) {
                // A reply with more than 32 data bytes hands on all of them, e.g. 1000 gives a
                // view of 1000.
                EXPECT_EQ(reading.data.size(), c.dataBytes) << reader << ", " << c.dataBytes << " data bytes";
            }
        }
    }
}

// ICMPv6 errors are types 1 to 4, so the IPv4 unreachable type shifted by 128 and redirect (137)
// are NotOurs. An IPv4 echo request quoted, or an IPv4 destination, is NotOurs too; a local error
// to Far6 in zone 3 still matches.
TEST(ReadPingSocketError, Icmp6Table) {
    const EchoExpectation ours{Far6, Id, Seq};
    const Bytes ourRequest = Echo(Icmp6EchoRequest, Id, Seq);
    struct Case {
        std::string name;
        ErrorOrigin origin;
        std::uint8_t type;
        Bytes offending;
        IpAddress destination;
        PacketVerdict verdict;
    };
    const Case cases[] = {
        {"unreachable, our request", ErrorOrigin::Icmp, 1, ourRequest, Far6, PacketVerdict::OurError},
        {"packet too big, our request", ErrorOrigin::Icmp, 2, ourRequest, Far6, PacketVerdict::OurError},
        {"time exceeded, our request", ErrorOrigin::Icmp, 3, ourRequest, Far6, PacketVerdict::OurError},
        {"parameter problem, our request", ErrorOrigin::Icmp, 4, ourRequest, Far6, PacketVerdict::OurError},
        {"IPv4 unreachable type, our request", ErrorOrigin::Icmp, 3 + 128, ourRequest, Far6, PacketVerdict::NotOurs},
        {"redirect, our request", ErrorOrigin::Icmp, 137, ourRequest, Far6, PacketVerdict::NotOurs},
        {"unreachable, an IPv4 request", ErrorOrigin::Icmp, 1, Echo(IcmpEchoRequest, Id, Seq), Far6,
         PacketVerdict::NotOurs},
        {"unreachable, earlier request", ErrorOrigin::Icmp, 1, Echo(Icmp6EchoRequest, Id, Seq - 1), Far6,
         PacketVerdict::NotOurs},
        {"unreachable, other destination", ErrorOrigin::Icmp, 1, ourRequest, Other6, PacketVerdict::NotOurs},
        {"unreachable, IPv4 destination", ErrorOrigin::Icmp, 1, ourRequest, IpAddress::FromV4(Far),
         PacketVerdict::NotOurs},
        {"unreachable, 7 bytes quoted", ErrorOrigin::Icmp, 1, Truncated(ourRequest, 7), Far6, PacketVerdict::Malformed},
        {"local error, our destination", ErrorOrigin::Local, 0, {}, Far6, PacketVerdict::OurError},
        {"local error, our destination in a zone", ErrorOrigin::Local, 0, {}, V6(2, 3), PacketVerdict::OurError},
        {"other origin", ErrorOrigin::Other, 1, ourRequest, Far6, PacketVerdict::NotOurs},
    };
    for (const Case& c : cases) {
        // The code argument is 0 for each row, so only the type and the quote decide.
        EXPECT_EQ(ReadPingSocketError(c.origin, c.type, 0, c.offending, c.destination, ours).verdict, c.verdict)
            << c.name;
    }
}

// Types 1 to 4 are the only ICMPv6 types accepted as errors out of all 256, which rules out the
// informational types from 128 up.
TEST(IsIcmp6ErrorType, OnlyTypesThatDropTheDatagram) {
    for (int type = 0; type < 256; ++type) {
        EXPECT_EQ(IsIcmp6ErrorType(static_cast<std::uint8_t>(type)), type >= 1 && type <= 4) << type;
    }
}

// The ICMPv6 request keeps IPv4's header layout but with type 128 and the checksum left at zero.
TEST(BuildEcho6Request, LaysOutTypeIdentifierSequenceAndData) {
    std::array<std::uint8_t, EchoDataSize> data{};
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 3);
    // Identifier and sequence with distinct high and low bytes, so byte order shows.
    const EchoRequestPacket packet = BuildEcho6Request(0xbeef, 0x0102, data);
    EXPECT_EQ(packet[0], 128);
    EXPECT_EQ(packet[1], 0);
    EXPECT_EQ(packet[2] << 8 | packet[3], 0) << "the kernel fills in the ICMPv6 checksum";
    EXPECT_EQ(packet[4] << 8 | packet[5], 0xbeef);
    EXPECT_EQ(packet[6] << 8 | packet[7], 0x0102);
    // As with IPv4, the data follows the 8-byte header unchanged.
    EXPECT_TRUE(std::equal(data.begin(), data.end(), packet.begin() + IcmpHeaderSize));
}

}  // namespace
}  // namespace kestrun
