// The window's layout: every control with its name, bounds, caption and tab order, and the table
// that binds each control's signal to its handler.

#include "shell/window/Main.h"

#include <QButtonGroup>
#include <QLabel>
#include <QProxyStyle>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <initializer_list>

namespace kestrun {

namespace {

// "MS Sans Serif" is not on Linux desktops; the fallbacks are sans-serifs of close width, the
// narrower ones first so the captions fit the bounds they were laid out for.
QFont DesignFont(int pixelHeight) {
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                      QStringLiteral("Nimbus Sans"), QStringLiteral("Helvetica"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(pixelHeight);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

template <typename W>
W* Place(W* widget, const char* name, int left, int top, int width, int height) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const char* text, int left, int top, int width, int height) {
    auto* label = Place(new QLabel(QString::fromLatin1(text), parent), name, left, top, width, height);
    label->setFocusPolicy(Qt::NoFocus);
    return label;
}

Spinner* MakeSpinner(QWidget* parent, const char* name, int left, int top, int width, int height, int min, int max,
                     int value, const char* hint) {
    auto* spinner = Place(new Spinner(parent), name, left, top, width, height);
    spinner->setRange(min, max);
    spinner->setValue(value);
    spinner->setToolTip(QString::fromLatin1(hint));
    return spinner;
}

// Check boxes and radio buttons laid out for a 13-pixel indicator with a 4-pixel gap before the
// caption; the usual Qt styles use a larger indicator and gap, which would cut the captions.
class CompactIndicatorStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        switch (metric) {
            case PM_IndicatorWidth:
            case PM_IndicatorHeight:
            case PM_ExclusiveIndicatorWidth:
            case PM_ExclusiveIndicatorHeight: return 13;
            case PM_CheckBoxLabelSpacing:
            case PM_RadioButtonLabelSpacing: return 4;
            default: return QProxyStyle::pixelMetric(metric, option, widget);
        }
    }
};

}  // namespace

void TfrmMain::BuildLayout() {
    setWindowTitle(QString::fromLatin1(kWindowCaption));
    setFixedSize(ClientWidth, ClientHeight);
    setFont(DesignFont(11));
    // The Window role is Qt's button-face colour.
    setAutoFillBackground(true);

    // Bounds are those of the design, except where the Linux fallback font (Arial metrics at
    // 11 px) is a few pixels wider than the design font and would cut a caption: laHost +1,
    // rbLimited +1, laPingNumber +4, Label1 +4, laRetry +6, ckLog +1, ckLogLimit +1,
    // laLogFileLimit +6, and RzURLLabel1 +18 (kept centred under the buttons) for the address.
    // Children are created in their tab order within each parent.
    CreateConsole();

    ckPing = Place(new CheckBox(QStringLiteral("Ping"), this), "ckPing", 24, 268, 49, 17);

    gbSettings = Place(new GroupBox(QStringLiteral("Settings"), this), "gbSettings", 23, 288, 545, 263);
    QWidget* gb = gbSettings;
    laHost = MakeLabel(gb, "laHost", "Host:", 8, 30, 26, 13);
    cbHost = Place(new HostComboBox(gb), "cbHost", 39, 26, 121, 21);
    cbHost->setEditText(QString::fromLatin1(kDefaultHostName));
    const QFont speedFont = DesignFont(19);
    SpeedButton1 = Place(new QToolButton(gb), "SpeedButton1", 165, 25, 23, 22);
    SpeedButton2 = Place(new QToolButton(gb), "SpeedButton2", 192, 25, 23, 22);
    for (auto [button, text] : {std::pair{SpeedButton1, "+"}, std::pair{SpeedButton2, "-"}}) {
        button->setText(QString::fromLatin1(text));
        button->setFont(speedFont);
        button->setFocusPolicy(Qt::NoFocus);
    }
    rbLimited = Place(new RadioButton(QStringLiteral("Limited ping"), gb), "rbLimited", 240, 28, 78, 17);
    rbLimited->setChecked(true);
    laPingNumber = MakeLabel(gb, "laPingNumber", "Number of pings:", 325, 10, 84, 13);
    edPingNumber =
        MakeSpinner(gb, "edPingNumber", 325, 27, 89, 21, 1, 100000, 4, "Number of pings to be sent to the host.");
    rbUnlimited = Place(new RadioButton(QStringLiteral("Ping forever"), gb), "rbUnlimited", 458, 28, 78, 17);
    Label1 = MakeLabel(gb, "Label1", "Delay between pings (sec):", 39, 58, 132, 13);
    edDelay = MakeSpinner(gb, "edDelay", 39, 77, 133, 21, 1, 3600, 1,
                          "Time interval or delay time between pings in seconds.");
    laRetry = MakeLabel(gb, "laRetry", "Retry after (sec) if failed:", 212, 58, 120, 13);
    edRetryPeriod = MakeSpinner(gb, "edRetryPeriod", 212, 77, 119, 21, 1, 100000, 10,
                                "If pinging was failed, retry after this time interval.");
    ckLoop = Place(new CheckBox(QStringLiteral("Loop hosts"), gb), "ckLoop", 39, 113, 74, 17);
    ckLog = Place(new CheckBox(QStringLiteral("Save ping data in a log file"), gb), "ckLog", 39, 139, 148, 17);
    ckLogLimit = Place(new CheckBox(QStringLiteral("Limit log file"), gb), "ckLogLimit", 39, 166, 77, 17);

    panLog = Place(new GroupBox(QStringLiteral("Limit log settings"), gb), "panLog", 39, 190, 354, 60);
    QWidget* pan = panLog;
    laLogFileLimit = MakeLabel(pan, "laLogFileLimit", "Log file limit (Seconds)", 222, 9, 111, 13);
    rbTime = Place(new RadioButton(QStringLiteral("Time interval"), pan), "rbTime", 20, 27, 89, 17);
    rbTime->setChecked(true);
    rbLogfilelines = Place(new RadioButton(QStringLiteral("Number of lines"), pan), "rbLogfilelines", 117, 27, 97, 17);
    edLogFileLimit = Place(new NumericEdit(pan), "edLogFileLimit", 222, 26, 112, 21);
    edLogFileLimit->setRange(1, 1);
    edLogFileLimit->setValue(1);
    for (QWidget* w : {static_cast<QWidget*>(laLogFileLimit), static_cast<QWidget*>(rbTime),
                       static_cast<QWidget*>(rbLogfilelines), static_cast<QWidget*>(edLogFileLimit)}) {
        w->setEnabled(false);
    }
    panLog->setEnabled(false);

    btClose = Place(new QPushButton(QStringLiteral("Close"), this), "btClose", 160, 564, 112, 25);
    btMinimizeToTray =
        Place(new QPushButton(QStringLiteral("Minimize to tray"), this), "btMinimizeToTray", 319, 564, 112, 25);
    for (QPushButton* button : {btClose, btMinimizeToTray}) button->setAutoDefault(false);

    RzURLLabel1 = Place(new LinkLabel(this), "RzURLLabel1", 149, 600, 295, 13);
    QFont linkFont = DesignFont(11);
    linkFont.setUnderline(true);
    RzURLLabel1->setFont(linkFont);
    RzURLLabel1->setText(QStringLiteral("Visit our web site for more products: ") +
                         QString::fromLatin1(kMakerWebAddress));
    RzURLLabel1->setUrl(QUrl(QString::fromLatin1(kMakerWebAddress)));

    // Tab order: the window's own controls, with each group's children in their order inside it.
    const QList<QWidget*> tabChain{ckPing,  cbHost,         rbLimited,      edPingNumber, rbUnlimited,
                                   edDelay, edRetryPeriod,  ckLoop,         ckLog,        ckLogLimit,
                                   rbTime,  rbLogfilelines, edLogFileLimit, btClose,      btMinimizeToTray};
    for (qsizetype i = 1; i < tabChain.size(); ++i) setTabOrder(tabChain[i - 1], tabChain[i]);

    // One exclusive group per parent: Qt's auto-exclusivity alone would make the ping-mode buttons
    // and the log-limit buttons, nested inside gbSettings, one single group.
    for (auto [first, second] : {std::pair{rbLimited, rbUnlimited}, std::pair{rbTime, rbLogfilelines}}) {
        auto* buttons = new QButtonGroup(first->parentWidget());
        buttons->addButton(first);
        buttons->addButton(second);
    }

    // Made last so it is released after every control that uses it.
    auto* indicatorStyle = new CompactIndicatorStyle;
    indicatorStyle->setParent(this);
    for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{ckPing, rbLimited, rbUnlimited, ckLoop,
                                                                           ckLog, ckLogLimit, rbTime, rbLogfilelines}) {
        button->setStyle(indicatorStyle);
    }

    TimerPing = new QTimer(this);
    TimerPing->setObjectName(QStringLiteral("TimerPing"));
    TimerPing->setSingleShot(false);  // TimerPingTimer disarms it itself, as the retry expects
    // A coarse timer may fire up to 5% early (half a second of a 10-second retry); the retry is
    // due a full interval after it was armed.
    TimerPing->setTimerType(Qt::PreciseTimer);
    tmLogFile = new QTimer(this);
    tmLogFile->setObjectName(QStringLiteral("tmLogFile"));
    tmLogFile->setInterval(1000);
}

