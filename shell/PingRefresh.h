#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <utility>

#include "WorkerTicket.h"

namespace kestrun {

// The refresh message: a posted event of the fixed number 0x807C, which lies in Qt's range for
// application event types. It is only ever posted (the worker never waits for the window), and Qt
// neither drops nor merges posted events of application types, so every post gives one refresh.
// Qt discards the posted events of a receiver that is destroyed, so a post can never reach a window
// that no longer exists.
inline constexpr int PingRefreshEventNumber = 0x807C;
inline constexpr QEvent::Type WM_PINGREFRESH = static_cast<QEvent::Type>(PingRefreshEventNumber);
static_assert(PingRefreshEventNumber >= QEvent::User && PingRefreshEventNumber <= QEvent::MaxUser);

// Carries the ticket of the worker that posted it, so the window drops a refresh of a worker that
// has ended since (its session was replaced or the window is closing).
class PingRefreshEvent : public QEvent {
public:
    explicit PingRefreshEvent(WorkerTicketPtr ticket) : QEvent(WM_PINGREFRESH), ticket_(std::move(ticket)) {}

    const WorkerTicketPtr& Ticket() const noexcept { return ticket_; }
    // True when no ticket came with it or its worker is still current.
    bool Current() const noexcept { return !ticket_ || ticket_->Current(); }

private:
    WorkerTicketPtr ticket_;
};

// Any thread. Queues one refresh for `mainHandle` and returns at once.
inline void PostPingRefresh(QObject* mainHandle, WorkerTicketPtr ticket) {
    QCoreApplication::postEvent(mainHandle, new PingRefreshEvent(std::move(ticket)));
}

}  // namespace kestrun
