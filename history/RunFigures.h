#pragma once

// The whole run's figures (counts, loss, round-trip percentiles, jitter, outages, downtime,
// availability) of every host together and of each host, kept up to date as samples are appended.
// Each update reads only the samples stored since the one before, and taking the figures costs the
// same at any length of run (a count per whole millisecond of round trip gives exact percentiles):
// the history window's rounds then cost no more at ten million samples than at ten thousand. The
// figures are those HistoryStore::Stats(host, whole run, threshold) finds by walking the run.

#include <cstdint>
#include <memory>
#include <vector>

#include "common/OutageThreshold.h"
#include "history/HistoryStore.h"
#include "history/Statistics.h"

namespace kestrun::history {

class RunFigures {
public:
    explicit RunFigures(int threshold = kDefaultOutageThreshold);

    // Reads what `store` has gained since the last update (any thread that is the only one to use
    // this object; the store may be appended to meanwhile). One object follows one store; another
    // threshold starts the figures anew from the first sample.
    void Update(const HistoryStore& store, int threshold);

    // The figures of `host` (every host: nullopt; an id the store does not know gives empty figures).
    Statistics Of(HostFilter host) const;

    int Threshold() const { return threshold_; }

private:
    struct HostFigures {
        std::unique_ptr<StatisticsBuilder> builder;
        std::uint64_t read = 0;     // samples of the host read so far
        std::uint64_t session = 0;  // the session of the last sample read
    };

    int threshold_;
    std::unique_ptr<StatisticsBuilder> all_;
    std::vector<HostFigures> hosts_;  // by host id
};

}  // namespace kestrun::history
