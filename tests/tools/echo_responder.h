#pragma once

// A stand-in for a far host: answers ICMP or ICMPv6 echo requests from a raw socket in the way a
// test needs. Run it where the kernel's own answers are off (net.ipv4.icmp_echo_ignore_all=1 or
// net.ipv6.icmp.echo_ignore_all=1), in a network namespace that the test or benchmark made.

#include <chrono>

namespace kestrun::test_support {

enum class ResponderMode {
    Echo,         // an echo reply with the request's identifier, sequence number and data
    ChangedData,  // an echo reply whose data bytes are each the request's plus 1
    Junk,         // only replies that are not the requester's: wrong sequence, wrong identifier,
                  // repeated every `delay` after the request until the next request or the stop
    Unreachable,  // a destination unreachable error embedding the request
    // Forgeries, each sent at once on the request's arrival and followed after `delay` by the
    // true echo reply: a reader that takes the forgery for the reply ends the wait too early.
    ForgedCode,      // an echo reply with code 1 (checksum right)
    ForgedChecksum,  // an echo reply with a wrong checksum
    Oversized,       // an echo reply with the request's header and 60000 bytes of data
    NoData,          // an echo reply with the request's header and no data
    ShortData,       // an echo reply with the request's header and the first 31 of its 32 data bytes
};

struct ResponderOptions {
    ResponderMode mode = ResponderMode::Echo;
    std::chrono::milliseconds delay{0};  // from the request's arrival to the answer
};

// Opens a raw ICMP (or, with `ipv6`, ICMPv6) socket that sees only echo requests, in the calling
// thread's network namespace; -1 and errno on failure.
int OpenResponderSocket(bool ipv6 = false);

// Serves requests arriving on `rawFd` until `stopFd` becomes readable. Returns the number of
// requests answered.
int RunResponder(int rawFd, int stopFd, const ResponderOptions& options);

}  // namespace kestrun::test_support
