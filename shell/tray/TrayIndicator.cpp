#include "shell/tray/TrayIndicator.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QWidget>

#include "shell/ProgramTexts.h"
#include "shell/tray/TrayStatusLine.h"

// The images are compiled into the static shell library; its resource initialiser has to be
// referenced from code, or the linker leaves it out of the program.
static void InitImageResources() { Q_INIT_RESOURCE(resources); }

namespace kestrun {

ImageList::ImageList()
    : icons_{(InitImageResources(), QIcon(QStringLiteral(":/tray-reply.png"))),
             QIcon(QStringLiteral(":/tray-timeout.png")), QIcon(QStringLiteral(":/tray-idle.png"))} {}

const QIcon& ImageList::Icon(int index) const {
    if (index < 0 || index >= Count) index = TrayImageIdle;
    return icons_[static_cast<std::size_t>(index)];
}

std::optional<int> TrayImageFor(const SessionEvent& event) {
    if (const auto* request = std::get_if<RequestDone>(&event)) {
        return request->outcome == RequestOutcome::Reply ? TrayImageReply : TrayImageTimeout;
    }
    if (const auto* end = std::get_if<SessionEnded>(&event); end != nullptr && end->reason == EndReason::Failure) {
        return TrayImageIdle;
    }
    return std::nullopt;
}

TrayIndicator::TrayIndicator(QWidget* window, QObject* parent, std::shared_ptr<const TrayHost> host)
    : QObject(parent), window_(window), host_(host ? std::move(host) : std::make_shared<SystemTrayHost>()) {
    icon_.setIcon(images_.Icon(TrayImageIdle));
    // No menu and no balloon: a right-click shows nothing, and only a double-click restores.
    connect(&icon_, &QSystemTrayIcon::activated, this, &TrayIndicator::OnActivated);
    readdTimer_.setSingleShot(true);
    connect(&readdTimer_, &QTimer::timeout, this, &TrayIndicator::ReAdd);
    watchTimer_.setInterval(1000);
    connect(&watchTimer_, &QTimer::timeout, this, &TrayIndicator::WatchTray);
}

TrayIndicator::~TrayIndicator() { icon_.hide(); }

void TrayIndicator::Begin() {
    icon_.setToolTip(TrayToolTip(ApplicationTitle(QCoreApplication::applicationFilePath()), statusLine_));
    trayWasAvailable_ = TrayAvailable();
    readdTimer_.start(readdDelayMs);
    watchTimer_.start();
}

void TrayIndicator::SetStatusLine(const QString& line) {
    if (line == statusLine_) return;
    statusLine_ = line;
    icon_.setToolTip(TrayToolTip(ApplicationTitle(QCoreApplication::applicationFilePath()), statusLine_));
}

void TrayIndicator::SetImageIndex(int index) {
    if (index < 0 || index >= ImageList::Count) return;
    if (imageIndex_.exchange(index) == index) return;
    if (QThread::currentThread() == thread()) {
        ApplyImage();
    } else {
        QMetaObject::invokeMethod(this, &TrayIndicator::ApplyImage, Qt::QueuedConnection);
    }
}

void TrayIndicator::ApplyImage() {
    const int index = imageIndex_.load();
    if (index == shownIndex_) return;
    shownIndex_ = index;
    // While the icon is not shown the picture is only remembered; it is used when the icon is added.
    icon_.setIcon(images_.Icon(index));
    emit imageApplied(index);
}

void TrayIndicator::ShowIcon() {
    if (iconShown_) return;
    iconShown_ = true;
    icon_.setIcon(images_.Icon(shownIndex_));
    icon_.show();
}

void TrayIndicator::MinimizeToTray() {
    if (hiddenToTray_) return;
    if (!TrayAvailable()) {
        // No tray host: hiding would leave nothing to bring the window back with.
        if (!terminating_ && window_) window_->showMinimized();
        return;
    }
    ShowIcon();
    if (terminating_ || !window_) return;
    window_->hide();
    hiddenToTray_ = true;
}

void TrayIndicator::RestoreFromTray() {
    if (terminating_ || !window_) return;
    waitingForTray_ = false;
    window_->showNormal();
    window_->raise();
    window_->activateWindow();
    hiddenToTray_ = false;
}

void TrayIndicator::StartMinimized() {
    startMinimized_ = true;
    // The icon is added with the current (black) image even when no tray host is there yet: Qt
    // docks it as soon as one appears. The window stays hidden; during start-up this does not
    // count as hidden to the tray.
    ShowIcon();
    waitingForTray_ = !TrayAvailable();
}

void TrayIndicator::ReAdd() {
    if (iconShown_ && TrayAvailable()) {
        icon_.hide();
        icon_.show();
    }
    if (waitingForTray_ && !TrayAvailable() && !terminating_ && window_) {
        // Started hidden and no tray host has appeared: show the window rather than lose it.
        waitingForTray_ = false;
        window_->show();
    }
}

void TrayIndicator::WatchTray() {
    const bool available = TrayAvailable();
    if (available && !trayWasAvailable_) {
        // A new tray host: add the icon to it.
        waitingForTray_ = false;
        if (iconShown_) {
            icon_.hide();
            icon_.show();
        }
    }
    trayWasAvailable_ = available;
}

void TrayIndicator::OnActivated(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::DoubleClick) RestoreFromTray();
}

}  // namespace kestrun
