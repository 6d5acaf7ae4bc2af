#pragma once

// One ping session: the worker body thPingExecute (its line texts and statistics are in
// SessionLines.h). The body reaches its owner only through a SessionLink, which the owner can cut
// at any moment (HardStop); from then on nothing the body does lands anywhere.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/EchoService.h"
#include "engine/Ipv4.h"
#include "engine/Resolver.h"
#include "engine/SessionEvents.h"
#include "engine/SessionLines.h"
#include "engine/SessionPort.h"
#include "engine/Waker.h"
#include "engine/WorkerTicket.h"

namespace kestrun {

// ---- The link to the owner ---------------------------------------------------------------------

// Thrown inside the worker when its link has been cut; unwinds the body without any effect.
struct WorkerAbandoned {};

// Everything the worker may touch of its owner goes through here, under one mutex. Cut() takes
// the same mutex, so once it has returned the worker is not inside any owner call and will never
// enter one again: the owner (and the shared atomics) may then be destroyed while the worker is
// still blocked somewhere (a look-up) without the worker ever touching them.
class SessionLink {
public:
    SessionLink(SessionOwner& owner, SessionShared& shared, WorkerTicketPtr ticket);

    void AddPingLine(const std::string& line);
    void LogPingLine(const std::string& line);  // lets the owner's exception through
    void Post(Effect effect);
    void Report(const SessionEvent& event);
    bool PingStop();
    bool PingChecked();
    bool LogChecked();
    std::int32_t CountSent();  // PingSent := PingSent + 1; gives the new value
    std::int32_t Sent();

    // Marks the blocking look-up; throws WorkerAbandoned when already cut.
    void EnterLookup();
    void LeaveLookup();

    // Owner's thread. Ends the ticket and forgets the owner. Gives true when the worker was inside
    // the look-up at that moment (its thread cannot be woken and may block for a long time).
    bool Cut();
    bool IsCut();

    const WorkerTicketPtr& Ticket() const { return ticket_; }

private:
    // Every call of the worker into its owner: runs `forward` under the mutex and gives what it
    // gives, or throws WorkerAbandoned without running it when the link has been cut.
    template <class Forward>
    auto WhileLinked(Forward&& forward);

    std::mutex mutex_;
    SessionOwner* owner_;
    SessionShared* shared_;
    WorkerTicketPtr ticket_;
    bool inLookup_ = false;
};

// ---- The worker ----------------------------------------------------------------------------------

// How a worker paces itself; the thread component hands the same options to each of its workers.
struct WorkerOptions {
    // How long one second of the delay between requests lasts. Only tests change it.
    std::chrono::milliseconds delayUnit{1000};
    // Called on the worker as each delay between requests begins. Only tests set it.
    std::function<void()> onDelay;
};

// What one session's worker uses. Co-owned by the worker thread, so a thread abandoned inside a
// look-up keeps all of it alive by itself.
struct SessionWork {
    SessionWork(SessionOwner& owner, SessionShared& shared, SessionSettings settingsSnapshot,
                std::shared_ptr<HostResolver> hostResolver, std::shared_ptr<EchoServiceFactory> factory,
                WorkerOptions workerOptions)
        : settings(std::move(settingsSnapshot)),
          link(owner, shared, WorkerTicket::Make()),
          resolver(std::move(hostResolver)),
          echoFactory(std::move(factory)),
          options(std::move(workerOptions)) {}

    SessionSettings settings;
    SessionLink link;
    Waker waker;
    std::shared_ptr<HostResolver> resolver;
    std::shared_ptr<EchoServiceFactory> echoFactory;
    WorkerOptions options;
};

// How the body ended, which tells the thread component whether the end handler follows.
enum class SessionEnd {
    EndHandler,  // returned normally or by an error: Terminate follows
    Retry,       // failed look-up: ScheduleRetry has ended the worker, no end handler
    Abandoned,   // the link was cut: nothing more of this worker may land
};

constexpr std::chrono::milliseconds EchoTimeout{3000};

// The worker body. Never throws.
SessionEnd thPingExecute(SessionWork& work);

}  // namespace kestrun
