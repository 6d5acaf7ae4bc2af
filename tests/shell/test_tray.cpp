/*
 * Tests the tray side of the window: the title taken from a program path, the three embedded
 * status images, the image index that any thread may set, hiding to and restoring from the tray,
 * starting minimized, and which session events pick an image. Each TrayFixture test gets a fresh
 * window and TrayIndicator, wired to a Host whose availability the test switches on and off, with
 * a short readdDelayMs so that timed re-adds finish inside the tests' waits. Other tests call the
 * free functions directly and need only the shared application.
 */
#include <QApplication>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <thread>

#include "shell/ProgramTexts.h"
#include "shell/tray/TrayIndicator.h"
#include "tests/shell/qt_app.h"

using namespace kestrun;

namespace {

QApplication& App() { return test_support::App<QApplication>("test_tray"); }

struct TrayFixture : ::testing::Test {
    // App() comes first because no QWidget can be built before the QApplication exists.
    void SetUp() override {
        App();
        window = std::make_unique<QWidget>();
        window->resize(200, 100);
        // The tray is given the shared host, so a later change to host->there reaches it; the
        // StartMinimized tests flip it after the tray is built.
        tray = std::make_unique<TrayIndicator>(window.get(), nullptr, host);
        // 50 ms is well inside the 200 ms wait of StartMinimizedStaysHiddenWhenATrayHostIsThere,
        // so that wait covers the re-add; one test sets 300 ms to leave time for a host to appear.
        tray->readdDelayMs = 50;
    }
    // A tray host that comes and goes as the test says.
    struct Host final : TrayHost {
        // Starts true, so any test that leaves it alone has a tray host.
        bool there = true;
        bool Available() const override { return there; }
    };
    std::shared_ptr<Host> host = std::make_shared<Host>();
    std::unique_ptr<QWidget> window;
    std::unique_ptr<TrayIndicator> tray;
};

}  // namespace

// The name is cut at its first dot, its first letter is kept and the rest is lowercased. For
// example "/x/KesTrun.tar.gz" gives "KesTrun", which becomes "Kestrun", and a name that begins
// with a dot leaves nothing.
TEST(ApplicationTitle, FileNameUpToFirstDotRestLowerCase) {
    struct Case {
        const char* path;
        const char* title;
    };
    const Case cases[] = {
        {"/usr/bin/kestrun", "kestrun"},
        {"/opt/KESTRUN.bin", "Kestrun"},
        {"/x/KesTrun.tar.gz", "Kestrun"},
        {"/x/a", "a"},
        {"/x/.hidden", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ApplicationTitle(QString::fromUtf8(c.path)).toStdString(), c.title) << c.path;
}

// Each image is 16 by 16: an opaque square of its colour over x and y 4..11, which is eight pixels
// a side, with every pixel outside it fully transparent.
TEST(ImageListTest, EachImageIsAnEightByEightSquareInItsColour) {
    App();
    struct Case {
        const char* file;
        QRgb colour;
    };
    const Case cases[] = {{":/tray-reply.png", qRgb(0, 255, 0)},
                          {":/tray-timeout.png", qRgb(255, 0, 0)},
                          {":/tray-idle.png", qRgb(0, 0, 0)}};
    ImageList list;  // registers the resources
    for (const auto& c : cases) {
        QImage image(QString::fromUtf8(c.file));
        ASSERT_EQ(image.size(), QSize(16, 16)) << c.file;
        // The conversion lets pixel() report alpha and colour the same way whatever format the PNG
        // was stored in.
        image = image.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const QRgb p = image.pixel(x, y);
                const bool inside = x >= 4 && x <= 11 && y >= 4 && y <= 11;
                if (inside) {
                    EXPECT_EQ(qAlpha(p), 255) << c.file << " " << x << "," << y;
                    // The mask compares only the RGB bits; alpha is checked on the line above.
                    EXPECT_EQ(p & 0xFFFFFFu, c.colour & 0xFFFFFFu) << c.file << " " << x << "," << y;
                } else {
                    EXPECT_EQ(qAlpha(p), 0) << c.file << " " << x << "," << y;
                }
            }
    }
    // Every index from 0 to Count - 1 must yield an icon.
    for (int i = 0; i < ImageList::Count; ++i) EXPECT_FALSE(list.Icon(i).isNull());
}

TEST_F(TrayFixture, SameIndexDoesNothingAndAChangeReachesTheIconFromAnyThread) {
    QSignalSpy applied(tray.get(), &TrayIndicator::imageApplied);
    // No signal here shows that a new tray starts at the idle image and that setting the current
    // index is ignored.
    tray->SetImageIndex(TrayImageIdle);  // already idle
    EXPECT_EQ(applied.count(), 0);
    tray->SetImageIndex(TrayImageReply);
    // Set on the GUI thread, the change is applied at once, so the count is 1 without running the
    // event loop.
    ASSERT_EQ(applied.count(), 1);
    EXPECT_EQ(tray->ShownImageIndex(), TrayImageReply);

    // The second identical set from the worker thread must not add a second application.
    std::thread worker([&] {
        tray->SetImageIndex(TrayImageTimeout);
        tray->SetImageIndex(TrayImageTimeout);
    });
    worker.join();
    // ImageIndex follows the set as soon as the thread is joined, while ShownImageIndex waits
    // until the event loop has applied the change.
    EXPECT_EQ(tray->ImageIndex(), TrayImageTimeout);
    EXPECT_TRUE(QTest::qWaitFor([&] { return tray->ShownImageIndex() == TrayImageTimeout; }, 2000));
    // Flushes anything still queued, so a duplicate application would show up in the count.
    QCoreApplication::processEvents();
    EXPECT_EQ(applied.count(), 2);
}

