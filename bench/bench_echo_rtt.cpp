// Round-trip accuracy of the echo service against the system ping, over a veth pair between two
// network namespaces made here, for IPv4 (10.213.0.1 -> .2) and IPv6 (fd00:77::1 -> ::2, no
// duplicate address detection). The far side's kernel does not answer (icmp_echo_ignore_all=1,
// net.ipv6.icmp.echo_ignore_all=1); kestrun-echo-responder answers every request of each family
// 20 ms after it arrives.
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

#include "tests/support/child_process.h"
#include "bench/echo_bench_util.h"
#include "tests/support/netns.h"
#include "engine/IcmpEcho.h"
#include "engine/Waker.h"

using namespace std::chrono_literals;
using kestrun::test_support::NetNamespace;

namespace {

using Family = kestrun::IpAddress::Family;

// The far end of the veth pair; Far6 is fd00:77::2 written byte by byte.
const kestrun::IpAddress Far4 = kestrun::IpAddress::FromV4({{10, 213, 0, 2}});
const kestrun::IpAddress Far6 =
    kestrun::IpAddress::FromV6({0xfd, 0x00, 0x00, 0x77, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02});
// The gap between requests for both our echoes and the system ping's -i, so the two are measured
// at the same pace.
constexpr auto Pause = 200ms;

const kestrun::IpAddress& Far(Family family) { return family == Family::V6 ? Far6 : Far4; }

// Our figures for `requests` echoes with one socket kind; empty when it could not be opened.
std::vector<std::int32_t> OurRoundTrips(NetNamespace& near, Family family, kestrun::EchoSocketChoice choice,
                                        int requests) {
    kestrun::Waker waker;
    int error = 0;
    // The service is opened in the near namespace, so its requests go over the veth to the far
    // side.
    auto service = near.RunInside([&] { return kestrun::IcmpEchoService::Open(waker.Fd(), choice, error, family); });
    std::vector<std::int32_t> times;
    if (!service) {
        std::printf("  cannot open: %s\n", kestrun::EchoOpenErrorText(error, family).c_str());
        return times;
    }
    for (int i = 0; i < requests; ++i) {
        std::array<std::uint8_t, 32> data{};
        const kestrun::EchoResult result = service->Echo(Far(family), data, 3000ms);
        // Only replies are kept, so a lost request shows as a shorter vector, which MeasureFamily
        // counts as a miss.
        if (result.kind == kestrun::EchoResult::Kind::Reply) times.push_back(result.roundTripMs);
        std::this_thread::sleep_for(Pause);
    }
    return times;
}

std::vector<double> SystemPingRoundTrips(NetNamespace& near, Family family, int requests) {
    char interval[16];
    // Pause formatted as seconds for ping's -i: 200 ms gives "0.2".
    std::snprintf(interval, sizeof interval, "%.1f", std::chrono::duration<double>(Pause).count());
    // -n keeps the output numeric, and -W 3 waits as long as the 3000 ms time-out our echoes use.
    kestrun::test_support::Child ping = kestrun::test_support::Spawn(
        {"ip", "netns", "exec", near.Name(), "ping", family == Family::V6 ? "-6" : "-4", "-n", "-c",
         std::to_string(requests), "-i", interval, "-W", "3", kestrun::AddressText(Far(family))});
    const std::string output = kestrun::test_support::ReadAll(ping);
    kestrun::test_support::Wait(ping);
    std::vector<double> times;
    // Each "time=X ms" in ping's output adds one round trip, so lines without that text do not
    // count.
    const std::regex time(R"(time=([0-9.]+) ms)");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), time); it != std::sregex_iterator(); ++it)
        times.push_back(std::stod((*it)[1].str()));
    return times;
}

// The name of the one veth end inside `ns`.
std::string VethIn(NetNamespace& ns) {
    // With -o, each link is printed on one line as "N: name@peer: ..."; the regex takes the name
    // before the first '@' or ':'. Returns an empty string when nothing matches.
    kestrun::test_support::Child list =
        kestrun::test_support::Spawn({"ip", "-n", ns.Name(), "-o", "link", "show", "type", "veth"});
    const std::string output = kestrun::test_support::ReadAll(list);
    kestrun::test_support::Wait(list);
    std::smatch match;
    static const std::regex name(R"(^[0-9]+: ([^@:]+)[@:])");
    return std::regex_search(output, match, name) ? match[1].str() : std::string();
}

