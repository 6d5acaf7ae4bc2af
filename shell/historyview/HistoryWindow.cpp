/*
 * Builds the history window and the model behind its outage ledger. OutageLedgerModel keeps the
 * ledger rows sorted newest first and tells its view whether a change is an in-place update or a
 * full reset. HistoryWindow lays out the controls, a figures row of caption-over-value labels
 * driven by the FigureFields table, the timeline and ledger in a splitter, and a status line. The
 * setters called from outside raise settingUp_, so the control signals they trigger are not passed
 * on as user choices. Selecting a ledger row zooms the timeline to that outage.
 */
#include "shell/historyview/HistoryWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QShortcut>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

#include "common/OutageThreshold.h"
#include "shell/historyview/LatencyTimeline.h"

namespace kestrun {

namespace {

// fromMSecsSinceEpoch gives local time, shown to the second.
QString LedgerTime(WallMs t) {
    return QDateTime::fromMSecsSinceEpoch(t).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// "h:mm:ss", hours unbounded: durations in one column line up and compare at a glance.
QString LedgerDuration(WallMs ms) {
    // Negative durations clamp to zero. For example, 3725000 ms is 3725 s and shows as "1:02:05".
    const long long s = std::max<WallMs>(0, ms) / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

// The captions of the figures row, in their order, and the member each shows.
struct FigureField {
    // The caption is also the key under which figureLabels_ stores the value label, and it is part
    // of that label's object name.
    const char* caption;
    const char* hint;
    // A pointer to member: SetFigures reads each value through it, so the order of this table
    // alone sets the column order.
    QString FigureTexts::*text;
};
// Order matters: the first entry becomes figureLabels_.front(), the label that SetFigures colours
// by status.
const FigureField FigureFields[] = {
    {"Status", "Whether the host answers now", &FigureTexts::status},
    {"Last RTT", "Round trip of the last reply", &FigureTexts::lastRoundTrip},
    {"Loss 1 min", "Lost requests over the last minute", &FigureTexts::lossMinute},
    {"Loss 1 h", "Lost requests over the last hour", &FigureTexts::lossHour},
    {"Loss run", "Lost requests over everything kept (the period under the figures)", &FigureTexts::lossRun},
    {"p50", "Median round trip", &FigureTexts::p50},
    {"p95", "95th percentile of the round trips", &FigureTexts::p95},
    {"Jitter", "Mean difference between consecutive round trips", &FigureTexts::jitter},
    {"Outages", "Runs of at least the threshold of unanswered requests", &FigureTexts::outages},
    {"Downtime", "Total time in outages", &FigureTexts::downtime},
    {"Longest", "Longest outage", &FigureTexts::longest},
    {"Availability", "Share of the period under the figures outside outages", &FigureTexts::availability},
};

}  // namespace

// --- The ledger -------------------------------------------------------------------------------------

bool OutageLedgerModel::SetRows(std::vector<LedgerRow> rows) {
    // Sorts newest start first, with ties ordered by host name ascending. Sorting before the
    // comparison below makes the result independent of the input order.
    std::stable_sort(rows.begin(), rows.end(), [](const LedgerRow& a, const LedgerRow& b) {
        return a.outage.startMs != b.outage.startMs ? a.outage.startMs > b.outage.startMs : a.host < b.host;
    });
    // Identical rows emit no signal at all, so the view and its selection stay untouched and the
    // caller learns that nothing changed.
    if (rows == rows_) return false;
    if (rows.size() == rows_.size()) {
        // Same count: the newest may have grown or closed; update in place so a selection stays.
        rows_ = std::move(rows);
        // Reports the whole table as changed, since any row may differ. An empty table has no
        // range to report.
        if (!rows_.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
        return true;
    }
    // A different count can shift every row, so the model resets, and the reset drops the view's
    // selection.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
    return true;
}

void OutageLedgerModel::SetShowHost(bool show) {
    // Returning early avoids a reset, which would drop the selection, when nothing changes.
    if (show == showHost_) return;
    beginResetModel();
    showHost_ = show;
    endResetModel();
}

int OutageLedgerModel::rowCount(const QModelIndex& parent) const {
    // A flat table: only the invisible root has children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int OutageLedgerModel::columnCount(const QModelIndex& parent) const {
    // HostColumn is last in the enum, so hiding it only means reporting one column fewer.
    return parent.isValid() ? 0 : (showHost_ ? ColumnCount : ColumnCount - 1);
}

QVariant OutageLedgerModel::data(const QModelIndex& index, int role) const {
    // Guards against an index that is out of range for rows_.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const LedgerRow& r = rows_[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
            case StartColumn: return LedgerTime(r.outage.startMs);
            case EndColumn: return LedgerTime(r.outage.endMs);
            case DurationColumn: return LedgerDuration(r.outage.DurationMs());
            // The lost count is returned as a number, not as text.
            case LostColumn: return static_cast<qulonglong>(r.outage.lost);
            case OpenColumn: return r.outage.open ? QStringLiteral("open") : QString();
            case HostColumn: return QString::fromStdString(r.host);
            default: return {};
        }
    }
    // Only the duration and lost columns are right-aligned, so their digits line up.
    if (role == Qt::TextAlignmentRole && (index.column() == DurationColumn || index.column() == LostColumn)) {
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    }
    // Open outages show in red and carry an explanatory tooltip.
    if (role == Qt::ForegroundRole && r.outage.open) return QColor(180, 0, 0);
    if (role == Qt::ToolTipRole && r.outage.open) {
        return tr(
            "Still without reply at the end of the data (or before a gap): the end is the last "
            "unanswered request plus its 3-second wait.");
    }
    return {};
}

QVariant OutageLedgerModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Only column captions are given, since the vertical header is hidden.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case StartColumn: return tr("Start");
        case EndColumn: return tr("End");
        case DurationColumn: return tr("Duration");
        case LostColumn: return tr("Lost");
        case OpenColumn: return tr("Open");
        case HostColumn: return tr("Host");
        default: return {};
    }
}

