// Desktop notifications against a stand-in notification service of this test's own, on a private
// session bus started for the test (dbus-daemon with its own configuration: nothing of the user's
// desktop is reached, and no service is started by activation).

#include <QCoreApplication>
#include <QDateTime>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "shell/alerts/OutageAlert.h"
#include "shell/window/SessionBusProbe.h"
#include "tests/shell/qt_app.h"

using namespace kestrun;

namespace {

// The time an alert is raised at, which dates its text.
WallMs Now() { return QDateTime::currentMSecsSinceEpoch(); }

QCoreApplication& App() { return test_support::App<QCoreApplication>("test_outage_dbus"); }

// The notification service as a desktop runs it, reduced to what it receives.
class StandInNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Received {
        QString app, icon, summary, body;
        QVariantMap hints;
        int timeout;
    };
    std::vector<Received> received;

public slots:
    uint Notify(const QString& app, uint /*replaces*/, const QString& icon, const QString& summary, const QString& body,
                const QStringList& /*actions*/, const QVariantMap& hints, int timeout) {
        received.push_back({app, icon, summary, body, hints, timeout});
        return static_cast<uint>(received.size());
    }
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }
    void CloseNotification(uint) {}
};

// A private bus: a dbus-daemon on a socket in a temporary folder, ended with the fixture.
struct PrivateBus : ::testing::Test {
    void SetUp() override {
        App();
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed (tools/deps.sh installs it)";
        ASSERT_TRUE(dir.isValid());
        const QString config = dir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                  "<busconfig>\n"
                                  "  <type>session</type>\n"
                                  "  <listen>unix:path=%1</listen>\n"
                                  "  <auth>EXTERNAL</auth>\n"
                                  "  <policy context=\"default\">\n"
                                  "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                  "    <allow eavesdrop=\"true\"/>\n"
                                  "    <allow own=\"*\"/>\n"
                                  "  </policy>\n"
                                  "</busconfig>\n")
                       .arg(dir.filePath(QStringLiteral("bus")))
                       .toUtf8());
        file.close();
        bus.start(daemon, {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                           QStringLiteral("--print-address=1")});
        ASSERT_TRUE(bus.waitForStarted(5000));
        while (!bus.canReadLine() && bus.waitForReadyRead(5000)) {
        }
        address = QString::fromUtf8(bus.readLine()).trimmed();
        ASSERT_FALSE(address.isEmpty()) << bus.readAllStandardError().toStdString();
    }
    void TearDown() override {
        if (bus.state() != QProcess::NotRunning) ::kill(static_cast<pid_t>(bus.processId()), SIGCONT);
        QDBusConnection::disconnectFromBus(QStringLiteral("standin"));
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
        if (bus.state() != QProcess::NotRunning) {
            bus.terminate();
            bus.waitForFinished(5000);
        }
    }
    QDBusConnection Connect(const QString& name) { return QDBusConnection::connectToBus(address, name); }

    QTemporaryDir dir;
    QProcess bus;
    QString address;
};

}  // namespace

// Whether a notification service owns its name now, asked on the test's own connection.
bool Registered(const QDBusConnection& bus) {
    const QDBusReply<bool> owned =
        bus.interface()->isServiceRegistered(QString::fromLatin1(DesktopNotifications::Service));
    return owned.isValid() && owned.value();
}

