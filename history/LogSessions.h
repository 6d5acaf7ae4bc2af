#pragma once

// Puts the pieces read from log files back into sessions, and each host's samples into the order of
// their true times before any is stored.
//
// Files overlap in time in ordinary use: a file renewed by count holds part of a session, and a
// later run on the same day appends to the day's first file; two programs logging into one
// directory interleave their pieces in one file; the clock may be set back. So nothing is stored
// while the files are read. Each file is read on its own: a reply joins the session of that file
// whose header named its address, a time-out the session that has waited longest for its line. A
// piece that continues a session whose header is in another file (the head of a renewed file)
// starts a fragment, which is joined afterwards to the session left open in another file that
// names the same address and ended last before it. Then each host's sessions are stored in the
// order of their times.

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "history/HistoryStore.h"
#include "history/Sample.h"

namespace kestrun::history {

class LogSessions {
public:
    // The pieces of one file follow, in the file's order.
    void BeginFile();
    // A session's header at `lineMs`.
    void Header(std::string_view host, std::string_view address, std::int64_t lineMs);
    // A request, its line written at `lineMs`; `address` is that of a reply, empty for a time-out.
    void Request(std::string_view address, const Sample& sample, std::int64_t lineMs);
    // The statistics block's first piece at `lineMs`; the session it ends is named by the line
    // after it (StatisticsFor) when more than one is open.
    void StatisticsHead(std::int64_t lineMs);
    void StatisticsFor(std::string_view address);
    // A failed look-up: a session of its own with one sample.
    void LookupFailure(std::string_view host, std::int64_t lineMs);
    // The file's clock went back to `lineMs`: every session open in the file ends at its last piece
    // and goes on as a new session of the same host from here.
    void ClockSetBack(std::int64_t lineMs);
    void EndFile();

    // Joins the fragments to their sessions and stores every host's sessions in time order. Gives
    // the samples stored.
    std::uint64_t Store(HistoryStore& store);

private:
    // Samples as the reader keeps them until they are stored, in 16 bytes.
    struct Kept {
        std::int64_t wallMs;
        std::int32_t rttMs;
        std::uint8_t ttl;
        Outcome outcome;
    };
    struct Part {
        std::string host;  // empty for a fragment not yet joined
        std::string address;
        std::size_t file = 0;
        std::int64_t startMs = 0;
        std::int64_t endMs = -1;
        bool fragment = false;  // begun without its header
        bool closed = false;    // ended in its file: nothing continues it
        std::int64_t lastLineMs = 0;
        std::int64_t lastGapMs = -1;  // between its last two lines; -1 before its first request
        std::vector<Kept> samples;
        std::size_t next = kNone;   // the fragment that continues it
        bool continuation = false;  // it is some part's `next`
        std::size_t setBackOf = kNone;
        // A later header of its address in its file: no fragment from then on continues it.
        std::int64_t supersededMs =
            std::numeric_limits<std::int64_t>::max();  // the part it goes on from after the clock was set back
    };
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    std::size_t Open(Part part);
    void Close(std::size_t part, std::int64_t endMs);
    std::size_t ForReply(std::string_view address, std::int64_t lineMs);
    std::size_t ForTimeout(std::int64_t lineMs);
    static std::int64_t LastMs(const Part& p);  // its last request's send time
    static std::int64_t EndMs(const Part& p);   // when its last request's wait was over
    void Join();

    std::vector<Part> parts_;
    std::vector<std::size_t> open_;  // parts open in the current file, oldest first
    std::size_t file_ = 0;
    bool statisticsPending_ = false;
    std::int64_t statisticsMs_ = 0;
    std::size_t statisticsFragment_ = kNone;  // a statistics block that begins its file
};

}  // namespace kestrun::history
