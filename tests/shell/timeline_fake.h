/*
 * Answers timeline queries from in-memory tables instead of the real store. Buckets splits the
 * range from to to into count equal slots, drops each matching sample into its slot by
 * proportional position, and derives request, loss, minimum, maximum and mean figures per slot.
 * Outages and SessionStarts return the stored entries that fall in the range. Extent spans the
 * earliest sample to the latest sample end. The mutable counters record calls and their last
 * arguments, so a test can check what its const methods were asked.
 */
#pragma once

// A timeline source filled from a table of samples, for drawing tests that do not need the real
// store. It sums its samples into buckets the plain way and counts the calls made to it.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "shell/historyview/TimelineSource.h"

namespace kestrun::test_support {

struct FakeSample {
    WallMs time;
    int rttMs;  // negative: unanswered
    std::string host = "h";
};

class TableTimelineSource final : public TimelineSource {
public:
    std::vector<FakeSample> samples;
    std::vector<history::Outage> outages;
    std::vector<WallMs> sessionStarts;
    // Mutable so the const overrides can still count the calls made to them.
    mutable int bucketCalls = 0;
    mutable int lastBucketCount = 0;
    mutable int outageCalls = 0;
    mutable int lastThreshold = 0;

    std::vector<history::Bucket> Buckets(WallMs from, WallMs to, int count, const std::string& host) const override {
        ++bucketCalls;
        lastBucketCount = count;
        // A negative count is treated as zero slots.
        std::vector<history::Bucket> out(static_cast<std::size_t>(std::max(count, 0)));
        std::vector<double> sums(out.size(), 0);
        for (const FakeSample& s : samples) {
            // An empty host matches samples of every host.
            if (!host.empty() && s.host != host) continue;
            if (s.time < from || s.time >= to) continue;
            // The slot is chosen by proportional position. With from 0, to 1000 and count 10, a
            // sample at 250 lands in slot 250*10/1000 = 2. Since time < to, the index stays below
            // count.
            const auto i = static_cast<std::size_t>((s.time - from) * count / (to - from));
            history::Bucket& b = out[i];
            ++b.requests;
            if (s.rttMs < 0) {
                ++b.lost;
                continue;
            }
            // The first reply sets the minimum and maximum outright rather than comparing against
            // the bucket's starting values.
            b.rttMinMs = b.replies == 0 ? s.rttMs : std::min(b.rttMinMs, s.rttMs);
            b.rttMaxMs = b.replies == 0 ? s.rttMs : std::max(b.rttMaxMs, s.rttMs);
            ++b.replies;
            sums[i] += s.rttMs;
        }
        for (std::size_t i = 0; i < out.size(); ++i) {
            // Buckets without replies keep whatever default mean the Bucket type gives them.
            if (out[i].replies > 0) out[i].rttMeanMs = sums[i] / static_cast<double>(out[i].replies);
        }
        return out;
    }

    std::vector<history::Outage> Outages(WallMs from, WallMs to, const std::string&, int threshold) const override {
        ++outageCalls;
        lastThreshold = threshold;
        std::vector<history::Outage> out;
        for (const history::Outage& o : outages) {
            // An outage is kept when it overlaps the range. The comparisons are strict, so one
            // ending exactly at from is left out.
            if (o.endMs > from && o.startMs < to) out.push_back(o);
        }
        return out;
    }

    std::vector<WallMs> SessionStarts(WallMs from, WallMs to, int, const std::string&) const override {
        std::vector<WallMs> out;
        for (WallMs t : sessionStarts) {
            if (t >= from && t < to) out.push_back(t);
        }
        return out;
    }

    std::optional<std::pair<WallMs, WallMs>> Extent(const std::string&) const override {
        if (samples.empty()) return std::nullopt;
        WallMs first = std::numeric_limits<WallMs>::max(), last = std::numeric_limits<WallMs>::min();
        for (const FakeSample& s : samples) {
            first = std::min(first, s.time);
            // Each sample ends at its time plus its round trip. An unanswered one counts as
            // lasting 3000 ms, so a sample at 1000 with rtt 20 ends at 1020, and an unanswered one
            // ends at 4000.
            last = std::max(last, s.time + (s.rttMs < 0 ? 3000 : s.rttMs));
        }
        return std::make_pair(first, last);
    }
};

}  // namespace kestrun::test_support
