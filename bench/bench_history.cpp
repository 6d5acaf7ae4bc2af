// Figures of the history store and the log reader:
//  - append: the time of one Append while another thread runs bucket queries (median, 99th)
//  - bucket query: 1000 buckets over the whole run, time and summary nodes visited, at 10 thousand
//    to 10 million samples
//  - memory: bytes per sample at 10 million samples (growth of the resident set), one host with
//    1 % loss, and three looped hosts in four-request sessions
//  - log: reading a log of about a million lines into a store and the statistics over it
//  - many hosts: the peak resident set of reading a log that names 50,000 hosts once each
//
// Usage: bench_history                      all figures
//        bench_history --make-log FILE LINES  writes a log as the session and log writer would
//        bench_history --read-log FILE        reads a log into a store
//        bench_history --read-hosts FILE      reads a log naming 50,000 hosts once each

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "log/LogDateTime.h"
#include "history/HistoryStore.h"
#include "history/LogReader.h"
#include "history/RunOutages.h"
#include "engine/PingSession.h"

extern char** environ;

namespace {

using namespace kestrun;
using namespace kestrun::history;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kStart = 1'780'000'000'000;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One host pinged once a second; `lossEvery` in a hundred requests lost, in runs of five.
void FillOneHost(HistoryStore& store, std::uint64_t samples, std::uint32_t seed = 1) {
    std::mt19937 random(seed);
    const auto session = store.BeginSession("gateway.invalid", "192.0.2.1", kStart);
    for (std::uint64_t i = 0; i < samples; ++i) {
        Sample s;
        s.wallMs = kStart + static_cast<std::int64_t>(i) * 1000 + static_cast<std::int64_t>(random() % 20);
        s.steadyMs = static_cast<std::int64_t>(i) * 1000;
        if (i % 500 < 5) {
            s.outcome = Outcome::Timeout;
        } else {
            s.outcome = Outcome::Reply;
            s.rttMs = 5 + static_cast<std::int32_t>(random() % 40);
            s.ttl = 64;
        }
        store.Append(session, s);
    }
}

// Three hosts in turn, each session four requests long.
void FillLooped(HistoryStore& store, std::uint64_t samples) {
    std::mt19937 random(7);
    const char* hosts[] = {"a.invalid", "b.invalid", "c.invalid"};
    const char* addresses[] = {"192.0.2.1", "192.0.2.2", "2001:db8::3"};
    HistoryStore::SessionHandle session{};
    for (std::uint64_t i = 0; i < samples; ++i) {
        const std::int64_t t = kStart + static_cast<std::int64_t>(i) * 1000;
        if (i % 4 == 0) {
            if (i > 0) store.EndSession(session, t);
            const std::size_t h = (i / 4) % 3;
            session = store.BeginSession(hosts[h], addresses[h], t);
        }
        Sample s;
        s.wallMs = s.steadyMs = t;
        s.outcome = random() % 100 == 0 ? Outcome::Timeout : Outcome::Reply;
        s.rttMs = s.outcome == Outcome::Reply ? 5 + static_cast<std::int32_t>(random() % 40) : 0;
        s.ttl = 64;
        store.Append(session, s);
    }
}

long ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// Measured in a child process, so that no memory freed by an earlier figure is reused.
void MemoryFigure(const char* name, void (*fill)(HistoryStore&, std::uint64_t), std::uint64_t samples) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        auto* store = new HistoryStore;
        const long before = ResidentBytes();
        fill(*store, samples);
        const long after = ResidentBytes();
        std::printf("memory, %s: %.2f bytes per sample resident (%.2f held by the arrays) at %llu samples\n", name,
                    static_cast<double>(after - before) / static_cast<double>(samples),
                    static_cast<double>(store->HeldBytes()) / static_cast<double>(samples),
                    static_cast<unsigned long long>(samples));
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
}

