#include "settings/ConfigIni.h"

#include "settings/DataDirs.h"
#include "settings/IniText.h"
#include "settings/IntegerText.h"
#include "common/SystemText.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrun {

namespace {

enum class ReadOutcome { Read, Missing, Failed };

// Reads the whole file when it is a regular file of at most MaxSettingsFileSize bytes. Anything
// else is unreadable: a FIFO (whose open would wait for a writer), a socket, a device, a
// directory, or a file so large that holding it would exhaust memory. The kind is checked before
// the open, so no device is opened, and again on the descriptor, which is opened without
// blocking in case the path changed in between.
ReadOutcome readWholeFile(const std::filesystem::path& fileName, std::string& text) {
    text.clear();
    struct stat info {};
    if (::stat(fileName.c_str(), &info) != 0) {
        return (errno == ENOENT || errno == ENOTDIR) ? ReadOutcome::Missing : ReadOutcome::Failed;
    }
    if (!S_ISREG(info.st_mode) || info.st_size > MaxSettingsFileSize) return ReadOutcome::Failed;
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return (errno == ENOENT || errno == ENOTDIR) ? ReadOutcome::Missing : ReadOutcome::Failed;
    ReadOutcome outcome = ReadOutcome::Read;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > MaxSettingsFileSize) {
        outcome = ReadOutcome::Failed;
    } else {
        text.reserve(static_cast<std::size_t>(info.st_size));
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got > 0) {
                text.append(buffer, static_cast<std::size_t>(got));
                // A file that grows while it is read is held to the same limit.
                if (text.size() > static_cast<std::size_t>(MaxSettingsFileSize)) {
                    outcome = ReadOutcome::Failed;
                    break;
                }
            } else if (got == 0) {
                break;
            } else if (errno != EINTR) {
                outcome = ReadOutcome::Failed;
                break;
            }
        }
    }
    ::close(fd);
    if (outcome != ReadOutcome::Read) text.clear();
    return outcome;
}

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t put = ::write(fd, data.data(), data.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

// The temporary file beside the settings file; removed again unless it was renamed into place.
class TemporaryFile {
public:
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }

    // O_EXCL with a name of our own rather than mkstemp: a new settings file then gets the mode
    // the user's umask gives any new file, without touching the process-wide umask.
    bool create(const std::filesystem::path& dir, const std::string& baseName, mode_t mode) {
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::filesystem::path candidate = dir / ("." + baseName + ".tmp-" + std::to_string(::getpid()) + "-" +
                                                     std::to_string(stamp) + "-" + std::to_string(attempt));
            const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (fd >= 0) {
                fd_ = fd;
                path_ = std::move(candidate);
                return true;
            }
            if (errno != EEXIST) return false;
        }
        return false;
    }

    int fd() const { return fd_; }

    bool closeFile() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

    bool renameOver(const std::filesystem::path& target) {
        if (::rename(path_.c_str(), target.c_str()) != 0) return false;
        path_.clear();
        return true;
    }

private:
    int fd_ = -1;
    std::filesystem::path path_;
};

// The file that is replaced: the settings file itself or, when it is a symbolic link, the file
// at the end of its chain of links, so that a linked settings file stays linked. A link whose
// file does not exist yet leads to where that file is to be created. Nothing when the chain
// cannot be followed (a loop, or a link that cannot be read): the write is then refused rather
// than the link replaced.
std::optional<std::filesystem::path> replacementTarget(const std::filesystem::path& fileName) {
    constexpr int MaxLinks = 40;  // the kernel's own limit on links followed in one look-up
    std::filesystem::path path = fileName;
    for (int followed = 0; followed <= MaxLinks; ++followed) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
        std::error_code error;
        const std::filesystem::path link = std::filesystem::read_symlink(path, error);
        if (error || link.empty()) return std::nullopt;
        path = link.is_absolute() ? link : path.parent_path() / link;
    }
    return std::nullopt;
}

