#include "log/PingLog.h"

#include <utility>

namespace kestrun {

std::string StartupLogFileName(const LocalDateTime& t) { return "Log" + std::to_string(DayNumber(t)) + ".txt"; }

std::string RenewedLogFileName(const LocalDateTime& t) { return "Log" + DateTimeDigits(t) + ".txt"; }

PingLog::PingLog(std::filesystem::path directory, LogClock& clock, LocaleTimeFormat locale)
    : directory_(std::move(directory)), clock_(clock), locale_(std::move(locale)) {
    FLogFile = std::make_unique<TLogFile>();
    FLogFile->SetFileName((directory_ / StartupLogFileName(clock_.Now())).string());
}

// Releasing the log object writes nothing: every piece is complete on disk once written.
PingLog::~PingLog() = default;

void PingLog::LogPingLine(const std::string& line, const std::atomic<bool>& current) {
    std::lock_guard lock(mutex_);
    // Checked under the lock: once the worker's ticket has ended (HardStop), nothing it still hands
    // in can land, even if it was already on its way here.
    if (!current.load(std::memory_order_acquire)) return;

    // Appended step by step: the same text as "(" + date-time + ") " + line, without the chained
    // operator+ that GCC 12 warns about falsely (-Wrestrict) when optimising.
    const std::string dateTime = FormatLogDateTime(clock_.Now(), locale_);
    std::string piece;
    piece.reserve(1 + dateTime.size() + PieceClose.size() + line.size());
    piece.append(1, PieceOpen).append(dateTime).append(PieceClose).append(line);
    FLogFile->AddLog(piece);  // a failure leaves here: not stamped, not counted

    // Read after the write, so the stamp is that of the piece just written.
    if (FLogStartAge == 0) {
        if (auto age = FileAge(FLogFile->FileName())) FLogStartAge = *age;
    }
    ++FLogLineCount;
    // The piece that reaches the limit stays in the old file; FLogStartAge is left as it is.
    if (limitOn_ && byLines_ && FLogLineCount >= FLogLimit) RenewLogFileLocked();
}

void PingLog::RenewLogFile() {
    std::lock_guard lock(mutex_);
    RenewLogFileLocked();
}

void PingLog::RenewLogFileLocked() {
    FLogFile.reset();
    FLogFile = std::make_unique<TLogFile>();
    FLogFile->SetFileName((directory_ / RenewedLogFileName(clock_.Now())).string());
    FLogLineCount = 0;
}

void PingLog::tmLogFileTimer(bool pingOn, bool logOn) {
    if (!pingOn || !logOn) return;

    std::lock_guard lock(mutex_);
    if (!limitOn_ || byLines_) return;
    // The span runs between two file stamps, never to the present: a file that gets no piece is
    // never renewed, however long it waits.
    const std::optional<FileAgeStamp> age = FileAge(FLogFile->FileName());
    if (!age) return;
    if (FLogStartAge == 0) return;
    const std::int64_t span = ElapsedSeconds(FileAgeToDateTime(FLogStartAge), FileAgeToDateTime(*age));
    if (span < static_cast<std::int64_t>(FLogLimit)) return;
    FLogStartAge = 0;
    RenewLogFileLocked();
}

void PingLog::SetLimitOptions(bool limitOn, bool byLines) {
    std::lock_guard lock(mutex_);
    limitOn_ = limitOn;
    byLines_ = byLines;
}

void PingLog::SetLogLimit(std::int32_t limit) {
    std::lock_guard lock(mutex_);
    FLogLimit = limit;
}

std::string PingLog::CurrentFileName() const {
    std::lock_guard lock(mutex_);
    return FLogFile->FileName();
}

std::int32_t PingLog::LogLineCount() const {
    std::lock_guard lock(mutex_);
    return FLogLineCount;
}

FileAgeStamp PingLog::LogStartAge() const {
    std::lock_guard lock(mutex_);
    return FLogStartAge;
}

std::int32_t PingLog::LogLimit() const {
    std::lock_guard lock(mutex_);
    return FLogLimit;
}

}  // namespace kestrun
