// Reading history segment files back: in order, up to any damage, setting damaged ones aside when
// asked to.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <cstring>
#include <map>
#include <tuple>

#include "common/SystemText.h"
#include "history/HistoryFiles.h"

namespace kestrun::history {
namespace {

namespace fs = std::filesystem;
using segment::SeriesKey;

// Kept for each series key across every file read, so a session begun in one file and carried on
// in the next is still open when that file's records arrive; `lastEnd` is where a session left
// open gets ended.
struct KeyState {
    bool open = false;
    std::int64_t base = 0;     // steady - wall of its session
    std::int64_t lastEnd = 0;  // end of its last sample (or its session's start)
};

// The file's bytes, mapped read-only (pages come in as they are read).
class Mapped {
public:
    // Opening with O_NONBLOCK and checking the type through fstat on the open descriptor means a
    // FIFO or device given as a path is reported as not a regular file instead of blocking the
    // read. An empty file counts as Ok with a null Data(); a failed mmap leaves Ok() false. The
    // descriptor is closed once mapped, since the mapping stays valid without it.
    Mapped(const std::string& path, std::string& error) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            error = "Cannot read \"" + path + "\": " + SystemErrorText(errno);
            if (fd >= 0) ::close(fd);
            return;
        }
        if (!S_ISREG(st.st_mode)) {
            error = "Cannot read \"" + path + "\": not a regular file";
            ::close(fd);
            return;
        }
        size_ = static_cast<std::size_t>(st.st_size);
        ok_ = true;
        if (size_ > 0) {
            void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
            if (p == MAP_FAILED) {
                error = "Cannot read \"" + path + "\": " + SystemErrorText(errno);
                ok_ = false;
            } else {
                data_ = static_cast<const unsigned char*>(p);
                ::madvise(p, size_, MADV_SEQUENTIAL);
            }
        }
        ::close(fd);
    }
    // Only a successful mapping is unmapped; an empty or failed file has nothing to release.
    ~Mapped() {
        if (data_ != nullptr) ::munmap(const_cast<unsigned char*>(data_), size_);
    }
    Mapped(const Mapped&) = delete;
    Mapped& operator=(const Mapped&) = delete;
    bool Ok() const { return ok_; }
    const unsigned char* Data() const { return data_; }
    std::size_t Size() const { return size_; }

private:
    const unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
    bool ok_ = false;
};

// Sets a damaged file aside and writes its first `good` bytes as a fresh segment under its name.
// Gives the name it was set aside under, or empty with `error`.
std::string SetAside(const std::string& path, const unsigned char* data, std::size_t good, std::string& error) {
    // The first free name among "<path>.damaged-1" up to "-999" is taken; with none free, `aside`
    // stays empty and both branches below report it.
    std::string aside;
    for (int n = 1; n < 1000; ++n) {
        std::string candidate = path;
        candidate.append(".damaged-").append(std::to_string(n));
        std::error_code ec;
        if (!fs::exists(candidate, ec)) {
            aside = candidate;
            break;
        }
    }
    // Fewer readable bytes than a header means no segment can be kept, so the file is only
    // renamed, and its name is left free for a new segment.
    if (good < segment::kHeaderBytes) {
        // Nothing readable: the file goes aside whole and the writer starts the day afresh.
        if (!aside.empty() && ::rename(path.c_str(), aside.c_str()) == 0) return aside;
        error = aside.empty() ? "no free name to set it aside" : SystemErrorText(errno);
        return {};
    }
    // The readable part goes to a side file and is fsynced before anything is renamed, so the old
    // name never points at a half-written copy.
    const std::string fresh = path + ".part";
    const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0;
    for (std::size_t done = 0; ok && done < good;) {
        const ssize_t w = ::write(fd, data + done, good - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0)
            ok = false;
        else
            done += static_cast<std::size_t>(w);
    }
    if (ok) ok = ::fsync(fd) == 0;
    if (!ok) error = SystemErrorText(errno);
    if (fd >= 0) ::close(fd);
    // The damaged file keeps its bytes under the new name before the good part takes the old one.
    if (ok && !aside.empty() && ::link(path.c_str(), aside.c_str()) == 0) {
        // The hard link above gave the damaged bytes their aside name; rename then puts the good
        // part in place at once. If rename fails, the link is removed, so the damaged file stays
        // only under its own name.
        if (::rename(fresh.c_str(), path.c_str()) == 0) return aside;
        error = SystemErrorText(errno);
        ::unlink(aside.c_str());
    } else if (ok) {
        error = aside.empty() ? "no free name to set it aside" : SystemErrorText(errno);
    }
    ::unlink(fresh.c_str());
    // Any failure path reaches here after the side file is removed, and the caller reports
    // `error`.
    return {};
}

}  // namespace

