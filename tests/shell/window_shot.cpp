// Shows the main window and saves it as PNG, with a list of the captions that do not fit their
// bounds. Run under Xvfb by window_screenshot.sh; also works offscreen.
//   kestrun_window_shot OUT.png [--state=locked|log]

#include <QAbstractButton>
#include <QCheckBox>
#include <QRadioButton>
#include <QStyle>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPixmap>
#include <QTextStream>
#include <QTimer>
#include <QToolButton>

#include "shell/window/Main.h"

using kestrun::TfrmMain;

namespace {

// Indicator, gap and caption, with one pixel each side for the focus frame around the caption.
int IndicatorNeed(const QAbstractButton* button, QStyle::PixelMetric indicator, QStyle::PixelMetric spacing) {
    // Takes the style's indicator width and label spacing for this button, plus the caption's text
    // advance, plus 2 pixels.
    return button->style()->pixelMetric(indicator, nullptr, button) +
           button->style()->pixelMetric(spacing, nullptr, button) +
           button->fontMetrics().horizontalAdvance(button->text()) + 2;
}

// The warning written to stderr, so that nothing waits for a click; the error box as the program's.
class StderrWarning final : public kestrun::Dialogs {
public:
    // Printing instead of showing a box keeps an unattended run from blocking on a modal warning.
    void Warning(QWidget*, const QString& text) override { QTextStream(stderr) << "warning: " << text << "\n"; }
    void Error(QWidget* parent, const QString& text) override { kestrun::MessageBoxDialogs().Error(parent, text); }
};

// Walks every named child of the window, skipping unnamed widgets and Qt's internal "qt_" ones. It
// estimates the width each kind of captioned widget needs and prints one line per widget. It
// returns how many do not fit.
int ReportClipped(const TfrmMain& window) {
    QTextStream out(stdout);
    int clipped = 0;
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_"))) continue;
        int needed = 0;
        QString text;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            text = label->text();
            needed = label->fontMetrics().horizontalAdvance(text);
        } else if (auto* tool = qobject_cast<QToolButton*>(w)) {
            // Tool buttons whose parent's name begins with "ed" are left out of the report.
            if (tool->parent() != nullptr && tool->parent()->objectName().startsWith(QLatin1String("ed"))) continue;
            text = tool->text();
            needed = tool->fontMetrics().horizontalAdvance(text) + 4;
        } else if (auto* box = qobject_cast<QCheckBox*>(w)) {
            text = box->text();
            needed = IndicatorNeed(box, QStyle::PM_IndicatorWidth, QStyle::PM_CheckBoxLabelSpacing);
        } else if (auto* radio = qobject_cast<QRadioButton*>(w)) {
            text = radio->text();
            needed = IndicatorNeed(radio, QStyle::PM_ExclusiveIndicatorWidth, QStyle::PM_RadioButtonLabelSpacing);
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            text = button->text();
            needed = button->sizeHint().width();
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            text = group->title();
            // A group box needs its title's advance plus 16 pixels.
            needed = group->fontMetrics().horizontalAdvance(text) + 16;
        } else {
            continue;
        }
        // For example, needing 120 pixels in a 110-pixel widget prints CLIPPED and adds one to the
        // count.
        const bool fits = needed <= w->width();
        if (!fits) ++clipped;
        out << (fits ? "fits   " : "CLIPPED ") << w->objectName() << " width " << w->width() << " needs " << needed
            << " \"" << text << "\" family " << w->fontInfo().family() << " px " << w->fontInfo().pixelSize() << "\n";
    }
    return clipped;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // Without an output path, the usage line is printed and the program exits with 2.
    if (argc < 2) {
        QTextStream(stderr) << "usage: kestrun_window_shot OUT.png [--state=locked|log]\n";
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QString state = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();

    kestrun::WindowSeams seams;
    seams.dialogs = std::make_shared<StderrWarning>();
    TfrmMain frmMain(std::move(seams));
    // The state is applied before show, so the shot captures it. Any other value leaves the
    // controls as the window starts them.
    if (state == QLatin1String("--state=log")) {
        frmMain.findChild<kestrun::CheckBox*>("ckLog")->SetChecked(true);
        frmMain.findChild<kestrun::CheckBox*>("ckLogLimit")->SetChecked(true);
        frmMain.findChild<kestrun::RadioButton*>("rbUnlimited")->SetChecked(true);
    } else if (state == QLatin1String("--state=locked")) {
        frmMain.findChild<kestrun::CheckBox*>("ckPing")->SetChecked(true);
    }
    frmMain.show();
    int clipped = 0;
    // The 500 ms delay gives the shown window time to lay out and paint before it is measured and
    // grabbed. The lambda captures by reference, which holds because frmMain and clipped outlive
    // app.exec().
    QTimer::singleShot(500, &frmMain, [&] {
        clipped = ReportClipped(frmMain);
        const bool saved = frmMain.grab().save(out);
        QTextStream(stdout) << (saved ? "saved " : "could not save ") << out << "\n";
        app.exit(saved ? 0 : 1);
    });
    const int rc = app.exec();
    // A nonzero code from the event loop wins, such as 1 for a failed save. Otherwise the result
    // is 3 when any caption was clipped and 0 when all fit.
    return rc != 0 ? rc : (clipped > 0 ? 3 : 0);
}
