#include "history/LineSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/SystemText.h"

namespace kestrun::history {
namespace {

std::string CannotRead(const std::string& path, const std::string& reason) {
    return "Cannot read \"" + path + "\": " + reason;
}

// Why a file of this type is not read; empty for a regular file.
std::string NotReadable(mode_t mode) {
    if (S_ISREG(mode)) return {};
    if (S_ISDIR(mode)) return SystemErrorText(EISDIR);
    return "not a regular file";
}

}  // namespace

int OpenRegularFile(const std::string& path, std::string& error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error = CannotRead(path, SystemErrorText(errno));
        return -1;
    }
    if (std::string why = NotReadable(st.st_mode); !why.empty()) {
        error = CannotRead(path, why);
        return -1;
    }
    // Without blocking: should a FIFO take the file's place after the look above, opening it for
    // reading must not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = CannotRead(path, SystemErrorText(errno));
        return -1;
    }
    if (::fstat(fd, &st) != 0) {
        error = CannotRead(path, SystemErrorText(errno));
        ::close(fd);
        return -1;
    }
    if (std::string why = NotReadable(st.st_mode); !why.empty()) {
        error = CannotRead(path, why);
        ::close(fd);
        return -1;
    }
    return fd;
}

std::vector<std::string> ExpandLogPaths(const std::vector<std::string>& paths, std::vector<std::string>& errors) {
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    for (const std::string& path : paths) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            files.push_back(path);  // the reader names what is wrong with it
            continue;
        }
        std::vector<std::string> found;
        std::vector<std::string> segments;
        std::error_code failed;
        for (fs::directory_iterator it(path, failed), end; !failed && it != end; it.increment(failed)) {
            const std::string name = it->path().filename().string();
            // What is not a regular file is still listed, so that the reader names it.
            if (name.starts_with("Log") && name.ends_with(".txt") && name.size() >= 7) found.push_back(name);
            if (name.ends_with(".kst") && name.size() > 4) segments.push_back(name);
        }
        if (failed) {
            errors.push_back(CannotRead(path, failed.message()));
            continue;
        }
        // A history folder: its segment files are what it holds.
        if (!segments.empty()) found = std::move(segments);
        if (found.empty()) {
            errors.push_back("No log files (Log*.txt) or history files (*.kst) in \"" + path + "\"");
            continue;
        }
        std::sort(found.begin(), found.end());
        const std::string prefix = path.ends_with('/') ? path : path + "/";
        for (const std::string& name : found) files.push_back(prefix + name);
    }
    return files;
}

LineSource::~LineSource() {
    if (fd_ >= 0) ::close(fd_);
}

bool LineSource::Open(const std::string& path, std::string& error) {
    path_ = path;
    fd_ = OpenRegularFile(path, error);
    return fd_ >= 0;
}

long LineSource::Fill(std::string& error) {
    if (start_ > 0) {
        std::memmove(buffer_.get(), buffer_.get() + start_, have_ - start_);
        have_ -= start_;
        start_ = 0;
    }
    // Next leaves at most a line's worth of bytes behind, so there is always room; should a caller
    // not have taken the lines, the bytes are dropped as one line over the limit rather than the
    // buffer grown.
    if (have_ == kBufferBytes) {
        skipping_ = true;
        have_ = 0;
    }
    for (;;) {
        const ssize_t got = ::read(fd_, buffer_.get() + have_, kBufferBytes - have_);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = CannotRead(path_, SystemErrorText(errno));
            return -1;
        }
        have_ += static_cast<std::size_t>(got);
        if (got == 0) ended_ = true;
        return static_cast<long>(got);
    }
}

bool LineSource::Next(std::string_view& line, bool& tooLong) {
    tooLong = false;
    const char* base = buffer_.get() + start_;
    const std::size_t pending = have_ - start_;
    const void* nl = std::memchr(base, '\n', pending);
    std::size_t length = 0;
    if (nl != nullptr) {
        length = static_cast<std::size_t>(static_cast<const char*>(nl) - base);
        start_ += length + 1;
    } else if (ended_ && (skipping_ || pending > 0)) {
        length = pending;
        start_ = have_;
    } else {
        // No line break yet. Past the limit (and its CR) the line is someone else's whatever
        // follows: its bytes are dropped now rather than kept until its end.
        if (pending > kMaxLogLineBytes + 1) {
            skipping_ = true;
            start_ = have_ = 0;
        }
        return false;
    }
    line = std::string_view(base, length);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (skipping_ || line.size() > kMaxLogLineBytes) {
        skipping_ = false;
        tooLong = true;
        line = {};
    }
    return true;
}

}  // namespace kestrun::history
