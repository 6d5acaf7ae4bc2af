// Prints what a console refresh costs as the transcript grows, and what a long session costs in
// memory. Runs offscreen. Each memory figure comes from its own child process so that one phase's
// freed heap does not flatter the next.
//
//   bench_console            all phases
//   bench_console refresh    refresh time at 1k, 100k and 1M lines
//   bench_console memory     RSS for a 1,000,000-line transcript shown in the console
//   bench_console session    RSS after 1,000,000 appends, each followed by a refresh

#include <QApplication>
#include <QScrollBar>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "shell/console/ConsoleView.h"
#include "log/PingLines.h"

using namespace kestrun;
using Clock = std::chrono::steady_clock;

namespace {

// Reads a field of /proc/self/status given without its colon ("VmRSS", "VmHWM") and returns its
// number in KiB; strtol skips the spaces after the colon and stops at " kB". Returns -1 when no
// line starts with the field.
long statusKiB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key).append(":");
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    }
    return -1;
}

// The time is i % 7, always one digit, so every reply line has the same length; for example i = 10
// gives "time=3ms". The memory phase relies on this when it reports replyLine(1).size() as the
// text per line.
std::string replyLine(long i) {
    std::string line = "Reply from 127.0.0.1: bytes=32 time=";
    line += std::to_string(i % 7);
    line += "ms TTL=64";
    return line;
}

// The view is shown at the pane size the refresh phase names (545x241), and the events are
// processed once, so the first layout and paint are done before anything is timed or measured.
std::unique_ptr<ConsoleView> makeConsole() {
    auto view = std::make_unique<ConsoleView>();
    view->resize(545, 241);
    view->show();
    QCoreApplication::processEvents();
    return view;
}

// The header counts as the first line, so `count` lines are appended in all: the header and count
// - 1 replies.
void fill(PingLines& lines, long count) {
    lines.Append("Pinging localhost [127.0.0.1] with 32 bytes of data:\r\n");
    for (long i = 1; i < count; ++i) lines.Append(replyLine(i));
}

