// kestrun-cli end to end: arguments, exit statuses, output, signals. Pings go to loopback only;
// the unknown host is a name under .invalid, looked up inside a network namespace of its own.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kestrun {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto Patience = 60s;
const std::string UsageLine =
    "usage: kestrun-cli [-4 | -6] [-n COUNT | -t] [-d SECONDS] [-r SECONDS] [-l | -L lines:N | -L seconds:N] [--history DIR] HOST";

// Where a run's standard output goes: a pipe the test reads, a file opened for writing, or nowhere
// (the descriptor closed).
struct Output {
    enum class Kind { Pipe, File, Closed } kind = Kind::Pipe;
    std::string path;  // File only
};

// One run of the program with its output and error streams read through pipes.
class CliRun {
public:
    explicit CliRun(const std::vector<std::string>& args, const std::vector<std::string>& prefix = {},
                    const std::string& program = KESTRUN_CLI_PATH, const Output& output = {}) {
        std::vector<std::string> all = prefix;
        all.push_back(program);
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        switch (output.kind) {
            case Output::Kind::Pipe: posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO); break;
            case Output::Kind::File:
                posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.path.c_str(), O_WRONLY, 0);
                break;
            case Output::Kind::Closed: posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO); break;
        }
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        outFd_ = out[0];
        errFd_ = err[0];
    }
    ~CliRun() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (outFd_ >= 0) close(outFd_);
        if (errFd_ >= 0) close(errFd_);
    }

    bool Started() const { return pid_ > 0; }

    // Reads until stdout matches `pattern` somewhere; false when patience runs out or output ends.
    bool WaitForOutput(const std::regex& pattern) {
        const auto deadline = Clock::now() + Patience;
        while (!std::regex_search(out_, pattern)) {
            if (!Pump(deadline)) return false;
        }
        return true;
    }

    // Reads everything and waits for the exit status (-1 when it did not end in time or by signal).
    int Finish() {
        const auto deadline = Clock::now() + Patience;
        while (Pump(deadline)) {
        }
        int status = 0;
        for (;;) {
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) break;
            if (Clock::now() > deadline) return -1;
            std::this_thread::sleep_for(5ms);
        }
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (WIFSIGNALED(status)) endSignal_ = WTERMSIG(status);
        return *status_;
    }

    // The signal that ended the program, once Finish has seen it end; 0 when it exited.
    int EndSignal() const { return endSignal_; }

    // Reads stdout until it holds `lines` line ends, then closes the reading end, as `head` does.
    bool ReadLinesThenClose(std::size_t lines) {
        const auto deadline = Clock::now() + Patience;
        while (static_cast<std::size_t>(std::count(out_.begin(), out_.end(), '\n')) < lines) {
            if (!Pump(deadline)) return false;
        }
        close(outFd_);
        outFd_ = -1;
        return true;
    }

    void Signal(int signal) const { kill(pid_, signal); }
    const std::string& Out() const { return out_; }
    const std::string& Err() const { return err_; }

private:
    // One read from whichever stream has data; false once both have ended or at the deadline.
    bool Pump(Clock::time_point deadline) {
        pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
        if (outFd_ < 0 && errFd_ < 0) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        if (poll(fds, 2, static_cast<int>(left)) <= 0) return false;
        char buffer[4096];
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            int& fd = i == 0 ? outFd_ : errFd_;
            if (n <= 0) {
                close(fd);
                fd = -1;
            } else {
                (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
            }
        }
        return true;
    }

    pid_t pid_ = -1;
    int outFd_ = -1, errFd_ = -1;
    std::string out_, err_;
    std::optional<int> status_;
    int endSignal_ = 0;
};

bool CanPingLoopback() {
    CliRun run({"-n", "1", "127.0.0.1"});
    return run.Finish() == 0;
}

// Every refused line and its reason is in test_options.cpp, in process; here the program's side:
// the reason on one line, then the usage line, nothing on stdout, status 64.
TEST(KestrunCli, BadArgumentsGiveTheReasonTheUsageAnd64) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"-n", "0", "127.0.0.1"},
        {"-x", "127.0.0.1"},
        {"127.0.0.1", "-d"},
        {"127.0.0.1\r\nReply from 127.0.0.1: bytes = 32 time=1ms TTL=64"},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const auto& a : args) shown += "[" + a + "] ";
        SCOPED_TRACE(shown);
        CliRun run(args);
        ASSERT_TRUE(run.Started());
        EXPECT_EQ(run.Finish(), 64);
        EXPECT_TRUE(run.Out().empty()) << run.Out();
        // One line naming the problem, then the usage line.
        EXPECT_TRUE(std::regex_match(
            run.Err(), std::regex("kestrun-cli: [^\n]+\n" +
                                  std::regex_replace(UsageLine, std::regex(R"([\[\]|])"), R"(\$&)") + "\n")))
            << run.Err();
    }
}

