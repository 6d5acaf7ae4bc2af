/*
 * Turns the report command's arguments into a ReportOptions, reads every named file into one
 * HistoryStore and prints either the samples or the statistics and outage ledger. Parse fills the
 * options through a table of handlers run by ParseOptions. RunReport splits the expanded paths by
 * their first bytes into log files and history files and reads both into the same store, then
 * filters by host and time range. Everything printed goes through Output, which keeps the first
 * write error, stops later writes and turns the exit status into ExitIoError.
 */
#include "cli/ReportCommand.h"

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "log/LogDateTime.h"
#include "cli/CliTime.h"
#include "history/HistoryFiles.h"
#include "history/HistoryStore.h"
#include "history/LineSource.h"
#include "history/LogReader.h"
#include "cli/CliOptions.h"
#include "history/ReportFormat.h"
#include "common/SystemText.h"

namespace kestrun {

const std::string_view ReportUsage =
    "usage: kestrun-cli report [--threshold N] [--from TIME] [--to TIME] [--format text|csv|json] [--host H] "
    "[--samples] FILE...";

const std::string_view ReportHelp =
    "\n"
    "Reads Kestrun log files (in any order, across renewals) and history files (kestrun-cli\n"
    "--history, the window's history folder) and prints the statistics and the outage ledger of the\n"
    "samples they hold; each FILE is told apart by its first bytes.\n"
    "A FILE that is a directory stands for the Log*.txt files in it, or for its history files\n"
    "(*.kst) when it holds any. Only regular files are read: a FIFO, socket or device is named as\n"
    "not a regular file and the others are read. A history file cut short or damaged is read up to\n"
    "the damage and named; one written by a newer Kestrun, or not Kestrun's, is named and skipped.\n"
    "\n"
    "  --threshold N  losses in a row of one host that make an outage, 1 to 1000 (default 3)\n"
    "  --from TIME    only samples sent at or after TIME\n"
    "  --to TIME      only samples sent before TIME\n"
    "                 TIME is ISO 8601: 2026-03-07, 2026-03-07T14:05, 2026-03-07T14:05:09 (local\n"
    "                 time), or with Z or an offset such as +01:00\n"
    "  --format text  a summary and one aligned line per outage (the default)\n"
    "  --format csv   the ledger: host,start,end,duration_s,lost,open\n"
    "  --format json  one object with the period, the figures and the outages\n"
    "  --host H       only the samples of host H (as it was pinged)\n"
    "  --samples      the samples instead: time,host,address,outcome,rtt_ms,ttl (JSON: one object a\n"
    "                 line)\n"
    "\n"
    "Log lines carry the local date and time to the second, in the format of the current locale\n"
    "(LC_TIME): read logs under the locale that wrote them. A request is placed at its line's time\n"
    "less its round trip, a time-out 3 s before its line; a time-out reported early by an ICMP error\n"
    "is therefore placed up to 3 s too early. Times are printed in ISO 8601 with the local offset.\n"
    "Lines that are not Kestrun's (and lines longer than 64 KiB) are skipped with a warning naming\n"
    "the first of them. Figures that need samples are n/a (JSON null) without them. Numbers in CSV\n"
    "and JSON have a dot whatever the locale; JSON is UTF-8 (a byte that is not becomes U+FFFD);\n"
    "control characters in host names are shown escaped (\\x1b) in the text report.\n"
    "\n"
    "Exit status: 0 done, 64 bad arguments, 65 no sample in the files, 66 no file could be read,\n"
    "74 the output cannot be written.\n";

namespace {

constexpr int ExitDone = 0;
constexpr int ExitNoInput = 66;  // EX_NOINPUT: no file could be read

enum class Format { Text, Csv, Json };

struct ReportOptions {
    int threshold = kDefaultOutageThreshold;
    history::TimeRange range;
    Format format = Format::Text;
    std::optional<std::string> host;
    bool samples = false;
    std::vector<std::string> files;
};

std::optional<ReportOptions> Parse(const std::vector<std::string_view>& args, std::string& error, bool& help) {
    ReportOptions o;
    // Builds a handler bound to one end of the range: it captures `target` by reference into `o`,
    // which outlives the parse, and `flag` only for the error text.
    auto time = [](std::string_view flag, std::int64_t& target) {
        return [&target, flag](std::string_view value) -> std::string {
            const auto t = cli::ParseTimeArgument(value);
            if (!t) {
                return std::string(flag) + " takes an ISO 8601 time such as 2026-03-07T14:05:09, not \"" +
                       std::string(value) + "\"";
            }
            target = *t;
            return {};
        };
    };
    // Each handler returns an empty string on success or the message to show; only --help and -h
    // carry true in the third field, and their handlers only set `help`.
    const std::vector<OptionSpec> table = {
        {"--help", false, true, [&](std::string_view) { return (help = true, std::string()); }},
        {"-h", false, true, [&](std::string_view) { return (help = true, std::string()); }},
        {"--samples", false, false, [&](std::string_view) { return (o.samples = true, std::string()); }},
        {"--threshold", true, false,
         [&](std::string_view value) -> std::string {
             // Values outside the accepted range, or that are not whole numbers, give no value and
             // the error below.
             const auto n = ParseNumber(value, kMinOutageThreshold, kMaxOutageThreshold);
             if (!n) return "--threshold takes a whole number from 1 to 1000, not \"" + std::string(value) + "\"";
             o.threshold = *n;
             return {};
         }},
        {"--from", true, false, time("--from", o.range.from)},
        {"--to", true, false, time("--to", o.range.to)},
        {"--format", true, false,
         [&](std::string_view value) -> std::string {
             if (value == "text")
                 o.format = Format::Text;
             else if (value == "csv")
                 o.format = Format::Csv;
             else if (value == "json")
                 o.format = Format::Json;
             else
                 return "--format takes text, csv or json, not \"" + std::string(value) + "\"";
             return {};
         }},
        {"--host", true, false, [&](std::string_view value) { return (o.host = std::string(value), std::string()); }},
    };
    bool ended = false;
    // Every argument that is not an option becomes a FILE, in the order given; a non-empty string
    // from any handler comes back as `error`.
    error = ParseOptions(
        args, table, [&](std::string_view file) { return (o.files.emplace_back(file), std::string()); }, ended);
    if (!error.empty()) return std::nullopt;
    // With --help the FILE and range checks below are skipped, so "report --help" needs no file.
    if (ended) return o;  // --help
    if (o.files.empty()) {
        error = "no log file given";
        return std::nullopt;
    }
    // The range is half-open and must not be empty: "--from 2026-03-07 --to 2026-03-07" gives from
    // equal to to and is refused.
    if (o.range.to <= o.range.from) {
        error = "--to must come after --from";
        return std::nullopt;
    }
    return o;
}

// The report's output: the first failed write stops every later one and keeps its errno.
class Output {
public:
    // Writes `text`; with `flush`, also pushes it out now, so that a long listing stops at its first
    // failed piece instead of running on.
    bool Print(const std::string& text, bool flush = false) {
        // After the first failure every later call writes nothing, so a report never resumes after
        // a gap.
        if (error_ != 0) return false;
        // Cleared first so that a short write that leaves errno unset is still caught, by the EIO
        // fallback below.
        errno = 0;
        if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && (!flush || std::fflush(stdout) == 0))
            return true;
        error_ = errno != 0 ? errno : EIO;
        return false;
    }
    // Flushes what is left; gives the exit status `status`, or 74 with the reason on stderr when a
    // write failed.
    int End(int status) {
        // An empty flushing Print pushes out whatever stdout still buffers; a failure here is
        // caught as well.
        Print({}, true);
        if (error_ == 0) return status;
        std::fprintf(stderr, "kestrun-cli report: cannot write the report: %s\n", SystemErrorText(error_).c_str());
        return ExitIoError;
    }

private:
    int error_ = 0;
};

// Outside text on stderr: file names and pieces of log lines, escaped for the terminal.
void Complain(const std::string& text) {
    // File names and log text come from outside, so they are escaped before they reach the
    // terminal.
    std::fprintf(stderr, "kestrun-cli report: %s\n", history::TerminalText(text).c_str());
}

}  // namespace

