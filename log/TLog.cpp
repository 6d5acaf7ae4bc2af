#include "log/TLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/SystemText.h"

namespace kestrun {
namespace {

// Owns one descriptor and the piece's advisory lock on it, so that every path out of a write, the
// throwing ones included, unlocks and closes it. The lock is dropped explicitly before
// every close: a close only drops it when the last reference to the open file goes, and anything
// that looks at this process's descriptors (a process monitor reading /proc/<pid>/fdinfo) may hold
// one for a moment, long enough to make the next piece's lock fail against our own stale one.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { closeNow(); }
    void reset(int fd) noexcept {
        closeNow();
        fd_ = fd;
    }
    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    // An exclusive lock, not waited for; false with errno set when someone else holds one.
    bool lockExclusive() noexcept {
        locked_ = ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
        return locked_;
    }
    // Closes now and reports the result; a close can be where a delayed write error shows up.
    int closeNow() noexcept {
        if (fd_ < 0) return 0;
        if (locked_) ::flock(fd_, LOCK_UN);
        locked_ = false;
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd);
    }

private:
    int fd_;
    bool locked_ = false;
};

std::string Message(const char* what, const std::string& name, int errorCode) {
    return std::string(what) + " \"" + FullPathText(name) + "\". " + SystemErrorText(errorCode);
}

[[noreturn]] void ThrowOpenError(const std::string& name, int errorCode) {
    throw EFOpenError(Message("Cannot open file", name, errorCode));
}

[[noreturn]] void ThrowCreateError(const std::string& name, int errorCode) {
    throw EFCreateError(Message("Cannot create file", name, errorCode));
}

char FoldAscii(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// A name that exists as a file (anything but a directory). A directory counts as missing, so the
// create that follows fails on it with the create error.
bool ExistsAsFile(const std::string& name) {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// A mode without any write bit is the owner's wish that nothing be written there. The system lets
// root write anyway; the writer keeps to the wish for root too, as the settings file does.
bool HasNoWriteBit(mode_t mode) noexcept { return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

// The directory a new file of this name would be created in is marked read-only.
bool DirectoryIsReadOnly(const std::string& name) {
    std::filesystem::path dir = std::filesystem::path(name).parent_path();
    if (dir.empty()) dir = ".";
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && HasNoWriteBit(st.st_mode);
}

// Undoes a piece that failed: removes the file when the piece created it (and the name is still
// that file, not a link to it), otherwise cuts the file back to its length before the piece.
void TakeBackPiece(int fd, const std::string& name, const struct stat& before, bool createdByPiece) {
    if (createdByPiece) {
        struct stat named {};
        if (::lstat(name.c_str(), &named) == 0 && named.st_dev == before.st_dev && named.st_ino == before.st_ino) {
            ::unlink(name.c_str());
            return;
        }
    }
    [[maybe_unused]] const int ignored = ::ftruncate(fd, before.st_size);
}

}  // namespace

bool SameFileNameIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    }
    return true;
}

void TLogFile::SetFileName(const std::string& name) {
    if (!SameFileNameIgnoringAsciiCase(fileName_, name)) fileName_ = name;
}

void TLogFile::SetLogText(std::string_view text) {
    if (fileName_.empty()) return;
    const std::string& name = fileName_;

    // O_APPEND puts every write at the end of the file even if some other program that does not
    // lock appended in between; O_CLOEXEC keeps the descriptor out of any child process started
    // while a piece is being written.
    constexpr int kOpenFlags = O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY;

    bool created = false;
    FileDescriptor fd(-1);
    if (ExistsAsFile(name)) {
        fd.reset(::open(name.c_str(), kOpenFlags));
        if (!fd.valid() && errno != ENOENT) ThrowOpenError(name, errno);
        // ENOENT: it went away since the check; create it as a missing file.
    }
    if (!fd.valid()) {
        if (DirectoryIsReadOnly(name)) ThrowCreateError(name, EACCES);
        // No O_TRUNC: if another program created the file since the check, its bytes are kept.
        fd.reset(::open(name.c_str(), kOpenFlags | O_CREAT, 0666));
        if (!fd.valid()) ThrowCreateError(name, errno);
        created = true;
    }
    // Checked on the open file, so the mode seen is that of the file written.
    if (!created) {
        struct stat st {};
        if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && HasNoWriteBit(st.st_mode)) {
            ThrowOpenError(name, EACCES);
        }
    }

    // No sharing while a piece is written: an exclusive advisory lock, not waited for, held until
    // the close. A program that holds a lock on the file makes this piece fail with the open (or
    // create) error instead of mixing bytes, and two instances of this writer never interleave a
    // piece, since each appends its whole piece while holding the lock.
    if (!fd.lockExclusive()) {
        const int error = errno;
        if (created) ThrowCreateError(name, error);
        ThrowOpenError(name, error);
    }

    // The length before this piece, to take a piece that fails part-way back out again. A device
    // (such as /dev/full) has none to go back to.
    struct stat before {};
    const bool regular = ::fstat(fd.get(), &before) == 0 && S_ISREG(before.st_mode);
    const off_t oldLength = regular ? before.st_size : 0;

    // Created by us, but someone may have written to it between the create and the lock: then it
    // is an existing file and this piece continues it.
    const bool separator = !created || oldLength > 0;

    std::string buffer;
    buffer.reserve(text.size() + 2);
    if (separator) buffer += "\r\n";
    buffer.append(text);

    // One buffer, one write; the loop only resumes after a signal or a partial write, which on a
    // local file means the next call reports the real error (disk full). A piece that fails
    // part-way is taken out again, so the log never holds a cut-off piece: the file goes back to
    // its old length, and a file this piece created goes away. The lock is still held, so no
    // other instance of this writer has appended in between.
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t n = ::write(fd.get(), buffer.data() + done, buffer.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (regular) TakeBackPiece(fd.get(), name, before, created && oldLength == 0);
            throw EWriteError();
        }
        done += static_cast<std::size_t>(n);
    }
    // Closing releases the lock. A file system that reports a write error only at the close
    // (network mounts) has then not taken the piece.
    if (fd.closeNow() != 0 && errno != EINTR) throw EWriteError();
}

}  // namespace kestrun
