#include "LogReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>

#include "TLog.h"  // SystemErrorText

namespace kestrun::history {
namespace {

// ---- Numbers and literals -------------------------------------------------------------------------

class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}
    bool Literal(std::string_view s) {
        if (text_.substr(pos_, s.size()) != s) return false;
        pos_ += s.size();
        return true;
    }
    bool Char(char c) {
        if (pos_ >= text_.size() || text_[pos_] != c) return false;
        ++pos_;
        return true;
    }
    // Between `least` and `most` decimal digits.
    bool Digits(std::size_t least, std::size_t most, int& value) {
        std::size_t n = 0;
        int v = 0;
        while (n < most && pos_ + n < text_.size() && text_[pos_ + n] >= '0' && text_[pos_ + n] <= '9') {
            v = v * 10 + (text_[pos_ + n] - '0');
            ++n;
        }
        if (n < least) return false;
        pos_ += n;
        value = v;
        return true;
    }
    bool AtEnd() const { return pos_ >= text_.size(); }
    char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    std::size_t Pos() const { return pos_; }
    std::string_view Rest() const { return text_.substr(pos_); }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

bool ValidDate(int year, int month, int day) {
    if (month < 1 || month > 12 || day < 1) return false;
    const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                           std::chrono::day{static_cast<unsigned>(day)}};
    return date.ok();
}

// The short date pattern as steps: fields with their digit counts, and literal text between them.
struct DateStep {
    char field = 0;  // 'd', 'm', 'y' (two digits), 'Y' (four digits), or 0 for literal text
    std::size_t least = 0;
    std::size_t most = 0;
    std::string literal;
};

// The same walk over the pattern as FormatLogDateTime makes.
std::vector<DateStep> CompileDate(const LocaleTimeFormat& format) {
    std::vector<DateStep> steps;
    auto literal = [&](std::string_view text) {
        if (text.empty()) return;
        if (steps.empty() || steps.back().field != 0) steps.push_back(DateStep{});
        steps.back().literal += text;
    };
    const std::string& pattern = format.shortDatePattern;
    for (std::size_t i = 0; i < pattern.size();) {
        const char c = pattern[i];
        if (c == '"' || c == '\'') {
            const std::size_t end = pattern.find(c, i + 1);
            const std::size_t stop = end == std::string::npos ? pattern.size() : end;
            literal(std::string_view(pattern).substr(i + 1, stop - i - 1));
            i = stop == pattern.size() ? stop : stop + 1;
            continue;
        }
        std::size_t run = 1;
        const char lower = static_cast<char>(c | 0x20);
        if (lower == 'd' || lower == 'm' || lower == 'y') {
            while (i + run < pattern.size() && (pattern[i + run] | 0x20) == lower) ++run;
        }
        if (lower == 'd' || lower == 'm') {
            steps.push_back(DateStep{lower, run >= 2 ? 2u : 1u, 2, {}});
        } else if (lower == 'y') {
            steps.push_back(run <= 2 ? DateStep{'y', 2, 2, {}} : DateStep{'Y', 4, 4, {}});
        } else if (c == '/') {
            literal(format.dateSeparator);
        } else {
            literal(std::string_view(&c, 1));
        }
        i += run;
    }
    return steps;
}

bool ParseDate(Cursor& in, const std::vector<DateStep>& steps, LocalDateTime& t) {
    int year = -1, month = -1, day = -1;
    for (const DateStep& step : steps) {
        int value = 0;
        switch (step.field) {
            case 0:
                if (!in.Literal(step.literal)) return false;
                continue;
            case 'd':
                if (!in.Digits(step.least, step.most, day)) return false;
                continue;
            case 'm':
                if (!in.Digits(step.least, step.most, month)) return false;
                continue;
            default:
                if (!in.Digits(step.least, step.most, value)) return false;
                // Two digits name a year of this century: the logs are no older than the program.
                year = step.field == 'y' ? 2000 + value : value;
                continue;
        }
    }
    if (year < 0 || month < 0 || day < 0 || !ValidDate(year, month, day)) return false;
    t.year = year;
    t.month = month;
    t.day = day;
    return true;
}

