#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/HistoryStore.h"
#include "history/Sample.h"
#include "history/Statistics.h"

namespace kestrun {

// The time axis of the history window is the history's.
using history::WallMs;

// What the timeline reads. Every call is answered from summaries the store keeps, so its cost
// follows the number of buckets or outages asked for, never the samples the range covers. An empty
// host means every host.
class TimelineSource {
public:
    virtual ~TimelineSource() = default;
    // `count` equal slices of [from, to), oldest first; always `count` entries.
    virtual std::vector<history::Bucket> Buckets(WallMs from, WallMs to, int count, const std::string& host) const = 0;
    // The outages that overlap [from, to) at the given threshold, oldest first.
    virtual std::vector<history::Outage> Outages(WallMs from, WallMs to, const std::string& host,
                                                 int threshold) const = 0;
    // Start times of the sessions that begin inside [from, to), at most one in each of `count` equal
    // slices of it (the first there), oldest first.
    virtual std::vector<WallMs> SessionStarts(WallMs from, WallMs to, int count, const std::string& host) const = 0;
    // From the first sample's send time to the last one's end; nothing while there are no samples.
    virtual std::optional<std::pair<WallMs, WallMs>> Extent(const std::string& host) const = 0;
};

}  // namespace kestrun
