// Figures of the ping session: CPU time of a 60-request session against loopback, and how long a
// hard stop takes while the worker waits out a delay or (as root, in a namespace of its own where
// nothing answers) an echo. Prints figures; asserts nothing.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/namespace_echo.h"
#include "tests/support/netns.h"
#include "engine/IcmpEcho.h"
#include "tests/support/session_doubles.h"
#include "engine/thPing.h"

namespace kestrun {
namespace {

using namespace kestrun::test_support;
using Micros = std::chrono::duration<double, std::micro>;

// Reads the whole process's user plus system CPU time in milliseconds; callers subtract two
// readings, so the worker thread's time falls inside the difference as long as it has finished
// before the second reading.
double CpuMillis() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct Spread {
    double median, p95, max;
};

// Takes the values by copy, sorts them and picks by truncated rank q·(n−1): with 7 values the
// median is index 3, and with 50 the p95 is index 46 (0.95·49 = 46.55). The vector must not be
// empty.
Spread SpreadOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) {
        return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
    };
    return {at(0.5), at(0.95), values.back()};
}

bool CpuOfLoopbackSessions() {
    constexpr int Runs = 7;
    std::vector<double> cpu, wall;
    for (int run = 0; run < Runs; ++run) {
        SessionShared shared;
        FakeOwner owner(shared);
        // A delay of 1 ms per request keeps the run short; the waits cost no CPU either way.
        thPing worker(owner, shared, std::make_shared<SystemResolver>(), std::make_shared<IcmpEchoFactory>(),
                      WorkerOptions{std::chrono::milliseconds(1), {}});
        const double cpuBefore = CpuMillis();
        const auto wallBefore = SteadyClock::now();
        // The CPU count starts before StartSession and ends after HardStop, so it covers the
        // session's whole life.
        owner.StartSession(worker, Pinging("127.0.0.1", 60));
        if (!owner.DeliverUntilEnd(worker)) {
            std::printf("session did not end\n");
            return false;
        }
        worker.HardStop();  // joins the finished worker, so its last CPU is counted
        cpu.push_back(CpuMillis() - cpuBefore);
        wall.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - wallBefore).count());
        const auto lines = owner.Lines();
        // rfind from position 0 only matches at the start, so this tests whether the first line
        // begins with "Cannot open".
        if (lines.empty() || lines[0].rfind("Cannot open", 0) == 0) {
            std::printf("loopback session skipped: %s\n", lines.empty() ? "no lines" : lines[0].c_str());
            return false;
        }
        // A different line count only warns; the figures are still kept.
        if (lines.size() != 65) std::printf("warning: %zu lines instead of 65\n", lines.size());
    }
    const Spread c = SpreadOf(cpu);
    const Spread w = SpreadOf(wall);
    std::printf(
        "60-request loopback session, %d runs: CPU ms median %.2f, max %.2f (target < 50); wall ms median %.1f\n", Runs,
        c.median, c.max, w.median);
    return true;
}

// Times HardStop alone while the session sits in an hour-long delay, using the fake resolver and
// scripted echoes, so no network is touched.
void HardStopDuringDelay() {
    constexpr int Runs = 50;
    std::vector<double> took;
    for (int run = 0; run < Runs; ++run) {
        SessionShared shared;
        FakeOwner owner(shared);
        // The promise is fulfilled by the callback handed in WorkerOptions; waiting on its future
        // keeps timing from starting until that callback has run.
        auto inDelay = std::make_shared<std::promise<void>>();
        auto entered = inDelay->get_future();
        auto resolver = std::make_shared<FakeResolver>();
        resolver->addresses["host.test"] = Address(10, 0, 0, 1);
        thPing worker(owner, shared, resolver, std::make_shared<ScriptedEchoFactory>(),
                      WorkerOptions{std::chrono::milliseconds(1000), [inDelay] { inDelay->set_value(); }});
        SessionSettings settings = Pinging("host.test");
        settings.delaySeconds = 3600;
        owner.StartSession(worker, settings);
        entered.wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // well inside the wait
        const auto start = SteadyClock::now();
        worker.HardStop();
        took.push_back(Micros(SteadyClock::now() - start).count());
    }
    const Spread s = SpreadOf(took);
    std::printf("hard stop during a delay of 3600 s, %d runs: us median %.0f, p95 %.0f, max %.0f (target < 5000)\n",
                Runs, s.median, s.p95, s.max);
}

// Needs a network namespace in which echo requests are ignored, so the loopback request stays
// unanswered; without one, the measure is skipped and the reason is printed.
void HardStopDuringEcho() {
    std::string whyNot;
    auto ns = NetNamespace::Create("bench-session", whyNot);
    if (!ns || !ns->SetSysctl("net/ipv4/icmp_echo_ignore_all", "1")) {
        std::printf("hard stop during an echo: skipped (%s)\n", whyNot.c_str());
        return;
    }
    constexpr int Runs = 30;
    std::vector<double> took;
    // One factory, bound to the namespace, serves all thirty runs.
    auto factory = std::make_shared<NamespaceEchoFactory>(*ns);
    for (int run = 0; run < Runs; ++run) {
        SessionShared shared;
        FakeOwner owner(shared);
        thPing worker(owner, shared, std::make_shared<SystemResolver>(), factory);
        owner.StartSession(worker, Pinging("127.0.0.1"));
        owner.WaitForLines(1);                                       // the header: the request follows
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the request is out, unanswered
        const auto start = SteadyClock::now();
        worker.HardStop();
        took.push_back(Micros(SteadyClock::now() - start).count());
    }
    const Spread s = SpreadOf(took);
    std::printf("hard stop during an unanswered echo, %d runs: us median %.0f, p95 %.0f, max %.0f (target < 5000)\n",
                Runs, s.median, s.p95, s.max);
}

}  // namespace
}  // namespace kestrun

// The result of the loopback measure is not checked, so the two stop measures run either way.
int main() {
    kestrun::CpuOfLoopbackSessions();
    kestrun::HardStopDuringDelay();
    kestrun::HardStopDuringEcho();
    return 0;
}
