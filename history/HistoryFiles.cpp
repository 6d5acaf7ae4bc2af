#include "history/HistoryFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>

#include "common/SystemText.h"

namespace kestrun::history {
namespace {

namespace fs = std::filesystem;
using segment::SeriesKey;

constexpr std::uint16_t kUndefined = 0xFFFF;
constexpr auto kFlushEvery = std::chrono::milliseconds(500);
constexpr auto kSyncEvery = std::chrono::seconds(30);
// A disk that refuses every write: what is buffered beyond this is dropped (and said).
constexpr std::size_t kMaxBuffered = std::size_t{16} << 20;

std::int64_t SystemNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

HistoryReadOptions Repairing() {
    HistoryReadOptions o;
    o.repair = true;
    return o;
}

}  // namespace

std::size_t HistoryFiles::KeyHash::operator()(const SeriesKey& k) const {
    return std::hash<std::string>()(k.host) ^ (std::hash<std::string>()(k.address) * 31) ^ k.hop;
}

HistoryFiles::HistoryFiles(std::string dir, Options options, std::vector<std::string>& messages)
    : dir_(std::move(dir)), options_(std::move(options)) {
    if (!options_.now) options_.now = SystemNowMs;
    options_.keepDays = std::clamp(options_.keepDays, kMinKeepDays, kMaxKeepDays);
    std::error_code ec;
    fs::create_directories(dir_, ec);
    const std::string lockPath = (fs::path(dir_) / "kestrun.lock").string();
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        messages.push_back("Cannot write the history folder \"" + dir_ + "\" (" + SystemErrorText(errno) +
                           "): its history is read only");
        return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        ::close(fd);
        messages.push_back(e == EWOULDBLOCK ? "The history folder \"" + dir_ +
                                                  "\" is in use by another Kestrun: this one only reads it"
                                            : "Cannot lock the history folder \"" + dir_ + "\" (" + SystemErrorText(e) +
                                                  "): its history is read only");
        return;
    }
    lockFd_ = fd;
    RemoveOldSegmentsLocked();  // no other thread yet
    // The last segment is the one a killed run may have cut short.
    const std::vector<std::string> files = HistoryFilesIn(dir_);
    if (!files.empty()) {
        const HistoryReadResult checked = ReadHistoryFiles(
            {files.back()}, [](const HistoryEvent&) {}, Repairing());
        messages.insert(messages.end(), checked.messages.begin(), checked.messages.end());
    }
    flusher_ = std::thread([this] { Flusher(); });
}

HistoryFiles::~HistoryFiles() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (flusher_.joinable()) flusher_.join();
    std::lock_guard lock(mutex_);
    FlushLocked(true);
    if (fd_ >= 0) ::close(fd_);
    if (lockFd_ >= 0) ::close(lockFd_);  // releases the lock
}

HistoryReadResult HistoryFiles::LoadInto(HistoryStore& store, TimeRange days) {
    // What is buffered goes out first, so the files hold every sample so far; the file being
    // written is read up to there (it was checked when it was opened, and is never repaired here).
    HistoryReadOptions read;
    read.repair = !ReadOnly();
    {
        std::lock_guard lock(mutex_);
        FlushLocked(false);
        read.live = fileName_;
        struct stat st {};
        if (fd_ >= 0 && ::fstat(fd_, &st) == 0) read.liveBytes = static_cast<std::uint64_t>(st.st_size);
    }
    std::vector<std::string> chosen;
    for (const std::string& f : HistoryFilesIn(dir_)) {
        const auto day = segment::DayOfFileName(fs::path(f).filename().string());
        // A sample's time lies within its file's day; its wait may run past the day's end.
        if (!day || (*day<days.to&& * day + segment::kDayMs + kReplyWaitMs> days.from)) chosen.push_back(f);
    }
    return ReadHistoryFiles(chosen, store, read);
}

void HistoryFiles::BeginSession(const SeriesKey& key, std::string_view address, std::int64_t wallMs,
                                std::int64_t steadyMs) {
    if (ReadOnly()) return;
    std::lock_guard lock(mutex_);
    EnsureDay(wallMs);
    SeriesState& s = series_[key];
    const std::uint16_t number = Define(key, s);
    if (s.open) segment::AppendEnd(buffer_, number, wallMs);
    segment::AppendSession(buffer_, number, false, wallMs, steadyMs, address);
    s.open = true;
    s.sessionBase = steadyMs - wallMs;
    s.address = address;
    s.lastWall = wallMs;
}

void HistoryFiles::Append(const SeriesKey& key, const Sample& sample) {
    if (ReadOnly()) return;
    std::lock_guard lock(mutex_);
    EnsureDay(sample.wallMs);
    SeriesState& s = series_[key];
    const std::uint16_t number = Define(key, s);
    if (!s.open) {
        segment::AppendSession(buffer_, number, false, sample.wallMs, sample.steadyMs, {});
        s.open = true;
        s.sessionBase = sample.steadyMs - sample.wallMs;
        s.address.clear();
    }
    const std::int64_t offset = (sample.steadyMs - sample.wallMs) - s.sessionBase;
    segment::AppendSample(buffer_, number, dayStart_,
                          static_cast<std::int32_t>(std::clamp<std::int64_t>(offset, INT32_MIN, INT32_MAX)), sample);
    s.lastWall = sample.wallMs;
}

void HistoryFiles::EndSession(const SeriesKey& key, std::int64_t wallMs) {
    if (ReadOnly()) return;
    std::lock_guard lock(mutex_);
    const auto it = series_.find(key);
    if (it == series_.end() || !it->second.open) return;
    EnsureDay(wallMs);
    SeriesState& s = it->second;
    segment::AppendEnd(buffer_, Define(key, s), wallMs);
    s.open = false;
}

