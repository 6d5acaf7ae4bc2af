/*
 * Builds the tray tooltip's lines. Each builder formats the text after the host, and WithHost
 * shortens the host in its middle to fit TrayLineLimit. TrayToolTip cuts both the title and the
 * status line to that limit.
 */
#include "shell/tray/TrayStatusLine.h"

#include <cstdio>

namespace kestrun {

namespace {

const QChar Ellipsis(0x2026);

// `host` followed by `rest`, with the host shortened so that the whole fits the line.
QString WithHost(const QString& host, const QString& rest) {
    const int room = TrayLineLimit - static_cast<int>(rest.size());
    // When the rest alone fills the line, one host character is kept and the whole is cut to the
    // limit.
    if (room <= 0) return (host.left(1) + rest).left(TrayLineLimit);
    return ElideMiddle(host, room) + rest;
}

}  // namespace

QString ElideMiddle(const QString& text, int maxChars) {
    if (text.size() <= maxChars) return text;
    if (maxChars <= 1) return text.left(std::max(0, maxChars));
    const int kept = maxChars - 1;
    // The head takes the odd character. For example, text of 10 with maxChars 6 keeps 5: a head of
    // 3 and a tail of 2, as in "abc…ij".
    const int head = (kept + 1) / 2;
    const int tail = kept - head;
    return text.left(head) + Ellipsis + text.right(tail);
}

QString TrayReplyingLine(const QString& host, std::optional<int> lastRoundTripMs, double lossPercent, int outages) {
    char loss[32];
    // printf's %.1f gives one decimal with a point whatever the locale, so 12.345 prints as 12.3.
    std::snprintf(loss, sizeof loss, "%.1f", lossPercent);
    const QString last = lastRoundTripMs ? QStringLiteral("%1 ms").arg(*lastRoundTripMs) : QStringLiteral("timed out");
    const QString count = outages == 1 ? QStringLiteral("1 outage") : QStringLiteral("%1 outages").arg(outages);
    return WithHost(host, QStringLiteral(": %1, %2% loss, %3").arg(last, QString::fromLatin1(loss), count));
}

QString TrayNotReplyingLine(const QString& host, const QString& sinceText) {
    return WithHost(host, QStringLiteral(": not replying since ") + sinceText);
}

QString TrayNoReplyLine(const QString& host, const QString& sinceText) {
    return WithHost(host, QStringLiteral(": no reply since ") + sinceText);
}

QString TrayToolTip(const QString& title, const QString& statusLine) {
    const QString first = title.left(TrayLineLimit);
    if (statusLine.isEmpty()) return first;
    return first + QLatin1Char('\n') + statusLine.left(TrayLineLimit);
}

}  // namespace kestrun
