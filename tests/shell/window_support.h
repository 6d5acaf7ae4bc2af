#pragma once

// What the window tests share: one QApplication, and the window's seams pointed at a private
// directory and at a name service that never leaves the machine.

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "Main.h"
#include "resolver.h"

namespace kestrun::testing {

// Made once and never destroyed: Qt's own static input devices outlive any QApplication destroyed
// at exit, and tearing it down then crashes in their destructors.
inline QApplication& App(const char* name = "test_window") {
    static int argc = 1;
    static char* argv[] = {const_cast<char*>(name), nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Names the tests use: loopback names and addresses resolve, everything else is not found, and no
// question ever goes to a real name service.
class LoopbackResolver final : public HostResolver {
public:
    IpAddress Resolve(const std::string& name) override {
        static const std::map<std::string, Ipv4Address> known{
            {"localhost", {{127, 0, 0, 1}}},   {"127.0.0.1", {{127, 0, 0, 1}}}, {"127.0.0.2", {{127, 0, 0, 2}}},
            {"127.0.0.3", {{127, 0, 0, 3}}}, {"zero.test", {{0, 0, 0, 0}}},
        };
        if (name == "::1") return ResolveHost(name);  // a literal: no name service is asked
        const auto it = known.find(name);
        return it == known.end() ? IpAddress{} : IpAddress::FromV4(it->second);
    }
};

// A private program directory for one window: its settings file and its log files.
struct WindowHome {
    QTemporaryDir dir;
    std::filesystem::path Path() const { return dir.path().toStdString(); }
    std::filesystem::path SettingsFile() const { return Path() / "Kestrun.ini"; }

    WindowSeams Seams(std::function<void(const QString&)> showWarning = [](const QString&) {},
                      std::function<void(const QString&)> showError = [](const QString&) {}) const {
        WindowSeams seams;
        seams.showWarning = std::move(showWarning);
        seams.showError = std::move(showError);
        seams.settingsFile = SettingsFile();
        seams.logDirectory = Path();
        seams.resolver = std::make_shared<LoopbackResolver>();
        return seams;
    }
};

}  // namespace kestrun::testing
