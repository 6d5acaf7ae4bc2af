#include "shell/alerts/OutageAlert.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDateTime>
#include <QThread>
#include <QTimer>
#include <QVariantMap>

#include <chrono>
#include <mutex>
#include <optional>

namespace kestrun {

QString DurationText(WallMs ms) {
    const long long s = std::max<WallMs>(0, ms) / 1000;
    const long long d = s / 86400, h = s / 3600 % 24, m = s / 60 % 60, sec = s % 60;
    if (d > 0) return QStringLiteral("%1 d %2 h").arg(d).arg(h);
    if (h > 0) return QStringLiteral("%1 h %2 min").arg(h).arg(m);
    if (m > 0) return QStringLiteral("%1 min %2 s").arg(m).arg(sec);
    return QStringLiteral("%1 s").arg(sec);
}

QString AlertTimeText(WallMs t, WallMs now) {
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(t);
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

// Where the sending thread hands its answers: the notifications object while it lives. Taken under
// the lock, so the answer of a call still on its way when the object goes is simply dropped.
struct DesktopNotifications::AnswerLink {
    std::mutex lock;
    QObject* owner = nullptr;
};

// Lives on the sending thread: connects to the bus on its first use there (which may itself stall)
// and sends each notification with a reply awaited at most until its deadline.
class DesktopNotifications::Sender : public QObject {
public:
    Sender(QString address, std::shared_ptr<AnswerLink> link) : address_(std::move(address)), link_(std::move(link)) {}
    ~Sender() override {
        if (!name_.isEmpty()) QDBusConnection::disconnectFromBus(name_);
    }

    void Send(const QString& summary, const QString& body, std::chrono::steady_clock::time_point deadline,
              Answer answer) {
        // A request that waited past its deadline (behind a stalled connection) is no longer wanted:
        // its alert has been shown another way.
        if (std::chrono::steady_clock::now() >= deadline) return;
        QDBusConnection bus = Bus();
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        if (!bus.isConnected()) return Reply(std::move(answer), false);
        QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(Service), QString::fromLatin1(Path),
                                                           QString::fromLatin1(Interface), QStringLiteral("Notify"));
        QVariantMap hints;
        hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("kestrun"));
        hints.insert(QStringLiteral("category"), QStringLiteral("network"));
        // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout (-1: the
        // server's default).
        call << QStringLiteral("Kestrun") << 0u << QStringLiteral("kestrun") << summary << body << QStringList()
             << hints << -1;
        // Without a notification service the bus itself answers with an error at once.
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, static_cast<int>(left.count())), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, answer](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            // No answer in time is not a refusal: the alerter's own time limit has it.
            const QDBusError::ErrorType error = w->error().type();
            if (error == QDBusError::NoReply || error == QDBusError::Timeout || error == QDBusError::TimedOut) return;
            Reply(answer, !w->isError());
        });
    }

private:
    QDBusConnection Bus() {
        if (!bus_) {
            if (address_.isEmpty()) {
                bus_ = QDBusConnection::sessionBus();
            } else {
                name_ = QStringLiteral("kestrun-notifications-%1").arg(reinterpret_cast<quintptr>(this));
                bus_ = QDBusConnection::connectToBus(address_, name_);
            }
        }
        return *bus_;
    }
    void Reply(Answer answer, bool shown) {
        std::lock_guard<std::mutex> hold(link_->lock);
        if (!link_->owner) return;
        QMetaObject::invokeMethod(
            link_->owner, [answer = std::move(answer), shown] { answer(shown); }, Qt::QueuedConnection);
    }

    QString address_;
    QString name_;
    std::optional<QDBusConnection> bus_;
    std::shared_ptr<AnswerLink> link_;
};

DesktopNotifications::DesktopNotifications() : DesktopNotifications(QString()) {}

DesktopNotifications::DesktopNotifications(const QString& address) : link_(std::make_shared<AnswerLink>()) {
    link_->owner = this;
    thread_ = new QThread;
    thread_->setObjectName(QStringLiteral("notifications"));
    sender_ = new Sender(address, link_);
    sender_->moveToThread(thread_);
    thread_->start();
}