// --- The window -------------------------------------------------------------------------------------

HistoryWindow::HistoryWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("frmHistory"));
    setWindowTitle(QString::fromLatin1(Title));
    // Closing this window alone must never end the program, also when the main window is hidden to
    // the tray and this is the only window on screen.
    setAttribute(Qt::WA_QuitOnClose, false);
    BuildLayout();
    resize(1040, 640);
}

HistoryWindow::~HistoryWindow() = default;

void HistoryWindow::BuildLayout() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(8, 8, 8, 6);
    root->setSpacing(6);

    // Controls.
    auto* bar = new QHBoxLayout;
    bar->setSpacing(6);
    auto* laHost = new QLabel(tr("Host:"), this);
    cbHost = new QComboBox(this);
    cbHost->setObjectName(QStringLiteral("cbHost"));
    cbHost->setMinimumContentsLength(18);
    // The box is sized to 18 characters, so its width stays fixed as the host list changes.
    cbHost->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    laHost->setBuddy(cbHost);
    auto* laThreshold = new QLabel(tr("Threshold:"), this);
    edThreshold = new QSpinBox(this);
    edThreshold->setObjectName(QStringLiteral("edThreshold"));
    // The range comes from the shared outage-threshold constants, and SetThreshold clamps into the
    // same range.
    edThreshold->setRange(kMinOutageThreshold, kMaxOutageThreshold);
    edThreshold->setValue(kDefaultOutageThreshold);
    edThreshold->setSuffix(tr(" lost in a row"));
    // Without keyboard tracking, valueChanged fires on Enter, on focus loss or on the arrows, not
    // on each typed digit, so a half-typed number does not trigger a recount.
    edThreshold->setKeyboardTracking(false);
    edThreshold->setToolTip(tr("Consecutive unanswered requests that make an outage (%1 to %2)")
                                .arg(kMinOutageThreshold)
                                .arg(kMaxOutageThreshold));
    laThreshold->setBuddy(edThreshold);
    ckLive = new QCheckBox(tr("Live"), this);
    ckLive->setObjectName(QStringLiteral("ckLive"));
    ckLive->setToolTip(tr("Keep the right edge of the timeline at now"));
    btWhole = new QPushButton(tr("Everything"), this);
    btWhole->setObjectName(QStringLiteral("btWhole"));
    btWhole->setToolTip(tr("Show everything from the first sample to the last"));
    btOpenLogs = new QPushButton(tr("Open logs..."), this);
    btOpenLogs->setObjectName(QStringLiteral("btOpenLogs"));
    btBackToLive = new QPushButton(tr("Back to live run"), this);
    btBackToLive->setObjectName(QStringLiteral("btBackToLive"));
    btExport = new QPushButton(tr("Export..."), this);
    btExport->setObjectName(QStringLiteral("btExport"));
    for (QWidget* w : std::initializer_list<QWidget*>{laHost, cbHost}) bar->addWidget(w);
    bar->addSpacing(8);
    bar->addWidget(laThreshold);
    bar->addWidget(edThreshold);
    bar->addSpacing(8);
    bar->addWidget(ckLive);
    bar->addWidget(btWhole);
    // The stretch pushes the three file buttons to the right edge.
    bar->addStretch(1);
    bar->addWidget(btOpenLogs);
    bar->addWidget(btBackToLive);
    bar->addWidget(btExport);
    root->addLayout(bar);

    auto* second = new QHBoxLayout;
    laSource = new QLabel(this);
    laSource->setObjectName(QStringLiteral("laSource"));
    ckAlert = new QCheckBox(tr("Alert when the host stops answering, and when it answers again"), this);
    ckAlert->setObjectName(QStringLiteral("ckAlert"));
    second->addWidget(laSource, 1);
    second->addWidget(ckAlert);
    root->addLayout(second);

    // The figures row: a caption over each value.
    auto* figures = new QFrame(this);
    figuresBox_ = figures;
    figures->setObjectName(QStringLiteral("figures"));
    figures->setFrameShape(QFrame::StyledPanel);
    auto* grid = new QGridLayout(figures);
    grid->setContentsMargins(8, 4, 8, 4);
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(0);
    QFont captionFont = font();
    // Captions use 85 % of the window font size; values are bold at 110 %.
    captionFont.setPointSizeF(captionFont.pointSizeF() * 0.85);
    QFont valueFont = font();
    valueFont.setBold(true);
    valueFont.setPointSizeF(valueFont.pointSizeF() * 1.1);
    int column = 0;
    for (const FigureField& f : FigureFields) {
        auto* caption = new QLabel(QString::fromLatin1(f.caption), figures);
        caption->setFont(captionFont);
        caption->setStyleSheet(QStringLiteral("color: #666"));
        caption->setToolTip(tr(f.hint));
        // The en dash is a placeholder until SetFigures supplies a text.
        auto* value = new QLabel(QStringLiteral("\u2013"), figures);
        // The object name "figure:<caption>" makes each value label findable by name.
        value->setObjectName(QStringLiteral("figure:") + QString::fromLatin1(f.caption));
        value->setFont(valueFont);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        value->setToolTip(tr(f.hint));
        grid->addWidget(caption, 0, column);
        grid->addWidget(value, 1, column);
        // SetFigures and FigureText look each label up by this caption.
        figureLabels_.emplace_back(QString::fromLatin1(f.caption), value);
        ++column;
    }
    // The Status column gets stretch 3 and every other column 2, so Status takes a larger share of
    // spare width.
    for (int c = 0; c < column; ++c) grid->setColumnStretch(c, c == 0 ? 3 : 2);
    // Earlier runs are in the figures too: the row says which period they cover.
    laPeriod = new QLabel(figures);
    laPeriod->setObjectName(QStringLiteral("laPeriod"));
    laPeriod->setFont(captionFont);
    laPeriod->setStyleSheet(QStringLiteral("color: #666"));
    laPeriod->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The period label spans every figure column, on the row under the values.
    grid->addWidget(laPeriod, 2, 0, 1, column);
    root->addWidget(figures);

    // Timeline over ledger; the user may move the split.
    auto* split = new QSplitter(Qt::Vertical, this);
    split->setObjectName(QStringLiteral("split"));
    timeline = new LatencyTimeline(split);
    // The model is parented to the window, not to the view.
    ledgerModel = new OutageLedgerModel(this);
    ledger = new QTableView(split);
    ledger->setObjectName(QStringLiteral("ledger"));
    ledger->setModel(ledgerModel);
    ledger->setSelectionBehavior(QAbstractItemView::SelectRows);
    ledger->setSelectionMode(QAbstractItemView::SingleSelection);
    ledger->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ledger->setAlternatingRowColors(true);
    ledger->verticalHeader()->setVisible(false);
    ledger->verticalHeader()->setDefaultSectionSize(ledger->fontMetrics().height() + 6);
    ledger->horizontalHeader()->setStretchLastSection(true);
    ledger->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Both time columns fit a full timestamp plus 24 pixels of padding.
    const int timeWidth = ledger->fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00 00:00:00")) + 24;
    ledger->setColumnWidth(OutageLedgerModel::StartColumn, timeWidth);
    ledger->setColumnWidth(OutageLedgerModel::EndColumn, timeWidth);
    ledger->setColumnWidth(OutageLedgerModel::DurationColumn, 90);
    ledger->setColumnWidth(OutageLedgerModel::LostColumn, 70);
    ledger->setColumnWidth(OutageLedgerModel::OpenColumn, 60);
    split->addWidget(timeline);
    split->addWidget(ledger);
    // Spare height is shared 3 to 1 between the timeline and the ledger.
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    // Neither pane can be dragged down to nothing.
    split->setChildrenCollapsible(false);
    root->addWidget(split, 1);

    // Status line.
    auto* status = new QHBoxLayout;
    laStatus = new QLabel(this);
    laStatus->setObjectName(QStringLiteral("laStatus"));
    laStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
    laStatus->setWordWrap(true);
    pbRead = new QProgressBar(this);
    pbRead->setObjectName(QStringLiteral("pbRead"));
    pbRead->setMaximumWidth(220);
    pbRead->setVisible(false);
    btCancelRead = new QPushButton(tr("Cancel"), this);
    btCancelRead->setObjectName(QStringLiteral("btCancelRead"));
    btCancelRead->setVisible(false);
    status->addWidget(laStatus, 1);
    status->addWidget(pbRead);
    status->addWidget(btCancelRead);
    root->addLayout(status);

    // Behaviour of the controls.
    ckLive->setChecked(timeline->Live());
    connect(ckLive, &QCheckBox::toggled, timeline, &LatencyTimeline::SetLive);
    connect(timeline, &LatencyTimeline::liveChanged, ckLive, &QCheckBox::setChecked);
    connect(btWhole, &QPushButton::clicked, timeline, &LatencyTimeline::ShowWhole);
    // During SetHosts the index changes come from code, so settingUp_ suppresses hostChosen.
    connect(cbHost, &QComboBox::currentIndexChanged, this, [this] {
        if (!settingUp_) emit hostChosen(ChosenHost());
    });
    // The timeline follows every threshold change, including ones set by code; only the outgoing
    // signal is suppressed.
    connect(edThreshold, &QSpinBox::valueChanged, this, [this](int value) {
        timeline->SetThreshold(value);
        if (!settingUp_) emit thresholdChanged(value);
    });
    connect(ckAlert, &QCheckBox::toggled, this, [this](bool on) {
        if (!settingUp_) emit alertToggled(on);
    });
    // Keys for the two file actions, named in the buttons' hints.
    btOpenLogs->setToolTip(tr("Show Kestrun log files instead of the live run (Ctrl+O)"));
    btExport->setToolTip(tr("Save the ledger and figures as CSV or JSON, or the timeline as PNG (Ctrl+E)"));
    // The shortcuts click the buttons, so a key and a mouse click go through the same clicked
    // connections below. HistoryKeyFilter keeps a focused text field from taking these keys first.
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_O), this), &QShortcut::activated, btOpenLogs,
            &QPushButton::click);
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_E), this), &QShortcut::activated, btExport,
            &QPushButton::click);
    connect(btOpenLogs, &QPushButton::clicked, this, &HistoryWindow::openLogsRequested);
    connect(btBackToLive, &QPushButton::clicked, this, &HistoryWindow::backToLiveRequested);
    connect(btExport, &QPushButton::clicked, this, &HistoryWindow::exportRequested);
    connect(btCancelRead, &QPushButton::clicked, this, &HistoryWindow::cancelReadRequested);
    // ledger->selectionModel() exists only after setModel, so this connection must come after it.
    connect(ledger->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &HistoryWindow::ZoomToSelectedOutage);

    // The initial state has no hosts, so the box is disabled, and the window starts in live mode.
    SetHosts({}, {});
    SetShowingLogs(false, {});
}

