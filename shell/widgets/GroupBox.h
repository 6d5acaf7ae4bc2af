#pragma once

#include <QGroupBox>

namespace kestrun {

// A group box drawn with its etched frame starting at the middle of the caption, the caption
// standing on the frame line. The window places its children in absolute positions laid out for
// that shape; the usual Qt style puts the caption above the frame and would cut into them.
class GroupBox : public QGroupBox {
    Q_OBJECT
public:
    explicit GroupBox(const QString& title, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace kestrun
