/*
 * Reads text leniently into a saturated 32-bit integer with ParseText, writes it back in grouped,
 * parenthesised form with FormatValue, and lets value, setValue and the focus handlers pass
 * between the two through checkedRange. Typed characters are filtered by acceptsCharacter; other
 * text is only normalised when focus enters or leaves.
 */
#include "shell/widgets/NumericEdit.h"

#include <QKeyEvent>
#include <QLocale>

#include <algorithm>
#include <limits>

namespace kestrun {

namespace {

bool IsSign(QChar c) { return c == u'-' || c == u'+'; }

bool HoldsSign(const QString& text) { return text.contains(u'-') || text.contains(u'+'); }

}  // namespace

NumericEdit::NumericEdit(QWidget* parent) : QLineEdit(parent) {
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    connect(this, &QLineEdit::textChanged, this, [this] { emit Change(); });
}

int NumericEdit::ParseText(const QString& raw) {
    const QString text = raw.trimmed();
    // A leading "+" is skipped like any other non-digit, and "(5" lacks its closing parenthesis,
    // so both read as 5.
    const bool negative = text.startsWith(u'-') || (text.startsWith(u'(') && text.endsWith(u')') && text.size() >= 2);
    // Saturate while reading so any run of digits lands on a 32-bit bound instead of wrapping.
    constexpr long long limit = static_cast<long long>(std::numeric_limits<int>::max()) + 1;
    long long number = 0;
    for (const QChar c : text) {
        // Capping one past INT_MAX lets a negated run reach INT_MIN exactly; "99999999999" caps at
        // 2147483648 and is then clamped to 2147483647 below.
        if (c >= u'0' && c <= u'9') number = std::min(limit, number * 10 + (c.unicode() - u'0'));
    }
    if (negative) number = -number;
    return static_cast<int>(
        std::clamp<long long>(number, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

QString NumericEdit::FormatValue(long long value, const QString& groupSeparator) {
    const bool negative = value < 0;
    const QString digits = QString::number(negative ? -value : value);
    QString grouped;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // For 1234567 (seven digits), separators go before indexes 1 and 4, giving "1,234,567";
        // -1234567 becomes "(1,234,567)".
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += groupSeparator;
        grouped += digits[i];
    }
    return negative ? QStringLiteral("(") + grouped + QStringLiteral(")") : grouped;
}

QString NumericEdit::Format(long long value) { return FormatValue(value, QLocale().groupSeparator()); }

int NumericEdit::checkedRange(int value) const { return min_ != max_ ? std::clamp(value, min_, max_) : value; }

int NumericEdit::value() {
    if (text().isEmpty()) setText(Format(min_));
    return checkedRange(ParseText(text()));
}

void NumericEdit::setValue(int value) {
    value = checkedRange(value);
    // Skipping keeps the user's spelling, such as "1000" for 1000, and fires no Change().
    if (!text().isEmpty() && ParseText(text()) == value) return;
    setText(Format(value));
}

void NumericEdit::setRange(int minimum, int maximum) {
    min_ = minimum;
    max_ = std::max(minimum, maximum);
}

void NumericEdit::reformat() {
    const QString formatted = Format(value());
    if (formatted != text()) setText(formatted);
}

void NumericEdit::focusInEvent(QFocusEvent* event) {
    reformat();
    QLineEdit::focusInEvent(event);
}

void NumericEdit::focusOutEvent(QFocusEvent* event) {
    reformat();
    QLineEdit::focusOutEvent(event);
}

bool NumericEdit::acceptsCharacter(QChar c) const {
    const QString current = text();
    const int selStart = hasSelectedText() ? selectionStart() : cursorPosition();
    const QString selected = selectedText();
    // Nothing goes in front of a leading sign unless the selection takes the sign away.
    const bool leadingSign = !current.isEmpty() && (IsSign(current[0]) || current[0] == u'(');
    // With a sign or "(" first, nothing can be typed at position 0 unless there is a selection.
    if (leadingSign && selStart == 0 && selected.isEmpty()) return false;

    // QChar::isDigit also admits other scripts' digits; only ASCII 0-9 pass, the same ones
    // ParseText counts.
    if (c.isDigit()) return c >= u'0' && c <= u'9';
    if (c == u'(' || c == u')') return true;
    if (IsSign(c)) {
        if (selStart != 0) return false;
        const bool wholeSelected = !current.isEmpty() && selected == current;
        // A sign goes only at the start, and only when the text holds no sign, all of it is
        // selected, or the selection takes the existing sign away.
        return !HoldsSign(current) || wholeSelected || HoldsSign(selected);
    }
    return false;
}

void NumericEdit::keyPressEvent(QKeyEvent* event) {
    // Enter is the one control key the entry refuses; it must not reach the line edit's handling.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    const QString typed = event->text();
    // Ctrl, Alt or Meta combinations and keys without one printable character, such as Backspace
    // or the arrows, go to the line edit unfiltered.
    const bool control = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (!control && typed.size() == 1 && typed[0].isPrint()) {
        if (!acceptsCharacter(typed[0])) {
            event->accept();
            return;
        }
    } else if (!control && typed.size() > 1) {
        event->accept();  // composed text: never a single accepted character
        return;
    }
    QLineEdit::keyPressEvent(event);
}

}  // namespace kestrun
