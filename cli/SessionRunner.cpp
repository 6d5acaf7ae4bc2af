// The session runner of kestrun-cli: it owns the session the way the window does (a transcript
// that prints each line and keeps only the last, the shared state, the retry timer) and drains an event queue on the
// main thread, where each effect goes through thPing::Deliver and each session event through its ticket. Signals come
// through a thread of their own; the output is watched for a reader that has gone.

#include "cli/SessionRunner.h"

#include "cli/CliTranscript.h"
#include "cli/LiveFormat.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "settings/DataDirs.h"
#include "log/PingLog.h"
#include "common/SystemText.h"
#include "engine/EchoService.h"
#include "engine/IcmpEcho.h"
#include "engine/PingSession.h"
#include "engine/Resolver.h"
#include "engine/RetryTimer.h"
#include "engine/SessionEvents.h"
#include "history/SessionRecorder.h"
#include "engine/SessionPort.h"
#include "engine/thPing.h"

namespace kestrun {
namespace {

// ---- Events for the main thread -----------------------------------------------------------------------

struct Event {
    WorkerTicketPtr ticket;  // null for a signal
    Effect effect{EffectKind::Refresh};
    int signal = 0;
    std::optional<SessionEvent> report;  // a session event rather than an effect
    int writeError = 0;                  // the transcript could not be written: its errno
};

// Ends the program as a write into a pipe without a reader does by default: by SIGPIPE, quietly.
[[noreturn]] void EndByBrokenPipe() {
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_UNBLOCK, &pipeOnly, nullptr);
    ::raise(SIGPIPE);
    _exit(128 + SIGPIPE);  // not reached
}

// The reader of the output can go away while the session waits out a long delay with nothing to
// write. The kernel reports that at once (POLLERR on a pipe whose reader has gone, POLLHUP on a
// socket or terminal that hung up), so the program ends then, as the next write would have ended
// it. A file or device never reports either, and the thread just waits. Left blocked at exit.
void StartOutputWatch() {
    std::thread([] {
        pollfd output{STDOUT_FILENO, 0, 0};
        for (;;) {
            const int ready = ::poll(&output, 1, -1);
            if (ready < 0 && errno == EINTR) continue;
            if (ready > 0 && (output.revents & (POLLERR | POLLHUP)) != 0) EndByBrokenPipe();
            return;  // no output descriptor (POLLNVAL) or poll itself failed: writes tell the rest
        }
    }).detach();
}

// Effects from the worker and signals from the signal thread, in arrival order.
class EventQueue {
public:
    void Push(Event event) {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(event));
        }
        arrived_.notify_one();
    }

    // Waits for events, or until `deadline` when one is given.
    std::deque<Event> Wait(std::optional<std::chrono::steady_clock::time_point> deadline) {
        std::unique_lock lock(mutex_);
        const auto ready = [&] { return !events_.empty(); };
        if (deadline) {
            arrived_.wait_until(lock, *deadline, ready);
        } else {
            arrived_.wait(lock, ready);
        }
        std::deque<Event> taken;
        taken.swap(events_);
        return taken;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Event> events_;
};

// Records why the echo service could not be opened, so that the end can tell it apart.
class RecordingEchoFactory final : public EchoServiceFactory {
public:
    std::unique_ptr<EchoService> Open(const Waker& waker, IpAddress::Family family, int& error) override {
        auto service = inner_.Open(waker, family, error);
        if (!service) {
            openFamily_.store(family);
            openError_.store(error != 0 ? error : EIO);
        }
        return service;
    }
    int OpenError() const { return openError_.load(); }
    IpAddress::Family OpenFamily() const { return openFamily_.load(); }  // of the service refused

private:
    IcmpEchoFactory inner_;
    std::atomic<IpAddress::Family> openFamily_{IpAddress::Family::V4};
    std::atomic<int> openError_{0};
};

// ---- The owner ------------------------------------------------------------------------------------------

