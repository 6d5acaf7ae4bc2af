// kestrun-cli report and the live formats, run as programs: arguments and exit statuses, and the
// outage ledger of a session whose requests a namespace drops in a chosen pattern, from the live
// output and from the report over the session's log, compared with the ledger expected.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/CliTime.h"
#include "tests/support/locale_gen.h"
#include "history/HistoryFiles.h"
#include "tests/support/netns.h"

extern char** environ;

namespace kestrun {
namespace {

namespace fs = std::filesystem;

// Result of one spawned run: `status` is the exit code, or -1 when the spawn failed or the child
// ended without a normal exit (e.g. killed by a signal), so it can never be mistaken for a real
// exit status such as 0 or 64.
struct Ran {
    int status = -1;
    std::string out;
    std::string err;
};

// Reads the whole file in binary, keeping CR bytes. A file that cannot be opened gives an empty
// string, so a missing stderr file reads as "no message".
std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs a program with stdout and stderr in files, in the C locale and UTC. `env` adds to the
// environment or replaces a variable of it ("LC_ALL=" leaves LC_ALL out); `output`, when given, is
// the file stdout goes to instead (then `out` stays empty).
Ran Spawn(const std::vector<std::string>& argv, const fs::path& scratch, const std::vector<std::string>& extra = {},
          const std::string& output = {}) {
    // posix_spawnp takes `char* const[]`, so the strings' buffers are passed without copying;
    // `argv` must outlive the spawn call, and the array ends with the null pointer exec needs.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The child gets only this environment plus `extra`; nothing is inherited from the test
    // process, so the user's locale or time zone cannot change the expected output.
    std::vector<std::string> env = {"LC_ALL=C", "TZ=UTC0", "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    for (const std::string& e : extra) {
        // The key keeps its '=', so "LANG=" does not also match a variable that merely starts with
        // LANG, such as LANGUAGE.
        const std::string key = e.substr(0, e.find('=') + 1);
        // Drops every base entry with that key; e.g. "LC_ALL=de_DE" first removes "LC_ALL=C".
        std::erase_if(env, [&](const std::string& old) { return old.rfind(key, 0) == 0; });
        // An entry with nothing after '=' is not added back, so "LC_ALL=" leaves LC_ALL unset
        // rather than set to empty: 7 characters equal the 7 of its key.
        if (e.size() > key.size()) env.push_back(e);
    }
    std::vector<char*> envp;
    // `e.data()` on non-const strings gives `char*`; `env` must stay alive until the spawn has
    // copied it.
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Each run truncates the same stdout and stderr files in the scratch directory, so one run's
    // output never carries into the next successful run.
    const std::string out = output.empty() ? (scratch / "stdout").string() : output;
    const std::string err = (scratch / "stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The opens happen in the child before exec, so the program's descriptors 1 and 2 are these
    // files; mode 0600 applies only when the file is created.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    Ran ran;
    // On a spawn failure no child ran, `status` stays -1 and the files are read as they stand.
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) == 0) {
        int status = 0;
        // Retries until waitpid succeeds (e.g. after EINTR); without the loop a failed wait would
        // leave `status` at 0 and report a false success.
        while (waitpid(pid, &status, 0) < 0) {
        }
        ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // With `output` given, stdout went elsewhere (e.g. /dev/full), so there is nothing to read
    // back.
    if (output.empty()) ran.out = Slurp(out);
    ran.err = Slurp(err);
    return ran;
}

// A temporary directory that lives for one test and is deleted with all its contents when the
// object goes out of scope.
class Scratch {
public:
    Scratch() {
        // mkdtemp rewrites the six X's in place, which is why it gets the string's writable
        // buffer.
        std::string pattern = (fs::temp_directory_path() / "kestrun-report-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    // The error_code overload keeps the destructor from throwing if the removal fails.
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Splits on '\n'; a trailing newline adds no empty last line, so 20 CSV rows plus a header count
// as 21. A CR before the newline would stay in the line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Splits on commas. getline yields no field after a final comma, so one is added:
// "t,h,a,timeout,," gives 5 fields from the loop and 6 in all, as the CSV rows require.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, ',');) out.push_back(f);
    if (!line.empty() && line.back() == ',') out.emplace_back();
    return out;
}

// Parses a time as the CLI does and gives milliseconds; an unparsable time fails the check and
// yields 0, so the caller's comparisons still run and fail visibly.
std::int64_t Ms(const std::string& iso) {
    const auto t = cli::ParseTimeArgument(iso);
    EXPECT_TRUE(t) << iso;
    return t.value_or(0);
}

// Declared here so the locale test can skip its live part before the definition further down.
bool CanPingLoopback(const fs::path& scratch);

// A log of one session in the C locale's format: header, two replies, a time-out, statistics.
constexpr const char* kSmallLog =
    "(3/7/26 14:05:09) Pinging localhost [127.0.0.1] with 32 bytes of data:\r\n\r\n"
    "(3/7/26 14:05:10) Reply from 127.0.0.1: bytes = 32 time=5ms TTL=64\r\n"
    "(3/7/26 14:05:14) Request timed out\r\n"
    "(3/7/26 14:05:15) Reply from 127.0.0.1: bytes = 32 time=7ms TTL=64";

TEST(KestrunCliReport, ArgumentsAndExitStatuses) {
    Scratch scratch;
    const std::string log = (scratch.path() / "Log1.txt").string();
    std::ofstream(log, std::ios::binary) << kSmallLog;
    const std::string missing = (scratch.path() / "missing.txt").string();
    const struct {
        std::vector<std::string> args;
        int status;
        const char* err;  // a part of stderr
    } rows[] = {
        {{"report"}, 64, "no log file given"},
        {{"report", "--threshold", "0", log}, 64, "--threshold takes a whole number from 1 to 1000"},
        {{"report", "--threshold", "1001", log}, 64, "--threshold takes"},
        {{"report", log, "--threshold"}, 64, "--threshold needs a value"},
        {{"report", "--format", "xml", log}, 64, "--format takes text, csv or json"},
        {{"report", "--from", "yesterday", log}, 64, "--from takes an ISO 8601 time"},
        {{"report", "--from", "2026-03-08", "--to", "2026-03-07", log}, 64, "--to must come after --from"},
        {{"report", "--colour", log}, 64, "unknown option --colour"},
        {{"report", missing}, 66, "Cannot read"},
        {{"report", missing, log}, 0, "Cannot read"},
        {{"report", log}, 0, ""},
        {{"report", "--host", "elsewhere", log}, 0, "no samples of host elsewhere"},
    };
    // Each row runs the CLI with `report` first; the first argument after it names the row in
    // failures, or `report` itself for the lone argument row.
    for (const auto& r : rows) {
        std::vector<std::string> argv = {KESTRUN_CLI_PATH};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        SCOPED_TRACE(r.args.size() > 1 ? r.args[1] : r.args[0]);
        const Ran ran = Spawn(argv, scratch.path());
        EXPECT_EQ(ran.status, r.status) << ran.err;
        // An expected part of "" is found at position 0, so those rows check only the status.
        EXPECT_NE(ran.err.find(r.err), std::string::npos) << ran.err;
        // Every usage error (64) must also print the usage line, not just the specific message.
        if (r.status == 64) {
            EXPECT_NE(ran.err.find("usage: kestrun-cli report"), std::string::npos) << ran.err;
        }
    }
}

TEST(KestrunCliReport, FormatsOfASmallLog) {
    Scratch scratch;
    const std::string log = (scratch.path() / "Log1.txt").string();
    std::ofstream(log, std::ios::binary) << kSmallLog;
    // Threshold 1 makes the single time-out an outage. The period is 5.005 s (09.995 to 15.000)
    // and the downtime 3.993 s, so availability is (5.005 - 3.993) / 5.005 = 20.220%; loss is 1 of
    // 3 = 33.3%, the mean RTT (5 + 7) / 2 = 6.0 and the jitter |7 - 5| = 2.0.
    const Ran json = Spawn({KESTRUN_CLI_PATH, "report", "--format", "json", "--threshold", "1", log}, scratch.path());
    ASSERT_EQ(json.status, 0) << json.err;
    // Sends at 14:05:09.995, 14:05:11 (time-out), 14:05:14.993; the outage runs from the time-out
    // to the reply after it.
    EXPECT_EQ(json.out,
              "{\"period\":{\"start\":\"2026-03-07T14:05:09.995+00:00\",\"end\":\"2026-03-07T14:05:15.000+00:00\"},"
              "\"requests\":3,\"replies\":2,\"lost\":1,\"lookups_failed\":0,\"loss_percent\":33.3,"
              "\"rtt_ms\":{\"min\":5,\"mean\":6.0,\"max\":7,\"p50\":5,\"p95\":7,\"p99\":7,\"jitter\":2.0},"
              "\"outages\":[{\"host\":\"localhost\",\"start\":\"2026-03-07T14:05:11.000+00:00\","
              "\"end\":\"2026-03-07T14:05:14.993+00:00\",\"duration_s\":3.993,\"lost\":1,\"open\":false,"
              "\"clipped\":false}],\"downtime_s\":3.993,\"longest_outage_s\":3.993,\"availability_percent\":20.220}\n");
    // --from 14:05:10 drops the first sample, sent at 14:05:09.995, so only the time-out and the
    // last reply remain; the time-out row leaves rtt_ms and ttl empty.
    const Ran samples =
        Spawn({KESTRUN_CLI_PATH, "report", "--samples", "--from", "2026-03-07T14:05:10Z", log}, scratch.path());
    ASSERT_EQ(samples.status, 0) << samples.err;
    EXPECT_EQ(samples.out,
              "time,host,address,outcome,rtt_ms,ttl\n"
              "2026-03-07T14:05:11.000+00:00,localhost,127.0.0.1,timeout,,\n"
              "2026-03-07T14:05:14.993+00:00,localhost,127.0.0.1,reply,7,64\n");
    // One loss is below threshold 2, so the CSV ledger is its header alone.
    const Ran csv = Spawn({KESTRUN_CLI_PATH, "report", "--format", "csv", "--threshold", "2", log}, scratch.path());
    EXPECT_EQ(csv.out, "host,start,end,duration_s,lost,open\n");
}

// Files that are read but hold no sample: the figures that need samples are n/a, and the status
// (65) tells a script that nothing was there.
TEST(KestrunCliReport, FilesWithoutSamplesGive65AndNoFigures) {
    Scratch scratch;
    const struct {
        const char* name;
        std::string bytes;
    } files[] = {
        {"empty", ""},
        {"another program's lines", "hello\nworld\n"},
        {"a log in another locale's date format",
         "(07.03.26 14:05:10) Reply from 127.0.0.1: bytes = 32 time=5ms TTL=64\n"},
        {"CR-only line ends", std::regex_replace(std::string(kSmallLog), std::regex("\r\n"), "\r")},
    };
    // Each case overwrites the same Log1.txt (trunc), then checks the text, JSON and samples
    // outputs.
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const std::string log = (scratch.path() / "Log1.txt").string();
        // The CR-only case shows that lines ended by a bare CR yield no samples at all.
        std::ofstream(log, std::ios::binary | std::ios::trunc) << f.bytes;
        const Ran text = Spawn({KESTRUN_CLI_PATH, "report", log}, scratch.path());
        EXPECT_EQ(text.status, 65) << text.err;
        // Even with no samples the text report is still printed, with n/a where a figure needs
        // samples.
        EXPECT_NE(text.out.find("(loss n/a)\n"), std::string::npos) << text.out;
        EXPECT_NE(text.out.find("Availability: n/a\n"), std::string::npos) << text.out;
        EXPECT_NE(text.err.find("kestrun-cli report: no samples in the files\n"), std::string::npos) << text.err;
        const Ran json = Spawn({KESTRUN_CLI_PATH, "report", "--format", "json", log}, scratch.path());
        EXPECT_EQ(json.status, 65);
        EXPECT_NE(json.out.find("\"loss_percent\":null,"), std::string::npos) << json.out;
        EXPECT_NE(json.out.find("\"availability_percent\":null}"), std::string::npos) << json.out;
        EXPECT_EQ(Spawn({KESTRUN_CLI_PATH, "report", "--samples", log}, scratch.path()).status, 65);
    }
}

// A host name from a log is outside text: escaped on the terminal, valid UTF-8 in JSON, and no
// formula in CSV.
TEST(KestrunCliReport, HostNamesFromALogAreHandledSafely) {
    Scratch scratch;
    const std::string log = (scratch.path() / "Log1.txt").string();
    // Every occurrence of localhost in the log becomes a host name that starts with '=' and holds
    // control bytes and one byte that is not valid UTF-8.
    std::ofstream(log, std::ios::binary) << std::regex_replace(std::string(kSmallLog), std::regex("localhost"),
                                                               "=\x1b]0;owned\x07\xff");
    const Ran text = Spawn({KESTRUN_CLI_PATH, "report", "--threshold", "1", log}, scratch.path());
    ASSERT_EQ(text.status, 0) << text.err;
    // No raw escape byte may reach the text output.
    EXPECT_EQ(text.out.find('\x1b'), std::string::npos) << text.out;
    // In the text ledger each such byte appears as a \x escape, followed by two spaces and the
    // outage start.
    EXPECT_NE(text.out.find("\n=\\x1b]0;owned\\x07\\xff  2026-03-07T14:05:11.000+00:00"), std::string::npos)
        << text.out;
    const Ran json = Spawn({KESTRUN_CLI_PATH, "report", "--format", "json", "--threshold", "1", log}, scratch.path());
    EXPECT_NE(json.out.find("{\"host\":\"=\\u001b]0;owned\\u0007\xef\xbf\xbd\","), std::string::npos) << json.out;
    const Ran csv = Spawn({KESTRUN_CLI_PATH, "report", "--format", "csv", "--threshold", "1", log}, scratch.path());
    // CSV prefixes the leading '=' with an apostrophe and escapes the bytes as in text.
    EXPECT_NE(csv.out.find("\n'=\\x1b]0;owned\\x07\\xff,2026-"), std::string::npos) << csv.out;
    const Ran samples = Spawn({KESTRUN_CLI_PATH, "report", "--samples", log}, scratch.path());
    // The samples CSV applies the same prefix and escapes in its host column.
    EXPECT_NE(samples.out.find(",'=\\x1b]0;owned\\x07\\xff,127.0.0.1,reply,5,64\n"), std::string::npos) << samples.out;
}

// Under a locale with a decimal comma, numbers in JSON and CSV still have a dot (the text report
// may follow the locale).
TEST(KestrunCliReport, NumbersHaveADotWhateverTheLocale) {
    Scratch scratch;
    // Builds a de_DE UTF-8 locale in its own directory; the test is skipped when that is not
    // possible.
    test_support::GeneratedLocale german("de_DE", "UTF-8");
    if (!german.Ready()) GTEST_SKIP() << german.WhyNot();
    const std::string log = (scratch.path() / "Log1.txt").string();
    std::ofstream(log, std::ios::binary) << kSmallLog;
    // The log's dates are in the C locale's format: numbers from the German locale, dates from C.
    const std::vector<std::string> env = {"LOCPATH=" + german.Dir(), "LC_ALL=", "LANG=" + german.Name(), "LC_TIME=C"};
    const Ran json =
        Spawn({KESTRUN_CLI_PATH, "report", "--format", "json", "--threshold", "1", log}, scratch.path(), env);
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find("\"loss_percent\":33.3,\"rtt_ms\":{\"min\":5,\"mean\":6.0,"), std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"availability_percent\":20.220}"), std::string::npos) << json.out;
    const Ran csv =
        Spawn({KESTRUN_CLI_PATH, "report", "--format", "csv", "--threshold", "1", log}, scratch.path(), env);
    // The end of the outage row: duration 3.993 with a dot, 1 lost, not open.
    EXPECT_NE(csv.out.find(",3.993,1,false\n"), std::string::npos) << csv.out;

