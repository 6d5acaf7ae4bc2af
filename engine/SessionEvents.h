#pragma once

// What a ping session reports about itself as data, in the order it happens, beside the transcript
// lines that describe the same things in words. These events are the one place where the result of
// a request exists as data: the tray colours itself from them, the headless front-end counts its
// replies from them, and a history of samples is built from the request and failed look-up events.
//
// A session that reaches its echo requests gives SessionStarted, one RequestDone per request, then
// SessionEnded. A failed look-up gives LookupFailed and nothing more (the retry starts a new
// session). A session that fails before its start (the echo service cannot be opened, or the log
// write of the header line fails) gives SessionEnded with EndReason::Failure alone. A worker that is
// hard-stopped gives nothing further: its ticket has ended, and whatever it still hands out is
// dropped.

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>

#include "engine/IpAddress.h"

namespace kestrun {

// A moment on both clocks: the wall clock for people and files, the steady clock for intervals
// that a change of the system time must not bend.
struct EventTime {
    std::int64_t wallMs = 0;  // milliseconds since 1970-01-01 00:00 UTC
    std::chrono::steady_clock::time_point steady{};

    static EventTime Now();
    bool operator==(const EventTime&) const = default;
};

// A request's outcome. NoReply covers a time-out, an ICMP error answer and a failed send.
enum class RequestOutcome : std::uint8_t { Reply, NoReply };

// How a session that got past its look-up ended: it sent all the requests of its count, pinging
// was switched off (the stop of "Ping", or unticking it during a session without a count), or an
// error ended it (the echo service could not be opened, a log write failed).
enum class EndReason : std::uint8_t { Count, Stop, Failure };

// The host was found: the header line has been written and the requests follow.
struct SessionStarted {
    std::string host;   // the host text as pinged (the looped host, where looping chose one)
    IpAddress address;  // what the look-up gave
    EventTime time;
    bool operator==(const SessionStarted&) const = default;
};

// One echo request, written once its reply or no-reply line is in the transcript.
struct RequestDone {
    std::int32_t number = 0;  // 1 for the session's first request: PingSent after it
    EventTime sent;           // when the request went out
    RequestOutcome outcome = RequestOutcome::NoReply;
    std::int32_t roundTripMs = 0;  // whole milliseconds; 0 unless a reply
    std::uint8_t ttl = 0;          // TTL of the reply; 0 unless a reply
    std::string host;              // as in the session's SessionStarted, so one event is a whole sample
    IpAddress address;
    bool operator==(const RequestDone&) const = default;
};

// The look-up found no address (or failed): the failure line has been written.
struct LookupFailed {
    std::string host;
    EventTime time;
    bool operator==(const LookupFailed&) const = default;
};

// The session's body has ended; the end handler follows.
struct SessionEnded {
    EventTime time;
    EndReason reason = EndReason::Count;
    bool operator==(const SessionEnded&) const = default;
};

using SessionEvent = std::variant<SessionStarted, RequestDone, LookupFailed, SessionEnded>;

}  // namespace kestrun
