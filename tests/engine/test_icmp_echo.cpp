#include <gtest/gtest.h>
#include <linux/capability.h>
#include <net/if.h>
#include <sys/resource.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "tests/tools/echo_responder.h"
#include "tests/support/netns.h"
#include "engine/IcmpEcho.h"
#include "engine/Waker.h"

namespace kestrun {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::NetNamespace;
using test_support::ResponderMode;

const IpAddress Loopback4 = IpAddress::FromV4({{127, 0, 0, 1}});
const IpAddress Loopback6 = IpAddress::FromV6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
constexpr auto EchoTimeout = 3000ms;

std::string Describe(EchoResult::Kind kind) {
    switch (kind) {
        case EchoResult::Kind::Reply: return "Reply";
        case EchoResult::Kind::NoReply: return "NoReply";
        case EchoResult::Kind::Abandoned: return "Abandoned";
    }
    return "?";
}

TEST(EchoOpenErrorText, NamesTheRemedyOnlyForPermissionErrors) {
    struct Case {
        int error;
        const char* line;
    };
    const Case cases[] = {
        {EPERM, "Cannot open the ICMP echo service: Operation not permitted. See README, ICMP permissions."},
        {EACCES, "Cannot open the ICMP echo service: Permission denied. See README, ICMP permissions."},
        {EMFILE, "Cannot open the ICMP echo service: Too many open files."},
        {ENFILE, "Cannot open the ICMP echo service: Too many open files in system."},
        {ENOBUFS, "Cannot open the ICMP echo service: No buffer space available."},
        {EAFNOSUPPORT, "Cannot open the ICMP echo service: Address family not supported by protocol."},
    };
    for (const Case& c : cases) EXPECT_EQ(EchoOpenErrorText(c.error), c.line) << c.error;
    // The IPv6 service names itself; the remedy follows the same rule.
    EXPECT_EQ(EchoOpenErrorText(EPERM, IpAddress::Family::V6),
              "Cannot open the ICMPv6 echo service: Operation not permitted. See README, ICMP permissions.");
    EXPECT_EQ(EchoOpenErrorText(EMFILE, IpAddress::Family::V6),
              "Cannot open the ICMPv6 echo service: Too many open files.");
}

// With no descriptor left the open fails with EMFILE, and the line names that error alone.
TEST(EchoOpenErrorText, DescriptorLimitGivesTheErrorWithoutTheRemedy) {
    Waker waker;
    // Made before the limit: the sanitizers' checks of an object need a descriptor of their own.
    IcmpEchoFactory factory;
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // The lowest free descriptor: a limit equal to it leaves none free.
    const int lowest = dup(0);
    ASSERT_GE(lowest, 0);
    close(lowest);
    rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    int error = 0;
    std::unique_ptr<EchoService> service = factory.Open(waker, IpAddress::Family::V4, error);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(service, nullptr);
    EXPECT_EQ(error, EMFILE) << std::strerror(error);
    EXPECT_EQ(EchoOpenErrorText(error), "Cannot open the ICMP echo service: Too many open files.");
}

// The program's own path: whatever socket this machine allows, against 127.0.0.1.
TEST(IcmpEchoMainNamespace, LoopbackRepliesWithTtl64AndNoDelay) {
    Waker waker;
    IcmpEchoFactory factory;
    int error = 0;
    std::unique_ptr<EchoService> service = factory.Open(waker, IpAddress::Family::V4, error);
    if (!service) {
        if (error == EPERM || error == EACCES) GTEST_SKIP() << "no ICMP permission here: " << EchoOpenErrorText(error);
        FAIL() << EchoOpenErrorText(error);
    }
    std::int32_t fastest = EchoTimeout.count();
    for (int i = 0; i < 5; ++i) {
        std::array<std::uint8_t, 32> data{};
        const EchoResult result = service->Echo(Loopback4, data, EchoTimeout);
        ASSERT_EQ(Describe(result.kind), "Reply") << "request " << i;
        EXPECT_EQ(result.ttl, 64);
        EXPECT_GE(result.roundTripMs, 0);
        EXPECT_LT(result.roundTripMs, EchoTimeout.count());
        EXPECT_EQ(data, (std::array<std::uint8_t, 32>{}));
        fastest = std::min(fastest, result.roundTripMs);
    }
    // Loopback answers within the send call; the best of five is 0 or 1 ms even on a busy machine.
    EXPECT_LE(fastest, 1);
}

// Drops CAP_NET_RAW from the calling thread's effective set (capabilities are per thread).
bool DropNetRawOnThisThread() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    data[CAP_NET_RAW / 32].effective &= ~(1u << (CAP_NET_RAW % 32));
    return syscall(SYS_capset, &header, data) == 0;
}

