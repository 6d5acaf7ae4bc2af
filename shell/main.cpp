#include <QApplication>
#include <QSessionManager>

#include <algorithm>

#include "Main.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // Qt has taken its own options out of the arguments by now; any remaining one may be the switch.
    const QStringList arguments = app.arguments().mid(1);
    kestrun::WindowSeams seams;
    seams.startMinimized = std::any_of(arguments.begin(), arguments.end(), kestrun::IsMinimizedSwitch);
    kestrun::TfrmMain frmMain(std::move(seams));
    // When the desktop session ends, the program ends without the close: nothing is saved for it,
    // and the settings of this run are not written.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app, [](QSessionManager&) {});
    if (!frmMain.tiKestrun->StartedMinimized()) frmMain.show();
    return app.exec();
}
