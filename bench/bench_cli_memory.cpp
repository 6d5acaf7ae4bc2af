// What kestrun-cli holds in memory over a month-long run: the output path of the session runner
// (the transcript that prints each line, or the live CSV/JSON records with the run's summary at the
// end) fed what a session gives it, 2.59 million requests (30 days at one a second) in compressed
// time, no network. Prints the process's resident set at the start, after 1 million requests and
// after 2.59 million, for each mode in a child process of its own; "store" is the summary as it was
// computed before, from a store of every sample, for comparison.
//
//   bench_cli_memory [REQUESTS]

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "cli/CliTranscript.h"
#include "cli/LiveFormat.h"
#include "engine/SessionLines.h"
#include "history/HistoryStore.h"
#include "history/ReportFormat.h"
#include "history/SessionRecorder.h"

using namespace kestrun;

namespace {

constexpr std::int64_t kT0 = 1'780'000'000'000;
constexpr long kSessionLength = 3600;  // requests a session, then the next host of the loop
const char* const kHosts[] = {"alpha", "beta", "gamma"};

// A field of /proc/self/status in KiB: "VmRSS:" (all resident), "RssAnon:" (heap, stacks: what
// grows with what is held; the rest is code and libraries paged in as they are first used).
long StatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
    }
    return -1;
}

long ResidentKiB() { return StatusKiB("VmRSS:"); }

// Request i of the run: mostly replies, a lost one now and then and a run of 6 losses (an outage)
// every 20000 requests; every 100th session begins with a failed look-up.
struct Feed {
    template <typename Sink>
    static void Run(long requests, Sink& sink, long mark, void (*at)(long)) {
        std::int64_t now = kT0;
        for (long i = 0; i < requests; ++i) {
            const long session = i / kSessionLength;
            const std::string host = kHosts[session % 3];
            const IpAddress address =
                IpAddress::FromV4(Ipv4Address{{127, 0, 0, static_cast<std::uint8_t>(1 + session % 3)}});
            if (i % kSessionLength == 0) {
                if (i > 0) sink.Event(SessionEnded{EventTime{now, {}}, EndReason::Count}, {});
                if (session % 100 == 99) {
                    sink.Event(LookupFailed{host, EventTime{now, {}}}, FailureLine(host));
                    now += 1000;
                }
                sink.Event(SessionStarted{host, address, EventTime{now, {}}},
                           HeaderLine(host, AddressText(address.V4())));
            }
            RequestDone r;
            r.number = static_cast<std::int32_t>(i % kSessionLength + 1);
            r.sent = EventTime{now, {}};
            r.host = host;
            r.address = address;
            const bool lost = i % 997 == 0 || i % 20000 < 6;
            r.outcome = lost ? RequestOutcome::NoReply : RequestOutcome::Reply;
            r.roundTripMs = lost ? 0 : static_cast<std::int32_t>(5 + (i * 7919) % 80);
            r.ttl = lost ? 0 : 64;
            sink.Event(r, lost ? TimeoutLine() : ReplyLine(AddressText(address.V4()), r.roundTripMs, r.ttl));
            now += 1000;
            if (i + 1 == mark) at(i + 1);
        }
        sink.Event(SessionEnded{EventTime{now, {}}, EndReason::Stop}, {});
    }
};

// The transcript mode: each line printed and only the last kept, the replies counted.
struct TranscriptSink {
    explicit TranscriptSink(std::FILE* out) : transcript(out) {}
    void Event(const SessionEvent& e, const std::string& line) {
        if (!line.empty()) transcript.Add(line);
        if (const auto* r = std::get_if<RequestDone>(&e); r && r->outcome == RequestOutcome::Reply) ++replies;
    }
    CliTranscript transcript;
    long replies = 0;
};

// --format csv|json: the records as they come, the summary at the end.
struct LiveSink {
    LiveSink(LiveFormat format, std::FILE* out) : live(format, 3, out, out) { live.Begin(); }
    void Event(const SessionEvent& e, const std::string&) { live.OnEvent(e); }
    LiveOutput live;
};

// The summary as it was: a store of every sample, the statistics from it at the end.
struct StoreSink {
    void Event(const SessionEvent& e, const std::string&) { recorder.Record(e); }
    history::HistoryStore store;
    history::SessionRecorder recorder{store};
};

long g_start = 0;
long g_mark = 0;  // RSS at the mark (1 million requests)
long g_markRequests = 0;
const char* g_name = "";

// The heap in use beside the resident set: what is held apart from what the allocator keeps.
long HeapKiB() { return static_cast<long>(::mallinfo2().uordblks / 1024); }

void PrintAt(long requests) {
    if (requests > 0 && g_mark == 0) {
        g_mark = ResidentKiB();
        g_markRequests = requests;
    }
    std::printf("%-22s %9ld requests: RSS %6ld KiB, anonymous %6ld KiB, heap in use %5ld KiB\n", g_name, requests,
                ResidentKiB(), StatusKiB("RssAnon:"), HeapKiB());
    std::fflush(stdout);
}

template <typename Make>
void InChild(const char* name, long requests, Make make) {
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        g_name = name;
        std::FILE* out = std::fopen("/dev/null", "w");
        auto sink = make(out);
        g_start = ResidentKiB();
        PrintAt(0);
        Feed::Run(requests, *sink, requests < 1000000 ? requests / 2 : 1000000, PrintAt);
        PrintAt(requests);
        const long end = ResidentKiB();
        sink->Finish();
        std::printf("%-22s after the summary: RSS %6ld KiB\n", name, ResidentKiB());
        // From the start the first use of code pages counts too; past the mark only what is held.
        std::printf("%-22s growth %.2f bytes a request from the start, %.2f past %ld\n\n", name,
                    1024.0 * static_cast<double>(end - g_start) / static_cast<double>(requests),
                    1024.0 * static_cast<double>(end - g_mark) / static_cast<double>(requests - g_markRequests),
                    g_markRequests);
        std::fclose(out);
        std::fflush(stdout);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
}

template <typename Sink>
struct Finishing : Sink {
    using Sink::Sink;
    void Finish() {}
};

struct FinishingLive : LiveSink {
    using LiveSink::LiveSink;
    void Finish() { live.Finish(); }
};

struct FinishingStore : StoreSink {
    explicit FinishingStore(std::FILE* out) : out(out) {}
    void Finish() {
        const history::Statistics stats = store.Stats(std::nullopt, {}, 3);
        history::HostNames names;
        for (std::uint32_t i = 0; i < store.HostCount(); ++i) names.push_back(store.HostText(i));
        std::fputs(history::ReportJson(stats, names, "summary").c_str(), out);
    }
    std::FILE* out;
};

}  // namespace

int main(int argc, char** argv) {
    const long requests = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 2'590'000;
    std::printf("%ld requests in compressed time, output to /dev/null\n\n", requests);
    InChild("transcript", requests, [](std::FILE* out) { return std::make_unique<Finishing<TranscriptSink>>(out); });
    InChild("--format csv", requests,
            [](std::FILE* out) { return std::make_unique<FinishingLive>(LiveFormat::Csv, out); });
    InChild("--format json", requests,
            [](std::FILE* out) { return std::make_unique<FinishingLive>(LiveFormat::Json, out); });
    InChild("store (as before)", requests, [](std::FILE* out) { return std::make_unique<FinishingStore>(out); });
    return 0;
}