bool ParseDesignator(Cursor& in, const LocaleTimeFormat& format, bool& pm) {
    // The longer first, so that a designator that begins another one is not taken for it.
    const bool amFirst = format.amDesignator.size() >= format.pmDesignator.size();
    const std::string& first = amFirst ? format.amDesignator : format.pmDesignator;
    const std::string& second = amFirst ? format.pmDesignator : format.amDesignator;
    if (!first.empty() && in.Literal(first)) {
        pm = !amFirst;
        return true;
    }
    if (!second.empty() && in.Literal(second)) {
        pm = amFirst;
        return true;
    }
    return false;
}

bool ParseTime(Cursor& in, const LocaleTimeFormat& format, LocalDateTime& t) {
    bool pm = false;
    bool designator = false;
    if (format.twelveHour && format.designatorFirst) {
        Cursor save = in;
        if (ParseDesignator(in, format, pm) && in.Char(' ')) {
            designator = true;
        } else {
            in = save;
        }
    }
    int hour = 0, minute = 0, second = 0;
    if (!(format.hourLeadingZero ? in.Digits(2, 2, hour) : in.Digits(1, 2, hour))) return false;
    if (!in.Literal(format.timeSeparator) || !in.Digits(2, 2, minute)) return false;
    if (!in.Literal(format.timeSeparator) || !in.Digits(2, 2, second)) return false;
    if (format.twelveHour && !format.designatorFirst) {
        Cursor save = in;
        if (in.Char(' ') && ParseDesignator(in, format, pm)) {
            designator = true;
        } else {
            in = save;
        }
    }
    if (format.twelveHour) {
        // Without a designator (the locale has none) the hour cannot tell: taken as before noon.
        if (hour < 1 || hour > 12) return false;
        hour %= 12;
        if (designator && pm) hour += 12;
    }
    if (hour > 23 || minute > 59 || second > 59) return false;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    t.millisecond = 0;
    return true;
}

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
    EchoError,       // "Cannot open the ICMP echo service: ..."
    Foreign,
};

struct LineFacts {
    LineKind kind = LineKind::Foreign;
    std::string_view host;
    std::string_view address;
    int rtt = 0;
    int ttl = 0;
};

constexpr std::string_view kHeaderStart = "Pinging ";
constexpr std::string_view kHeaderEnd = "] with 32 bytes of data:";
constexpr std::string_view kReplyStart = "Reply from ";
// Split here rather than at the first colon: an IPv6 address is full of them.
constexpr std::string_view kReplyMiddle = ": bytes = 32 time=";
constexpr std::string_view kNotFoundStart = "Ping request could not find host ";
constexpr std::string_view kNotFoundEnd = ". Please check the name or Internet connection and try again.";
constexpr std::string_view kEchoErrorStart = "Cannot open the ICMP echo service: ";
constexpr std::string_view kStatisticsFor = "Ping statistics for ";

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

LineFacts Classify(std::string_view text) {
    LineFacts f;
    if (text.empty()) {
        f.kind = LineKind::StatisticsHead;
        return f;
    }
    switch (text[0]) {
        case 'R':
            if (text.starts_with(kReplyStart)) {
                const std::size_t middle = text.rfind(kReplyMiddle);
                if (middle == std::string_view::npos || middle < kReplyStart.size()) return f;
                std::string_view rest = text.substr(middle + kReplyMiddle.size());
                const std::size_t ms = rest.find("ms TTL=");
                if (ms == std::string_view::npos) return f;
                if (!WholeNumber(rest.substr(0, ms), 0, 999999, f.rtt)) return f;
                if (!WholeNumber(rest.substr(ms + 7), 0, 255, f.ttl)) return f;
                f.address = text.substr(kReplyStart.size(), middle - kReplyStart.size());
                f.kind = LineKind::Reply;
            } else if (text == "Request timed out") {
                f.kind = LineKind::Timeout;
            }
            return f;
        case 'P':
            if (text.starts_with(kHeaderStart) && text.ends_with(kHeaderEnd)) {
                const std::string_view inner =
                    text.substr(kHeaderStart.size(), text.size() - kHeaderStart.size() - kHeaderEnd.size());
                const std::size_t open = inner.rfind(" [");
                if (open == std::string_view::npos) return f;
                f.host = inner.substr(0, open);
                f.address = inner.substr(open + 2);
                f.kind = LineKind::Header;
            } else if (text.starts_with(kNotFoundStart) && text.ends_with(kNotFoundEnd) &&
                       text.size() > kNotFoundStart.size() + kNotFoundEnd.size()) {
                f.host = text.substr(kNotFoundStart.size(), text.size() - kNotFoundStart.size() - kNotFoundEnd.size());
                f.kind = LineKind::NotFound;
            }
            return f;
        case ' ':
            if (text.starts_with("    Packets: Sent = "))
                f.kind = LineKind::Packets;
            else if (text.starts_with("    Minimum = "))
                f.kind = LineKind::RoundTrips;
            return f;
        case 'A':
            if (text == "Approximate round trip times in milli-seconds:") f.kind = LineKind::RoundTripHead;
            return f;
        case 'C':
            if (text.starts_with(kEchoErrorStart)) f.kind = LineKind::EchoError;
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
            const std::size_t ms = rest.find("ms TTL=");
            if (ms != std::string_view::npos && WholeNumber(rest.substr(0, ms), 0, 999999, f.rtt) &&
                WholeNumber(rest.substr(ms + 7), 0, 255, f.ttl)) {
                f.kind = LineKind::Reply;
                f.address =
                    std::string_view(replyHead_)
                        .substr(kReplyStart.size(), replyHead_.size() - kReplyStart.size() - kReplyMiddle.size());
                return f;
            }
        }
        LineFacts f = history::Classify(text);
        if (f.kind == LineKind::Reply) {
            replyHead_.assign(kReplyStart).append(f.address).append(kReplyMiddle);
            f.address = std::string_view(replyHead_).substr(kReplyStart.size(), f.address.size());
        }
        return f;
    }

