/*
 * Parses kestrun-cli's command line with a table-driven parser. ParseOptions walks the arguments
 * in order, Match finds the OptionSpec a flag names (whole, or with a value attached), and that
 * entry's apply callback stores the value into a CliOptions the table's lambdas capture by
 * reference. ParseArguments builds the table over a local CliOptions and sends every operand to a
 * host callback that takes one host and refuses a second. After the parse it checks the rules
 * between options that no single callback can see. Numbers go through ParseNumber, which SetNumber
 * wraps with a message naming the option and its range.
 */
#include "cli/CliOptions.h"

#include "history/Statistics.h"

namespace kestrun {

const std::string_view Usage =
    "usage: kestrun-cli [-4 | -6] [-n COUNT | -t] [-d SECONDS] [-r SECONDS] [-l | -L lines:N | -L seconds:N] "
    "[--history DIR] HOST";

const std::string_view Help =
    "\n"
    "Pings HOST with ICMP echo requests and prints the transcript as the console would show it.\n"
    "\n"
    "  -4          IPv4 only: an IPv6 address, or a name with no IPv4 address, is not found\n"
    "  -6          IPv6 only: an IPv6 address, or a name's first IPv6 address; else not found\n"
    "  -n COUNT    number of requests, 1 to 100000 (default 4)\n"
    "  -t          ping until interrupted\n"
    "  -d SECONDS  delay after each request, 1 to 3600 (default 1)\n"
    "  -r SECONDS  when HOST cannot be found, try again after this interval, 1 to 100000;\n"
    "              without it the program ends after the failure line\n"
    "  -l          log every transcript line with its date and time to the log file\n"
    "              Log<day number>.txt in the log directory (the program's directory when\n"
    "              writable, else $XDG_STATE_HOME/kestrun)\n"
    "  -L lines:N  with -l (implied): start a new log file after every N lines\n"
    "  -L seconds:N  with -l (implied): start a new log file once the span between its first\n"
    "              and its latest line reaches N seconds (checked once a second)\n"
    "  --format csv|json  one record per request (and failed look-up) as it happens instead of\n"
    "              the transcript: CSV time,host,address,outcome,rtt_ms,ttl with the statistics\n"
    "              and outage ledger as text on stderr at the end, or one JSON object per line\n"
    "              (\"type\":\"sample\") and a \"summary\" object at the end; numbers have a dot\n"
    "              whatever the locale, JSON is UTF-8 (a byte that is not becomes U+FFFD)\n"
    "  --threshold N  losses in a row that make an outage, 1 to 1000 (default 3)\n"
    "  --history DIR  keep the history of every request in the folder DIR (made when missing), as\n"
    "              the window keeps its own: a file a day (*.kst), written as requests end and\n"
    "              synced at least once a minute; days older than 90 are removed. Another program\n"
    "              writing DIR leaves this one without history (said on stderr). kestrun-cli report\n"
    "              DIR reads it\n"
    "  --help      show this text\n"
    "  --version   show the program's name and version\n"
    "\n"
    "HOST may be an IPv6 address, also in brackets and with a %zone. Without -4 or -6 a name is\n"
    "pinged at its first IPv4 address, and at its first IPv6 address only when it has none.\n"
    "\n"
    "SIGINT or SIGTERM switches pinging off: the statistics follow once the current request and\n"
    "delay are over. A second signal ends the program at once.\n"
    "\n"
    "When the reader of the output goes away (a closed pipe) the program ends at once by SIGPIPE.\n"
    "\n"
    "Exit status: 0 at least one reply, 1 no reply, 2 host not found, 3 the ICMP (or ICMPv6) echo\n"
    "service cannot be opened, 64 bad arguments, 70 an internal failure, 74 the transcript (or the\n"
    "records) cannot be written, 128 + the signal number when ended by a second signal.\n"
    "\n"
    "kestrun-cli report ... FILE... reads log files and history folders and prints their statistics\n"
    "and outage ledger; kestrun-cli report --help tells more.\n";

namespace {

// True only for flags of the "--word" kind; Match uses it to decide whether an attached value
// needs an "=".
bool IsLong(std::string_view flag) { return flag.size() > 2 && flag.substr(0, 2) == "--"; }

// The table entry `arg` names, and the value attached to it (set only for an attached value).
const OptionSpec* Match(std::string_view arg, const std::vector<OptionSpec>& table,
                        std::optional<std::string_view>& attached) {
    // Entries are tried in table order and the first that fits wins; for each entry an exact match
    // is tried before a prefix match.
    for (const OptionSpec& option : table) {
        if (arg == option.flag) return &option;
        // Only options that take a value can match by prefix, and only when text follows the flag:
        // "-n5" matches -n, while "-tl" matches nothing because -t takes no value.
        if (!option.takesValue || arg.size() <= option.flag.size() ||
            arg.substr(0, option.flag.size()) != option.flag) {
            continue;
        }
        const std::string_view rest = arg.substr(option.flag.size());
        // A short flag takes everything after it as its value: "-n5" gives "5", and "-Llines:10"
        // gives "lines:10".
        if (!IsLong(option.flag)) {
            attached = rest;
            return &option;
        }
        // rest is never empty here because arg is longer than the flag. A long flag needs "="
        // right after it, so "--format=csv" gives "csv"; "--formatx" goes on to the next entries
        // and, matching none, is unknown.
        if (rest[0] == '=') {
            attached = rest.substr(1);
            return &option;
        }
    }
    return nullptr;
}

}  // namespace

std::string ParseOptions(const std::vector<std::string_view>& args, const std::vector<OptionSpec>& table,
                         const std::function<std::string(std::string_view operand)>& operand, bool& ended) {
    // Reset first, so the caller sees false unless an ending option was reached.
    ended = false;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // Only the first "--" ends the options; after it every argument, "--" and "-x" included,
        // is an operand.
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
            continue;
        }
        // A lone "-" and anything not starting with '-' are operands, and the operand callback's
        // refusal stops the parse at once.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            if (std::string error = operand(arg); !error.empty()) return error;
            continue;
        }
        std::optional<std::string_view> value;
        const OptionSpec* option = Match(arg, table, value);
        if (option == nullptr) return "unknown option " + std::string(arg);
        // A value that is not attached is taken from the next argument whatever it looks like, so
        // "-n -t" gives -n the text "-t", which its check then refuses. A value-taking flag as the
        // last argument is an error.
        if (option->takesValue && !value) {
            if (i + 1 == args.size()) return std::string(option->flag) + " needs a value";
            value = args[++i];
        }
        // An option without a value gets an empty view; a refusal from apply ends the parse with
        // its text.
        if (std::string error = option->apply(value.value_or(std::string_view{})); !error.empty()) return error;
        // An ending option (--help, --version, --list-hosts) returns at once, so later arguments,
        // even bad ones, are never read.
        if (option->endsParsing) {
            ended = true;
            return {};
        }
    }
    return {};
}

