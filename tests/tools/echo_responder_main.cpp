// kestrun-echo-responder [-6] [--delay MS] [--mode MODE]
//   MODE: echo|changed|junk|unreachable|forged-code|forged-checksum|oversized|no-data|short-data
// Answers ICMP echo requests on a raw socket in the current network namespace until SIGINT or
// SIGTERM. For benchmarks and tests inside namespaces they create, with the kernel's own echo
// answers switched off (net.ipv4.icmp_echo_ignore_all=1, with -6 net.ipv6.icmp.echo_ignore_all=1).
// -6 answers ICMPv6 echo requests instead of ICMP ones.

#include <signal.h>
#include <sys/signalfd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/tools/echo_responder.h"

// Parses the flags, turns SIGINT and SIGTERM into a readable descriptor, opens the raw socket,
// then serves until one of those signals arrives.
int main(int argc, char** argv) {
    using kestrun::test_support::ResponderMode;
    kestrun::test_support::ResponderOptions options;
    bool ipv6 = false;
    // Any unrecognized argument, including --delay or --mode given as the last argument with no
    // value, prints the usage and exits with 64.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-6") {
            ipv6 = true;
        } else if (arg == "--delay" && i + 1 < argc) {
            // strtol with no end check, so a non-numeric value such as "abc" gives a delay of 0
            // ms.
            options.delay = std::chrono::milliseconds(std::strtol(argv[++i], nullptr, 10));
        } else if (arg == "--mode" && i + 1 < argc) {
            const std::string mode = argv[++i];
            if (mode == "echo")
                options.mode = ResponderMode::Echo;
            else if (mode == "changed")
                options.mode = ResponderMode::ChangedData;
            else if (mode == "junk")
                options.mode = ResponderMode::Junk;
            else if (mode == "unreachable")
                options.mode = ResponderMode::Unreachable;
            else if (mode == "forged-code")
                options.mode = ResponderMode::ForgedCode;
            else if (mode == "forged-checksum")
                options.mode = ResponderMode::ForgedChecksum;
            else if (mode == "oversized")
                options.mode = ResponderMode::Oversized;
            else if (mode == "no-data")
                options.mode = ResponderMode::NoData;
            else if (mode == "short-data")
                options.mode = ResponderMode::ShortData;
            else {
                std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
                // Exit code 64 marks a bad command line, while 1 marks a setup failure after
                // parsing.
                return 64;
            }
        } else {
            std::fprintf(stderr,
                         "usage: kestrun-echo-responder [-6] [--delay MS] [--mode "
                         "echo|changed|junk|unreachable|forged-code|forged-checksum|oversized|no-data|short-data]\n");
            return 64;
        }
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // The signals must be blocked before signalfd so they queue on stopFd instead of killing the
    // process with their default action; RunResponder then sees stopFd become readable and
    // returns.
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    const int stopFd = signalfd(-1, &signals, SFD_CLOEXEC);
    const int rawFd = kestrun::test_support::OpenResponderSocket(ipv6);
    // Either failure lands here, and the message shows errno as it stands after both calls.
    if (rawFd < 0 || stopFd < 0) {
        std::fprintf(stderr, "kestrun-echo-responder: %s\n", std::strerror(errno));
        return 1;
    }
    // The line lets a parent process wait until the socket is open before it sends requests; the
    // flush is needed because stdout to a pipe is buffered.
    std::fprintf(stdout, "ready\n");
    std::fflush(stdout);
    const int answered = kestrun::test_support::RunResponder(rawFd, stopFd, options);
    // The count is printed only after a clean stop by signal.
    std::fprintf(stderr, "kestrun-echo-responder: answered %d requests\n", answered);
    return 0;
}
