// The window's history folder: earlier runs come back after a restart, one window writes a folder
// at a time, and what is wrong with its files is said in the history window's status.

#include <QDateTime>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "history/HistoryFiles.h"
#include "history/SegmentFormat.h"
#include "history/SessionRecorder.h"
#include "shell/historyview/HistoryHub.h"
#include "shell/historyview/HistoryWindow.h"
#include "shell/historyview/LatencyTimeline.h"
#include "tests/shell/window_support.h"

namespace kestrun {
namespace {

using namespace test_support;
namespace fs = std::filesystem;

constexpr std::int64_t kMinute = 60'000;

// A session of `replies` requests to localhost from `startMs`, one a second, as the window reports it.
std::vector<SessionEvent> Session(std::int64_t startMs, int requests) {
    const IpAddress loopback = IpAddress::FromV4({{127, 0, 0, 1}});
    auto at = [](std::int64_t ms) {
        return EventTime{ms, std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms))};
    };
    std::vector<SessionEvent> events{SessionStarted{"localhost", loopback, at(startMs)}};
    for (int i = 0; i < requests; ++i) {
        events.push_back(
            RequestDone{i + 1, at(startMs + i * 1000), RequestOutcome::Reply, 3 + i, 64, "localhost", loopback});
    }
    events.push_back(SessionEnded{at(startMs + requests * 1000), EndReason::Count});
    return events;
}

// An earlier run written into the folder as a program that has ended left it.
void WriteEarlierRun(const fs::path& dir, std::int64_t startMs, int requests) {
    std::vector<std::string> messages;
    history::HistoryFiles files(dir.string(), {}, messages);
    ASSERT_TRUE(messages.empty()) << messages.front();
    history::FileSessionRecorder recorder(files);
    for (const SessionEvent& e : Session(startMs, requests)) recorder.Record(e);
}

// The session starts the files hold, in order.
std::vector<std::int64_t> SessionStartsIn(const fs::path& dir) {
    std::vector<std::int64_t> starts;
    history::ReadHistoryFiles(history::HistoryFilesIn(dir.string()), [&](const history::HistoryEvent& e) {
        if (e.kind == history::HistoryEvent::Kind::SessionBegin) starts.push_back(e.wallMs);
    });
    return starts;
}

std::unique_ptr<TfrmMain> OpenedWindow(const WindowHome& home) {
    auto window = std::make_unique<TfrmMain>(home.Seams());
    EXPECT_TRUE(WaitForHistory(*window));
    EXPECT_FALSE(window->History().OpeningHistory());
    return window;
}

QString StatusOf(TfrmMain& window) {
    window.History().ShowWindow();
    return window.History().Window()->StatusLabel()->text();
}

class WindowHistory : public ::testing::Test {
protected:
    void SetUp() override { App(); }
    WindowHome home;
    fs::path Folder() const { return home.Path() / "history"; }
    const std::int64_t now = EventTime::Now().wallMs;
};

