#pragma once

// How many days of history files are kept. The history files remove older days with it, the
// settings file keeps it ([History] KeepDays); both use these three numbers.

#include <cstdint>

namespace kestrun {

inline constexpr std::int32_t kDefaultKeepDays = 90;
inline constexpr std::int32_t kMinKeepDays = 1;
inline constexpr std::int32_t kMaxKeepDays = 3650;

}  // namespace kestrun
