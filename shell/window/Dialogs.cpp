/*
 * Shows each message as a blocking modal QMessageBox with a single OK button; warnings and errors
 * get different captions.
 */
#include "shell/window/Dialogs.h"

#include <QCoreApplication>
#include <QMessageBox>

#include "shell/ProgramTexts.h"

namespace kestrun {

void MessageBoxDialogs::Warning(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Warning, QString::fromLatin1(kWarningCaption), text, QMessageBox::Ok, parent);
    // exec returns only once the box is closed.
    box.exec();
}

void MessageBoxDialogs::Error(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Critical, ApplicationTitle(QCoreApplication::applicationFilePath()), text,
                    QMessageBox::Ok, parent);
    box.exec();
}

}  // namespace kestrun
