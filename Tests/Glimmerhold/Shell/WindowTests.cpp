/*
 * Drives the main window, its splash and its tray menu over a harness with a fake engine and a
 * recording platform, so quitting, help and bringing the window forward are mostly checked as
 * counters. A test first makes the model through the harness, started or unstarted, and only then
 * builds the window and, for the tray tests, the menu on top of it. Showing the window over an
 * unstarted model is what begins loading, and the splash follows that loading to its end. Work
 * that finishes later is awaited with waitUntil, and gates hold the engine's warm-up where a test
 * must look at the state in between.
 */
#include "AVCore/Integration/DetectionLogFormat.hpp"
#include "AVCore/Integration/ExtPaths.hpp"
#include "AVCore/Model/ReportStore.hpp"
#include "AVCore/Model/SettingsStore.hpp"
#include "Glimmerhold/Kit/Motion.hpp"
#include "Glimmerhold/Kit/PlatformServices.hpp"
#include "Glimmerhold/Kit/ShieldView.hpp"
#include "Glimmerhold/Shell/ContentView.hpp"
#include "Glimmerhold/Shell/MainWindow.hpp"
#include "Glimmerhold/Shell/MenuBarView.hpp"
#include "Glimmerhold/Shell/RootView.hpp"
#include "Glimmerhold/Shell/SplashView.hpp"
#include "ShellHarness.hpp"

#include <QAction>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QTimer>
#include <fstream>
#include <gtest/gtest.h>

namespace glimmerhold::testing {
namespace {

// Builds the window on first use, so a test can prepare files, the engine and the model
// beforehand. Call harness.started() or harness.unstarted() before window(), which takes the
// harness's model.
class Window : public ::testing::Test {
protected:
    MainWindow& window() {
        if (!window_)
            window_ = std::make_unique<MainWindow>(harness.model(), harness.extensions(), harness.platform);
        return *window_;
    }
    // Destroys the window while the harness it refers to is still whole. Motion is a setting
    // shared by the whole process, so it is switched off again here for the tests that follow one
    // that turned it on.
    void TearDown() override {
        window_.reset();
        Motion::setEnabled(false);
    }

