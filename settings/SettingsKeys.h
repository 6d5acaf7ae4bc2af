#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "common/KeepDays.h"
#include "common/OutageThreshold.h"

// The settings file's name, its one section and its eleven keys with their defaults. The window
// reads the keys in this order at start-up and writes them in the same order at the close; a file
// written from nothing therefore lists them in this order.
namespace kestrun::settings {

inline constexpr std::string_view FileName = "Kestrun.ini";
inline constexpr std::string_view Section = "Config";

// The host shown and listed when no settings file exists yet.
inline constexpr std::string_view DefaultHostName = "localhost";

namespace key {
inline constexpr std::string_view Host = "Host";
inline constexpr std::string_view SelectedHost = "SelectedHost";
inline constexpr std::string_view PingNumber = "PingNumber";
inline constexpr std::string_view Limited = "Limited";
inline constexpr std::string_view Delay = "Delay";
inline constexpr std::string_view RetryInterval = "RetryInterval";
inline constexpr std::string_view Log = "Log";
inline constexpr std::string_view LoopHosts = "LoopHosts";
inline constexpr std::string_view TimeBasedLogging = "TimeBasedLogging";
inline constexpr std::string_view LogFileLimit = "LogFileLimit";
inline constexpr std::string_view EnableLogLimit = "EnableLogLimit";
}  // namespace key

namespace fallback {
inline constexpr std::string_view Host = DefaultHostName;  // the host list's comma text
inline constexpr std::int32_t SelectedHost = 0;
inline constexpr std::int32_t PingNumber = 4;
inline constexpr bool Limited = true;
inline constexpr std::int32_t Delay = 1;
inline constexpr std::int32_t RetryInterval = 10;
inline constexpr bool Log = false;
inline constexpr bool LoopHosts = false;
inline constexpr bool TimeBasedLogging = true;
inline constexpr std::int32_t LogFileLimit = 10;
inline constexpr bool EnableLogLimit = false;
}  // namespace fallback

// The keys in the order of reading and writing.
inline constexpr std::array<std::string_view, 11> KeyOrder = {
    key::Host, key::SelectedHost, key::PingNumber,       key::Limited,      key::Delay,          key::RetryInterval,
    key::Log,  key::LoopHosts,    key::TimeBasedLogging, key::LogFileLimit, key::EnableLogLimit,
};

// The optional [History] section, written after the eleven keys: only once it exists in the file
// or one of its values differs from its default, so a file of defaults holds the eleven keys alone.
namespace historysection {
inline constexpr std::string_view Section = "History";
namespace key {
inline constexpr std::string_view OutageThreshold = "OutageThreshold";
inline constexpr std::string_view Alert = "Alert";
inline constexpr std::string_view KeepDays = "KeepDays";
}  // namespace key
namespace fallback {
inline constexpr std::int32_t OutageThreshold = kDefaultOutageThreshold;
inline constexpr bool Alert = false;
inline constexpr std::int32_t KeepDays = kDefaultKeepDays;
}  // namespace fallback
}  // namespace historysection

}  // namespace kestrun::settings
