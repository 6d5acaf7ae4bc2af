#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace kestrun {

// The one-shot logic of the retry timer TimerPing, for owners without an event loop's timer.
// Arming always restarts the full interval, also when already armed; firing disarms, so each
// arming fires once. The owner asks FireIfDue from its own loop; nothing here blocks.
class RetryTimer {
public:
    using Clock = std::chrono::steady_clock;

    // Disarm, set the interval, arm: fires `intervalMs` after `now`.
    void Arm(std::int64_t intervalMs, Clock::time_point now = Clock::now());
    void Disarm() { deadline_.reset(); }
    bool Armed() const { return deadline_.has_value(); }
    std::int64_t IntervalMs() const { return intervalMs_; }
    std::optional<Clock::time_point> Deadline() const { return deadline_; }

    // True once when the armed deadline has been reached; the timer is then disarmed.
    bool FireIfDue(Clock::time_point now = Clock::now());

private:
    std::int64_t intervalMs_ = 0;
    std::optional<Clock::time_point> deadline_;
};

}  // namespace kestrun
