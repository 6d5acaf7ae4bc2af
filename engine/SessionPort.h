#pragma once

// The narrow interface between a ping session and whoever runs it (the window or the headless
// front-end). The session sees a snapshot of the settings, a few shared atomics, two line sinks, a
// sink for its events (SessionEvents.h) and a queue of effects that the owner applies on its own
// thread.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/SessionEvents.h"
#include "engine/WorkerTicket.h"

namespace kestrun {

// The settings group as it stands when "Ping" is ticked. The group is locked for the whole session,
// so this copy is what the session would read from the controls at any later moment.
struct SessionSettings {
    std::string pingHost;            // PingHost: the host box's text at the start
    std::vector<std::string> hosts;  // the host box's list
    std::int32_t hostIndex = -1;     // FHostIndex at the start
    std::int32_t pingTotal = 4;      // PingTotal, from edPingNumber (1..100000)
    bool limited = true;             // rbLimited; rbUnlimited is the opposite
    std::int32_t delaySeconds = 1;   // edDelay (1..3600)
    std::int32_t retrySeconds = 10;  // edRetryPeriod (1..100000)
    bool loopHosts = false;          // ckLoop
    bool log = false;                // ckLog
};

// State shared with the owner's thread while a worker runs.
struct SessionShared {
    std::atomic<bool> pingStop{false};     // PingStop: set by the owner, read by the worker
    std::atomic<bool> pingChecked{false};  // ckPing's ticked state, mirrored by the owner
    // ckLog's ticked state, read after every line. Start sets it from the snapshot; the owner
    // mirrors later changes (the settings unlock when pinging is switched off, while the worker
    // may still have its statistics to write).
    std::atomic<bool> logChecked{false};
    std::atomic<std::int32_t> pingSent{0};  // PingSent
};

// What a session asks its owner to do on the owner's thread, in the order it asks.
enum class EffectKind {
    SelectHost,   // value: index in the host list; select it in the host box, FHostIndex := value
    Refresh,      // WM_PINGREFRESH: show the transcript
    UncheckPing,  // untick "Ping", which runs the stop of ckPingClick
    ArmRetry,     // value: interval in ms; disarm the retry timer, set the interval, arm it
    Terminate,    // thPingTerminate: the end handler after the session body has returned
};

struct Effect {
    EffectKind kind;
    std::int64_t value = 0;
    bool operator==(const Effect&) const = default;
};

class SessionOwner {
public:
    virtual ~SessionOwner() = default;

    // Worker thread. Appends a transcript line (AddPingLine); the sink drops it when `current` reads
    // false under the transcript's lock.
    virtual void AddPingLine(const std::string& line, const std::atomic<bool>& current) = 0;

    // Worker thread. Logs a line with its date-time prefix (LogPingLine); dropped like AddPingLine
    // when `current` is false under the log's lock. Throws std::exception when the write fails.
    virtual void LogPingLine(const std::string& line, const std::atomic<bool>& current) = 0;

    // Worker thread. Hands an effect to the owner's thread without waiting; effects must arrive in
    // the order posted, none dropped or merged. On its own thread the owner passes each one to
    // thPing::Deliver, which drops it if the ticket has ended and otherwise calls ApplyEffect.
    virtual void PostEffect(WorkerTicketPtr ticket, Effect effect) = 0;

    // Owner thread. Carries out an effect whose worker is still current.
    virtual void ApplyEffect(const Effect& effect) = 0;

    // Worker thread. Hands over one of the session's events, in the order the session made them
    // and in their place among its effects: an event follows the line and refresh it belongs to.
    // Like a line, an event of a ticket that has ended must have no effect: the owner drops it
    // when the ticket is no longer current, both here and wherever it consumes the event later
    // (an owner that carries events to its own thread queues them with its effects and checks the
    // ticket again as it takes each one).
    virtual void PostSessionEvent(const WorkerTicketPtr& ticket, const SessionEvent& event) = 0;
};

}  // namespace kestrun