// One socket kind of one family.
struct SocketCase {
    IpAddress::Family family;
    EchoSocketChoice choice;
};

// Each socket kind of each family in a namespace of its own, where the test sets what it needs.
class IcmpEchoKind : public ::testing::TestWithParam<SocketCase> {
protected:
    bool V6() const { return GetParam().family == IpAddress::Family::V6; }
    const IpAddress& Loopback() const { return V6() ? Loopback6 : Loopback4; }

    void SetUp() override {
        std::string whyNot;
        ns_ = NetNamespace::Create("echo", whyNot);
        if (!ns_) GTEST_SKIP() << "real ICMP tests skipped: " << whyNot;
        // Ping sockets for every group, root's included; the raw kind needs nothing more.
        ASSERT_TRUE(ns_->SetSysctl("net/ipv4/ping_group_range", "0 2147483647"));
    }

    void TearDown() override {
        StopResponder();
        service_.reset();
    }

    void Open() {
        int error = 0;
        service_ = ns_->RunInside(
            [&] { return IcmpEchoService::Open(waker_.Fd(), GetParam().choice, error, GetParam().family); });
        ASSERT_NE(service_, nullptr) << EchoOpenErrorText(error, GetParam().family);
        ASSERT_EQ(service_->Kind(),
                  GetParam().choice == EchoSocketChoice::RawOnly ? EchoSocketKind::Raw : EchoSocketKind::Ping);
        ASSERT_EQ(service_->Family(), GetParam().family);
    }

    // The kernel stops answering; a responder of ours answers (or not) in its stead.
    void IgnoreEchoes() {
        ASSERT_TRUE(ns_->SetSysctl(V6() ? "net/ipv6/icmp/echo_ignore_all" : "net/ipv4/icmp_echo_ignore_all", "1"));
    }

    void StartResponder(ResponderMode mode, std::chrono::milliseconds delay) {
        IgnoreEchoes();
        responderFd_ = ns_->RunInside([this] { return test_support::OpenResponderSocket(V6()); });
        ASSERT_GE(responderFd_, 0) << std::strerror(errno);
        stopFd_ = eventfd(0, EFD_CLOEXEC);
        ASSERT_GE(stopFd_, 0);
        responder_ = std::async(std::launch::async, [this, mode, delay] {
            return test_support::RunResponder(responderFd_, stopFd_, {mode, delay});
        });
    }

    int StopResponder() {
        int answered = 0;
        if (responder_.valid()) {
            const std::uint64_t one = 1;
            EXPECT_EQ(write(stopFd_, &one, sizeof one), static_cast<ssize_t>(sizeof one));
            answered = responder_.get();
        }
        if (responderFd_ >= 0) close(responderFd_);
        if (stopFd_ >= 0) close(stopFd_);
        responderFd_ = stopFd_ = -1;
        return answered;
    }

    std::unique_ptr<NetNamespace> ns_;
    Waker waker_;
    std::unique_ptr<IcmpEchoService> service_;
    int responderFd_ = -1;
    int stopFd_ = -1;
    std::future<int> responder_;
};

TEST_P(IcmpEchoKind, LoopbackReplyCarriesTtlAndData) {
    Open();
    std::array<std::uint8_t, 32> data{};
    const EchoResult result = service_->Echo(Loopback(), data, EchoTimeout);
    ASSERT_EQ(Describe(result.kind), "Reply");
    EXPECT_EQ(result.ttl, 64);
    EXPECT_GE(result.roundTripMs, 0);
    EXPECT_LT(result.roundTripMs, EchoTimeout.count());
    EXPECT_EQ(service_->Sequence(), 1);
}

TEST_P(IcmpEchoKind, SequenceWrapsAfter65535) {
    Open();
    service_->SetSequence(65534);
    for (std::uint16_t expected : {std::uint16_t{65535}, std::uint16_t{0}, std::uint16_t{1}}) {
        std::array<std::uint8_t, 32> data{};
        const EchoResult result = service_->Echo(Loopback(), data, EchoTimeout);
        EXPECT_EQ(service_->Sequence(), expected);
        EXPECT_EQ(Describe(result.kind), "Reply") << "sequence " << expected;
    }
}