// At most 9 digits keeps value * 10 within int32 (999,999,999 fits), so no overflow check is
// needed. "0012" reads as 12; a sign, a blank or an empty text is refused before the range is
// checked.
std::optional<std::int32_t> ParseNumber(std::string_view text, std::int32_t low, std::int32_t high) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    std::int32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < low || value > high) return std::nullopt;
    return value;
}

namespace {

// A numeric option's value, with the text that names it in the error.
std::string SetNumber(std::string_view value, const char* name, std::int32_t low, std::int32_t high,
                      std::int32_t& target) {
    // target is written only when the value passes. A refusal reads, for example, COUNT must be a
    // whole number from 1 to 100000, not "0".
    const auto number = ParseNumber(value, low, high);
    if (!number) {
        return std::string(name) + " must be a whole number from " + std::to_string(low) + " to " +
               std::to_string(high) + ", not \"" + std::string(value) + "\"";
    }
    target = *number;
    return {};
}

}  // namespace

std::optional<CliOptions> ParseArguments(const std::vector<std::string_view>& args, std::string& error) {
    CliOptions options;
    std::int32_t retry = 0;
    // Each entry is flag, takes a value, ends parsing, then apply. The lambdas capture options and
    // retry by reference, so the table is usable only within this call.
    const std::vector<OptionSpec> table = {
        {"--help", false, true, [&](std::string_view) { return (options.help = true, std::string()); }},
        {"-h", false, true, [&](std::string_view) { return (options.help = true, std::string()); }},
        {"--version", false, true, [&](std::string_view) { return (options.version = true, std::string()); }},
        {"--list-hosts", false, true, [&](std::string_view) { return (options.listHosts = true, std::string()); }},
        {"-t", false, false, [&](std::string_view) { return (options.forever = true, std::string()); }},
        {"-4", false, false, [&](std::string_view) { return (options.ipv4Only = true, std::string()); }},
        {"-6", false, false, [&](std::string_view) { return (options.ipv6Only = true, std::string()); }},
        {"-l", false, false, [&](std::string_view) { return (options.log = true, std::string()); }},
        {"-L", true, false,
         [&](std::string_view value) -> std::string {
             // Without a colon, kind is the whole text and number stays empty, so "lines" alone is
             // refused; N must be from 1 to 999999999.
             const std::size_t colon = value.find(':');
             const std::string_view kind = value.substr(0, colon);
             const auto number =
                 colon == std::string_view::npos ? std::nullopt : ParseNumber(value.substr(colon + 1), 1, 999999999);
             if ((kind != "lines" && kind != "seconds") || !number) {
                 return "-L takes lines:N or seconds:N with N a whole number from 1 to 999999999, not \"" +
                        std::string(value) + "\"";
             }
             // -L turns logging on by itself, and a later -L replaces the kind and limit of an
             // earlier one.
             options.log = true;
             options.logLimitByLines = kind == "lines";
             options.logLimit = *number;
             return {};
         }},
        {"-n", true, false,
         [&](std::string_view value) {
             // counted records that -n was given at all, which count's default of 4 cannot show;
             // the -n and -t clash below rests on it.
             options.counted = true;
             return SetNumber(value, "COUNT", 1, 100000, options.count);
         }},
        {"-d", true, false,
         [&](std::string_view value) { return SetNumber(value, "the delay", 1, 3600, options.delaySeconds); }},
        {"--format", true, false,
         [&](std::string_view value) -> std::string {
             // A later --format replaces an earlier one; a refusal ends the parse, so the nullopt
             // it leaves behind is never used.
             options.format = ParseLiveFormat(value);
             if (!options.format) return "--format takes csv or json, not \"" + std::string(value) + "\"";
             return {};
         }},
        {"--threshold", true, false,
         [&](std::string_view value) {
             return SetNumber(value, "--threshold", kMinOutageThreshold, kMaxOutageThreshold,
                              options.threshold);
         }},
        {"--history", true, false,
         [&](std::string_view value) -> std::string {
             // An empty value, from "--history=" or from an empty argument, is refused.
             if (value.empty()) return "--history takes a folder, not an empty name";
             options.historyDir = std::string(value);
             return {};
         }},
        {"-r", true, false,
         [&](std::string_view value) {
             // retry is a plain int32 so that SetNumber can write it; retrySeconds is set only
             // when the value passes.
             std::string refused = SetNumber(value, "the retry interval", 1, 100000, retry);
             if (refused.empty()) options.retrySeconds = retry;
             return refused;
         }},
    };

    bool hostSeen = false;
    const auto host = [&](std::string_view arg) -> std::string {
        // Every operand comes here: the first becomes the host, and a second is refused with both
        // names in the message.
        if (hostSeen) return "more than one HOST: \"" + options.host + "\" and \"" + std::string(arg) + "\"";
        // A line break in the host would forge a line of its own in the transcript and the log, and
        // an escape or a DEL would act on the terminal that shows it.
        for (const char c : arg) {
            // Bytes below 32 and DEL are refused. Bytes from 128 up, such as UTF-8 in a name,
            // pass, because the unsigned cast keeps them above 32.
            if (static_cast<unsigned char>(c) < 32 || c == 0x7f) {
                return "HOST must not contain control characters (found code " +
                       std::to_string(static_cast<unsigned char>(c)) + ")";
            }
        }
        options.host = std::string(arg);
        hostSeen = true;
        return {};
    };

    bool ended = false;
    error = ParseOptions(args, table, host, ended);
    if (!error.empty()) return std::nullopt;
    // After an ending option the clash checks and the need for a HOST are skipped, so "kestrun-cli
    // --help" works alone.
    if (ended) return options;  // --help, --version, --list-hosts
    // These pairs are checked only after the whole parse because either flag may come first.
    if (options.counted && options.forever) {
        error = "-n and -t cannot be used together";
        return std::nullopt;
    }
    if (options.ipv4Only && options.ipv6Only) {
        error = "-4 and -6 cannot be used together";
        return std::nullopt;
    }
    if (!hostSeen) {
        error = "no HOST given";
        return std::nullopt;
    }
    return options;
}

}  // namespace kestrun
