// The enabling rules of the settings: which controls a choice enables, the settings lock while
// pinging is on, and the closing pass of the log options at start-up.

#include "shell/window/Main.h"

#include <QLabel>
#include <QToolButton>

#include <initializer_list>

namespace kestrun {

void TfrmMain::rbLimitedClick() {
    laPingNumber->setEnabled(true);
    edPingNumber->setEnabled(true);
}

void TfrmMain::rbUnlimitedClick() {
    laPingNumber->setEnabled(false);
    edPingNumber->setEnabled(false);
}

void TfrmMain::SetPanLogChildrenEnabled(bool enabled) {
    laLogFileLimit->setEnabled(enabled);
    rbTime->setEnabled(enabled);
    rbLogfilelines->setEnabled(enabled);
    edLogFileLimit->setEnabled(enabled);
}

void TfrmMain::ckLogClick() {
    // The worker reads the box after every line; it can change while a stopped session still has
    // its statistics to write.
    shared_.logChecked.store(ckLog->isChecked());
    // panLog's own state is ckLogLimitClick's alone: ticking the log may leave enabled controls
    // inside a disabled group.
    const bool s = ckLog->isChecked();
    SetPanLogChildrenEnabled(s);
    ckLogLimit->setEnabled(s);
}

void TfrmMain::ckLogLimitClick() {
    const bool s = ckLogLimit->isChecked();
    panLog->setEnabled(s);
    SetPanLogChildrenEnabled(s);
    SyncLogOptions();
}

void TfrmMain::rbTimeClick() {
    laLogFileLimit->setText(QStringLiteral("Log file limit (Seconds)"));
    SyncLogOptions();
}

void TfrmMain::rbLogfilelinesClick() {
    laLogFileLimit->setText(QStringLiteral("Log file limit (Lines)"));
    SyncLogOptions();
}

void TfrmMain::edLogFileLimitChange() {
    if (edLogFileLimit->value() == 0) {
        seams_.dialogs->Warning(this, QString::fromLatin1(kLogLimitZeroWarning));
        // Changes the text to 1, which runs this handler once more, nested.
        edLogFileLimit->setValue(1);
    }
    SyncLogOptions();
}

void TfrmMain::SetSettingsEnabled(bool enabled) {
    // The rules of the ping mode and the log options are deliberately not applied again on
    // unlocking: the next click on those controls does that.
    gbSettings->setEnabled(enabled);
    for (QWidget* w : std::initializer_list<QWidget*>{laHost, cbHost, SpeedButton1, SpeedButton2, rbLimited,
                                                      laPingNumber, edPingNumber, rbUnlimited, Label1, edDelay, laRetry,
                                                      edRetryPeriod, ckLoop, ckLog, ckLogLimit, panLog}) {
        w->setEnabled(enabled);
    }
}

void TfrmMain::InitLogOptionStates() {
    SetPanLogChildrenEnabled(ckLog->isChecked());
    if (ckLog->isChecked()) {
        SetPanLogChildrenEnabled(ckLogLimit->isChecked());
    } else {
        SetPanLogChildrenEnabled(false);
        ckLogLimit->setEnabled(false);
    }
}

}  // namespace kestrun