private:
    std::string replyHead_;
};

// ---- Local time -------------------------------------------------------------------------------------

std::int64_t DaysFromCivil(int year, int month, int day) {
    const std::chrono::sys_days d{std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(month)} /
                                  std::chrono::day{static_cast<unsigned>(day)}};
    return d.time_since_epoch().count();
}

// The local time read as if it were UTC, in ms.
std::int64_t NaiveMs(const LocalDateTime& t) {
    return ((DaysFromCivil(t.year, t.month, t.day) * 24 + t.hour) * 60 + t.minute) * 60'000LL + t.second * 1000LL +
           t.millisecond;
}

// Every UTC reading of a local time (none in a spring gap, two in the repeated hour), ascending.
std::vector<std::int64_t> Readings(const LocalDateTime& t) {
    std::vector<std::int64_t> out;
    for (int dst : {-1, 0, 1}) {
        std::tm tm{};
        tm.tm_year = t.year - 1900;
        tm.tm_mon = t.month - 1;
        tm.tm_mday = t.day;
        tm.tm_hour = t.hour;
        tm.tm_min = t.minute;
        tm.tm_sec = t.second;
        tm.tm_isdst = dst;
        const time_t seconds = ::mktime(&tm);
        if (seconds == static_cast<time_t>(-1)) continue;
        std::tm back{};
        ::localtime_r(&seconds, &back);
        if (back.tm_year != t.year - 1900 || back.tm_mon != t.month - 1 || back.tm_mday != t.day ||
            back.tm_hour != t.hour || back.tm_min != t.minute || back.tm_sec != t.second) {
            continue;
        }
        out.push_back(static_cast<std::int64_t>(seconds) * 1000 + t.millisecond);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Local to UTC with the offset remembered per day, or per hour on a day whose offset changes:
// mktime is far slower than reading a line.
class LocalClock {
public:
    std::int64_t ToUnixMs(const LocalDateTime& t, std::optional<std::int64_t> notBefore) {
        const std::int64_t day = (static_cast<std::int64_t>(t.year) * 13 + t.month) * 32 + t.day;
        if (day != day_) {
            day_ = day;
            hour_ = -1;
            dayUniform_ = Uniform(t, false, dayOffset_);
        }
        if (dayUniform_) return NaiveMs(t) - dayOffset_;
        if (t.hour != hour_) {
            hour_ = t.hour;
            hourUniform_ = Uniform(t, true, hourOffset_);
        }
        if (hourUniform_) return NaiveMs(t) - hourOffset_;
        return LocalToUnixMs(t, notBefore);
    }

private:
    // The span (the hour of t, or its day) is uniform when its first and last second each have
    // one reading, the same offset from the naive time.
    static bool Uniform(const LocalDateTime& t, bool hourOnly, std::int64_t& offset) {
        LocalDateTime first = t, last = t;
        if (!hourOnly) {
            first.hour = 0;
            last.hour = 23;
        }
        first.minute = first.second = first.millisecond = 0;
        last.minute = last.second = 59;
        last.millisecond = 0;
        const auto a = Readings(first);
        const auto b = Readings(last);
        if (a.size() != 1 || b.size() != 1 || NaiveMs(first) - a[0] != NaiveMs(last) - b[0]) return false;
        offset = NaiveMs(first) - a[0];
        return true;
    }

    std::int64_t day_ = -1;
    bool dayUniform_ = false;
    std::int64_t dayOffset_ = 0;
    int hour_ = -1;
    bool hourUniform_ = false;
    std::int64_t hourOffset_ = 0;
};

// ---- Files -------------------------------------------------------------------------------------------

struct LogFile {
    std::string path;
    std::uint64_t size = 0;
    std::optional<std::int64_t> firstPiece;  // local time as naive ms, for ordering
    std::size_t given = 0;
};

// Reads a file in large parts and hands out its lines (without the line break, CR LF or LF), so a
// big log never needs all of its bytes in memory at once. The file is only ever opened for reading.
class LineSource {
public:
    ~LineSource() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Open(const std::string& path, std::string& error) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        int e = errno;
        if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode))
            e = EISDIR;
        else if (fd_ >= 0)
            return true;
        error = "Cannot read \"" + path + "\": " + SystemErrorText(e);
        return false;
    }
    // Reads the next part and gives the bytes read (0 at the end); -1 with the error text.
    long Fill(const std::string& path, std::string& error) {
        if (start_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + start_, have_ - start_);
            have_ -= start_;
            start_ = 0;
        }
        if (have_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);  // one line longer than a part
        for (;;) {
            const ssize_t got = ::read(fd_, buffer_.data() + have_, buffer_.size() - have_);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                error = "Cannot read \"" + path + "\": " + SystemErrorText(errno);
                return -1;
            }
            have_ += static_cast<std::size_t>(got);
            if (got == 0) ended_ = true;
            return static_cast<long>(got);
        }
    }
    // The next whole line of what has been read; at the end of the file also a last line without a
    // line break.
    bool Next(std::string_view& line) {
        const char* base = buffer_.data() + start_;
        const void* nl = std::memchr(base, '\n', have_ - start_);
        std::size_t length;
        if (nl != nullptr) {
            length = static_cast<std::size_t>(static_cast<const char*>(nl) - base);
            start_ += length + 1;
        } else if (ended_ && start_ < have_) {
            length = have_ - start_;
            start_ = have_;
        } else {
            return false;
        }
        line = std::string_view(base, length);
        if (line.ends_with('\r')) line.remove_suffix(1);
        return true;
    }
    bool Ended() const { return ended_ && start_ >= have_; }

