// Round-trip accuracy of the echo service against the system ping, over a veth pair between two
// network namespaces made here. The far side's kernel does not answer (icmp_echo_ignore_all=1);
// kestrun-echo-responder answers every request 20 ms after it arrives.
//
// Usage: bench_echo_rtt [REQUESTS]   (root; default 20 requests for each measurement)

#include <signal.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <thread>

#include "echo_bench_util.h"
#include "netns.h"
#include "icmp_echo.h"
#include "waker.h"

using namespace std::chrono_literals;
using kestrun::testing::NetNamespace;

namespace {

constexpr kestrun::Ipv4Address Far{{10, 213, 0, 2}};
constexpr const char* FarText = "10.213.0.2";
constexpr auto Pause = 200ms;

// Our figures for `requests` echoes with one socket kind; empty when it could not be opened.
std::vector<std::int32_t> OurRoundTrips(NetNamespace& near, kestrun::EchoSocketChoice choice, int requests) {
    kestrun::Waker waker;
    int error = 0;
    auto service = near.RunInside([&] { return kestrun::IcmpEchoService::Open(waker.Fd(), choice, error); });
    std::vector<std::int32_t> times;
    if (!service) {
        std::printf("  cannot open: %s\n", kestrun::EchoOpenErrorText(error).c_str());
        return times;
    }
    for (int i = 0; i < requests; ++i) {
        std::array<std::uint8_t, 32> data{};
        const kestrun::EchoResult result = service->Echo(Far, data, 3000ms);
        if (result.kind == kestrun::EchoResult::Kind::Reply) times.push_back(result.roundTripMs);
        std::this_thread::sleep_for(Pause);
    }
    return times;
}

std::vector<double> SystemPingRoundTrips(NetNamespace& near, int requests) {
    char interval[16];
    std::snprintf(interval, sizeof interval, "%.1f", std::chrono::duration<double>(Pause).count());
    kestrun::bench::Child ping = kestrun::bench::Spawn({"ip", "netns", "exec", near.Name(), "ping", "-n", "-c",
                                                        std::to_string(requests), "-i", interval, "-W", "3", FarText});
    const std::string output = kestrun::bench::ReadAll(ping);
    kestrun::bench::Wait(ping);
    std::vector<double> times;
    const std::regex time(R"(time=([0-9.]+) ms)");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), time); it != std::sregex_iterator(); ++it)
        times.push_back(std::stod((*it)[1].str()));
    return times;
}

}  // namespace

int main(int argc, char** argv) {
    const int requests = argc > 1 ? std::atoi(argv[1]) : 20;
    std::string whyNot;
    auto near = NetNamespace::Create("rttnear", whyNot);
    auto far = near ? NetNamespace::Create("rttfar", whyNot) : nullptr;
    if (!near || !far) {
        std::fprintf(stderr, "bench_echo_rtt: %s\n", whyNot.c_str());
        return 1;
    }
    if (!kestrun::testing::JoinWithVeth(*near, "10.213.0.1/24", *far, "10.213.0.2/24") ||
        !far->SetSysctl("net/ipv4/icmp_echo_ignore_all", "1") ||
        !near->SetSysctl("net/ipv4/ping_group_range", "0 2147483647")) {
        std::fprintf(stderr, "bench_echo_rtt: cannot set up the namespaces\n");
        return 1;
    }
    kestrun::bench::Child responder = kestrun::bench::Spawn(
        {"ip", "netns", "exec", far->Name(), KESTRUN_ECHO_RESPONDER, "--delay", "20"});
    if (kestrun::bench::ReadLine(responder) != "ready") {
        std::fprintf(stderr, "bench_echo_rtt: the responder did not start\n");
        return 1;
    }
    // One exchange first, so that neither side pays for address resolution on the veth.
    OurRoundTrips(*near, kestrun::EchoSocketChoice::PingThenRaw, 1);

    std::printf("Round trip over veth, far side answering after 20 ms, %d requests each\n", requests);
    const std::vector<double> system = SystemPingRoundTrips(*near, requests);
    const double systemMedian = kestrun::bench::Median(system);
    std::printf("  system ping:        %zu replies, median %.3f ms\n", system.size(), systemMedian);
    int status = 0;
    for (auto [choice, name] : {std::pair{kestrun::EchoSocketChoice::PingOnly, "ping socket"},
                                std::pair{kestrun::EchoSocketChoice::RawOnly, "raw socket "}}) {
        const std::vector<std::int32_t> ours = OurRoundTrips(*near, choice, requests);
        const double ourMedian = kestrun::bench::Median(ours);
        const double difference = ourMedian - systemMedian;
        std::printf("  kestrun %s: %zu replies, median %.1f ms, difference %+.3f ms (target within 1 ms): %s\n",
                    name, ours.size(), ourMedian, difference, std::fabs(difference) <= 1.0 ? "met" : "MISSED");
        if (ours.size() != static_cast<std::size_t>(requests) || std::fabs(difference) > 1.0) status = 1;
    }
    std::fflush(stdout);
    kill(responder.pid, SIGTERM);
    kestrun::bench::Wait(responder);
    return status;
}
