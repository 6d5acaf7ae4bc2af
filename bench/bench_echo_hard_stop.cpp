// Hard-stop latency during an echo wait: the time from signalling the worker's waker to Echo
// returning, while a request is outstanding to a host that never answers (the loopback of a
// namespace made here with icmp_echo_ignore_all=1 and net.ipv6.icmp.echo_ignore_all=1), for each
// socket kind of both families.
//
// Usage: bench_echo_hard_stop [ROUNDS]   (root; default 30 rounds per socket kind)

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <tuple>

#include "bench/echo_bench_util.h"
#include "tests/support/netns.h"
#include "engine/IcmpEcho.h"
#include "engine/Waker.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 30;
    std::string whyNot;
    auto ns = kestrun::test_support::NetNamespace::Create("stop", whyNot);
    if (!ns) {
        std::fprintf(stderr, "bench_echo_hard_stop: %s\n", whyNot.c_str());
        return 1;
    }
    // With echo ignored, the kernel never replies, so each Echo can only end by time-out or by the
    // waker. The wide ping_group_range lets any group open ICMP ping sockets.
    if (!ns->SetSysctl("net/ipv4/icmp_echo_ignore_all", "1") || !ns->SetSysctl("net/ipv6/icmp/echo_ignore_all", "1") ||
        !ns->SetSysctl("net/ipv4/ping_group_range", "0 2147483647")) {
        std::fprintf(stderr, "bench_echo_hard_stop: cannot set up the namespace\n");
        return 1;
    }
    std::printf("Hard stop during an echo wait (3000 ms time-out), %d rounds each\n", rounds);
    int status = 0;
    using Family = kestrun::IpAddress::Family;
    const kestrun::IpAddress loopback4 = kestrun::IpAddress::FromV4({{127, 0, 0, 1}});
    const kestrun::IpAddress loopback6 = kestrun::IpAddress::FromV6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    for (auto [family, choice, name] :
         {std::tuple{Family::V4, kestrun::EchoSocketChoice::PingOnly, "ICMP ping socket  "},
          std::tuple{Family::V4, kestrun::EchoSocketChoice::RawOnly, "ICMP raw socket   "},
          std::tuple{Family::V6, kestrun::EchoSocketChoice::PingOnly, "ICMPv6 ping socket"},
          std::tuple{Family::V6, kestrun::EchoSocketChoice::RawOnly, "ICMPv6 raw socket "}}) {
        std::vector<double> latencies;
        for (int i = 0; i < rounds; ++i) {
            // Each round has a fresh waker and a fresh service, so no signal from an earlier round
            // can carry over.
            kestrun::Waker waker;
            int error = 0;
            // The service is opened inside the namespace, so its socket uses that namespace's
            // loopback.
            auto service =
                ns->RunInside([&] { return kestrun::IcmpEchoService::Open(waker.Fd(), choice, error, family); });
            if (!service) {
                std::printf("  %s: %s\n", name, kestrun::EchoOpenErrorText(error, family).c_str());
                return 1;
            }
            // The worker takes its own timestamp as Echo returns, so the time to schedule get() is
            // not part of the latency.
            auto echo = std::async(std::launch::async, [&] {
                std::array<std::uint8_t, 32> data{};
                const auto result = service->Echo(family == Family::V6 ? loopback6 : loopback4, data, 3000ms);
                return std::pair{result.kind, Clock::now()};
            });
            std::this_thread::sleep_for(50ms);  // the request is out and the wait has begun
            const Clock::time_point signalled = Clock::now();
            waker.Signal();
            const auto [kind, returned] = echo.get();
            // Any result other than Abandoned, such as the 3000 ms time-out running out, fails the
            // run.
            if (kind != kestrun::EchoResult::Kind::Abandoned) status = 1;
            latencies.push_back(std::chrono::duration<double, std::milli>(returned - signalled).count());
        }
        const double median = kestrun::bench::Median(latencies);
        const double worst = *std::max_element(latencies.begin(), latencies.end());
        std::printf("  %s: median %.3f ms, max %.3f ms (target under 5 ms): %s\n", name, median, worst,
                    worst < 5.0 ? "met" : (median < 5.0 ? "median met" : "MISSED"));
        // Only the median decides the exit status: a worst case over 5 ms with the median under it
        // prints "median met" and still passes.
        if (median >= 5.0) status = 1;
    }
    return status;
}
