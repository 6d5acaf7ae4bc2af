#pragma once

// Test doubles for the ping session: an owner that records lines and effects and delivers them on
// the test thread, a scripted echo service and a resolver that can hold a look-up.

#include <dirent.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "engine/EchoService.h"
#include "engine/Ipv4.h"
#include "engine/Resolver.h"
#include "engine/SessionEvents.h"
#include "engine/SessionPort.h"
#include "engine/thPing.h"
#include "engine/Waker.h"

namespace kestrun::test_support {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// How long a test waits for something that normally takes milliseconds: generous, because the
// machine may be busy with other builds.
constexpr auto Patience = 30s;

// ---- Owner -----------------------------------------------------------------------------------------

// What reached the owner's thread from a current worker: an effect it applied or an event.
using Step = std::variant<Effect, SessionEvent>;

class FakeOwner final : public SessionOwner {
public:
    explicit FakeOwner(SessionShared& shared) : shared_(shared) {}

    void AddPingLine(const std::string& line, const std::atomic<bool>& current) override {
        std::lock_guard lock(mutex_);
        if (!current.load()) return;
        lines_.push_back(line);
        lineTimes_.push_back(SteadyClock::now());
        changed_.notify_all();
    }

    void LogPingLine(const std::string& line, const std::atomic<bool>& current) override {
        std::lock_guard lock(mutex_);
        if (!current.load()) return;
        if (failLogWrite_ != 0 && logged_.size() + 1 == failLogWrite_) throw std::runtime_error("Stream write error");
        logged_.push_back(line);
    }

    void PostEffect(WorkerTicketPtr ticket, Effect effect) override {
        std::lock_guard lock(mutex_);
        queue_.emplace_back(std::move(ticket), effect);
        changed_.notify_all();
    }

    // Queued with the effects, so that the test thread sees both in the order they were posted.
    void PostSessionEvent(const WorkerTicketPtr& ticket, const SessionEvent& event) override {
        std::lock_guard lock(mutex_);
        if (!ticket->Current()) return;
        queue_.emplace_back(ticket, event);
        changed_.notify_all();
    }

    // Test thread only (it plays the owner's thread).
    void ApplyEffect(const Effect& effect) override {
        applied_.push_back(effect);
        steps_.emplace_back(effect);
        switch (effect.kind) {
            case EffectKind::UncheckPing:  // the stop of ckPingClick
                shared_.pingChecked = false;
                shared_.pingStop = true;
                break;
            case EffectKind::SelectHost: hostIndex = static_cast<std::int32_t>(effect.value); break;
            default: break;
        }
    }

    // The start of ckPingClick up to Start.
    void StartSession(thPing& worker, const SessionSettings& settings) {
        shared_.pingSent = 0;
        shared_.pingStop = false;
        shared_.pingChecked = true;
        {
            std::lock_guard lock(mutex_);
            lines_.clear();
            lineTimes_.clear();
        }
        applied_.clear();
        events_.clear();
        steps_.clear();
        worker.Start(settings);
    }

    // Delivers posted effects on this thread until `done` holds for the applied ones or patience
    // runs out. Gives whether `done` held.
    bool DeliverUntil(thPing& worker, const std::function<bool(const std::vector<Effect>&)>& done) {
        const auto deadline = SteadyClock::now() + Patience;
        while (!done(applied_)) {
            std::pair<WorkerTicketPtr, Step> next{nullptr, Effect{EffectKind::Refresh}};
            {
                std::unique_lock lock(mutex_);
                if (!changed_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) return false;
                next = std::move(queue_.front());
                queue_.pop_front();
            }
            Deliver(worker, next.first, next.second);
        }
        return true;
    }

    // Until the session's end: its end handler, or the retry of a failed look-up.
    bool DeliverUntilEnd(thPing& worker) {
        return DeliverUntil(worker, [](const std::vector<Effect>& applied) {
            return !applied.empty() &&
                   (applied.back().kind == EffectKind::Terminate || applied.back().kind == EffectKind::ArmRetry);
        });
    }

    // Waits until the transcript holds at least `count` lines.
    bool WaitForLines(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, Patience, [&] { return lines_.size() >= count; });
    }

