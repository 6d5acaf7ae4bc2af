// kestrun-cli's command line, parsed in process: the options a line gives, the reason a bad line
// is refused, and the table-driven parser underneath.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "cli/CliOptions.h"

namespace kestrun {
namespace {

// The views point into args, which must outlive them; each caller keeps its vector alive through
// the ParseArguments call.
std::vector<std::string_view> Views(const std::vector<std::string>& args) {
    return std::vector<std::string_view>(args.begin(), args.end());
}

// Brackets each argument so empty ones, spaces and control bytes show in the trace; {"-n", ""}
// becomes "[-n] [] ".
std::string Shown(const std::vector<std::string>& args) {
    std::string shown;
    for (const std::string& a : args) shown += "[" + a + "] ";
    return shown;
}

// The options as one comparable text.
std::string Text(const CliOptions& o) {
    // std::to_string of a bool gives 0 or 1; an unset retry or log limit prints none, and a set
    // limit is prefixed lines: or seconds: by logLimitByLines.
    return "count=" + std::to_string(o.count) + " forever=" + std::to_string(o.forever) +
           " delay=" + std::to_string(o.delaySeconds) +
           " retry=" + (o.retrySeconds ? std::to_string(*o.retrySeconds) : "none") + " log=" + std::to_string(o.log) +
           " limit=" +
           (o.logLimit ? (o.logLimitByLines ? "lines:" : "seconds:") + std::to_string(*o.logLimit) : "none") +
           " host=" + o.host + " help=" + std::to_string(o.help);
}

// Each accepted line, turned into one text by Text, must match its expected options exactly.
TEST(CliOptions, LinesGiveTheirOptions) {
    // What a line with only a host gives: four requests, a one-second delay, no retry, no log and
    // no limit.
    const std::string defaults = "count=4 forever=0 delay=1 retry=none log=0 limit=none";
    const struct {
        std::vector<std::string> args;
        std::string options;
    } cases[] = {
        {{"127.0.0.1"}, defaults + " host=127.0.0.1 help=0"},
        {{"-n", "5", "h"}, "count=5 forever=0 delay=1 retry=none log=0 limit=none host=h help=0"},
        {{"-n5", "h"}, "count=5 forever=0 delay=1 retry=none log=0 limit=none host=h help=0"},
        {{"h", "-n", "100000"}, "count=100000 forever=0 delay=1 retry=none log=0 limit=none host=h help=0"},
        {{"-t", "h"}, "count=4 forever=1 delay=1 retry=none log=0 limit=none host=h help=0"},
        {{"-d3600", "-r", "100000", "h"}, "count=4 forever=0 delay=3600 retry=100000 log=0 limit=none host=h help=0"},
        {{"-l", "h"}, "count=4 forever=0 delay=1 retry=none log=1 limit=none host=h help=0"},
        {{"-L", "lines:3", "h"}, "count=4 forever=0 delay=1 retry=none log=1 limit=lines:3 host=h help=0"},
        {{"-Lseconds:999999999", "h"},
         "count=4 forever=0 delay=1 retry=none log=1 limit=seconds:999999999 host=h help=0"},
        {{"-t", "-r", "10", "-L", "seconds:86400", "--", "192.0.2.1"},
         "count=4 forever=1 delay=1 retry=10 log=1 limit=seconds:86400 host=192.0.2.1 help=0"},
        {{"--", "-n"}, defaults + " host=-n help=0"},
        {{"-"}, defaults + " host=- help=0"},
        {{"--", "-h"}, defaults + " host=-h help=0"},
        {{"--help"}, defaults + " host= help=1"},
        {{"-h", "-x", "a", "b"}, defaults + " host= help=1"},
        {{"h", "-h"}, defaults + " host=h help=1"},
        {{"h\xc3\xa9\xff"}, defaults + " host=h\xc3\xa9\xff help=0"},  // bytes from 128 on are not controls
    };
    // Options may follow the host, a value may be joined to its short option, and -L turns the log
    // on as well; after "--" even "-n" and "-h" are the host.
    for (const auto& c : cases) {
        SCOPED_TRACE(Shown(c.args));
        std::string error;
        const auto options = ParseArguments(Views(c.args), error);
        // A refused line would leave its reason in error, shown here.
        ASSERT_TRUE(options.has_value()) << error;
        // The upper bounds are accepted: COUNT and the retry interval up to 100000, the delay
        // 3600, a limit 999999999.
        EXPECT_EQ(Text(*options), c.options);
        // A parsed line must leave error empty.
        EXPECT_EQ(error, "");
    }
}

// --version and the hidden --list-hosts act alone, as --help does: whatever follows is not read,
// and only an option that comes first of the three counts; after "--" they are the host.
TEST(CliOptions, VersionAndListHostsEndTheLine) {
    // Once one of --help, --version or --list-hosts is read, the rest of the line is not, so a
    // later bad option or stray argument is not refused; what came before, like -t h, still
    // counts.
    const struct {
        std::vector<std::string> args;
        bool help, version, listHosts;
        std::string host;
    } cases[] = {
        {{"--version"}, false, true, false, ""},
        {{"--list-hosts"}, false, false, true, ""},
        {{"--version", "-n", "0", "-x"}, false, true, false, ""},
        {{"-t", "h", "--list-hosts", "extra"}, false, false, true, "h"},
        {{"--list-hosts", "--help"}, false, false, true, ""},
        {{"--help", "--version"}, true, false, false, ""},
        {{"--", "--version"}, false, false, false, "--version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Shown(c.args));
        std::string error;
        const auto options = ParseArguments(Views(c.args), error);
        ASSERT_TRUE(options.has_value()) << error;
        EXPECT_EQ(options->help, c.help);
        EXPECT_EQ(options->version, c.version);
        EXPECT_EQ(options->listHosts, c.listHosts);
        EXPECT_EQ(options->host, c.host);
    }
    std::string error;
    // These flags take no value, so a joined =1 makes the whole word unknown.
    EXPECT_FALSE(ParseArguments(Views({"--version=1"}), error).has_value());
    EXPECT_EQ(error, "unknown option --version=1");
    // Help must carry --version at the start of an indented line.
    EXPECT_NE(Help.find("\n  --version "), std::string_view::npos) << "--help lists --version";
    // --list-hosts must not appear anywhere in Help.
    EXPECT_EQ(Help.find("--list-hosts"), std::string_view::npos) << "--list-hosts stays hidden";
}

// Each bad line gives no options and an exact reason; the reason repeats the refused text in
// quotes, and a control character in HOST is named by its decimal code.
TEST(CliOptions, BadLinesAreRefusedWithTheReason) {
    const struct {
        std::vector<std::string> args;
        std::string reason;
    } cases[] = {
        {{}, "no HOST given"},
        {{"-n", "0", "127.0.0.1"}, "COUNT must be a whole number from 1 to 100000, not \"0\""},
        {{"-n", "100001", "127.0.0.1"}, "COUNT must be a whole number from 1 to 100000, not \"100001\""},
        {{"-n", "abc", "127.0.0.1"}, "COUNT must be a whole number from 1 to 100000, not \"abc\""},
        {{"-n", "-5", "127.0.0.1"}, "COUNT must be a whole number from 1 to 100000, not \"-5\""},
        {{"-n", "+5", "127.0.0.1"}, "COUNT must be a whole number from 1 to 100000, not \"+5\""},
        {{"-n", "5x", "127.0.0.1"}, "COUNT must be a whole number from 1 to 100000, not \"5x\""},
        {{"-n", "", "127.0.0.1"}, "COUNT must be a whole number from 1 to 100000, not \"\""},
        {{"-n", "99999999999", "127.0.0.1"}, "COUNT must be a whole number from 1 to 100000, not \"99999999999\""},
        {{"-n", "--help", "127.0.0.1"}, "COUNT must be a whole number from 1 to 100000, not \"--help\""},
        {{"-d", "0", "127.0.0.1"}, "the delay must be a whole number from 1 to 3600, not \"0\""},
        {{"-d", "3601", "127.0.0.1"}, "the delay must be a whole number from 1 to 3600, not \"3601\""},
        {{"-r", "0", "127.0.0.1"}, "the retry interval must be a whole number from 1 to 100000, not \"0\""},
        {{"-r", "100001", "127.0.0.1"}, "the retry interval must be a whole number from 1 to 100000, not \"100001\""},
        {{"-L", "lines", "h"},
         "-L takes lines:N or seconds:N with N a whole number from 1 to 999999999, not \"lines\""},
        {{"-Lminutes:5", "h"},
         "-L takes lines:N or seconds:N with N a whole number from 1 to 999999999, not \"minutes:5\""},
        {{"-L", "lines:0", "h"},
         "-L takes lines:N or seconds:N with N a whole number from 1 to 999999999, not \"lines:0\""},
        {{"-n", "3", "-t", "127.0.0.1"}, "-n and -t cannot be used together"},
        {{"-t", "-n", "3", "127.0.0.1"}, "-n and -t cannot be used together"},
        {{"127.0.0.1", "127.0.0.2"}, "more than one HOST: \"127.0.0.1\" and \"127.0.0.2\""},
        {{"-x", "127.0.0.1"}, "unknown option -x"},
        {{"-tl", "127.0.0.1"}, "unknown option -tl"},
        {{"--help=1", "127.0.0.1"}, "unknown option --help=1"},
        {{"-n"}, "-n needs a value"},
        {{"127.0.0.1", "-d"}, "-d needs a value"},
        {{"-L"}, "-L needs a value"},
        {{"127.0.0.1\r\nReply from 127.0.0.1: bytes = 32 time=1ms TTL=64"},
         "HOST must not contain control characters (found code 13)"},
        {{"-n", "1", "\t127.0.0.1"}, "HOST must not contain control characters (found code 9)"},
        {{"--", std::string("127.0.0.1\x1f")}, "HOST must not contain control characters (found code 31)"},
        {{std::string("a\0b", 3)}, "HOST must not contain control characters (found code 0)"},
        {{"-n", "1", "gw\x7f.lan"}, "HOST must not contain control characters (found code 127)"},
        {{"--format", "xml", "h"}, "--format takes csv or json, not \"xml\""},
        {{"--format", "text", "h"}, "--format takes csv or json, not \"text\""},
        {{"--threshold", "0", "h"}, "--threshold must be a whole number from 1 to 1000, not \"0\""},
        {{"--threshold=1001", "h"}, "--threshold must be a whole number from 1 to 1000, not \"1001\""},
        {{"h", "--format"}, "--format needs a value"},
        {{"--history=", "h"}, "--history takes a folder, not an empty name"},
        {{"h", "--history"}, "--history needs a value"},
    };
    // -n takes --help as its COUNT; grouped short flags like -tl are unknown; -n and -t clash in
    // either order; a HOST holding CR and LF is refused at the CR, code 13, its first control
    // byte, and DEL and an embedded NUL count as well.
    for (const auto& c : cases) {
        SCOPED_TRACE(Shown(c.args));
        std::string error;
        const auto options = ParseArguments(Views(c.args), error);
        EXPECT_FALSE(options.has_value());
        EXPECT_EQ(error, c.reason);
    }
}

// -4 may be repeated, but with -6 in any order it is refused, and -46 is not read as both.
TEST(CliOptions, FamilyOptions) {
    const struct {
        std::vector<std::string> args;
        bool ipv4Only;
        bool ipv6Only;
        std::string reason;  // empty: accepted
    } cases[] = {
        {{"::1"}, false, false, ""},
        {{"-4", "127.0.0.1"}, true, false, ""},
        {{"-6", "::1"}, false, true, ""},
        {{"::1", "-6", "-n", "2"}, false, true, ""},
        {{"-4", "-4", "h"}, true, false, ""},
        {{"-4", "-6", "h"}, false, false, "-4 and -6 cannot be used together"},
        {{"-6", "h", "-4"}, false, false, "-4 and -6 cannot be used together"},
        {{"-46", "h"}, false, false, "unknown option -46"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Shown(c.args));
        std::string error;
        const auto options = ParseArguments(Views(c.args), error);
        EXPECT_EQ(error, c.reason);
        // A refused line must give no options; only accepted lines have flags to compare.
        if (!c.reason.empty()) {
            EXPECT_FALSE(options.has_value());
            continue;
        }
        ASSERT_TRUE(options.has_value());
        EXPECT_EQ(options->ipv4Only, c.ipv4Only);
        EXPECT_EQ(options->ipv6Only, c.ipv6Only);
    }
}

// Without --format the format stays unset and the threshold is 3; --history keeps its value as
// given, even one starting with -, as long as it is not empty.
TEST(CliOptions, LiveFormatThresholdAndHistory) {
    const struct {
        std::vector<std::string> args;
        std::optional<LiveFormat> format;
        std::int32_t threshold;
        std::optional<std::string> history = std::nullopt;
    } cases[] = {
        {{"h"}, std::nullopt, 3},
        {{"--format", "csv", "h"}, LiveFormat::Csv, 3},
        {{"--format=json", "--threshold", "1", "h"}, LiveFormat::Json, 1},
        {{"h", "--threshold=1000"}, std::nullopt, 1000},
        {{"--history", "/var/lib/k/history", "-t", "h"}, std::nullopt, 3, "/var/lib/k/history"},
        {{"h", "--history=-dir"}, std::nullopt, 3, "-dir"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Shown(c.args));
        std::string error;
        const auto options = ParseArguments(Views(c.args), error);
        ASSERT_TRUE(options.has_value()) << error;
        // format is optional: nullopt means no --format was given.
        EXPECT_EQ(options->format, c.format);
        EXPECT_EQ(options->threshold, c.threshold);
        EXPECT_EQ(options->historyDir, c.history);
    }
}

// The parser itself, with a table of the kinds of option a command can have.
TEST(OptionParser, LongAndShortOptionsValuesOperandsAndTheEnd) {
    // Collects what the handlers were called with, so each case compares one line of text.
    struct Seen {
        std::string format;
        bool flag = false;
        bool version = false;
        std::vector<std::string> operands;
    };
    // ended is what ParseOptions reports through its last argument; the cases expect it true only
    // when --version, the one entry with the third field true, was read.
    const struct {
        std::vector<std::string> args;
        std::string error;
        bool ended;
        std::string seen;
    } cases[] = {
        {{"--format", "csv", "a"}, "", false, "format=csv flag=0 version=0 operands=a,"},
        {{"--format=json", "a", "b"}, "", false, "format=json flag=0 version=0 operands=a,b,"},
        {{"--format="}, "", false, "format= flag=0 version=0 operands="},
        {{"-fxml"}, "", false, "format=xml flag=0 version=0 operands="},
        {{"-f", "--", "a"}, "", false, "format=-- flag=0 version=0 operands=a,"},
        {{"-q", "--", "-q", "--"}, "", false, "format= flag=1 version=0 operands=-q,--,"},
        {{"--version", "--bogus"}, "", true, "format= flag=0 version=1 operands="},
        {{"--formats"}, "unknown option --formats", false, "format= flag=0 version=0 operands="},
        {{"--format"}, "--format needs a value", false, "format= flag=0 version=0 operands="},
        {{"--format", "yaml"},
         "--format takes csv, json or xml, not \"yaml\"",
         false,
         "format= flag=0 version=0 operands="},
        {{"a", "bad", "c"}, "operand \"bad\" refused", false, "format= flag=0 version=0 operands=a,"},
    };
    // After "--" every word is an operand, a second "--" included, but a value taken by -f may
    // itself be "--"; --formats shows names are matched whole, not by prefix.
    for (const auto& c : cases) {
        SCOPED_TRACE(Shown(c.args));
        Seen seen;
        // Accepts the empty value and "--" along with the three formats, so "--format=" and "-f
        // --" show the parser handing over those values as they are.
        const auto format = [&](std::string_view value) -> std::string {
            if (value != "csv" && value != "json" && value != "xml" && value != "" && value != "--") {
                return "--format takes csv, json or xml, not \"" + std::string(value) + "\"";
            }
            seen.format = std::string(value);
            return {};
        };
        // Each entry: name, whether it takes a value, whether reading it ends the line, and the
        // handler, whose non-empty return is the error.
        const std::vector<OptionSpec> table = {
            {"--format", true, false, format},
            {"-f", true, false, format},
            {"-q", false, false, [&](std::string_view) { return (seen.flag = true, std::string()); }},
            {"--version", false, true, [&](std::string_view) { return (seen.version = true, std::string()); }},
        };
        // Set by ParseOptions; starts false so a case that never ends the line reads false.
        bool ended = false;
        // The operand handler refuses "bad"; in "a bad c" parsing stops there, so c is never seen
        // and the error is the handler's text.
        const std::string error = ParseOptions(
            Views(c.args), table,
            [&](std::string_view operand) -> std::string {
                if (operand == "bad") return "operand \"bad\" refused";
                seen.operands.emplace_back(operand);
                return {};
            },
            ended);
        // Each operand is followed by a comma, so none prints as an empty list and a, b as "a,b,".
        std::string operands;
        for (const std::string& o : seen.operands) operands += o + ",";
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(ended, c.ended);
        EXPECT_EQ("format=" + seen.format + " flag=" + std::to_string(seen.flag) +
                      " version=" + std::to_string(seen.version) + " operands=" + operands,
                  c.seen);
    }
}

// ParseNumber accepts only plain decimal digits, leading zeros allowed, from low to high
// inclusive; a sign or a space refuses, and ten digits are refused even where the range would
// allow 1000000000.
TEST(OptionParser, NumbersAreWholeDecimalsInTheirRange) {
    const struct {
        const char* text;
        std::int32_t low, high;
        std::optional<std::int32_t> value;
    } cases[] = {
        {"1", 1, 9, 1},
        {"9", 1, 9, 9},
        {"0", 1, 9, std::nullopt},
        {"10", 1, 9, std::nullopt},
        {"007", 1, 9, 7},
        {"", 1, 9, std::nullopt},
        {" 1", 1, 9, std::nullopt},
        {"1 ", 1, 9, std::nullopt},
        {"-1", -5, 9, std::nullopt},
        {"999999999", 1, 999999999, 999999999},
        {"1000000000", 1, 2147483647, std::nullopt},
    };
    // The quotes in the trace make the empty text and the spaces visible.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        EXPECT_EQ(ParseNumber(c.text, c.low, c.high), c.value);
    }
}

}  // namespace
}  // namespace kestrun
