#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <optional>

#include "history/HistorySnapshot.h"

namespace kestrun {

// One round of background work: what the window shows and, when that is not the live run's current
// host (logs, another host, every host), the tray line's own look at that host. `shown` is left out
// while the window is not on screen: the tray's look is all that is needed.
struct SnapshotRound {
    std::uint64_t serial = 0;  // which round this is (newer ones win)
    std::optional<history::HistorySnapshot> shown;
    std::optional<history::HistorySnapshot> tray;
};

// Runs the rounds away from the UI thread, one at a time, and at most every `intervalMs` while
// something changed: `tick` comes on the timer, `ready` with a finished round. Serials are counted
// per scheduler, so rounds of one hub never compete with another's.
class SnapshotScheduler : public QObject {
    Q_OBJECT
public:
    using Work = std::function<SnapshotRound(std::uint64_t serial)>;

    SnapshotScheduler(int intervalMs, QObject* parent);
    ~SnapshotScheduler() override;

    // Something changed: a round is due at the next tick.
    void MarkDirty() { dirty_ = true; }
    bool Dirty() const { return dirty_; }
    bool Running() const { return watcher_.isRunning(); }
    // Starts `work` on a thread of the pool with the next serial, unless a round runs (the next
    // tick takes it). Clears the dirty mark.
    void Start(Work work);
    // Waits for the round that runs, if any.
    void Wait() { watcher_.waitForFinished(); }
    // Waits for the round that runs and returns its result (the `ready` signal comes later through
    // the event loop).
    std::optional<SnapshotRound> Finish();
    // Whether a round is newer than the last one taken; takes note of it.
    bool TakeNewer(const SnapshotRound& round);

signals:
    void tick();
    void ready(const SnapshotRound& round);

private:
    QTimer timer_;
    QFutureWatcher<SnapshotRound> watcher_;
    std::uint64_t serials_ = 0;
    std::uint64_t applied_ = 0;
    bool dirty_ = true;
};

}  // namespace kestrun
