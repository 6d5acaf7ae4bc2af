/*
 * Watches every event the application delivers. For Ctrl+E or Ctrl+O aimed at any widget inside
 * the history window, it leaves the ShortcutOverride unaccepted, so the window's own QShortcuts
 * fire instead of the focused widget's key handling.
 */
#include "shell/historyview/HistoryKeyFilter.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace kestrun {

HistoryKeyFilter::HistoryKeyFilter(QObject* parent) : QObject(parent) { qApp->installEventFilter(this); }

HistoryKeyFilter::~HistoryKeyFilter() {
    if (qApp) qApp->removeEventFilter(this);
}

bool HistoryKeyFilter::eventFilter(QObject* watched, QEvent* event) {
    // ShortcutOverride arrives before the key press. It is the only point where a focused editor
    // can claim a key ahead of the shortcuts.
    if (event->type() != QEvent::ShortcutOverride) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget) return false;
    const QKeyCombination key = static_cast<QKeyEvent*>(event)->keyCombination();
    const QWidget* top = widget->window();
    // history_ is a QPointer, so once the history window is destroyed it reads as null and no key
    // is matched.
    const bool ours = history_ && top == history_.data() &&
                      (key == QKeyCombination(Qt::CTRL, Qt::Key_E) || key == QKeyCombination(Qt::CTRL, Qt::Key_O));
    if (!ours) return false;
    // Not accepted: no widget claims the key, so the shortcut takes it.
    event->ignore();
    return true;
}

}  // namespace kestrun
