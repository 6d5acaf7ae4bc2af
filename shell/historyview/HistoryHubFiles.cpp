// The history hub's wiring of the history folder: it is opened and its earlier runs are read away
// from the UI thread, so the main window never waits for it; the files themselves are
// history/HistoryFiles'.

#include <QMetaObject>

#include <algorithm>

#include "history/SegmentFormat.h"
#include "shell/historyview/HistoryHub.h"

namespace kestrun {

struct HistoryHub::OpenedFiles {
    std::unique_ptr<history::HistoryFiles> files;
    std::vector<std::string> messages;
    history::HistoryReadResult read;
};

void HistoryHub::OpenHistoryFiles(std::filesystem::path dir, int keepDays) {
    if (opener_.joinable() || files_) return;  // one folder for the run
    const std::int64_t now = Now();
    const int days = std::min(keepDays, kLoadDays);
    // From the start of the first day loaded: a day's file is read whole or not at all.
    const std::int64_t today = now - (now % history::segment::kDayMs);
    const history::TimeRange loaded{today - static_cast<std::int64_t>(days - 1) * history::segment::kDayMs,
                                    today + history::segment::kDayMs};
    history::HistoryStore* store = &live_;
    opener_ = std::thread([this, dir = std::move(dir), keepDays, loaded, store] {
        auto opened = std::make_shared<OpenedFiles>();
        history::HistoryFiles::Options options;
        options.keepDays = keepDays;
        opened->files = std::make_unique<history::HistoryFiles>(dir.string(), options, opened->messages);
        opened->read = opened->files->LoadInto(*store, loaded);
        // Taken by the UI thread after it joins this one.
        opened_ = std::move(opened);
        QMetaObject::invokeMethod(this, &HistoryHub::FilesOpened, Qt::QueuedConnection);
    });
}

void HistoryHub::TakeOpenedFiles() {
    opener_.join();
    files_ = std::move(opened_->files);
    fileRecorder_.emplace(*files_);
}

void HistoryHub::FilesOpened() {
    if (!opener_.joinable()) return;
    TakeOpenedFiles();
    const std::shared_ptr<OpenedFiles> opened = std::move(opened_);
    // The earlier runs' outages are no news: the alerts look at them afresh.
    alerts_.Forget();
    for (const SessionEvent& event : waiting_) RecordNow(event);
    waiting_.clear();
    waiting_.shrink_to_fit();
    QStringList lines;
    for (const std::string& m : opened->messages) lines << QString::fromStdString(m);
    for (const std::string& m : opened->read.messages) lines << QString::fromStdString(m);
    if (!lines.isEmpty()) ShowStatusLine(lines.join(QLatin1Char('\n')));
    rounds_->MarkDirty();
    emit historyOpened();
}

void HistoryHub::RecordNow(const SessionEvent& event) {
    recorder_.Record(event);
    if (fileRecorder_) fileRecorder_->Record(event);
}

}  // namespace kestrun
