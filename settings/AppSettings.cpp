/*
 * Loads and saves the window's settings through ConfigIni. Load takes each [Config] key with its
 * default, then the [History] keys, resetting out-of-range values to their defaults. Save writes
 * the same keys in the same order. Each write replaces the whole file, and the [History] section
 * is written only under the condition below.
 */
#include "settings/AppSettings.h"

#include "settings/CommaText.h"
#include "settings/ConfigIni.h"

namespace kestrun {

void AppSettings::Load(const ConfigIni& ini) {
    namespace key = settings::key;
    namespace fallback = settings::fallback;
    const auto section = settings::Section;
    // The stored text, or the default text when the key is missing, is split by fromCommaText, so
    // a missing key gives the list that the default text reads back as.
    hosts = fromCommaText(ini.ReadString(section, key::Host, fallback::Host));
    selectedHost = ini.ReadInteger(section, key::SelectedHost, fallback::SelectedHost);
    pingNumber = ini.ReadInteger(section, key::PingNumber, fallback::PingNumber);
    limited = ini.ReadBool(section, key::Limited, fallback::Limited);
    delay = ini.ReadInteger(section, key::Delay, fallback::Delay);
    retryInterval = ini.ReadInteger(section, key::RetryInterval, fallback::RetryInterval);
    log = ini.ReadBool(section, key::Log, fallback::Log);
    loopHosts = ini.ReadBool(section, key::LoopHosts, fallback::LoopHosts);
    timeBasedLogging = ini.ReadBool(section, key::TimeBasedLogging, fallback::TimeBasedLogging);
    logFileLimit = ini.ReadInteger(section, key::LogFileLimit, fallback::LogFileLimit);
    enableLogLimit = ini.ReadBool(section, key::EnableLogLimit, fallback::EnableLogLimit);

    namespace historyIni = settings::historysection;
    outageThreshold =
        ini.ReadInteger(historyIni::Section, historyIni::key::OutageThreshold, historyIni::fallback::OutageThreshold);
    // ReadInteger already falls back on a missing or unreadable value; this catches a readable
    // number outside the allowed range.
    if (outageThreshold < kMinOutageThreshold || outageThreshold > kMaxOutageThreshold) {
        outageThreshold = historyIni::fallback::OutageThreshold;
    }
    alert = ini.ReadBool(historyIni::Section, historyIni::key::Alert, historyIni::fallback::Alert);
    keepDays = ini.ReadInteger(historyIni::Section, historyIni::key::KeepDays, historyIni::fallback::KeepDays);
    if (keepDays < kMinKeepDays || keepDays > kMaxKeepDays) keepDays = historyIni::fallback::KeepDays;
}

// Each Write call replaces the file on its own. A refused write throws, and the keys written
// before it stay in the file.
void AppSettings::Save(ConfigIni& ini) const {
    namespace key = settings::key;
    const auto section = settings::Section;
    ini.WriteString(section, key::Host, toCommaText(hosts));
    ini.WriteInteger(section, key::SelectedHost, selectedHost);
    ini.WriteInteger(section, key::PingNumber, pingNumber);
    ini.WriteBool(section, key::Limited, limited);
    ini.WriteInteger(section, key::Delay, delay);
    ini.WriteInteger(section, key::RetryInterval, retryInterval);
    ini.WriteBool(section, key::Log, log);
    ini.WriteBool(section, key::LoopHosts, loopHosts);
    ini.WriteBool(section, key::TimeBasedLogging, timeBasedLogging);
    ini.WriteInteger(section, key::LogFileLimit, logFileLimit);
    ini.WriteBool(section, key::EnableLogLimit, enableLogLimit);

    // A file of defaults stays exactly as it was; once the section is there it is kept up to date
    // like the keys above and never removed.
    namespace historyIni = settings::historysection;
    const bool changed = outageThreshold != historyIni::fallback::OutageThreshold || alert != historyIni::fallback::Alert ||
                         keepDays != historyIni::fallback::KeepDays;
    // SectionExists reads the file again, because every WriteString drops the cached text. If the
    // three values equal their defaults and the file has no [History], Save stops here. Otherwise
    // all three keys are written, which creates the section.
    if (!changed && !ini.SectionExists(historyIni::Section)) return;
    ini.WriteInteger(historyIni::Section, historyIni::key::OutageThreshold, outageThreshold);
    ini.WriteBool(historyIni::Section, historyIni::key::Alert, alert);
    ini.WriteInteger(historyIni::Section, historyIni::key::KeepDays, keepDays);
}

}  // namespace kestrun