    // Delivers what is queued now, without waiting.
    void DeliverQueued(thPing& worker) {
        std::deque<std::pair<WorkerTicketPtr, Step>> batch;
        {
            std::lock_guard lock(mutex_);
            batch.swap(queue_);
        }
        for (auto& [ticket, step] : batch) Deliver(worker, ticket, step);
    }

    std::vector<std::string> Lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::vector<SteadyClock::time_point> LineTimes() const {
        std::lock_guard lock(mutex_);
        return lineTimes_;
    }
    std::vector<std::string> Logged() const {
        std::lock_guard lock(mutex_);
        return logged_;
    }
    std::size_t Queued() const {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }
    const std::vector<Effect>& Applied() const { return applied_; }
    // The events of current workers as the owner's thread took them, and those with the applied
    // effects in one sequence.
    const std::vector<SessionEvent>& Events() const { return events_; }
    const std::vector<Step>& Steps() const { return steps_; }

    // The n-th log write (1-based) throws as a failed file write would; 0: never.
    void FailLogWrite(std::size_t n) {
        std::lock_guard lock(mutex_);
        failLogWrite_ = n;
    }

    std::int32_t hostIndex = -1;  // FHostIndex

private:
    // An effect goes through thPing::Deliver; an event is checked against its ticket here, as the
    // window and the headless front-end do.
    void Deliver(thPing& worker, const WorkerTicketPtr& ticket, const Step& step) {
        if (const auto* effect = std::get_if<Effect>(&step)) {
            worker.Deliver(ticket, *effect);
            return;
        }
        if (!ticket->Current()) return;
        events_.push_back(std::get<SessionEvent>(step));
        steps_.push_back(step);
    }

    SessionShared& shared_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::vector<SteadyClock::time_point> lineTimes_;
    std::vector<std::string> logged_;
    std::deque<std::pair<WorkerTicketPtr, Step>> queue_;
    std::vector<Effect> applied_;
    std::vector<SessionEvent> events_;
    std::vector<Step> steps_;
    std::size_t failLogWrite_ = 0;
};

// ---- Echo service ------------------------------------------------------------------------------------

// One scripted request. Hold: the echo waits until the waker fires (a host that is slow to answer,
// for longer than any test). `during` runs inside the request, on the worker.
struct EchoStep {
    EchoResult::Kind kind = EchoResult::Kind::Reply;
    std::int32_t roundTripMs = 1;
    std::uint8_t ttl = 64;
    bool hold = false;
    std::function<void()> during;
};

inline EchoStep Reply(std::int32_t ms, std::uint8_t ttl = 64) { return {EchoResult::Kind::Reply, ms, ttl, false, {}}; }
inline EchoStep Timeout() { return {EchoResult::Kind::NoReply, 0, 0, false, {}}; }
inline EchoStep Hold() { return {EchoResult::Kind::Reply, 0, 0, true, {}}; }

class ScriptedEchoFactory final : public EchoServiceFactory {
public:
    // Each opened service plays the script from its start; requests past its end get a 1 ms reply
    // with TTL 64.
    std::vector<EchoStep> script;
    int openError = 0;   // non-zero: Open fails with this errno
    int openError6 = 0;  // non-zero: Open of the IPv6 service fails with this errno

    std::unique_ptr<EchoService> Open(const Waker& waker, IpAddress::Family family, int& error) override;

    int Requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    int Opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }
    int Closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }
    // The family of each Open call, and the destination of each request, in order.
    std::vector<IpAddress::Family> Families() const {
        std::lock_guard lock(mutex_);
        return families_;
    }
    std::vector<IpAddress> Destinations() const {
        std::lock_guard lock(mutex_);
        return destinations_;
    }
    // Requests that were held so far, and waiting until `count` have been.
    int Holds() const {
        std::lock_guard lock(mutex_);
        return holding_;
    }
    bool WaitForHold(int count = 1) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, Patience, [&] { return holding_ >= count; });
    }

private:
    friend class ScriptedEcho;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int requests_ = 0;
    int opened_ = 0;
    int closed_ = 0;
    int holding_ = 0;
    std::vector<IpAddress::Family> families_;
    std::vector<IpAddress> destinations_;
};

