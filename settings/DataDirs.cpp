/*
 * Chooses the directory for settings and log files. currentDataDirsEnvironment gathers the inputs
 * from the running process, and dataDirectory weighs them. It takes the program's directory when
 * isWritablePath accepts it, otherwise the per-user XDG directory for the kind, creating it on the
 * way. As a last resort it keeps the program's directory or uses ".". settingsFilePath joins the
 * settings file name to the settings choice.
 */
#include "settings/DataDirs.h"

#include "settings/SettingsKeys.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kestrun {

namespace {

constexpr std::string_view AppDirName = "kestrun";

std::optional<std::string> environmentVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> passwordHome() {
    // A fixed buffer: an entry too large for it makes getpwuid_r fail, which reads as no home, the
    // same as a user without an entry (found stays null).
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr) {
        return std::nullopt;
    }
    return std::string(found->pw_dir);
}

// The XDG rules ignore a variable that is empty or holds a relative path.
std::optional<std::filesystem::path> usableBase(const std::optional<std::string>& variable) {
    if (!variable || variable->empty()) return std::nullopt;
    std::filesystem::path base(*variable);
    if (!base.is_absolute()) return std::nullopt;
    return base;
}

std::filesystem::path perUserDirectory(DataKind kind, const DataDirsEnvironment& environment) {
    const bool settings = kind == DataKind::Settings;
    // Settings use XDG_CONFIG_HOME and logs use XDG_STATE_HOME. With XDG_CONFIG_HOME="/x/cfg"
    // settings go to /x/cfg/kestrun; with it unset and HOME="/home/u" they go to
    // /home/u/.config/kestrun, and logs to /home/u/.local/state/kestrun.
    if (auto base = usableBase(settings ? environment.xdgConfigHome : environment.xdgStateHome)) {
        return *base / AppDirName;
    }
    // HOME passes the same test, so a relative home is ignored like a relative XDG variable.
    if (auto home = usableBase(environment.home)) {
        return settings ? *home / ".config" / AppDirName : *home / ".local" / "state" / AppDirName;
    }
    return {};
}

// Creates each missing component with mode 0700, as the XDG rules ask for these directories.
// Failures are left for the first write to report.
void createDirectories(const std::filesystem::path& dir) {
    std::filesystem::path partial;
    for (const auto& component : dir) {
        partial /= component;
        // Each prefix is tried in turn, and the root and existing components give EEXIST. A
        // directory that already exists keeps its own mode, and the 0700 of a new one is still
        // reduced by the umask.
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return;
    }
}

}  // namespace

DataDirsEnvironment currentDataDirsEnvironment() {
    DataDirsEnvironment environment;
    std::error_code error;
    // The error_code overload does not throw; a failed lookup leaves programDir unset.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error && program.has_parent_path()) environment.programDir = program.parent_path();
    environment.xdgConfigHome = environmentVariable("XDG_CONFIG_HOME");
    environment.xdgStateHome = environmentVariable("XDG_STATE_HOME");
    environment.home = environmentVariable("HOME");
    // A HOME that is set but empty counts as unset.
    if (!environment.home || environment.home->empty()) environment.home = passwordHome();
    return environment;
}

bool isWritablePath(const std::filesystem::path& path) {
    struct stat info {};
    // stat follows symbolic links, so a link is judged by its target; a missing path is not
    // writable.
    if (::stat(path.c_str(), &info) != 0) return false;
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
    // Creating a file inside a directory also needs search permission on it, hence X_OK for
    // directories.
    const int mode = S_ISDIR(info.st_mode) ? (W_OK | X_OK) : W_OK;
    return ::access(path.c_str(), mode) == 0;
}

std::filesystem::path dataDirectory(DataKind kind, const DataDirsEnvironment& environment) {
    if (environment.programDir && !environment.programDir->empty() && isWritablePath(*environment.programDir)) {
        return *environment.programDir;
    }
    std::filesystem::path dir = perUserDirectory(kind, environment);
    if (dir.empty()) {
        // No home to speak of: keep to the program's directory (the write there will report its
        // refusal) or, lacking even that, the current directory.
        if (environment.programDir && !environment.programDir->empty()) return *environment.programDir;
        return std::filesystem::path(".");
    }
    // Failures are ignored here; the path is returned either way.
    createDirectories(dir);
    return dir;
}

std::filesystem::path dataDirectory(DataKind kind) { return dataDirectory(kind, currentDataDirsEnvironment()); }

std::filesystem::path settingsFilePath() { return dataDirectory(DataKind::Settings) / std::string(settings::FileName); }

}  // namespace kestrun
