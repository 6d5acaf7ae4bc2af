#pragma once

// What the history window, the alerts and the tray line show about a store at one moment. Taken
// away from the UI thread, then shown as it is; the texts are made from it above this layer.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/HistoryStore.h"
#include "history/RunFigures.h"
#include "history/RunOutages.h"
#include "history/Sample.h"
#include "history/Statistics.h"

namespace kestrun::history {

struct HistorySnapshot {
    std::vector<std::string> hosts;  // the store's host names by id
    std::string host;                // the host of the figures; empty: every host
    Statistics all;                  // every host, whole run: the ledger and the alerts
    Statistics run;                  // the figures' host: whole run
    // The figures' host over the last hour and the last minute: the counts and the loss only.
    Statistics hour;
    Statistics minute;
    std::vector<WallMs> sessionStarts;   // of the figures' host (every host when empty), in order
    std::optional<int> lastRoundTripMs;  // the last sample of the figures' host, if a reply
    bool lastUnanswered = false;         // the last sample of the figures' host went unanswered
    // When the last sample went unanswered: the send time of the first of the run of unanswered
    // samples it ends, found while that run is shorter than the threshold (a longer one is an
    // outage, which has its own start).
    std::optional<WallMs> lossRunStart;
    bool any = false;  // the figures' host has samples
    WallMs now = 0;    // the end of "the last minute" and "the last hour"
    int threshold = kDefaultOutageThreshold;
    std::uint64_t serial = 0;  // which request this answers (newer ones win)
};

// The filter for `host`: nullopt for every host (empty); a host the store does not know gives an id
// that matches nothing, not even a host added later.
HostFilter HostFilterOf(const HistoryStore& store, const std::string& host);

// Reads the store (any thread; the store may be appended to meanwhile). The whole run's figures come
// from `figures`, brought up to date first (made for `store`; one round at a time uses it), so a
// round costs the same however long the run.
HistorySnapshot TakeHistorySnapshot(const HistoryStore& store, const std::string& host, int threshold, WallMs now,
                                    RunFigures& figures);
// The same with figures worked out afresh: walks the whole run.
HistorySnapshot TakeHistorySnapshot(const HistoryStore& store, const std::string& host, int threshold, WallMs now);

// The counts and the loss of `range`: from the store's bucket query, which costs the same at any
// length of run.
Statistics LossOver(const HistoryStore& store, HostFilter filter, TimeRange range);

// Brings `followers` (one per host of the store, by id) up to date with the store at `threshold`:
// each reads only the samples added since the last call, and one made for another threshold is made
// anew. For the background rounds, one at a time.
void FollowOutages(const HistoryStore& store, int threshold, std::vector<RunOutages>& followers);

// Only what the tray line needs about `host`: its outages over the whole run (in `run`, which holds
// nothing else), its last hour and its last sample. The tray follows the session's host whatever the
// window shows, and this costs the same however long the run. `withOutages`: also the host names and
// every host's outages (`all.outages`), for the alerts while the window does not show the live run.
HistorySnapshot TakeTraySnapshot(const HistoryStore& store, const std::string& host, int threshold, WallMs now,
                                 std::vector<RunOutages>& followers, bool withOutages = false);

// The outages of `host` (every host when empty) among the snapshot's, oldest first: the ledger's
// rows and what the alerts look at.
std::vector<Outage> OutagesOf(const HistorySnapshot& snapshot, const std::string& host);

// The state of the figures' host that both the figures row and the tray line say first.
struct HostStatus {
    enum class Kind {
        NoSamples,  // nothing of the host yet
        Down,       // an outage runs: not replying since `since`
        NoReply,    // the last requests went unanswered, fewer than make an outage: since `since`
        Replying,   // a session runs and the host answers
        Idle,       // no session runs
    };
    Kind kind = Kind::NoSamples;
    WallMs since = 0;
};
// `running`: a session runs now. Without one an outage at the end of the data is no news.
HostStatus StatusOf(const HistorySnapshot& snapshot, bool running);

}  // namespace kestrun::history
