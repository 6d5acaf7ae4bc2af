// The cost of one round of the history window's figures (the snapshot it is shown from) by the
// length of the run: 10 thousand, 1 million and 10 million samples of one host pinged once a
// second (with a second host beside it, so that the host's figures and every host's differ).
//  - Round: the round as the window takes it, with the whole run's figures followed from round to
//    round; one new sample comes between rounds, as in a live run.
//  - Walk: the same snapshot with the figures worked out by walking the whole run, for comparison.
// After the runs it prints the ratio of a round at 10 million samples to one at 10 thousand.
// (Google Benchmark, Debian's libbenchmark-dev.)

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>

#include "history/HistorySnapshot.h"
#include "history/RunFigures.h"

namespace {

using namespace kestrun::history;

constexpr std::int64_t kStart = 1'780'000'000'000;
constexpr int kThreshold = 3;

// A run of `samples`: replies of 5 to 44 ms, one request in a hundred lost on its own, and an outage
// of ten lost requests about once a day; a second host with a thousand samples at its start.
struct LiveRun {
    HistoryStore store;
    HistoryStore::SessionHandle session;
    std::mt19937 random{1};
    std::int64_t next = 0;

    explicit LiveRun(std::uint64_t samples) {
        const auto other = store.BeginSession("other.invalid", "192.0.2.2", kStart);
        for (std::int64_t i = 0; i < 1000; ++i) store.Append(other, Make(i, i % 50 == 0));
        session = store.BeginSession("gateway.invalid", "192.0.2.1", kStart);
        for (std::uint64_t i = 0; i < samples; ++i) AppendOne();
    }
    Sample Make(std::int64_t i, bool lost) {
        Sample s;
        s.wallMs = kStart + i * 1000 + static_cast<std::int64_t>(random() % 20);
        s.steadyMs = i * 1000;
        if (lost) return s;
        s.outcome = Outcome::Reply;
        s.rttMs = 5 + static_cast<std::int32_t>(random() % 40);
        s.ttl = 64;
        return s;
    }
    void AppendOne() {
        const std::int64_t i = next++;
        store.Append(session, Make(i, i % 86'400 < 10 || random() % 100 == 0));
    }
    WallMs Now() const { return kStart + next * 1000; }
};

// One run at a time (ten million samples hold about 120 MB), kept while its size is asked for and
// has not grown by more than 5 % through the rounds' new samples.
LiveRun& RunOf(std::uint64_t samples) {
    static std::unique_ptr<LiveRun> run;
    static std::uint64_t size = 0;
    if (!run || size != samples || static_cast<std::uint64_t>(run->next) > samples + samples / 20) {
        run.reset();
        run = std::make_unique<LiveRun>(samples);
        size = samples;
    }
    return *run;
}

void SetCounters(benchmark::State& state, const HistorySnapshot& s) {
    state.counters["samples"] = static_cast<double>(s.all.requests + s.all.lookupsFailed);
    state.counters["outages"] = static_cast<double>(s.run.outages.size());
    state.counters["p99_ms"] = s.run.rttP99Ms;
}

void Round(benchmark::State& state) {
    LiveRun& run = RunOf(static_cast<std::uint64_t>(state.range(0)));
    RunFigures figures(kThreshold);
    figures.Update(run.store, kThreshold);  // the window has followed the run until now
    HistorySnapshot s;
    for (auto _ : state) {
        run.AppendOne();
        s = TakeHistorySnapshot(run.store, "gateway.invalid", kThreshold, run.Now(), figures);
        benchmark::DoNotOptimize(s);
    }
    SetCounters(state, s);
}
// A fixed number of rounds, so that the run grows by a known number of samples (a thousand);
// the median of five repetitions is kept.
BENCHMARK(Round)
    ->Arg(10'000)
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->Iterations(1000)
    ->Repetitions(5)
    ->Unit(benchmark::kMicrosecond);

void Walk(benchmark::State& state) {
    LiveRun& run = RunOf(static_cast<std::uint64_t>(state.range(0)));
    HistorySnapshot s;
    for (auto _ : state) {
        s = TakeHistorySnapshot(run.store, "gateway.invalid", kThreshold, run.Now());
        benchmark::DoNotOptimize(s);
    }
    SetCounters(state, s);
}
BENCHMARK(Walk)->Arg(10'000)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMicrosecond);

// Prints as the console does and keeps each run's time per iteration by its name.
class Keeper : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;  // by name and argument: the median when repeated
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            const std::string key = r.run_name.function_name + "/" + r.run_name.args;
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                seconds[key] = r.GetAdjustedCPUTime();
            } else if (r.run_type == Run::RT_Iteration && r.repetitions <= 1) {
                seconds[key] = r.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Keeper keeper;
    benchmark::RunSpecifiedBenchmarks(&keeper);
    benchmark::Shutdown();
    for (const char* name : {"Round", "Walk"}) {
        const std::string small = std::string(name) + "/10000";
        const std::string large = std::string(name) + "/10000000";
        if (keeper.seconds.count(small) == 0 || keeper.seconds.count(large) == 0) continue;
        std::printf("%s: a round at 10 million samples costs %.2f times one at 10 thousand (CPU time)%s\n", name,
                    keeper.seconds[large] / keeper.seconds[small],
                    std::string(name) == "Round" ? " (at most 1.5)" : "");
    }
    return 0;
}