TEST_F(TrayFixture, NoIconBeforeTheFirstHideThenTheLastStatusShows) {
    window->show();
    tray->SetImageIndex(TrayImageReply);
    tray->SetImageIndex(TrayImageTimeout);
    // Status changes made before the first hide do not show the icon.
    EXPECT_FALSE(tray->IconShown());
    tray->MinimizeToTray();
    EXPECT_TRUE(tray->IconShown());
    EXPECT_TRUE(tray->HiddenToTray());
    EXPECT_FALSE(window->isVisible());
    // The icon appears with the last index set (Timeout), not with each step on the way.
    EXPECT_EQ(tray->ShownImageIndex(), TrayImageTimeout);

    tray->MinimizeToTray();  // already hidden: nothing
    EXPECT_TRUE(tray->HiddenToTray());

    tray->RestoreFromTray();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(tray->HiddenToTray());
    EXPECT_TRUE(tray->IconShown());  // the icon stays for the rest of the run
}

TEST_F(TrayFixture, DoubleClickRestoresSingleAndContextClicksDoNothing) {
    window->show();
    tray->MinimizeToTray();
    // Trigger, Context and MiddleClick are all ignored; only the DoubleClick below restores the
    // window.
    emit tray->Icon().activated(QSystemTrayIcon::Trigger);
    emit tray->Icon().activated(QSystemTrayIcon::Context);
    emit tray->Icon().activated(QSystemTrayIcon::MiddleClick);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(tray->HiddenToTray());
    emit tray->Icon().activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(tray->HiddenToTray());
    EXPECT_EQ(tray->Icon().contextMenu(), nullptr);
}

TEST_F(TrayFixture, WithoutATrayHostMinimizeGoesToTheTaskbar) {
    // With no host, minimizing falls back to the taskbar: no icon, and the window is not counted
    // as hidden to the tray.
    host->there = false;
    window->show();
    tray->MinimizeToTray();
    EXPECT_FALSE(tray->IconShown());
    EXPECT_FALSE(tray->HiddenToTray());
    EXPECT_TRUE(window->isMinimized());
}

TEST_F(TrayFixture, TerminatingShowsTheIconButNeverHidesOrShowsTheWindow) {
    window->show();
    // Once terminating, MinimizeToTray still shows the icon but leaves the window visible.
    tray->SetTerminating();
    tray->MinimizeToTray();
    EXPECT_TRUE(tray->IconShown());
    EXPECT_TRUE(window->isVisible());
    tray->RestoreFromTray();
    EXPECT_TRUE(window->isVisible());
}

TEST_F(TrayFixture, StartMinimizedStaysHiddenWhenATrayHostIsThere) {
    // StartMinimized must come before Begin; the window is never shown here.
    tray->StartMinimized();
    tray->Begin();
    EXPECT_TRUE(tray->IconShown());
    EXPECT_EQ(tray->ShownImageIndex(), TrayImageIdle);
    EXPECT_FALSE(tray->HiddenToTray());  // start-up hiding does not count
    QTest::qWait(200);                   // past the re-add
    EXPECT_FALSE(window->isVisible());
}

TEST_F(TrayFixture, StartMinimizedShowsTheWindowWhenNoTrayHostAppears) {
    // With no host ever available, Begin leaves the window hidden at first, and the test waits up
    // to 3 s for it to be shown.
    host->there = false;
    tray->StartMinimized();
    tray->Begin();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->isVisible(); }, 3000));
}

TEST_F(TrayFixture, StartMinimizedKeepsHiddenWhenATrayHostAppearsInTime) {
    host->there = false;
    // 300 ms leaves time to set the host below before the re-add; the 600 ms wait goes past it.
    tray->readdDelayMs = 300;
    tray->StartMinimized();
    tray->Begin();
    host->there = true;  // the desktop's tray starts before the re-add
    QTest::qWait(600);
    EXPECT_FALSE(window->isVisible());
}

// TrayImageFor returns no value for events that leave the icon as it is. Reply gives Reply,
// NoReply gives Timeout, and only a Failure end forces Idle.
TEST(TrayImageForEvent, OutcomesColourTheIconAndAFailureLeavesItIdle) {
    RequestDone reply;
    reply.outcome = RequestOutcome::Reply;
    reply.roundTripMs = 3;
    reply.ttl = 64;
    RequestDone noReply;
    noReply.outcome = RequestOutcome::NoReply;
    struct Case {
        const char* name;
        SessionEvent event;
        std::optional<int> image;
    };
    const Case cases[] = {
        {"reply", reply, TrayImageReply},
        {"no reply", noReply, TrayImageTimeout},
        {"session ended by a failure", SessionEnded{EventTime{}, EndReason::Failure}, TrayImageIdle},
        {"session ended by its count: the untick idles the icon", SessionEnded{EventTime{}, EndReason::Count},
         std::nullopt},
        {"session ended by a stop", SessionEnded{EventTime{}, EndReason::Stop}, std::nullopt},
        {"session start", SessionStarted{"h", IpAddress{}, EventTime{}}, std::nullopt},
        {"failed look-up", LookupFailed{"h", EventTime{}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SCOPED_TRACE above tags any failure with the case's name.
        EXPECT_EQ(TrayImageFor(c.event), c.image);
    }
}