void HistoryWindow::SetFigures(const FigureTexts& figures) {
    // A copy is kept for Figures().
    figures_ = figures;
    for (const FigureField& f : FigureFields) {
        const QString caption = QString::fromLatin1(f.caption);
        // A caption that matches no label is skipped.
        for (auto& [name, label] : figureLabels_) {
            if (name != caption) continue;
            const QString& text = figures.*(f.text);
            // An empty figure shows the same en dash as the placeholder.
            label->setText(text.isEmpty() ? QStringLiteral("\u2013") : text);
        }
    }
    laPeriod->setText(figures.period);
    // The front label is Status. It turns red when down, green when up, and the default colour
    // otherwise; down is checked first.
    figureLabels_.front().second->setStyleSheet(figures.down ? QStringLiteral("color: #c00000")
                                                : figures.up ? QStringLiteral("color: #106010")
                                                             : QString());
}

QString HistoryWindow::FigureText(const QString& caption) const {
    for (const auto& [name, label] : figureLabels_) {
        // A linear search over the dozen captions.
        if (name == caption) return label->text();
    }
    return {};
}

void HistoryWindow::SetLedger(std::vector<LedgerRow> rows) {
    // A change that only grows the newest row keeps the user's selection (and so the zoom).
    ledgerModel->SetRows(std::move(rows));
}