TEST_P(IcmpEchoKind, TimesOutAfterTheTimeoutWhenNothingAnswers) {
    Open();
    IgnoreEchoes();
    std::array<std::uint8_t, 32> data{};
    const Clock::time_point start = Clock::now();
    const EchoResult result = service_->Echo(Loopback(), data, EchoTimeout);
    const auto elapsed = Clock::now() - start;
    EXPECT_EQ(Describe(result.kind), "NoReply");
    EXPECT_GE(elapsed, EchoTimeout - 5ms);
    EXPECT_LT(elapsed, EchoTimeout + 2000ms);
}

TEST_P(IcmpEchoKind, PacketsThatAreNotOursDoNotExtendTheWait) {
    Open();
    // Wrong identifier and later sequence numbers every 50 ms for as long as the wait lasts.
    StartResponder(ResponderMode::Junk, 50ms);
    std::array<std::uint8_t, 32> data{};
    const auto timeout = 1000ms;
    const Clock::time_point start = Clock::now();
    const EchoResult result = service_->Echo(Loopback(), data, timeout);
    const auto elapsed = Clock::now() - start;
    EXPECT_GE(StopResponder(), 1) << "the responder never saw the request";
    EXPECT_EQ(Describe(result.kind), "NoReply");
    EXPECT_GE(elapsed, timeout - 5ms);
    EXPECT_LT(elapsed, timeout + 2000ms);
}

TEST_P(IcmpEchoKind, DelayedReplyGivesItsRoundTripInMilliseconds) {
    Open();
    StartResponder(ResponderMode::Echo, 60ms);
    for (int i = 0; i < 2; ++i) {
        std::array<std::uint8_t, 32> data{};
        const EchoResult result = service_->Echo(Loopback(), data, EchoTimeout);
        ASSERT_EQ(Describe(result.kind), "Reply");
        EXPECT_EQ(result.ttl, 64);
        EXPECT_GE(result.roundTripMs, 60);
        EXPECT_LT(result.roundTripMs, EchoTimeout.count());
    }
}

TEST_P(IcmpEchoKind, ReplyDataIsCopiedBackAndSentNextTime) {
    Open();
    StartResponder(ResponderMode::ChangedData, 0ms);
    std::array<std::uint8_t, 32> data{};
    for (std::uint8_t round = 1; round <= 3; ++round) {
        const EchoResult result = service_->Echo(Loopback(), data, EchoTimeout);
        ASSERT_EQ(Describe(result.kind), "Reply");
        // The responder adds 1 to each byte of what it was sent, so each round adds one more.
        for (std::size_t i = 0; i < data.size(); ++i) ASSERT_EQ(data[i], round) << "byte " << i;
    }
}

// Forged answers arrive at once, the true reply 150 ms later: each forgery must be passed over,
// so the reply's round trip shows the wait went on. Both socket kinds follow one rule.
TEST_P(IcmpEchoKind, ForgedAnswersAreNotTheReply) {
    struct Case {
        const char* name;
        ResponderMode mode;
    };
    const Case cases[] = {
        {"echo reply with code 1", ResponderMode::ForgedCode},
        {"echo reply with a wrong checksum", ResponderMode::ForgedChecksum},
        {"60 kB echo reply, longer than the receive buffer", ResponderMode::Oversized},
        {"echo reply with no data", ResponderMode::NoData},
        {"echo reply with 31 of the 32 data bytes", ResponderMode::ShortData},
    };
    Open();
    for (const Case& c : cases) {
        StartResponder(c.mode, 150ms);
        std::array<std::uint8_t, 32> data{};
        const EchoResult result = service_->Echo(Loopback(), data, EchoTimeout);
        EXPECT_EQ(StopResponder(), 1) << c.name;
        ASSERT_EQ(Describe(result.kind), "Reply") << c.name;
        EXPECT_GE(result.roundTripMs, 150) << c.name << ": the forgery was taken for the reply";
        EXPECT_EQ(data, (std::array<std::uint8_t, 32>{})) << c.name << ": the forgery's data was copied back";
    }
}

