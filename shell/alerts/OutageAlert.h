#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "history/Sample.h"
#include "history/Statistics.h"

class QThread;

namespace kestrun {

using history::WallMs;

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

// A way to put an alert on the desktop that answers later whether it was shown.
// DesktopNotifications is the program's; tests give their own.
class DesktopNotifier {
public:
    using Answer = std::function<void(bool shown)>;
    virtual ~DesktopNotifier() = default;
    // Sends one notification. `answer` is called later on the caller's thread, at most once: true
    // once it was shown, false when it was refused. A request still unsent after `answerWithinMs`
    // is dropped.
    virtual void Notify(const QString& summary, const QString& body, Answer answer, int answerWithinMs) = 0;
};

// Desktop notifications through the freedesktop notification service on a D-Bus session bus. Every
// bus call is made on a thread of its own and answered later on the caller's thread, so a bus that
// stalls (a stopped daemon, a socket that never answers) never holds up the window.
class DesktopNotifications : public QObject, public DesktopNotifier {
    Q_OBJECT
public:
    static constexpr char Service[] = "org.freedesktop.Notifications";
    static constexpr char Path[] = "/org/freedesktop/Notifications";
    static constexpr char Interface[] = "org.freedesktop.Notifications";

    // The session bus the desktop gives the program; it is only connected on the first use.
    DesktopNotifications();
    // The bus at `address` (tests use a private one).
    explicit DesktopNotifications(const QString& address);
    ~DesktopNotifications() override;

    // Sends one notification. `answer` is called later on this object's thread, at most once: true
    // once the service took it, false when no service is there or the bus refused it. A bus that does
    // not answer leaves it uncalled; a request still unsent after `answerWithinMs` is dropped.
    void Notify(const QString& summary, const QString& body, Answer answer, int answerWithinMs = 3000) override;

private:
    class Sender;
    struct AnswerLink;
    std::shared_ptr<AnswerLink> link_;
    QThread* thread_ = nullptr;
    Sender* sender_ = nullptr;
};

// The alerter's timer: calls `fn` once after `ms` on this thread. The program's is a single-shot
// QTimer; tests fire theirs by hand.
class AlertTimer {
public:
    virtual ~AlertTimer() = default;
    virtual void After(int ms, std::function<void()> fn);
};

// Turns outage edges into at most one alert each, through the first channel that can show it: a
// desktop notification, else the tray icon's balloon while the icon is shown, else a status line.
// The desktop's answer comes later; one that does not come within `AnswerWithinMs()` counts as a
// refusal, and the alerts queued behind it skip the desktop. Alerts are shown in the order of their
// edges: one waits until those before it are shown.
class OutageAlerter {
public:
    using Answer = DesktopNotifier::Answer;
    using AsyncChannel = std::function<void(const QString& summary, const QString& body, Answer answer)>;
    using Channel = std::function<bool(const QString& summary, const QString& body)>;
    enum class Route { None, Desktop, Balloon, Status, Pending };
    static constexpr int DefaultAnswerWithinMs = 3000;

    // Where an alert can be shown, in the order they are tried. The desktop calls `answer` (at once
    // or later) with whether it showed the alert; the balloon returns it; an empty one is skipped.
    // The status line always shows it.
    struct Channels {
        AsyncChannel desktop;
        Channel balloon;
        std::function<void(const QString& text)> status;
    };

    // `timer`: null for the program's (a single-shot QTimer). `answerWithinMs`: how long the
    // desktop's answer is waited for.
    explicit OutageAlerter(Channels channels, std::shared_ptr<AlertTimer> timer = nullptr,
                           int answerWithinMs = DefaultAnswerWithinMs);
    ~OutageAlerter();
    OutageAlerter(const OutageAlerter&) = delete;
    OutageAlerter& operator=(const OutageAlerter&) = delete;

    // Raises the alert for an edge unless that edge was alerted before; `now` dates its text.
    // Returns the channel that showed it, or Pending while it waits for the desktop's answer or for
    // the alerts before it.
    Route Raise(const OutageEdge& edge, WallMs now);
    int AnswerWithinMs() const { return answerWithinMs_; }
    // The channel of the last alert shown.
    Route LastRoute() const { return last_; }
    int Raised() const { return raised_; }
    // Alerts raised and not shown yet.
    int Waiting() const { return static_cast<int>(queue_.size()); }

private:
    struct Alert {
        QString summary, body;
    };
    void Pump();
    void Answered(std::uint64_t attempt, bool shown, bool timedOut);
    void Fallback(const Alert& alert);

    Channels channels_;
    std::shared_ptr<AlertTimer> timer_;
    int answerWithinMs_;
    std::set<std::tuple<std::string, WallMs, int>> done_;
    std::deque<Alert> queue_;
    std::uint64_t attempt_ = 0;
    bool waiting_ = false;      // the queue's head is with the desktop
    bool skipDesktop_ = false;  // the desktop did not answer: the queued alerts go past it
    bool pumping_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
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
    std::vector<OutageEdge> Look(const std::string& host, const std::vector<history::Outage>& outages);
    void Reset() { hosts_.clear(); }

private:
    struct Seen {
        std::set<WallMs> started;
        std::set<WallMs> ended;
    };
    std::map<std::string, Seen> hosts_;
};

}  // namespace kestrun
