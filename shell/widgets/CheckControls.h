#pragma once

#include <QCheckBox>
#include <QRadioButton>

namespace kestrun {

// Check box whose Click() fires on every change of its ticked state, whether the user clicked it
// or code set it; setting the state it already has fires nothing.
class CheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit CheckBox(const QString& text, QWidget* parent = nullptr);
    bool Checked() const { return isChecked(); }
    void SetChecked(bool checked) { setChecked(checked); }

signals:
    void Click();
};

// Radio button whose Click() fires only when it becomes checked, by the user or from code; one
// that becomes unchecked, or is set to the state it has, fires nothing. Checking it unchecks the
// other radio buttons of its group without firing theirs. Qt's auto-exclusivity takes the radio
// buttons of nested child widgets into the same group, so buttons whose parent holds a group box
// with radio buttons of its own belong in a QButtonGroup per parent.
class RadioButton : public QRadioButton {
    Q_OBJECT
public:
    explicit RadioButton(const QString& text, QWidget* parent = nullptr);
    bool Checked() const { return isChecked(); }
    // Unlike QRadioButton::setChecked, false also unchecks the checked button of a group, leaving
    // the group with none checked (as a settings load may do for a moment).
    void SetChecked(bool checked);

signals:
    void Click();
};

}  // namespace kestrun
