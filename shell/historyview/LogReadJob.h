#pragma once

#include <QObject>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>

#include "history/HistoryStore.h"
#include "history/LogReader.h"
#include "shell/historyview/HistoryHubPorts.h"

namespace kestrun {

// Reads log files into a store of their own on a thread of the pool. A read that is left (Leave, or
// another Start) is told to stop and its result is dropped, without waiting for it: its store and
// stop flag are shared with its thread, which may outlive the read and even this object, and
// reports through a link that is cleared when this object goes.
class LogReadJob : public QObject {
    Q_OBJECT
public:
    explicit LogReadJob(QObject* parent);
    ~LogReadJob() override;

    // Leaves the read going on, if any, and starts one of `paths` with `read`.
    void Start(const QStringList& paths, HistoryHubPorts::LogReadFn read);
    // Leaves the read going on, if any: told to stop, its result is not taken.
    void Leave();
    bool Reading() const { return reading_; }

signals:
    // The progress of the read going on, in bytes.
    void progress(std::int64_t done, std::int64_t total);
    // The read going on ended (a reader that threw gives an error of its own).
    void finished(const history::LogReadResult& result, const std::shared_ptr<history::HistoryStore>& store);

private:
    struct Link;

    std::shared_ptr<Link> link_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    std::uint64_t serial_ = 0;  // the read being waited for; results of others are dropped
    bool reading_ = false;
};

}  // namespace kestrun
