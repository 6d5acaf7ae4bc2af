// The history hub's wiring of log reading: the window stays usable throughout (see
// HistoryHub::OpenLogs); the read itself is LogReadJob's.

#include <QDateTime>

#include "shell/historyview/HistoryHub.h"
#include "shell/historyview/HistoryWindow.h"
#include "shell/historyview/LatencyTimeline.h"
#include "shell/historyview/LogReadJob.h"

namespace kestrun {

bool HistoryHub::Reading() const { return reading_->Reading(); }

// Clears shown_, so a later Export refreshes before it writes. The host list stays empty until the
// next round fills it.
void HistoryHub::ShowLive() {
    showingLogs_ = false;
    shown_.reset();
    if (window_) {
        window_->Timeline()->SetSource(&liveSource_);
        window_->SetHosts({}, {});
        window_->SetShowingLogs(false, {});
    }
}

void HistoryHub::OpenLogs(const QStringList& paths) {
    // An earlier read is left without waiting for it, and any running round ends before ShowLive
    // changes what is shown.
    reading_->Leave();
    rounds_->Wait();
    // The live run is shown while the logs are read; the header says what is being read.
    ShowLive();
    const QString reading = tr("Reading %n log file(s)...", nullptr, static_cast<int>(paths.size()));
    reading_->Start(paths, ports_->LogReader());
    if (window_) {
        // Progress starts at 0 of 1 until the job reports its own counts.
        window_->ShowProgress(0, 1);
        window_->ShowReading(reading);
        window_->ShowStatus(reading);
    }
    rounds_->MarkDirty();
}

void HistoryHub::CancelReading() {
    if (!reading_->Reading()) return;
    reading_->Leave();
    // Back to a usable window at once, whether or not the read stops soon.
    if (window_) {
        window_->ShowProgress(-1, -1);
        window_->ShowStatus(tr("Reading cancelled: showing the live run."), true);
    }
    BackToLive();
    // readingDone is queued, not emitted, so listeners get it from the event loop after
    // CancelReading has returned.
    QMetaObject::invokeMethod(this, &HistoryHub::readingDone, Qt::QueuedConnection);
}

void HistoryHub::ReadDone(const history::LogReadResult& result, const std::shared_ptr<history::HistoryStore>& store) {
    if (window_) window_->ShowProgress(-1, -1);
    QStringList lines;
    for (const std::string& e : result.errors) lines << QString::fromStdString(e);
    for (const std::string& w : result.warnings) lines << QString::fromStdString(w);
    const bool failed = !result.errors.empty();
    // A cancelled read, or one with no samples, keeps the live run. Its errors and warnings still
    // follow the reason in the status.
    if (result.cancelled || result.samples == 0) {
        lines.prepend(result.cancelled ? tr("Reading cancelled: showing the live run.")
                                       : tr("No samples in the files: showing the live run."));
        if (window_) window_->ShowStatus(lines.join(QLatin1Char('\n')), true);
        BackToLive();
        emit readingDone();
        return;
    }
    // A round in flight may still be reading the previous logs' store or figures, so it ends
    // before they are replaced.
    rounds_->Wait();
    logs_ = store;
    logFigures_ = history::RunFigures();  // they followed the store before
    logSource_ = std::make_unique<StoreTimelineSource>(*logs_);
    // The host with the most samples is shown first (the first of equals).
    logsHost_.clear();
    std::uint64_t most = 0;
    // Strict > keeps the first of equal counts: sample counts 5, 9, 9 choose host 1.
    for (std::uint32_t i = 0; i < logs_->HostCount(); ++i) {
        const std::uint64_t n = logs_->SampleCount(i);
        if (n > most) {
            most = n;
            logsHost_ = logs_->HostText(i);
        }
    }
    showingLogs_ = true;
    QString description = tr("Logs: %n file(s)", nullptr, static_cast<int>(result.filesRead));
    // The span is added only when the store has an extent; it is shown in local time, to the
    // minute.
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
        window_->Timeline()->SetSource(logSource_.get());
        window_->SetHosts({}, {});
        window_->SetShowingLogs(true, description);
        window_->ShowStatus(lines.join(QLatin1Char('\n')), failed || !result.warnings.empty());
    }
    // RefreshNow fills shown_ from the logs' store, so ShowWhole fits the timeline to data already
    // applied.
    shown_.reset();
    RefreshNow();
    if (window_) window_->Timeline()->ShowWhole();
    emit readingDone();
}

void HistoryHub::BackToLive() {
    // No round may be reading while ShowLive switches the shown store; RefreshNow then fills the
    // window from the live store at once.
    rounds_->Wait();
    ShowLive();
    RefreshNow();
}

}  // namespace kestrun
