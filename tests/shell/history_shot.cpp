// Shows the history window over a made-up run of two hours and saves it as PNG, so its look can
// be judged without a network. Works offscreen and under Xvfb.
//   kestrun_history_shot OUT.png

#include <QApplication>
#include <QDateTime>
#include <QPixmap>
#include <QTimer>

#include <cmath>

#include "shell/historyview/HistoryWindow.h"
#include "shell/historyview/LatencyTimeline.h"
#include "tests/shell/outage_table.h"
#include "tests/shell/timeline_fake.h"

using namespace kestrun;
using kestrun::test_support::OutageOf;

// Builds a two-hour run of made-up pings, one per second, into a fake timeline source. It hands
// that run, fixed figure texts and one ledger row per outage to a history window, then saves a
// grab of the window to the path in argv[1]. The timeline's clock is pinned to the run's end, so
// the picture does not depend on when it is taken. The grab waits 300 ms after show so the event
// loop can lay out and paint first.
int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // Without an output path, exits with 64 before building anything.
    if (argc < 2) return 64;
    const WallMs end = QDateTime(QDate(2026, 12, 13), QTime(14, 30, 0)).toMSecsSinceEpoch();
    const WallMs start = end - 2 * 3600 * 1000;
    kestrun::test_support::TableTimelineSource source;
    // One request a second: 18 ms base, a slow wave, congestion bursts and rare spikes; two outages
    // and scattered loss.
    unsigned seed = 7;
    // Linear congruential generator from a fixed seed, so every run draws the same data; bits 16
    // to 30 give a value in [0, 1).
    auto noise = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<double>((seed >> 16) & 0x7fff) / 32768.0;
    };
    // 40 and 85 minutes in, lasting 93 s and 18 s; together 111 s, the "1 min 51 s" downtime
    // below.
    std::vector<history::Outage> outages{OutageOf(start + 2400'000, start + 2493'000, 31, false),
                                         OutageOf(start + 5100'000, start + 5118'000, 6, false)};
    for (WallMs t = start; t < end; t += 1000) {
        bool lost = false;
        // Outages are half-open: a sample at endMs already counts as answered.
        for (const history::Outage& o : outages) lost = lost || (t >= o.startMs && t < o.endMs);
        if (noise() < 0.004) lost = true;
        const double minutes = static_cast<double>(t - start) / 60000.0;
        double rtt = 18 + 4 * std::sin(minutes / 9) + noise() * 6;
        if (minutes > 70 && minutes < 82) rtt += 25 + noise() * 30;
        if (noise() < 0.0004) rtt += 400 + noise() * 900;
        // A lost sample is stored with round trip -1.
        source.samples.push_back({t, lost ? -1 : static_cast<int>(rtt)});
    }
    source.outages = outages;
    // The second session begins 90 minutes in.
    source.sessionStarts = {start, start + 5400'000};

    HistoryWindow window;
    window.Timeline()->SetClock([end] { return end; });
    window.Timeline()->SetSource(&source);
    window.SetHosts({QStringLiteral("gateway.branch.invalid")}, QStringLiteral("gateway.branch.invalid"));
    FigureTexts f;
    f.status = QStringLiteral("replying");
    f.lastRoundTrip = QStringLiteral("19 ms");
    f.lossMinute = QStringLiteral("0.0%");
    f.lossHour = QStringLiteral("1.2%");
    f.lossRun = QStringLiteral("0.9%");
    f.p50 = QStringLiteral("20 ms");
    f.p95 = QStringLiteral("48 ms");
    f.jitter = QStringLiteral("2.9 ms");
    f.outages = QStringLiteral("2");
    f.downtime = QStringLiteral("1 min 51 s");
    f.longest = QStringLiteral("1 min 33 s");
    f.availability = QStringLiteral("98.458%");
    window.SetFigures(f);
    std::vector<LedgerRow> rows;
    for (const history::Outage& o : outages) rows.push_back({"gateway.branch.invalid", o});
    window.SetLedger(rows);
    window.Timeline()->ShowWhole();
    window.ShowStatus(QStringLiteral("Live: 7200 samples"));
    window.show();
    QTimer::singleShot(300, [&] {
        window.grab().save(QString::fromLocal8Bit(argv[1]));
        app.quit();
    });
    return app.exec();
}
