#pragma once

#include <QObject>

#include <memory>
#include <string>

#include "engine/EchoService.h"
#include "engine/Resolver.h"
#include "engine/SessionPort.h"

class QEvent;

namespace kestrun {

class thPing;

// What the bridge calls on the window: the transcript and the log (on the worker's thread, under
// their own locks) and the session's effects and events (on the UI thread).
class SessionWindow {
public:
    // A line for the transcript and one for the log file; dropped once `current` is false.
    virtual void AddPingLine(const std::string& line, const std::atomic<bool>& current) = 0;
    virtual void LogPingLine(const std::string& line, const std::atomic<bool>& current) = 0;
    // The session walked to host list item `index` (loop hosts).
    virtual void SelectHost(int index) = 0;
    // WM_PINGREFRESH: copy the transcript into the console and scroll to its end.
    virtual void WMPingRefresh() = 0;
    virtual void UncheckPing() = 0;
    // Arms the retry timer for `milliseconds`; re-arming restarts the full interval.
    virtual void ArmRetry(int milliseconds) = 0;
    // The end handler of a session: the last refresh.
    virtual void thPingTerminate() = 0;
    // The tray and the history take in a session event.
    virtual void ApplySessionEvent(const SessionEvent& event) = 0;

protected:
    virtual ~SessionWindow() = default;
};

// The owner of the window's session: the SessionOwner of its thPing worker. The worker's lines go
// to the window's transcript and log under their own locks; its effects and session events come
// back as events posted to this object (the refresh as WM_PINGREFRESH: this object is the refresh
// target) and are turned into calls on the window, on the UI thread, only while the worker that
// posted them is current.
class SessionBridge final : public QObject, public SessionOwner {
    Q_OBJECT
public:
    SessionBridge(SessionWindow& window, SessionShared& shared, std::shared_ptr<HostResolver> resolver,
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
    SessionWindow& window_;
    std::unique_ptr<thPing> worker_;
};

}  // namespace kestrun
