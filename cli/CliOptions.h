#pragma once

// The command line of kestrun-cli: a small table-driven option parser, and the options of a ping
// run built on it. Plain C++: no process, no output; tests run it in process.
//
// Adding an option: a field in CliOptions, one OptionSpec in the table of ParseArguments
// (CliOptions.cpp) that sets it, a line in Help (a hidden option has none), and any rule between
// options at the end of ParseArguments.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/LiveFormat.h"

namespace kestrun {

// The exit statuses, as --help and the README list them (sysexits.h values from 64 on).
enum ExitStatus : int {
    ExitReplied = 0,
    ExitNoReply = 1,
    ExitNotFound = 2,
    ExitNoEchoService = 3,
    ExitUsage = 64,      // EX_USAGE: a bad argument
    ExitSoftware = 70,   // EX_SOFTWARE: an internal failure, never to be read as "no reply"
    ExitDataError = 65,  // EX_DATAERR: report: the files held no sample
    ExitIoError = 74,    // EX_IOERR: the transcript, the records or the report could not be written
};

extern const std::string_view Usage;  // the usage line, without a line end
extern const std::string_view Help;   // what --help prints after the usage line

// ---- The parser --------------------------------------------------------------------------------

// One option. A flag is "-x" or "--word". An option with a value takes it from the next argument,
// or attached: "-n5" for a short one, "--format=csv" for a long one. An option without a value
// must match whole ("-tl" is unknown).
struct OptionSpec {
    std::string_view flag;
    bool takesValue = false;
    bool endsParsing = false;  // --help: acts at once; nothing after it is read
    // Applies the option with its value (empty for an option without one). Gives the reason when
    // the value is refused, else an empty string.
    std::function<std::string(std::string_view value)> apply;
};

// Reads `args` (without the program name) in order: options from `table` until "--", operands
// (anything else, a lone "-" too) to `operand`, which gives an empty string or the reason it is
// refused. Stops at the first error and gives its text, or at an option that ends parsing (then
// `ended` is set); gives an empty string when all arguments were read.
std::string ParseOptions(const std::vector<std::string_view>& args, const std::vector<OptionSpec>& table,
                         const std::function<std::string(std::string_view operand)>& operand, bool& ended);

// Whole decimal numbers only, from `low` to `high`: no sign, no blanks, no trailing text.
std::optional<std::int32_t> ParseNumber(std::string_view text, std::int32_t low, std::int32_t high);

// ---- kestrun-cli's options ----------------------------------------------------------------------

struct CliOptions {
    std::int32_t count = 4;                    // -n
    bool counted = false;                      // -n was given
    bool forever = false;                      // -t
    std::int32_t delaySeconds = 1;             // -d
    std::optional<std::int32_t> retrySeconds;  // -r
    bool log = false;                          // -l, implied by -L
    bool logLimitByLines = false;              // -L lines:N, else -L seconds:N
    std::optional<std::int32_t> logLimit;      // -L
    bool ipv4Only = false;                     // -4: IPv4 only (an IPv6 address is not found)
    bool ipv6Only = false;                     // -6: IPv6 only (an IPv4 address is not found)
    std::string host;
    bool help = false;                      // --help or -h: print the usage and the help, nothing else is checked
    bool version = false;                   // --version: print the name and version, nothing else is checked
    bool listHosts = false;                 // --list-hosts (hidden, for the shell completion): print the settings
                                            // file's host list, nothing else is checked
    std::optional<LiveFormat> format;       // --format: records instead of the transcript
    std::int32_t threshold = 3;             // --threshold: losses in a row that make an outage
    std::optional<std::string> historyDir;  // --history: the folder of history files kept
};

// Gives the options, or nullopt with the reason in `error` (one line, for "kestrun-cli: <reason>"
// above the usage line).
std::optional<CliOptions> ParseArguments(const std::vector<std::string_view>& args, std::string& error);

}  // namespace kestrun