TEST_P(IcmpEchoKind, IcmpErrorIsNoReplyWhenItArrives) {
    Open();
    StartResponder(ResponderMode::Unreachable, 0ms);
    std::array<std::uint8_t, 32> data{};
    const auto timeout = 10000ms;
    const Clock::time_point start = Clock::now();
    const EchoResult result = service_->Echo(Loopback(), data, timeout);
    EXPECT_EQ(Describe(result.kind), "NoReply");
    EXPECT_LT(Clock::now() - start, timeout / 2);
}

TEST_P(IcmpEchoKind, FailedSendIsNoReplyAtOnce) {
    Open();
    // The namespace has no route beyond its loopback, so the send itself fails.
    const IpAddress nowhere = V6() ? IpAddress::FromV6({0xfd, 0x00, 0x00, 0x77, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x99})
                                   : IpAddress::FromV4({{10, 213, 9, 1}});
    std::array<std::uint8_t, 32> data{};
    const auto timeout = 10000ms;
    const Clock::time_point start = Clock::now();
    const EchoResult result = service_->Echo(nowhere, data, timeout);
    EXPECT_EQ(Describe(result.kind), "NoReply");
    EXPECT_LT(Clock::now() - start, timeout / 2);
}

TEST_P(IcmpEchoKind, WakerEndsAnOutstandingEchoAtOnce) {
    Open();
    IgnoreEchoes();
    const auto timeout = 10000ms;
    std::future<EchoResult> echo = std::async(std::launch::async, [&] {
        std::array<std::uint8_t, 32> data{};
        return service_->Echo(Loopback(), data, timeout);
    });
    // Let the request go out and the wait begin; a loaded machine may take longer, which only
    // makes this an abandon before the send, equally valid.
    EXPECT_EQ(echo.wait_for(200ms), std::future_status::timeout);
    const Clock::time_point signalled = Clock::now();
    waker_.Signal();
    ASSERT_EQ(echo.wait_for(timeout / 2), std::future_status::ready) << "the waker did not end the wait";
    EXPECT_LT(Clock::now() - signalled, timeout / 2);
    EXPECT_EQ(Describe(echo.get().kind), "Abandoned");
}

TEST_P(IcmpEchoKind, SignalledWakerAbandonsBeforeSending) {
    Open();
    waker_.Signal();
    std::array<std::uint8_t, 32> data{};
    EXPECT_EQ(Describe(service_->Echo(Loopback(), data, EchoTimeout).kind), "Abandoned");
    EXPECT_EQ(service_->Sequence(), 0) << "a request went out after the waker had fired";
}

INSTANTIATE_TEST_SUITE_P(Sockets, IcmpEchoKind,
                         ::testing::Values(SocketCase{IpAddress::Family::V4, EchoSocketChoice::PingOnly},
                                           SocketCase{IpAddress::Family::V4, EchoSocketChoice::RawOnly},
                                           SocketCase{IpAddress::Family::V6, EchoSocketChoice::PingOnly},
                                           SocketCase{IpAddress::Family::V6, EchoSocketChoice::RawOnly}),
                         [](const auto& info) {
                             return std::string(info.param.family == IpAddress::Family::V6 ? "Icmp6" : "Icmp") +
                                    (info.param.choice == EchoSocketChoice::PingOnly ? "Ping" : "Raw");
                         });

// The interfaces of a namespace besides its loopback, as names and indexes in the order they were
// made, seen from inside.
std::vector<std::pair<std::string, std::uint32_t>> Interfaces(NetNamespace& ns) {
    return ns.RunInside([] {
        std::vector<std::pair<std::string, std::uint32_t>> found;
        if (struct if_nameindex* all = if_nameindex()) {
            for (struct if_nameindex* i = all; i->if_index != 0; ++i) {
                if (std::string(i->if_name) != "lo") found.emplace_back(i->if_name, i->if_index);
            }
            if_freenameindex(all);
        }
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
        return found;
    });
}

