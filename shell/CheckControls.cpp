/*
 * Gives check boxes and radio buttons a common Click signal and lets code uncheck a radio button.
 */
#include "CheckControls.h"

namespace kestrun {

CheckBox::CheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
    // Fires on every toggle, whether from the user or from setChecked.
    connect(this, &QCheckBox::toggled, this, [this] { emit Click(); });
}

RadioButton::RadioButton(const QString& text, QWidget* parent) : QRadioButton(text, parent) {
    // Only the button that becomes checked emits, so switching within a group emits once.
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
    // An auto-exclusive button refuses to be unchecked directly.
    const bool exclusive = autoExclusive();
    // Exclusivity is lifted just for the uncheck and then restored.
    setAutoExclusive(false);
    setChecked(false);
    setAutoExclusive(exclusive);
}

}  // namespace kestrun
