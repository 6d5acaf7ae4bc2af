#include <QApplication>
#include <QSessionManager>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Main.h"

// --version and --help answer before QApplication exists, so they need no display.
constexpr char Help[] =
    "usage: kestrun [/minimized] [Qt options]\n"
    "\n"
    "Continuous ping with a console transcript, log files and a tray status icon.\n"
    "\n"
    "  /minimized   start hidden in the system tray (minimised where there is no tray)\n"
    "  --help       show this text\n"
    "  --version    show the program's name and version\n"
    "\n"
    "Qt's own options are accepted too, for example -platform NAME, -display DISPLAY (X11),\n"
    "-style STYLE, -stylesheet FILE, -reverse. See kestrun(1).\n";

int main(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) return std::printf("kestrun %s\n", KESTRUN_VERSION) < 0;
        if (std::strcmp(argv[i], "--help") == 0) return std::fputs(Help, stdout) < 0;
    }
    QApplication app(argc, argv);
    // Qt has taken its own options out of the arguments by now; any remaining one may be the switch.
    const QStringList arguments = app.arguments().mid(1);
    kestrun::WindowSeams seams;
    seams.startMinimized = std::any_of(arguments.begin(), arguments.end(), kestrun::IsMinimizedSwitch);
    kestrun::TfrmMain frmMain(std::move(seams));
    // When the desktop session ends, the program ends without the close: nothing is saved for it,
    // and the settings of this run are not written.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app, [](QSessionManager&) {});
    if (!frmMain.StartedMinimized()) frmMain.show();
    return app.exec();
}
