#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace kestrun {

// Keeps the history window's keys (Ctrl+E and Ctrl+O) from a focused text field, which would
// otherwise take Ctrl+E as "end of line". Installed on the application while it lives. (The main
// window keeps its own Ctrl+H.)
class HistoryKeyFilter : public QObject {
    Q_OBJECT
public:
    explicit HistoryKeyFilter(QObject* parent);
    ~HistoryKeyFilter() override;
    // The history window, once there is one.
    void SetHistoryWindow(QWidget* window) { history_ = window; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> history_;
};

}  // namespace kestrun