// Measures one family against the system ping; false when a target was missed.
bool MeasureFamily(NetNamespace& near, Family family, int requests) {
    // One exchange first, so that neither side pays for neighbour resolution on the veth.
    OurRoundTrips(near, family, kestrun::EchoSocketChoice::PingThenRaw, 1);
    std::printf("%s round trip over veth, far side answering after 20 ms, %d requests each\n",
                family == Family::V6 ? "ICMPv6" : "ICMP", requests);
    // The system ping runs first and sets the reference that both of our socket kinds are compared
    // with.
    const std::vector<double> system = SystemPingRoundTrips(near, family, requests);
    const double systemMedian = kestrun::bench::Median(system);
    std::printf("  system ping %s:     %zu replies, median %.3f ms\n", family == Family::V6 ? "-6" : "-4",
                system.size(), systemMedian);
    // With no system replies there is no reference, so the family fails whatever our figures are.
    bool met = !system.empty();
    for (auto [choice, name] : {std::pair{kestrun::EchoSocketChoice::PingOnly, "ping socket"},
                                std::pair{kestrun::EchoSocketChoice::RawOnly, "raw socket "}}) {
        const std::vector<std::int32_t> ours = OurRoundTrips(near, family, choice, requests);
        const double ourMedian = kestrun::bench::Median(ours);
        // Our round trips are whole milliseconds and the system's are fractional; for example, a
        // median of 21 against 20.4 gives +0.6, within the 1 ms target.
        const double difference = ourMedian - systemMedian;
        std::printf("  kestrun %s: %zu replies, median %.1f ms, difference %+.3f ms (target within 1 ms): %s\n", name,
                    ours.size(), ourMedian, difference, std::fabs(difference) <= 1.0 ? "met" : "MISSED");
        // A kind also fails when any of its requests went unanswered, even if the medians agree.
        if (ours.size() != static_cast<std::size_t>(requests) || std::fabs(difference) > 1.0) met = false;
    }
    std::fflush(stdout);
    return met;
}

}  // namespace

int main(int argc, char** argv) {
    const int requests = argc > 1 ? std::atoi(argv[1]) : 20;
    std::string whyNot;
    auto near = NetNamespace::Create("rttnear", whyNot);
    // The far namespace is made only if the near one was, so `whyNot` reports the first failure.
    auto far = near ? NetNamespace::Create("rttfar", whyNot) : nullptr;
    if (!near || !far) {
        std::fprintf(stderr, "bench_echo_rtt: %s\n", whyNot.c_str());
        return 1;
    }
    // nodad makes the IPv6 addresses usable at once, without waiting for duplicate address
    // detection on the veth.
    if (!kestrun::test_support::JoinWithVeth(*near, "10.213.0.1/24", *far, "10.213.0.2/24") ||
        near->Ip({"addr", "add", "fd00:77::1/64", "dev", VethIn(*near), "nodad"}) != 0 ||
        far->Ip({"addr", "add", "fd00:77::2/64", "dev", VethIn(*far), "nodad"}) != 0 ||
        !far->SetSysctl("net/ipv4/icmp_echo_ignore_all", "1") ||
        !far->SetSysctl("net/ipv6/icmp/echo_ignore_all", "1") ||
        !near->SetSysctl("net/ipv4/ping_group_range", "0 2147483647")) {
        std::fprintf(stderr, "bench_echo_rtt: cannot set up the namespaces\n");
        return 1;
    }
    // One responder per family runs in the far namespace; each answers after a 20 ms delay.
    kestrun::test_support::Child responder4 =
        kestrun::test_support::Spawn({"ip", "netns", "exec", far->Name(), KESTRUN_ECHO_RESPONDER, "--delay", "20"});
    kestrun::test_support::Child responder6 = kestrun::test_support::Spawn(
        {"ip", "netns", "exec", far->Name(), KESTRUN_ECHO_RESPONDER, "-6", "--delay", "20"});
    // Measuring starts only after both responders have printed "ready".
    if (kestrun::test_support::ReadLine(responder4) != "ready" ||
        kestrun::test_support::ReadLine(responder6) != "ready") {
        std::fprintf(stderr, "bench_echo_rtt: the responders did not start\n");
        return 1;
    }
    int status = 0;
    for (const Family family : {Family::V4, Family::V6}) {
        if (!MeasureFamily(*near, family, requests)) status = 1;
    }
    // Each responder gets SIGTERM and is then waited for, so both are reaped before the program
    // exits.
    for (kestrun::test_support::Child* responder : {&responder4, &responder6}) {
        kill(responder->pid, SIGTERM);
        kestrun::test_support::Wait(*responder);
    }
    return status;
}
