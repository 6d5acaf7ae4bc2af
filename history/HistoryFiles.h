#pragma once

// The history kept on disk: a folder of segment files, one a UTC day (SegmentFormat.h), written as
// samples arrive and read back into a HistoryStore when asked.
//
// Writing: appends are buffered and written out at least once a second by a flusher thread, and
// synced (fdatasync) at least once a minute, so a killed process loses at most the last second and
// a power cut at most the last minute. One program writes a folder at a time: it holds an flock on
// the folder's lock file; a second one opened on the same folder reads only and says so.
//
// Damage: a segment is read up to its first record that is cut short or fails its check. The
// writer (never a reader only) then sets the file aside whole, renamed "<name>.damaged-<n>", and
// writes its readable part as a fresh segment under the old name. A file written by a newer
// version, or that is not a history file, is left untouched and named.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/KeepDays.h"
#include "history/HistoryStore.h"
#include "history/SegmentFormat.h"

namespace kestrun::history {

// One event of a history, as read back from the files in order.
struct HistoryEvent {
    enum class Kind { SessionBegin, Sample, SessionEnd, LookupFailure };
    Kind kind = Kind::Sample;
    const segment::SeriesKey* key = nullptr;  // valid during the call
    std::string_view address;                 // SessionBegin: the session's address
    std::int64_t wallMs = 0;                  // SessionBegin, SessionEnd
    Sample sample;                            // Sample, LookupFailure
};

struct HistoryReadResult {
    std::vector<std::string> messages;  // damaged, foreign or newer files, one text each
    std::uint32_t filesRead = 0;
    std::uint64_t samples = 0;
    std::uint64_t hopSamples = 0;  // samples of path rows (hop > 0), not put in the store
};

struct HistoryReadOptions {
    // Damaged files are set aside and rewritten (the caller holds the folder's lock).
    bool repair = false;
    // The file a writer appends to: never repaired, and read only up to `liveBytes` (what was
    // written out when the read began), so a record being written is not taken for damage.
    std::string live;
    std::uint64_t liveBytes = 0;
};

// Reads segment files in the order given and hands out their events. A session that carries on
// from one file into the next stays one session; a session left open when the files end (a run
// that was killed, or one still running) is ended at its last sample's end.
HistoryReadResult ReadHistoryFiles(const std::vector<std::string>& paths,
                                   const std::function<void(const HistoryEvent&)>& visit,
                                   const HistoryReadOptions& options = {});

// The same into a store (the session's own series; path rows are counted only).
HistoryReadResult ReadHistoryFiles(const std::vector<std::string>& paths, HistoryStore& store,
                                   const HistoryReadOptions& options = {});

// The segment files of a folder (`*.kst`), sorted by name (so by day); empty when there is none.
std::vector<std::string> HistoryFilesIn(const std::string& dir);

class HistoryFiles {
public:
    struct Options {
        std::int32_t keepDays = kDefaultKeepDays;
        // The clock for the days kept (tests set it); ms since 1970 UTC.
        std::function<std::int64_t()> now;
    };

    // Opens (and makes) the folder. Messages for the caller to show go to `messages`: another
    // program writing it (this one then reads only), a folder that cannot be written, files set
    // aside or left untouched.
    HistoryFiles(std::string dir, Options options, std::vector<std::string>& messages);
    ~HistoryFiles();  // flushes, syncs and closes
    HistoryFiles(const HistoryFiles&) = delete;
    HistoryFiles& operator=(const HistoryFiles&) = delete;

    bool ReadOnly() const { return lockFd_ < 0; }
    const std::string& Dir() const { return dir_; }

    // Earlier days into a store (the files as they are now, today's included up to its last
    // flush): only the segments whose day meets `days`, so a view of a week reads a week's files.
    // Repairs damaged files when this program writes the folder.
    HistoryReadResult LoadInto(HistoryStore& store, TimeRange days = {});

    // ---- Writing (any thread; ignored when read only) --------------------------------------------

    void BeginSession(const segment::SeriesKey& key, std::string_view address, std::int64_t wallMs,
                      std::int64_t steadyMs);
    // A sample of the series' open session (one is begun at the sample when none is open).
    void Append(const segment::SeriesKey& key, const Sample& sample);
    void EndSession(const segment::SeriesKey& key, std::int64_t wallMs);
    void LookupFailure(const segment::SeriesKey& key, std::int64_t wallMs, std::int64_t steadyMs);

    // Writes what is buffered now; with `sync`, also fdatasync. The flusher calls it; tests too.
    void Flush(bool sync = false);
    // Removes segments older than the days kept (at opening and at each new day).
    void RemoveOldSegments();

    // The last write or sync that failed, as a text (empty when none); the writer keeps trying.
    std::string LastError() const;

private:
    struct SeriesState {
        std::uint16_t number = 0xFFFF;  // in the current file; 0xFFFF: not yet defined there
        bool open = false;
        std::int64_t sessionBase = 0;  // steady - wall at its session's start
        std::string address;
        std::int64_t lastWall = 0;
    };
    struct KeyHash {
        std::size_t operator()(const segment::SeriesKey& k) const;
    };

    void EnsureDay(std::int64_t wallMs);                                  // under mutex_
    std::uint16_t Define(const segment::SeriesKey& key, SeriesState& s);  // under mutex_
    void FlushLocked(bool sync);                                          // under mutex_
    void RemoveOldSegmentsLocked();                                       // under mutex_
    void OpenSegment(std::int64_t dayStart);                              // under mutex_
    void Flusher();

    std::string dir_;
    Options options_;
    int lockFd_ = -1;

    mutable std::mutex mutex_;
    int fd_ = -1;
    std::string fileName_;
    std::int64_t dayStart_ = -1;
    std::uint16_t nextNumber_ = 0;
    std::string buffer_;
    bool dirty_ = false;  // written since the last sync
    std::string error_;
    std::unordered_map<segment::SeriesKey, SeriesState, KeyHash> series_;

    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread flusher_;
};

}  // namespace kestrun::history
