#pragma once

// The one Qt application object of a test program.

#include <QApplication>

namespace kestrun::test_support {

// Made on first use, under the first name given, and never destroyed: Qt's own static input
// devices outlive any QApplication destroyed at exit, and tearing it down then crashes in their
// destructors. Application is QApplication for widgets, QCoreApplication where none are shown.
template <class Application = QApplication>
Application& App(const char* name) {
    static int argc = 1;
    static char* argv[] = {const_cast<char*>(name), nullptr};
    static Application* app = new Application(argc, argv);
    return *app;
}

}  // namespace kestrun::test_support