    // The live records and summary under the whole German locale.
    if (!CanPingLoopback(scratch.path())) GTEST_SKIP() << "no ICMP permission here";
    const Ran live = Spawn({KESTRUN_CLI_PATH, "-n", "2", "--format", "json", "127.0.0.1"}, scratch.path(),
                           {"LOCPATH=" + german.Dir(), "LC_ALL=" + german.Name()});
    ASSERT_EQ(live.status, 0) << live.err;
    EXPECT_NE(live.out.find("\"loss_percent\":0.0,"), std::string::npos) << live.out;
    // Availability 100.000 with a dot; the regex escapes the dot so a comma cannot match.
    EXPECT_TRUE(std::regex_search(live.out, std::regex(R"("availability_percent":100\.000\})"))) << live.out;
}

// Only regular files are read: a device or FIFO is named and skipped (never opened, so an endless
// device cannot exhaust the report nor a FIFO block it), and a directory stands for its Log*.txt.
TEST(KestrunCliReport, DevicesFifosAndDirectoriesGiven) {
    Scratch scratch;
    const fs::path logs = scratch.path() / "logs";
    fs::create_directory(logs);
    std::ofstream((logs / "Log1.txt").string(), std::ios::binary) << kSmallLog;
    std::ofstream((logs / "other.txt").string(), std::ios::binary) << "not a log\n";
    const std::string fifo = (scratch.path() / "fifo").string();
    // A FIFO that nothing writes to; opening it for reading would block, so the expected status
    // shows it was never opened.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path empty = scratch.path() / "empty";
    fs::create_directory(empty);
    const struct {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> err;  // parts of stderr
    } rows[] = {
        {{"/dev/zero"}, 66, {"Cannot read \"/dev/zero\": not a regular file"}},
        {{fifo}, 66, {"Cannot read \"" + fifo + "\": not a regular file"}},
        {{fifo, "/dev/zero", logs.string()}, 0, {"\"" + fifo + "\": not a regular file", "\"/dev/zero\": not a"}},
        {{empty.string()}, 66, {"No log files (Log*.txt) or history files (*.kst) in \"" + empty.string() + "\""}},
        {{logs.string()}, 0, {}},
    };
    for (const auto& r : rows) {
        std::vector<std::string> argv = {KESTRUN_CLI_PATH, "report", "--format", "json"};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        SCOPED_TRACE(r.args.front());
        const Ran ran = Spawn(argv, scratch.path());
        EXPECT_EQ(ran.status, r.status) << ran.err;
        // Every listed part must appear somewhere in stderr.
        for (const std::string& part : r.err) EXPECT_NE(ran.err.find(part), std::string::npos) << ran.err;
        if (r.status == 0) {
            // Only the log, not the other text file beside it: no warning of foreign lines.
            EXPECT_NE(ran.out.find("\"requests\":3,\"replies\":2"), std::string::npos) << ran.out;
            EXPECT_EQ(ran.err.find("not written by Kestrun"), std::string::npos) << ran.err;
        }
    }
    const Ran help = Spawn({KESTRUN_CLI_PATH, "report", "--help"}, scratch.path());
    EXPECT_NE(help.out.find("A FILE that is a directory stands for the Log*.txt"), std::string::npos) << help.out;
}

bool CanPingLoopback(const fs::path& scratch) {
    return Spawn({KESTRUN_CLI_PATH, "-n", "1", "127.0.0.1"}, scratch).status == 0;
}

// One address family: the loopback address to ping and the nftables match for its echo requests.
struct DroppedRun {
    const char* name;
    const char* address;
    const char* echoRequest;
};

// Fixture with no state of its own; it exists so the test can be instantiated once per address
// family.
class KestrunCliReportDropped : public ::testing::TestWithParam<DroppedRun> {};

// Twenty requests of which the namespace drops the 6th to 10th and the 15th: one outage of five
// losses at threshold 3, two outages at threshold 1, none at 6.
TEST_P(KestrunCliReportDropped, LiveAndLogLedgersOfARunOfDroppedRequests) {
    const DroppedRun& run = GetParam();
    const std::string address = run.address;
    Scratch scratch;
    if (!CanPingLoopback(scratch.path())) GTEST_SKIP() << "no ICMP permission here";
    std::string whyNot;
    auto ns = test_support::NetNamespace::Create("report", whyNot);
    if (!ns) GTEST_SKIP() << whyNot;
    const fs::path rules = scratch.path() / "loss.nft";
    // numgen counts the namespace's echo requests from 0 and drops counts 5 to 9 and 14, i.e. the
    // 6th to 10th and the 15th of the 20. The earlier ping check ran outside this namespace, so it
    // does not advance the count.
    std::ofstream(rules) << "table inet kestrun_loss {\n"
                            "  chain input {\n"
                            "    type filter hook input priority 0; policy accept;\n"
                            "    "
                         << run.echoRequest
                         << " numgen inc mod 20 { 5-9, 14 } drop\n"
                            "  }\n"
                            "}\n";
    // The rules are loaded inside the namespace, so only its loopback traffic is filtered.
    if (test_support::RunQuietly({"ip", "netns", "exec", ns->Name(), "nft", "-f", rules.string()}) != 0) {
        GTEST_SKIP() << "nftables rules cannot be loaded here";
    }
    // A private program directory: the log goes beside the program file.
    const fs::path program = scratch.path() / "kestrun-cli";
    // The log is found afterwards by scanning the scratch directory for Log* files next to this
    // copy.
    fs::copy_file(KESTRUN_CLI_PATH, program);

    const fs::path historyDir = scratch.path() / "history";
    // Twenty requests with CSV samples on stdout, threshold 3 for the live ledger, a log, and a
    // history kept in `historyDir`.
    const Ran live = Spawn({"ip", "netns", "exec", ns->Name(), program.string(), "-n", "20", "-l", "--format", "csv",
                            "--threshold", "3", "--history", historyDir.string(), address},
                           scratch.path());
    if (live.status == 3) GTEST_SKIP() << "the copied program has no ICMP permission: " << live.err;
    ASSERT_EQ(live.status, 0) << live.err;

    // The samples, as they happened.
    const std::vector<std::string> rows = Lines(live.out);
    // A header plus one row per request: 1 + 20.
    ASSERT_EQ(rows.size(), 21u) << live.out;
    EXPECT_EQ(rows[0], "time,host,address,outcome,rtt_ms,ttl");
    std::vector<std::int64_t> sent;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const std::vector<std::string> f = Fields(rows[i]);
        ASSERT_EQ(f.size(), 6u) << rows[i];
        const std::size_t n = i - 1;
        // `n` is the zero-based request index, so 5 to 9 and 14 are exactly the counts the rule
        // drops.
        const bool dropped = (n >= 5 && n <= 9) || n == 14;
        EXPECT_EQ(f[1], address);
        EXPECT_EQ(f[2], address);
        EXPECT_EQ(f[3], dropped ? "timeout" : "reply") << "request " << n + 1;
        // Send times in milliseconds, used below as the expected outage bounds.
        sent.push_back(Ms(f[0]));
    }
    ASSERT_EQ(sent.size(), 20u);

