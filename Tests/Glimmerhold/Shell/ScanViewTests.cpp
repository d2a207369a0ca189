// The scan screen over the scan session and the settings: idle, scanning and finished, the three scan
// buttons with the roots each takes, and the current path on one line.
#include "Glimmerhold/Kit/ElidingLabel.hpp"
#include "Glimmerhold/Screens/ResultsView.hpp"
#include "Glimmerhold/Screens/ScanView.hpp"
#include "ShellHarness.hpp"

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

namespace glimmerhold::testing {
namespace {

namespace fs = std::filesystem;
using avcore::ScanEvent;
using avcore::ScanKind;

// Drives a ScanView built over the harness's scan session, settings and platform, and checks which
// of its states and buttons can be seen. Scans begin either at the harness, which hands back a
// channel for sending events, or at a button click, after which the test asks the engine for the
// request by its index. Checks that follow an event or a finished report poll with waitUntil,
// while those after Stop or a settings change read the widgets at once. The view is null until
// show() runs, so each test calls it first.
class ScanScreen : public ::testing::Test {
protected:
    // The returned reference lasts until the next call replaces the view or the fixture ends. The
    // view has to be shown because isVisible() is false for a child whose window is hidden, which
    // would fail the checks for visible parts and let those for hidden parts pass for nothing.
    ScanView& show() {
        view = std::make_unique<ScanView>(harness.scanSession(), harness.settings(), harness.findingActions(),
                                          harness.platform);
        view->resize(900, 640);
        view->show();
        QCoreApplication::processEvents();
        return *view;
    }
    // Reads the fixture's view directly, so show() must have run. Idle also means that no results
    // view exists at all, not merely a hidden one, and that the three scan buttons can be used
    // again.
    void expectIdle() {
        EXPECT_TRUE(view->idleState()->isVisible());
        EXPECT_FALSE(view->scanningState()->isVisible());
        EXPECT_FALSE(view->stopButton()->isVisible());
        EXPECT_FALSE(view->results());
        for (auto* button : {view->quickButton(), view->fullButton(), view->customButton()})
            EXPECT_TRUE(button->isEnabled()) << button->text().toStdString();
    }

