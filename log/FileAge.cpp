/*
 * Reads a file's modification time as local time and packs it into a 32-bit stamp. The upper 16
 * bits hold the date (years since 1980 in 7 bits, month in 4, day in 5). The lower 16 bits hold
 * the time (hour in 5, minute in 6, halved seconds in 5), and FileAgeToDateTime unpacks the same
 * layout.
 */
#include "log/FileAge.h"

#include <sys/stat.h>

#include <ctime>

namespace kestrun {

std::optional<FileAgeStamp> PackFileAge(const LocalDateTime& t) {
    // Seven bits of year span 1980 to 2107; any year outside has no stamp.
    if (t.year < 1980 || t.year > 1980 + 127) return std::nullopt;
    const std::uint32_t date = (static_cast<std::uint32_t>(t.year - 1980) << 9) |
                               (static_cast<std::uint32_t>(t.month) << 5) | static_cast<std::uint32_t>(t.day);
    const std::uint32_t time = (static_cast<std::uint32_t>(t.hour) << 11) |
                               (static_cast<std::uint32_t>(t.minute) << 5) | static_cast<std::uint32_t>(t.second / 2);
    return static_cast<FileAgeStamp>((date << 16) | time);
}

LocalDateTime FileAgeToDateTime(FileAgeStamp stamp) {
    const auto bits = static_cast<std::uint32_t>(stamp);
    const std::uint32_t date = bits >> 16;
    const std::uint32_t time = bits & 0xFFFFu;
    LocalDateTime t;
    t.year = static_cast<int>((date >> 9) & 0x7Fu) + 1980;
    t.month = static_cast<int>((date >> 5) & 0x0Fu);
    t.day = static_cast<int>(date & 0x1Fu);
    t.hour = static_cast<int>((time >> 11) & 0x1Fu);
    t.minute = static_cast<int>((time >> 5) & 0x3Fu);
    t.second = static_cast<int>(time & 0x1Fu) * 2;
    t.millisecond = 0;
    return t;
}

std::optional<FileAgeStamp> FileAge(const std::string& fileName) {
    struct stat st {};
    if (fileName.empty() || ::stat(fileName.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
    std::tm local{};
    // Only whole seconds are used; the nanoseconds of st_mtim are dropped.
    const time_t seconds = st.st_mtim.tv_sec;
    if (::localtime_r(&seconds, &local) == nullptr) return std::nullopt;
    // A leap second (tm_sec 60) stays within the minute.
    return PackFileAge(LocalDateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                                     local.tm_sec > 59 ? 59 : local.tm_sec, 0});
}

}  // namespace kestrun
