// The history window's exports as a careful user and a hostile directory would try them: only a
// regular file (or a new one) is ever written, a failed write says why and loses nothing, and the
// numbers are JSON's whatever the locale.

#include <QApplication>
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWidget>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>
#include <string>

#include "shell/historyview/HistoryHub.h"
#include "shell/historyview/SafeSave.h"
#include "engine/SessionEvents.h"
#include "tests/support/locale_gen.h"
#include "tests/shell/qt_app.h"
#include "tests/support/temp_dir.h"

namespace kestrun {
namespace {

namespace fs = std::filesystem;
using test_support::ReadAll;
using test_support::TempDir;
using test_support::WriteAll;

// A hub with a live run of three requests to one host, the second lost: 33.3% loss.
struct ExportFixture : ::testing::Test {
    void SetUp() override {
        const IpAddress address = IpAddress::FromV4({{127, 0, 0, 1}});
        const std::int64_t base = 1'772'892'309'000;
        hub.Record(SessionStarted{"gw.lan", address, EventTime{base, {}}});
        for (int i = 0; i < 3; ++i) {
            RequestDone request;
            request.number = i + 1;
            request.sent = EventTime{base + i * 1000, {}};
            request.outcome = i == 1 ? RequestOutcome::NoReply : RequestOutcome::Reply;
            request.roundTripMs = i == 1 ? 0 : 5 + i;
            request.ttl = i == 1 ? 0 : 64;
            request.host = "gw.lan";
            request.address = address;
            hub.Record(request);
        }
        hub.RefreshNow();
    }

    static bool IsCharDevice(const char* path) {
        struct stat st {};
        return ::lstat(path, &st) == 0 && S_ISCHR(st.st_mode);
    }