    // Declared before the view, so it is destroyed after it: the view refers to the harness's
    // session and settings until its own end.
    FeatureHarness harness;
    std::unique_ptr<ScanView> view;
};

TEST_F(ScanScreen, IdleInvitesToScanWithEveryButtonOnAndNoStop) {
    auto& screen = show();
    EXPECT_EQ(screen.quickButton()->text(), "Quick");
    EXPECT_EQ(screen.fullButton()->text(), "Full");
    EXPECT_EQ(screen.customButton()->text(), QStringLiteral("Custom\u2026"));
    EXPECT_EQ(screen.idleState()->findChild<QLabel*>("idleTitle")->text(), "Choose a scan to begin");
    EXPECT_EQ(screen.idleState()->findChild<QLabel*>("idleDetail")->text(),
              "Detections are shown, not deleted. You decide what happens next.");
    expectIdle();
}

// The idle line says what will happen to a detection, and follows the setting while shown.
TEST_F(ScanScreen, IdleLineFollowsTheDetectionAction) {
    auto& screen = show();
    // The screen starts on the report-only line, so that case comes last; placed first, it would
    // pass even if the line never changed.
    const std::pair<avcore::DetectionAction, QString> cases[] = {
        {avcore::DetectionAction::quarantine,
         "Detections are moved to quarantine, where you can restore them."},
        {avcore::DetectionAction::deleteFile, "Detections are deleted permanently. Change this in Settings."},
        {avcore::DetectionAction::reportOnly,
         "Detections are shown, not deleted. You decide what happens next."},
    };
    for (const auto& [action, line] : cases) {
        // Works on a copy with one field changed, because setSettings takes the whole record and
        // the other fields must keep their values.
        auto settings = harness.settings().settings();
        settings.detectionAction = action;
        harness.settings().setSettings(settings);
        // No events are processed in between, so the label has to be up to date by the time
        // setSettings returns.
        EXPECT_EQ(screen.idleState()->findChild<QLabel*>("idleDetail")->text(), line);
    }
}

TEST_F(ScanScreen, WhileScanningTheButtonsAreOffStopShowsAndProgressIsCounted) {
    auto& screen = show();
    // Started elsewhere (the dashboard, the tray): the screen follows all the
    // same.
    const auto scan = harness.startScan();
    ASSERT_TRUE(waitUntil([&] { return screen.scanningState()->isVisible(); }));
    EXPECT_FALSE(screen.idleState()->isVisible());
    EXPECT_TRUE(screen.stopButton()->isVisible());
    for (auto* button : {screen.quickButton(), screen.fullButton(), screen.customButton()})
        EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
    EXPECT_FALSE(screen.threatLabel()->isVisible());

    // The counts run 1, 1235, 2469 and so on up to 12341, so the loop never sends 12345 itself.
    // The total awaited below can come only from the event after it.
    for (int files = 1; files <= 12345; files += 1234)
        scan.channel->send(ScanEvent::scanning("/home/u/Downloads/file" + std::to_string(files), files));
    scan.channel->send(ScanEvent::scanning("/home/u/Downloads/setup.exe", 12345));
    // Only the last count is awaited, so the screen may skip the ones between. The text must also
    // group its thousands: 12345 reads as 12,345.
    EXPECT_TRUE(waitUntil([&] { return screen.countLabel()->text() == "12,345 files scanned"; }))
        << screen.countLabel()->text().toStdString();
    EXPECT_TRUE(waitUntil([&] { return screen.pathLabel()->text() == "/home/u/Downloads/setup.exe"; }));
    EXPECT_FALSE(screen.threatLabel()->isVisible());

    // The number of threats comes from the found events, one for each, and not from the progress
    // events, which left the threat label hidden.
    scan.channel->send(ScanEvent::found(makeFinding("/home/u/Downloads/setup.exe")));
    ASSERT_TRUE(waitUntil([&] { return screen.threatLabel()->isVisible(); }));
    // Read as soon as the label is visible, so the text has to be in place by the time the label
    // appears.
    EXPECT_EQ(screen.threatText()->text(), "1 threat(s) found so far");
    scan.channel->send(ScanEvent::found(makeFinding("/home/u/Downloads/other.exe")));
    EXPECT_TRUE(waitUntil([&] { return screen.threatText()->text() == "2 threat(s) found so far"; }));
}

TEST_F(ScanScreen, StopReturnsToIdleAndAFinishedScanShowsItsResults) {
    auto& screen = show();
    // The number is the scan's place in order, counted from zero: 0 here, 1 for the scan that
    // finishes, and 2 for the one the Full button starts at the end.
    auto scan = harness.startScan(0);
    ASSERT_TRUE(waitUntil([&] { return screen.stopButton()->isVisible(); }));
    QTest::mouseClick(screen.stopButton(), Qt::LeftButton);
    // Stop takes effect within the click: the phase and the whole idle screen are checked without
    // waiting.
    EXPECT_EQ(harness.scanSession().phase(), ScanPhase::idle);
    expectIdle();

    scan = harness.startScan(1);
    harness.finishScan(scan, makeReport({}));
    // The results view is null until the report has arrived, so it is fetched anew for each check
    // instead of being kept in a variable.
    ASSERT_TRUE(waitUntil([&] { return screen.results() != nullptr; }));
    EXPECT_EQ(screen.results()->titleLabel()->text(), "No threats found");
    EXPECT_TRUE(screen.results()->isVisible());
    EXPECT_FALSE(screen.idleState()->isVisible());
    EXPECT_FALSE(screen.scanningState()->isVisible());
    EXPECT_FALSE(screen.stopButton()->isVisible());
    // A new scan can start straight from the results.
    EXPECT_TRUE(screen.quickButton()->isEnabled());
    QTest::mouseClick(screen.fullButton(), Qt::LeftButton);
    harness.base.engine->waitForScan(2);
    // Starting again drops the old results and does not just cover them: the accessor has to
    // return null once the scanning state shows.
    EXPECT_TRUE(
        waitUntil([&] { return screen.results() == nullptr && screen.scanningState()->isVisible(); }));
}

TEST_F(ScanScreen, QuickTakesTheRootsAtClickTimeAndFullExactlyTheHomeFolder) {
    auto& screen = show();
    const auto& home = harness.base.roots.home;
    // Only Downloads is made in the home folder. Quick must therefore list it and leave out
    // Desktop, which does not exist yet.
    fs::create_directories(home / "Downloads");
    QTest::mouseClick(screen.quickButton(), Qt::LeftButton);
    auto scan = harness.base.engine->waitForScan(0);
    EXPECT_EQ(scan.kind, ScanKind::quick);
    EXPECT_NE(std::find(scan.roots.begin(), scan.roots.end(), home / "Downloads"), scan.roots.end());
    EXPECT_EQ(std::find(scan.roots.begin(), scan.roots.end(), home / "Desktop"), scan.roots.end());
    // The scan buttons are off while a scan runs, so without this the next click would start
    // nothing and the wait for scan 1 would fail.
    harness.scanSession().cancelScan();

    // The two folders change places between the clicks. A list of roots made when the screen was
    // built would still hold Downloads and lack Desktop.
    fs::remove(home / "Downloads");
    fs::create_directories(home / "Desktop");
    QTest::mouseClick(screen.quickButton(), Qt::LeftButton);
    scan = harness.base.engine->waitForScan(1);
    EXPECT_EQ(scan.roots, harness.scanSession().rootsFor(ScanKind::quick));
    EXPECT_EQ(std::find(scan.roots.begin(), scan.roots.end(), home / "Downloads"), scan.roots.end());
    EXPECT_NE(std::find(scan.roots.begin(), scan.roots.end(), home / "Desktop"), scan.roots.end());
    harness.scanSession().cancelScan();

    QTest::mouseClick(screen.fullButton(), Qt::LeftButton);
    scan = harness.base.engine->waitForScan(2);
    EXPECT_EQ(scan.kind, ScanKind::full);
    // Compares the whole list, so a second root beside the home folder, even one inside it, would
    // fail.
    EXPECT_EQ(scan.roots, std::vector<fs::path>{home});
}

TEST_F(ScanScreen, CustomAsksForAFileOrFolderAndScansOnlyWhatWasChosen) {
    auto& screen = show();
    // Cancelled: nothing starts.
    QTest::mouseClick(screen.customButton(), Qt::LeftButton);
    // No answer has been queued, which stands for a cancelled panel. The panel is still recorded,
    // so its kind and prompt can be checked.
    ASSERT_EQ(harness.platform.panels.size(), 1u);
    EXPECT_EQ(harness.platform.panels[0].choice, PanelChoice::fileOrFolder);
    EXPECT_EQ(harness.platform.panels[0].prompt, "Scan");
    // Gives a start that was put off to the event loop the chance to happen, so that a count of
    // zero means something.
    QCoreApplication::processEvents();
    EXPECT_EQ(harness.base.engine->scanCount(), 0u);
    expectIdle();

    // A single file is the custom scan's only root.
    const fs::path file = harness.base.roots.home / "Downloads" / "setup.exe";
    // The answer must be queued before the click that opens the panel. The file itself is never
    // created; only its path is compared.
    harness.platform.panelAnswers.push_back(QString::fromStdString(file.string()));
    QTest::mouseClick(screen.customButton(), Qt::LeftButton);
    const auto scan = harness.base.engine->waitForScan(0);
    EXPECT_EQ(scan.kind, ScanKind::custom);
    EXPECT_EQ(scan.roots, std::vector<fs::path>{file});
}

TEST_F(ScanScreen, ALongPathStaysOnOneLineShortenedInItsMiddleAndNoWiderThan520) {
    auto& screen = show();
    const auto scan = harness.startScan();
    std::string path = "/home/u";
    // Twenty folders of 26 or 27 characters add 530 to the 7 of the start, and the file name adds
    // 14. The path has 551 characters, far more than fit in the allowed width.
    for (int level = 0; level < 20; ++level)
        path += "/folder-with-a-long-name-" + std::to_string(level);
    path += "/last-file.bin";
    scan.channel->send(ScanEvent::scanning(path, 7));
    // text() keeps the full path even when the label is too narrow for it; what is really drawn is
    // read from shownText() below.
    ASSERT_TRUE(waitUntil([&] { return screen.pathLabel()->text().toStdString() == path; }));
    QCoreApplication::processEvents();
    auto* label = screen.pathLabel();
    EXPECT_LE(label->width(), ScanView::pathMaximumWidth);
    // A height of exactly one line of the font shows that the path was not wrapped.
    EXPECT_EQ(label->height(), label->fontMetrics().height());
    const QString shown = label->shownText();
    // Both ends must survive with an ellipsis between them, so the folder the path starts from and
    // the file name stay readable.
    EXPECT_TRUE(shown.startsWith("/home/u/")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("last-file.bin")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("\u2026")));
}

} // namespace
} // namespace glimmerhold::testing