    // The live ledger (text on stderr at the end): from the 6th request's send to the 11th's.
    EXPECT_NE(live.err.find("20 sent, 14 replies, 6 lost (30.0% loss)"), std::string::npos) << live.err;
    std::smatch m;
    // The ledger line starts with the address (dots escaped; "::1" has none), then start, end, a
    // duration in seconds and the loss count.
    const std::regex ledgerLine("\\n" + std::regex_replace(address, std::regex(R"([.])"), R"(\.)") +
                                R"( +(\S+) +(\S+) +([0-9.]+) s +([0-9]+)\n)");
    ASSERT_TRUE(std::regex_search(live.err, m, ledgerLine)) << live.err;
    // The outage spans from the first dropped send (index 5) to the next reply's send (index 10);
    // the lone loss at index 14 is below threshold 3 and adds no outage.
    EXPECT_EQ(Ms(m[1].str()), sent[5]);
    EXPECT_EQ(Ms(m[2].str()), sent[10]);
    EXPECT_EQ(m[4].str(), "5");
    const std::string afterFirst = m.suffix().str();
    EXPECT_FALSE(std::regex_search(afterFirst, ledgerLine)) << "one outage only: " << live.err;

    // The same ledger from the log, within the log's one-second resolution, and from the history
    // the run kept (to the millisecond).
    std::vector<std::string> logs;
    // Any file in the scratch directory whose name starts with Log counts as a log of this run.
    for (const auto& entry : fs::directory_iterator(scratch.path())) {
        if (entry.path().filename().string().rfind("Log", 0) == 0) logs.push_back(entry.path().string());
    }
    ASSERT_FALSE(logs.empty());
    const struct {
        const char* name;
        std::vector<std::string> files;
        // Log times have one-second resolution, hence 1000 ms of slack there and none for the
        // history; each check adds 1 ms more.
        double slackMs;
    } inputs[] = {{"log files", logs, 1000.0}, {"history folder", {historyDir.string()}, 0.0}};
    std::vector<std::string> ledgers;
    for (const auto& in : inputs) {
        SCOPED_TRACE(in.name);
        std::vector<std::string> report = {program.string(), "report", "--format", "csv"};
        report.insert(report.end(), in.files.begin(), in.files.end());
        const Ran csv = Spawn(report, scratch.path());
        ASSERT_EQ(csv.status, 0) << csv.err;
        // Empty stderr: nothing was skipped or warned about.
        EXPECT_EQ(csv.err, "");
        const std::vector<std::string> ledger = Lines(csv.out);
        // The header and exactly one outage.
        ASSERT_EQ(ledger.size(), 2u) << csv.out;
        EXPECT_EQ(ledger[0], "host,start,end,duration_s,lost,open");
        const std::vector<std::string> outage = Fields(ledger[1]);
        ASSERT_EQ(outage.size(), 6u);
        EXPECT_EQ(outage[0], address);
        EXPECT_NEAR(static_cast<double>(Ms(outage[1])), static_cast<double>(sent[5]), in.slackMs + 1.0);
        EXPECT_NEAR(static_cast<double>(Ms(outage[2])), static_cast<double>(sent[10]), in.slackMs + 1.0);
        // The duration must agree with the gap between the two sends to within one second.
        EXPECT_NEAR(std::stod(outage[3]), static_cast<double>(sent[10] - sent[5]) / 1000.0, 1.0);
        EXPECT_EQ(outage[4], "5");
        EXPECT_EQ(outage[5], "false");
        ledgers.push_back(ledger[1]);

        // Other thresholds over the same files.
        const struct {
            const char* threshold;
            int outages;
        } thresholds[] = {{"1", 2}, {"5", 1}, {"6", 0}};
        for (const auto& t : thresholds) {
            std::vector<std::string> args = {program.string(), "report",      "--format",
                                             "json",           "--threshold", t.threshold};
            args.insert(args.end(), in.files.begin(), in.files.end());
            const Ran json = Spawn(args, scratch.path());
            ASSERT_EQ(json.status, 0) << json.err;
            // The request counts do not depend on the threshold.
            EXPECT_NE(
                json.out.find("\"requests\":20,\"replies\":14,\"lost\":6,\"lookups_failed\":0,\"loss_percent\":30.0"),
                std::string::npos)
                << json.out;
            int count = 0;
            // Each outage object starts with {"host":, so counting those occurrences counts the
            // outages.
            for (auto at = json.out.find("{\"host\":"); at != std::string::npos;
                 at = json.out.find("{\"host\":", at + 1))
                ++count;
            EXPECT_EQ(count, t.outages) << "threshold " << t.threshold << ": " << json.out;
        }
    }
    // The history's file is one of the day's segments, told from a log by its first bytes.
    const std::vector<std::string> segments = history::HistoryFilesIn(historyDir.string());
    ASSERT_FALSE(segments.empty());
    EXPECT_TRUE(history::segment::StartsAsHistory(segments.front()));
}