void HistoryWindow::SetHosts(const QStringList& hosts, const QString& current) {
    settingUp_ = true;
    QStringList items;
    // "All hosts" is added only with more than one host, so index 0 means every host only then,
    // which is the same rule ChosenHost uses.
    if (hosts.size() > 1) items << tr("All hosts");
    items << hosts;
    QStringList now;
    for (int i = 0; i < cbHost->count(); ++i) now << cbHost->itemText(i);
    // The list is rebuilt only when it differs, so repeating the same list keeps the selection as
    // it is.
    if (now != items) {
        // The choice is read before clear() empties the box. An "All hosts" choice reads as empty,
        // so it falls back to `current`.
        const QString chosen = ChosenHost();
        cbHost->clear();
        cbHost->addItems(items);
        const int keep = cbHost->findText(chosen.isEmpty() ? current : chosen);
        // The fallback order is the previous choice, then `current`, then the first item: findText
        // gives -1 when nothing matches, and std::max turns that into 0.
        cbHost->setCurrentIndex(keep >= 0 ? keep : std::max(0, static_cast<int>(cbHost->findText(current))));
    }
    cbHost->setEnabled(hosts.size() > 1);
    // The host column shows only when several hosts are listed and "All hosts" is chosen.
    ledgerModel->SetShowHost(hosts.size() > 1 && ChosenHost().isEmpty());
    settingUp_ = false;
}

