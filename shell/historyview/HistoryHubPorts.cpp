/*
 * Supplies the desktop defaults for the hub's ports: Qt file dialogs for choosing logs and the
 * export target, the system clock in milliseconds since the epoch, and ReadLogFiles as the log
 * reader.
 */
#include "shell/historyview/HistoryHubPorts.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileDialog>

namespace kestrun {

namespace {

// Translates under the HistoryHub context, so these texts share that context's translations.
QString Tr(const char* text) { return QCoreApplication::translate("kestrun::HistoryHub", text); }

}  // namespace

QStringList DesktopHistoryPorts::ChooseLogFiles(QWidget* parent, const std::filesystem::path& directory) {
    return QFileDialog::getOpenFileNames(parent, Tr("Open Kestrun logs"), QString::fromStdString(directory.string()),
                                         Tr("Kestrun logs (Log*.txt);;All files (*)"));
}

QString DesktopHistoryPorts::ChooseExportFile(QWidget* parent) {
    return QFileDialog::getSaveFileName(
        parent, Tr("Export history"), QString(),
        Tr("Outage ledger as CSV (*.csv);;Statistics and ledger as JSON (*.json);;Timeline as PNG (*.png)"));
}

history::WallMs DesktopHistoryPorts::Now() { return QDateTime::currentMSecsSinceEpoch(); }

HistoryHubPorts::LogReadFn DesktopHistoryPorts::LogReader() { return history::ReadLogFiles; }

}  // namespace kestrun
