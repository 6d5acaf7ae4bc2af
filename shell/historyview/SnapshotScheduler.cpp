/*
 * Runs one background round at a time and hands each result back on the UI thread. The timer's
 * tick prompts the owner to call Start with a work function and the next serial. The watcher's
 * finished signal then emits ready. TakeNewer drops any round whose serial is not above the last
 * one applied.
 */
#include "shell/historyview/SnapshotScheduler.h"

#include <QtConcurrent/QtConcurrentRun>

namespace kestrun {

SnapshotScheduler::SnapshotScheduler(int intervalMs, QObject* parent) : QObject(parent) {
    connect(&watcher_, &QFutureWatcher<SnapshotRound>::finished, this, [this] {
        // A future that ended without a result emits nothing, since result() must not be read
        // then.
        if (watcher_.future().resultCount() > 0) emit ready(watcher_.result());
    });
    timer_.setInterval(intervalMs);
    connect(&timer_, &QTimer::timeout, this, &SnapshotScheduler::tick);
    timer_.start();
}

SnapshotScheduler::~SnapshotScheduler() { watcher_.waitForFinished(); }

void SnapshotScheduler::Start(Work work) {
    if (watcher_.isRunning()) return;
    dirty_ = false;
    const std::uint64_t serial = ++serials_;
    watcher_.setFuture(QtConcurrent::run([work = std::move(work), serial] { return work(serial); }));
}

std::optional<SnapshotRound> SnapshotScheduler::Finish() {
    watcher_.waitForFinished();
    if (watcher_.future().resultCount() == 0) return std::nullopt;
    return watcher_.result();
}

bool SnapshotScheduler::TakeNewer(const SnapshotRound& round) {
    if (round.serial <= applied_) return false;  // an older one, or this one again
    applied_ = round.serial;
    return true;
}

}  // namespace kestrun
