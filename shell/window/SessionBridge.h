#pragma once

#include <QObject>

#include <memory>
#include <string>

#include "engine/EchoService.h"
#include "engine/Resolver.h"
#include "engine/SessionPort.h"

class QEvent;

namespace kestrun {

class TfrmMain;
class thPing;

// The owner of the window's session: the SessionOwner of its thPing worker. The worker's lines go
// to the window's transcript and log under their own locks; its effects and session events come
// back as events posted to this object (the refresh as WM_PINGREFRESH) and are turned into calls
// on the window, on the UI thread, only while the worker that posted them is current.
class SessionBridge final : public QObject, public SessionOwner {
    Q_OBJECT
public:
    SessionBridge(TfrmMain& window, SessionShared& shared, std::shared_ptr<HostResolver> resolver,
                  std::shared_ptr<EchoServiceFactory> echoFactory);
    // Ends the worker before the transcript and the log it writes to can go.
    ~SessionBridge() override;

    // The thread component thPing.
    thPing& Worker() { return *worker_; }

    // --- SessionOwner --------------------------------------------------------------------------
    void AddPingLine(const std::string& line, const std::atomic<bool>& current) override;
    void LogPingLine(const std::string& line, const std::atomic<bool>& current) override;
    void PostEffect(WorkerTicketPtr ticket, Effect effect) override;
    void ApplyEffect(const Effect& effect) override;
    void PostSessionEvent(const WorkerTicketPtr& ticket, const SessionEvent& event) override;

protected:
    bool event(QEvent* event) override;

private:
    TfrmMain& window_;
    std::unique_ptr<thPing> worker_;
};

}  // namespace kestrun
