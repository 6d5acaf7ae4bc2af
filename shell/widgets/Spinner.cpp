/*
 * Holds a clamped integer in value_ that only stepBy, setValue and setRange change, each
 * repainting and emitting valueChanged only when the value actually moves. Keys, wheel notches and
 * the two tool buttons all end in stepBy. The buttons also drive a single-shot timer that restarts
 * itself for auto-repeat, with repeatDirection_ and repeated_ shared between the press, tick,
 * release and click handlers.
 */
#include "shell/widgets/Spinner.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>
#include <limits>

namespace kestrun {

Spinner::Spinner(QWidget* parent) : QFrame(parent), minus_(new QToolButton(this)), plus_(new QToolButton(this)) {
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setFocusPolicy(Qt::StrongFocus);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);

    const struct {
        QToolButton* button;
        const char* text;
        int direction;
    } buttons[] = {{minus_, "-", -1}, {plus_, "+", +1}};
    for (const auto& b : buttons) {
        b.button->setText(QString::fromLatin1(b.text));
        b.button->setFocusPolicy(Qt::NoFocus);
        const int direction = b.direction;
        // Qt emits pressed, then released, then clicked; pressed only arms the repeat, so a quick
        // click gets its one step from clicked.
        connect(b.button, &QToolButton::pressed, this, [this, direction] { buttonPressed(direction); });
        connect(b.button, &QToolButton::released, this, [this] { buttonReleased(); });
        connect(b.button, &QToolButton::clicked, this, [this, direction] { buttonClicked(direction); });
    }
    minus_->setObjectName(QStringLiteral("minus"));
    plus_->setObjectName(QStringLiteral("plus"));

    // Single-shot and restarted by each tick, so the first wait is RepeatDelayMs and every later
    // one RepeatIntervalMs.
    repeat_.setSingleShot(true);
    connect(&repeat_, &QTimer::timeout, this, &Spinner::repeatTick);
}

int Spinner::clamp(long long value) const {
    // With equal bounds the range is not enforced; the value still has to fit 32 bits.
    if (min_ != max_) value = std::clamp<long long>(value, min_, max_);
    return static_cast<int>(
        std::clamp<long long>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

void Spinner::setValue(int value) {
    const int clamped = clamp(value);
    // An unchanged value repaints nothing and emits no signal.
    if (clamped == value_) return;
    value_ = clamped;
    update();
    emit valueChanged(value_);
}

void Spinner::setRange(int minimum, int maximum) {
    min_ = minimum;
    max_ = std::max(minimum, maximum);
    const int clamped = clamp(value_);
    if (clamped != value_) {
        value_ = clamped;
        update();
        emit valueChanged(value_);
    }
}

void Spinner::stepBy(int delta) {
    // Widened to long long so that INT_MAX plus 1 saturates in clamp instead of overflowing int.
    const int clamped = clamp(static_cast<long long>(value_) + delta);
    if (clamped == value_) return;
    value_ = clamped;
    update();
    emit valueChanged(value_);
}

QSize Spinner::sizeHint() const {
    // Room for the maximum's digits between the two buttons plus 12 pixels of padding; the height
    // is one text line plus 8.
    const int textWidth = fontMetrics().horizontalAdvance(QString::number(max_));
    return {2 * ButtonWidth + textWidth + 12, fontMetrics().height() + 8};
}

void Spinner::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    const QRect inner = contentsRect();
    minus_->setGeometry(inner.left(), inner.top(), ButtonWidth, inner.height());
    // QRect::right() is left + width - 1, hence the +1 that puts the plus button flush with the
    // right edge.
    plus_->setGeometry(inner.right() + 1 - ButtonWidth, inner.top(), ButtonWidth, inner.height());
}

void Spinner::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter painter(this);
    QRect text = contentsRect().adjusted(ButtonWidth, 0, -ButtonWidth, 0);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    painter.drawText(text, Qt::AlignCenter, QString::number(value_));
    if (hasFocus()) {
        // The value itself carries the focus mark, as there is no caret to show it.
        const QRect mark = painter.boundingRect(text, Qt::AlignCenter, QString::number(value_));
        painter.setPen(QPen(palette().color(QPalette::Text), 1, Qt::DotLine));
        painter.drawRect(mark.adjusted(-2, 0, 1, -1));
    }
}

void Spinner::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange && !isEnabled()) {
        repeat_.stop();
        // A disabled spinner stops stepping even if a button was held when it was disabled.
        repeatDirection_ = 0;
    }
    QFrame::changeEvent(event);
}

void Spinner::keyPressEvent(QKeyEvent* event) {
    const bool keypad = event->modifiers() & Qt::KeypadModifier;
    switch (event->key()) {
        case Qt::Key_Up:
        case Qt::Key_Right: stepBy(increment_); return;
        case Qt::Key_Down:
        case Qt::Key_Left: stepBy(-increment_); return;
        case Qt::Key_PageUp: stepBy(pageSize_); return;
        case Qt::Key_PageDown: stepBy(-pageSize_); return;
        case Qt::Key_Plus:
            // Only keypad + and - step; the main-row keys pass on to QFrame.
            if (keypad) {
                stepBy(increment_);
                return;
            }
            break;
        case Qt::Key_Minus:
            if (keypad) {
                stepBy(-increment_);
                return;
            }
            break;
        default: break;
    }
    QFrame::keyPressEvent(event);
}

void Spinner::wheelEvent(QWheelEvent* event) {
    // One step per notch (120 units); smooth-scrolling devices send parts of a notch, which add up.
    wheelRemainder_ += event->angleDelta().y();
    // Division truncates toward zero, so the remainder keeps its sign: three deltas of 40 add up
    // to 120 and step once; -200 steps -1 and keeps -80 for the next event.
    const int notches = wheelRemainder_ / 120;
    wheelRemainder_ -= notches * 120;
    if (notches != 0) {
        const int step = (event->modifiers() & Qt::ControlModifier) ? pageSize_ : increment_;
        stepBy(notches * step);
    }
    event->accept();
}

void Spinner::buttonPressed(int direction) {
    // Focus follows a click on either button, since the buttons themselves never take focus.
    if (focusPolicy() != Qt::NoFocus) setFocus(Qt::MouseFocusReason);
    repeatDirection_ = direction;
    repeated_ = false;
    repeat_.start(RepeatDelayMs);
}

void Spinner::buttonReleased() {
    // Also called when a held button is dragged off: the repeat pauses until it is back over it.
    repeat_.stop();
}

void Spinner::buttonClicked(int direction) {
    // When ticks have already stepped, the click adds nothing; otherwise this is the single
    // click's step.
    if (!repeated_) stepBy(direction * increment_);
    repeated_ = false;
    repeatDirection_ = 0;
}

void Spinner::repeatTick() {
    QToolButton* held = repeatDirection_ < 0 ? minus_ : repeatDirection_ > 0 ? plus_ : nullptr;
    // With no button held, or the held one no longer down, nothing steps and the timer stays
    // stopped.
    if (!held || !held->isDown()) return;
    repeated_ = true;
    stepBy(repeatDirection_ * increment_);
    repeat_.start(RepeatIntervalMs);
}

}  // namespace kestrun
