/*
 * Answers the timeline's queries about a history store. Buckets and extent are asked of the store
 * each time. Outages, host names and session starts are copied from the last snapshot by Update
 * and filtered here.
 */
#include "shell/historyview/StoreTimelineSource.h"

#include <algorithm>

namespace kestrun {

void StoreTimelineSource::Update(const history::HistorySnapshot& snapshot) {
    outages_ = snapshot.all.outages;
    hosts_ = snapshot.hosts;
    startsHost_ = snapshot.host;
    starts_ = snapshot.sessionStarts;
}

std::vector<history::Bucket> StoreTimelineSource::Buckets(WallMs from, WallMs to, int count,
                                                          const std::string& host) const {
    const history::HostFilter filter = history::HostFilterOf(store_, host);
    std::vector<history::Bucket> out;
    // A filter index at or past the store's host count names no stored host, so the query is
    // skipped. The resize then pads to count empty buckets, or to none for a negative count.
    if (count > 0 && !(filter && *filter >= store_.HostCount())) out = store_.Buckets(filter, {from, to}, count);
    out.resize(static_cast<std::size_t>(std::max(count, 0)));
    return out;
}

std::vector<history::Outage> StoreTimelineSource::Outages(WallMs from, WallMs to, const std::string& host, int) const {
    std::vector<history::Outage> out;
    for (const history::Outage& o : outages_) {
        if (o.endMs <= from || o.startMs >= to) continue;
        // An outage's host is an index into the snapshot's host names. An index out of range never
        // matches a named host.
        if (!host.empty() && (o.host >= hosts_.size() || hosts_[o.host] != host)) continue;
        out.push_back(o);
    }
    return out;
}

std::vector<WallMs> StoreTimelineSource::SessionStarts(WallMs from, WallMs to, int count, const std::string&) const {
    // One binary search per slice: a run of short looped sessions costs the same as a few long ones.
    std::vector<WallMs> out;
    if (count <= 0 || to <= from) return out;
    auto at = std::lower_bound(starts_.begin(), starts_.end(), from);
    for (int i = 0; i < count && at != starts_.end() && *at < to; ++i) {
        // Example: from 0, to 100, count 4 gives slice ends 25, 50, 75 and 100. A first start at
        // 30 is skipped in slice 0 and taken in slice 1. The search then jumps to the first start
        // at or past 50.
        const WallMs sliceEnd = from + (to - from) * (i + 1) / count;
        if (*at >= sliceEnd) continue;
        out.push_back(*at);
        at = std::lower_bound(at, starts_.end(), sliceEnd);
    }
    return out;
}

std::optional<std::pair<WallMs, WallMs>> StoreTimelineSource::Extent(const std::string& host) const {
    const history::HostFilter filter = history::HostFilterOf(store_, host);
    if (filter && *filter >= store_.HostCount()) return std::nullopt;
    const auto extent = store_.Extent(filter);
    if (!extent) return std::nullopt;
    return std::make_pair(extent->from, extent->to);
}

}  // namespace kestrun
