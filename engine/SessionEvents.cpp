/*
 * Reads both clocks back to back for one event's timestamp.
 */
#include "engine/SessionEvents.h"

namespace kestrun {

EventTime EventTime::Now() {
    using namespace std::chrono;
    EventTime time;
    // Truncated to whole milliseconds.
    time.wallMs = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    time.steady = steady_clock::now();
    return time;
}

}  // namespace kestrun