class CliSession final : public SessionOwner {
public:
    CliSession(const CliOptions& options, std::shared_ptr<EventQueue> events)
        : options_(options),
          events_(std::move(events)),
          transcript_(options.format ? nullptr : stdout),  // with --format: records instead
          echoFactory_(std::make_shared<RecordingEchoFactory>()),
          worker_(*this, shared_,
                  std::make_shared<SystemResolver>(options.ipv4Only   ? AddressChoice::V4Only
                                                   : options.ipv6Only ? AddressChoice::V6Only
                                                                      : AddressChoice::Any),
                  echoFactory_) {
        if (options_.log) {
            // As the window does: the start-up name in the log directory, the limit as the controls
            // would set it, and the sink that the session calls while logging is on.
            pingLog_ = std::make_unique<PingLog>(dataDirectory(DataKind::Logs), logClock_,
                                                 LocaleTimeFormat::FromCurrentLocale());
            pingLog_->SetLimitOptions(options_.logLimit.has_value(), options_.logLimitByLines);
            pingLog_->SetLogLimit(options_.logLimit.value_or(0));
            log_ = [this](const std::string& line, const std::atomic<bool>& current) {
                pingLog_->LogPingLine(line, current);
            };
        }
        if (options_.format) live_.emplace(*options_.format, options_.threshold, stdout, stderr);
        if (options_.historyDir) {
            std::vector<std::string> messages;
            history_ = std::make_unique<history::HistoryFiles>(*options_.historyDir, history::HistoryFiles::Options{},
                                                               messages);
            for (const std::string& m : messages) std::fprintf(stderr, "kestrun-cli: %s\n", m.c_str());
            if (!history_->ReadOnly()) historyRecorder_.emplace(*history_);
        }
    }

    // Runs sessions until the end; gives the exit status.
    int Run() {
        if (live_) live_->Begin();
        if (!LiveWriteFailed()) StartSession();
        while (!exitStatus_) {
            for (Event& event : events_->Wait(NextDeadline())) {
                if (event.writeError != 0) {
                    OnWriteFailed(event.writeError);
                } else if (event.report) {
                    if (event.ticket->Current()) OnSessionEvent(*event.report);
                } else if (event.ticket) {
                    worker_.Deliver(event.ticket, event.effect);
                } else {
                    OnSignal(event.signal);
                }
                if (exitStatus_) break;
            }
            // TimerPingTimer: disarm, then tick "Ping" unless it is ticked already.
            if (!exitStatus_ && retryTimer_.FireIfDue() && !shared_.pingChecked) StartSession();
            if (!exitStatus_) LogTimerIfDue();
        }
        // After a failed write nothing more is written, the summary neither.
        if (live_ && live_->WriteError() == 0) {
            live_->Finish();
            LiveWriteFailed();
        }
        return *exitStatus_;
    }

    // Worker thread. Printed at once, under the same lock that drops an ended worker's line; only
    // the last line is kept.
    void AddPingLine(const std::string& line, const std::atomic<bool>& current) override {
        std::lock_guard lock(outputMutex_);
        if (!current.load()) return;
        const int error = transcript_.Add(line);
        if (error == 0) return;
        if (error == EPIPE) EndByBrokenPipe();  // the reader has gone (SIGPIPE was ignored or blocked)
        // Nothing more is written; the main thread ends the program with the reason.
        events_->Push(Event{nullptr, Effect{EffectKind::Refresh}, 0, std::nullopt, error});
    }

    // Worker thread. The log sink: logging options plug in here by setting log_ and turning
    // SessionSettings::log on; until then the session never calls this.
    void LogPingLine(const std::string& line, const std::atomic<bool>& current) override {
        if (log_) log_(line, current);
    }

    void PostEffect(WorkerTicketPtr ticket, Effect effect) override {
        events_->Push(Event{std::move(ticket), effect, 0, std::nullopt, 0});
    }

    void PostSessionEvent(const WorkerTicketPtr& ticket, const SessionEvent& report) override {
        if (ticket->Current()) events_->Push(Event{ticket, Effect{EffectKind::Refresh}, 0, report, 0});
    }

