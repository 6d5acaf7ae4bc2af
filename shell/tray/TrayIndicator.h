#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>

#include <array>
#include <atomic>
#include <memory>
#include <optional>

#include "engine/SessionEvents.h"

class QWidget;

namespace kestrun {

// Indices of the tray image list.
enum TrayImage : int { TrayImageReply = 0, TrayImageTimeout = 1, TrayImageIdle = 2 };

// The image a session event calls for: a reply or a time-out colours the icon by its outcome, and
// a session ended by a failure leaves it idle. Other events leave the icon as it is.
std::optional<int> TrayImageFor(const SessionEvent& event);

// The window's image list: the three 16 by 16 status images, in index order.
class ImageList {
public:
    ImageList();
    const QIcon& Icon(int index) const;
    static constexpr int Count = 3;

private:
    std::array<QIcon, Count> icons_;
};

// Whether the desktop has a tray host to hold the icon now. SystemTrayHost asks Qt; tests give
// their own.
class TrayHost {
public:
    virtual ~TrayHost() = default;
    virtual bool Available() const = 0;
};

class SystemTrayHost final : public TrayHost {
public:
    bool Available() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }
};

// The notification-area icon tiKestrun: its colour tells whether the last echo request was
// answered, timed out, or pinging is off, and it hides the window to the tray and brings it back.
//
// Where the desktop has no tray host, hiding the window would lose it for good (there would be no
// icon to bring it back), so MinimizeToTray minimises to the taskbar instead, and a start hidden
// with no tray host waits only until the 5-second re-add for one before it shows the window.
class TrayIndicator : public QObject {
    Q_OBJECT
public:
    // `host`: null for the desktop's (SystemTrayHost).
    explicit TrayIndicator(QWidget* window, QObject* parent = nullptr, std::shared_ptr<const TrayHost> host = nullptr);
    ~TrayIndicator() override;

    // Any thread. Setting the index it already has does nothing; a change reaches the icon on the
    // UI thread (at once when called there).
    void SetImageIndex(int index);
    int ImageIndex() const { return imageIndex_.load(); }

    bool IconShown() const { return iconShown_; }

    // The tooltip's second line, under the title (UI thread); empty for the title alone.
    void SetStatusLine(const QString& line);
    QString ToolTip() const { return icon_.toolTip(); }
    bool HiddenToTray() const { return hiddenToTray_; }

    void MinimizeToTray();
    void RestoreFromTray();

    // The "/minimized" start: called while the window is being created, before it is shown.
    void StartMinimized();
    bool StartedMinimized() const { return startMinimized_; }

    // Set when the program is ending: no more hiding or showing.
    void SetTerminating() { terminating_ = true; }

    // Whether a tray host is there to hold the icon.
    bool TrayAvailable() const { return host_->Available(); }
    // The re-add delay after start-up (5 s); tests shorten it before calling Begin().
    int readdDelayMs = 5000;

    // Starts the one-shot re-add timer and the watch for a tray host; called once at start-up.
    void Begin();

    QSystemTrayIcon& Icon() { return icon_; }
    // The index the icon shows now (UI thread), for tests.
    int ShownImageIndex() const { return shownIndex_; }

signals:
    void imageApplied(int index);

private:
    void ApplyImage();
    void ShowIcon();
    void ReAdd();
    void WatchTray();
    void OnActivated(QSystemTrayIcon::ActivationReason reason);

    QPointer<QWidget> window_;
    std::shared_ptr<const TrayHost> host_;
    ImageList images_;
    QSystemTrayIcon icon_;
    std::atomic<int> imageIndex_{TrayImageIdle};
    int shownIndex_ = TrayImageIdle;
    bool iconShown_ = false;
    bool hiddenToTray_ = false;
    bool startMinimized_ = false;
    bool waitingForTray_ = false;  // started hidden with no tray host yet
    bool terminating_ = false;
    bool trayWasAvailable_ = false;
    QString statusLine_;
    QTimer readdTimer_;
    QTimer watchTimer_;
};

}  // namespace kestrun
