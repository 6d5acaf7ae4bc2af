#include "settings/AppSettings.h"

#include "settings/CommaText.h"
#include "settings/ConfigIni.h"

namespace kestrun {

void AppSettings::Load(const ConfigIni& ini) {
    namespace key = settings::key;
    namespace fallback = settings::fallback;
    const auto section = settings::Section;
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

    namespace history = settings::history;
    outageThreshold =
        ini.ReadInteger(history::Section, history::key::OutageThreshold, history::fallback::OutageThreshold);
    if (outageThreshold < history::MinOutageThreshold || outageThreshold > history::MaxOutageThreshold) {
        outageThreshold = history::fallback::OutageThreshold;
    }
    alert = ini.ReadBool(history::Section, history::key::Alert, history::fallback::Alert);
    keepDays = ini.ReadInteger(history::Section, history::key::KeepDays, history::fallback::KeepDays);
    if (keepDays < history::MinKeepDays || keepDays > history::MaxKeepDays) keepDays = history::fallback::KeepDays;
}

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
    namespace history = settings::history;
    const bool changed = outageThreshold != history::fallback::OutageThreshold || alert != history::fallback::Alert ||
                         keepDays != history::fallback::KeepDays;
    if (!changed && !ini.SectionExists(history::Section)) return;
    ini.WriteInteger(history::Section, history::key::OutageThreshold, outageThreshold);
    ini.WriteBool(history::Section, history::key::Alert, alert);
    ini.WriteInteger(history::Section, history::key::KeepDays, keepDays);
}

}  // namespace kestrun