    QApplication& app = test_support::App<QApplication>("test_history_export");  // before any widget
    QWidget main;
    HistoryHub hub{main, nullptr};
};

QString Q(const std::string& path) { return QString::fromStdString(path); }

TEST_F(ExportFixture, OnlyARegularFileOrANewOneIsWrittenAndNothingElseReplaced) {
    ASSERT_TRUE(IsCharDevice("/dev/full"));
    TempDir dir("export");
    fs::create_directory(dir.path() / "dir.json");
    fs::create_directory_symlink(dir.path() / "dir.json", dir.path() / "dirlink.csv");
    fs::create_symlink("/dev/full", dir.path() / "full.csv");
    fs::create_symlink(dir.path() / "full.csv", dir.path() / "full-again.json");  // a link to the link
    fs::create_symlink("/dev/null", dir.path() / "null.json");
    fs::create_symlink(dir.path() / "missing.csv", dir.path() / "gone.csv");
    ASSERT_EQ(::mkfifo(dir.file("fifo.csv").c_str(), 0600), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string sockPath = dir.file("sock.json");
    ASSERT_LT(sockPath.size(), sizeof address.sun_path);
    sockPath.copy(address.sun_path, sockPath.size());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const auto before = dir.names();

    const struct {
        const char* name;
        const char* reason;  // a part of the error
    } refused[] = {
        {"dir.json", "it is a directory, not a regular file"},
        {"dirlink.csv", "a directory, not a regular file"},
        {"full.csv", "it links to /dev/full, a device, not a regular file"},
        {"full-again.json", "it links to /dev/full, a device, not a regular file"},
        {"null.json", "it links to /dev/null, a device, not a regular file"},
        {"gone.csv", "it is a link to a file that does not exist"},
        {"fifo.csv", "it is a FIFO, not a regular file"},  // and never opened: that would block
        {"sock.json", "it is a socket, not a regular file"},
        {"/dev/full/x.csv", "Not a directory"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        const std::string path = r.name[0] == '/' ? std::string(r.name) : dir.file(r.name);
        const QString error = hub.Export(Q(path));
        EXPECT_TRUE(error.startsWith(QStringLiteral("Could not write ") + Q(path) + QStringLiteral(": ")))
            << error.toStdString();
        EXPECT_TRUE(error.contains(QLatin1String(r.reason))) << error.toStdString();
    }
    EXPECT_TRUE(IsCharDevice("/dev/full")) << "the device itself is never replaced";
    EXPECT_TRUE(IsCharDevice("/dev/null"));
    EXPECT_EQ(dir.names(), before) << "no file made or replaced, no temporary file left";
    ::close(sock);

    // A regular file is replaced whole; through a link, the file it points to, and the link stays.
    WriteAll(dir.path() / "old.csv", "an earlier ledger\n");
    WriteAll(dir.path() / "target.json", "{}\n");
    fs::create_symlink("target.json", dir.path() / "link.json");
    EXPECT_EQ(hub.Export(Q(dir.file("old.csv"))), QString());
    EXPECT_EQ(ReadAll(dir.path() / "old.csv").rfind("host,start,end,duration_s,lost,open\n", 0), 0u);
    EXPECT_EQ(hub.Export(Q(dir.file("link.json"))), QString());
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link.json"));
    EXPECT_EQ(ReadAll(dir.path() / "target.json").rfind("{\"period\":", 0), 0u);
    EXPECT_EQ(hub.Export(Q(dir.file("new.json"))), QString());
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "new.json"));
}

TEST_F(ExportFixture, PngExportsFollowTheSameRule) {
    hub.ShowWindow();
    TempDir dir("export");
    fs::create_symlink("/dev/full", dir.path() / "full.png");
    EXPECT_TRUE(hub.Export(Q(dir.file("full.png"))).contains(QLatin1String("a device, not a regular file")));
    EXPECT_TRUE(IsCharDevice("/dev/full"));
    EXPECT_EQ(hub.Export(Q(dir.file("timeline.png"))), QString());
    EXPECT_EQ(ReadAll(dir.path() / "timeline.png").substr(0, 4), "\x89PNG");
    hub.CloseWindow();
}

// A write that fails on the way to the disk (here the file size limit, as a full disk would): the
// export says why, the earlier file of that name is as it was, and no other file is left.
TEST_F(ExportFixture, AFailedWriteSaysWhyAndKeepsTheEarlierFile) {
    TempDir dir("export");
    const std::string earlier = "earlier\n";
    WriteAll(dir.path() / "ledger.csv", earlier);
    WriteAll(dir.path() / "report.json", earlier);

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
    rlimit small = saved;
    small.rlim_cur = 16;  // the header line alone is longer
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const QString csv = hub.Export(Q(dir.file("ledger.csv")));
    const QString json = hub.Export(Q(dir.file("report.json")));
    const QString fresh = hub.Export(Q(dir.file("fresh.json")));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &previous, nullptr);

    for (const QString& error : {csv, json, fresh}) {
        EXPECT_TRUE(error.startsWith(QLatin1String("Could not write "))) << error.toStdString();
        EXPECT_TRUE(error.contains(QLatin1String("File too large"))) << error.toStdString();
    }
    EXPECT_EQ(ReadAll(dir.path() / "ledger.csv"), earlier);
    EXPECT_EQ(ReadAll(dir.path() / "report.json"), earlier);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"ledger.csv", "report.json"}));
}

// The window runs under the user's locale (the application sets it from the environment); its JSON
// and CSV are read by programs and keep a dot.
TEST_F(ExportFixture, NumbersHaveADotUnderADecimalCommaLocale) {
    test_support::GeneratedLocale german("de_DE", "UTF-8");
    if (!german.Ready()) GTEST_SKIP() << german.WhyNot();
    const test_support::ScopedLocale locale(LC_ALL, german.Name());
    ASSERT_TRUE(locale.Active());
    TempDir dir("export");
    hub.RefreshNow();
    ASSERT_EQ(hub.Export(Q(dir.file("report.json"))), QString());
    const std::string text = ReadAll(dir.path() / "report.json");
    EXPECT_NE(text.find("\"loss_percent\":33.3,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"mean\":6.0,"), std::string::npos) << text;
    QJsonParseError error{};
    const QJsonDocument json = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << ": " << text;
    EXPECT_DOUBLE_EQ(json.object().value(QStringLiteral("loss_percent")).toDouble(), 33.3);
}

}  // namespace
}  // namespace kestrun