// Pieces in a log file: each begins with "(" at the start of the file or right after the CR LF that
// joins it to the one before (a CR LF inside a piece is never followed by "(").
int CountPieces(const std::string& text) {
    int pieces = text.empty() ? 0 : (text[0] == '(' ? 1 : 0);
    for (auto at = text.find("\r\n("); at != std::string::npos; at = text.find("\r\n(", at + 1)) ++pieces;
    return pieces;
}

TEST(KestrunCli, LogRenewedByLinesSpreadsEveryLineOverTheFiles) {
    if (!CanPingLoopback()) GTEST_SKIP() << "no ICMP permission here";
    // A private program directory: the log files go beside the program file.
    const std::filesystem::path dir =
        std::filesystem::path(::testing::TempDir()) / ("kestrun-cli-log-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::filesystem::path program = dir / "kestrun-cli";
    std::filesystem::copy_file(KESTRUN_CLI_PATH, program);

    // Header, 3 replies and 4 statistics lines: 8 pieces, renewed after every 3.
    CliRun run({"-n", "3", "-L", "lines:3", "127.0.0.1"}, {}, program.string());
    const int status = run.Finish();
    if (status == 3) GTEST_SKIP() << "the copied program has no ICMP permission: " << run.Err();
    ASSERT_EQ(status, 0) << run.Err();

    std::vector<int> pieces;
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("Log", 0) != 0) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        pieces.push_back(CountPieces(text));
        all += text;
    }
    std::sort(pieces.begin(), pieces.end());
    EXPECT_EQ(pieces, (std::vector<int>{2, 3, 3}));
    std::size_t replies = 0;
    for (auto at = all.find(") Reply from 127.0.0.1"); at != std::string::npos; at = all.find(") Reply from", at + 1))
        ++replies;
    EXPECT_EQ(replies, 3u);
    std::filesystem::remove_all(dir);
}

TEST(KestrunCli, HelpPrintsTheUsage) {
    CliRun run({"--help"});
    EXPECT_EQ(run.Finish(), 0);
    EXPECT_EQ(run.Out().substr(0, UsageLine.size() + 1), UsageLine + "\n");
    EXPECT_TRUE(run.Err().empty());
}

// A name outside /etc/hosts is asked of the DNS servers in /etc/resolv.conf, which may lie off
// this machine. In a fresh network namespace (loopback down, no route) the question fails at once
// and never leaves.
const std::vector<std::string> NoRoute{"unshare", "--net", "--"};
#define REQUIRE_PRIVATE_NETWORK() \
    if (geteuid() != 0) GTEST_SKIP() << "needs root to look up an unknown name in a private network namespace"

TEST(KestrunCli, UnknownHostGivesTheFailureLineAnd2) {
    REQUIRE_PRIVATE_NETWORK();
    CliRun run({"-n", "1", "nohost.invalid"}, NoRoute);
    EXPECT_EQ(run.Finish(), 2);
    EXPECT_EQ(run.Out(),
              "Ping request could not find host nohost.invalid. Please check the name or Internet connection and try "
              "again.\n");
}

TEST(KestrunCli, RetriesAnUnknownHostUntilStopped) {
    REQUIRE_PRIVATE_NETWORK();
    CliRun run({"-r", "1", "nohost.invalid"}, NoRoute);
    // The failure line again after each retry interval: the transcript starts afresh each time.
    ASSERT_TRUE(run.WaitForOutput(std::regex("could not find host nohost\\.invalid[\\s\\S]*could not find host")));
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Finish(), 2);
}

