#pragma once

#include "settings/SettingsKeys.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kestrun {

class ConfigIni;

// What the settings file holds for the window: the eleven keys of [Config] and the optional
// [History] section. Defaults are those of a missing file.
struct AppSettings {
    std::vector<std::string> hosts{std::string(settings::DefaultHostName)};
    std::int32_t selectedHost = settings::fallback::SelectedHost;
    std::int32_t pingNumber = settings::fallback::PingNumber;
    bool limited = settings::fallback::Limited;
    std::int32_t delay = settings::fallback::Delay;
    std::int32_t retryInterval = settings::fallback::RetryInterval;
    bool log = settings::fallback::Log;
    bool loopHosts = settings::fallback::LoopHosts;
    bool timeBasedLogging = settings::fallback::TimeBasedLogging;
    std::int32_t logFileLimit = settings::fallback::LogFileLimit;
    bool enableLogLimit = settings::fallback::EnableLogLimit;

    // [History]: consecutive lost replies that make an outage, whether an outage alerts, and how
    // many days of history files are kept.
    std::int32_t outageThreshold = settings::historysection::fallback::OutageThreshold;
    bool alert = settings::historysection::fallback::Alert;
    std::int32_t keepDays = settings::historysection::fallback::KeepDays;

    // Reads every key, each with its default when it is missing or unreadable (an outage
    // threshold or days kept outside their ranges included). Reading changes nothing.
    void Load(const ConfigIni& ini);

    // Writes the eleven keys key by key in their order, then the [History] keys when that section
    // is in the file already or one of its values differs from its default. The first refused
    // write throws ConfigWriteError and nothing after it is written.
    void Save(ConfigIni& ini) const;

    bool operator==(const AppSettings&) const = default;
};

}  // namespace kestrun