INSTANTIATE_TEST_SUITE_P(Families, KestrunCliReportDropped,
                         ::testing::Values(DroppedRun{"IPv4", "127.0.0.1", "icmp type echo-request"},
                                           DroppedRun{"IPv6", "::1", "icmpv6 type echo-request"}),
                         [](const ::testing::TestParamInfo<DroppedRun>& info) { return std::string(info.param.name); });

TEST(KestrunCliReport, LiveJsonGivesSamplesThenASummary) {
    Scratch scratch;
    if (!CanPingLoopback(scratch.path())) GTEST_SKIP() << "no ICMP permission here";
    // Three requests in live JSON: one record per line.
    const Ran live = Spawn({KESTRUN_CLI_PATH, "-n", "3", "--format", "json", "127.0.0.1"}, scratch.path());
    ASSERT_EQ(live.status, 0) << live.err;
    const std::vector<std::string> lines = Lines(live.out);
    // Three sample records and one summary line.
    ASSERT_EQ(lines.size(), 4u) << live.out;
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(std::regex_match(
            lines[static_cast<std::size_t>(i)],
            std::regex(R"(\{"type":"sample","time":"[0-9T:.+-]+","host":"127\.0\.0\.1",)"
                       R"("address":"127\.0\.0\.1","outcome":"reply","rtt_ms":[0-9]+,"ttl":[0-9]+\})")))
            << lines[static_cast<std::size_t>(i)];
    }
    // The summary line starts with its type and then the period, unlike the samples.
    EXPECT_EQ(lines[3].rfind("{\"type\":\"summary\",\"period\":{\"start\":\"", 0), 0u) << lines[3];
    EXPECT_NE(lines[3].find("\"requests\":3,\"replies\":3,\"lost\":0,\"lookups_failed\":0,\"loss_percent\":0.0,"),
              std::string::npos)
        << lines[3];
    EXPECT_NE(lines[3].find("\"outages\":[],"), std::string::npos) << lines[3];
    // In JSON mode nothing goes to stderr, unlike the CSV live run, whose text ledger ends up
    // there.
    EXPECT_TRUE(live.err.empty()) << live.err;
}

