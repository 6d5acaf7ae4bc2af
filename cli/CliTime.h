#pragma once

// Times as kestrun-cli's options take them.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrun::cli {

// ISO 8601 date and time: "2026-03-07", "2026-03-07T14:05", "2026-03-07T14:05:09", with ".mmm"
// seconds, a blank instead of the T, and "Z" or an offset ("+01:00", "-0500") after the time.
// Without an offset the time is local. Gives ms since 1970 UTC.
std::optional<std::int64_t> ParseTimeArgument(std::string_view text);

}  // namespace kestrun::cli