    ShellHarness harness;
    std::unique_ptr<MainWindow> window_;
};

TEST_F(Window, OpensAt1100By720AndCannotShrinkBelow980By640) {
    harness.unstarted();
    auto& main = window();
    EXPECT_EQ(main.windowTitle(), "Castovane");
    EXPECT_EQ(main.size(), QSize(1100, 720));
    EXPECT_EQ(main.minimumSize(), QSize(980, 640));
    main.show();
    // Asks for less than the minimum in both directions; the window must stop at 980 by 640.
    main.resize(500, 300);
    EXPECT_GE(main.width(), 980);
    EXPECT_GE(main.height(), 640);
}

// Each side is limited on its own, to the smaller of the wanted and the available length. An area
// of 1000 by 600 therefore gives a minimum of 980 by 600 and a first size of 1000 by 600.
TEST_F(Window, SizesYieldToAScreenSmallerThanThem) {
    // Available areas: a large screen, 1600x1000 at a scale of 2 less a panel, and a tiny one.
    const std::vector<std::tuple<QSize, QSize, QSize>> cases = {
        {{1920, 1050}, {980, 640}, {1100, 720}},
        {{800, 470}, {800, 470}, {800, 470}},
        {{1000, 600}, {980, 600}, {1000, 600}},
        {{640, 480}, {640, 480}, {640, 480}},
    };
    for (const auto& [available, minimum, first] : cases) {
        EXPECT_EQ(MainWindow::minimumSizeWithin(available), minimum) << available.width();
        EXPECT_EQ(MainWindow::firstSizeWithin(available), first) << available.width();
    }
    // The window on such a screen (1600x1000 at a scale of 2, less a panel): it fits and can be shrunk to
    // the whole of it, and grows its minimum back on a larger one.
    harness.unstarted();
    auto& main = window();
    main.show();
    main.fitTo(QSize(800, 470));
    EXPECT_EQ(main.minimumSize(), QSize(800, 470));
    EXPECT_LE(main.width(), 800);
    EXPECT_LE(main.height(), 470);
    // The minimum is worked out afresh from the area given, not from the last minimum, so a larger
    // screen restores 980 by 640.
    main.fitTo(QSize(1920, 1050));
    EXPECT_EQ(main.minimumSize(), QSize(980, 640));
}

TEST_F(Window, CtrlQQuitsAndHelpHasOneSequenceForCtrlQuestionMark) {
    harness.unstarted();
    auto& main = window();
    // Compares the whole list, so a second sequence for the same keys would fail here.
    EXPECT_EQ(main.helpAction()->shortcuts(),
              (QList<QKeySequence>{QKeySequence(Qt::Key_F1), QKeySequence(Qt::CTRL | Qt::Key_Question)}));
    main.show();
    main.activateWindow();
    // Shortcuts are delivered to the active window only, so a key sent earlier could be lost.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    QTest::keyClick(&main, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(harness.platform.quits, 1);
}

// Here the real desktop service is used instead of the recording one, and a real event loop must
// end although the window is set to hide when closed.
TEST_F(Window, QuitEndsTheProgramEvenWhenClosingOnlyHidesTheWindow) {
    harness.unstarted();
    auto& main = window();
    main.setHidesOnClose(true);
    main.show();
    DesktopServices desktop(QString{});
    // Quit asked from the tray while the window is on screen; a fallback ends a loop that Quit did not. The
    // fallback's timer goes with this test: left pending, it would end the event loop of a later test.
    QTimer::singleShot(0, [&desktop] { desktop.quit(); });
    QTimer fallback;
    fallback.setSingleShot(true);
    QObject::connect(&fallback, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    fallback.start(20000);
    // A proper quit returns 0. The fallback would return 99 after 20 seconds, so a quit that has
    // no effect fails the test instead of hanging it.
    EXPECT_EQ(QCoreApplication::exec(), 0);
}

// Writes one detection to the log, lets the model read it, and then opens the window by that
// finding's id, as text. The window must come forward, switch to the real-time screen and select
// the finding.
TEST_F(Window, ANotificationOpensTheWindowAtItsFinding) {
    harness.base.roots.systemFolder = harness.base.dir / "system";
    const auto log = avcore::ExtPaths(harness.base.roots.systemFolder).detectionsLog();
    // An output stream does not create missing folders, so the log's folder has to exist first.
    std::filesystem::create_directories(log.parent_path());
    std::ofstream(log) << avcore::DetectionLog::formatLine(
        avcore::Date::fromReferenceSeconds(700000000), "Unix.Malware.Agent", "BLOCKED", "/home/u/bin/tool");
    auto& model = harness.started();
    // The spy is attached before the refresh is asked for, so its signal cannot be missed.
    QSignalSpy refreshed(&model.protection(), &ProtectionModel::esLogRefreshed);
    model.protection().refreshESLog();
    ASSERT_TRUE(waitUntil([&] { return refreshed.count() > 0; }));
    // Must hold before front() is called on the list below.
    ASSERT_EQ(model.protection().esLogDetections().size(), 1u);
    const auto finding = model.protection().esLogDetections().front();
    auto& main = window();
    main.hide();

    main.openAtFinding(QString::fromStdString(finding.id.text()));
    EXPECT_EQ(harness.platform.forwards, 1);
    EXPECT_EQ(main.rootView()->content()->selection(), AppSection::realtime);
    ASSERT_TRUE(model.selectedFinding());
    EXPECT_EQ(model.selectedFinding()->id, finding.id);

    // A summary, or a finding no longer listed: the real-time screen alone.
    model.setSelectedFinding(std::nullopt);
    // Moves to another section with nothing selected, so the checks below can pass only if the
    // second call changes the section itself and selects nothing.
    main.rootView()->content()->setSelection(AppSection::dashboard);
    main.openAtFinding(QString());
    EXPECT_EQ(harness.platform.forwards, 2);
    EXPECT_EQ(main.rootView()->content()->selection(), AppSection::realtime);
    EXPECT_FALSE(model.selectedFinding());
}

// The command and both of its shortcuts lead to the same platform call, so the counter goes 1, 2,
// 3.
TEST_F(Window, HelpCommandAndItsShortcutsAskTheDesktop) {
    harness.unstarted();
    auto& main = window();
    EXPECT_EQ(main.helpAction()->text(), "Castovane Help");
    EXPECT_TRUE(main.helpAction()->shortcuts().contains(QKeySequence(Qt::Key_F1)));
    EXPECT_TRUE(main.helpAction()->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::Key_Question)));
    main.helpAction()->trigger();
    EXPECT_EQ(harness.platform.helps, 1);
    main.show();
    main.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    QTest::keyClick(&main, Qt::Key_F1);
    EXPECT_EQ(harness.platform.helps, 2);
    QTest::keyClick(&main, Qt::Key_Question, Qt::ControlModifier);
    EXPECT_EQ(harness.platform.helps, 3);
}

// Loading hangs on the window's first show. Two more rounds of hiding and showing must neither
// open the store nor warm up the engine again.
TEST_F(Window, StartUpRunsOnceWhenTheWindowIsShownHiddenAndShownAgain) {
    auto& model = harness.unstarted();
    auto& main = window();
    EXPECT_EQ(harness.base.opener->opens, 0); // nothing starts before the window shows
    main.show();
    ASSERT_TRUE(waitUntil([&] { return !model.databaseLoading(); }));
    main.hide();
    main.show();
    main.hide();
    main.show();
    // Gives a second start that was merely queued the chance to run before the counts are read.
    QCoreApplication::processEvents();
    EXPECT_EQ(harness.base.opener->opens, 1);
    EXPECT_EQ(harness.base.engine->warmUps(), 1);
}

// With a tray, close() is refused and returns false, yet the window disappears; without one it is
// accepted and returns true.
TEST_F(Window, ClosingHidesTheWindowOnlyWhenATrayCanBringItBack) {
    harness.unstarted();
    for (bool tray : {true, false}) {
        // Each round needs a new window, since the one before has already been closed or hidden.
        window_.reset();
        auto& main = window();
        main.setHidesOnClose(tray);
        main.show();
        QSignalSpy destroyed(&main, &QObject::destroyed);
        EXPECT_EQ(main.close(), !tray);
        EXPECT_FALSE(main.isVisible());
    }
}

// The splash.

TEST_F(Window, SplashCoversTheWholeWindowWhileLoadingWithItsTexts) {
    // Keeps warm-up from finishing, and so the splash on screen, until the checks are done. It is
    // handed to the engine before the window is shown, because showing starts the loading.
    auto gate = std::make_shared<Gate>();
    harness.base.engine->holdWarmUp(gate);
    auto& model = harness.unstarted();
    auto& main = window();
    main.show();
    auto* splash = main.rootView()->splash();
    ASSERT_TRUE(splash);
    EXPECT_TRUE(splash->isVisible());
    EXPECT_EQ(splash->geometry(), main.rootView()->rect());
    // The splash has to follow a resize too, not just take the window's size when it is made.
    main.resize(1300, 900);
    QCoreApplication::processEvents();
    EXPECT_EQ(splash->geometry(), main.rootView()->rect());
    // Above the navigation: what lies under any point of the window is the splash's.
    for (const QPoint point : {QPoint(5, 5), QPoint(100, 400), main.rootView()->rect().center()}) {
        // childAt gives the topmost child at a point. Navigation lying above the splash would be
        // returned here instead of the splash or one of its children.
        QWidget* under = main.rootView()->childAt(point);
        EXPECT_TRUE(under == splash || splash->isAncestorOf(under));
    }

    EXPECT_EQ(splash->nameLabel()->text(), "Castovane");
    EXPECT_EQ(splash->taglineLabel()->text(),
              "Your computer's bouncer. Bad code does not get past the velvet rope.");
    EXPECT_LE(splash->taglineLabel()->width(), 360);
    // Wrapped, and every line of it shown.
    const auto* tagline = splash->taglineLabel();
    // Measures the text wrapped at the label's present width, with a height of 1000 as ample room.
    const QRect needed = tagline->fontMetrics().boundingRect(QRect(0, 0, tagline->width(), 1000),
                                                             Qt::TextWordWrap, tagline->text());
    // Taller than one line spacing means the text does wrap; the next check then makes sure the
    // label is high enough for all of its lines.
    EXPECT_GT(needed.height(), tagline->fontMetrics().lineSpacing());
    EXPECT_GE(tagline->height(), needed.height());
    EXPECT_EQ(splash->shield()->status().kind, ProtectionStatus::Kind::scanning);
    EXPECT_EQ(splash->shield()->size(), 150);
    ASSERT_TRUE(waitUntil([&] { return model.loadingDetail().startsWith("Building detection engine…"); }));
    EXPECT_EQ(splash->detailLabel()->text(), model.loadingDetail());
    // Lets loading end before the test does, so no warm-up is left waiting on the gate.
    gate->open();
    ASSERT_TRUE(waitUntil([&] { return !model.databaseLoading(); }));
}

// The splash shows scanning whatever the model's own status is, even threats found.
TEST_F(Window, SplashShieldScansEvenWhenTheModelHasThreats) {
    // Saved before the model starts, which is how the finding comes to be in its status.
    avcore::ReportStore(avcore::AppPaths(harness.base.roots.userData).reports())
        .save(makeReport({makeFinding("/home/u/a.exe")}));
    auto& model = harness.started();
    ASSERT_EQ(model.protectionStatus().kind, ProtectionStatus::Kind::threatsFound);
    SplashView splash(model);
    EXPECT_EQ(splash.shield()->status().kind, ProtectionStatus::Kind::scanning);
    EXPECT_EQ(splash.shield()->accessibleName(), "Scanning in progress.");
}

TEST_F(Window, SplashFadesOutAfterWarmUpAndGoesAtOnceWithoutAnEngine) {
    // Without motion there would be no fade to observe; TearDown switches it off again.
    Motion::setEnabled(true);
    {
        auto gate = std::make_shared<Gate>();
        harness.base.engine->holdWarmUp(gate);
        auto& model = harness.unstarted();
        auto& main = window();
        main.show();
        // A QPointer turns null when the splash is destroyed, so its removal can be awaited
        // without touching a dead widget.
        QPointer<SplashView> splash = main.rootView()->splash();
        // The model is ready while warm-up is still held, so readiness alone must not end the
        // splash.
        ASSERT_TRUE(waitUntil([&] { return model.isReady(); }));
        EXPECT_TRUE(splash && splash->isVisible()); // no timer ends it: only the model
        gate->open();
        ASSERT_TRUE(waitUntil([&] { return !model.databaseLoading(); }));
        // Once loading ends, the splash still exists and is fading; it is destroyed only when the
        // fade is over.
        EXPECT_TRUE(main.rootView()->splashFading());
        EXPECT_TRUE(splash);
        ASSERT_TRUE(waitUntil([&] { return splash.isNull(); }));
        EXPECT_FALSE(main.rootView()->splash());
    }
    window_.reset();
    {
        // A second harness whose signature store fails to open with this text, so no engine is
        // ever there to warm up.
        ShellHarness failing;
        auto& model = failing.unstarted("disk I/O error");
        MainWindow main(model, failing.extensions(), failing.platform);
        main.show();
        QPointer<SplashView> splash = main.rootView()->splash();
        bool fadedOrGone = false;
        // Connected after the window is built and shown, so this runs after slots the window
        // connected earlier. It records whether the splash was already gone within the signal
        // itself, which a check after waitUntil could not tell.
        QObject::connect(&model, &AppModel::databaseLoadingChanged,
                         [&] { fadedOrGone = splash.isNull() && !main.rootView()->splashFading(); });
        ASSERT_TRUE(waitUntil([&] { return !model.databaseLoading(); }));
        EXPECT_TRUE(fadedOrGone); // gone in the same turn, no fade
        EXPECT_TRUE(splash.isNull());
        EXPECT_TRUE(model.statusMessage().startsWith("Failed to open signature store: "));
    }
}

// The tray menu, built without a tray.

class TrayMenu : public Window {
protected:
    // Builds the menu on first use, and with it the window it refers to. As with window(), the
    // model must have been made first.
    MenuBarView& menu() {
        if (!menu_) menu_ = std::make_unique<MenuBarView>(harness.model(), harness.platform, window());
        return *menu_;
    }
    // The menu refers to the window, so it goes first, before the base class destroys the window.
    void TearDown() override {
        menu_.reset();
        Window::TearDown();
    }
    std::unique_ptr<MenuBarView> menu_;
};

TEST_F(TrayMenu, ItemsInOrderWithTheStatusLineFirst) {
    auto& model = harness.started();
    auto& tray = menu();
    QStringList texts;
    // Separators have no text of use here, so a dash marks their place in the compared order.
    for (QAction* action : tray.menu()->actions())
        texts << (action->isSeparator() ? QStringLiteral("—") : action->text());
    EXPECT_EQ(texts, (QStringList{model.statusMessage(), "—", "Quick Scan", "Update Definitions",
                                  "Real-Time Protection", "—", "Open Castovane", "Quit"}));
    // The status line is there to be read, not chosen.
    EXPECT_FALSE(tray.statusAction()->isEnabled());
    EXPECT_TRUE(tray.realtimeAction()->isCheckable());
    EXPECT_EQ(tray.trayIcon(), nullptr);
}

// Follows two scans through the menu. The first ends with a finding and the second with none, so
// the tray symbol goes from scanning to threat and then back to the plain shield.
TEST_F(TrayMenu, QuickScanTakesTheRootsAtClickTimeBringsTheWindowAndWaitsOutTheScan) {
    harness.started();
    auto& tray = menu();
    // A folder made after the menu was built is among the roots.
    std::filesystem::create_directories(harness.base.roots.home / "Downloads");
    tray.scanAction()->trigger();
    // The index picks the scan by order of request: 0 is this click, 1 the second one below.
    const auto scan = harness.base.engine->waitForScan(0);
    EXPECT_EQ(scan.kind, avcore::ScanKind::quick);
    EXPECT_NE(std::find(scan.roots.begin(), scan.roots.end(), harness.base.roots.home / "Downloads"),
              scan.roots.end());
    EXPECT_EQ(harness.platform.forwards, 1);
    EXPECT_EQ(tray.scanAction()->text(), "Scanning…");
    // Disabled while a scan runs, so the menu cannot ask for a second one on top of it.
    EXPECT_FALSE(tray.scanAction()->isEnabled());
    EXPECT_EQ(tray.shownSymbol(), "shield.lefthalf.filled.badge.checkmark");

    harness.finishScan(scan, makeReport({makeFinding("/home/u/a.exe")}));
    EXPECT_EQ(tray.scanAction()->text(), "Quick Scan");
    EXPECT_TRUE(tray.scanAction()->isEnabled());
    EXPECT_EQ(tray.shownSymbol(), "exclamationmark.shield.fill");
    EXPECT_EQ(tray.statusAction()->text(), harness.model().statusMessage());

    tray.scanAction()->trigger();
    // An empty report replaces the one with the finding, so the warning symbol must go away.
    harness.finishScan(harness.base.engine->waitForScan(1), makeReport({}));
    EXPECT_EQ(tray.shownSymbol(), "shield.lefthalf.filled");
}

// The switch writes the wish to the settings, but its check mark follows whether protection is
// really active. With nothing running here, the setting becomes true while the mark stays off.
TEST_F(TrayMenu, RealTimeSwitchSavesTheSettingButShowsWhatRuns) {
    auto& model = harness.started();
    auto& tray = menu();
    EXPECT_FALSE(tray.realtimeAction()->isChecked());
    tray.realtimeAction()->trigger();
    EXPECT_TRUE(model.settingsModel().settings().realtimeEnabled);
    // Loaded through a new store, so this proves the setting reached the disk and not only the
    // model in memory.
    const auto saved = avcore::SettingsStore(model.paths(), harness.base.roots.home).load();
    EXPECT_TRUE(saved.realtimeEnabled);
    EXPECT_FALSE(harness.model().protection().realtimeActive());
    EXPECT_FALSE(tray.realtimeAction()->isChecked()); // nothing runs, so the switch springs back
}

TEST_F(TrayMenu, UpdateOpensTheSheetOpenBringsTheWindowAndQuitEnds) {
    harness.started();
    auto& tray = menu();
    auto& main = window();
    tray.updateAction()->trigger();
    EXPECT_TRUE(harness.model().definitions().showingUpdateSheet());
    // Hidden first, so that the open command has to show the window again.
    main.hide();
    tray.openAction()->trigger();
    EXPECT_EQ(harness.platform.forwards, 1);
    EXPECT_TRUE(main.isVisible());
    tray.quitAction()->trigger();
    EXPECT_EQ(harness.platform.quits, 1);
}

// Builds a status of twelve sentences, 540 characters, and then a line break. The menu must
// shorten it to statusWidth, while the tooltip keeps its end.
TEST_F(TrayMenu, TheStatusLineIsBoundedAndShownOnOneLine) {
    std::string reason;
    for (int i = 0; i < 12; ++i)
        reason += "the mirror asks to wait before the next try. ";
    harness.started(reason + "\nAll clean");
    auto& tray = menu();
    const QString shown = tray.statusAction()->text();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_FALSE(shown.contains('\n'));
    // Measured in the menu's own font, since the limit is a width in pixels and not a number of
    // characters.
    EXPECT_LE(QFontMetrics(tray.menu()->font()).horizontalAdvance(shown), MenuBarView::statusWidth);
    // The other items are short: the status line decides the menu's width.
    EXPECT_LE(tray.menu()->sizeHint().width(), MenuBarView::statusWidth + 120);
    // The tooltip carries the text beyond the cut, with the line break written out as the four
    // visible characters \x0A.
    EXPECT_TRUE(tray.statusAction()->toolTip().endsWith("\\x0AAll clean"));
}

// The symbol depends on the kind of status alone: 1 threat and 40 threats give the same one.
TEST(TrayIcon, SymbolsByStatus) {
    using Kind = ProtectionStatus::Kind;
    EXPECT_EQ(MenuBarView::iconSymbol({Kind::protectedClean, 0}), "shield.lefthalf.filled");
    EXPECT_EQ(MenuBarView::iconSymbol({Kind::scanning, 0}), "shield.lefthalf.filled.badge.checkmark");
    EXPECT_EQ(MenuBarView::iconSymbol({Kind::threatsFound, 1}), "exclamationmark.shield.fill");
    EXPECT_EQ(MenuBarView::iconSymbol({Kind::threatsFound, 40}), "exclamationmark.shield.fill");
}

} // namespace
} // namespace glimmerhold::testing