DesktopNotifications::~DesktopNotifications() {
    {
        std::lock_guard<std::mutex> hold(link_->lock);
        link_->owner = nullptr;
    }
    QMetaObject::invokeMethod(
        sender_, [sender = sender_] { delete sender; }, Qt::QueuedConnection);
    thread_->quit();
    // A thread held up by a bus that never answers is left to the end of the program rather than
    // holding up the window's close.
    if (thread_->wait(2000)) {
        delete thread_;
    } else {
        qWarning("kestrun: the session bus does not answer; leaving its connection behind");
    }
}

void DesktopNotifications::Notify(const QString& summary, const QString& body, Answer answer, int answerWithinMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(answerWithinMs);
    QMetaObject::invokeMethod(
        sender_,
        [sender = sender_, summary, body, deadline, answer = std::move(answer)] {
            sender->Send(summary, body, deadline, answer);
        },
        Qt::QueuedConnection);
}

// --- Alerts ---------------------------------------------------------------------------------------

void AlertTimer::After(int ms, std::function<void()> fn) { QTimer::singleShot(ms, std::move(fn)); }

OutageAlerter::OutageAlerter(Channels channels, std::shared_ptr<AlertTimer> timer, int answerWithinMs)
    : channels_(std::move(channels)),
      timer_(timer ? std::move(timer) : std::make_shared<AlertTimer>()),
      answerWithinMs_(answerWithinMs) {}

OutageAlerter::~OutageAlerter() { *alive_ = false; }

OutageAlerter::Route OutageAlerter::Raise(const OutageEdge& edge, WallMs now) {
    const auto key = std::make_tuple(edge.host, edge.start, static_cast<int>(edge.kind));
    if (!done_.insert(key).second) return Route::None;
    ++raised_;
    queue_.push_back({AlertSummary(edge), AlertBody(edge, now)});
    Pump();
    // The new alert is the last of the queue: it is shown once the queue is empty.
    return queue_.empty() ? last_ : Route::Pending;
}

void OutageAlerter::Pump() {
    if (pumping_) return;  // an answer given at once, inside the desktop channel: the loop below goes on
    pumping_ = true;
    while (!waiting_ && !queue_.empty()) {
        if (channels_.desktop && !skipDesktop_) {
            const Alert alert = queue_.front();
            const std::uint64_t attempt = ++attempt_;
            waiting_ = true;
            const std::weak_ptr<bool> alive = alive_;
            channels_.desktop(alert.summary, alert.body, [this, alive, attempt](bool shown) {
                if (alive.lock()) Answered(attempt, shown, false);
            });
            if (waiting_ && attempt_ == attempt) {
                timer_->After(answerWithinMs_, [this, alive, attempt] {
                    if (alive.lock()) Answered(attempt, false, true);
                });
            }
            continue;
        }
        const Alert alert = queue_.front();
        queue_.pop_front();
        Fallback(alert);
    }
    // With the queue worked off, the next alert tries the desktop again.
    if (queue_.empty()) skipDesktop_ = false;
    pumping_ = false;
}

void OutageAlerter::Answered(std::uint64_t attempt, bool shown, bool timedOut) {
    if (!waiting_ || attempt != attempt_ || queue_.empty()) return;  // late: the alert went another way
    waiting_ = false;
    const Alert alert = queue_.front();
    queue_.pop_front();
    if (shown) {
        last_ = Route::Desktop;
    } else {
        if (timedOut) skipDesktop_ = true;
        Fallback(alert);
    }
    Pump();
}

void OutageAlerter::Fallback(const Alert& alert) {
    if (channels_.balloon && channels_.balloon(alert.summary, alert.body)) {
        last_ = Route::Balloon;
        return;
    }
    if (channels_.status) channels_.status(alert.summary + QStringLiteral(": ") + alert.body);
    last_ = Route::Status;
}

std::vector<OutageEdge> OutageWatcher::Look(const std::string& host, const std::vector<history::Outage>& outages) {
    std::vector<OutageEdge> edges;
    const bool first = hosts_.find(host) == hosts_.end();
    Seen& seen = hosts_[host];
    for (const history::Outage& o : outages) {
        const bool newStart = seen.started.insert(o.startMs).second;
        const bool newEnd = !o.open && seen.ended.insert(o.startMs).second;
        if (first) continue;
        const auto lost = static_cast<std::uint32_t>(o.lost);
        if (newStart) edges.push_back({OutageEdge::Kind::Start, host, o.startMs, o.endMs, lost});
        if (newEnd) edges.push_back({OutageEdge::Kind::End, host, o.startMs, o.endMs, lost});
    }
    return edges;
}

}  // namespace kestrun
