#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kestrun {

// Where Kestrun's files live. The program's own directory comes first, which keeps a copied or
// unpacked program portable with its settings and logs beside it. A system-wide install puts the
// program where its user cannot write; there every close would be refused, so the per-user
// directories of the XDG base directory rules take over:
//   settings: $XDG_CONFIG_HOME/kestrun  (default ~/.config/kestrun)
//   logs:     $XDG_STATE_HOME/kestrun   (default ~/.local/state/kestrun)
enum class DataKind { Settings, Logs };

// What the choice depends on, gathered in one place so tests can set it.
struct DataDirsEnvironment {
    std::optional<std::filesystem::path> programDir;  // directory of the running program file
    std::optional<std::string> xdgConfigHome;         // $XDG_CONFIG_HOME as set, if set
    std::optional<std::string> xdgStateHome;          // $XDG_STATE_HOME as set, if set
    std::optional<std::string> home;                  // $HOME, else the password database's entry
};

// The running process's environment: the directory of /proc/self/exe, the XDG variables, home.
DataDirsEnvironment currentDataDirsEnvironment();

// The one rule for "may we write here": the file system must grant write access (access W_OK)
// and the mode must hold at least one write bit. The second test matters for root, whom
// access() lets write anywhere: a file or directory without any write bit is taken as the
// owner's wish that nothing be written there, for root too.
bool isWritablePath(const std::filesystem::path& path);

// The directory for files of `kind`: the program's directory when it exists and is writable,
// otherwise the XDG directory for the kind, created (mode 0700 for each new component) when
// missing. An XDG variable that is empty or not an absolute path is ignored, as the XDG rules
// say. When no home directory is known either, the program's directory is kept all the same (its
// writes then report their refusal), and without that the current directory. Creating the directory may fail; the path
// is still returned and the first write there reports the failure with the file's full path.
std::filesystem::path dataDirectory(DataKind kind, const DataDirsEnvironment& environment);
std::filesystem::path dataDirectory(DataKind kind);

// The settings file's full path: dataDirectory(DataKind::Settings) / "Kestrun.ini".
std::filesystem::path settingsFilePath();

}  // namespace kestrun
