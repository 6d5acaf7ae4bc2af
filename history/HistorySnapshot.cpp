#include "history/HistorySnapshot.h"

#include <algorithm>
#include <limits>

namespace kestrun::history {

namespace {

constexpr WallMs Minute = 60'000;
constexpr WallMs Hour = 60 * Minute;

// The open outage of the run that is still going at its end, if any.
const Outage* RunningOutage(const Statistics& stats) {
    if (stats.outages.empty() || !stats.outages.back().open) return nullptr;
    return &stats.outages.back();
}

// The last sample of the chosen host(s), and the start of the run of losses it ends: found from the
// end of the data, looking back over a span that grows until a reply, the start of the data or
// `threshold` losses in a row bound the run.
void TakeLastSample(const HistoryStore& store, HostFilter filter, int threshold, HistorySnapshot& s) {
    const auto extent = store.Extent(filter);
    if (!extent) return;
    s.any = true;
    // The last sample ends at most a wait after it was sent.
    const WallMs end = extent->to - kReplyWaitMs - 1;
    for (WallMs span = Minute;; span *= 4) {
        const WallMs from = end - span;
        Sample last;
        std::optional<WallMs> runStart;
        std::int64_t run = 0;
        bool replied = false;
        store.ForEachSample(filter, {from, TimeRange{}.to}, [&](const HistoryStore::SampleRef& ref) {
            last = ref.sample;
            if (!ref.sample.Unanswered()) {
                replied = true;
                runStart.reset();
                run = 0;
            } else if (run++ == 0) {
                runStart = ref.sample.wallMs;
            }
        });
        s.lastUnanswered = last.Unanswered();
        s.lastRoundTripMs.reset();
        if (!last.Unanswered()) s.lastRoundTripMs = last.rttMs;
        s.lossRunStart.reset();
        if (!s.lastUnanswered) return;
        if (run >= threshold) return;  // an outage: it has its own start
        // A reply inside the span bounds the run; so does the start of the data.
        const bool bounded = replied || from <= extent->from;
        if (bounded) {
            s.lossRunStart = runStart;
            return;
        }
    }
}

}  // namespace

HostFilter HostFilterOf(const HistoryStore& store, const std::string& host) {
    if (host.empty()) return std::nullopt;
    return store.FindHost(host).value_or(std::numeric_limits<std::uint32_t>::max());
}

Statistics LossOver(const HistoryStore& store, HostFilter filter, TimeRange range) {
    Statistics s;
    s.range = range;
    const std::vector<Bucket> buckets = store.Buckets(filter, range, 1);
    if (buckets.empty()) return s;
    s.requests = buckets[0].requests;
    s.replies = buckets[0].replies;
    s.lost = buckets[0].lost;
    s.lookupsFailed = buckets[0].lookupsFailed;
    if (s.requests > 0) s.lossPercent = 100.0 * static_cast<double>(s.lost) / static_cast<double>(s.requests);
    return s;
}

HistorySnapshot TakeHistorySnapshot(const HistoryStore& store, const std::string& host, int threshold, WallMs now) {
    RunFigures figures(threshold);
    return TakeHistorySnapshot(store, host, threshold, now, figures);
}

HistorySnapshot TakeHistorySnapshot(const HistoryStore& store, const std::string& host, int threshold, WallMs now,
                                    RunFigures& figures) {
    HistorySnapshot s;
    s.host = host;
    s.now = now;
    s.threshold = threshold;
    const std::uint32_t hostCount = store.HostCount();
    for (std::uint32_t i = 0; i < hostCount; ++i) s.hosts.push_back(store.HostText(i));
    const HostFilter filter = HostFilterOf(store, host);
    figures.Update(store, threshold);
    s.all = figures.Of(std::nullopt);
    s.run = (!filter || hostCount <= 1) ? s.all : figures.Of(filter);
    s.hour = LossOver(store, filter, {now - Hour, now + 1});
    s.minute = LossOver(store, filter, {now - Minute, now + 1});
    for (const SessionInfo& session : store.Sessions(filter, {})) s.sessionStarts.push_back(session.startWallMs);
    std::sort(s.sessionStarts.begin(), s.sessionStarts.end());
    TakeLastSample(store, filter, threshold, s);
    return s;
}

void FollowOutages(const HistoryStore& store, int threshold, std::vector<RunOutages>& followers) {
    const std::uint32_t hostCount = store.HostCount();
    for (std::uint32_t i = 0; i < hostCount; ++i) {
        if (i == followers.size()) {
            followers.emplace_back(i, threshold);
        } else if (followers[i].Threshold() != threshold) {
            followers[i] = RunOutages(i, threshold);
        }
        followers[i].Update(store);
    }
}

HistorySnapshot TakeTraySnapshot(const HistoryStore& store, const std::string& host, int threshold, WallMs now,
                                 std::vector<RunOutages>& followers, bool withOutages) {
    HistorySnapshot s;
    s.host = host;
    s.now = now;
    s.threshold = threshold;
    FollowOutages(store, threshold, followers);
    if (withOutages) {
        for (const RunOutages& f : followers) {
            s.hosts.push_back(store.HostText(f.Host()));
            const std::vector<Outage> outages = f.Outages();
            s.all.outages.insert(s.all.outages.end(), outages.begin(), outages.end());
        }
        std::stable_sort(s.all.outages.begin(), s.all.outages.end(),
                         [](const Outage& a, const Outage& b) { return a.startMs < b.startMs; });
    }
    if (host.empty()) return s;
    const HostFilter filter = HostFilterOf(store, host);
    if (filter && *filter < followers.size()) s.run.outages = followers[*filter].Outages();
    s.hour = LossOver(store, filter, {now - Hour, now + 1});
    TakeLastSample(store, filter, threshold, s);
    return s;
}

std::vector<Outage> OutagesOf(const HistorySnapshot& s, const std::string& host) {
    std::vector<Outage> out;
    for (const Outage& o : s.all.outages) {
        if (!host.empty() && (o.host >= s.hosts.size() || s.hosts[o.host] != host)) continue;
        out.push_back(o);
    }
    return out;
}

HostStatus StatusOf(const HistorySnapshot& s, bool running) {
    if (!s.any) return {HostStatus::Kind::NoSamples, 0};
    if (const Outage* down = running ? RunningOutage(s.run) : nullptr) return {HostStatus::Kind::Down, down->startMs};
    // Lost requests, fewer than make an outage: not "replying", and not an outage yet.
    if (running && s.lastUnanswered && s.lossRunStart) return {HostStatus::Kind::NoReply, *s.lossRunStart};
    return {running ? HostStatus::Kind::Replying : HostStatus::Kind::Idle, 0};
}

}  // namespace kestrun::history
