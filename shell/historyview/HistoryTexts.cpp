/*
 * Turns a history snapshot into display strings: the history window's figures row, the ledger rows
 * and the tray's status line. FiguresFrom and TrayLineFrom both take the host's state from
 * history::StatusOf, so the window and the tray agree on it. Any figure without data stays an
 * empty string, which the window shows as a dash.
 */
#include "shell/historyview/HistoryTexts.h"

#include <QDateTime>

#include "shell/alerts/OutageAlert.h"
#include "shell/tray/TrayStatusLine.h"

namespace kestrun {

namespace {

QString Ms(std::int32_t ms) { return QStringLiteral("%1 ms").arg(ms); }

QString PeriodTime(std::int64_t ms) {
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace

QString LossText(const history::Statistics& stats) {
    // With no requests there is no loss to report, so this returns an empty text rather than "0%".
    if (stats.requests == 0) return {};
    return QString::fromStdString(history::LossPercentText(stats.lossPercent)) + QLatin1Char('%');
}

FigureTexts FiguresFrom(const history::HistorySnapshot& s, bool running) {
    using Kind = history::HostStatus::Kind;
    FigureTexts f;
    const history::Statistics& run = s.run;
    const history::HostStatus status = history::StatusOf(s, running);
    switch (status.kind) {
        case Kind::NoSamples:
            f.status = running ? QStringLiteral("waiting for the first reply") : QStringLiteral("idle");
            break;
        case Kind::Down:
            f.status = QStringLiteral("not replying since ") + AlertTimeText(status.since, s.now);
            f.down = true;
            break;
        case Kind::NoReply:
            // Lost requests, fewer than make an outage: not "replying", and not red yet.
            f.status = QStringLiteral("no reply since ") + AlertTimeText(status.since, s.now);
            break;
        case Kind::Replying:
            f.status = QStringLiteral("replying");
            f.up = true;
            break;
        case Kind::Idle: f.status = QStringLiteral("idle"); break;
    }
    // Set only when s.any is true. An empty lastRoundTripMs reads as "timed out" rather than as a
    // number.
    if (s.any) f.lastRoundTrip = s.lastRoundTripMs ? Ms(*s.lastRoundTripMs) : QStringLiteral("timed out");
    f.lossMinute = LossText(s.minute);
    f.lossHour = LossText(s.hour);
    f.lossRun = LossText(run);
    // The period and availability need hasPeriod, the percentiles need hasRoundTrip and the jitter
    // needs hasJitter. Each figure is left empty when its flag is unset.
    if (run.hasPeriod) {
        f.period =
            QStringLiteral("Everything: %1 \u2013 %2").arg(PeriodTime(run.periodStartMs), PeriodTime(run.periodEndMs));
    }
    if (run.hasRoundTrip) {
        f.p50 = Ms(run.rttP50Ms);
        f.p95 = Ms(run.rttP95Ms);
    }
    // One decimal, so a jitter of 2.345 shows as "2.3 ms".
    if (run.hasJitter) f.jitter = QString::number(run.jitterMs, 'f', 1) + QStringLiteral(" ms");
    if (s.any) {
        f.outages = QString::number(run.outages.size());
        f.downtime = DurationText(run.downtimeMs);
        // With no outages the longest reads as a dash instead of a zero duration.
        f.longest = run.outages.empty() ? QStringLiteral("\u2013") : DurationText(run.longestOutageMs);
    }
    // Three decimals, so 99.9871 becomes "99.987%".
    if (run.hasPeriod) f.availability = QString::number(run.availabilityPercent, 'f', 3) + QLatin1Char('%');
    return f;
}

std::vector<LedgerRow> LedgerFrom(const history::HistorySnapshot& s, const std::string& host) {
    std::vector<LedgerRow> rows;
    for (const history::Outage& o : history::OutagesOf(s, host)) {
        // A host index outside s.hosts gives an empty name instead of reading past the list.
        const std::string& name = o.host < s.hosts.size() ? s.hosts[o.host] : std::string();
        rows.push_back({name, o});
    }
    return rows;
}

QString TrayLineFrom(const history::HistorySnapshot& s, bool running) {
    using Kind = history::HostStatus::Kind;
    // Without a host in the snapshot there is nothing to name, so the tray gets no line.
    if (s.host.empty()) return {};
    const QString host = QString::fromStdString(s.host);
    const history::HostStatus status = history::StatusOf(s, running);
    switch (status.kind) {
        case Kind::NoSamples: return {};
        case Kind::Down: return TrayNotReplyingLine(host, AlertTimeText(status.since, s.now));
        case Kind::NoReply: return TrayNoReplyLine(host, AlertTimeText(status.since, s.now));
        // Replying and Idle both fall through to the replying line, which carries the last round
        // trip, the hour's loss and the run's outage count.
        case Kind::Replying:
        case Kind::Idle: break;
    }
    return TrayReplyingLine(host, s.lastRoundTripMs, s.hour.lossPercent, static_cast<int>(s.run.outages.size()));
}

}  // namespace kestrun