// Takes the samples by value, so sorting leaves the caller's order alone. For an even count it
// picks the upper middle: 300 samples give index 150. Callers always pass 300 samples, never an
// empty vector.
double medianMicros(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int refreshPhase() {
    std::printf("Refresh: append one line, RefreshConsole, repaint the pane (545x241), median of 300\n");
    double base = 0;
    for (long count : {1'000L, 100'000L, 1'000'000L}) {
        PingLines lines;
        fill(lines, count);
        auto view = makeConsole();
        // A first refresh and repaint of the bulk-filled transcript happen before sampling, so
        // that catching up with the whole fill is not counted as one refresh.
        RefreshConsole(*view, &lines);
        view->viewport()->repaint();
        std::vector<double> samples;
        for (int i = 0; i < 300; ++i) {
            // The line is appended before the clock starts, so each sample times only
            // RefreshConsole and the repaint.
            lines.Append(replyLine(count + i));
            const auto t0 = Clock::now();
            RefreshConsole(*view, &lines);
            view->viewport()->repaint();
            samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        const double median = medianMicros(samples);
        // The 1k run comes first in the list, so `base` is set before any ratio is printed.
        if (count == 1'000) base = median;
        std::printf("  %9ld lines: %8.1f us per refresh (min %.1f, max %.1f)  ratio to 1k: %.2f  end in view: %s\n",
                    count, median, *std::min_element(samples.begin(), samples.end()),
                    *std::max_element(samples.begin(), samples.end()), median / base,
                    view->IsEndInView() ? "yes" : "NO");
        // Only the largest transcript also times a 50,000-character copy from the middle, a copy
        // of everything and a scroll to the middle followed by a repaint.
        if (count == 1'000'000) {
            const auto t0 = Clock::now();
            view->SetSelection(view->TextLength() / 2, view->TextLength() / 2 + 50'000);
            view->Copy();
            const double copyRange = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            const auto t1 = Clock::now();
            view->SelectAll();
            view->Copy();
            const double copyAll = std::chrono::duration<double, std::milli>(Clock::now() - t1).count();
            const auto t2 = Clock::now();
            view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() / 2);
            view->viewport()->repaint();
            const double jump = std::chrono::duration<double, std::milli>(Clock::now() - t2).count();
            std::printf(
                "  at 1M lines: copy of 50,000 characters mid-console %.1f ms, copy all (%lld characters) "
                "%.0f ms, jump to the middle and repaint %.2f ms\n",
                copyRange, static_cast<long long>(view->TextLength()), copyAll, jump);
        }
    }
    return 0;
}

int memoryPhase() {
    auto view = makeConsole();
    // The baseline is taken after Qt and an empty console exist, so the figure added covers only
    // the transcript and its display.
    const long before = statusKiB("VmRSS");
    PingLines lines;
    fill(lines, 1'000'000);
    RefreshConsole(*view, &lines);
    view->viewport()->repaint();
    const long after = statusKiB("VmRSS");
    // With 1,000,000 lines, (after - before) KiB * 1024 / 1e6 is bytes per line, and
    // StorageBytes() / 1e6 is the transcript's own bytes per line.
    std::printf(
        "Memory, 1,000,000-line transcript shown in the console:\n"
        "  process RSS %.1f MB (Qt and an empty console before: %.1f MB); added %.1f bytes/line "
        "(transcript storage %.1f bytes/line, text %.1f bytes/line)\n",
        after / 1024.0, before / 1024.0, (after - before) * 1024.0 / 1e6, double(lines.StorageBytes()) / 1e6,
        double(replyLine(1).size()));
    return 0;
}

int sessionPhase() {
    auto view = makeConsole();
    const long before = statusKiB("VmRSS");
    PingLines lines;
    const auto t0 = Clock::now();
    lines.Append("Pinging localhost [127.0.0.1] with 32 bytes of data:\r\n");
    // The header plus 999,999 replies make 1,000,000 lines, which is why the time per step divides
    // by 999999.
    for (long i = 1; i < 1'000'000; ++i) {
        lines.Append(replyLine(i));
        RefreshConsole(*view, &lines);
        // Let the pane paint now and then, as the event loop would between requests.
        if (i % 1000 == 0) QCoreApplication::processEvents();
    }
    // One last pass lets any pending paint happen before the resident set is read.
    QCoreApplication::processEvents();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const long after = statusKiB("VmRSS");
    std::printf(
        "Session, 1,000,000 appends each followed by RefreshConsole (%.1f s, %.1f us per step):\n"
        "  process RSS %.1f MB, peak %.1f MB; added %.1f bytes/line\n",
        seconds, seconds * 1e6 / 999999.0, after / 1024.0, statusKiB("VmHWM") / 1024.0,
        (after - before) * 1024.0 / 1e6);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Runs offscreen unless the caller has already chosen a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::string phase = argc > 1 ? argv[1] : "";
    if (phase.empty()) {
        // One child process per phase, so each memory figure starts from a fresh heap.
        int failed = 0;
        for (const char* p : {"refresh", "memory", "session"}) {
            // argv[0] is quoted so that a path with spaces still runs. Any child's nonzero status,
            // ORed into `failed`, makes the whole run exit 1.
            std::string command = "'";
            command.append(argv[0]).append("' ").append(p);
            std::fflush(stdout);
            failed |= std::system(command.c_str());
        }
        return failed ? 1 : 0;
    }
    // The QApplication is made only in a phase's own process; the parent that only launches the
    // phases never makes one.
    QApplication app(argc, argv);
    if (phase == "refresh") return refreshPhase();
    if (phase == "memory") return memoryPhase();
    if (phase == "session") return sessionPhase();
    std::fprintf(stderr, "unknown phase: %s (refresh, memory or session)\n", phase.c_str());
    return 2;
}