void HistoryFiles::LookupFailure(const SeriesKey& key, std::int64_t wallMs, std::int64_t steadyMs) {
    if (ReadOnly()) return;
    std::lock_guard lock(mutex_);
    EnsureDay(wallMs);
    SeriesState& s = series_[key];
    const std::uint16_t number = Define(key, s);
    if (s.open) segment::AppendEnd(buffer_, number, wallMs);
    s.open = false;
    Sample failed;
    failed.wallMs = wallMs;
    failed.steadyMs = steadyMs;
    failed.outcome = Outcome::NotFound;
    segment::AppendSample(buffer_, number, dayStart_,
                          static_cast<std::int32_t>(std::clamp<std::int64_t>(steadyMs - wallMs, INT32_MIN, INT32_MAX)),
                          failed);
}

void HistoryFiles::Flush(bool sync) {
    std::lock_guard lock(mutex_);
    FlushLocked(sync);
}

std::string HistoryFiles::LastError() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void HistoryFiles::RemoveOldSegments() {
    std::lock_guard lock(mutex_);
    RemoveOldSegmentsLocked();
}

void HistoryFiles::RemoveOldSegmentsLocked() {
    if (ReadOnly()) return;
    // A segment goes when its last possible sample is older than the days kept.
    const std::int64_t oldest = options_.now() - static_cast<std::int64_t>(options_.keepDays) * segment::kDayMs;
    for (const std::string& path : HistoryFilesIn(dir_)) {
        const auto day = segment::DayOfFileName(fs::path(path).filename().string());
        if (!day || *day + segment::kDayMs > oldest || path == fileName_) continue;
        // Only Kestrun's own segments are removed: another file of that name stays as it is.
        if (segment::StartsAsHistory(path)) ::unlink(path.c_str());
    }
}

std::uint16_t HistoryFiles::Define(const SeriesKey& key, SeriesState& s) {
    if (s.number == kUndefined) {
        s.number = nextNumber_++;
        segment::AppendSeries(buffer_, s.number, key);
    }
    return s.number;
}

void HistoryFiles::EnsureDay(std::int64_t wallMs) {
    const std::int64_t day = segment::DayStart(wallMs);
    if (day == dayStart_ && fd_ >= 0) return;
    FlushLocked(true);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // Records that could not be written name series of a file that is gone: they cannot go on.
    buffer_.clear();
    OpenSegment(day);
    // Series are numbered afresh in each file, and open sessions carry on in it.
    nextNumber_ = 0;
    for (auto& [key, s] : series_) {
        s.number = kUndefined;
        if (!s.open) continue;
        segment::AppendSession(buffer_, Define(key, s), true, day, day + s.sessionBase, s.address);
    }
    RemoveOldSegmentsLocked();
}

void HistoryFiles::OpenSegment(std::int64_t day) {
    dayStart_ = day;
    const std::string base = segment::DayFileName(day);
    for (int n = 0; n < 100; ++n) {
        std::string name = base;
        if (n > 0) name = base.substr(0, base.size() - 4) + '.' + std::to_string(n) + ".kst";
        const std::string path = (fs::path(dir_) / name).string();
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            // A day written before (a restart, or a clock set back): append after checking it; a
            // file that is not ours or is newer is left as it is and the next name tried.
            const HistoryReadResult checked = ReadHistoryFiles(
                {path}, [](const HistoryEvent&) {}, Repairing());
            if (checked.filesRead == 0) continue;
            if (::stat(path.c_str(), &st) != 0 || st.st_size < static_cast<off_t>(segment::kHeaderBytes)) {
                // Set aside whole: made afresh below.
            } else {
                fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
                if (fd_ < 0) {
                    error_ = "Cannot write \"" + path + "\": " + SystemErrorText(errno);
                    continue;
                }
                fileName_ = path;
                return;
            }
        }
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            error_ = "Cannot write \"" + path + "\": " + SystemErrorText(errno);
            continue;
        }
        fileName_ = path;
        buffer_ = segment::Header(day);  // empty before: see EnsureDay
        // The new name itself survives a power cut once the folder is synced.
        const int dirFd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd >= 0) {
            ::fsync(dirFd);
            ::close(dirFd);
        }
        return;
    }
}

void HistoryFiles::FlushLocked(bool sync) {
    if (fd_ < 0) {
        if (buffer_.size() > kMaxBuffered) buffer_.clear();
        return;
    }
    if (!buffer_.empty()) {
        const off_t before = ::lseek(fd_, 0, SEEK_END);
        std::size_t done = 0;
        while (done < buffer_.size()) {
            const ssize_t w = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                error_ = "Cannot write \"" + fileName_ + "\": " + SystemErrorText(w < 0 ? errno : ENOSPC);
                // No record is left half written: the file is cut back to where it was, and the
                // buffer tried again at the next flush.
                if (before >= 0 && ::ftruncate(fd_, before) != 0) error_ += " (and the file could not be cut back)";
                if (buffer_.size() > kMaxBuffered) {
                    buffer_.clear();
                    error_ += "; samples dropped";
                }
                return;
            }
            done += static_cast<std::size_t>(w);
        }
        buffer_.clear();
        dirty_ = true;
    }
    if (sync && dirty_) {
        if (::fdatasync(fd_) != 0) error_ = "Cannot sync \"" + fileName_ + "\": " + SystemErrorText(errno);
        dirty_ = false;
    }
}

void HistoryFiles::Flusher() {
    auto lastSync = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        wake_.wait_for(lock, kFlushEvery, [this] { return stopping_; });
        if (stopping_) break;
        const auto now = std::chrono::steady_clock::now();
        const bool sync = now - lastSync >= kSyncEvery;
        FlushLocked(sync);
        if (sync) lastSync = now;
    }
}

}  // namespace kestrun::history
