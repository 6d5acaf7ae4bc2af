/*
 * Wraps Qt's check box and radio button so that Click reports changes of checked state from the
 * user or from code. Code can also uncheck a radio button that exclusivity would keep checked.
 */
#include "shell/widgets/CheckControls.h"

#include <QButtonGroup>

namespace kestrun {

CheckBox::CheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
    connect(this, &QCheckBox::toggled, this, [this] { emit Click(); });
}

RadioButton::RadioButton(const QString& text, QWidget* parent) : QRadioButton(text, parent) {
    connect(this, &QRadioButton::toggled, this, [this](bool checked) {
        if (checked) emit Click();
    });
}

void RadioButton::SetChecked(bool checked) {
    if (checked == isChecked()) return;
    if (checked) {
        setChecked(true);
        return;
    }
    // The checked button of an exclusive group refuses to be unchecked directly.
    if (QButtonGroup* buttons = group()) {
        const bool exclusive = buttons->exclusive();
        // Exclusivity is lifted only around the one setChecked(false) and then restored, so the
        // group is left with none checked.
        buttons->setExclusive(false);
        setChecked(false);
        buttons->setExclusive(exclusive);
        return;
    }
    const bool exclusive = autoExclusive();
    setAutoExclusive(false);
    setChecked(false);
    setAutoExclusive(exclusive);
}

}  // namespace kestrun
