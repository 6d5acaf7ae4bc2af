#pragma once

// The outages of one host over its whole run, kept up to date as its samples are appended. Each
// update reads only the samples stored since the one before, so following a run of months costs no
// more than following one of minutes. The outages are those HistoryStore::Stats(host, whole run,
// threshold) finds.

#include <cstdint>
#include <vector>

#include "history/HistoryStore.h"
#include "history/Statistics.h"

namespace kestrun::history {

class RunOutages {
public:
    RunOutages(std::uint32_t host, int threshold) : host_(host), threshold_(threshold), tracker_(host, threshold, {}) {}

    // Reads what the store has gained for the host since the last update (any thread that is the
    // only one to use this object; the store may be appended to meanwhile).
    void Update(const HistoryStore& store);
    // In start order; a run of losses still going that reached the threshold is the last, open.
    std::vector<Outage> Outages() const;

    std::uint32_t Host() const { return host_; }
    int Threshold() const { return threshold_; }

private:
    std::uint32_t host_;
    int threshold_;
    OutageTracker tracker_;
    std::uint64_t read_ = 0;
};

}  // namespace kestrun::history
