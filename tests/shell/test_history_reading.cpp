// The history window while logs are read: what it says meanwhile, the host it chooses afterwards, a
// read that fails, and a Cancel that gives the window back at once even when the read does not stop.
// The hub's reader is replaced by one of the test's own, so each case happens exactly.

#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <new>

#include "shell/historyview/HistoryHub.h"
#include "shell/historyview/HistoryWindow.h"
#include "engine/PingSession.h"
#include "tests/shell/window_support.h"

using namespace kestrun;
using kestrun::test_support::WindowHome;

namespace {

const WallMs Start = QDateTime(QDate(2026, 12, 13), QTime(9, 30, 0)).toMSecsSinceEpoch();

EventTime At(WallMs wall) {
    return EventTime{wall, std::chrono::steady_clock::time_point(std::chrono::milliseconds(wall))};
}

// A live session of `host` answering every second.
void LiveSession(HistoryHub& hub, const std::string& host, int requests) {
    const IpAddress address = IpAddress::FromV4(Ipv4Address{{192, 0, 2, 7}});
    hub.Record(SessionStarted{host, address, At(Start)});
    for (int i = 0; i < requests; ++i) {
        RequestDone r;
        r.number = i + 1;
        r.sent = At(Start + i * 1000);
        r.outcome = RequestOutcome::Reply;
        r.roundTripMs = 5;
        r.ttl = 64;
        r.host = host;
        r.address = address;
        hub.Record(r);
    }
}

// Logs as a reader would store them: hosts with a number of replies each, in this order.
history::LogReadResult StoreLogs(history::HistoryStore& store, const std::vector<std::pair<std::string, int>>& hosts) {
    history::LogReadResult result;
    result.filesRead = 1;
    WallMs t = Start - 86'400'000;
    for (const auto& [host, count] : hosts) {
        const auto session = store.BeginSession(host, "192.0.2.9", t);
        for (int i = 0; i < count; ++i, t += 1000) {
            history::Sample s;
            s.wallMs = t;
            s.steadyMs = t;
            s.outcome = history::Outcome::Reply;
            s.rttMs = 7;
            s.ttl = 64;
            store.Append(session, s);
            ++result.samples;
        }
        store.EndSession(session, t);
    }
    return result;
}

// A reader held until the test lets it go; it takes no notice of Cancel, as a read stuck in a
// system call would not.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    bool entered = false;
    void Open() {
        std::lock_guard<std::mutex> hold(lock);
        open = true;
        changed.notify_all();
    }
    void Pass() {
        std::unique_lock<std::mutex> hold(lock);
        entered = true;
        changed.notify_all();
        changed.wait(hold, [this] { return open; });
    }
    bool Entered() {
        std::lock_guard<std::mutex> hold(lock);
        return entered;
    }
};

struct Reading : ::testing::Test {
    void SetUp() override {
        kestrun::test_support::App("test_history_reading");
        w = std::make_unique<TfrmMain>(home.Seams());
        ASSERT_TRUE(kestrun::test_support::WaitForHistory(*w));
        hub = &w->History();
        hub->ShowWindow();
        window = hub->Window();
    }
    void TearDown() override {
        gate->Open();  // a reader still held ends (its result goes nowhere)
        w.reset();
        QCoreApplication::processEvents();
    }
    QString Figure(const char* caption) const { return window->FigureText(QString::fromLatin1(caption)); }

    WindowHome home;
    std::unique_ptr<TfrmMain> w;
    HistoryHub* hub = nullptr;
    HistoryWindow* window = nullptr;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
};

}  // namespace

TEST_F(Reading, TheHeaderSaysWhatIsReadAndTheHostWithTheMostSamplesIsChosen) {
    WallMs now = Start + 10'000;
    home.ports->clock = [&now] { return now; };
    LiveSession(*hub, "live.invalid", 10);
    // Logs shown first: their host list and header are there when the next reading starts.
    home.ports->readLogs = [](const std::vector<std::string>&, history::HistoryStore& store, const history::LogReadOptions&) {
        return StoreLogs(store, {{"old-a.invalid", 3}, {"old-b.invalid", 4}});
    };
    QSignalSpy done(hub, &HistoryHub::readingDone);
    hub->OpenLogs({QStringLiteral("old.txt")});
    ASSERT_TRUE(done.wait(10000));
    ASSERT_TRUE(hub->ShowingLogs());
    EXPECT_EQ(window->ChosenHost(), QStringLiteral("old-b.invalid"));

    // The next reading is held: meanwhile the header says what is read and the figures are the live
    // run's host's, which replies.
    const auto held = gate;
    home.ports->readLogs = [held](const std::vector<std::string>&, history::HistoryStore& store,
                           const history::LogReadOptions&) {
        held->Pass();
        // The most samples belong to the first host, not the last.
        return StoreLogs(store, {{"busy.invalid", 50}, {"quiet.invalid", 2}, {"empty.invalid", 0}});
    };
    hub->OpenLogs({QStringLiteral("a.txt"), QStringLiteral("b.txt")});
    EXPECT_EQ(window->SourceLabel()->text(), QStringLiteral("Reading 2 log file(s)..."));
    hub->RefreshNow();
    EXPECT_FALSE(hub->ShowingLogs());
    EXPECT_EQ(Figure("Status"), QStringLiteral("replying"));
    EXPECT_EQ(Figure("Last RTT"), QStringLiteral("5 ms"));
    EXPECT_EQ(window->SourceLabel()->text(), QStringLiteral("Reading 2 log file(s)..."));

    gate->Open();
    ASSERT_TRUE(done.wait(10000));
    ASSERT_TRUE(hub->ShowingLogs());
    EXPECT_TRUE(window->SourceLabel()->text().startsWith(QStringLiteral("Logs: 1 file(s)")))
        << window->SourceLabel()->text().toStdString();
    EXPECT_EQ(window->ChosenHost(), QStringLiteral("busy.invalid"));
    EXPECT_EQ(Figure("Loss run"), QStringLiteral("0.0%"));
    EXPECT_EQ(Figure("Last RTT"), QStringLiteral("7 ms"));
}

