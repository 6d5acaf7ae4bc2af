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
    // Opens an address and says whether that succeeded.
    using Opener = std::function<bool(const QUrl& url)>;

    // `openUrl`: empty for the desktop's default handler (QDesktopServices); tests give their own so
    // no browser starts.
    explicit LinkLabel(QWidget* parent = nullptr, Opener openUrl = {});

    void setUrl(const QUrl& url) { url_ = url; }
    QUrl url() const { return url_; }
    bool visited() const { return visited_; }

    static const QColor& VisitedColor();

    // What a click does: open the address, and mark the label visited when that succeeded.
    void Open();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applyColour();

    Opener openUrl_;
    QUrl url_;
    bool visited_ = false;
};

}  // namespace kestrun