TEST(KestrunCli, LoopbackSessionPrintsTheTranscriptAnd0) {
    CliRun run({"-n", "2", "127.0.0.1"});
    const int status = run.Finish();
    if (status == 3) GTEST_SKIP() << "no ICMP permission: " << run.Err();
    EXPECT_EQ(status, 0) << run.Err();
    // CR LF inside the header and the statistics header become line breaks.
    const std::regex transcript(
        "Pinging 127\\.0\\.0\\.1 \\[127\\.0\\.0\\.1\\] with 32 bytes of data:\n\n"
        "(Reply from 127\\.0\\.0\\.1: bytes = 32 time=[01]ms TTL=64\n){2}"
        "\nPing statistics for 127\\.0\\.0\\.1:\n"
        "    Packets: Sent = 2, Received = 2, Lost = 0 <0% loss>,\n"
        "Approximate round trip times in milli-seconds:\n"
        "    Minimum = [01]ms, Maximum = [01]ms, Average =  [01]ms\n");
    EXPECT_TRUE(std::regex_match(run.Out(), transcript)) << run.Out();
}

// IPv6 from end to end, and what -4 and -6 let through: each run pings once, and a host its
// family option rules out is not found (no name service is asked for a literal).
TEST(KestrunCli, FamilyOptionsChooseTheAddress) {
    struct Case {
        std::vector<std::string> args;
        std::string address;  // empty: not found
    };
    const Case cases[] = {
        {{"-n", "1", "::1"}, "::1"},
        {{"-n", "1", "-6", "::1"}, "::1"},
        {{"-n", "1", "-6", "[::1]"}, "::1"},
        {{"-n", "1", "::ffff:127.0.0.1"}, "127.0.0.1"},
        {{"-n", "1", "-4", "127.0.0.1"}, "127.0.0.1"},
        {{"-n", "1", "-4", "::1"}, ""},
        {{"-n", "1", "-6", "127.0.0.1"}, ""},
        {{"-n", "1", "::"}, ""},
    };
    for (const Case& c : cases) {
        const std::string host = c.args.back();
        SCOPED_TRACE(c.args[2] + " " + host);
        CliRun run(c.args);
        const int status = run.Finish();
        if (status == 3) GTEST_SKIP() << "no ICMP permission: " << run.Err();
        if (c.address.empty()) {
            EXPECT_EQ(status, 2) << run.Err();
            EXPECT_EQ(run.Out(), "Ping request could not find host " + host +
                                     ". Please check the name or Internet connection and try again.\n");
            continue;
        }
        EXPECT_EQ(status, 0) << run.Err();
        const std::string address = std::regex_replace(c.address, std::regex("[.]"), "\\.");
        const std::regex transcript("Pinging " + std::regex_replace(host, std::regex("[.\\[\\]]"), "\\$&") + " \\[" +
                                    address +
                                    "\\] with 32 bytes of data:\n\n"
                                    "Reply from " +
                                    address +
                                    ": bytes = 32 time=[01]ms TTL=64\n"
                                    "\nPing statistics for " +
                                    address +
                                    ":\n"
                                    "    Packets: Sent = 1, Received = 1, Lost = 0 <0% loss>,\n"
                                    "Approximate round trip times in milli-seconds:\n"
                                    "    Minimum = [01]ms, Maximum = [01]ms, Average =  [01]ms\n");
        EXPECT_TRUE(std::regex_match(run.Out(), transcript)) << run.Out();
    }
}

TEST(KestrunCli, FirstSignalGivesStatisticsSecondEndsAtOnce) {
    if (!CanPingLoopback()) GTEST_SKIP() << "no ICMP permission for loopback pings";
    {
        CliRun run({"-t", "127.0.0.1"});
        ASSERT_TRUE(run.WaitForOutput(std::regex("Reply from 127\\.0\\.0\\.1")));
        run.Signal(SIGINT);
        EXPECT_EQ(run.Finish(), 0);
        EXPECT_TRUE(std::regex_search(run.Out(), std::regex("\nPing statistics for 127\\.0\\.0\\.1:\n"
                                                            "    Packets: Sent = [1-9][0-9]*, Received = [1-9]")))
            << run.Out();
    }
    // A delay of an hour: only the second signal can end this promptly. The stop is checked right
    // after each request too, so a first signal that lands between the reply and the delay rightly
    // ends the session with its statistics; the settle time makes that rare, and such a run is
    // tried again rather than taken for a fault.
    for (int attempt = 1;; ++attempt) {
        CliRun run({"-t", "-d", "3600", "127.0.0.1"});
        ASSERT_TRUE(run.WaitForOutput(std::regex("Reply from 127\\.0\\.0\\.1")));
        std::this_thread::sleep_for(200ms);
        // Signals of one kind that arrive together merge into one, so keep signalling until the
        // program has seen a second one.
        std::atomic<bool> ended{false};
        std::thread signaller([&] {
            while (!ended) {
                run.Signal(SIGTERM);
                std::this_thread::sleep_for(100ms);
            }
        });
        const int status = run.Finish();
        ended = true;
        signaller.join();
        if (status == 0 && attempt < 3) {
            // The first signal came before the delay: the statistics of one request, then 0.
            EXPECT_TRUE(std::regex_search(run.Out(), std::regex("Packets: Sent = 1, Received = 1"))) << run.Out();
            continue;
        }
        EXPECT_EQ(status, 128 + SIGTERM);
        EXPECT_EQ(run.Out().find("Ping statistics"), std::string::npos);
        break;
    }
}

