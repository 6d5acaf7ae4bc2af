#pragma once

// The log side of the window: the current log file FLogFile, the count of pieces since the last
// renewal FLogLineCount, the stamp of the first piece since start-up or the last renewal by time
// FLogStartAge, and the limit by count FLogLimit.
//
// Threads: LogPingLine runs on the session worker; the setters, RenewLogFile and tmLogFileTimer run
// on the UI thread. Every step of one LogPingLine and of one timer tick runs under one mutex, held
// only for file operations on one small file and never while waiting for the other thread; an
// exception out of a write leaves it released (lock_guard) and the file closed (TLogFile).
//
// How the window uses it:
//  - start-up: construct with the log directory, the clock and the locale; the current file has the
//    start-up name "Log" + day number + ".txt", FLogLineCount and FLogStartAge are 0. Then call
//    SetLimitOptions and SetLogLimit with the controls' values (and again whenever ckLogLimit,
//    rbLogfilelines or edLogFileLimit change, on the UI thread).
//  - every second: tmLogFileTimer(ckPing, ckLog); the limit options are the ones set last.
//  - the session calls LogPingLine for every transcript line while ckLog is checked.
//  - shutdown: stop calling tmLogFileTimer, end the worker, then destroy the object (writes nothing).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "log/FileAge.h"
#include "log/LogDateTime.h"
#include "log/TLog.h"

namespace kestrun {

// A piece of a log file is PieceOpen + date-time + PieceClose + transcript line. The log reader
// (history/LogPrefix.cpp, history/LogReader.cpp) takes a piece apart by the same two.
inline constexpr char PieceOpen = '(';
inline constexpr std::string_view PieceClose = ") ";

// "Log" + day number of t + ".txt" (Log39879.txt for 7 March 2009).
std::string StartupLogFileName(const LocalDateTime& t);
// "Log" + DateTimeDigits(t) + ".txt".
std::string RenewedLogFileName(const LocalDateTime& t);

class PingLog {
public:
    // `directory` is where log files go (the shell chooses it); `clock` must outlive this object.
    PingLog(std::filesystem::path directory, LogClock& clock, LocaleTimeFormat locale);
    PingLog(const PingLog&) = delete;
    PingLog& operator=(const PingLog&) = delete;
    ~PingLog();

    // Worker thread. Under the log lock: nothing at all when `current` is false (the piece of an
    // ended worker is dropped); otherwise write "(" + date-time + ") " + line to FLogFile, take
    // FLogStartAge from the file if it is 0, count the piece and, when the limit by count is on and
    // reached, RenewLogFile. Throws EFOpenError / EFCreateError / EWriteError when the write fails;
    // the piece is then neither counted nor stamped.
    void LogPingLine(const std::string& line, const std::atomic<bool>& current);

    // Replaces FLogFile by a fresh one named "Log" + DateTimeDigits(now) + ".txt" and sets
    // FLogLineCount to 0. No file is touched; the next piece creates or continues it.
    void RenewLogFile();

    // UI thread, once a second, with ckPing and ckLog. Acts only when both are checked and the
    // limit is on and by time (ckLogLimit checked, rbLogfilelines not): renews the file when the
    // span from FLogStartAge to the current file's stamp reaches FLogLimit seconds, then clears
    // FLogStartAge. Writes nothing.
    void tmLogFileTimer(bool pingOn, bool logOn);

    // UI thread: ckLogLimit and rbLogfilelines (rbTime is its opposite). This object is their one
    // holder beside the controls: the limit by count and the timer both read them here.
    void SetLimitOptions(bool limitOn, bool byLines);
    // UI thread: FLogLimit, the rounded value of edLogFileLimit, for the limit by count and by time.
    void SetLogLimit(std::int32_t limit);

    // Snapshots for the window and tests.
    std::string CurrentFileName() const;
    std::int32_t LogLineCount() const;
    FileAgeStamp LogStartAge() const;
    std::int32_t LogLimit() const;

private:
    void RenewLogFileLocked();

    const std::filesystem::path directory_;
    LogClock& clock_;

    mutable std::mutex mutex_;
    LocaleTimeFormat locale_;
    bool limitOn_ = false;  // ckLogLimit
    bool byLines_ = false;  // rbLogfilelines
    std::unique_ptr<TLogFile> FLogFile;
    std::int32_t FLogLimit = 0;
    std::int32_t FLogLineCount = 0;
    FileAgeStamp FLogStartAge = 0;
};

}  // namespace kestrun