private:
    int fd_ = -1;
    std::vector<char> buffer_ = std::vector<char>(std::size_t{4} << 20);
    std::size_t start_ = 0;
    std::size_t have_ = 0;
    bool ended_ = false;
};

// The local time of the file's first piece, from its first 64 KiB.
std::optional<std::int64_t> FirstPieceTime(const std::string& path, const LocaleTimeFormat& format) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string head(64 * 1024, '\0');
    const ssize_t got = ::read(fd, head.data(), head.size());
    ::close(fd);
    if (got <= 0) return std::nullopt;
    head.resize(static_cast<std::size_t>(got));
    std::size_t start = 0;
    while (start < head.size()) {
        std::size_t end = head.find('\n', start);
        if (end == std::string::npos) end = head.size();
        std::string_view line(head.data() + start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (auto p = ParseLogPrefix(line, format)) return NaiveMs(p->time);
        start = end + 1;
    }
    return std::nullopt;
}

// What the reader carries from one piece to the next, across files.
class Rebuilder {
public:
    Rebuilder(HistoryStore& store, LogReadResult& result) : store_(store), result_(result) {}

    // Expected continuation lines after the piece just seen.
    enum class Expect { Nothing, BlankLine, StatisticsFor };

    Expect Piece(const LineFacts& f, std::int64_t t) {
        switch (f.kind) {
            case LineKind::Header:
                EndSession(lastTime_);
                session_ = store_.BeginSession(f.host, f.address, t);
                open_ = true;
                lastTime_ = t;
                return Expect::BlankLine;
            case LineKind::Reply: {
                // A piece's time is when its line was written: the request went out a round trip earlier.
                Sample s;
                s.outcome = Outcome::Reply;
                s.rttMs = f.rtt;
                s.ttl = static_cast<std::uint8_t>(f.ttl);
                s.wallMs = s.steadyMs = t - f.rtt;
                Add(s, f.address);
                return Expect::Nothing;
            }
            case LineKind::Timeout: {
                Sample s;
                s.outcome = Outcome::Timeout;
                s.wallMs = s.steadyMs = t - kReplyWaitMs;
                Add(s, {});
                return Expect::Nothing;
            }
            case LineKind::StatisticsHead: EndSession(t); return Expect::StatisticsFor;
            case LineKind::NotFound:
                EndSession(lastTime_);
                store_.AppendLookupFailure(f.host, t, t);
                ++result_.samples;
                return Expect::Nothing;
            case LineKind::EchoError: EndSession(lastTime_); return Expect::Nothing;
            default: return Expect::Nothing;
        }
    }

