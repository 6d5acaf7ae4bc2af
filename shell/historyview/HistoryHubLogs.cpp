// The history hub's reading of log files: away from the UI thread, with the window usable
// throughout (see HistoryHub::OpenLogs).

#include <QDateTime>
#include <QThreadPool>

#include <exception>
#include <mutex>

#include "shell/historyview/HistoryHub.h"
#include "shell/historyview/HistoryWindow.h"
#include "shell/historyview/LatencyTimeline.h"
#include "log/LogDateTime.h"

namespace kestrun {

// The way back from a log read's thread to the hub while it lives.
struct HistoryHub::ReadLink {
    std::mutex lock;
    HistoryHub* hub = nullptr;
    // Runs `work` on the hub's thread, unless the hub has gone by then.
    void Post(std::function<void(HistoryHub&)> work) {
        std::lock_guard<std::mutex> hold(lock);
        if (!hub) return;
        HistoryHub* target = hub;
        const std::shared_ptr<ReadLink> self = target->readLink_;
        QMetaObject::invokeMethod(
            target,
            [self, work = std::move(work)] {
                HistoryHub* h = nullptr;
                {
                    std::lock_guard<std::mutex> hold(self->lock);
                    h = self->hub;
                }
                if (h) work(*h);
            },
            Qt::QueuedConnection);
    }
};

std::shared_ptr<HistoryHub::ReadLink> HistoryHub::NewReadLink(HistoryHub* hub) {
    auto link = std::make_shared<ReadLink>();
    link->hub = hub;
    return link;
}

void HistoryHub::ForgetReadLink() {
    std::lock_guard<std::mutex> hold(readLink_->lock);
    readLink_->hub = nullptr;
}

void HistoryHub::OpenLogs(const QStringList& paths) {
    LeaveReading();
    snapshot_.waitForFinished();
    // The live run is shown while the logs are read; the header says what is being read.
    showingLogs_ = false;
    shown_.reset();
    if (window_) {
        window_->timeline->SetSource(&liveSource_);
        window_->SetHosts({}, {});
        window_->SetShowingLogs(false, {});
    }
    const auto store = std::make_shared<history::HistoryStore>();
    const auto cancel = std::make_shared<std::atomic<bool>>(false);
    cancel_ = cancel;
    const std::uint64_t serial = ++readSerial_;
    readingNow_ = true;
    readingPaths_ = paths;
    std::vector<std::string> files;
    for (const QString& p : paths) files.push_back(p.toStdString());
    history::LogReadOptions options;
    options.format = LocaleTimeFormat::FromCurrentLocale();
    options.cancel = cancel.get();
    const std::shared_ptr<ReadLink> link = readLink_;
    options.progress = [link, serial](std::uint64_t done, std::uint64_t total) {
        link->Post([serial, done, total](HistoryHub& hub) {
            if (hub.window_ && hub.readingNow_ && serial == hub.readSerial_) {
                hub.window_->ShowProgress(static_cast<std::int64_t>(done), static_cast<std::int64_t>(total));
            }
        });
        return true;
    };
    const QString reading = tr("Reading %n log file(s)...", nullptr, static_cast<int>(paths.size()));
    if (window_) {
        window_->ShowProgress(0, 1);
        window_->ShowReading(reading);
        window_->ShowStatus(reading);
    }
    MarkDirty();
    QThreadPool::globalInstance()->start([read = readLogs, files, store, cancel, options, link, serial] {
        history::LogReadResult result;
        try {
            result = read(files, *store, options);
        } catch (const std::exception& e) {
            // Whatever stopped the read is said in the window; the window stays with the live run.
            result = {};
            result.errors.push_back(std::string("Reading stopped: ") + e.what());
        }
        link->Post(
            [serial, result = std::move(result), store](HistoryHub& hub) { hub.ReadDone(serial, result, store); });
    });
}

void HistoryHub::LeaveReading() {
    if (cancel_) cancel_->store(true);
    cancel_.reset();
    ++readSerial_;
    readingNow_ = false;
}

void HistoryHub::CancelReading() {
    if (!readingNow_) return;
    LeaveReading();
    // Back to a usable window at once, whether or not the read stops soon.
    if (window_) {
        window_->ShowProgress(-1, -1);
        window_->ShowStatus(tr("Reading cancelled: showing the live run."), true);
    }
    BackToLive();
    QMetaObject::invokeMethod(this, &HistoryHub::readingDone, Qt::QueuedConnection);
}

void HistoryHub::ReadDone(std::uint64_t serial, const history::LogReadResult& result,
                          const std::shared_ptr<history::HistoryStore>& store) {
    if (serial != readSerial_ || !readingNow_) return;  // a read that was left
    readingNow_ = false;
    cancel_.reset();
    if (window_) window_->ShowProgress(-1, -1);
    QStringList lines;
    for (const std::string& e : result.errors) lines << QString::fromStdString(e);
    for (const std::string& w : result.warnings) lines << QString::fromStdString(w);
    const bool failed = !result.errors.empty();
    if (result.cancelled || result.samples == 0) {
        lines.prepend(result.cancelled ? tr("Reading cancelled: showing the live run.")
                                       : tr("No samples in the files: showing the live run."));
        if (window_) window_->ShowStatus(lines.join(QLatin1Char('\n')), true);
        BackToLive();
        emit readingDone();
        return;
    }
    snapshot_.waitForFinished();
    logs_ = store;
    logSource_ = std::make_unique<StoreTimelineSource>(*logs_);
    // The host with the most samples is shown first (the first of equals).
    logsHost_.clear();
    std::uint64_t most = 0;
    for (std::uint32_t i = 0; i < logs_->HostCount(); ++i) {
        const std::uint64_t n = logs_->SampleCount(i);
        if (n > most) {
            most = n;
            logsHost_ = logs_->HostText(i);
        }
    }
    showingLogs_ = true;
    QString description = tr("Logs: %n file(s)", nullptr, static_cast<int>(result.filesRead));
    if (const auto extent = logs_->Extent()) {
        description +=
            QStringLiteral(", %1 \u2013 %2")
                .arg(QDateTime::fromMSecsSinceEpoch(extent->from).toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                     QDateTime::fromMSecsSinceEpoch(extent->to).toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    }
    description += tr(", %1 samples").arg(result.samples);
    lines.prepend(
        tr("Read %1 samples from %n file(s).", nullptr, static_cast<int>(result.filesRead)).arg(result.samples));
    if (window_) {
        window_->timeline->SetSource(logSource_.get());
        window_->SetHosts({}, {});
        window_->SetShowingLogs(true, description);
        window_->ShowStatus(lines.join(QLatin1Char('\n')), failed || !result.warnings.empty());
    }
    shown_.reset();
    RefreshNow();
    if (window_) window_->timeline->ShowWhole();
    emit readingDone();
}

void HistoryHub::BackToLive() {
    snapshot_.waitForFinished();
    showingLogs_ = false;
    shown_.reset();
    if (window_) {
        window_->timeline->SetSource(&liveSource_);
        window_->SetHosts({}, {});
        window_->SetShowingLogs(false, {});
    }
    RefreshNow();
}

}  // namespace kestrun