int RunReport(const std::vector<std::string_view>& args) {
    std::string error;
    bool help = false;
    const auto options = Parse(args, error, help);
    // Checked before the parse result, so help is shown with status 0 whenever its handler ran.
    if (help) {
        std::printf("%.*s\n%.*s", static_cast<int>(ReportUsage.size()), ReportUsage.data(),
                    static_cast<int>(ReportHelp.size()), ReportHelp.data());
        return ExitDone;
    }
    // A bad argument prints its reason followed by the usage line, and returns ExitUsage.
    if (!options) {
        std::fprintf(stderr, "kestrun-cli report: %s\n%.*s\n", error.c_str(), static_cast<int>(ReportUsage.size()),
                     ReportUsage.data());
        return ExitUsage;
    }

    // Log lines carry their date in the format of the locale that wrote them (LC_TIME).
    std::setlocale(LC_TIME, "");
    history::HistoryStore store;
    history::LogReadOptions read;
    // Taken after setlocale, so dates in log lines are parsed in the user's LC_TIME format.
    read.format = LocaleTimeFormat::FromCurrentLocale();
    std::vector<std::string> listErrors;
    const std::vector<std::string> files = history::ExpandLogPaths(options->files, listErrors);
    // Paths that could not be listed are only named; the files that were found are still read.
    for (const std::string& e : listErrors) Complain(e);
    // History files and log files are told apart by their first bytes.
    std::vector<std::string> logs;
    std::vector<std::string> segments;
    // Each file goes to exactly one list, decided by whether its first bytes start as a history
    // file.
    for (const std::string& f : files) (history::segment::StartsAsHistory(f) ? segments : logs).push_back(f);
    history::LogReadResult result;
    // The log reader also runs when no history file was found at all, so `result` always comes
    // from one read.
    if (!logs.empty() || segments.empty()) result = history::ReadLogFiles(logs, store, read);
    for (const std::string& e : result.errors) Complain(e);
    for (const std::string& w : result.warnings) Complain(w);
    if (!segments.empty()) {
        // Read only: a damaged file is read up to the damage and named, never set aside here.
        const history::HistoryReadResult kept = history::ReadHistoryFiles(segments, store);
        for (const std::string& m : kept.messages) Complain(m);
        // Both readers' counts are added, so the checks below see the whole input.
        result.filesRead += kept.filesRead;
        result.samples += kept.samples;
    }
    // Nothing readable: the run ends with 66 before anything is written to stdout.
    if (result.filesRead == 0) return ExitNoInput;
    // Every line skipped (or empty files): the report says n/a rather than figures of nothing, and
    // the status tells a script so.
    const int done = result.samples == 0 ? ExitDataError : ExitDone;
    if (result.samples == 0) Complain("no samples in the files");

    history::HostFilter host;
    if (options->host) {
        host = store.FindHost(*options->host);
        if (!host) {
            Complain("no samples of host " + *options->host);
            // Host ids run from 0 to HostCount() - 1 (as the loop below shows), so this id matches
            // no sample and every figure comes out empty.
            host = store.HostCount();  // no such id: every figure empty
        }
    }
    history::HostNames names;
    // Indexed by host id, so `names[r.host]` below finds the text of each sample's host.
    for (std::uint32_t i = 0; i < store.HostCount(); ++i) names.push_back(store.HostText(i));

    Output output;
    if (options->samples) {
        std::string out;
        // JSON samples have no header line; CSV has one, and text falls through to CSV here.
        if (options->format != Format::Json) out = history::SampleCsvHeader() + "\n";
        bool writing = true;
        store.ForEachSample(host, options->range, [&](const history::HistoryStore::SampleRef& r) {
            if (!writing) return;
            out += options->format == Format::Json ? history::SampleJson(r.sample, names[r.host], r.address)
                                                   : history::SampleCsvRow(r.sample, names[r.host], r.address);
            out += '\n';
            // The buffer is written once it passes 64 KiB; after a failed write `writing` stays
            // false and the remaining samples are passed over without being formatted.
            if (out.size() > (1 << 16)) {
                writing = output.Print(out, true);
                out.clear();
            }
        });
        // Whatever is still buffered is written last; End then flushes and picks the status.
        output.Print(out);
        return output.End(done);
    }

    // The outage threshold takes effect here, where losses in a row are counted per host.
    const history::Statistics stats = store.Stats(host, options->range, options->threshold);
    switch (options->format) {
        case Format::Text: output.Print(history::ReportText(stats, names, options->threshold)); break;
        case Format::Csv: output.Print(history::OutagesCsv(stats, names)); break;
        // Only the JSON form gets a newline appended here; the text and CSV forms are printed as
        // they are returned.
        case Format::Json: output.Print(history::ReportJson(stats, names) + "\n"); break;
    }
    return output.End(done);
}

}  // namespace kestrun
