#include "SessionEvents.h"

namespace kestrun {

EventTime EventTime::Now() {
    using namespace std::chrono;
    EventTime time;
    time.wallMs = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    time.steady = steady_clock::now();
    return time;
}

std::string_view OutcomeName(RequestOutcome outcome) {
    switch (outcome) {
        case RequestOutcome::Reply: return "reply";
        case RequestOutcome::NoReply: break;
    }
    return "no_reply";
}

std::string_view EndReasonName(EndReason reason) {
    switch (reason) {
        case EndReason::Count: return "count";
        case EndReason::Stop: return "stop";
        case EndReason::Failure: break;
    }
    return "failure";
}

}  // namespace kestrun
