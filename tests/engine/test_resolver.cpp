#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <tuple>
#include <utility>

#include "tests/support/netns.h"
#include "engine/Resolver.h"

namespace kestrun {
namespace {

Ipv4Address Resolve(const std::string& name) {
    Ipv4Address address{{9, 9, 9, 9}};  // anything but the answer, to see that it is overwritten
    ResolveHostAddress(name, address);
    return address;
}

TEST(ResolveHostAddress, LocalhostFromTheHostsFile) { EXPECT_EQ(AddressText(Resolve("localhost")), "127.0.0.1"); }

TEST(SystemResolver, GoesThroughResolveHostWithItsChoice) {
    struct Case {
        AddressChoice choice;
        const char* host;
        const char* address;
    };
    const Case cases[] = {
        {AddressChoice::Any, "localhost", "127.0.0.1"},    {AddressChoice::Any, "::1", "::1"},
        {AddressChoice::V4Only, "localhost", "127.0.0.1"}, {AddressChoice::V4Only, "::1", ""},
        {AddressChoice::V6Only, "127.0.0.1", ""},          {AddressChoice::V6Only, "[::1]", "::1"},
    };
    for (const Case& c : cases) {
        SystemResolver resolver(c.choice);
        EXPECT_EQ(AddressText(resolver.Resolve(c.host)), c.address) << c.host << " " << static_cast<int>(c.choice);
    }
}

// The look-ups below read a hosts file of the test's own: a thread joins a fresh network namespace
// (so a name the file lacks fails at once, with no route to any name server, and no query leaves)
// and a mount namespace of its own, where the file is bound over /etc/hosts.
class ResolverWithHostsFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string whyNot;
        ns_ = test_support::NetNamespace::Create("resolve", whyNot);
        if (!ns_) GTEST_SKIP() << "hosts-file look-ups skipped: " << whyNot;
        char path[] = "/tmp/kestrun-hosts-XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        close(fd);
        hostsPath_ = path;
    }
    void TearDown() override {
        if (!hostsPath_.empty()) std::remove(hostsPath_.c_str());
    }

    void WriteHosts(const std::string& text) {
        // Rewritten in place: the bind mount follows the file, not its name.
        std::ofstream file(hostsPath_, std::ios::trunc);
        file << text;
    }

