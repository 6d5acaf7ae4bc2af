#include <QApplication>

#include "Main.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    kestrun::TfrmMain frmMain;
    frmMain.show();
    return app.exec();
}
