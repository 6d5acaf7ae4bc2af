#include "shell/widgets/HostComboBox.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalBlocker>

#include <algorithm>

namespace kestrun {

HostComboBox::HostComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setDuplicatesEnabled(true);
    // Qt's own completer keeps the typed letters' case and offers no selection of the item; the
    // completion here is done by hand so the item is selected as it is written in the list.
    lineEdit()->setCompleter(nullptr);
    lineEdit()->installEventFilter(this);
    connect(lineEdit(), &QLineEdit::textEdited, this, [this](const QString& text) {
        // A pasted line break would end up in the host list, which the settings file stores on
        // one line and so could never save again; no host name holds one.
        if (text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'))) {
            QString flat = text;
            flat.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
            const int cursor = lineEdit()->cursorPosition() - static_cast<int>(text.size() - flat.size());
            lineEdit()->setText(flat);
            lineEdit()->setCursorPosition(std::max(0, cursor));
            typedCharacter_ = false;
            dropSelectionNoItemBeginsWith();
            return;
        }
        const bool complete = typedCharacter_;
        typedCharacter_ = false;
        if (complete) completeTyped(text);
        dropSelectionNoItemBeginsWith();
    });
}

void HostComboBox::AddItem(const QString& text) {
    const QString entry = currentText();
    const int index = currentIndex();
    addItem(text);
    // QComboBox selects the first item added to an empty list; the host box does not.
    if (currentIndex() != index) setCurrentIndex(index);
    if (currentText() != entry) setEditText(entry);
}

void HostComboBox::DeleteItem(int index) {
    if (index < 0 || index >= count()) return;
    const QString entry = currentText();
    int selected = currentIndex();
    if (selected == index) {
        selected = -1;
    } else if (selected > index) {
        --selected;
    }
    removeItem(index);
    if (currentIndex() != selected) setCurrentIndex(selected);
    if (currentText() != entry) setEditText(entry);
}

void HostComboBox::SetItems(const QStringList& items) {
    const QString entry = currentText();
    clear();
    addItems(items);
    setCurrentIndex(-1);
    setEditText(entry);
}

QStringList HostComboBox::Items() const {
    QStringList items;
    items.reserve(count());
    for (int i = 0; i < count(); ++i) items << itemText(i);
    return items;
}

int HostComboBox::IndexOfIgnoringCase(const QString& text) const {
    for (int i = 0; i < count(); ++i) {
        if (itemText(i).compare(text, Qt::CaseInsensitive) == 0) return i;
    }
    return -1;
}

void HostComboBox::SetItemIndex(int index) {
    if (index < -1 || index >= count()) index = -1;
    const QString entry = currentText();
    setCurrentIndex(index);
    if (index >= 0) {
        // Selecting the item that is already current would leave an edited text in place.
        if (currentText() != itemText(index)) setEditText(itemText(index));
    } else if (currentText() != entry) {
        setEditText(entry);
    }
}

void HostComboBox::completeTyped(const QString& typed) {
    if (typed.isEmpty()) return;
    for (int i = 0; i < count(); ++i) {
        const QString item = itemText(i);
        if (!item.startsWith(typed, Qt::CaseInsensitive)) continue;
        SetItemIndex(i);
        lineEdit()->setSelection(static_cast<int>(typed.size()), static_cast<int>(item.size() - typed.size()));
        return;
    }
}

void HostComboBox::dropSelectionNoItemBeginsWith() {
    if (currentIndex() < 0) return;
    const QString text = currentText();
    for (int i = 0; i < count(); ++i) {
        if (itemText(i).startsWith(text, Qt::CaseInsensitive)) return;
    }
    // The entry no longer stands for any item, so none stays selected (a close saves no selection
    // then); the text and the caret stay where the user left them.
    const int cursor = lineEdit()->cursorPosition();
    SetItemIndex(-1);
    lineEdit()->setCursorPosition(cursor);
}

bool HostComboBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lineEdit() && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Enter neither adds the text to the list nor selects a matching item.
            return true;
        }
        const QString text = key->text();
        typedCharacter_ = text.size() == 1 && text[0].isPrint() &&
                          !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    }
    return QComboBox::eventFilter(watched, event);
}

}  // namespace kestrun
