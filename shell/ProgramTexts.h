#pragma once

// The program's own texts: its name in titles, the window's caption, the maker's web page and the
// message boxes' words. The window, the tray and the message boxes all take them from here.

#include <QFileInfo>
#include <QString>

namespace kestrun {

// The maker's web page, opened by the link label under the buttons.
inline constexpr char kMakerWebAddress[] = "https://kestrun.example/";
inline constexpr char kWindowCaption[] = "Kestrun v1.3";
// The title of the modal warning box.
inline constexpr char kWarningCaption[] = "Kestrun";
inline constexpr char kLogLimitZeroWarning[] = "Log file limit can not be zero!";

// The program's name in the tray's tooltip and the error box's title: the program file's name up
// to its first dot, every letter after the first in lower case.
inline QString ApplicationTitle(const QString& programPath) {
    QString name = QFileInfo(programPath).fileName();
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0) name.truncate(dot);
    if (name.size() > 1) name = name.left(1) + name.mid(1).toLower();
    return name;
}

}  // namespace kestrun
