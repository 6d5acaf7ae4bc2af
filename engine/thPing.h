#pragma once

// thPing: the thread component that runs one ping session at a time. Qt-free: the owner carries
// posted effects to its own thread and hands each one back through Deliver.
//
// All member functions are for the owner's thread only.

#include <memory>
#include <optional>
#include <thread>

#include "engine/EchoService.h"
#include "engine/PingSession.h"
#include "engine/Resolver.h"
#include "engine/SessionPort.h"

namespace kestrun {

class thPing {
public:
    // The resolver and the factory must outlive every look-up still running on an abandoned
    // worker; SystemResolver keeps no state, so a member of the owner is fine. Where that cannot
    // be promised, use the shared_ptr form, which lets the workers co-own them.
    thPing(SessionOwner& owner, SessionShared& shared, HostResolver& resolver, EchoServiceFactory& echoFactory,
           WorkerOptions options = {});
    thPing(SessionOwner& owner, SessionShared& shared, std::shared_ptr<HostResolver> resolver,
           std::shared_ptr<EchoServiceFactory> echoFactory, WorkerOptions options = {});
    ~thPing();  // hard-stops; never waits for a look-up

    thPing(const thPing&) = delete;
    thPing& operator=(const thPing&) = delete;

    // Ends a worker that still runs exactly as HardStop does, then sets a fresh worker going on
    // thPingExecute with this snapshot and returns without waiting for it. Throws
    // std::system_error when no eventfd or thread can be made (nothing is then running).
    void Start(const SessionSettings& settings);

    // Ends the worker at once: its ticket ends (so every sink and Deliver drops what it hands
    // out from now on) and its waits are woken. No end handler. Returns once the worker's thread
    // has finished, except when it is blocked in a look-up: that thread is left to finish in the
    // background and touches nothing but what it co-owns. Nothing running: does nothing.
    void HardStop();

    // From Start until the end handler (Terminate) has been applied, or until the retry of a
    // failed look-up has been armed (the worker ended itself), or HardStop.
    bool Running() const { return worker_.has_value() && running_; }

    // For every effect the owner took from PostEffect: dropped when its ticket has ended, else
    // passed to the owner's ApplyEffect.
    void Deliver(const WorkerTicketPtr& ticket, const Effect& effect);

    // The current worker's ticket, or null.
    WorkerTicketPtr CurrentTicket() const;

private:
    struct Worker {
        std::shared_ptr<SessionWork> work;
        std::thread thread;
    };

    SessionOwner& owner_;
    SessionShared& shared_;
    std::shared_ptr<HostResolver> resolver_;
    std::shared_ptr<EchoServiceFactory> echoFactory_;
    WorkerOptions options_;
    std::optional<Worker> worker_;
    bool running_ = false;
};

}  // namespace kestrun
