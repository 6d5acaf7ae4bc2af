/*
 * Builds the texts of outage alerts, sends them as freedesktop notifications over D-Bus, and picks
 * the channel that shows each alert. OutageWatcher::Look compares a host's outage list with what
 * it saw before and yields start and end edges. OutageAlerter::Raise drops edges it has already
 * alerted, formats the rest with AlertSummary and AlertBody, and tries the desktop, balloon and
 * status channels in that order. DesktopNotifications finds its bus on first use and checks for a
 * notification service before each send.
 */
#include "OutageAlert.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDateTime>
#include <QVariantMap>

namespace kestrun {

QString DurationText(WallMs ms) {
    // Negative input clamps to zero and leftover milliseconds are dropped. For example, 3725000 ms
    // gives 3725 s, which is 1 h 2 min 5 s and is shown as "1 h 2 min".
    const long long s = std::max<WallMs>(0, ms) / 1000;
    const long long d = s / 86400, h = s / 3600 % 24, m = s / 60 % 60, sec = s % 60;
    // Only the two largest units are shown, and 0 ms reads "0 s".
    if (d > 0) return QStringLiteral("%1 d %2 h").arg(d).arg(h);
    if (h > 0) return QStringLiteral("%1 h %2 min").arg(h).arg(m);
    if (m > 0) return QStringLiteral("%1 min %2 s").arg(m).arg(sec);
    return QStringLiteral("%1 s").arg(sec);
}

QString AlertTimeText(WallMs t, WallMs now) {
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(t);
    // The days are compared in local time, so an edge from before midnight gets its full date once
    // `now` is past midnight.
    if (at.date() == QDateTime::fromMSecsSinceEpoch(now).date()) return at.toString(QStringLiteral("HH:mm:ss"));
    return at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString AlertSummary(const OutageEdge& edge) {
    const QString host = QString::fromStdString(edge.host);
    return edge.kind == OutageEdge::Kind::Start ? QStringLiteral("%1 is not answering").arg(host)
                                                : QStringLiteral("%1 answers again").arg(host);
}

QString AlertBody(const OutageEdge& edge, WallMs now) {
    const QString host = QString::fromStdString(edge.host);
    if (edge.kind == OutageEdge::Kind::Start) {
        return QStringLiteral("No reply from %1 since %2.").arg(host, AlertTimeText(edge.start, now));
    }
    return QStringLiteral("%1 answers again since %2, after %3 without reply (%4 lost).")
        .arg(host, AlertTimeText(edge.end, now), DurationText(edge.end - edge.start))
        .arg(edge.lost);
}

// --- Desktop notifications ------------------------------------------------------------------------

DesktopNotifications::DesktopNotifications(const QDBusConnection& bus) : haveBus_(true), bus_(bus) {}

QDBusConnection DesktopNotifications::Bus() {
    // The default constructor leaves haveBus_ false, so the session bus is fetched here on first
    // use. A bus given to the constructor is kept.
    if (!haveBus_) {
        haveBus_ = true;
        bus_ = QDBusConnection::sessionBus();
    }
    return bus_;
}

bool DesktopNotifications::Available() {
    QDBusConnection bus = Bus();
    // Without the bus interface nobody can tell who owns the name, so the service counts as
    // unavailable.
    if (!bus.isConnected() || bus.interface() == nullptr) return false;
    const QDBusReply<bool> owned = bus.interface()->isServiceRegistered(QString::fromLatin1(Service));
    return owned.isValid() && owned.value();
}

bool DesktopNotifications::Notify(const QString& summary, const QString& body) {
    // The check is repeated on every call, so a service that comes or goes is noticed at the next
    // alert.
    if (!Available()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(Service), QString::fromLatin1(Path),
                                                       QString::fromLatin1(Interface), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("kestrun"));
    hints.insert(QStringLiteral("category"), QStringLiteral("network"));
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout (-1: the
    // server's default).
    call << QStringLiteral("Kestrun") << 0u << QStringLiteral("kestrun") << summary << body << QStringList() << hints
         << -1;
    // Not waited for: a slow notification server must not hold up the window.
    return Bus().send(call);
}

// --- Alerts ---------------------------------------------------------------------------------------

OutageAlerter::Route OutageAlerter::Raise(const OutageEdge& edge) {
    const auto key = std::make_tuple(edge.host, edge.start, static_cast<int>(edge.kind));
    // The key holds the host, the start time and the kind, so one outage's start and end alert
    // separately. A repeated edge returns None and is not counted.
    if (!done_.insert(key).second) return Route::None;
    const WallMs now = clock ? clock() : QDateTime::currentMSecsSinceEpoch();
    const QString summary = AlertSummary(edge);
    const QString body = AlertBody(edge, now);
    ++raised_;
    if (desktop && desktop(summary, body)) return last_ = Route::Desktop;
    if (balloon && balloon(summary, body)) return last_ = Route::Balloon;
    // The status line is the last resort and is reported as the route even when no status function
    // is set.
    if (status) status(summary + QStringLiteral(": ") + body);
    return last_ = Route::Status;
}

std::vector<OutageEdge> OutageWatcher::Look(const std::string& host, const std::vector<OutageSpan>& outages) {
    std::vector<OutageEdge> edges;
    // This is tested before operator[] adds the host, so the first look only records outages.
    const bool first = hosts_.find(host) == hosts_.end();
    Seen& seen = hosts_[host];
    for (const OutageSpan& o : outages) {
        const bool newStart = seen.started.insert(o.start).second;
        // Ends are also keyed by the outage's start, which matches an outage across looks.
        const bool newEnd = !o.open && seen.ended.insert(o.start).second;
        if (first) continue;
        // An outage that is both new and already closed yields its start edge before its end edge.
        if (newStart) edges.push_back({OutageEdge::Kind::Start, host, o.start, o.end, o.lost});
        if (newEnd) edges.push_back({OutageEdge::Kind::End, host, o.start, o.end, o.lost});
    }
    return edges;
}

}  // namespace kestrun
