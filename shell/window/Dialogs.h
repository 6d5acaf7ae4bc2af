#pragma once

#include <QString>

class QWidget;

namespace kestrun {

// The main window's two message boxes. The program's are modal Qt message boxes; tests give their
// own so that nothing waits for a click.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    // The modal warning with one OK button (a log file limit of zero).
    virtual void Warning(QWidget* parent, const QString& text) = 0;
    // The error box of a refused settings write, titled with the program's name.
    virtual void Error(QWidget* parent, const QString& text) = 0;
};

// The modal Qt message boxes.
class MessageBoxDialogs final : public Dialogs {
public:
    void Warning(QWidget* parent, const QString& text) override;
    void Error(QWidget* parent, const QString& text) override;
};

}  // namespace kestrun