// A listing error stops the scan, and only what was gathered so far is returned. Names are sorted
// before the folder is prefixed, and a name that is only ".kst" is skipped.
std::vector<std::string> HistoryFilesIn(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code failed;
    for (fs::directory_iterator it(dir, failed), end; !failed && it != end; it.increment(failed)) {
        const std::string name = it->path().filename().string();
        if (name.size() > 4 && name.ends_with(".kst")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    const std::string prefix = dir.ends_with('/') ? dir : dir + "/";
    for (std::string& n : names) n = prefix + n;
    return names;
}

// Events are passed through one reused `event`, so `visit` must copy what it keeps. `keys` is a
// std::map whose nodes never move, so the key and state pointers held in `numbers` stay valid
// while later keys are added.
HistoryReadResult ReadHistoryFiles(const std::vector<std::string>& paths,
                                   const std::function<void(const HistoryEvent&)>& visit,
                                   const HistoryReadOptions& options) {
    HistoryReadResult result;
    std::map<SeriesKey, KeyState, decltype([](const SeriesKey& a, const SeriesKey& b) {
                 return std::tie(a.host, a.hop, a.address) < std::tie(b.host, b.hop, b.address);
             })>
        keys;
    HistoryEvent event;
    // Ends a session only if it is open, so repeated ends (an End record, then the final sweep)
    // give one SessionEnd.
    auto end = [&](const SeriesKey& key, KeyState& state, std::int64_t wallMs) {
        if (!state.open) return;
        state.open = false;
        event = HistoryEvent{};
        event.kind = HistoryEvent::Kind::SessionEnd;
        event.key = &key;
        event.wallMs = wallMs;
        visit(event);
    };

    for (const std::string& path : paths) {
        std::string error;
        const Mapped file(path, error);
        if (!file.Ok()) {
            result.messages.push_back(error);
            continue;
        }
        const unsigned char* p = file.Data();
        const bool live = !options.live.empty() && path == options.live;
        // The live file is cut to what had been written out when the read began. For example, with
        // 5000 bytes on disk and liveBytes 4096, only 4096 are read, so a record still being
        // appended is not taken for damage.
        const std::size_t n = live ? std::min<std::size_t>(file.Size(), options.liveBytes) : file.Size();
        const segment::Kind kind = segment::KindOf(p, n);
        if (kind == segment::Kind::NotHistory) {
            result.messages.push_back("\"" + path + "\" is not a Kestrun history file: left untouched");
            continue;
        }
        if (kind == segment::Kind::NewerHistory) {
            result.messages.push_back("\"" + path + "\" was written by a newer Kestrun: left untouched");
            continue;
        }
        ++result.filesRead;
        // A file shorter than a header gets at = 0, which skips the loop and is reported below as
        // damaged from byte 0. The day's start is read from header bytes 16 to 23 in host byte
        // order.
        std::size_t at = n < segment::kHeaderBytes ? 0 : segment::kHeaderBytes;
        std::int64_t dayStart = 0;
        if (at > 0) std::memcpy(&dayStart, p + 16, 8);

        // Series numbers belong to one file, so this table starts empty for each file and maps a
        // number to its shared key and state.
        std::vector<std::pair<const SeriesKey*, KeyState*>> numbers;  // the file's series numbers
        segment::Record r;
        while (at > 0 && at < n) {
            const std::size_t used = segment::ReadRecord(p + at, n - at, dayStart, r);
            if (used == 0) break;
            if (r.tag == segment::kTagSeries) {
                auto [it, added] = keys.try_emplace(r.key);
                if (numbers.size() <= r.series) numbers.resize(r.series + 1, {nullptr, nullptr});
                numbers[r.series] = {&it->first, &it->second};
                at += used;
                continue;
            }
            // A record that names a number this file never defined ends the reading of the file,
            // the same way as a record that cannot be read.
            if (r.series >= numbers.size() || numbers[r.series].first == nullptr) break;  // undefined: damage
            const SeriesKey& key = *numbers[r.series].first;
            KeyState& state = *numbers[r.series].second;
            switch (r.tag) {
                case segment::kTagSession:
                    // A session marked as carrying on, for a key whose session is still open from
                    // the previous file, begins nothing new. Only its base is refreshed. Any other
                    // session record first ends the old session at its last end.
                    if (!(r.carriesOn && state.open)) {
                        end(key, state, state.lastEnd);
                        event = HistoryEvent{};
                        event.kind = HistoryEvent::Kind::SessionBegin;
                        event.key = &key;
                        event.address = r.address;
                        event.wallMs = r.wallMs;
                        visit(event);
                        state.open = true;
                        state.lastEnd = r.wallMs;
                    }
                    state.base = r.steadyMs - r.wallMs;
                    break;
                case segment::kTagEnd: end(key, state, r.wallMs); break;
                case segment::kTagSample:
                    event = HistoryEvent{};
                    event.key = &key;
                    event.sample = r.sample;
                    // A lookup failure closes any open session at its time. Its steady time is
                    // wall plus the stored offset, with no session base added.
                    if (r.sample.outcome == Outcome::NotFound) {
                        end(key, state, r.sample.wallMs);
                        event.kind = HistoryEvent::Kind::LookupFailure;
                        event.sample.steadyMs = r.sample.wallMs + r.steadyOffset;
                    } else {
                        // A sample with no open session gets a made-up begin at its own time with
                        // base 0. The base of a session begun in a file that was removed is not
                        // known.
                        if (!state.open) {
                            // Its session's start is in a file no longer kept.
                            HistoryEvent begin;
                            begin.kind = HistoryEvent::Kind::SessionBegin;
                            begin.key = &key;
                            begin.wallMs = r.sample.wallMs;
                            visit(begin);
                            state.open = true;
                            state.base = 0;
                        }
                        event.kind = HistoryEvent::Kind::Sample;
                        // Adds back the session's steady − wall difference. For example, base
                        // 1000, offset 5 and wall 2000 give steady 3005.
                        event.sample.steadyMs = r.sample.wallMs + state.base + r.steadyOffset;
                        state.lastEnd = std::max(state.lastEnd, r.sample.EndMs());
                        if (key.hop == 0)
                            ++result.samples;
                        else
                            ++result.hopSamples;
                    }
                    visit(event);
                    break;
                default: break;
            }
            at += used;
        }
        // Reaching the end of a file that has a header means it was read whole. A stop at a record
        // (used == 0 or an undefined series) leaves at < n and falls through to the damage
        // message.
        if (at >= n && n >= segment::kHeaderBytes) continue;

        std::string text = "History file \"" + path + "\" is damaged from byte " + std::to_string(at) + " of " +
                           std::to_string(n) + ": read up to there";
        // Only the writer repairs, and never the live file. `at` is how many bytes were good,
        // which SetAside keeps as the new segment.
        if (options.repair && !live) {
            std::string why;
            const std::string aside = SetAside(path, p, at, why);
            text += aside.empty() ? "; it could not be set aside: " + why
                                  : "; the file was set aside as \"" + aside + "\"" +
                                        (at >= segment::kHeaderBytes ? " and its readable part kept" : "");
        }
        result.messages.push_back(text);
    }
    // Sessions still open once every file is read are ended at their last sample's end, in key
    // order.
    for (auto& [key, state] : keys) end(key, state, state.lastEnd);
    return result;
}

// Only hop-0 events reach the store, and their sessions are tracked by host alone. A Sample or End
// with no open store session is dropped, while a lookup failure is always stored.
HistoryReadResult ReadHistoryFiles(const std::vector<std::string>& paths, HistoryStore& store,
                                   const HistoryReadOptions& options) {
    struct Open {
        HistoryStore::SessionHandle handle;
        bool open = false;
    };
    std::map<std::string, Open, std::less<>> sessions;  // by host, hop 0 only
    return ReadHistoryFiles(
        paths,
        [&](const HistoryEvent& e) {
            if (e.key->hop != 0) return;  // path rows: a store of their own
            Open& s = sessions[e.key->host];
            switch (e.kind) {
                case HistoryEvent::Kind::SessionBegin:
                    s.handle = store.BeginSession(e.key->host, e.address, e.wallMs);
                    s.open = true;
                    break;
                case HistoryEvent::Kind::Sample:
                    if (s.open) store.Append(s.handle, e.sample);
                    break;
                case HistoryEvent::Kind::SessionEnd:
                    if (s.open) store.EndSession(s.handle, e.wallMs);
                    s.open = false;
                    break;
                case HistoryEvent::Kind::LookupFailure:
                    store.AppendLookupFailure(e.key->host, e.sample.wallMs, e.sample.steadyMs);
                    break;
            }
        },
        options);
}

}  // namespace kestrun::history
