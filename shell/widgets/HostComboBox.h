#pragma once

#include <QComboBox>

namespace kestrun {

// The editable host box: an unsorted list under an entry field. Typing completes the entry from
// the list (the first item beginning with the typed text, letter case ignored, is selected and its
// remaining characters are shown selected behind the typed ones); an edit that leaves text no item
// begins with leaves no item selected. Enter never adds an item; the
// window's "+" does. Adding and deleting keep the entry text as it was, as the window expects.
class HostComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit HostComboBox(QWidget* parent = nullptr);

    // Appends `text` at the end; the selection and the entry text stay as they were.
    void AddItem(const QString& text);
    // Deletes item `index`; the entry text stays as it was, the selection follows its item (none
    // when the selected item itself was deleted).
    void DeleteItem(int index);
    // Replaces the whole list; the entry text stays as it was and nothing is selected.
    void SetItems(const QStringList& items);
    QStringList Items() const;
    // The first item equal to `text`, letter case ignored; -1 when there is none.
    int IndexOfIgnoringCase(const QString& text) const;

    int ItemIndex() const { return currentIndex(); }
    // Selects item `index` (its text becomes the entry text); -1 selects nothing and keeps the text.
    void SetItemIndex(int index);

    QString Text() const { return currentText(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void completeTyped(const QString& typed);
    void dropSelectionNoItemBeginsWith();

    bool typedCharacter_ = false;  // the edit in progress comes from a typed printable character
};

}  // namespace kestrun