// A write that fails ends the program at once with the reason and 74, never 0: the report, and the
// live records (also when pinging forever).
TEST(KestrunCliReport, FailedWritesEndWith74AndTheReason) {
    Scratch scratch;
    const std::string log = (scratch.path() / "Log1.txt").string();
    std::ofstream(log, std::ios::binary) << kSmallLog;
    // /dev/full fails every write with ENOSPC, hence this reason in both expected lines.
    const std::string report = "kestrun-cli report: cannot write the report: No space left on device\n";
    const std::string records = "kestrun-cli: cannot write the records: No space left on device\n";
    const struct {
        std::vector<std::string> args;
        // A reference to one of the two strings above, which outlive the table.
        const std::string& err;
        bool needsPing;  // the CSV header fails before any request; a JSON record needs a reply
    } rows[] = {
        {{"report", log}, report, false},
        {{"report", "--format", "json", log}, report, false},
        {{"report", "--format", "csv", log}, report, false},
        {{"report", "--samples", log}, report, false},
        {{"-n", "3", "--format", "csv", "127.0.0.1"}, records, false},
        {{"-t", "--format", "csv", "127.0.0.1"}, records, false},
        {{"-n", "3", "--format", "json", "127.0.0.1"}, records, true},
        {{"-t", "--format", "json", "127.0.0.1"}, records, true},
    };
    // Checked once; only the JSON rows need a reply to write anything.
    const bool canPing = CanPingLoopback(scratch.path());
    for (const auto& r : rows) {
        std::vector<std::string> argv = {KESTRUN_CLI_PATH};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        std::string trace;
        for (const std::string& a : r.args) trace += a + " ";
        SCOPED_TRACE(trace);
        // Without ICMP permission the rows that need a reply are skipped; the others must still
        // end with 74.
        if (r.needsPing && !canPing) continue;
        // stdout goes to /dev/full instead of a file, so the first write the program makes fails.
        const Ran ran = Spawn(argv, scratch.path(), {}, "/dev/full");
        EXPECT_EQ(ran.status, 74) << ran.err;
        // stderr must be exactly that one line, with nothing before or after it.
        EXPECT_EQ(ran.err, r.err);
    }
}

}  // namespace
}  // namespace kestrun
