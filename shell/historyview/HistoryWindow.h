#pragma once

#include <QAbstractTableModel>
#include <QWidget>

#include <cstdint>
#include <string>
#include <vector>

#include "history/Statistics.h"
#include "shell/historyview/TimelineSource.h"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QSplitter;
class QTableView;

namespace kestrun {

class LatencyTimeline;

// The figures row of the history window, as texts ready to show.
struct FigureTexts {
    QString status;  // "replying", "not replying since 14:03:27", "idle"
    QString lastRoundTrip;
    QString lossMinute;
    QString lossHour;
    QString lossRun;
    QString p50;
    QString p95;
    QString jitter;
    QString outages;
    QString downtime;
    QString longest;
    QString availability;
    // The period the figures over everything cover: "Everything: <first sample> – <last>".
    QString period;
    bool down = false;  // the status is "not replying": shown in red
    bool up = false;    // replying now (green); neither up nor down reads in the plain colour
};

// One outage of the ledger.
struct LedgerRow {
    std::string host;  // the name of outage.host
    history::Outage outage;
    bool operator==(const LedgerRow&) const = default;
};

// The outage ledger: newest first, one row per outage with start, end, duration, lost and whether it
// is still open. Rows keep their order until the next SetRows.
class OutageLedgerModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { StartColumn, EndColumn, DurationColumn, LostColumn, OpenColumn, HostColumn, ColumnCount };
    using QAbstractTableModel::QAbstractTableModel;

    // `rows` in any order; they are shown newest first. Returns whether anything changed.
    bool SetRows(std::vector<LedgerRow> rows);
    const LedgerRow& Row(int index) const { return rows_[static_cast<std::size_t>(index)]; }
    // Whether the host column is shown (more than one host).
    void SetShowHost(bool show);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<LedgerRow> rows_;
    bool showHost_ = false;
};

// The "Kestrun history" window: controls on top, the figures row, the latency timeline and the
// outage ledger, and a status line with the progress of a log reading. It is a top-level window of
// its own without a parent, so it stays up while the main window is hidden to the tray, and it never
// ends the program when it is closed (it takes no part in Qt's quit-on-last-window rule).
class HistoryWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr char Title[] = "Kestrun history";

    explicit HistoryWindow(QWidget* parent = nullptr);
    ~HistoryWindow() override;

    // --- Its controls, for the hub and for tests ------------------------------------------------------
    QComboBox* HostBox() const { return cbHost; }
    int HostCount() const;
    QSpinBox* ThresholdBox() const { return edThreshold; }
    QCheckBox* LiveBox() const { return ckLive; }
    QPushButton* WholeButton() const { return btWhole; }
    QPushButton* OpenLogsButton() const { return btOpenLogs; }
    QPushButton* BackToLiveButton() const { return btBackToLive; }
    QPushButton* ExportButton() const { return btExport; }
    QCheckBox* AlertBox() const { return ckAlert; }
    QLabel* SourceLabel() const { return laSource; }
    LatencyTimeline* Timeline() const { return timeline; }
    QTableView* LedgerView() const { return ledger; }
    OutageLedgerModel* LedgerModel() const { return ledgerModel; }
    QLabel* StatusLabel() const { return laStatus; }
    QLabel* PeriodLabel() const { return laPeriod; }
    QProgressBar* ReadProgress() const { return pbRead; }
    QPushButton* CancelReadButton() const { return btCancelRead; }

    // --- What it shows ------------------------------------------------------------------------------
    void SetFigures(const FigureTexts& figures);
    const FigureTexts& Figures() const { return figures_; }
    // The text of one figure's value label, by its caption ("Loss 1 h"), for tests.
    QString FigureText(const QString& caption) const;
    void SetLedger(std::vector<LedgerRow> rows);
    // The host filter: shown only when there is more than one host. `current` is kept selected when
    // it is in the list.
    void SetHosts(const QStringList& hosts, const QString& current);
    QString ChosenHost() const;
    // The threshold and alert boxes, set without signalling a user's change.
    void SetThreshold(int threshold);
    void SetAlert(bool on);
    // A line in the status bar (errors of the log reader, alerts with nowhere else to go).
    void ShowStatus(const QString& text, bool error = false);
    // The progress of a log reading; a negative total hides the bar and its cancel button.
    void ShowProgress(std::int64_t done, std::int64_t total);
    // Whether the window shows log files (true) or the live run; switches the controls that belong
    // to either.
    void SetShowingLogs(bool logs, const QString& description);
    // The header while log files are read: what is being read.
    void ShowReading(const QString& description);

signals:
    void hostChosen(const QString& host);
    void thresholdChanged(int threshold);
    void alertToggled(bool on);
    void openLogsRequested();
    void backToLiveRequested();
    void exportRequested();
    void cancelReadRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void BuildLayout();

    QComboBox* cbHost = nullptr;
    QSpinBox* edThreshold = nullptr;
    QCheckBox* ckLive = nullptr;
    QPushButton* btWhole = nullptr;
    QPushButton* btOpenLogs = nullptr;
    QPushButton* btBackToLive = nullptr;
    QPushButton* btExport = nullptr;
    QCheckBox* ckAlert = nullptr;
    QLabel* laSource = nullptr;  // what is shown: the live run or the log files read
    LatencyTimeline* timeline = nullptr;
    QTableView* ledger = nullptr;
    OutageLedgerModel* ledgerModel = nullptr;
    QLabel* laStatus = nullptr;
    QLabel* laPeriod = nullptr;  // under the figures: the period they cover
    QProgressBar* pbRead = nullptr;
    QPushButton* btCancelRead = nullptr;

    void ZoomToSelectedOutage();

    QWidget* figuresBox_ = nullptr;
    std::vector<std::pair<QString, QLabel*>> figureLabels_;
    FigureTexts figures_;
    bool settingUp_ = false;
};

}  // namespace kestrun
