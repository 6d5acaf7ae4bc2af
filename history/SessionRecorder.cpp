/*
 * Turns session events into history records, either in a HistoryStore (SessionRecorder) or in
 * HistoryFiles (FileSessionRecorder). Each recorder keeps at most one open session and visits the
 * event variant. A start, or a request for a host other than the open session's, closes that
 * session and opens a new one. A request appends its sample, built by SampleOf. A failed look-up
 * closes the session and is recorded on its own, and an end just closes it.
 */
#include "history/SessionRecorder.h"

#include <chrono>
#include <type_traits>

namespace kestrun::history {
namespace {

// Milliseconds of the steady clock since its own epoch; only differences between such values mean
// anything.
std::int64_t SteadyMs(const EventTime& t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.steady.time_since_epoch()).count();
}

}  // namespace

Sample SampleOf(const RequestDone& e) {
    Sample s;
    s.wallMs = e.sent.wallMs;
    s.steadyMs = SteadyMs(e.sent);
    // Every outcome other than Reply is kept as Timeout, and an unanswered request gets 0 for both
    // round trip and TTL.
    s.outcome = e.outcome == RequestOutcome::Reply ? Outcome::Reply : Outcome::Timeout;
    s.rttMs = e.outcome == RequestOutcome::Reply ? e.roundTripMs : 0;
    s.ttl = e.outcome == RequestOutcome::Reply ? e.ttl : 0;
    return s;
}

void SessionRecorder::Record(const SessionEvent& event) {
    std::visit(
        [this](const auto& e) {
            using Event = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<Event, SessionStarted>) {
                // A start while a session is still open closes the old one at the new start's wall
                // time, so the old session ends where the new one begins.
                if (session_) store_.EndSession(*session_, e.time.wallMs);
                session_ = store_.BeginSession(e.host, AddressText(e.address), e.time.wallMs);
                sessionHost_ = e.host;
            } else if constexpr (std::is_same_v<Event, RequestDone>) {
                // Each request names its host and address, so one that comes without its session's
                // start (the recorder joined late) still lands in a session of the right host.
                if (!session_ || sessionHost_ != e.host) {
                    if (session_) store_.EndSession(*session_, e.sent.wallMs);
                    session_ = store_.BeginSession(e.host, AddressText(e.address), e.sent.wallMs);
                    sessionHost_ = e.host;
                }
                store_.Append(*session_, SampleOf(e));
            } else if constexpr (std::is_same_v<Event, LookupFailed>) {
                // After a failed look-up no session is open, so the next request of any host opens
                // a fresh one.
                if (session_) store_.EndSession(*session_, e.time.wallMs);
                session_.reset();
                store_.AppendLookupFailure(e.host, e.time.wallMs, SteadyMs(e.time));
            } else if constexpr (std::is_same_v<Event, SessionEnded>) {
                if (session_) store_.EndSession(*session_, e.time.wallMs);
                session_.reset();
            }
        },
        event);
}

void FileSessionRecorder::Record(const SessionEvent& event) {
    std::visit(
        [this](const auto& e) {
            using Event = std::decay_t<decltype(e)>;
            // Closes and forgets the open series. Every branch except a request for the open host
            // goes through it, so at most one series is ever open.
            auto end = [this](std::int64_t wallMs) {
                if (session_) files_.EndSession(*session_, wallMs);
                session_.reset();
            };
            if constexpr (std::is_same_v<Event, SessionStarted>) {
                end(e.time.wallMs);
                session_ = segment::SeriesKey{e.host, 0, {}};
                files_.BeginSession(*session_, AddressText(e.address), e.time.wallMs, SteadyMs(e.time));
            } else if constexpr (std::is_same_v<Event, RequestDone>) {
                // The key itself carries the host, so no separate host field is kept here.
                if (!session_ || session_->host != e.host) {
                    end(e.sent.wallMs);
                    session_ = segment::SeriesKey{e.host, 0, {}};
                    files_.BeginSession(*session_, AddressText(e.address), e.sent.wallMs, SteadyMs(e.sent));
                }
                files_.Append(*session_, SampleOf(e));
            } else if constexpr (std::is_same_v<Event, LookupFailed>) {
                end(e.time.wallMs);
                // The failure is filed under the host's hop-0 key while no session is left open.
                files_.LookupFailure(segment::SeriesKey{e.host, 0, {}}, e.time.wallMs, SteadyMs(e.time));
            } else if constexpr (std::is_same_v<Event, SessionEnded>) {
                end(e.time.wallMs);
            }
        },
        event);
}

}  // namespace kestrun::history
