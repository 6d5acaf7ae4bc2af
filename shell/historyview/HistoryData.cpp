/*
 * Builds HistorySnapshot values from a HistoryStore and turns them into the texts of the history
 * window and the tray. TakeHistorySnapshot walks the store for full statistics; TakeTraySnapshot
 * instead keeps one RunOutages follower per host so outages are read incrementally, and adds only
 * the last hour and the last sample. FiguresFrom, LedgerFrom, OutagesOf and TrayLineFrom only read
 * a snapshot. StoreTimelineSource queries the store for buckets and extent, but takes outages and
 * session starts from the last snapshot passed to Update.
 */
#include "shell/historyview/HistoryData.h"

#include <QDateTime>

#include <algorithm>
#include <cstdio>

#include "shell/alerts/OutageAlert.h"
#include "shell/tray/TrayStatusLine.h"

namespace kestrun {

namespace {

constexpr WallMs Minute = 60'000;
constexpr WallMs Hour = 60 * Minute;

QString Ms(std::int32_t ms) { return QStringLiteral("%1 ms").arg(ms); }

// The open outage of the run that is still going at its end, if any.
const history::Outage* RunningOutage(const history::Statistics& stats) {
    // Only the last outage is looked at; it counts when its open flag is set.
    if (stats.outages.empty() || !stats.outages.back().open) return nullptr;
    return &stats.outages.back();
}

}  // namespace

QString LossText(const history::Statistics& stats) {
    // No requests gives an empty text rather than "0%", so the figure stays blank.
    if (stats.requests == 0) return {};
    return QString::fromStdString(history::LossPercentText(stats.lossPercent)) + QLatin1Char('%');
}

namespace {

// The last sample of the chosen host(s), and the start of the run of losses it ends: found from the
// end of the data, looking back over a span that grows until a reply, the start of the data or
// `threshold` losses in a row bound the run.
void TakeLastSample(const history::HistoryStore& store, history::HostFilter filter, int threshold, HistorySnapshot& s) {
    const auto extent = store.Extent(filter);
    // Without an extent the filter has no samples: `any` stays false and the last-sample fields
    // keep their defaults.
    if (!extent) return;
    s.any = true;
    // The last sample ends at most a wait after it was sent.
    const WallMs end = extent->to - history::kReplyWaitMs - 1;
    // Spans of 1, 4, 16, 64 minutes and so on; each pass rescans its whole span, and the loop
    // leaves only through the returns below, at the latest once the span reaches back past the
    // data's start.
    for (WallMs span = Minute;; span *= 4) {
        const WallMs from = end - span;
        history::Sample last;
        std::optional<WallMs> runStart;
        std::int64_t run = 0;
        bool replied = false;
        // `run` counts the unanswered samples since the last reply and `runStart` holds the first
        // of them: reply, lost at t1, lost at t2 gives run 2, runStart t1, replied true.
        store.ForEachSample(filter, {from, history::TimeRange{}.to}, [&](const history::HistoryStore::SampleRef& ref) {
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
        // lossRunStart stays empty here, so the figures fall back to the open outage's start.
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

HistorySnapshot TakeHistorySnapshot(const history::HistoryStore& store, const std::string& host, int threshold,
                                    WallMs now) {
    HistorySnapshot s;
    s.host = host;
    s.now = now;
    s.threshold = threshold;
    const std::uint32_t hostCount = store.HostCount();
    for (std::uint32_t i = 0; i < hostCount; ++i) s.hosts.push_back(store.HostText(i));
    const history::HostFilter filter = HostFilterOf(store, host);
    // The all-hosts statistics are reused for `run` when there is no filter or only one host,
    // saving a second walk of the samples.
    s.all = store.Stats(std::nullopt, {}, threshold);
    s.run = (!filter || hostCount <= 1) ? s.all : store.Stats(filter, {}, threshold);
    // Ranges end at now + 1 so the window reaches `now` itself: with now = 3 600 000 the hour is
    // [0, 3 600 001).
    s.hour = store.Stats(filter, {now - Hour, now + 1}, threshold);
    s.minute = store.Stats(filter, {now - Minute, now + 1}, threshold);
    for (const history::SessionInfo& session : store.Sessions(filter, {}))
        s.sessionStarts.push_back(session.startWallMs);
    // Sorted so StoreTimelineSource::SessionStarts can binary-search them.
    std::sort(s.sessionStarts.begin(), s.sessionStarts.end());
    TakeLastSample(store, filter, threshold, s);
    return s;
}

void FollowOutages(const history::HistoryStore& store, int threshold, std::vector<history::RunOutages>& followers) {
    const std::uint32_t hostCount = store.HostCount();
    for (std::uint32_t i = 0; i < hostCount; ++i) {
        // Followers grow with the store's host ids: index i equal to the size appends one for host
        // i; one counted at another threshold is replaced so it recounts from the start.
        if (i == followers.size()) {
            followers.emplace_back(i, threshold);
        } else if (followers[i].Threshold() != threshold) {
            followers[i] = history::RunOutages(i, threshold);
        }
        followers[i].Update(store);
    }
}

HistorySnapshot TakeTraySnapshot(const history::HistoryStore& store, const std::string& host, int threshold, WallMs now,
                                 std::vector<history::RunOutages>& followers, bool withOutages) {
    HistorySnapshot s;
    s.host = host;
    s.now = now;
    s.threshold = threshold;
    FollowOutages(store, threshold, followers);
    if (withOutages) {
        for (const history::RunOutages& f : followers) {
            s.hosts.push_back(store.HostText(f.Host()));
            const std::vector<history::Outage> outages = f.Outages();
            s.all.outages.insert(s.all.outages.end(), outages.begin(), outages.end());
        }
        // Stable, so outages starting at the same time keep the host order they were gathered in.
        std::stable_sort(s.all.outages.begin(), s.all.outages.end(),
                         [](const history::Outage& a, const history::Outage& b) { return a.startMs < b.startMs; });
    }
    // With no host only the outages are filled; `any` stays false, so TrayLineFrom returns an
    // empty line.
    if (host.empty()) return s;
    const history::HostFilter filter = HostFilterOf(store, host);
    // An unknown host's filter is the maximal id, which fails the size check and leaves `run`
    // without outages.
    if (filter && *filter < followers.size()) s.run.outages = followers[*filter].Outages();
    s.hour = store.Stats(filter, {now - Hour, now + 1}, threshold);
    TakeLastSample(store, filter, threshold, s);
    return s;
}

FigureTexts FiguresFrom(const HistorySnapshot& s, bool running) {
    FigureTexts f;
    const history::Statistics& run = s.run;
    // Only a running session can show as down; a stopped one reads "idle" even with an open
    // outage.
    const history::Outage* down = running ? RunningOutage(run) : nullptr;
    if (!s.any) {
        f.status = running ? QStringLiteral("waiting for the first reply") : QStringLiteral("idle");
    } else if (down) {
        f.status = QStringLiteral("not replying since ") + AlertTimeText(down->startMs, s.now);
        f.down = true;
    } else if (running && s.lastUnanswered && s.lossRunStart) {
        // Lost requests, fewer than make an outage: not "replying", and not red yet.
        f.status = QStringLiteral("no reply since ") + AlertTimeText(*s.lossRunStart, s.now);
    } else {
        f.status = running ? QStringLiteral("replying") : QStringLiteral("idle");
        f.up = running;
    }
    // With samples present, an empty round trip means the last sample went unanswered.
    if (s.any) f.lastRoundTrip = s.lastRoundTripMs ? Ms(*s.lastRoundTripMs) : QStringLiteral("timed out");
    f.lossMinute = LossText(s.minute);
    f.lossHour = LossText(s.hour);
    f.lossRun = LossText(run);
    if (run.hasRoundTrip) {
        f.p50 = Ms(run.rttP50Ms);
        f.p95 = Ms(run.rttP95Ms);
    }
    if (run.hasJitter) f.jitter = QString::number(run.jitterMs, 'f', 1) + QStringLiteral(" ms");
    if (s.any) {
        f.outages = QString::number(run.outages.size());
        f.downtime = DurationText(run.downtimeMs);
        // An en dash stands in for the longest outage when there is none.
        f.longest = run.outages.empty() ? QStringLiteral("\u2013") : DurationText(run.longestOutageMs);
    }
    // Three decimals: 99.95 becomes "99.950%".
    if (run.hasPeriod) f.availability = QString::number(run.availabilityPercent, 'f', 3) + QLatin1Char('%');
    return f;
}

std::vector<LedgerRow> LedgerFrom(const HistorySnapshot& s, const std::string& host) {
    std::vector<LedgerRow> rows;
    for (const history::Outage& o : s.all.outages) {
        // An outage whose host id is beyond the name list gets an empty name, which a non-empty
        // `host` filter then drops.
        const std::string& name = o.host < s.hosts.size() ? s.hosts[o.host] : std::string();
        if (!host.empty() && name != host) continue;
        rows.push_back({name, o.startMs, o.endMs, static_cast<std::uint32_t>(o.lost), o.open});
    }
    return rows;
}

std::vector<OutageSpan> OutagesOf(const HistorySnapshot& s, const std::string& host) {
    std::vector<OutageSpan> out;
    for (const LedgerRow& r : LedgerFrom(s, host)) out.push_back({r.start, r.end, r.lost, r.open});
    return out;
}

QString TrayLineFrom(const HistorySnapshot& s, bool running) {
    // The checks follow the same order as FiguresFrom's status: open outage, short loss run, then
    // replying.
    if (!s.any || s.host.empty()) return {};
    const QString host = QString::fromStdString(s.host);
    if (const history::Outage* down = running ? RunningOutage(s.run) : nullptr) {
        return TrayNotReplyingLine(host, AlertTimeText(down->startMs, s.now));
    }
    if (running && s.lastUnanswered && s.lossRunStart) {
        return TrayNoReplyLine(host, AlertTimeText(*s.lossRunStart, s.now));
    }
    return TrayReplyingLine(host, s.lastRoundTripMs, s.hour.lossPercent, static_cast<int>(s.run.outages.size()));
}

// --- The timeline's source ---------------------------------------------------------------------------

void StoreTimelineSource::Update(const HistorySnapshot& snapshot) {
    outages_ = snapshot.all.outages;
    hosts_ = snapshot.hosts;
    startsHost_ = snapshot.host;
    starts_ = snapshot.sessionStarts;
}

history::HostFilter HostFilterOf(const history::HistoryStore& store, const std::string& host) {
    if (host.empty()) return std::nullopt;
    // An unknown host maps to the largest id, which no host has; callers compare it with HostCount
    // to answer early.
    return store.FindHost(host).value_or(std::numeric_limits<std::uint32_t>::max());
}

std::vector<LatencyBucket> StoreTimelineSource::Buckets(WallMs from, WallMs to, int count,
                                                        const std::string& host) const {
    // Sized to `count` up front, so callers get `count` zeroed buckets for an unknown host or when
    // the store returns fewer.
    std::vector<LatencyBucket> out(static_cast<std::size_t>(std::max(count, 0)));
    const history::HostFilter filter = HostFilterOf(store_, host);
    if (count <= 0 || (filter && *filter >= store_.HostCount())) return out;
    const std::vector<history::Bucket> buckets = store_.Buckets(filter, {from, to}, count);
    for (std::size_t i = 0; i < buckets.size() && i < out.size(); ++i) {
        const history::Bucket& b = buckets[i];
        LatencyBucket& l = out[i];
        l.requests = static_cast<std::uint32_t>(b.requests);
        // Failed lookups count as lost requests in the timeline.
        l.lost = static_cast<std::uint32_t>(b.lost + b.lookupsFailed);
        l.replies = static_cast<std::uint32_t>(b.replies);
        l.minMs = b.rttMinMs;
        l.meanMs = b.rttMeanMs;
        l.maxMs = b.rttMaxMs;
    }
    return out;
}

std::vector<OutageSpan> StoreTimelineSource::Outages(WallMs from, WallMs to, const std::string& host, int) const {
    std::vector<OutageSpan> out;
    for (const history::Outage& o : outages_) {
        // Keeps outages overlapping [from, to): one spanning [10, 20) is dropped for from = 20.
        // The threshold argument is not read; the outages are those counted at the snapshot's
        // threshold.
        if (o.endMs <= from || o.startMs >= to) continue;
        if (!host.empty() && (o.host >= hosts_.size() || hosts_[o.host] != host)) continue;
        out.push_back({o.startMs, o.endMs, static_cast<std::uint32_t>(o.lost), o.open});
    }
    return out;
}

std::vector<WallMs> StoreTimelineSource::SessionStarts(WallMs from, WallMs to, int count, const std::string&) const {
    // One binary search per slice: a run of short looped sessions costs the same as a few long ones.
    std::vector<WallMs> out;
    if (count <= 0 || to <= from) return out;
    auto at = std::lower_bound(starts_.begin(), starts_.end(), from);
    for (int i = 0; i < count && at != starts_.end() && *at < to; ++i) {
        // At most one start per slice: from 0, to 100, count 4 gives slice ends 25, 50, 75, 100;
        // starts 3, 5, 30 yield 3 and 30, and 5 is skipped.
        const WallMs sliceEnd = from + (to - from) * (i + 1) / count;
        // A start lying past this slice leaves `at` in place for the next slice.
        if (*at >= sliceEnd) continue;
        out.push_back(*at);
        // Jumps past every start in the current slice, so the cost follows the slice count, not
        // the number of starts.
        at = std::lower_bound(at, starts_.end(), sliceEnd);
    }
    return out;
}

std::optional<std::pair<WallMs, WallMs>> StoreTimelineSource::Extent(const std::string& host) const {
    const history::HostFilter filter = HostFilterOf(store_, host);
    // An unknown host has no extent, instead of the whole store's.
    if (filter && *filter >= store_.HostCount()) return std::nullopt;
    const auto extent = store_.Extent(filter);
    if (!extent) return std::nullopt;
    return std::make_pair(extent->from, extent->to);
}

}  // namespace kestrun