    // Main thread.
    void ApplyEffect(const Effect& effect) override {
        switch (effect.kind) {
            case EffectKind::SelectHost:  // no host list here
            case EffectKind::Refresh:     // lines are printed as they come
                break;
            case EffectKind::UncheckPing: Stop(); break;
            case EffectKind::ArmRetry:
                if (options_.retrySeconds && !stopRequested_) {
                    retryTimer_.Arm(effect.value);
                } else {
                    Finish();
                }
                break;
            case EffectKind::Terminate: OnSessionEnd(); break;
        }
    }

private:
    // Main thread: an event of the current session.
    void OnSessionEvent(const SessionEvent& report) {
        if (historyRecorder_) historyRecorder_->Record(report);
        if (live_) {
            live_->OnEvent(report);
            if (LiveWriteFailed()) return;
        }
        if (const auto* request = std::get_if<RequestDone>(&report)) {
            if (request->outcome == RequestOutcome::Reply) ++replies_;
        } else if (std::holds_alternative<LookupFailed>(report)) {
            lastNotFound_ = true;  // the retry (or the end) follows as ArmRetry
        }
    }

    // The start of ckPingClick.
    void StartSession() {
        SessionSettings settings;
        settings.pingHost = options_.host;
        settings.pingTotal = options_.count;
        settings.limited = !options_.forever;
        settings.delaySeconds = options_.delaySeconds;
        settings.retrySeconds = options_.retrySeconds.value_or(1);
        settings.log = options_.log;
        shared_.pingChecked = true;
        shared_.pingSent = 0;
        shared_.pingStop = false;
        {
            std::lock_guard lock(outputMutex_);
            transcript_.Clear();
        }
        lastNotFound_ = false;
        worker_.Start(settings);
    }

    // The one-second log timer tmLogFile, running only for the limit by time.
    bool LogTimerOn() const { return pingLog_ && options_.logLimit && !options_.logLimitByLines; }

    std::optional<std::chrono::steady_clock::time_point> NextDeadline() const {
        auto deadline = retryTimer_.Deadline();
        if (LogTimerOn() && (!deadline || nextLogTick_ < *deadline)) deadline = nextLogTick_;
        return deadline;
    }

    void LogTimerIfDue() {
        if (!LogTimerOn()) return;
        const auto now = std::chrono::steady_clock::now();
        if (now < nextLogTick_) return;
        nextLogTick_ = now + std::chrono::seconds(1);
        pingLog_->tmLogFileTimer(shared_.pingChecked, true);
    }

    // The stop of ckPingClick.
    void Stop() {
        shared_.pingChecked = false;
        shared_.pingStop = true;
    }

    // The transcript could not be written (a full disk, a device error): end at once, before the
    // delay, with the reason; this status wins over every other.
    void OnWriteFailed(int error, const char* what = "the transcript") {
        std::fprintf(stderr, "kestrun-cli: cannot write %s: %s\n", what, SystemErrorText(error).c_str());
        exitStatus_ = ExitIoError;
    }

    // With --format: a failed write of the records ends the run as one of the transcript does
    // (a reader that has gone by SIGPIPE, anything else at once with the reason and 74). Gives
    // whether the run is ending.
    bool LiveWriteFailed() {
        const int error = live_ ? live_->WriteError() : 0;
        if (error == 0) return false;
        if (error == EPIPE) EndByBrokenPipe();
        if (!exitStatus_ || *exitStatus_ != ExitIoError) OnWriteFailed(error, "the records");
        return true;
    }

    void OnSignal(int signal) {
        if (stopRequested_) {
            // Second signal: end at once; the destructor of the worker component hard-stops.
            exitStatus_ = 128 + signal;
            return;
        }
        stopRequested_ = true;
        retryTimer_.Disarm();
        if (worker_.Running()) {
            Stop();  // the statistics follow by the session's rules
        } else {
            Finish();
        }
    }

