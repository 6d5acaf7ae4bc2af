#pragma once

// Rebuilds samples from Kestrun's own log files. Each piece of a log is "(<local date and time>) "
// followed by a transcript line; a line break inside a piece continues it on unprefixed lines. The
// reader knows every line a session writes, turns requests and failed look-ups into samples and
// sessions, and skips anything else with a warning. It only ever reads the files.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "LogDateTime.h"
#include "HistoryStore.h"

namespace kestrun::history {

struct LogReadOptions {
    // The format the writer used: the locale's, by the same rules (LocaleTimeFormat::FromCurrentLocale).
    LocaleTimeFormat format;
    // Called now and then with the bytes read so far and the bytes of all readable files; reading
    // stops (cancelled) when it returns false. May be empty.
    std::function<bool(std::uint64_t done, std::uint64_t total)> progress;
    // Reading stops (cancelled) soon after this becomes true. May be null.
    const std::atomic<bool>* cancel = nullptr;
};

struct LogReadResult {
    std::vector<std::string> errors;    // files that could not be read, one text each
    std::vector<std::string> warnings;  // per file: lines skipped, dates in another format
    bool cancelled = false;
    std::uint32_t filesRead = 0;
    std::uint64_t samples = 0;
    std::uint64_t linesSkipped = 0;
};

// Reads the files into `store`, oldest first (ordered by the time of each file's first piece; the
// order inside a file is kept).
LogReadResult ReadLogFiles(const std::vector<std::string>& paths, HistoryStore& store, const LogReadOptions& options);

// The parts of one log line's prefix: "(<date>[ <time>]) " gives the date-time and the rest of the
// line; nullopt when the line does not start with a prefix in that format.
struct PrefixedLine {
    LocalDateTime time;
    std::string_view text;
};
std::optional<PrefixedLine> ParseLogPrefix(std::string_view line, const LocaleTimeFormat& format);

// How the format reads, for messages: "M/d/yyyy h:mm:ss AM/PM (like 3/7/2009 2:05:09 PM)".
std::string DescribeLogDateFormat(const LocaleTimeFormat& format);

// Local date-time to ms since 1970 UTC by the process's time zone. Inside the repeated hour of a
// daylight-saving change the earlier reading is taken unless it would go before `notBefore`.
std::int64_t LocalToUnixMs(const LocalDateTime& t, std::optional<std::int64_t> notBefore = std::nullopt);

}  // namespace kestrun::history
