#pragma once

// The texts the history window and the tray show, made from a snapshot of the history.

#include <QString>

#include <string>
#include <vector>

#include "history/HistorySnapshot.h"
#include "shell/historyview/HistoryWindow.h"

namespace kestrun {

// The figures row. `running`: a session runs now (else the status reads "idle").
FigureTexts FiguresFrom(const history::HistorySnapshot& snapshot, bool running);
// The outages of `host` (every host when empty) for the ledger.
std::vector<LedgerRow> LedgerFrom(const history::HistorySnapshot& snapshot, const std::string& host);
// The tray's second line about the snapshot's host; empty without samples.
QString TrayLineFrom(const history::HistorySnapshot& snapshot, bool running);
// "12.5%": the loss as the report prints it.
QString LossText(const history::Statistics& stats);

}  // namespace kestrun
