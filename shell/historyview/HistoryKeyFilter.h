#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace kestrun {

// Keeps the history's keys (Ctrl+H in the main window; Ctrl+E and Ctrl+O in the history window)
// from a focused text field, which would otherwise take Ctrl+H as a backspace and Ctrl+E as "end of
// line". Installed on the application while it lives.
class HistoryKeyFilter : public QObject {
    Q_OBJECT
public:
    HistoryKeyFilter(QWidget& mainWindow, QObject* parent);
    ~HistoryKeyFilter() override;
    // The history window, once there is one.
    void SetHistoryWindow(QWidget* window) { history_ = window; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& main_;
    QPointer<QWidget> history_;
};

}  // namespace kestrun
