/*
 * Writes the settings file's hosts to out, one per line, skipping empty entries, and fails on the
 * first refused write or on the final flush.
 */
#include "cli/ListHosts.h"

#include "settings/AppSettings.h"
#include "settings/ConfigIni.h"

namespace kestrun {

bool PrintHostList(const std::filesystem::path& settingsFile, std::FILE* out) {
    AppSettings settings;
    settings.Load(ConfigIni(settingsFile));
    for (const std::string& host : settings.hosts) {
        if (host.empty()) continue;
        if (std::fwrite(host.data(), 1, host.size(), out) != host.size() || std::fputc('\n', out) == EOF) return false;
    }
    return std::fflush(out) == 0;
}

}  // namespace kestrun
