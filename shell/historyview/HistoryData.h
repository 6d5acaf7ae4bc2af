#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/historyview/HistoryWindow.h"
#include "shell/historyview/TimelineSource.h"
#include "history/HistoryStore.h"
#include "history/RunOutages.h"

namespace kestrun {

// What the history window and the tray show about a store at one moment: computed away from the UI
// thread (the whole run's statistics walk its samples), then shown as it is.
struct HistorySnapshot {
    std::vector<std::string> hosts;  // the store's host names by id
    std::string host;                // the host of the figures; empty: every host
    history::Statistics all;         // every host, whole run: the ledger and the alerts
    history::Statistics run;         // the figures' host: whole run, last hour, last minute
    history::Statistics hour;
    history::Statistics minute;
    std::vector<WallMs> sessionStarts;   // of the figures' host (every host when empty), in order
    std::optional<int> lastRoundTripMs;  // the last sample of the figures' host, if a reply
    bool lastUnanswered = false;         // the last sample of the figures' host went unanswered
    // When the last sample went unanswered: the send time of the first of the run of unanswered
    // samples it ends, found while that run is shorter than the threshold (a longer one is an
    // outage, which has its own start).
    std::optional<WallMs> lossRunStart;
    bool any = false;  // the figures' host has samples
    WallMs now = 0;    // the end of "the last minute" and "the last hour"
    int threshold = 3;
    std::uint64_t serial = 0;  // which request this answers (newer ones win)
};

// The filter for `host`: nullopt for every host (empty); a host the store does not know gives an id
// that matches nothing, not even a host added later.
history::HostFilter HostFilterOf(const history::HistoryStore& store, const std::string& host);

// Reads the store (any thread; the store may be appended to meanwhile).
HistorySnapshot TakeHistorySnapshot(const history::HistoryStore& store, const std::string& host, int threshold,
                                    WallMs now);

// Brings `followers` (one per host of the store, by id) up to date with the store at `threshold`:
// each reads only the samples added since the last call, and one made for another threshold is made
// anew. For the background rounds, one at a time.
void FollowOutages(const history::HistoryStore& store, int threshold, std::vector<history::RunOutages>& followers);

// Only what the tray line needs about `host`: its outages over the whole run (in `run`, which holds
// nothing else), its last hour and its last sample. The tray follows the session's host whatever the
// window shows, and this costs the same however long the run. `withOutages`: also the host names and
// every host's outages (`all.outages`), for the alerts while the window does not show the live run.
HistorySnapshot TakeTraySnapshot(const history::HistoryStore& store, const std::string& host, int threshold, WallMs now,
                                 std::vector<history::RunOutages>& followers, bool withOutages = false);

// The figures row. `running`: a session runs now (else the status reads "idle").
FigureTexts FiguresFrom(const HistorySnapshot& snapshot, bool running);
// The outages of `host` (every host when empty) for the ledger.
std::vector<LedgerRow> LedgerFrom(const HistorySnapshot& snapshot, const std::string& host);
// The outages of one host, for the alerts.
std::vector<OutageSpan> OutagesOf(const HistorySnapshot& snapshot, const std::string& host);
// The tray's second line about the snapshot's host; empty without samples.
QString TrayLineFrom(const HistorySnapshot& snapshot, bool running);
// "12.5%": the loss as the report prints it.
QString LossText(const history::Statistics& stats);

// The timeline's view of a store: buckets straight from the store's bucket query; outages and
// session starts from the last snapshot (kept sorted, so a repaint only looks up the ones in view).
class StoreTimelineSource final : public TimelineSource {
public:
    explicit StoreTimelineSource(const history::HistoryStore& store) : store_(store) {}

    // Takes the outages and session starts of a new snapshot.
    void Update(const HistorySnapshot& snapshot);

    std::vector<LatencyBucket> Buckets(WallMs from, WallMs to, int count, const std::string& host) const override;
    std::vector<OutageSpan> Outages(WallMs from, WallMs to, const std::string& host, int threshold) const override;
    std::vector<WallMs> SessionStarts(WallMs from, WallMs to, int count, const std::string& host) const override;
    std::optional<std::pair<WallMs, WallMs>> Extent(const std::string& host) const override;

private:
    const history::HistoryStore& store_;
    std::vector<history::Outage> outages_;
    std::vector<std::string> hosts_;
    std::string startsHost_;
    std::vector<WallMs> starts_;
};

}  // namespace kestrun
