#pragma once

#include <QFrame>
#include <QTimer>

class QToolButton;

namespace kestrun {

// An integer between a minus button on the left and a plus button on the right, with no text
// entry, so no out-of-range text can ever be typed. Every value stored, from code or from the
// user, is clamped to [minimum, maximum] (when they differ).
class Spinner : public QFrame {
    Q_OBJECT
public:
    static constexpr int ButtonWidth = 18;
    static constexpr int RepeatDelayMs = 400;
    static constexpr int RepeatIntervalMs = 100;

    explicit Spinner(QWidget* parent = nullptr);

    int value() const { return value_; }
    void setValue(int value);

    int minimum() const { return min_; }
    int maximum() const { return max_; }
    void setRange(int minimum, int maximum);

    // Adds delta to the value (saturating), then clamps.
    void stepBy(int delta);

    QToolButton* minusButton() const { return minus_; }
    QToolButton* plusButton() const { return plus_; }

    QSize sizeHint() const override;

signals:
    void valueChanged(int value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int clamp(long long value) const;
    void buttonPressed(int direction);
    void buttonReleased();
    void buttonClicked(int direction);
    void repeatTick();

    QToolButton* minus_;
    QToolButton* plus_;
    QTimer repeat_;
    int value_ = 0;
    int min_ = 0;
    int max_ = 100;
    int increment_ = 1;
    int pageSize_ = 10;
    int repeatDirection_ = 0;
    bool repeated_ = false;  // a held button has stepped: its release adds no further step
    int wheelRemainder_ = 0;
};

}  // namespace kestrun
