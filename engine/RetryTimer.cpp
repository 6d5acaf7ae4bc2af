/*
 * Arms one deadline and reports it once, at steady-clock times the caller passes.
 */
#include "engine/RetryTimer.h"

namespace kestrun {

void RetryTimer::Arm(std::int64_t intervalMs, Clock::time_point now) {
    Disarm();
    intervalMs_ = intervalMs;
    deadline_ = now + std::chrono::milliseconds(intervalMs);
}

bool RetryTimer::FireIfDue(Clock::time_point now) {
    // Exactly at the deadline counts as due.
    if (!deadline_ || now < *deadline_) return false;
    Disarm();
    return true;
}

}  // namespace kestrun