TEST_F(PrivateBus, AlertsReachTheNotificationServiceOncePerEdge) {
    DesktopNotifications notifications(address);
    int balloons = 0;
    OutageAlerter::Channels channels;
    channels.desktop = [&](const QString& s, const QString& b, OutageAlerter::Answer answer) {
        notifications.Notify(s, b, std::move(answer));
    };
    channels.balloon = [&](const QString&, const QString&) { return ++balloons > 0; };
    channels.status = [](const QString&) {};
    OutageAlerter alerter(std::move(channels));
    const WallMs start = 1'780'000'000'000;

    // No service yet: the bus refuses the call and the alert goes to the next channel.
    EXPECT_EQ(alerter.Raise({OutageEdge::Kind::Start, "early.invalid", start, 0, 0}, Now()),
              OutageAlerter::Route::Pending);
    QTRY_COMPARE_WITH_TIMEOUT(balloons, 1, 10000);
    EXPECT_EQ(alerter.LastRoute(), OutageAlerter::Route::Balloon);

    StandInNotifications standIn;
    QDBusConnection service = Connect(QStringLiteral("standin"));
    ASSERT_TRUE(service.registerObject(QString::fromLatin1(DesktopNotifications::Path), &standIn,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QString::fromLatin1(DesktopNotifications::Service)));
    QTRY_VERIFY_WITH_TIMEOUT(Registered(service), 5000);

    const OutageEdge begin{OutageEdge::Kind::Start, "gw.invalid", start, 0, 0};
    const OutageEdge end{OutageEdge::Kind::End, "gw.invalid", start, start + 95'000, 31};

    EXPECT_EQ(alerter.Raise(begin, Now()), OutageAlerter::Route::Pending);
    EXPECT_EQ(alerter.Raise(begin, Now()), OutageAlerter::Route::None);
    EXPECT_EQ(alerter.Raise(end, Now()), OutageAlerter::Route::Pending);
    EXPECT_EQ(alerter.Raise(end, Now()), OutageAlerter::Route::None);
    QTRY_COMPARE_WITH_TIMEOUT(standIn.received.size(), std::size_t{2}, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(alerter.Waiting(), 0, 5000);
    EXPECT_EQ(alerter.LastRoute(), OutageAlerter::Route::Desktop);
    EXPECT_EQ(standIn.received[0].app, QStringLiteral("Kestrun"));
    EXPECT_EQ(standIn.received[0].summary, QStringLiteral("gw.invalid is not answering"));
    EXPECT_TRUE(standIn.received[0].body.startsWith(QStringLiteral("No reply from gw.invalid since ")));
    EXPECT_EQ(standIn.received[0].hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("kestrun"));
    EXPECT_EQ(standIn.received[1].summary, QStringLiteral("gw.invalid answers again"));
    EXPECT_TRUE(standIn.received[1].body.contains(QStringLiteral("after 1 min 35 s without reply (31 lost)")))
        << standIn.received[1].body.toStdString();
    // Nothing more arrives later, and no other channel was used.
    QTest::qWait(200);
    EXPECT_EQ(standIn.received.size(), 2u);
    EXPECT_EQ(balloons, 1);

    // The service goes away: the next outage's alert takes the balloon.
    ASSERT_TRUE(service.unregisterService(QString::fromLatin1(DesktopNotifications::Service)));
    QTRY_VERIFY_WITH_TIMEOUT(!Registered(service), 5000);
    alerter.Raise({OutageEdge::Kind::Start, "gw.invalid", start + 600'000, 0, 0}, Now());
    QTRY_COMPARE_WITH_TIMEOUT(balloons, 2, 10000);
    EXPECT_EQ(alerter.LastRoute(), OutageAlerter::Route::Balloon);
    EXPECT_EQ(standIn.received.size(), 2u);
}

// A bus whose daemon is stopped (SIGSTOP) accepts and never answers: the raise returns at once, the
// window's event loop goes on, and every edge still reaches the balloon, in order, when the
// desktop's time is up. Stopped after the first connection (a call never answered) and before it
// (the connection itself never completes).
TEST_F(PrivateBus, AStalledBusNeitherBlocksNorLosesAnAlert) {
    for (const bool connectFirst : {true, false}) {
        SCOPED_TRACE(connectFirst ? "stopped after connecting" : "stopped before connecting");
        auto notifications = std::make_unique<DesktopNotifications>(address);
        std::vector<std::string> events;
        constexpr int AnswerWithinMs = 1500;
        OutageAlerter::Channels channels;
        channels.desktop = [&](const QString& s, const QString& b, OutageAlerter::Answer answer) {
            events.push_back("desktop");
            notifications->Notify(s, b, std::move(answer), AnswerWithinMs);
        };
        channels.balloon = [&](const QString& s, const QString&) {
            events.push_back("balloon:" + s.toStdString());
            return true;
        };
        channels.status = [](const QString&) { ADD_FAILURE() << "the balloon is there"; };
        OutageAlerter alerter(std::move(channels), nullptr, AnswerWithinMs);
        if (connectFirst) {
            // A first alert answered by the bus (no service: an error), so the connection is made.
            alerter.Raise({OutageEdge::Kind::Start, "first.invalid", 1, 0, 0}, Now());
            QTRY_COMPARE_WITH_TIMEOUT(alerter.Waiting(), 0, 10000);
            events.clear();
        }
        ASSERT_EQ(::kill(static_cast<pid_t>(bus.processId()), SIGSTOP), 0);
        const WallMs start = 1'780'000'000'000;
        EXPECT_EQ(alerter.Raise({OutageEdge::Kind::Start, "gw.invalid", start, 0, 0}, Now()),
                  OutageAlerter::Route::Pending);
        EXPECT_EQ(alerter.Raise({OutageEdge::Kind::End, "gw.invalid", start, start + 9'000, 3}, Now()),
                  OutageAlerter::Route::Pending);
        // The event loop is served while the desktop is waited for.
        QTimer::singleShot(0, [&] { events.push_back("loop"); });
        QTRY_COMPARE_WITH_TIMEOUT(alerter.Waiting(), 0, 20000);
        const std::vector<std::string> expected{"desktop", "loop", "balloon:gw.invalid is not answering",
                                                "balloon:gw.invalid answers again"};
        EXPECT_EQ(events, expected);
        EXPECT_EQ(alerter.LastRoute(), OutageAlerter::Route::Balloon);
        // The notifications go without waiting for the stalled bus.
        notifications.reset();
        ASSERT_EQ(::kill(static_cast<pid_t>(bus.processId()), SIGCONT), 0);
    }
}

// ---- The look at the session bus before the window is built ------------------------------------------

TEST(SessionBusProbe, TheSocketOfAnAddress) {
    struct Case {
        const char* address;
        const char* socket;
    };
    const Case cases[] = {
        {"unix:path=/run/user/1000/bus", "/run/user/1000/bus"},
        {"unix:abstract=/tmp/dbus-XyZ,guid=0123abcd", "@/tmp/dbus-XyZ"},
        {"unix:guid=01,path=/tmp/a%2cb%20c", "/tmp/a,b c"},
        {"tcp:host=localhost,port=1;unix:path=/tmp/second", "/tmp/second"},
        {"tcp:host=localhost,port=1", ""},
        {"unix:runtime=yes", ""},
        {"", ""},
        {"disabled:", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(BusSocketOf(c.address), c.socket) << c.address;
}

// A socket that takes connections and never reads or writes: the stalled bus as the window met it.
struct SilentSocket {
    explicit SilentSocket(const QString& path) {
        fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un where{};
        where.sun_family = AF_UNIX;
        const QByteArray p = path.toLocal8Bit();
        std::memcpy(where.sun_path, p.constData(), static_cast<std::size_t>(p.size()));
        ok = ::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 && ::listen(fd, 8) == 0;
    }
    ~SilentSocket() { ::close(fd); }
    int fd = -1;
    bool ok = false;
};

TEST_F(PrivateBus, TheProbeTellsASilentBusFromALiveOne) {
    SilentSocket silent(dir.filePath(QStringLiteral("silent")));
    ASSERT_TRUE(silent.ok);
    const std::string live = address.toStdString();
    const std::string quiet = "unix:path=" + dir.filePath(QStringLiteral("silent")).toStdString();
    const std::string absent = "unix:path=" + dir.filePath(QStringLiteral("absent")).toStdString();
    EXPECT_EQ(ProbeSessionBus(live, 5000), BusProbe::Answers);
    EXPECT_EQ(ProbeSessionBus(quiet, 300), BusProbe::Silent);
    EXPECT_EQ(ProbeSessionBus(absent, 5000), BusProbe::Answers);  // fails at once: nothing waits
    EXPECT_EQ(ProbeSessionBus("tcp:host=localhost,port=1", 300), BusProbe::Unknown);
    // The daemon stopped: it takes the connection and says nothing.
    ASSERT_EQ(::kill(static_cast<pid_t>(bus.processId()), SIGSTOP), 0);
    EXPECT_EQ(ProbeSessionBus(live, 300), BusProbe::Silent);
    ASSERT_EQ(::kill(static_cast<pid_t>(bus.processId()), SIGCONT), 0);
    EXPECT_EQ(ProbeSessionBus(live, 5000), BusProbe::Answers);
}

#include "test_outage_dbus.moc"
