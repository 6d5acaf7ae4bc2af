#pragma once

#include <QLineEdit>
#include <QString>

namespace kestrun {

// A one-line, right-aligned entry for an integer, shown with thousands separators and a negative
// value in parentheses (",0;(,0)"). Only digits, "+", "-", "(" and ")" can be typed; a range is
// enforced only when minimum and maximum differ, otherwise the minimum is merely what an emptied
// entry shows. Change() fires on every change of the text, typed or set from code.
//
// Numbers too large for 32 bits are clamped to the nearest 32-bit bound when read; the text itself
// is never limited in length.
class NumericEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit NumericEdit(QWidget* parent = nullptr);

    // The integer the text reads as: trimmed, negative when it begins with "-" or is enclosed in
    // parentheses, its digits giving the number and every other character skipped. A text without
    // digits reads 0. An empty text is first replaced by the formatted minimum, so reading it
    // changes the text (and fires Change()) and yields the minimum.
    int value();
    // Shows `value` formatted, unless the text already reads as it.
    void setValue(int value);

    int minimum() const { return min_; }
    int maximum() const { return max_; }
    void setRange(int minimum, int maximum);

    // Pure forms of the reading and the display format, for the given text and group separator.
    static int ParseText(const QString& text);
    static QString FormatValue(long long value, const QString& groupSeparator);

    // The display format with the current locale's thousands separator.
    static QString Format(long long value);

signals:
    void Change();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool acceptsCharacter(QChar c) const;
    int checkedRange(int value) const;
    void reformat();

    int min_ = 0;
    int max_ = 0;
};

}  // namespace kestrun
