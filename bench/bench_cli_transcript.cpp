// Prints what kestrun-cli's transcript holds in memory over a long run, against the window's
// transcript (which keeps every line for its console): the growth of the process's resident set
// after a million session lines (11.6 days of a service at a request a second). Each figure comes
// from its own child process so that one phase's freed heap does not flatter the next.
//
//   bench_cli_transcript [LINES]

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "cli/CliTranscript.h"
#include "log/PingLines.h"
#include "engine/SessionLines.h"

using namespace kestrun;

namespace {

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

std::string sessionLine(long i) {
    if (i % 7 == 0) return TimeoutLine();
    return ReplyLine("192.0.2.1", static_cast<std::int32_t>(i % 3000), 64);
}

// Runs `phase` in a child; the phase calls the measure it is given once its lines are in, while
// its transcript is still alive.
template <typename Phase>
void inChild(const char* name, long lines, Phase phase) {
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const long before = residentKiB();
        phase(lines, [&](std::size_t held) {
            const long after = residentKiB();
            std::printf("%-44s RSS +%7ld KiB (%5.1f bytes a line), held %zu bytes\n", name, after - before,
                        1024.0 * static_cast<double>(after - before) / static_cast<double>(lines), held);
        });
        std::fflush(stdout);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
    const long lines = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000000;
    std::printf("%ld transcript lines, written to /dev/null\n", lines);
    inChild("kestrun-cli transcript (last line only)", lines, [](long n, auto measure) {
        std::FILE* out = std::fopen("/dev/null", "w");
        CliTranscript transcript(out);
        for (long i = 0; i < n; ++i) transcript.Add(sessionLine(i));
        measure(transcript.StorageBytes());
        std::fclose(out);
    });
    inChild("every line kept (the window's transcript)", lines, [](long n, auto measure) {
        PingLines transcript;
        for (long i = 0; i < n; ++i) transcript.Append(sessionLine(i));
        measure(transcript.StorageBytes());
    });
    return 0;
}
