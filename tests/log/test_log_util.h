#pragma once

// Small helpers shared by the log tests: splitting a log file into its pieces, and setting a file's
// last-write time to a chosen local date-time (scratch directories and whole-file reads come from
// the test support library).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "log/LogDateTime.h"
#include "tests/support/temp_dir.h"

namespace kestrun::test_support {

// The text split at every CR LF (a file of n pieces without CR LF inside gives n parts).
inline std::vector<std::string> SplitCrLf(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find("\r\n", start);
        if (at == std::string::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 2;
    }
}

inline LocalDateTime AddMilliseconds(const LocalDateTime& t, std::int64_t ms) {
    return LocalDateTimeFromMilliseconds1899(MillisecondsSinceEpoch1899(t) + ms);
}

// Sets the file's last-write (and access) time to the local date-time t.
inline void SetMtime(const std::string& path, const LocalDateTime& t) {
    std::tm local{};
    local.tm_year = t.year - 1900;
    local.tm_mon = t.month - 1;
    local.tm_mday = t.day;
    local.tm_hour = t.hour;
    local.tm_min = t.minute;
    local.tm_sec = t.second;
    local.tm_isdst = -1;
    const time_t seconds = std::mktime(&local);
    const timespec times[2] = {{seconds, t.millisecond * 1'000'000L}, {seconds, t.millisecond * 1'000'000L}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat failed: " + path);
}

// A United States English locale value: M/d/yyyy, "/", ":", 12-hour clock without a leading zero,
// AM/PM after the time.
inline LocaleTimeFormat UsEnglish() {
    LocaleTimeFormat f;
    f.shortDatePattern = "M/d/yyyy";
    f.dateSeparator = "/";
    f.timeSeparator = ":";
    f.twelveHour = true;
    f.hourLeadingZero = false;
    f.amDesignator = "AM";
    f.pmDesignator = "PM";
    f.designatorFirst = false;
    return f;
}

}  // namespace kestrun::test_support
