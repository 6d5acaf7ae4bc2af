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

#include "history/HistoryStore.h"
#include "history/LocalTime.h"
#include "log/LogDateTime.h"
#include "history/LogPrefix.h"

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

// Reads the files into `store`. A file given twice, or whose bytes are all at the start of another
// one given, is read once (a warning names it). Nothing is stored until every file is read; then
// each host's sessions are stored in the order of their times, however the files overlap (see
// LogSessions). A cancelled read stores nothing.
LogReadResult ReadLogFiles(const std::vector<std::string>& paths, HistoryStore& store, const LogReadOptions& options);

}  // namespace kestrun::history
