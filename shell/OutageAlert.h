#pragma once

#include <QDBusConnection>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "TimelineSource.h"

namespace kestrun {

// One edge of an outage: its start (the threshold was reached) or its end (the host answered).
struct OutageEdge {
    enum class Kind { Start, End };
    Kind kind = Kind::Start;
    std::string host;
    WallMs start = 0;
    WallMs end = 0;          // the end edge only
    std::uint32_t lost = 0;  // the end edge only: unanswered samples of the whole outage
};

// "45 s", "1 min 5 s", "2 h 3 min", "3 d 4 h": a duration as a person reads it, whole seconds.
QString DurationText(WallMs ms);
// "hh:mm:ss" local time, preceded by the date when `t` is not on the same local day as `now`.
QString AlertTimeText(WallMs t, WallMs now);
// The notification's title and body for an edge.
QString AlertSummary(const OutageEdge& edge);
QString AlertBody(const OutageEdge& edge, WallMs now);

// Desktop notifications through the freedesktop notification service on a D-Bus session bus.
class DesktopNotifications {
public:
    static constexpr char Service[] = "org.freedesktop.Notifications";
    static constexpr char Path[] = "/org/freedesktop/Notifications";
    static constexpr char Interface[] = "org.freedesktop.Notifications";

    // The session bus the desktop gives the program; it is only connected on the first use.
    DesktopNotifications() = default;
    // A given bus (tests use a private one).
    explicit DesktopNotifications(const QDBusConnection& bus);

    // Whether a notification service owns its name on the bus now.
    bool Available();
    // Sends one notification without waiting for the answer; false when no service is there.
    bool Notify(const QString& summary, const QString& body);

private:
    QDBusConnection Bus();
    bool haveBus_ = false;
    QDBusConnection bus_{QString()};
};

// Turns outage edges into at most one alert each, through the first channel that can show it: a
// desktop notification, else the tray icon's balloon while the icon is shown, else a status line.
class OutageAlerter {
public:
    using Channel = std::function<bool(const QString& summary, const QString& body)>;
    enum class Route { None, Desktop, Balloon, Status };

    // Each channel returns whether it showed the alert; an empty one is skipped. The status line
    // always shows it.
    Channel desktop;
    Channel balloon;
    std::function<void(const QString& text)> status;
    std::function<WallMs()> clock;

    // Raises the alert for an edge unless that edge was alerted before. Returns the channel used.
    Route Raise(const OutageEdge& edge);
    Route LastRoute() const { return last_; }
    int Raised() const { return raised_; }

private:
    std::set<std::tuple<std::string, WallMs, int>> done_;
    Route last_ = Route::None;
    int raised_ = 0;
};

// Finds the outage edges that appeared since its last look: an outage newly in the list is a start,
// an outage that is no longer open is an end. The first look (and a look after Reset, as after a
// change of the threshold) only takes note of what is there, so switching alerts on, or changing
// the threshold, never raises alerts for outages of the past; an outage open at that moment still
// gets its end.
class OutageWatcher {
public:
    // `outages`: every outage of `host` at the current threshold, oldest first.
    std::vector<OutageEdge> Look(const std::string& host, const std::vector<OutageSpan>& outages);
    void Reset() { hosts_.clear(); }

private:
    struct Seen {
        std::set<WallMs> started;
        std::set<WallMs> ended;
    };
    std::map<std::string, Seen> hosts_;
};

}  // namespace kestrun