void TfrmMain::CreateConsole() {
    rePing = Place(new ConsoleView(this), "rePing", 23, 22, 545, 241);
    // First in the tab order but no tab stop: reached by clicking only.
    if (rePing->focusPolicy() & Qt::TabFocus) rePing->setFocusPolicy(Qt::ClickFocus);
}

void TfrmMain::BindHandlers() {
    // Each binding checks building_, so that a handler can never run on a layout half made.
    auto bind = [this](auto* sender, auto signal, void (TfrmMain::*handler)()) {
        connect(sender, signal, this, [this, handler] {
            if (!building_) (this->*handler)();
        });
    };
    bind(ckPing, &CheckBox::Click, &TfrmMain::ckPingClick);
    bind(SpeedButton1, &QToolButton::clicked, &TfrmMain::SpeedButton1Click);
    bind(SpeedButton2, &QToolButton::clicked, &TfrmMain::SpeedButton2Click);
    bind(rbLimited, &RadioButton::Click, &TfrmMain::rbLimitedClick);
    bind(rbUnlimited, &RadioButton::Click, &TfrmMain::rbUnlimitedClick);
    bind(ckLog, &CheckBox::Click, &TfrmMain::ckLogClick);
    bind(ckLogLimit, &CheckBox::Click, &TfrmMain::ckLogLimitClick);
    bind(rbTime, &RadioButton::Click, &TfrmMain::rbTimeClick);
    bind(rbLogfilelines, &RadioButton::Click, &TfrmMain::rbLogfilelinesClick);
    bind(edLogFileLimit, &NumericEdit::Change, &TfrmMain::edLogFileLimitChange);
    bind(btClose, &QPushButton::clicked, &TfrmMain::btCloseClick);
    bind(btMinimizeToTray, &QPushButton::clicked, &TfrmMain::btMinimizeToTrayClick);
    bind(TimerPing, &QTimer::timeout, &TfrmMain::TimerPingTimer);
    bind(tmLogFile, &QTimer::timeout, &TfrmMain::tmLogFileTimer);
}

}  // namespace kestrun