// A link-local address reaches its host only through the link its zone names; the zone is kept
// from the address to the send, and shown in the address text. Two links lead to two hosts with
// the same link-local address: one answers, one does not.
TEST(IcmpEcho6LinkLocal, TheZoneChoosesTheLink) {
    std::string whyNot;
    auto near = NetNamespace::Create("zone", whyNot);
    auto answering = near ? NetNamespace::Create("zoneanswer", whyNot) : nullptr;
    auto mute = answering ? NetNamespace::Create("zonemute", whyNot) : nullptr;
    if (!near || !answering || !mute) GTEST_SKIP() << "link-local test skipped: " << whyNot;
    ASSERT_TRUE(test_support::JoinWithVeth(*near, "10.213.7.1/24", *answering, "10.213.7.2/24"));
    ASSERT_TRUE(test_support::JoinWithVeth(*near, "10.213.8.1/24", *mute, "10.213.8.2/24"));
    const auto links = Interfaces(*near);
    ASSERT_EQ(links.size(), 2u);
    for (NetNamespace* far : {answering.get(), mute.get()}) {
        ASSERT_EQ(far->Ip({"addr", "add", "fe80::77:2/64", "dev", Interfaces(*far).at(0).first, "nodad"}), 0);
    }
    for (const auto& link : links) ASSERT_EQ(near->Ip({"addr", "add", "fe80::77:1/64", "dev", link.first, "nodad"}), 0);
    ASSERT_TRUE(mute->SetSysctl("net/ipv6/icmp/echo_ignore_all", "1"));
    ASSERT_TRUE(near->SetSysctl("net/ipv4/ping_group_range", "0 2147483647"));

    const std::array<std::uint8_t, 16> farBytes{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x77, 0, 2};
    const IpAddress toAnswering = IpAddress::FromV6(farBytes, links[0].second);
    const IpAddress toMute = IpAddress::FromV6(farBytes, links[1].second);
    EXPECT_EQ(near->RunInside([&] { return AddressText(toAnswering); }), "fe80::77:2%" + links[0].first);
    for (const EchoSocketChoice choice : {EchoSocketChoice::PingOnly, EchoSocketChoice::RawOnly}) {
        Waker waker;
        int error = 0;
        auto service =
            near->RunInside([&] { return IcmpEchoService::Open(waker.Fd(), choice, error, IpAddress::Family::V6); });
        ASSERT_NE(service, nullptr) << EchoOpenErrorText(error, IpAddress::Family::V6);
        std::array<std::uint8_t, 32> data{};
        const EchoResult reply = service->Echo(toAnswering, data, EchoTimeout);
        EXPECT_EQ(Describe(reply.kind), "Reply") << static_cast<int>(choice);
        EXPECT_EQ(reply.ttl, 64) << static_cast<int>(choice);
        EXPECT_EQ(Describe(service->Echo(toMute, data, 1000ms).kind), "NoReply") << static_cast<int>(choice);
        EXPECT_EQ(Describe(service->Echo(toAnswering, data, EchoTimeout).kind), "Reply") << static_cast<int>(choice);
    }
}

// Which errno reaches the user when sockets are refused.
TEST(IcmpEchoOpen, RefusedSocketsReportTheMostUsefulErrno) {
    std::string whyNot;
    auto ns = NetNamespace::Create("deny", whyNot);
    if (!ns) GTEST_SKIP() << "open-failure test skipped: " << whyNot;
    ASSERT_TRUE(ns->SetSysctl("net/ipv4/ping_group_range", "1 0"));  // no group may use ping sockets
    Waker waker;
    struct Case {
        EchoSocketChoice choice;
        int error;
    };
    // Ping socket refused: EACCES. Raw socket without CAP_NET_RAW: EPERM, which PingThenRaw reports.
    for (const Case& c : {Case{EchoSocketChoice::PingOnly, EACCES}, Case{EchoSocketChoice::RawOnly, EPERM},
                          Case{EchoSocketChoice::PingThenRaw, EPERM}}) {
        int error = 0;
        bool dropped = false;
        const bool opened = ns->RunInside([&] {
            dropped = DropNetRawOnThisThread();
            return IcmpEchoService::Open(waker.Fd(), c.choice, error) != nullptr;
        });
        ASSERT_TRUE(dropped) << "capset failed: " << std::strerror(errno);
        EXPECT_FALSE(opened);
        EXPECT_EQ(error, c.error) << "choice " << static_cast<int>(c.choice) << ": " << std::strerror(error);
    }
    // With the capability, PingThenRaw falls back to a raw socket.
    int error = 0;
    const auto kind = ns->RunInside([&] {
        auto service = IcmpEchoService::Open(waker.Fd(), EchoSocketChoice::PingThenRaw, error);
        return service ? static_cast<int>(service->Kind()) : -1;
    });
    EXPECT_EQ(kind, static_cast<int>(EchoSocketKind::Raw)) << std::strerror(error);
}

}  // namespace
}  // namespace kestrun
