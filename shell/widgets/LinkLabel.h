#pragma once

#include <QLabel>
#include <QUrl>

#include <functional>

namespace kestrun {

// A label drawn underlined in the highlight colour with a hand cursor; a click opens its address
// with the desktop's default handler, and once that succeeds the label is drawn in purple.
class LinkLabel : public QLabel {
    Q_OBJECT
public:
    explicit LinkLabel(QWidget* parent = nullptr);

    void setUrl(const QUrl& url) { url_ = url; }
    QUrl url() const { return url_; }
    bool visited() const { return visited_; }

    // Opens the address; the default asks the desktop (QDesktopServices). Replaceable so tests do
    // not start a browser.
    std::function<bool(const QUrl&)> OpenUrl;

    static const QColor& VisitedColor();

    // What a click does: open the address, and mark the label visited when that succeeded.
    void Open();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applyColour();

    QUrl url_;
    bool visited_ = false;
};

}  // namespace kestrun
