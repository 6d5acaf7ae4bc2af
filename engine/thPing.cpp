#include "engine/thPing.h"

#include <utility>

namespace kestrun {

namespace {

// A shared_ptr that does not own: for collaborators the caller keeps alive itself.
template <class T>
std::shared_ptr<T> Borrowed(T& object) {
    return std::shared_ptr<T>(&object, [](T*) {});
}

// The worker thread's whole life. It holds its own reference to the work, so it never needs
// thPing or the owner beyond what the link lets through.
void RunWorker(std::shared_ptr<SessionWork> work) {
    if (thPingExecute(*work) != SessionEnd::EndHandler) return;
    try {
        work->link.Post({EffectKind::Terminate});
    } catch (...) {
        // Cut after the body returned: the end handler must not run.
    }
}

}  // namespace

thPing::thPing(SessionOwner& owner, SessionShared& shared, HostResolver& resolver, EchoServiceFactory& echoFactory,
               WorkerOptions options)
    : thPing(owner, shared, Borrowed(resolver), Borrowed(echoFactory), std::move(options)) {}

thPing::thPing(SessionOwner& owner, SessionShared& shared, std::shared_ptr<HostResolver> resolver,
               std::shared_ptr<EchoServiceFactory> echoFactory, WorkerOptions options)
    : owner_(owner),
      shared_(shared),
      resolver_(std::move(resolver)),
      echoFactory_(std::move(echoFactory)),
      options_(std::move(options)) {}

thPing::~thPing() { HardStop(); }

void thPing::Start(const SessionSettings& settings) {
    HardStop();
    shared_.logChecked.store(settings.log);
    auto work = std::make_shared<SessionWork>(owner_, shared_, settings, resolver_, echoFactory_, options_);
    std::thread thread(RunWorker, work);
    worker_.emplace(Worker{std::move(work), std::move(thread)});
    running_ = true;
}

void thPing::HardStop() {
    if (!worker_) return;
    running_ = false;
    // Cut first, then wake: once Cut has returned the worker is inside no owner call and will
    // enter none, so whatever the woken wait returns can land nowhere.
    const bool inLookup = worker_->work->link.Cut();
    worker_->work->waker.Signal();
    if (inLookup) {
        // A look-up cannot be woken. The thread co-owns its work and reaches nothing else, so it
        // may finish whenever the name service answers.
        worker_->thread.detach();
    } else {
        // Every other wait polls the waker, so this returns promptly.
        worker_->thread.join();
    }
    worker_.reset();
}

void thPing::Deliver(const WorkerTicketPtr& ticket, const Effect& effect) {
    if (!ticket || !ticket->Current()) return;
    owner_.ApplyEffect(effect);
    // Terminate is the last effect of a worker that ran its end handler, ArmRetry the last of
    // one that ended itself after a failed look-up.
    if (effect.kind == EffectKind::Terminate || effect.kind == EffectKind::ArmRetry) {
        if (worker_ && worker_->work->link.Ticket() == ticket) running_ = false;
    }
}

WorkerTicketPtr thPing::CurrentTicket() const { return worker_ ? worker_->work->link.Ticket() : nullptr; }

}  // namespace kestrun
