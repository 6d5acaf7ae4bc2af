// Prints what a repaint of the history window's latency timeline costs over a store of 10 thousand
// and of 10 million samples, with the whole run in view and zoomed to its last hour. Runs offscreen.
//
// One host pinged once a second, round trips of 5 to 45 ms; the run holds 20 outages of five lost
// requests and 10 spikes of about a second whatever its length, so the whole-run pictures at both
// sizes look alike and the figures compare the cost of the samples behind them. A last row redraws
// 10 million samples with 1 % lost in runs of five (an outage every 500 requests, 20,000 in all), the
// busiest picture: every column an outage, every band clipped.
//
//   bench_timeline [SAMPLES...]   default: 10000 10000000

#include <QApplication>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "history/HistorySnapshot.h"
#include "shell/historyview/HistoryTexts.h"
#include "shell/historyview/StoreTimelineSource.h"
#include "shell/historyview/LatencyTimeline.h"
#include "history/HistoryStore.h"

using namespace kestrun;
using history::HistorySnapshot;
using history::TakeHistorySnapshot;
using history::TakeTraySnapshot;
using Clock = std::chrono::steady_clock;

namespace {

constexpr WallMs kStart = 1'780'000'000'000;

// `dense`: 1 % lost in runs of five and a spike every 1000 requests; else 20 outages and 10 spikes.
void Fill(history::HistoryStore& store, std::uint64_t samples, bool dense) {
    std::mt19937 random(1);
    const std::uint64_t outageEvery = dense ? 500 : std::max<std::uint64_t>(samples / 20, 10);
    const std::uint64_t spikeEvery = dense ? 1000 : std::max<std::uint64_t>(samples / 10, 10);
    const auto session = store.BeginSession("gateway.invalid", "192.0.2.1", kStart);
    for (std::uint64_t i = 0; i < samples; ++i) {
        history::Sample s;
        s.wallMs = kStart + static_cast<WallMs>(i) * 1000 + static_cast<WallMs>(random() % 20);
        s.steadyMs = static_cast<WallMs>(i) * 1000;
        if (i % outageEvery >= outageEvery / 2 && i % outageEvery < outageEvery / 2 + 5) {
            s.outcome = history::Outcome::Timeout;
        } else {
            s.outcome = history::Outcome::Reply;
            s.rttMs = 5 + static_cast<std::int32_t>(random() % 40) + (i % spikeEvery == spikeEvery / 3 ? 900 : 0);
            s.ttl = 64;
        }
        store.Append(session, s);
    }
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Figures {
    double whole;
    double hour;
    double snapshot;
    double buckets;  // the store's bucket query alone, whole run
};

Figures Measure(std::uint64_t samples, bool dense) {
    history::HistoryStore store;
    Fill(store, samples, dense);
    const auto extent = store.Extent();
    const auto t0 = Clock::now();
    const HistorySnapshot snapshot = TakeHistorySnapshot(store, "gateway.invalid", 3, extent->to);
    const double snapshotMs = Ms(Clock::now() - t0);
    StoreTimelineSource source(store);
    source.Update(snapshot);

    LatencyTimeline timeline;
    timeline.resize(1000, 320);  // a plot of 930 columns, as in the window at its first size
    timeline.SetSource(&source);
    timeline.SetHost("gateway.invalid");
    QImage image(timeline.size(), QImage::Format_RGB32);
    auto repaint = [&] {
        std::vector<double> times;
        for (int i = 0; i < 3; ++i) timeline.render(&image);  // warm up
        for (int i = 0; i < 40; ++i) {
            const auto start = Clock::now();
            timeline.render(&image);
            times.push_back(Ms(Clock::now() - start));
        }
        return Median(times);
    };
    timeline.SetView(extent->from, extent->to);
    const double whole = repaint();
    std::vector<double> query;
    for (int i = 0; i < 40; ++i) {
        const auto start = Clock::now();
        source.Buckets(extent->from, extent->to, timeline.PlotRect().width(), "gateway.invalid");
        query.push_back(Ms(Clock::now() - start));
    }
    timeline.SetView(extent->to - 3'600'000, extent->to);
    const double hour = repaint();
    return {whole, hour, snapshotMs, Median(query)};
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    std::vector<std::uint64_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
    if (sizes.empty()) sizes = {10'000, 10'000'000};

    std::printf("Timeline repaint, median of 40, 930 columns, offscreen\n");
    std::printf("%12s %16s %16s %14s %16s\n", "samples", "whole run (ms)", "last hour (ms)", "query (ms)",
                "snapshot (ms)*");
    std::vector<Figures> all;
    auto row = [](const char* label, std::uint64_t n, const Figures& f) {
        std::printf("%12llu %16.2f %16.2f %14.2f %16.1f %s\n", static_cast<unsigned long long>(n), f.whole, f.hour,
                    f.buckets, f.snapshot, label);
        std::fflush(stdout);
    };
    for (std::uint64_t n : sizes) {
        all.push_back(Measure(n, false));
        row("", n, all.back());
    }
    const std::uint64_t largest = *std::max_element(sizes.begin(), sizes.end());
    const Figures busy = Measure(largest, true);
    row("busiest picture", largest, busy);
    std::printf("* figures, ledger and session starts, worked out off the UI thread, not in a repaint\n");
    if (all.size() >= 2) {
        const Figures& small = all.front();
        const Figures& large = all.back();
        const double wholeRatio = large.whole / small.whole;
        const double hourRatio = large.hour / small.hour;
        const double worst = std::max({large.whole, large.hour, busy.whole, busy.hour});
        std::printf(
            "largest vs smallest: whole run %.2fx, last hour %.2fx (limit 1.5x); slowest repaint %.2f ms "
            "(limit 16 ms): %s\n",
            wholeRatio, hourRatio, worst, wholeRatio <= 1.5 && hourRatio <= 1.5 && worst <= 16 ? "within" : "OVER");
    }
    return 0;
}