    void OnSessionEnd() {
        if (shared_.pingChecked) {
            // Ended without switching pinging off (stalled): the echo service could not be opened,
            // or an error ended the session. The last transcript line says why.
            if (const int error = echoFactory_->OpenError(); error != 0) {
                std::fprintf(stderr, "kestrun-cli: %s\n", EchoOpenErrorText(error, echoFactory_->OpenFamily()).c_str());
                exitStatus_ = ExitNoEchoService;
                return;
            }
            std::optional<std::string> lastLine;
            {
                std::lock_guard lock(outputMutex_);
                if (transcript_.Count() > 0) lastLine = transcript_.LastLine();
            }
            if (lastLine) std::fprintf(stderr, "kestrun-cli: %s\n", lastLine->c_str());
        }
        Finish();
    }

    void Finish() {
        if (replies_ > 0) {
            exitStatus_ = ExitReplied;
        } else if (lastNotFound_) {
            exitStatus_ = ExitNotFound;
        } else {
            exitStatus_ = ExitNoReply;
        }
    }

    const CliOptions options_;
    std::shared_ptr<EventQueue> events_;
    SessionShared shared_;
    std::mutex outputMutex_;
    CliTranscript transcript_;  // under outputMutex_
    std::function<void(const std::string&, const std::atomic<bool>&)> log_;
    SystemLogClock logClock_;
    std::unique_ptr<PingLog> pingLog_;  // before worker_: alive until the worker has been ended
    std::chrono::steady_clock::time_point nextLogTick_ = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    std::shared_ptr<RecordingEchoFactory> echoFactory_;
    RetryTimer retryTimer_;
    std::int64_t replies_ = 0;
    bool lastNotFound_ = false;
    bool stopRequested_ = false;
    std::optional<int> exitStatus_;
    std::optional<LiveOutput> live_;
    std::unique_ptr<history::HistoryFiles> history_;  // written out and synced when the run ends
    std::optional<history::FileSessionRecorder> historyRecorder_;
    thPing worker_;  // last: destroyed (hard-stopped) first, while everything it reaches is alive
};

// Signals are taken by one thread with sigwait and handed to the main loop as events, so no
// handler runs in the middle of anything. The thread co-owns the queue and is left blocked at exit.
void StartSignalThread(const sigset_t& signals, std::shared_ptr<EventQueue> events) {
    std::thread([signals, events] {
        for (;;) {
            int signal = 0;
            if (sigwait(&signals, &signal) == 0)
                events->Push(Event{nullptr, Effect{EffectKind::Refresh}, signal, std::nullopt, 0});
        }
    }).detach();
}

}  // namespace

// Opens /dev/null on each of descriptors 0 to 2 that the caller left closed, so that no socket or
// eventfd of ours takes its number and receives the transcript or the messages. Gives whether the
// output was among them.
bool FillClosedStandardDescriptors() {
    bool outputClosed = false;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (fd == STDOUT_FILENO) outputClosed = true;
        // The lowest free number is this one: the ones below it are open by now.
        const int opened = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (opened >= 0 && opened != fd) ::close(opened);
        if (opened == fd) ::fcntl(fd, F_SETFD, 0);
    }
    return outputClosed;
}

int RunPingSessions(const CliOptions& options) {
    // The log's date-time text follows the user's LC_TIME; nothing else depends on the locale.
    std::setlocale(LC_TIME, "");

    // Blocked before any thread exists, so every thread inherits the mask and only sigwait sees them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Output into a pipe whose reader has gone ends the program quietly, as console tools end:
    // by the default action of SIGPIPE (set here, whatever the parent left), or at once by the
    // watch when no write is due.
    ::signal(SIGPIPE, SIG_DFL);
    StartOutputWatch();

    auto events = std::make_shared<EventQueue>();
    StartSignalThread(signals, events);
    try {
        CliSession session(options, events);
        return session.Run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kestrun-cli: %s\n", e.what());
        return ExitSoftware;
    }
}

}  // namespace kestrun
