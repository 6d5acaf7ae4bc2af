#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "history/HistorySnapshot.h"
#include "history/HistoryStore.h"
#include "shell/historyview/TimelineSource.h"

namespace kestrun {

// The timeline's view of a store: buckets straight from the store's bucket query; outages and
// session starts from the last snapshot (kept sorted, so a repaint only looks up the ones in view).
class StoreTimelineSource final : public TimelineSource {
public:
    explicit StoreTimelineSource(const history::HistoryStore& store) : store_(store) {}

    // Takes the outages and session starts of a new snapshot.
    void Update(const history::HistorySnapshot& snapshot);

    std::vector<history::Bucket> Buckets(WallMs from, WallMs to, int count, const std::string& host) const override;
    std::vector<history::Outage> Outages(WallMs from, WallMs to, const std::string& host, int threshold) const override;
    std::vector<WallMs> SessionStarts(WallMs from, WallMs to, int count, const std::string& host) const override;
    std::optional<std::pair<WallMs, WallMs>> Extent(const std::string& host) const override;

private:
    const history::HistoryStore& store_;
    std::vector<history::Outage> outages_;
    std::vector<std::string> hosts_;
    std::string startsHost_;
    std::vector<WallMs> starts_;
};

}  // namespace kestrun
