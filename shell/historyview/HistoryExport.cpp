/*
 * Maps an export file name's ending to a kind, then writes either the snapshot's text report or a
 * PNG of the timeline widget. Both paths build the whole content in memory and pass it to
 * SaveWholeFile, returning its error text, which is empty on success.
 */
#include "shell/historyview/HistoryExport.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFileInfo>
#include <QPixmap>
#include <QWidget>

#include "history/ReportFormat.h"
#include "shell/historyview/SafeSave.h"

namespace kestrun {

namespace {

QString Tr(const char* text) { return QCoreApplication::translate("kestrun::HistoryHub", text); }

}  // namespace

ExportKind ExportKindOf(const QString& path) {
    // The ending is compared in lower case, so "Out.CSV" is Csv; a name without a dot has an empty
    // suffix and gives Unknown.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("png")) return ExportKind::Png;
    if (suffix == QLatin1String("csv")) return ExportKind::Csv;
    if (suffix == QLatin1String("json")) return ExportKind::Json;
    return ExportKind::Unknown;
}

QString ExportReport(const QString& path, ExportKind kind, const history::HistorySnapshot& s) {
    // Every kind but Csv, Unknown included, gets the JSON report, and only the JSON gets an added
    // newline.
    const std::string text =
        kind == ExportKind::Csv ? history::OutagesCsv(s.run, s.hosts) : history::ReportJson(s.run, s.hosts) + "\n";
    return SaveWholeFile(path, QByteArray::fromStdString(text));
}

QString ExportTimeline(const QString& path, QWidget& timeline) {
    // Encoded first, then saved as the other formats are: never written into the named file.
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !timeline.grab().save(&buffer, "PNG"))
        return Tr("Could not make the image of the timeline.");
    return SaveWholeFile(path, png);
}

}  // namespace kestrun
