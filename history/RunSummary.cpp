#include "history/RunSummary.h"
#include "history/SessionRecorder.h"

#include <algorithm>
#include <type_traits>
#include <variant>

namespace kestrun::history {

RunSummary::RunSummary(int threshold) : builder_(TimeRange{}, threshold) {}

std::uint32_t RunSummary::HostId(std::string_view host) {
    auto it = hostIds_.find(host);
    if (it != hostIds_.end()) return it->second;
    const auto id = static_cast<std::uint32_t>(hosts_.size());
    hosts_.emplace_back(host);
    hostIds_.emplace(std::string(host), id);
    return id;
}

// Every session gets a number of its own: round trips pair for the jitter only within one.
void RunSummary::BeginSession(std::string_view host) {
    sessionHost_ = HostId(host);
    ++session_;
    inSession_ = true;
}

void RunSummary::Add(std::uint32_t host, Sample sample) {
    // As the store keeps a host's samples: never earlier than the one before (a wall clock set
    // back), round trips within what it packs, none for a request without a reply.
    HostState& state = hostStates_[host];
    if (state.any) sample.wallMs = std::max(sample.wallMs, state.lastWallMs);
    state.any = true;
    state.lastWallMs = sample.wallMs;
    sample.rttMs = sample.outcome == Outcome::Reply ? std::clamp<std::int32_t>(sample.rttMs, 0, 0xFFFE) : 0;
    builder_.Add(host, session_, sample);
}

void RunSummary::Record(const SessionEvent& event) {
    std::visit(
        [this](const auto& e) {
            using Event = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<Event, SessionStarted>) {
                BeginSession(e.host);
            } else if constexpr (std::is_same_v<Event, RequestDone>) {
                // A request that comes without its session's start still lands in a session of
                // its own host.
                if (!inSession_ || hosts_[sessionHost_] != e.host) BeginSession(e.host);
                Add(sessionHost_, SampleOf(e));
            } else if constexpr (std::is_same_v<Event, LookupFailed>) {
                // A failed look-up is a session of its own with its one sample.
                BeginSession(e.host);
                inSession_ = false;
                Sample sample;
                sample.wallMs = e.time.wallMs;
                sample.outcome = Outcome::NotFound;
                Add(sessionHost_, sample);
            } else if constexpr (std::is_same_v<Event, SessionEnded>) {
                inSession_ = false;
            }
        },
        event);
}

Statistics RunSummary::Stats() { return builder_.Finish(); }

}  // namespace kestrun::history