    void Finish() { EndSession(-1); }

private:
    void Add(const Sample& s, std::string_view address) {
        if (!open_) {
            // The log begins inside a session (its header is in a file not given): the session is
            // named after the address the replies come from.
            const std::string name = address.empty() ? std::string("(unknown host)") : std::string(address);
            session_ = store_.BeginSession(name, address, s.wallMs);
            open_ = true;
        }
        store_.Append(session_, s);
        lastTime_ = s.EndMs();
        ++result_.samples;
    }

    void EndSession(std::int64_t t) {
        if (!open_) return;
        store_.EndSession(session_, t);
        open_ = false;
    }

    HistoryStore& store_;
    LogReadResult& result_;
    HistoryStore::SessionHandle session_;
    bool open_ = false;
    std::int64_t lastTime_ = -1;
};

std::string Plural(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

namespace {

// The rest of a prefix after its date: " <time>) " or ") ".
std::optional<PrefixedLine> ParseAfterDate(Cursor& in, const LocaleTimeFormat& format, PrefixedLine out) {
    // Exactly midnight is written without the time.
    if (in.Char(' ')) {
        if (!ParseTime(in, format, out.time)) return std::nullopt;
    } else {
        out.time.hour = out.time.minute = out.time.second = out.time.millisecond = 0;
    }
    if (!in.Literal(") ")) return std::nullopt;
    out.text = in.Rest();
    return out;
}

std::optional<PrefixedLine> ParsePrefix(std::string_view line, const LocaleTimeFormat& format,
                                        const std::vector<DateStep>& date, std::size_t* dateEnd = nullptr) {
    Cursor in(line);
    if (!in.Char('(')) return std::nullopt;
    PrefixedLine out;
    if (!ParseDate(in, date, out.time)) return std::nullopt;
    if (dateEnd != nullptr) *dateEnd = in.Pos();
    return ParseAfterDate(in, format, out);
}

// Reads the prefixes of one stream of lines: a line that starts with the same "(<date>" as the
// last one read skips the date.
class PrefixReader {
public:
    explicit PrefixReader(const LocaleTimeFormat& format) : format_(format), steps_(CompileDate(format)) {}

    std::optional<PrefixedLine> Read(std::string_view line) {
        const std::size_t n = lastDate_.size();
        if (n > 0 && line.size() > n && (line[n] == ' ' || line[n] == ')') && line.compare(0, n, lastDate_) == 0) {
            Cursor in(line.substr(n));
            PrefixedLine out;
            out.time = lastTime_;
            return ParseAfterDate(in, format_, out);
        }
        std::size_t dateEnd = 0;
        auto parsed = ParsePrefix(line, format_, steps_, &dateEnd);
        if (parsed) {
            lastDate_.assign(line.substr(0, dateEnd));
            lastTime_ = parsed->time;
        }
        return parsed;
    }

private:
    const LocaleTimeFormat& format_;
    std::vector<DateStep> steps_;
    std::string lastDate_;
    LocalDateTime lastTime_;
};

}  // namespace

std::optional<PrefixedLine> ParseLogPrefix(std::string_view line, const LocaleTimeFormat& format) {
    return ParsePrefix(line, format, CompileDate(format));
}

std::string DescribeLogDateFormat(const LocaleTimeFormat& format) {
    std::string date;
    for (char c : format.shortDatePattern) {
        if (c == '/')
            date += format.dateSeparator;
        else if (c != '"' && c != '\'')
            date += c;
    }
    std::string time = format.hourLeadingZero ? "hh" : "h";
    time += format.timeSeparator + "mm" + format.timeSeparator + "ss";
    if (format.twelveHour) {
        const std::string designators = format.amDesignator + "/" + format.pmDesignator;
        time = format.designatorFirst ? designators + " " + time : time + " " + designators;
    }
    const std::string example = FormatLogDateTime(LocalDateTime{2009, 3, 7, 14, 5, 9, 0}, format);
    return date + " " + time + " (like " + example + ")";
}

std::int64_t LocalToUnixMs(const LocalDateTime& t, std::optional<std::int64_t> notBefore) {
    const std::vector<std::int64_t> readings = Readings(t);
    if (readings.empty()) {
        // A time the clock skipped (spring forward): read it with the offset before the change.
        std::tm tm{};
        tm.tm_year = t.year - 1900;
        tm.tm_mon = t.month - 1;
        tm.tm_mday = t.day;
        tm.tm_hour = t.hour;
        tm.tm_min = t.minute;
        tm.tm_sec = t.second;
        tm.tm_isdst = -1;
        return static_cast<std::int64_t>(::mktime(&tm)) * 1000 + t.millisecond;
    }
    if (notBefore) {
        for (std::int64_t r : readings) {
            if (r >= *notBefore) return r;
        }
        return readings.back();
    }
    return readings.front();
}

LogReadResult ReadLogFiles(const std::vector<std::string>& paths, HistoryStore& store, const LogReadOptions& options) {
    LogReadResult result;
    std::vector<LogFile> files;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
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

    Rebuilder rebuild(store, result);
    LocalClock clock;
    PrefixReader prefixes(options.format);
    LineClassifier classifier;
    std::optional<std::int64_t> previous;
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

        std::uint64_t foreign = 0, firstForeign = 0;
        std::uint64_t badDates = 0, firstBadDate = 0;
        std::string badDateText;
        Rebuilder::Expect expect = Rebuilder::Expect::Nothing;
        std::uint64_t lineNumber = 0;
        std::string_view line;
        while (!source.Ended()) {
            const long got = source.Fill(file.path, error);
            if (got < 0) {
                result.errors.push_back(error);
                break;
            }
            done += static_cast<std::uint64_t>(got);
            if (!keepGoing()) {
                result.cancelled = true;
                break;
            }
            while (source.Next(line)) {
                ++lineNumber;
                if (auto piece = prefixes.Read(line)) {
                    const LineFacts facts = classifier.Classify(piece->text);
                    if (facts.kind == LineKind::Foreign) {
                        if (foreign++ == 0) firstForeign = lineNumber;
                        expect = Rebuilder::Expect::Nothing;
                        continue;
                    }
                    const std::int64_t t = clock.ToUnixMs(piece->time, previous);
                    previous = t;
                    expect = rebuild.Piece(facts, t);
                    continue;
                }
                // A continuation of the piece before it, when it is the one that piece leads to.
                if (expect == Rebuilder::Expect::BlankLine && line.empty()) {
                    expect = Rebuilder::Expect::Nothing;
                    continue;
                }
                if (expect == Rebuilder::Expect::StatisticsFor && line.starts_with(kStatisticsFor) &&
                    line.ends_with(':')) {
                    expect = Rebuilder::Expect::Nothing;
                    continue;
                }
                expect = Rebuilder::Expect::Nothing;
                // A Kestrun line behind a date in another format is a date problem, not a foreign line.
                if (line.starts_with('(')) {
                    const std::size_t close = line.find(") ");
                    const LineKind kind = close != std::string_view::npos && close < 80
                                              ? Classify(line.substr(close + 2)).kind
                                              : LineKind::Foreign;
                    if (kind != LineKind::Foreign) {
                        if (badDates++ == 0) {
                            firstBadDate = lineNumber;
                            badDateText = std::string(line.substr(1, close - 1));
                        }
                        if (kind == LineKind::Header) expect = Rebuilder::Expect::BlankLine;
                        if (kind == LineKind::StatisticsHead) expect = Rebuilder::Expect::StatisticsFor;
                        continue;
                    }
                }
                if (foreign++ == 0) firstForeign = lineNumber;
            }
        }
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
    rebuild.Finish();
    if (!result.cancelled && options.progress) options.progress(done, total);
    return result;
}

}  // namespace kestrun::history
