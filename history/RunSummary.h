#pragma once

// The statistics and outage ledger of a whole run, kept up to date as the session's events come,
// without keeping the samples: a program that pings for months (kestrun-cli with its summary) holds
// one round-trip count array, a little state per host and one entry per outage, however long it
// runs. The figures are those HistoryStore::Stats gives for the same events recorded by a
// SessionRecorder over the whole time axis: the same host numbering, sessions, send-time order
// per host and round-trip range as the store keeps them.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "engine/SessionEvents.h"
#include "history/ReportFormat.h"
#include "history/Statistics.h"

namespace kestrun::history {

class RunSummary {
public:
    explicit RunSummary(int threshold);
    RunSummary(const RunSummary&) = delete;
    RunSummary& operator=(const RunSummary&) = delete;

    // An event of the current session (the owner serialises every call).
    void Record(const SessionEvent& event);

    // The figures of everything recorded so far; open runs of losses are open outages. Recording
    // may go on afterwards.
    Statistics Stats();
    // Host names by id, in the order the hosts were first seen.
    const HostNames& Hosts() const { return hosts_; }

private:
    struct HostState {
        bool any = false;
        std::int64_t lastWallMs = 0;
    };

    std::uint32_t HostId(std::string_view host);
    void BeginSession(std::string_view host);
    void Add(std::uint32_t host, Sample sample);

    StatisticsBuilder builder_;
    HostNames hosts_;
    std::map<std::string, std::uint32_t, std::less<>> hostIds_;
    std::map<std::uint32_t, HostState> hostStates_;
    std::uint64_t session_ = 0;  // sessions begun; the current one's number
    bool inSession_ = false;
    std::uint32_t sessionHost_ = 0;
};

}  // namespace kestrun::history
