#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <utility>

#include "engine/SessionPort.h"
#include "engine/WorkerTicket.h"

namespace kestrun {

// A worker's effects reach the window as events posted to its session bridge: only ever posted
// (the worker never waits for the window), and Qt neither drops nor merges posted events of
// application types, so every post is handled once, in the order the worker posted. Qt discards
// the posted events of a receiver that is destroyed, so a post can never reach a window that no
// longer exists.
//
// The refresh is the message WM_PINGREFRESH, of the fixed number 0x807C in Qt's range for
// application event types; every other effect travels under one number registered with Qt.
inline constexpr int PingRefreshEventNumber = 0x807C;
inline constexpr QEvent::Type WM_PINGREFRESH = static_cast<QEvent::Type>(PingRefreshEventNumber);
static_assert(PingRefreshEventNumber >= QEvent::User && PingRefreshEventNumber <= QEvent::MaxUser);
inline const QEvent::Type SessionEffectEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// One posted effect with the ticket of the worker that posted it, so the window drops the effect
// of a worker that has ended since (its session was replaced or the window is closing).
class EffectEvent : public QEvent {
public:
    EffectEvent(WorkerTicketPtr ticket, Effect effect)
        : QEvent(effect.kind == EffectKind::Refresh ? WM_PINGREFRESH : SessionEffectEvent),
          ticket_(std::move(ticket)),
          effect_(effect) {}

    // Whether `event` is one of these (either of the two numbers).
    static bool Is(const QEvent& event) noexcept {
        return event.type() == WM_PINGREFRESH || event.type() == SessionEffectEvent;
    }

    const WorkerTicketPtr& Ticket() const noexcept { return ticket_; }
    const Effect& Posted() const noexcept { return effect_; }
    // True when no ticket came with it or its worker is still current.
    bool Current() const noexcept { return !ticket_ || ticket_->Current(); }

private:
    WorkerTicketPtr ticket_;
    Effect effect_;
};

// Any thread. Queues `effect` for `receiver` and returns at once.
inline void PostEffectEvent(QObject* receiver, WorkerTicketPtr ticket, Effect effect) {
    QCoreApplication::postEvent(receiver, new EffectEvent(std::move(ticket), effect));
}

}  // namespace kestrun