void QueryFigures() {
    for (std::uint64_t samples : {10'000ULL, 100'000ULL, 1'000'000ULL, 10'000'000ULL}) {
        HistoryStore store;
        FillOneHost(store, samples);
        // Half a second in from either end, so bucket edges fall anywhere inside the summaries.
        const TimeRange range{kStart + 500, kStart + static_cast<std::int64_t>(samples) * 1000 - 500};
        QueryCounters counters;
        store.Buckets(std::nullopt, range, 1000, &counters);
        std::vector<double> times;
        for (int i = 0; i < 21; ++i) {
            const auto t0 = Clock::now();
            const auto buckets = store.Buckets(std::nullopt, range, 1000);
            times.push_back(Ms(Clock::now() - t0));
            if (buckets.size() != 1000) std::abort();
        }
        std::sort(times.begin(), times.end());
        std::printf(
            "bucket query, 1000 buckets over %8llu samples: median %.3f ms, nodes visited %llu "
            "(%llu samples at the edges, %llu summaries)\n",
            static_cast<unsigned long long>(samples), times[times.size() / 2],
            static_cast<unsigned long long>(counters.Nodes()), static_cast<unsigned long long>(counters.samplesScanned),
            static_cast<unsigned long long>(counters.summariesRead));
        if (samples == 10'000'000ULL) {
            const auto t0 = Clock::now();
            const Statistics s = store.Stats(std::nullopt, {}, 3);
            std::printf("statistics over the whole run of %llu samples: %.1f ms (%zu outages)\n",
                        static_cast<unsigned long long>(samples), Ms(Clock::now() - t0), s.outages.size());
            const auto t1 = Clock::now();
            store.Stats(std::nullopt, {range.to - 3'600'000, range.to}, 3);
            std::printf("statistics over its last hour: %.3f ms\n", Ms(Clock::now() - t1));
            // The tray line's and the alerts' outages, followed sample by sample instead.
            RunOutages follow(0, 3);
            const auto t2 = Clock::now();
            follow.Update(store);
            const double catchUp = Ms(Clock::now() - t2);
            const auto session = store.BeginSession("gateway.invalid", "192.0.2.1", range.to + 1000);
            Sample next;
            next.wallMs = next.steadyMs = range.to + 1000;
            store.Append(session, next);
            const auto t3 = Clock::now();
            follow.Update(store);
            const std::size_t outages = follow.Outages().size();
            std::printf(
                "outages followed sample by sample: %.1f ms to catch up with the run, then %.3f ms for one more "
                "sample (%zu outages)\n",
                catchUp, Ms(Clock::now() - t3), outages);
        }
    }
}

void AppendFigure() {
    HistoryStore store;
    FillOneHost(store, 1'000'000);
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> queries{0};
    std::thread reader([&] {
        while (!stop.load()) {
            store.Buckets(std::nullopt, {kStart, kStart + 1'300'000'000LL}, 1000);
            ++queries;
        }
    });
    const auto session = store.BeginSession("gateway.invalid", "192.0.2.1", kStart);
    constexpr int kAppends = 300'000;
    std::vector<double> ns(kAppends);
    for (int i = 0; i < kAppends; ++i) {
        Sample s;
        s.wallMs = kStart + 1'000'000'000LL + i;
        s.steadyMs = s.wallMs;
        s.outcome = i % 100 == 0 ? Outcome::Timeout : Outcome::Reply;
        s.rttMs = i % 50;
        const auto t0 = Clock::now();
        store.Append(session, s);
        ns[static_cast<std::size_t>(i)] = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    }
    stop = true;
    reader.join();
    std::sort(ns.begin(), ns.end());
    std::printf(
        "append while another thread queries (%llu queries meanwhile): median %.0f ns, 99th %.0f ns, "
        "max %.0f ns\n",
        static_cast<unsigned long long>(queries.load()), ns[ns.size() / 2], ns[ns.size() * 99 / 100], ns.back());
}

// The date-time format the log writer uses in the C locale.
LocaleTimeFormat CLocaleFormat() {
    std::setlocale(LC_TIME, "C");
    return LocaleTimeFormat::FromCurrentLocale();
}

// A log as the session writes it: sessions of 1000 requests with header and statistics, 1 % of
// the requests lost in runs of five, one piece a second, in the C locale's format.
int MakeLog(const char* path, std::uint64_t lines) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return 1;
    const LocaleTimeFormat format = CLocaleFormat();
    std::mt19937 random(3);
    std::int64_t t = MillisecondsSinceEpoch1899(LocalDateTime{2026, 1, 5, 8, 0, 0, 0});
    std::uint64_t written = 0;
    bool first = true;
    auto piece = [&](const std::string& line) {
        if (!first) out << "\r\n";
        first = false;
        out << '(' << FormatLogDateTime(LocalDateTimeFromMilliseconds1899(t), format) << ") " << line;
        written += 1 + static_cast<std::uint64_t>(std::count(line.begin(), line.end(), '\n'));
    };
    while (written < lines) {
        piece(HeaderLine("gateway.invalid", "192.0.2.1"));
        RoundTripStats rtt;
        std::int32_t sent = 0;
        for (int i = 0; i < 1000; ++i) {
            ++sent;
            if (i % 100 < 5 && i >= 500 && i < 600) {
                t += 3000;
                piece(TimeoutLine());
            } else if (i % 100 == 37) {
                t += 3000;
                piece(TimeoutLine());
            } else {
                const auto ms = 5 + static_cast<std::int32_t>(random() % 40);
                rtt.Add(ms);
                t += 1000;
                piece(ReplyLine("192.0.2.1", ms, 64));
            }
        }
        piece(StatisticsHeaderLine("192.0.2.1"));
        piece(PacketsLine(sent, rtt.received, LossPercent(sent - rtt.received, sent)));
        piece(RoundTripHeaderLine());
        piece(RoundTripValuesLine(rtt.minimum, rtt.maximum, AverageRoundTrip(rtt.sum, rtt.received)));
        t += 1000;
    }
    return out ? 0 : 1;
}

void ReadFigure(const char* path) {
    const auto t0 = Clock::now();
    HistoryStore store;
    LogReadOptions options;
    options.format = CLocaleFormat();
    const LogReadResult result = ReadLogFiles({path}, store, options);
    const auto t1 = Clock::now();
    const Statistics s = store.Stats(std::nullopt, {}, 3);
    const auto t2 = Clock::now();
    std::printf(
        "log of a million lines: read into the store %.0f ms (%llu samples), statistics %.0f ms "
        "(%zu outages)\n",
        Ms(t1 - t0), static_cast<unsigned long long>(result.samples), Ms(t2 - t1), s.outages.size());
}

void LogFigure() {
    char path[] = "/var/tmp/kestrun-bench-log-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return;
    close(fd);
    MakeLog(path, 1'000'000);
    ReadFigure(path);
    unlink(path);
}

constexpr int kManyHosts = 50'000;

// Reads a log and sums it up as report does, then prints the peak resident set of this program
// (started for this alone) and the store's bytes a host.
int ReadHosts(const char* path, std::uint64_t hosts) {
    HistoryStore store;
    LogReadOptions options;
    options.format = CLocaleFormat();
    const LogReadResult result = ReadLogFiles({path}, store, options);
    const Statistics s = store.Stats(std::nullopt, {}, 3);
    if (result.samples != hosts || s.replies != hosts || store.HostCount() != hosts) {
        std::printf("log naming %llu hosts once each: NOT READ (%llu samples)\n",
                    static_cast<unsigned long long>(hosts), static_cast<unsigned long long>(result.samples));
        return 1;
    }
    std::ifstream status("/proc/self/status");
    double peakMb = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) peakMb = std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    }
    std::printf("log naming %llu hosts once each: peak resident %.1f MB, the store %.0f bytes a host\n",
                static_cast<unsigned long long>(hosts), peakMb,
                static_cast<double>(store.HeldBytes()) / static_cast<double>(hosts));
    return 0;
}

