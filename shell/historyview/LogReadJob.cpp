/*
 * Runs a log read on a pool thread and brings its progress and result back to the job's own
 * thread. Link holds the job pointer behind a mutex, and the destructor clears it. Post queues
 * work for the job's thread and checks the pointer again when that work runs. Each read carries a
 * serial number. Leave bumps the serial and clears reading_, so late reports from a read that was
 * left fail their check and are dropped.
 */
#include "shell/historyview/LogReadJob.h"

#include <QThreadPool>

#include <exception>
#include <functional>
#include <mutex>

#include "log/LogDateTime.h"

namespace kestrun {

// The way back from a read's thread to the job while it lives.
struct LogReadJob::Link {
    std::mutex lock;
    LogReadJob* job = nullptr;
    // Runs `work` on the job's thread, unless the job has gone by then.
    static void Post(const std::shared_ptr<Link>& self, std::function<void(LogReadJob&)> work) {
        std::lock_guard<std::mutex> hold(self->lock);
        // The lock is held across invokeMethod, so the destructor cannot clear the pointer while a
        // call is being queued for it.
        if (!self->job) return;
        QMetaObject::invokeMethod(
            self->job,
            [self, work = std::move(work)] {
                LogReadJob* j = nullptr;
                {
                    // The job may have been destroyed after the work was queued, so the pointer is
                    // read again before use.
                    std::lock_guard<std::mutex> hold(self->lock);
                    j = self->job;
                }
                if (j) work(*j);
            },
            Qt::QueuedConnection);
    }
};

LogReadJob::LogReadJob(QObject* parent) : QObject(parent), link_(std::make_shared<Link>()) { link_->job = this; }

LogReadJob::~LogReadJob() {
    Leave();
    // Taking the lock waits for any Post already in progress; after this, queued work finds a null
    // job and does nothing.
    std::lock_guard<std::mutex> hold(link_->lock);
    link_->job = nullptr;
}

void LogReadJob::Leave() {
    if (cancel_) cancel_->store(true);
    cancel_.reset();
    ++serial_;
    reading_ = false;
}

void LogReadJob::Start(const QStringList& paths, HistoryHubPorts::LogReadFn read) {
    Leave();
    const auto store = std::make_shared<history::HistoryStore>();
    const auto cancel = std::make_shared<std::atomic<bool>>(false);
    cancel_ = cancel;
    // Leave has already bumped the serial, so from 3 Leave gives 4 and this read gets 5.
    const std::uint64_t serial = ++serial_;
    reading_ = true;
    std::vector<std::string> files;
    for (const QString& p : paths) files.push_back(p.toStdString());
    history::LogReadOptions options;
    options.format = LocaleTimeFormat::FromCurrentLocale();
    options.cancel = cancel.get();
    const std::shared_ptr<Link> link = link_;
    options.progress = [link, serial](std::uint64_t done, std::uint64_t total) {
        Link::Post(link, [serial, done, total](LogReadJob& job) {
            if (job.reading_ && serial == job.serial_) {
                emit job.progress(static_cast<std::int64_t>(done), static_cast<std::int64_t>(total));
            }
        });
        return true;
    };
    // The thread holds its own shares of the store, the cancel flag and the link, so all three
    // outlive the job if needed.
    QThreadPool::globalInstance()->start([read = std::move(read), files, store, cancel, options, link, serial] {
        history::LogReadResult result;
        try {
            result = read(files, *store, options);
        } catch (const std::exception& e) {
            // Whatever stopped the read is said in the window; the window stays with the live run.
            result = {};
            result.errors.push_back(std::string("Reading stopped: ") + e.what());
        }
        Link::Post(link, [serial, result = std::move(result), store](LogReadJob& job) {
            if (serial != job.serial_ || !job.reading_) return;  // a read that was left
            job.reading_ = false;
            job.cancel_.reset();
            emit job.finished(result, store);
        });
    });
}

}  // namespace kestrun