class ScriptedEcho final : public EchoService {
public:
    ScriptedEcho(ScriptedEchoFactory& factory, const Waker& waker) : factory_(factory), waker_(waker) {}
    ~ScriptedEcho() override {
        std::lock_guard lock(factory_.mutex_);
        ++factory_.closed_;
    }

    EchoResult Echo(const IpAddress& destination, std::span<std::uint8_t, 32>, std::chrono::milliseconds) override {
        EchoStep step;
        {
            std::lock_guard lock(factory_.mutex_);
            ++factory_.requests_;
            factory_.destinations_.push_back(destination);
            if (index_ < factory_.script.size()) step = factory_.script[index_];
            ++index_;
        }
        if (step.during) step.during();
        if (step.hold) {
            {
                std::lock_guard lock(factory_.mutex_);
                ++factory_.holding_;
                factory_.changed_.notify_all();
            }
            waker_.SleepFor(std::chrono::hours(1));
            return {EchoResult::Kind::Abandoned};
        }
        if (waker_.Signalled()) return {EchoResult::Kind::Abandoned};
        EchoResult result;
        result.kind = step.kind;
        result.roundTripMs = step.roundTripMs;
        result.ttl = step.ttl;
        return result;
    }

private:
    ScriptedEchoFactory& factory_;
    const Waker& waker_;
    std::size_t index_ = 0;
};

inline std::unique_ptr<EchoService> ScriptedEchoFactory::Open(const Waker& waker, IpAddress::Family family,
                                                              int& error) {
    std::lock_guard lock(mutex_);
    families_.push_back(family);
    const int refusal = family == IpAddress::Family::V6 && openError6 != 0 ? openError6 : openError;
    if (refusal != 0) {
        error = refusal;
        return nullptr;
    }
    ++opened_;
    return std::make_unique<ScriptedEcho>(*this, waker);
}

// ---- Resolver ------------------------------------------------------------------------------------------

class FakeResolver final : public HostResolver {
public:
    std::map<std::string, IpAddress> addresses;  // unknown names give no address
    std::string throwFor;                        // this name makes the look-up throw

    IpAddress Resolve(const std::string& name) override {
        std::unique_lock lock(mutex_);
        names_.push_back(name);
        ++entered_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !holding_; });
        if (name == throwFor) throw std::runtime_error("look-up failed");
        const auto found = addresses.find(name);
        return found != addresses.end() ? found->second : IpAddress{};
    }

    // Look-ups block until Release.
    void HoldLookups() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    void Release() {
        std::lock_guard lock(mutex_);
        holding_ = false;
        changed_.notify_all();
    }
    bool WaitForEntered(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, Patience, [&] { return entered_ >= count; });
    }
    std::vector<std::string> Names() const {
        std::lock_guard lock(mutex_);
        return names_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    int entered_ = 0;
    std::vector<std::string> names_;
};

// ---- Helpers ----------------------------------------------------------------------------------------

// A session's settings: `total` requests to `host`, everything else at its default.
inline SessionSettings Pinging(std::string host, std::int32_t total = SessionSettings{}.pingTotal) {
    SessionSettings settings;
    settings.pingHost = std::move(host);
    settings.pingTotal = total;
    return settings;
}

inline IpAddress Address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return IpAddress::FromV4(Ipv4Address{{a, b, c, d}});
}

// Threads of this process, from /proc/self/task.
inline int ThreadCount() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') ++count;
        }
        closedir(dir);
    }
    return count;
}

// Waits until the process has `count` threads; gives the last count seen.
inline int WaitForThreadCount(int count) {
    const auto deadline = SteadyClock::now() + Patience;
    int now = ThreadCount();
    while (now != count && SteadyClock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        now = ThreadCount();
    }
    return now;
}

// Waits until `pointer` is held by `owners` holders only (the workers that co-own it have gone).
template <class T>
bool WaitForOwners(const std::shared_ptr<T>& pointer, long owners) {
    const auto deadline = SteadyClock::now() + Patience;
    while (pointer.use_count() > owners) {
        if (SteadyClock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

}  // namespace kestrun::test_support
