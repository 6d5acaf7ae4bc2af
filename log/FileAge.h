#pragma once

// File-age stamps: a file's last-write time in local time with two-second resolution, packed in
// 32 bits. High 16 bits: year - 1980 (bits 15..9), month (8..5), day (4..0); low 16 bits: hour
// (15..11), minute (10..5), seconds / 2 (4..0). The month is never 0, so no valid stamp is 0 and
// 0 can stand for "no stamp taken".

#include <cstdint>
#include <optional>
#include <string>

#include "log/LogDateTime.h"

namespace kestrun {

using FileAgeStamp = std::int32_t;

// The stamp of a local date-time (odd seconds fall to the even second below, milliseconds are
// dropped), or nothing when the year lies outside 1980..2107.
std::optional<FileAgeStamp> PackFileAge(const LocalDateTime& t);

// The date-time a stamp stands for (seconds even, milliseconds 0).
LocalDateTime FileAgeToDateTime(FileAgeStamp stamp);

// The stamp of the file's last-write time (stat mtime, local time), or nothing for a missing file,
// a directory, or a time outside the stamp's years.
std::optional<FileAgeStamp> FileAge(const std::string& fileName);

}  // namespace kestrun