    // Runs `f` where /etc/hosts is the test's file.
    template <class F>
    auto WithHostsFile(F f) {
        return ns_->RunInside([&] {
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount(hostsPath_.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
                throw std::system_error(errno, std::generic_category(), "bind-mounting a hosts file");
            return f();
        });
    }

    std::unique_ptr<test_support::NetNamespace> ns_;
    std::string hostsPath_;
};

TEST_F(ResolverWithHostsFile, FirstAddressInFileOrder) {
    std::string hosts =
        "198.51.100.77 multi.test\n"
        "127.0.0.5 multi.test\n"
        "10.0.0.1 ten.test\n"
        "255.255.255.255 broadcast.test\n"
        "0.0.0.0 zero.test\n";
    // One entry with enough aliases that the first buffer is too small.
    hosts += "127.0.0.7 big.test";
    for (int i = 0; i < 300; ++i) hosts += " alias-number-" + std::to_string(i) + ".big.test";
    hosts += "\n";
    // And a name with many addresses, in descending order.
    for (int i = 250; i > 0; --i) hosts += "127.1.0." + std::to_string(i) + " many.test\n";
    WriteHosts(hosts);

    struct Case {
        const char* name;
        const char* address;
    };
    const Case cases[] = {
        {"multi.test", "198.51.100.77"},  // not the loopback one, which a sorting look-up may prefer
        {"ten.test", "10.0.0.1"},
        {"broadcast.test", "255.255.255.255"},
        {"zero.test", "0.0.0.0"},
        {"big.test", "127.0.0.7"},
        {"alias-number-299.big.test", "127.0.0.7"},
        {"many.test", "127.1.0.250"},
        {"nosuchhost.invalid", "0.0.0.0"},
        {"MULTI.TEST", "198.51.100.77"},  // the name service's own rule: host names ignore case
    };
    for (const Case& c : cases) {
        const std::string text = WithHostsFile([&] { return AddressText(Resolve(c.name)); });
        EXPECT_EQ(text, c.address) << c.name;
    }
}

TEST_F(ResolverWithHostsFile, NotFoundAndZeroAddressBothReadAsNotFound) {
    WriteHosts("0.0.0.0 zero.test\n127.0.0.9 present.test\n");
    for (const char* name : {"zero.test", "absent.test", "nosuchhost.invalid"}) {
        const Ipv4Address address = WithHostsFile([&] { return Resolve(name); });
        EXPECT_EQ(address, Ipv4Address{}) << name;
        EXPECT_TRUE(IsNotFoundText(AddressText(address))) << name;
    }
    EXPECT_FALSE(IsNotFoundText(AddressText(WithHostsFile([] { return Resolve("present.test"); }))));
}

TEST_F(ResolverWithHostsFile, NothingIsCached) {
    WriteHosts("127.0.0.8 change.test\n");
    EXPECT_EQ(AddressText(WithHostsFile([] { return Resolve("change.test"); })), "127.0.0.8");
    WriteHosts("127.0.0.9 change.test\n");
    EXPECT_EQ(AddressText(WithHostsFile([] { return Resolve("change.test"); })), "127.0.0.9");
    WriteHosts("127.0.0.10 other.test\n");
    EXPECT_EQ(AddressText(WithHostsFile([] { return Resolve("change.test"); })), "0.0.0.0");
}

// Which address a host text gives, for each family choice: literals of both families (with
// brackets and zones), names with A and AAAA records in either order, AAAA only, neither. The
// IPv6 records come first in the file where that could mislead a look-up that takes any family.
TEST_F(ResolverWithHostsFile, AddressChoiceTable) {
    WriteHosts(
        "fd00:77::5 both.test\n"
        "127.0.0.5 both.test\n"
        "fd00:77::9 six.test\n"
        "fd00:77::3 six.test\n"
        "::1 loop6.test\n"
        ":: unspecified6.test\n"
        "::ffff:127.0.0.6 mapped6.test\n"
        "fd00:77::7 zero.test\n"
        "0.0.0.0 zero.test\n"
        "127.0.0.4 four.test\n");
    struct Case {
        const char* host;
        const char* any;  // "" for not found
        const char* v4Only;
        const char* v6Only;
    };
    const Case cases[] = {
        {"::1", "::1", "", "::1"},
        {"[::1]", "::1", "", "::1"},
        {"::1%lo", "::1%lo", "", "::1%lo"},
        {"[fe80::1%lo]", "fe80::1%lo", "", "fe80::1%lo"},
        {"fe80::1%1", "fe80::1%lo", "", "fe80::1%lo"},  // index 1 is the namespace's loopback
        {"fe80::1%nosuchif0", "", "", ""},
        {"fe80::1%", "", "", ""},
        {"2001:DB8:0:0:0:0:0:A", "2001:db8::a", "", "2001:db8::a"},
        {"fd00:77:0:0:1:0:0:1", "fd00:77::1:0:0:1", "", "fd00:77::1:0:0:1"},
        {"::", "", "", ""},
        {"[::]", "", "", ""},
        {"0:0:0:0:0:0:0:0", "", "", ""},
        {"::ffff:127.0.0.1", "127.0.0.1", "127.0.0.1", ""},
        {"::ffff:0.0.0.0", "", "", ""},
        {"[::1", "", "", ""},
        {"::1]", "", "", ""},
        {":::1", "", "", ""},
        {"127.0.0.1", "127.0.0.1", "127.0.0.1", ""},
        {"127.1", "127.0.0.1", "127.0.0.1", ""},
        {"0.0.0.0", "", "", ""},
        {"both.test", "127.0.0.5", "127.0.0.5", "fd00:77::5"},
        {"six.test", "fd00:77::9", "", "fd00:77::9"},
        // The C library's files look-up answers an IPv4 question about a ::1 or IPv4-mapped entry
        // with the IPv4 address, so such names keep the IPv4 answer they have always had.
        {"loop6.test", "127.0.0.1", "127.0.0.1", "::1"},
        {"four.test", "127.0.0.4", "127.0.0.4", ""},
        {"unspecified6.test", "", "", ""},
        {"mapped6.test", "127.0.0.6", "127.0.0.6", ""},
        {"zero.test", "", "", "fd00:77::7"},
        {"neither.test", "", "", ""},
        {"nosuchhost.invalid", "", "", ""},
    };
    for (const Case& c : cases) {
        const auto [any, v4, v6] = WithHostsFile([&] {
            return std::tuple{AddressText(ResolveHost(c.host)), AddressText(ResolveHost(c.host, AddressChoice::V4Only)),
                              AddressText(ResolveHost(c.host, AddressChoice::V6Only))};
        });
        EXPECT_EQ(any, c.any) << c.host;
        EXPECT_EQ(v4, c.v4Only) << c.host << " (IPv4 only)";
        EXPECT_EQ(v6, c.v6Only) << c.host << " (IPv6 only)";
    }
}

// IPv4 answers stay as the IPv4-only look-up gives them, for every name of the older table.
TEST_F(ResolverWithHostsFile, IpvFourNamesAsBefore) {
    WriteHosts("198.51.100.77 multi.test\n127.0.0.5 multi.test\nfd00:77::1 multi.test\n");
    for (const char* name : {"multi.test", "MULTI.TEST", "localhost-absent.test"}) {
        const auto [any, old] = WithHostsFile([&] {
            Ipv4Address address;
            ResolveHostAddress(name, address);
            return std::pair{AddressText(ResolveHost(name)), AddressText(address)};
        });
        EXPECT_EQ(any, IsNotFoundText(old) ? "" : old) << name;
    }
}

}  // namespace
}  // namespace kestrun
