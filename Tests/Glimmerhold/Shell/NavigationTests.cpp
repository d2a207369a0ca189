/*
 * Checks the titles of the sections, then drives a ContentView over the harness's model the way a
 * user does: by clicks and keys in the sidebar, sheet closings and a restore. Each test but the
 * first starts from the Navigation fixture and looks at both ends, what the widgets show and what
 * the model holds. A change may start at either end, so several tests set a model property and
 * read the widget, then act on the widget and read the property. Scans, quarantines and restores
 * go through the harness or awaitActions, which must finish before results are read.
 */
#include "Glimmerhold/Kit/InsetList.hpp"
#include "Glimmerhold/Kit/Theme.hpp"
#include "Glimmerhold/Screens/PlaceholderView.hpp"
#include "Glimmerhold/Screens/QuarantineView.hpp"
#include "Glimmerhold/Shell/ContentView.hpp"
#include "Glimmerhold/Shell/StatusFooter.hpp"
#include "ShellHarness.hpp"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTest>
#include <fstream>
#include <gtest/gtest.h>

namespace glimmerhold::testing {
namespace {

// Titles are matched to the letter: another case, a missing hyphen, a trailing space or an empty
// text gives no section. Where there is a section, title() must lead back to the same text, so the
// two functions stay inverse.
TEST(AppSection, TitlesAreTheRawTextsAndOnlyExactTitlesGiveASection) {
    const std::vector<std::pair<QString, std::optional<AppSection>>> cases = {
        {"Dashboard", AppSection::dashboard},
        {"Scan", AppSection::scan},
        {"System", AppSection::system},
        {"Inspector", AppSection::inspector},
        {"Quarantine", AppSection::quarantine},
        {"Real-Time", AppSection::realtime},
        {"Reports", AppSection::reports},
        {"Settings", AppSection::settings},
        {"dashboard", std::nullopt},
        {"Realtime", std::nullopt},
        {"Scan ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, section] : cases) {
        EXPECT_EQ(sectionFromTitle(text), section) << text.toStdString();
        if (section) {
            EXPECT_EQ(title(*section), text);
        }
    }
}

class Navigation : public ::testing::Test {
protected:
    // The harness is started before the view is built, since the view is made from its model and
    // an open error has to be in place by then. The fixture owns the view, so a second call would
    // replace it and leave the earlier reference dangling.
    ContentView& show(std::optional<std::string> openError = std::nullopt) {
        harness.started(std::move(openError));
        view = std::make_unique<ContentView>(harness.model(), harness.extensions(), harness.platform);
        view->resize(1100, 720);
        view->show();
        return *view;
    }
    // Reads the title from the screen itself and not from the sidebar, so it shows which screen
    // was really built. A screen without such a label gives an empty string, and the comparison
    // then fails instead of crashing.
    QString shownTitle() const {
        auto* title = view->currentScreen()->findChild<QLabel*>(QStringLiteral("screenTitle"));
        return title ? title->text() : QString();
    }

    // Declared before the view, so it is destroyed after it: the view is built on the harness's
    // model, extensions and platform.
    ShellHarness harness;
    std::unique_ptr<ContentView> view;
};

TEST_F(Navigation, SidebarListsTheEightSectionsWithTheirSymbolsAndStartsOnTheDashboard) {
    auto& content = show();
    const std::vector<std::pair<QString, QString>> expected = {
        {"Dashboard", "shield.lefthalf.filled"},
        {"Scan", "magnifyingglass.circle.fill"},
        {"System", "cpu.fill"},
        {"Inspector", "scope"},
        {"Quarantine", "lock.shield.fill"},
        {"Real-Time", "bolt.shield.fill"},
        {"Reports", "chart.bar.doc.horizontal.fill"},
        {"Settings", "gearshape.fill"},
    };
    auto* list = content.sidebarList();
    // Must hold before the loop, because item() returns null for a row that does not exist.
    ASSERT_EQ(list->count(), 8);
    for (int row = 0; row < 8; ++row) {
        EXPECT_EQ(list->item(row)->text(), expected[row].first);
        // The symbol's name travels in the item's user data beside the icon, which lets the test
        // check it without comparing pictures.
        EXPECT_EQ(list->item(row)->data(Qt::UserRole).toString(), expected[row].second);
        EXPECT_FALSE(list->item(row)->icon().isNull());
    }
    EXPECT_EQ(list->currentRow(), 0);
    EXPECT_EQ(content.selection(), AppSection::dashboard);
    EXPECT_EQ(shownTitle(), "Dashboard");
}

TEST_F(Navigation, ClickingARowShowsItsScreenAndComingBackBuildsANewOne) {
    auto& content = show();
    // A QPointer turns null when its widget is destroyed, which is how the test later sees that
    // the old screen is gone.
    QPointer<QWidget> firstDashboard = content.currentScreen();
    auto* list = content.sidebarList();
    // Rows are also indexes into allSections, so 3, 5 and 1 are Inspector, Real-Time and Scan.
    // Changing the order of the sections changes what is clicked here.
    for (int row : {3, 5, 1}) {
        const QRect rect = list->visualItemRect(list->item(row));
        // The item's rectangle is in viewport coordinates, so the click goes to the viewport and
        // not to the list around it.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
        EXPECT_EQ(content.selection(), allSections[row]);
        // The inspector's screen calls itself by its full name.
        EXPECT_EQ(shownTitle(), allSections[row] == AppSection::inspector ? QStringLiteral("Binary Inspector")
                                                                          : list->item(row)->text());
        EXPECT_TRUE(content.currentScreen()->isVisible());
    }
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    EXPECT_EQ(shownTitle(), "Dashboard");
    // Deferred deletions wait for an event loop, and none is running here, so they are delivered
    // by hand before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(firstDashboard.isNull()); // the screen left was thrown away
    EXPECT_NE(content.currentScreen(), nullptr);

    // A screen switching the section itself (the dashboard's shortcuts) gets the same.
    content.setSelection(AppSection::reports);
    // Selecting from code must move the sidebar's row too; Reports is the seventh section, row 6.
    EXPECT_EQ(list->currentRow(), 6);
    EXPECT_EQ(shownTitle(), "Reports");
}

// A running scan gives the accent colour whatever the last report said; once it ends, the report
// decides: danger with a finding, safe with none. The second scan starts while the dot is at
// danger, which shows that running takes precedence.
TEST_F(Navigation, FooterDotFollowsScansAndTheLastReportOnly) {
    auto& content = show();
    auto& footer = *content.statusFooter();
    EXPECT_EQ(footer.shownDotColor(), Theme::safe()); // no report yet

    auto scan = harness.startScan(0);
    EXPECT_EQ(footer.shownDotColor(), Theme::accent());
    harness.finishScan(scan, makeReport({makeFinding("/home/u/a.exe")}));
    EXPECT_EQ(footer.shownDotColor(), Theme::danger());

    // Findings elsewhere do not colour it; a later clean scan turns it green again.
    scan = harness.startScan(1);
    EXPECT_EQ(footer.shownDotColor(), Theme::accent());
    harness.finishScan(scan, makeReport({}));
    EXPECT_EQ(footer.shownDotColor(), Theme::safe());
    EXPECT_EQ(footer.label().text(), harness.model().statusMessage());
}

TEST_F(Navigation, LongStatusIsShownInTwoLinesEndingInAnEllipsis) {
    // One unbroken run of 500 letters offers no place to wrap, while the numbered words offer
    // many. Both have to end up cut to two lines.
    const std::string reason(500, 'x');
    std::string words;
    for (int i = 0; i < 100; ++i)
        words += "word" + std::to_string(i) + " ";
    for (const auto& error : {reason, words}) {
        // Each error needs a harness of its own, as the error is handed over when the harness
        // starts.
        ShellHarness local;
        local.started(error);
        ContentView content(local.model(), local.extensions(), local.platform);
        content.resize(1100, 720);
        content.show();
        const auto& label = content.statusFooter()->label();
        EXPECT_TRUE(label.text().startsWith("Failed to open signature store: "));
        const QStringList lines = label.shownLines();
        ASSERT_EQ(lines.size(), 2);
        EXPECT_TRUE(lines[1].endsWith(QStringLiteral("…"))) << lines[1].toStdString();
        // The ellipsis has to fit as well: each line is measured as shown, not as it was before
        // cutting.
        for (const auto& line : lines)
            EXPECT_LE(label.fontMetrics().horizontalAdvance(line), label.width());
    }
    // A short status stays on one line, uncut.
    ElidedLabel label(2);
    // This label is never shown, so its lines have to follow from the size given here.
    label.resize(200, 40);
    label.setText("Protected • 12 signatures loaded");
    EXPECT_EQ(label.shownLines(), QStringList{"Protected • 12 signatures loaded"});
}

TEST_F(Navigation, TheSidebarIsReachedWithTabAndMovedWithTheArrowKeys) {
    auto& content = show();
    auto* list = content.sidebarList();
    EXPECT_EQ(list->accessibleName(), "Sections");
    EXPECT_TRUE(list->focusPolicy() & Qt::TabFocus);
    content.activateWindow();
    // A widget has keyboard focus only while its window is active, so without this wait hasFocus()
    // could stay false through every Tab press.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&content));
    // Tab goes round the window's controls and comes to the sidebar.
    for (int press = 0; press < 200 && !list->hasFocus(); ++press)
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &content, Qt::Key_Tab);
    // The loop gives up after 200 presses, so a sidebar that Tab cannot reach fails here instead
    // of hanging the test.
    ASSERT_TRUE(list->hasFocus());
    // From the dashboard in row 0, Down goes to row 1, End to row 7 and Up to row 6. The selection
    // and the screen follow the keys without Enter.
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(content.selection(), AppSection::scan);
    EXPECT_EQ(shownTitle(), "Scan");
    QTest::keyClick(list, Qt::Key_End);
    EXPECT_EQ(content.selection(), AppSection::settings);
    QTest::keyClick(list, Qt::Key_Up);
    EXPECT_EQ(content.selection(), AppSection::reports);
}

TEST_F(Navigation, SidebarWidthStaysBetween200And260) {
    auto& content = show();
    auto* splitter = content.splitter();
    EXPECT_GE(content.sidebar()->width(), 200);
    EXPECT_LE(content.sidebar()->width(), 260);
    // One width below the range, one inside and one above: 80 becomes 200, 230 stays, and 600
    // becomes 260.
    for (int wanted : {80, 230, 600}) {
        // The two sizes add up to the 1100 pixels that show() gave the window, so the splitter has
        // little reason to rescale the wanted width.
        splitter->setSizes({wanted, 1100 - wanted});
        EXPECT_EQ(content.sidebar()->width(), std::clamp(wanted, 200, 260)) << wanted;
    }
}

TEST_F(Navigation, EachSheetOpensFromItsPropertyAndClosingOneLeavesTheOther) {
    auto& content = show();
    auto& model = harness.model();
    const auto finding = makeFinding("/home/u/bad.exe", "Win.Trojan.Agent-7");

    // Both requested; each closed by its own button, in either order.
    for (bool updateFirst : {true, false}) {
        // The sheets are never opened directly. Setting the two model properties is the request,
        // and both sheets must be there as soon as the setters return.
        model.definitions().setShowingUpdateSheet(true);
        model.setSelectedFinding(finding);
        ASSERT_TRUE(content.updateSheet());
        ASSERT_TRUE(content.findingSheet());
        EXPECT_TRUE(content.updateSheet()->isVisible());
        EXPECT_TRUE(content.findingSheet()->isVisible());
        EXPECT_EQ(content.updateSheet()->windowModality(), Qt::WindowModal);
        EXPECT_EQ(content.findingSheet()->titleLabel()->text(), "Win.Trojan.Agent-7");
        if (updateFirst) {
            // Closing a sheet writes back to the model: the update flag turns false or the
            // selected finding is emptied. Only the closed sheet's own property may change.
            content.updateSheet()->reject();
            EXPECT_FALSE(model.definitions().showingUpdateSheet());
            EXPECT_EQ(model.selectedFinding(), finding);
            // The sheet is tested for null before it is asked whether it is visible, so one closed
            // by mistake fails the check instead of crashing.
            EXPECT_TRUE(content.findingSheet() && content.findingSheet()->isVisible());
            content.findingSheet()->reject();
        } else {
            content.findingSheet()->reject();
            EXPECT_FALSE(model.selectedFinding());
            EXPECT_TRUE(model.definitions().showingUpdateSheet());
            EXPECT_TRUE(content.updateSheet() && content.updateSheet()->isVisible());
            content.updateSheet()->reject();
        }
        EXPECT_FALSE(model.definitions().showingUpdateSheet());
        EXPECT_FALSE(model.selectedFinding());
        // A closed sheet is no longer handed out, so the second round starts with neither open.
        EXPECT_FALSE(content.updateSheet());
        EXPECT_FALSE(content.findingSheet());
    }

    // The model clearing its property closes the sheet; another finding replaces the shown one.
    model.setSelectedFinding(finding);
    const auto other = makeFinding("/home/u/worse.exe", "Unix.Malware.Other");
    // Set while the first finding's sheet is still open, so this is a replacement and not a fresh
    // opening.
    model.setSelectedFinding(other);
    ASSERT_TRUE(content.findingSheet());
    EXPECT_EQ(content.findingSheet()->titleLabel()->text(), "Unix.Malware.Other");
    // Closing a sheet clears the selected finding, so swapping one sheet for another must not wipe
    // the finding that was just set.
    EXPECT_EQ(model.selectedFinding(), other);
    model.setSelectedFinding(std::nullopt);
    EXPECT_FALSE(content.findingSheet());
}

TEST_F(Navigation, TheQuarantineScreensRestoreRunsThroughTheApplicationWhichReportsAFailure) {
    auto& content = show();
    auto& model = harness.model();
    const auto file = harness.base.roots.home / "invoice.pdf.exe";
    // The order matters: a successful restore leaves the vault empty for the second round, whereas
    // the refused one keeps its entry and would upset the count of one below.
    for (const bool replaced : {false, true}) {
        std::ofstream(file) << "payload";
        // The quarantine has to be finished before its entry is counted, and before a newer file
        // is written to the same path.
        ASSERT_TRUE(awaitActions(model, [&] { model.quarantine(makeFinding(file.string())); }));
        ASSERT_EQ(model.quarantineEntries().size(), 1u);
        // A new file in its place: the restore refuses and the entry stays.
        if (replaced) std::ofstream(file) << "a newer file";
        content.setSelection(AppSection::quarantine);
        // The cast gives null for any other kind of screen, so this also confirms that the section
        // change took effect.
        auto* screen = qobject_cast<QuarantineView*>(content.currentScreen());
        ASSERT_TRUE(screen);
        auto* restore = screen->list()->row(0)->findChild<QPushButton*>(QStringLiteral("restore"));
        ASSERT_TRUE(restore);
        ASSERT_TRUE(awaitActions(model, [&] { QTest::mouseClick(restore, Qt::LeftButton); }));
        // Without a replacement the entry is gone and the message has no failure prefix; with one,
        // the entry stays and the prefix must be there.
        EXPECT_EQ(model.quarantineEntries().size(), replaced ? 1u : 0u);
        EXPECT_EQ(model.statusMessage().startsWith("Restore failed: "), replaced)
            << model.statusMessage().toStdString();
        // The failure must also reach the user: the footer carries the same message as the model.
        EXPECT_EQ(content.statusFooter()->label().text(), model.statusMessage());
    }
}

} // namespace
} // namespace glimmerhold::testing
