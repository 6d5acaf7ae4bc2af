#pragma once

#include <QString>

#include "history/HistorySnapshot.h"

class QWidget;

namespace kestrun {

// What "Export..." writes, by the file name's ending: .csv the outage ledger, .json the statistics
// and ledger, .png the timeline as it is in view.
enum class ExportKind { Csv, Json, Png, Unknown };
ExportKind ExportKindOf(const QString& path);

// Writes the snapshot's ledger or report (Csv or Json). Returns an error text, empty on success.
QString ExportReport(const QString& path, ExportKind kind, const history::HistorySnapshot& snapshot);
// Writes the image of `timeline`. Returns an error text, empty on success.
QString ExportTimeline(const QString& path, QWidget& timeline);

}  // namespace kestrun
