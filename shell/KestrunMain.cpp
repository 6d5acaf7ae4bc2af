#include <QApplication>
#include <QSessionManager>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shell/window/Main.h"
#include "shell/window/SessionBusProbe.h"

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

// Qt connects to the session bus while the window is built (its accessibility bridge) and waits
// for the bus without a limit. A bus that takes the connection and never answers (a stopped daemon)
// would keep the window from ever showing: such a bus is left out of this run, said on stderr, and
// the alerts take the tray's balloon or the history window's status line.
static void LeaveOutASilentSessionBus() {
    constexpr int WaitMs = 2000;
    const char* given = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    std::string address = given ? given : "";
    if (address.empty()) {
        // Where the bus library looks when no address is given.
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!runtime || !*runtime) return;
        address = std::string("unix:path=") + runtime + "/bus";
    }
    if (kestrun::ProbeSessionBus(address, WaitMs) != kestrun::BusProbe::Silent) return;
    std::fprintf(stderr, "kestrun: the session bus (%s) does not answer; running without it\n", address.c_str());
    // An address of no known kind: every connection to the session bus fails at once.
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

int main(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) return std::printf("kestrun %s\n", KESTRUN_VERSION) < 0;
        if (std::strcmp(argv[i], "--help") == 0) return std::fputs(Help, stdout) < 0;
    }
    LeaveOutASilentSessionBus();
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
