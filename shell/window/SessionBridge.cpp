#include "shell/window/SessionBridge.h"

#include <QCoreApplication>
#include <QEvent>

#include "shell/window/EffectEvent.h"
#include "engine/thPing.h"

namespace kestrun {

namespace {

// A worker's session events are posted to the bridge as its effects are (EffectEvent.h), so they
// keep their place among them.
const QEvent::Type SessionReportEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class ReportEvent : public QEvent {
public:
    ReportEvent(WorkerTicketPtr ticket, SessionEvent report)
        : QEvent(SessionReportEvent), ticket(std::move(ticket)), report(std::move(report)) {}
    WorkerTicketPtr ticket;
    SessionEvent report;
};

}  // namespace

SessionBridge::SessionBridge(SessionWindow& window, SessionShared& shared, std::shared_ptr<HostResolver> resolver,
                             std::shared_ptr<EchoServiceFactory> echoFactory)
    : window_(window), worker_(std::make_unique<thPing>(*this, shared, std::move(resolver), std::move(echoFactory))) {}

SessionBridge::~SessionBridge() {
    worker_->HardStop();
    worker_.reset();
}

void SessionBridge::AddPingLine(const std::string& line, const std::atomic<bool>& current) {
    window_.AddPingLine(line, current);
}

void SessionBridge::LogPingLine(const std::string& line, const std::atomic<bool>& current) {
    window_.LogPingLine(line, current);
}

void SessionBridge::PostEffect(WorkerTicketPtr ticket, Effect effect) {
    // Posted, never sent: the worker does not wait for the window. Qt drops the posted events of a
    // receiver that is destroyed, so nothing reaches a bridge (or window) that no longer exists.
    PostEffectEvent(this, std::move(ticket), effect);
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
    if (EffectEvent::Is(*event)) {
        // Deliver drops the effect of a worker that is no longer current.
        const auto* posted = static_cast<EffectEvent*>(event);
        worker_->Deliver(posted->Ticket(), posted->Posted());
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
