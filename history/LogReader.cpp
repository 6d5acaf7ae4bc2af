#include "history/LogReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "engine/SessionLines.h"
#include "history/DistinctFiles.h"
#include "history/LineSource.h"
#include "history/LogSessions.h"
#include "log/PingLog.h"

namespace kestrun::history {
namespace {

// ---- Transcript lines --------------------------------------------------------------------------------

enum class LineKind {
    Header,          // "Pinging <host> [<address>] with 32 bytes of data:"
    Reply,           // "Reply from <address>: bytes = 32 time=<n>ms TTL=<t>"
    Timeout,         // "Request timed out"
    StatisticsHead,  // "" (the statistics header's line break comes first)
    Packets,         // "    Packets: Sent = ..."
    RoundTripHead,   // "Approximate round trip times in milli-seconds:"
    RoundTrips,      // "    Minimum = ..."
    NotFound,        // "Ping request could not find host <host>. Please check ..."
    EchoError,       // "Cannot open the ICMP echo service: ..." (or ICMPv6)
    Foreign,
};

struct LineFacts {
    LineKind kind = LineKind::Foreign;
    std::string_view host;
    std::string_view address;
    int rtt = 0;
    int ttl = 0;
};

// The words are the engine's own (SessionLines.h): the reader recognises exactly what it writes.
using namespace transcript_words;

// A reply later than the wait is no reply: a longer round trip is not a line Kestrun writes (and
// would move its request far back in time).
constexpr int kMaxRttMs = static_cast<int>(kReplyWaitMs);

bool WholeNumber(std::string_view text, int low, int high, int& value) {
    if (text.empty() || text.size() > 9) return false;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < low || v > high) return false;
    value = v;
    return true;
}

// "<n>ms TTL=<t>", the end of a reply line, into f.rtt and f.ttl; false (f unchanged) when it is
// not one.
bool RoundTripAndTtl(std::string_view rest, LineFacts& f) {
    const std::size_t ms = rest.find(ReplyTtl);
    if (ms == std::string_view::npos) return false;
    int rtt = 0;
    int ttl = 0;
    if (!WholeNumber(rest.substr(0, ms), 0, kMaxRttMs, rtt)) return false;
    if (!WholeNumber(rest.substr(ms + ReplyTtl.size()), 0, 255, ttl)) return false;
    f.rtt = rtt;
    f.ttl = ttl;
    return true;
}

LineFacts Classify(std::string_view text) {
    LineFacts f;
    if (text.empty()) {
        f.kind = LineKind::StatisticsHead;
        return f;
    }
    switch (text[0]) {
        case 'R':
            if (text.starts_with(ReplyStart)) {
                // Split at the middle words rather than at the first colon: an IPv6 address is full
                // of them.
                const std::size_t middle = text.rfind(ReplyMiddle);
                if (middle == std::string_view::npos || middle < ReplyStart.size()) return f;
                std::string_view rest = text.substr(middle + ReplyMiddle.size());
                if (!RoundTripAndTtl(rest, f)) return f;
                f.address = text.substr(ReplyStart.size(), middle - ReplyStart.size());
                f.kind = LineKind::Reply;
            } else if (text == Timeout) {
                f.kind = LineKind::Timeout;
            }
            return f;
        case 'P':
            if (text.starts_with(HeaderStart) && text.ends_with(HeaderEnd)) {
                const std::string_view inner =
                    text.substr(HeaderStart.size(), text.size() - HeaderStart.size() - HeaderEnd.size());
                const std::size_t open = inner.rfind(HeaderAddressOpen);
                if (open == std::string_view::npos) return f;
                f.host = inner.substr(0, open);
                f.address = inner.substr(open + HeaderAddressOpen.size());
                f.kind = LineKind::Header;
            } else if (text.starts_with(NotFoundStart) && text.ends_with(NotFoundEnd) &&
                       text.size() > NotFoundStart.size() + NotFoundEnd.size()) {
                f.host = text.substr(NotFoundStart.size(), text.size() - NotFoundStart.size() - NotFoundEnd.size());
                f.kind = LineKind::NotFound;
            }
            return f;
        case ' ':
            if (text.starts_with(PacketsStart))
                f.kind = LineKind::Packets;
            else if (text.starts_with(RoundTripsStart))
                f.kind = LineKind::RoundTrips;
            return f;
        case 'A':
            if (text == RoundTripHead) f.kind = LineKind::RoundTripHead;
            return f;
        case 'C':
            if (text.starts_with(EchoErrorStartV4) || text.starts_with(EchoErrorStartV6)) f.kind = LineKind::EchoError;
            return f;
        default: return f;
    }
}

// Classify with the head of the last reply remembered: "Reply from <address>: bytes = 32 time="
// repeats on most lines of a log.
class LineClassifier {
public:
    LineFacts Classify(std::string_view text) {
        if (!replyHead_.empty() && text.size() > replyHead_.size() &&
            text.compare(0, replyHead_.size(), replyHead_) == 0) {
            LineFacts f;
            const std::string_view rest = text.substr(replyHead_.size());
            if (RoundTripAndTtl(rest, f)) {
                f.kind = LineKind::Reply;
                f.address = std::string_view(replyHead_)
                                .substr(ReplyStart.size(), replyHead_.size() - ReplyStart.size() - ReplyMiddle.size());
                return f;
            }
        }
        LineFacts f = history::Classify(text);
        if (f.kind == LineKind::Reply) {
            replyHead_.assign(ReplyStart).append(f.address).append(ReplyMiddle);
            f.address = std::string_view(replyHead_).substr(ReplyStart.size(), f.address.size());
        }
        return f;
    }

private:
    std::string replyHead_;
};

// ---- Files -------------------------------------------------------------------------------------------

struct LogFile {
    std::string path;
    std::uint64_t size = 0;
    std::optional<std::int64_t> firstPiece;  // the time of its first piece, for ordering and its first reading
    std::size_t given = 0;
};

// The time of the file's first piece, from its first 512 KiB. Inside the repeated hour of a
// daylight-saving change, the pieces after it up to the first outside that hour (an hour of a
// session's lines fits) tell which pass of the hour it was written in.
std::optional<std::int64_t> FirstPieceTime(const std::string& path, const LocaleTimeFormat& format) {
    std::string error;  // named when the file is read
    const int fd = OpenRegularFile(path, error);
    if (fd < 0) return std::nullopt;
    std::string head(512 * 1024, '\0');
    const ssize_t got = ::read(fd, head.data(), head.size());
    ::close(fd);
    if (got <= 0) return std::nullopt;
    head.resize(static_cast<std::size_t>(got));
    PrefixReader prefixes(format);  // the date pattern compiled once for every line looked at
    std::vector<LocalDateTime> run;
    std::size_t start = 0;
    while (start < head.size()) {
        std::size_t end = head.find('\n', start);
        if (end == std::string::npos) end = head.size();
        std::string_view line(head.data() + start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        start = end + 1;
        const auto p = prefixes.Read(line);
        if (!p) continue;
        run.push_back(p->time);
        if (LocalReadings(p->time).size() != 2) break;
    }
    if (run.empty()) return std::nullopt;
    return FirstReadingOfRun(run);
}

// Hands each piece of a file to the sessions being rebuilt, and says which unprefixed line may follow.
class Rebuilder {
public:
    explicit Rebuilder(LogSessions& sessions) : sessions_(sessions) {}

    // Expected continuation lines after the piece just seen.
    enum class Expect { Nothing, BlankLine, StatisticsFor };

    Expect Piece(const LineFacts& f, std::int64_t t) {
        switch (f.kind) {
            case LineKind::Header: sessions_.Header(f.host, f.address, t); return Expect::BlankLine;
            case LineKind::Reply: {
                // A piece's time is when its line was written: the request went out a round trip earlier.
                Sample s;
                s.outcome = Outcome::Reply;
                s.rttMs = f.rtt;
                s.ttl = static_cast<std::uint8_t>(f.ttl);
                s.wallMs = s.steadyMs = t - f.rtt;
                sessions_.Request(f.address, s, t);
                return Expect::Nothing;
            }
            case LineKind::Timeout: {
                Sample s;
                s.outcome = Outcome::Timeout;
                s.wallMs = s.steadyMs = t - kReplyWaitMs;
                sessions_.Request({}, s, t);
                return Expect::Nothing;
            }
            case LineKind::StatisticsHead: sessions_.StatisticsHead(t); return Expect::StatisticsFor;
            case LineKind::NotFound: sessions_.LookupFailure(f.host, t); return Expect::Nothing;
            default: return Expect::Nothing;
        }
    }

private:
    LogSessions& sessions_;
};

std::string Plural(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

LogReadResult ReadLogFiles(const std::vector<std::string>& paths, HistoryStore& store, const LogReadOptions& options) {
    LogReadResult result;
    std::vector<LogFile> files;
    std::uint64_t total = 0;
    DistinctFiles distinct = FindDistinctFiles(paths);
    result.warnings = std::move(distinct.notes);
    for (std::size_t i : distinct.read) {
        LogFile file;
        file.path = paths[i];
        file.given = i;
        struct stat st {};
        if (::stat(file.path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            file.size = static_cast<std::uint64_t>(st.st_size);
        file.firstPiece = FirstPieceTime(file.path, options.format);
        total += file.size;
        files.push_back(std::move(file));
    }
    // Oldest first; files without a piece keep their place after the others.
    std::stable_sort(files.begin(), files.end(), [](const LogFile& a, const LogFile& b) {
        if (a.firstPiece && b.firstPiece) return *a.firstPiece < *b.firstPiece;
        return a.firstPiece.has_value() && !b.firstPiece.has_value();
    });

    std::uint64_t done = 0;
    auto keepGoing = [&]() {
        if (options.cancel != nullptr && options.cancel->load(std::memory_order_relaxed)) return false;
        if (options.progress && !options.progress(done, total)) return false;
        return true;
    };

    LogSessions sessions;
    Rebuilder rebuild(sessions);
    LocalClock clock;
    PrefixReader prefixes(options.format);
    LineClassifier classifier;
    for (const LogFile& file : files) {
        if (!keepGoing()) {
            result.cancelled = true;
            break;
        }
        std::string error;
        const std::uint64_t before = done;
        LineSource source;
        if (!source.Open(file.path, error)) {
            done = before + file.size;
            result.errors.push_back(error);
            continue;
        }
        ++result.filesRead;
        // Times are read in the order of the file's own lines: from its first piece's reading on, an
        // ambiguous local time takes the first reading not before the piece before it.
        std::optional<std::int64_t> previous = file.firstPiece;
        sessions.BeginFile();

        std::uint64_t foreign = 0, firstForeign = 0;
        std::uint64_t badDates = 0, firstBadDate = 0;
        std::string badDateText;
        Rebuilder::Expect expect = Rebuilder::Expect::Nothing;
        std::uint64_t lineNumber = 0;
        std::string_view line;
        while (!source.Ended()) {
            const long got = source.Fill(error);
            if (got < 0) {
                result.errors.push_back(error);
                break;
            }
            done += static_cast<std::uint64_t>(got);
            if (!keepGoing()) {
                result.cancelled = true;
                break;
            }
            bool tooLong = false;
            while (source.Next(line, tooLong)) {
                ++lineNumber;
                if (tooLong) {
                    if (foreign++ == 0) firstForeign = lineNumber;
                    expect = Rebuilder::Expect::Nothing;
                    continue;
                }
                if (auto piece = prefixes.Read(line)) {
                    const LineFacts facts = classifier.Classify(piece->text);
                    if (facts.kind == LineKind::Foreign) {
                        if (foreign++ == 0) firstForeign = lineNumber;
                        expect = Rebuilder::Expect::Nothing;
                        continue;
                    }
                    const std::int64_t t = clock.ToUnixMs(piece->time, previous);
                    // A line that goes back from the one before it in the file: the clock was set back.
                    if (previous && t < *previous) sessions.ClockSetBack(t);
                    previous = t;
                    expect = rebuild.Piece(facts, t);
                    continue;
                }
                // A continuation of the piece before it, when it is the one that piece leads to.
                if (expect == Rebuilder::Expect::BlankLine && line.empty()) {
                    expect = Rebuilder::Expect::Nothing;
                    continue;
                }
                if (expect == Rebuilder::Expect::StatisticsFor && line.starts_with(transcript_words::StatisticsFor) &&
                    line.ends_with(':')) {
                    sessions.StatisticsFor(line.substr(transcript_words::StatisticsFor.size(),
                                                       line.size() - transcript_words::StatisticsFor.size() - 1));
                    expect = Rebuilder::Expect::Nothing;
                    continue;
                }
                expect = Rebuilder::Expect::Nothing;
                // A Kestrun line behind a date in another format is a date problem, not a foreign line.
                if (line.starts_with(PieceOpen)) {
                    const std::size_t close = line.find(PieceClose);
                    const LineKind kind = close != std::string_view::npos && close < 80
                                              ? Classify(line.substr(close + PieceClose.size())).kind
                                              : LineKind::Foreign;
                    if (kind != LineKind::Foreign) {
                        if (badDates++ == 0) {
                            firstBadDate = lineNumber;
                            badDateText = std::string(line.substr(1, close - 1));  // between the brackets
                        }
                        if (kind == LineKind::Header) expect = Rebuilder::Expect::BlankLine;
                        if (kind == LineKind::StatisticsHead) expect = Rebuilder::Expect::StatisticsFor;
                        continue;
                    }
                }
                if (foreign++ == 0) firstForeign = lineNumber;
            }
        }
        sessions.EndFile();
        done = before + file.size;
        if (badDates > 0) {
            result.warnings.push_back(file.path + ": line " + std::to_string(firstBadDate) + ": the date \"" +
                                      badDateText + "\" does not read as " + DescribeLogDateFormat(options.format) +
                                      "; " + Plural(badDates, "line", "lines") + " with such dates skipped");
        }
        if (foreign > 0) {
            result.warnings.push_back(file.path + ": " + Plural(foreign, "line", "lines") +
                                      " not written by Kestrun skipped, the first at line " +
                                      std::to_string(firstForeign));
        }
        result.linesSkipped += foreign + badDates;
        if (result.cancelled) break;
    }
    // Nothing is stored from a read that was cancelled.
    if (!result.cancelled) result.samples = sessions.Store(store);
    if (!result.cancelled && options.progress) options.progress(done, total);
    return result;
}

}  // namespace kestrun::history
