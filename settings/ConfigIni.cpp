#include "ConfigIni.h"

#include "DataDirs.h"
#include "IniText.h"
#include "IntegerText.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrun {

namespace {

std::string fullPathText(const std::filesystem::path& fileName)
{
    std::error_code error;
    const std::filesystem::path full = std::filesystem::absolute(fileName, error);
    return (error ? fileName : full).string();
}

enum class ReadOutcome { Read, Missing, Failed };

ReadOutcome readWholeFile(const std::filesystem::path& fileName, std::string& text)
{
    text.clear();
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return (errno == ENOENT || errno == ENOTDIR) ? ReadOutcome::Missing : ReadOutcome::Failed;
    ReadOutcome outcome = ReadOutcome::Read;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        outcome = ReadOutcome::Failed;
    } else {
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got > 0) {
                text.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0) {
                break;
            } else if (errno != EINTR) {
                outcome = ReadOutcome::Failed;
                break;
            }
        }
    }
    ::close(fd);
    return outcome;
}

bool writeAll(int fd, std::string_view data)
{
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
    ~TemporaryFile()
    {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }

    // O_EXCL with a name of our own rather than mkstemp: a new settings file then gets the mode
    // the user's umask gives any new file, without touching the process-wide umask.
    bool create(const std::filesystem::path& dir, const std::string& baseName, mode_t mode)
    {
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

    bool closeFile()
    {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

    bool renameOver(const std::filesystem::path& target)
    {
        if (::rename(path_.c_str(), target.c_str()) != 0) return false;
        path_.clear();
        return true;
    }

private:
    int fd_ = -1;
    std::filesystem::path path_;
};

// The file that is replaced: the settings file itself, or the file its symbolic link points to,
// so that a linked settings file stays linked.
std::filesystem::path replacementTarget(const std::filesystem::path& fileName)
{
    struct stat info {};
    if (::lstat(fileName.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        std::error_code error;
        std::filesystem::path target = std::filesystem::canonical(fileName, error);
        if (!error) return target;
    }
    return fileName;
}

void syncDirectory(const std::filesystem::path& dir)
{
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
bool replaceFile(const std::filesystem::path& fileName, Edit edit)
{
    const std::filesystem::path target = replacementTarget(fileName);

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
    : std::runtime_error("Unable to write to " + fullPathText(fileName))
{
}

ConfigIni::ConfigIni(std::filesystem::path fileName) : fileName_(std::move(fileName)) {}

std::string ConfigIni::ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const
{
    std::string text;
    if (readWholeFile(fileName_, text) != ReadOutcome::Read) return std::string(defaultValue);
    std::optional<std::string> value = findIniValue(text, section, key);
    return value ? std::move(*value) : std::string(defaultValue);
}

bool ConfigIni::SectionExists(std::string_view section) const
{
    std::string text;
    return readWholeFile(fileName_, text) == ReadOutcome::Read && hasIniSection(text, section);
}

std::int32_t ConfigIni::ReadInteger(std::string_view section, std::string_view key, std::int32_t defaultValue) const
{
    return parseIntegerText(ReadString(section, key, {})).value_or(defaultValue);
}

bool ConfigIni::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const
{
    const std::optional<std::int32_t> value = parseIntegerText(ReadString(section, key, {}));
    return value ? *value != 0 : defaultValue;
}

void ConfigIni::WriteString(std::string_view section, std::string_view key, std::string_view value)
{
    if (!isValidIniSectionName(section)) throw std::invalid_argument("Invalid settings section name");
    if (!isValidIniKeyName(key)) throw std::invalid_argument("Invalid settings key name");
    // One INI line cannot carry a line break; writing it would cut the value and forge lines.
    if (value.find_first_of("\r\n") != std::string_view::npos) throw ConfigWriteError(fileName_);
    const auto edit = [&](const std::string& text) { return setIniValue(text, section, key, value); };
    if (!replaceFile(fileName_, edit)) throw ConfigWriteError(fileName_);
}

void ConfigIni::WriteInteger(std::string_view section, std::string_view key, std::int32_t value)
{
    WriteString(section, key, formatIntegerText(value));
}

void ConfigIni::WriteBool(std::string_view section, std::string_view key, bool value)
{
    WriteString(section, key, value ? "1" : "0");
}

void ConfigIni::UpdateFile() {}

}  // namespace kestrun