TEST(KestrunCli, ReaderThatGoesAwayEndsTheProgramAtOnceBySigpipe) {
    if (!CanPingLoopback()) GTEST_SKIP() << "no ICMP permission for loopback pings";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> prefix;
        std::size_t lines;  // read before the reader goes away
    };
    // With an hour's delay, only ending at once lets the run finish within the test's patience.
    const std::vector<std::string> ignorePipe{"/bin/sh", "-c", "trap '' PIPE; exec \"$0\" \"$@\""};
    const Case cases[] = {
        {"like | head -3 while pinging forever", {"-t", "127.0.0.1"}, {}, 3},
        {"reader gone during an hour's delay", {"-t", "-d", "3600", "127.0.0.1"}, {}, 3},
        {"the caller ignored SIGPIPE", {"-t", "-d", "3600", "127.0.0.1"}, ignorePipe, 3},
        {"reader gone before the first reply", {"-n", "5", "-d", "3600", "127.0.0.1"}, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CliRun run(c.args, c.prefix);
        ASSERT_TRUE(run.Started());
        ASSERT_TRUE(run.ReadLinesThenClose(c.lines)) << run.Err();
        EXPECT_EQ(run.Finish(), -1) << "ended by a signal, not by an exit status";
        EXPECT_EQ(run.EndSignal(), SIGPIPE);
        EXPECT_EQ(run.Err(), "") << "quietly";
    }
}

TEST(KestrunCli, FailedTranscriptWriteEndsWith74AndTheReason) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool privateNetwork;  // run in a fresh network namespace (needs root)
        Output::Kind output;
        bool needsPing;
        const char* reason;
    };
    const Case cases[] = {
        {"replies into a full device (74 over 0)",
         {"-n", "2", "127.0.0.1"},
         false,
         Output::Kind::File,
         true,
         "No space left on device"},
        {"a failed look-up into a full device (74 over 2)",
         {"-n", "1", "nohost.invalid"},
         true,
         Output::Kind::File,
         false,
         "No space left on device"},
        {"no output descriptor at all",
         {"-n", "1", "127.0.0.1"},
         false,
         Output::Kind::Closed,
         false,
         "Bad file descriptor"},
    };
    const bool canPing = CanPingLoopback();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsPing && !canPing) continue;
        if (c.privateNetwork && geteuid() != 0) continue;
        Output output;
        output.kind = c.output;
        if (c.output == Output::Kind::File) output.path = "/dev/full";
        CliRun run(c.args, c.privateNetwork ? NoRoute : std::vector<std::string>{}, KESTRUN_CLI_PATH, output);
        ASSERT_TRUE(run.Started());
        EXPECT_EQ(run.Finish(), 74);
        EXPECT_EQ(run.Err(), std::string("kestrun-cli: cannot write the transcript: ") + c.reason + "\n");
    }
}

TEST(KestrunCli, EchoServiceThatCannotOpenGives3WithTheRemedy) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as an unprivileged user";
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv (util-linux)";
    // Ping sockets for the nobody group would let it ping; then there is nothing to test here.
    std::ifstream range("/proc/sys/net/ipv4/ping_group_range");
    long low = 1, high = 0;
    range >> low >> high;
    if (low <= 65534 && 65534 <= high) GTEST_SKIP() << "ping sockets are open to gid 65534 on this machine";
    CliRun run({"-n", "1", "127.0.0.1"},
               {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=-all"});
    const int status = run.Finish();
    if (status == 127 || status == -1) GTEST_SKIP() << "cannot run the program as nobody: " << run.Err();
    EXPECT_EQ(status, 3) << run.Out() << run.Err();
    EXPECT_EQ(
        run.Err(),
        "kestrun-cli: Cannot open the ICMP echo service: Operation not permitted. See README, ICMP permissions.\n");
}

}  // namespace
}  // namespace kestrun