int HistoryWindow::HostCount() const { return cbHost->count(); }

QString HistoryWindow::ChosenHost() const {
    // With exactly one host there is no "All hosts" entry, so index 0 is that host.
    if (cbHost->count() > 1 && cbHost->currentIndex() == 0) return {};  // "All hosts"
    return cbHost->currentText();
}

void HistoryWindow::SetThreshold(int threshold) {
    settingUp_ = true;
    // An out-of-range stored value is clamped into the box's range. valueChanged still moves the
    // timeline, while settingUp_ silences thresholdChanged.
    edThreshold->setValue(std::clamp(threshold, kMinOutageThreshold, kMaxOutageThreshold));
    settingUp_ = false;
}

void HistoryWindow::SetAlert(bool on) {
    settingUp_ = true;
    // settingUp_ keeps this programmatic check from emitting alertToggled.
    ckAlert->setChecked(on);
    settingUp_ = false;
}

void HistoryWindow::ShowStatus(const QString& text, bool error) {
    laStatus->setText(text);
    laStatus->setStyleSheet(error ? QStringLiteral("color: #b00000") : QString());
}

void HistoryWindow::ShowProgress(std::int64_t done, std::int64_t total) {
    // A negative total means no reading is under way.
    const bool reading = total >= 0;
    pbRead->setVisible(reading);
    btCancelRead->setVisible(reading);
    if (!reading) return;
    // The bar counts in permille so that byte counts beyond int still fit.
    pbRead->setRange(0, 1000);
    // A total of zero shows 0, and std::min caps any overshoot. For example, 3 GB read of 6 GB
    // gives 500.
    pbRead->setValue(total > 0 ? static_cast<int>(std::min<std::int64_t>(1000, done * 1000 / total)) : 0);
}

void HistoryWindow::SetShowingLogs(bool logs, const QString& description) {
    btBackToLive->setVisible(logs);
    // The alert box stays enabled for both log files and the live run.
    ckAlert->setEnabled(true);
    laSource->setText(logs ? description : tr("Live: this run of Kestrun"));
    laSource->setStyleSheet(logs ? QStringLiteral("color: #80500a; font-weight: bold") : QString());
    // Log files get the whole span of their data and a disabled Live box. The live run turns
    // following of now back on.
    if (logs) {
        timeline->ShowWhole();
    } else {
        timeline->SetLive(true);
    }
    ckLive->setEnabled(!logs);
}

void HistoryWindow::ShowReading(const QString& description) {
    laSource->setText(description);
    // The same highlighted style that SetShowingLogs uses for log files.
    laSource->setStyleSheet(QStringLiteral("color: #80500a; font-weight: bold"));
}

void HistoryWindow::ZoomToSelectedOutage() {
    const QModelIndexList rows = ledger->selectionModel()->selectedRows();
    if (rows.isEmpty()) return;
    // Single selection means only the front row matters. Without a proxy, the view's row is the
    // model's row.
    const history::Outage& r = ledgerModel->Row(rows.front().row()).outage;
    // Some margin either side, so the replies around the outage are in view.
    const WallMs margin = std::max<WallMs>(r.DurationMs() / 2, 30'000);
    timeline->SetView(r.startMs - margin, r.endMs + margin);
}

void HistoryWindow::keyPressEvent(QKeyEvent* event) {
    // Escape closes only this window; the program keeps running.
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace kestrun
