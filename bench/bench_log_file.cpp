// Pieces per second through PingLog::LogPingLine on the local disk: each piece opens the file,
// takes its lock, appends in one write and closes, so it is in the file (in the page cache, no
// fsync) when the call returns. Runs without a limit and with a renewal every 10 pieces.
//
// Usage: bench_log_file [pieces] [directory]   (defaults: 20000, /var/tmp)

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "log/PingLog.h"

namespace {

using kestrun::LocalDateTime;
using kestrun::LocaleTimeFormat;
using kestrun::ManualLogClock;
using kestrun::PingLog;

struct Figures {
    double seconds = 0;
    std::size_t files = 0;
    std::size_t pieces = 0;
};

// Counts the pieces in every file of the directory, as a check that all of them landed.
std::size_t CountPieces(const std::filesystem::path& dir, std::size_t& files) {
    std::size_t pieces = 0;
    files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        ++files;
        ++pieces;
        for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++pieces;
    }
    return pieces;
}

Figures Run(const std::filesystem::path& base, int pieces, int renewEvery) {
    std::string pattern = (base / "kestrun-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    const std::filesystem::path dir = pattern;
    Figures figures;
    {
        // A clock that moves on 1 ms per piece, so renewed names do not repeat within the run.
        ManualLogClock clock(LocalDateTime{2009, 3, 7, 14, 5, 9, 42});
        LocaleTimeFormat us;
        us.shortDatePattern = "M/d/yyyy";
        us.twelveHour = true;
        us.amDesignator = "AM";
        us.pmDesignator = "PM";
        PingLog log(dir, clock, us);
        log.SetLimitOptions(renewEvery > 0, true);
        log.SetLogLimit(renewEvery);
        const std::atomic<bool> current{true};
        const std::string line = "Reply from 127.0.0.1: bytes = 32 time=1ms TTL=64";

        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < pieces; ++i) {
            clock.Advance(1);
            log.LogPingLine(line, current);
        }
        figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    figures.pieces = CountPieces(dir, figures.files);
    std::filesystem::remove_all(dir);
    return figures;
}

void Print(const char* what, int pieces, const Figures& f) {
    std::printf("%-32s %8d pieces  %7.3f s  %10.0f pieces/s  %7.2f us/piece  files %zu  pieces found %zu%s\n", what,
                pieces, f.seconds, pieces / f.seconds, f.seconds * 1e6 / pieces, f.files, f.pieces,
                f.pieces == static_cast<std::size_t>(pieces) ? "" : "  MISMATCH");
}

}  // namespace

int main(int argc, char** argv) {
    const int pieces = argc > 1 ? std::atoi(argv[1]) : 20000;
    const std::filesystem::path base = argc > 2 ? argv[2] : "/var/tmp";
    if (pieces <= 0) {
        std::fprintf(stderr, "usage: %s [pieces > 0] [directory]\n", argv[0]);
        return 2;
    }
    std::printf("LogPingLine on %s (open, lock, append, close per piece; no fsync)\n", base.c_str());
    Print("no limit (one file)", pieces, Run(base, pieces, 0));
    Print("renewal every 10 pieces", pieces, Run(base, pieces, 10));
    return 0;
}
