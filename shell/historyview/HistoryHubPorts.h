#pragma once

#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "history/HistoryStore.h"
#include "history/LogReader.h"
#include "history/Sample.h"

class QWidget;

namespace kestrun {

// What the history hub takes from outside: the file choosers of "Open logs..." and "Export...",
// the clock, and the log reader. The desktop's are the default; tests pass their own.
class HistoryHubPorts {
public:
    using LogReadFn = std::function<history::LogReadResult(const std::vector<std::string>&, history::HistoryStore&,
                                                           const history::LogReadOptions&)>;

    virtual ~HistoryHubPorts() = default;
    // The files to read; none when the choice was cancelled.
    virtual QStringList ChooseLogFiles(QWidget* parent, const std::filesystem::path& directory) = 0;
    // The file to export to; empty when the choice was cancelled.
    virtual QString ChooseExportFile(QWidget* parent) = 0;
    virtual history::WallMs Now() = 0;
    // The reader one read runs on a thread of the pool, taken when the read starts.
    virtual LogReadFn LogReader() = 0;
};

// The file dialogs, the system clock and the real log reader.
class DesktopHistoryPorts final : public HistoryHubPorts {
public:
    QStringList ChooseLogFiles(QWidget* parent, const std::filesystem::path& directory) override;
    QString ChooseExportFile(QWidget* parent) override;
    history::WallMs Now() override;
    LogReadFn LogReader() override;
};

}  // namespace kestrun
