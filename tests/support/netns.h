#pragma once

// Network namespaces for tests: made by the test, joined by one thread at a time, removed at the
// end. A socket keeps the namespace it was made in, so the usual pattern is to open sockets inside
// with RunInside and use them from any thread afterwards.
//
//   std::string whyNot;
//   auto ns = kestrun::test_support::NetNamespace::Create("echo", whyNot);
//   if (!ns) GTEST_SKIP() << whyNot;
//   ns->SetSysctl("net/ipv4/icmp_echo_ignore_all", "1");
//   int fd = ns->RunInside([] { return socket(...); });

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"

namespace kestrun::test_support {

class NetNamespace {
public:
    // Makes a namespace "kestrun-<tag>-<pid>-<n>" with its loopback up. Returns null and the reason
    // in `whyNot` when this process may not (not root, no `ip`, namespaces unavailable).
    static std::unique_ptr<NetNamespace> Create(const std::string& tag, std::string& whyNot) {
        if (geteuid() != 0) {
            whyNot = "needs root to create a network namespace (CI runs as root)";
            return nullptr;
        }
        static std::atomic<int> counter{0};
        std::string name = "kestrun-" + tag + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        if (RunQuietly({"ip", "netns", "add", name}) != 0) {
            whyNot = "`ip netns add " + name + "` failed: network namespaces or iproute2 unavailable";
            return nullptr;
        }
        std::unique_ptr<NetNamespace> ns(new NetNamespace(std::move(name)));
        if (ns->Ip({"link", "set", "lo", "up"}) != 0) {
            whyNot = "cannot bring up the loopback of namespace " + ns->name_;
            return nullptr;
        }
        return ns;
    }

    ~NetNamespace() { RunQuietly({"ip", "netns", "del", name_}); }
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    const std::string& Name() const { return name_; }
    std::string Path() const { return "/run/netns/" + name_; }

    // Runs `f` on a thread of its own that has joined this namespace, and returns what `f` returns
    // (or rethrows what it throws). Only that thread changes namespace.
    template <class F>
    auto RunInside(F&& f) -> decltype(f()) {
        using Result = decltype(f());
        std::packaged_task<Result()> task(std::forward<F>(f));
        std::future<Result> result = task.get_future();
        std::exception_ptr joinError;
        std::thread worker([&] {
            const int fd = open(Path().c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
                joinError =
                    std::make_exception_ptr(std::system_error(errno, std::generic_category(), "setns " + name_));
                if (fd >= 0) close(fd);
                return;
            }
            close(fd);
            task();
        });
        worker.join();
        if (joinError) std::rethrow_exception(joinError);
        return result.get();
    }

    // Writes /proc/sys/<key> as seen from inside this namespace, e.g.
    // SetSysctl("net/ipv4/icmp_echo_ignore_all", "1"). /proc/sys/net follows the namespace of the
    // thread that opens the file.
    bool SetSysctl(const std::string& key, const std::string& value) {
        return RunInside([&] {
            std::ofstream file("/proc/sys/" + key);
            file << value << '\n';
            file.flush();
            return static_cast<bool>(file);
        });
    }

    // Runs `ip -n <name> args...`; returns its exit status.
    int Ip(std::vector<std::string> args) const {
        args.insert(args.begin(), {"ip", "-n", name_});
        return RunQuietly(args);
    }

private:
    explicit NetNamespace(std::string name) : name_(std::move(name)) {}
    std::string name_;
};

// Joins two namespaces with a veth pair, gives each end an address ("10.213.0.1/24") and brings
// both up. Interface names are made unique per process.
inline bool JoinWithVeth(NetNamespace& a, const std::string& addressA, NetNamespace& b, const std::string& addressB) {
    static std::atomic<int> counter{0};
    const std::string base = "kv" + std::to_string(getpid() % 100000) + "x" + std::to_string(counter++);
    const std::string endA = base + "a", endB = base + "b";
    return RunQuietly({"ip", "link", "add", endA, "netns", a.Name(), "type", "veth", "peer", "name", endB, "netns",
                       b.Name()}) == 0 &&
           a.Ip({"addr", "add", addressA, "dev", endA}) == 0 && b.Ip({"addr", "add", addressB, "dev", endB}) == 0 &&
           a.Ip({"link", "set", endA, "up"}) == 0 && b.Ip({"link", "set", endB, "up"}) == 0;
}

}  // namespace kestrun::test_support