void syncDirectory(const std::filesystem::path& dir) {
    // The rename is made durable by flushing the directory. The new content is in place already
    // when this fails, so a failure here is not a refused write.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Replaces the file's whole content with `edit(old content)`; false when it could not, and then
// the old file is as it was and no temporary file is left.
template <typename Edit>
bool replaceFile(const std::filesystem::path& fileName, Edit edit) {
    const std::optional<std::filesystem::path> linked = replacementTarget(fileName);
    if (!linked) return false;
    const std::filesystem::path& target = *linked;

    std::optional<struct stat> existing;
    struct stat info {};
    if (::stat(target.c_str(), &info) == 0) {
        existing = info;
    } else if (errno != ENOENT) {
        return false;
    }

    std::string text;
    if (existing) {
        // Checked on the file itself: renaming over a read-only file in a writable directory
        // would succeed, and the user who made it read-only expects the refusal.
        if (!S_ISREG(existing->st_mode) || !isWritablePath(target)) return false;
        // A file that exists but cannot be read must not be replaced by one holding only the new
        // key: that would lose everything else in it.
        if (readWholeFile(target, text) != ReadOutcome::Read) return false;
    }
    const std::string updated = edit(text);

    std::filesystem::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    // The same rule as for the file: a directory without any write bit is refused, root or not.
    if (!isWritablePath(dir)) return false;
    TemporaryFile temporary;
    if (!temporary.create(dir, target.filename().string(), existing ? 0600 : 0666)) return false;
    if (existing) {
        // Keep owner and permissions. The owner can only be handed back by root; anyone else
        // already owns the file they replace (or the group change is refused harmlessly).
        if (existing->st_uid != ::geteuid() || existing->st_gid != ::getegid()) {
            [[maybe_unused]] const int ignored = ::fchown(temporary.fd(), existing->st_uid, existing->st_gid);
        }
        if (::fchmod(temporary.fd(), existing->st_mode & 07777) != 0) return false;
    }
    if (!writeAll(temporary.fd(), updated)) return false;
    if (::fsync(temporary.fd()) != 0) return false;
    if (!temporary.closeFile()) return false;
    if (!temporary.renameOver(target)) return false;
    syncDirectory(dir);
    return true;
}

}  // namespace

ConfigWriteError::ConfigWriteError(const std::filesystem::path& fileName)
    : std::runtime_error("Unable to write to " + FullPathText(fileName)) {}

ConfigIni::ConfigIni(std::filesystem::path fileName) : fileName_(std::move(fileName)) {}

const std::string* ConfigIni::Text() const {
    if (!textRead_) {
        readable_ = readWholeFile(fileName_, text_) == ReadOutcome::Read;
        textRead_ = true;
    }
    return readable_ ? &text_ : nullptr;
}

std::string ConfigIni::ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const {
    const std::string* text = Text();
    if (text == nullptr) return std::string(defaultValue);
    std::optional<std::string> value = findIniValue(*text, section, key);
    return value ? std::move(*value) : std::string(defaultValue);
}

bool ConfigIni::SectionExists(std::string_view section) const {
    const std::string* text = Text();
    return text != nullptr && hasIniSection(*text, section);
}

std::int32_t ConfigIni::ReadInteger(std::string_view section, std::string_view key, std::int32_t defaultValue) const {
    return parseIntegerText(ReadString(section, key, {})).value_or(defaultValue);
}

bool ConfigIni::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const {
    const std::optional<std::int32_t> value = parseIntegerText(ReadString(section, key, {}));
    return value ? *value != 0 : defaultValue;
}

void ConfigIni::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    if (!isValidIniSectionName(section)) throw std::invalid_argument("Invalid settings section name");
    if (!isValidIniKeyName(key)) throw std::invalid_argument("Invalid settings key name");
    // One INI line cannot carry a line break; writing it would cut the value and forge lines.
    if (value.find_first_of("\r\n") != std::string_view::npos) throw ConfigWriteError(fileName_);
    const auto edit = [&](const std::string& text) { return setIniValue(text, section, key, value); };
    // The next read takes the file as this write left it, or as someone else changed it since.
    DropText();
    if (!replaceFile(fileName_, edit)) throw ConfigWriteError(fileName_);
}

void ConfigIni::WriteInteger(std::string_view section, std::string_view key, std::int32_t value) {
    WriteString(section, key, formatIntegerText(value));
}

void ConfigIni::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

void ConfigIni::UpdateFile() {}

void ConfigIni::DropText() {
    textRead_ = false;
    readable_ = false;
    text_.clear();
    text_.shrink_to_fit();
}

}  // namespace kestrun
