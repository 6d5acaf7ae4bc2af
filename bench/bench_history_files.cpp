// Figures of the history files (Google Benchmark):
//  - Read30Days: reading 30 days at one sample a second (2.59 million samples, one host with 1 %
//    loss, a session an hour) from their segment files into a fresh store, with the bytes on disk
//    per sample and the store's bytes per sample
//  - Append: one sample through the writer (buffered; the flusher writes it out)

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "history/HistoryFiles.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace kestrun::history;

constexpr std::int64_t kDay0 = 1'772'841'600'000;  // 2026-03-07T00:00:00Z
constexpr std::int64_t kSamples = 30LL * 86'400;

// The 30 days written once, as a program would have written them.
const std::string& ThirtyDays() {
    static kestrun::test_support::TempDir dir("bench-hist");
    static const bool written = [] {
        std::vector<std::string> messages;
        HistoryFiles files(dir.path().string(), {kestrun::kDefaultKeepDays, [] { return kDay0 + 31 * segment::kDayMs; }},
                           messages);
        const segment::SeriesKey key{"gateway", 0, {}};
        for (std::int64_t i = 0; i < kSamples; ++i) {
            const std::int64_t wall = kDay0 + i * 1000 + (i * 7) % 13;
            if (i % 3600 == 0) {
                if (i > 0) files.EndSession(key, wall - 1);
                files.BeginSession(key, "192.0.2.1", wall, wall + 17);
            }
            Sample s;
            s.wallMs = wall;
            s.steadyMs = wall + 17;
            s.outcome = i % 100 == 42 ? Outcome::Timeout : Outcome::Reply;
            s.rttMs = s.outcome == Outcome::Reply ? static_cast<std::int32_t>(3 + i % 40) : 0;
            s.ttl = s.outcome == Outcome::Reply ? 64 : 0;
            files.Append(key, s);
        }
        return true;
    }();
    (void)written;
    static const std::string path = dir.path().string();
    return path;
}

void Read30Days(benchmark::State& state) {
    const std::vector<std::string> files = HistoryFilesIn(ThirtyDays());
    std::uintmax_t bytes = 0;
    for (const std::string& f : files) bytes += std::filesystem::file_size(f);
    std::size_t held = 0;
    for (auto _ : state) {
        auto store = std::make_unique<HistoryStore>();
        const HistoryReadResult r = ReadHistoryFiles(files, *store);
        if (r.samples != static_cast<std::uint64_t>(kSamples)) state.SkipWithError("samples missing");
        held = store->HeldBytes();
        benchmark::DoNotOptimize(store.get());
    }
    state.counters["files"] = static_cast<double>(files.size());
    state.counters["disk_bytes_per_sample"] = static_cast<double>(bytes) / kSamples;
    state.counters["store_bytes_per_sample"] = static_cast<double>(held) / kSamples;
    state.counters["samples_per_s"] =
        benchmark::Counter(static_cast<double>(kSamples), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(Read30Days)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void Append(benchmark::State& state) {
    kestrun::test_support::TempDir dir("bench-hist");
    std::vector<std::string> messages;
    HistoryFiles files(dir.path().string(), {kestrun::kDefaultKeepDays, [] { return kDay0; }}, messages);
    const segment::SeriesKey key{"gateway", 0, {}};
    files.BeginSession(key, "192.0.2.1", kDay0, kDay0);
    std::int64_t i = 0;
    for (auto _ : state) {
        Sample s;
        s.wallMs = kDay0 + (i % 80'000'000);
        s.steadyMs = s.wallMs;
        s.rttMs = 5;
        s.ttl = 64;
        files.Append(key, s);
        ++i;
    }
}
BENCHMARK(Append);

}  // namespace

BENCHMARK_MAIN();
