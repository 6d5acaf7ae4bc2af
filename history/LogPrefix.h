#pragma once

// The prefix of a log piece, "(<date>[ <time>]) ", read back in the format the writer used.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log/LogDateTime.h"

namespace kestrun::history {

// The parts of one log line's prefix: "(<date>[ <time>]) " gives the date-time and the rest of the
// line; nullopt when the line does not start with a prefix in that format.
struct PrefixedLine {
    LocalDateTime time;
    std::string_view text;
};
std::optional<PrefixedLine> ParseLogPrefix(std::string_view line, const LocaleTimeFormat& format);

// How the format reads, for messages: "M/d/yyyy h:mm:ss AM/PM (like 3/7/2009 2:05:09 PM)".
std::string DescribeLogDateFormat(const LocaleTimeFormat& format);

// The short date pattern compiled once: fields with their digit counts, and literal text between them.
struct DateStep {
    char field = 0;  // 'd', 'm', 'y' (two digits), 'Y' (four digits), or 0 for literal text
    std::size_t least = 0;
    std::size_t most = 0;
    std::string literal;
};
std::vector<DateStep> CompileDate(const LocaleTimeFormat& format);

// Reads the prefixes of one stream of lines: a line that starts with the same "(<date>" as the
// last one read skips the date. `format` must outlive the reader.
class PrefixReader {
public:
    explicit PrefixReader(const LocaleTimeFormat& format) : format_(format), steps_(CompileDate(format)) {}
    std::optional<PrefixedLine> Read(std::string_view line);

private:
    const LocaleTimeFormat& format_;
    std::vector<DateStep> steps_;
    std::string lastDate_;
    LocalDateTime lastTime_;
};

}  // namespace kestrun::history