// Whatever the reading does, the window ends usable: the bar and Cancel gone, the live run shown,
// the reason in the status line, and "Open logs..." reading again.
TEST_F(Reading, AFailedOrCancelledReadLeavesTheWindowUsable) {
    struct Case {
        const char* name;
        bool cancel;  // Cancel clicked while the read is held
        std::function<history::LogReadResult()> result;
        const char* status;  // the status line begins with it
        const char* detail;  // and holds it
    };
    const Case cases[] = {
        {"the reader throws", false, []() -> history::LogReadResult { throw std::bad_alloc(); },
         "No samples in the files: showing the live run.", "Reading stopped: std::bad_alloc"},
        {"every file refused", false,
         [] {
             history::LogReadResult r;
             r.errors.push_back("/tmp/fifo: not a regular file");
             return r;
         },
         "No samples in the files: showing the live run.", "/tmp/fifo: not a regular file"},
        {"cancelled while the read takes no notice", true,
         [] {
             history::LogReadResult r;
             r.samples = 5;  // it would have had samples: they are not taken
             r.filesRead = 1;
             return r;
         },
         "Reading cancelled: showing the live run.", "Reading cancelled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gate = std::make_shared<Gate>();
        const auto held = gate;
        const bool hold = c.cancel;
        home.ports->readLogs = [held, hold, result = c.result](const std::vector<std::string>&, history::HistoryStore&,
                                                        const history::LogReadOptions&) {
            if (hold) held->Pass();
            return result();
        };
        QSignalSpy done(hub, &HistoryHub::readingDone);
        hub->OpenLogs({QStringLiteral("/tmp/some.txt")});
        EXPECT_TRUE(window->ReadProgress()->isVisible());
        EXPECT_TRUE(window->CancelReadButton()->isVisible());
        EXPECT_TRUE(hub->Reading());
        if (c.cancel) {
            QTRY_VERIFY_WITH_TIMEOUT(gate->Entered(), 10000);
            window->CancelReadButton()->click();
            // Back at once, while the reader is still held.
            EXPECT_FALSE(hub->Reading());
            EXPECT_FALSE(window->ReadProgress()->isVisible());
        }
        ASSERT_TRUE(done.wait(10000));
        EXPECT_FALSE(hub->Reading());
        EXPECT_FALSE(hub->ShowingLogs());
        EXPECT_FALSE(window->ReadProgress()->isVisible());
        EXPECT_FALSE(window->CancelReadButton()->isVisible());
        EXPECT_EQ(window->SourceLabel()->text(), QStringLiteral("Live: this run of Kestrun"));
        EXPECT_TRUE(window->StatusLabel()->text().startsWith(QString::fromUtf8(c.status)))
            << window->StatusLabel()->text().toStdString();
        EXPECT_TRUE(window->StatusLabel()->text().contains(QString::fromUtf8(c.detail)))
            << window->StatusLabel()->text().toStdString();
        // The held reader finishing later changes nothing.
        gate->Open();
        QTest::qWait(100);
        EXPECT_FALSE(hub->ShowingLogs());
        // And the window reads again.
        home.ports->readLogs = [](const std::vector<std::string>&, history::HistoryStore& store,
                           const history::LogReadOptions&) {
            return StoreLogs(store, {{"next.invalid", 3}});
        };
        hub->OpenLogs({QStringLiteral("/tmp/next.txt")});
        ASSERT_TRUE(done.wait(10000));
        EXPECT_TRUE(hub->ShowingLogs());
        EXPECT_EQ(window->ChosenHost(), QStringLiteral("next.invalid"));
        hub->BackToLive();
    }
}
