#pragma once

#include <atomic>
#include <memory>

namespace kestrun {

// One ticket per session worker. While it is current, what the worker hands out (transcript lines,
// log pieces, posted effects) may land; once ended, every place that receives something from the
// worker drops it. Receivers check the flag under their own lock (the transcript's, the log's) or on
// the owner's thread before acting, so an ended worker has no effect whatever it was doing.
class WorkerTicket {
public:
    static std::shared_ptr<WorkerTicket> Make() { return std::make_shared<WorkerTicket>(); }

    bool Current() const noexcept { return current_.load(std::memory_order_acquire); }
    void End() noexcept { current_.store(false, std::memory_order_release); }

    // The flag itself, for sinks outside the engine that only know an atomic boolean.
    const std::atomic<bool>& Flag() const noexcept { return current_; }

private:
    std::atomic<bool> current_{true};
};

using WorkerTicketPtr = std::shared_ptr<WorkerTicket>;

}  // namespace kestrun