TEST_F(WindowHistory, AnEarlierRunIsShownWithTheNewRunAfterItAndBothStayInTheFolder) {
    const std::int64_t earlier = now - 90 * kMinute;
    WriteEarlierRun(Folder(), earlier, 3);

    auto window = std::make_unique<TfrmMain>(home.Seams());
    // Events of the new run that come while the folder still opens wait for it, in order.
    QSignalSpy opened(&window->History(), &HistoryHub::historyOpened);
    for (const SessionEvent& e : Session(now, 2)) window->History().Record(e);
    if (window->History().OpeningHistory()) {
        ASSERT_TRUE(opened.wait(10'000));
    }
    ASSERT_NE(window->History().Files(), nullptr);
    EXPECT_FALSE(window->History().Files()->ReadOnly());

    window->History().ShowWindow();
    HistoryWindow& shown = *window->History().Window();
    const TimelineSource& source = *shown.Timeline()->Source();
    const auto extent = source.Extent("localhost");
    ASSERT_TRUE(extent.has_value());
    EXPECT_EQ(extent->first, earlier);
    EXPECT_EQ(source.SessionStarts(earlier, now + kMinute, 10'000, "localhost"), (std::vector<WallMs>{earlier, now}));
    // The figures are of both runs: 5 replies of 5 requests, round trips 3, 4, 5 and 3, 4 ms.
    EXPECT_EQ(shown.FigureText(QStringLiteral("p50")), QStringLiteral("4 ms"));
    // The row names the period, from the earlier run's first request on; the button shows it all.
    const QString from = QDateTime::fromMSecsSinceEpoch(earlier).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    EXPECT_TRUE(
        shown.PeriodLabel()->text().startsWith(QStringLiteral("Everything: ") + from + QStringLiteral(" \u2013 ")))
        << shown.PeriodLabel()->text().toStdString();
    EXPECT_EQ(shown.WholeButton()->text(), QStringLiteral("Everything"));

    window.reset();  // the files flush as they close
    EXPECT_EQ(SessionStartsIn(Folder()), (std::vector<std::int64_t>{earlier, now}));
}

TEST_F(WindowHistory, ASecondWindowOnTheSameFolderReadsOnlyAndSaysSo) {
    WriteEarlierRun(Folder(), now - 10 * kMinute, 2);
    auto first = OpenedWindow(home);
    auto second = OpenedWindow(home);
    ASSERT_NE(second->History().Files(), nullptr);
    EXPECT_FALSE(first->History().Files()->ReadOnly());
    EXPECT_TRUE(second->History().Files()->ReadOnly());
    EXPECT_TRUE(StatusOf(*second).contains(QStringLiteral("in use by another Kestrun: this one only reads it")))
        << StatusOf(*second).toStdString();
    EXPECT_TRUE(StatusOf(*first).isEmpty());

    // The reader still shows the earlier run; what it records stays out of the files.
    second->History().ShowWindow();
    EXPECT_TRUE(second->History().Window()->Timeline()->Source()->Extent("localhost").has_value());
    for (const SessionEvent& e : Session(now + kMinute, 2)) second->History().Record(e);
    for (const SessionEvent& e : Session(now, 1)) first->History().Record(e);
    second.reset();
    first.reset();
    EXPECT_EQ(SessionStartsIn(Folder()), (std::vector<std::int64_t>{now - 10 * kMinute, now}));
}

// A file cut short, and a file that is not a history file, are named in the status; the run goes on.
TEST_F(WindowHistory, AFileItCannotReadWhollyIsNamedInTheStatus) {
    struct Case {
        const char* name;
        const char* said;
    };
    for (const Case& c : {Case{"damaged", "is damaged from byte"}, Case{"foreign", "is not a Kestrun history file"}}) {
        SCOPED_TRACE(c.name);
        WindowHome own;
        const fs::path dir = own.Path() / "history";
        WriteEarlierRun(dir, now - 5 * kMinute, 4);
        std::vector<std::string> files = history::HistoryFilesIn(dir.string());
        ASSERT_EQ(files.size(), 1U);
        std::string named = files.front();
        if (std::string(c.name) == "damaged") {
            fs::resize_file(named, fs::file_size(named) - 3);
        } else {
            // Yesterday's name, among the days read at start-up.
            const std::int64_t yesterday = history::segment::DayStart(now) - history::segment::kDayMs;
            named = (dir / history::segment::DayFileName(yesterday)).string();
            std::ofstream(named) << "not a history file\n";
        }
        const auto window = OpenedWindow(own);
        const QString status = StatusOf(*window);
        EXPECT_TRUE(status.contains(QString::fromStdString(named))) << status.toStdString();
        EXPECT_TRUE(status.contains(QString::fromLatin1(c.said))) << status.toStdString();
        if (std::string(c.name) == "foreign") {  // left untouched
            EXPECT_EQ(fs::file_size(named), std::string("not a history file\n").size());
        }
        // What could be read is shown.
        EXPECT_TRUE(window->History().Window()->Timeline()->Source()->Extent("localhost").has_value());
    }
}

}  // namespace
}  // namespace kestrun
