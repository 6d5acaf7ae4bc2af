// The session over the real look-up and echo service: loopback in this namespace, and a hard stop
// while an echo is outstanding in a namespace of the test's own where nothing answers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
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

TEST(SessionOverLoopback, RepliesWithTtl64InWholeMilliseconds) {
    SessionShared shared;
    FakeOwner owner(shared);
    thPing worker(owner, shared, std::make_shared<SystemResolver>(), std::make_shared<IcmpEchoFactory>(),
                  WorkerOptions{std::chrono::milliseconds(1), {}});
    owner.StartSession(worker, Pinging("127.0.0.1", 3));
    ASSERT_TRUE(owner.DeliverUntilEnd(worker));
    const auto lines = owner.Lines();
    ASSERT_FALSE(lines.empty());
    if (lines[0].rfind("Cannot open the ICMP echo service", 0) == 0) GTEST_SKIP() << "no ICMP permission: " << lines[0];
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "Pinging 127.0.0.1 [127.0.0.1] with 32 bytes of data:\r\n");
    // Whole milliseconds, however long a busy machine (or a sanitizer build) takes to answer.
    const std::regex reply(R"(Reply from 127\.0\.0\.1: bytes = 32 time=([0-9]+)ms TTL=64)");
    std::vector<int> times;
    for (int i = 1; i <= 3; ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, reply)) << lines[i];
        times.push_back(std::stoi(m[1].str()));
    }
    EXPECT_EQ(lines[4], "\r\nPing statistics for 127.0.0.1:");
    EXPECT_EQ(lines[5], "    Packets: Sent = 3, Received = 3, Lost = 0 <0% loss>,");
    // The figures are those of the three replies: least, greatest and the mean to the nearest ms
    // (a third never ends in a half).
    const int least = *std::min_element(times.begin(), times.end());
    const int most = *std::max_element(times.begin(), times.end());
    const long mean = std::lround((times[0] + times[1] + times[2]) / 3.0);
    EXPECT_EQ(lines[7], "    Minimum = " + std::to_string(least) + "ms, Maximum = " + std::to_string(most) +
                            "ms, Average =  " + std::to_string(mean) + "ms")
        << lines[7];
}

TEST(SessionInNamespace, HardStopDuringAnOutstandingEchoReturnsLongBeforeItsDeadline) {
    std::string whyNot;
    auto ns = NetNamespace::Create("session", whyNot);
    if (!ns) GTEST_SKIP() << "namespace test skipped: " << whyNot;
    ASSERT_TRUE(ns->SetSysctl("net/ipv4/icmp_echo_ignore_all", "1"));

    SessionShared shared;
    FakeOwner owner(shared);
    thPing worker(owner, shared, std::make_shared<SystemResolver>(), std::make_shared<NamespaceEchoFactory>(*ns));
    owner.StartSession(worker, Pinging("127.0.0.1", 4));
    // The header is written just before the first request goes out.
    ASSERT_TRUE(owner.WaitForLines(1));
    ASSERT_EQ(owner.Lines()[0].rfind("Pinging 127.0.0.1", 0), 0u) << owner.Lines()[0];
    // Give the request time to go out; it stays outstanding for 3000 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = SteadyClock::now();
    worker.HardStop();
    const auto took = SteadyClock::now() - start;
    // The echo would have waited up to 3000 ms from its send; a woken wait ends far sooner.
    EXPECT_LT(took, std::chrono::milliseconds(2000)) << "HardStop waited for the echo's deadline";
    owner.DeliverQueued(worker);
    EXPECT_EQ(owner.Lines().size(), 1u) << "no time-out line from the stopped worker";
    for (const Effect& e : owner.Applied()) EXPECT_NE(e.kind, EffectKind::Terminate);
}

TEST(SessionInNamespace, HostThatDoesNotAnswerGivesTimeOutLines) {
    std::string whyNot;
    auto ns = NetNamespace::Create("timeout", whyNot);
    if (!ns) GTEST_SKIP() << "namespace test skipped: " << whyNot;
    ASSERT_TRUE(ns->SetSysctl("net/ipv4/icmp_echo_ignore_all", "1"));

    SessionShared shared;
    FakeOwner owner(shared);
    thPing worker(owner, shared, std::make_shared<SystemResolver>(), std::make_shared<NamespaceEchoFactory>(*ns),
                  WorkerOptions{std::chrono::milliseconds(1), {}});
    const auto start = SteadyClock::now();
    owner.StartSession(worker, Pinging("127.0.0.1", 2));
    ASSERT_TRUE(owner.DeliverUntilEnd(worker));
    const std::vector<std::string> expected = {
        "Pinging 127.0.0.1 [127.0.0.1] with 32 bytes of data:\r\n", "Request timed out", "Request timed out",
        "\r\nPing statistics for 127.0.0.1:", "    Packets: Sent = 2, Received = 0, Lost = 2 <100% loss>"};
    EXPECT_EQ(owner.Lines(), expected);
    // Each request waited out its 3000 ms (a lower bound, safe on a busy machine).
    EXPECT_GE(SteadyClock::now() - start, std::chrono::milliseconds(6000));
}

}  // namespace
}  // namespace kestrun