// A log that names 50,000 hosts once each (a header and one reply, about 7 MB), read and summed up
// as report does by a fresh program.
void ManyHostsFigure() {
    char path[] = "/var/tmp/kestrun-bench-hosts-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return;
    close(fd);
    constexpr int kHosts = kManyHosts;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        const LocaleTimeFormat format = CLocaleFormat();
        std::int64_t t = MillisecondsSinceEpoch1899(LocalDateTime{2026, 1, 5, 8, 0, 0, 0});
        for (int i = 0; i < kHosts; ++i, t += 1000) {
            std::string address = "127.";
            address += std::to_string(i >> 16) + "." + std::to_string((i >> 8) & 255) + ".";
            address += std::to_string(i & 255);
            const std::string prefix = '(' + FormatLogDateTime(LocalDateTimeFromMilliseconds1899(t), format) + ") ";
            out << prefix << HeaderLine("host" + std::to_string(i) + ".invalid", address) << "\r\n"
                << prefix << ReplyLine(address, 1, 64) << "\r\n";
        }
    }
    // A fresh program, so that the figure holds none of this one's memory.
    std::fflush(stdout);
    char program[] = "bench_history", option[] = "--read-hosts";
    char* args[] = {program, option, path, nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, args, environ) != 0) return;
    int status = 0;
    waitpid(child, &status, 0);
    unlink(path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--make-log") == 0)
        return MakeLog(argv[2], std::strtoull(argv[3], nullptr, 10));
    setenv("TZ", "UTC0", 1);
    if (argc == 3 && std::strcmp(argv[1], "--read-hosts") == 0) return ReadHosts(argv[2], kManyHosts);
    if (argc == 3 && std::strcmp(argv[1], "--read-log") == 0) {
        ReadFigure(argv[2]);
        return 0;
    }
    MemoryFigure(
        "one host, 1 % loss", [](HistoryStore& s, std::uint64_t n) { FillOneHost(s, n); }, 10'000'000);
    MemoryFigure("three looped hosts, four-request sessions", FillLooped, 10'000'000);
    QueryFigures();
    AppendFigure();
    LogFigure();
    ManyHostsFigure();
    return 0;
}
