#include "history/Statistics.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "history/TextOut.h"

namespace kestrun::history {

// ---- OutageTracker -----------------------------------------------------------------------------

OutageTracker::OutageTracker(std::uint32_t host, int threshold, TimeRange range)
    : host_(host),
      threshold_(static_cast<std::uint64_t>(std::clamp(threshold, kMinOutageThreshold, kMaxOutageThreshold))),
      range_(range) {}

void OutageTracker::Add(const Sample& sample) {
    // A gap in the data ends a run as an open outage: nothing says what happened in between.
    if (any_ && sample.wallMs - lastMs_ > kDataGapMs && run_ > 0) EndRun(lastUnanswered_ + kReplyWaitMs, true);
    any_ = true;
    lastMs_ = sample.wallMs;
    if (sample.Unanswered()) {
        if (run_ == 0) runStart_ = sample.wallMs;
        ++run_;
        if (range_.Contains(sample.wallMs)) ++runInRange_;
        lastUnanswered_ = sample.wallMs;
        return;
    }
    if (run_ > 0) EndRun(sample.wallMs, false);
}

void OutageTracker::Finish() {
    if (run_ > 0) EndRun(lastUnanswered_ + kReplyWaitMs, true);
}

void OutageTracker::AppendFinished(std::vector<Outage>& out) const {
    out.insert(out.end(), outages_.begin(), outages_.end());
    if (run_ == 0) return;
    if (const std::optional<Outage> o = Ended(lastUnanswered_ + kReplyWaitMs, true)) out.push_back(*o);
}

void OutageTracker::EndRun(std::int64_t endMs, bool open) {
    const std::optional<Outage> o = Ended(endMs, open);
    run_ = 0;
    runInRange_ = 0;
    if (o) outages_.push_back(*o);
}

// The outage the run going now makes if it ends at `endMs`, clipped to the range; none for
// scattered loss or a run outside the range.
std::optional<Outage> OutageTracker::Ended(std::int64_t endMs, bool open) const {
    if (run_ < threshold_) return std::nullopt;  // scattered loss
    Outage o{host_, runStart_, endMs, runInRange_, open, false};
    if (o.endMs <= range_.from || o.startMs >= range_.to) return std::nullopt;
    if (o.startMs < range_.from) {
        o.startMs = range_.from;
        o.clipped = true;
    }
    if (o.endMs > range_.to) {
        o.endMs = range_.to;
        o.clipped = true;
    }
    return o;
}

// ---- RoundTripCounts ---------------------------------------------------------------------------

void RoundTripCounts::Add(std::int32_t rttMs) {
    ++counts_[static_cast<std::size_t>(std::clamp(rttMs, 0, kMaxRoundTripMs))];
    ++count_;
}

std::int32_t RoundTripCounts::Percentile(int percent) const {
    if (count_ == 0) return 0;
    // Nearest rank: the ceil(p × n / 100)-th smallest value, at least the first.
    std::uint64_t rank = (static_cast<std::uint64_t>(percent) * count_ + 99) / 100;
    if (rank == 0) rank = 1;
    std::uint64_t seen = 0;
    for (std::size_t v = 0; v < counts_.size(); ++v) {
        seen += counts_[v];
        if (seen >= rank) return static_cast<std::int32_t>(v);
    }
    return kMaxRoundTripMs;
}

// ---- StatisticsBuilder -------------------------------------------------------------------------

StatisticsBuilder::StatisticsBuilder(TimeRange range, int threshold) : range_(range), threshold_(threshold) {
    stats_.range = range;
}

void StatisticsBuilder::Add(std::uint32_t host, std::uint64_t session, const Sample& sample) {
    // Samples come host by host or in runs of one host: the last host's state is kept at hand.
    if (current_ == nullptr || currentHost_ != host) {
        auto it = hosts_.find(host);
        if (it == hosts_.end()) it = hosts_.emplace(host, HostState(host, threshold_, range_)).first;
        current_ = &it->second;
        currentHost_ = host;
    }
    HostState& state = *current_;
    state.outages.Add(sample);

    const bool inRange = range_.Contains(sample.wallMs);
    if (sample.outcome == Outcome::Reply) {
        // Jitter pairs consecutive replies of one session (losses between them do not break the
        // pair); both replies must lie in the range.
        if (state.havePrevious && state.previousSession == session && inRange) {
            jitterSum_ += std::abs(sample.rttMs - state.previousRtt);
            ++jitterPairs_;
        }
        state.havePrevious = inRange;
        state.previousSession = session;
        state.previousRtt = sample.rttMs;
    } else if (state.havePrevious && state.previousSession != session) {
        state.havePrevious = false;
    }
    if (!inRange) return;

    // The period ends with the last sample's end: the latest send time, and of samples sent at
    // that same moment the one that waited longest.
    if (!stats_.hasPeriod || sample.wallMs < stats_.periodStartMs) stats_.periodStartMs = sample.wallMs;
    if (!stats_.hasPeriod || sample.wallMs > lastSendMs_ ||
        (sample.wallMs == lastSendMs_ && sample.EndMs() > stats_.periodEndMs)) {
        lastSendMs_ = sample.wallMs;
        stats_.periodEndMs = sample.EndMs();
    }
    stats_.hasPeriod = true;

    switch (sample.outcome) {
        case Outcome::Reply:
            ++stats_.requests;
            ++stats_.replies;
            if (!stats_.hasRoundTrip || sample.rttMs < stats_.rttMinMs) stats_.rttMinMs = sample.rttMs;
            if (!stats_.hasRoundTrip || sample.rttMs > stats_.rttMaxMs) stats_.rttMaxMs = sample.rttMs;
            stats_.hasRoundTrip = true;
            rttSum_ += sample.rttMs;
            counts_.Add(sample.rttMs);
            break;
        case Outcome::Timeout:
            ++stats_.requests;
            ++stats_.lost;
            break;
        case Outcome::NotFound: ++stats_.lookupsFailed; break;
    }
}

void StatisticsBuilder::EndHost(std::uint32_t host) {
    auto it = hosts_.find(host);
    if (it == hosts_.end()) return;
    it->second.outages.Finish();
    const std::vector<Outage>& outages = it->second.outages.Outages();
    ended_.insert(ended_.end(), outages.begin(), outages.end());
    if (current_ == &it->second) current_ = nullptr;
    hosts_.erase(it);
}

Statistics StatisticsBuilder::Finish() const {
    Statistics s = stats_;
    s.outages = ended_;
    if (s.requests > 0) s.lossPercent = 100.0 * static_cast<double>(s.lost) / static_cast<double>(s.requests);
    if (s.replies > 0) {
        s.rttMeanMs = static_cast<double>(rttSum_) / static_cast<double>(s.replies);
        s.rttP50Ms = counts_.Percentile(50);
        s.rttP95Ms = counts_.Percentile(95);
        s.rttP99Ms = counts_.Percentile(99);
    }
    if (jitterPairs_ > 0) {
        s.hasJitter = true;
        s.jitterMs = static_cast<double>(jitterSum_) / static_cast<double>(jitterPairs_);
    }
    for (const auto& [host, state] : hosts_) state.outages.AppendFinished(s.outages);
    // Each host's are in order already: with one host (or hosts one after the other) nothing moves.
    const auto earlier = [](const Outage& a, const Outage& b) { return a.startMs < b.startMs; };
    if (!std::is_sorted(s.outages.begin(), s.outages.end(), earlier))
        std::stable_sort(s.outages.begin(), s.outages.end(), earlier);
    for (const Outage& o : s.outages) {
        s.downtimeMs += o.DurationMs();
        s.longestOutageMs = std::max(s.longestOutageMs, o.DurationMs());
    }
    // Several hosts down at once add up, and an outage clipped at the range's start may reach
    // before the first sample: the figure is kept within 0..100 rather than going negative.
    const std::int64_t period = s.periodEndMs - s.periodStartMs;
    if (period > 0) {
        const double share = static_cast<double>(s.downtimeMs) / static_cast<double>(period);
        s.availabilityPercent = std::clamp(100.0 * (1.0 - share), 0.0, 100.0);
    } else {
        s.availabilityPercent = s.downtimeMs > 0 ? 0.0 : 100.0;
    }
    return s;
}

std::string LossPercentText(double percent) { return FixedText(percent, 1); }

}  // namespace kestrun::history
