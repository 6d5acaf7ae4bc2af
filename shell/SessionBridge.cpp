#include "SessionBridge.h"

#include <QCoreApplication>
#include <QEvent>

#include "Main.h"
#include "PingLines.h"
#include "PingLog.h"
#include "PingRefresh.h"
#include "thPing.h"

namespace kestrun {

namespace {

// Every effect of a worker other than the refresh travels as one of these, posted to the window
// like WM_PINGREFRESH so that all of them keep the order in which the worker issued them.
const QEvent::Type SessionEffectEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class EffectEvent : public QEvent {
public:
    EffectEvent(WorkerTicketPtr ticket, Effect effect)
        : QEvent(SessionEffectEvent), ticket(std::move(ticket)), effect(effect) {}
    WorkerTicketPtr ticket;
    Effect effect;
};

// A worker's session events travel the same way, so they keep their place among its effects.
const QEvent::Type SessionReportEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class ReportEvent : public QEvent {
public:
    ReportEvent(WorkerTicketPtr ticket, SessionEvent report)
        : QEvent(SessionReportEvent), ticket(std::move(ticket)), report(std::move(report)) {}
    WorkerTicketPtr ticket;
    SessionEvent report;
};

}  // namespace

SessionBridge::SessionBridge(TfrmMain& window, SessionShared& shared, std::shared_ptr<HostResolver> resolver,
                             std::shared_ptr<EchoServiceFactory> echoFactory)
    : window_(window), worker_(std::make_unique<thPing>(*this, shared, std::move(resolver), std::move(echoFactory))) {}

SessionBridge::~SessionBridge() {
    worker_->HardStop();
    worker_.reset();
}

void SessionBridge::AddPingLine(const std::string& line, const std::atomic<bool>& current) {
    // The worker is ended before the transcript is released, so it is there whenever this runs.
    window_.Lines->Append(line, current);
}

void SessionBridge::LogPingLine(const std::string& line, const std::atomic<bool>& current) {
    window_.Log->LogPingLine(line, current);
}

void SessionBridge::PostEffect(WorkerTicketPtr ticket, Effect effect) {
    // Posted, never sent: the worker does not wait for the window. Qt drops the posted events of a
    // receiver that is destroyed, so nothing reaches a bridge (or window) that no longer exists.
    if (effect.kind == EffectKind::Refresh) {
        PostPingRefresh(this, std::move(ticket));
    } else {
        QCoreApplication::postEvent(this, new EffectEvent(std::move(ticket), effect));
    }
}

void SessionBridge::ApplyEffect(const Effect& effect) {
    switch (effect.kind) {
        case EffectKind::SelectHost: window_.SelectHost(static_cast<int>(effect.value)); break;
        case EffectKind::Refresh: window_.WMPingRefresh(); break;
        case EffectKind::UncheckPing: window_.UncheckPing(); break;
        case EffectKind::ArmRetry: window_.ArmRetry(static_cast<int>(effect.value)); break;
        case EffectKind::Terminate: window_.thPingTerminate(); break;
    }
}

void SessionBridge::PostSessionEvent(const WorkerTicketPtr& ticket, const SessionEvent& report) {
    if (!ticket->Current()) return;
    QCoreApplication::postEvent(this, new ReportEvent(ticket, report));
}

bool SessionBridge::event(QEvent* event) {
    if (event->type() == WM_PINGREFRESH) {
        const auto* refresh = static_cast<PingRefreshEvent*>(event);
        worker_->Deliver(refresh->Ticket(), Effect{EffectKind::Refresh});
        return true;
    }
    if (event->type() == SessionEffectEvent) {
        const auto* posted = static_cast<EffectEvent*>(event);
        worker_->Deliver(posted->ticket, posted->effect);
        return true;
    }
    if (event->type() == SessionReportEvent) {
        const auto* posted = static_cast<ReportEvent*>(event);
        if (posted->ticket->Current()) window_.ApplySessionEvent(posted->report);
        return true;
    }
    return QObject::event(event);
}

}  // namespace kestrun
