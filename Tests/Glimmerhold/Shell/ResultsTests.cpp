// The results list: the score and severity cut-offs every screen shares, the summary bar, the painted
// rows with their clicks, and the list following the model as findings go.
#include "AVCore/Behavioral/RansomwareMonitor.hpp"
#include "Glimmerhold/Kit/ScoreColors.hpp"
#include "Glimmerhold/Kit/ScorePill.hpp"
#include "Glimmerhold/Kit/Tag.hpp"
#include "Glimmerhold/Kit/Theme.hpp"
#include "Glimmerhold/Model/Formatters.hpp"
#include "Glimmerhold/Screens/ResultsView.hpp"
#include "ShellHarness.hpp"

#include <QHelpEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QScrollBar>
#include <QToolTip>
#include <gtest/gtest.h>

namespace glimmerhold::testing {
namespace {

using avcore::Severity;
using avcore::Verdict;
using Part = FindingRowDelegate::Part;

// Adds the score and size the rows display to the harness's basic finding. Passing std::nullopt as
// the size stands for a file whose size is unknown.
avcore::Finding finding(std::string path, std::string name, std::int64_t score,
                        std::optional<std::int64_t> size = 1200) {
    auto made = makeFinding(std::move(path), std::move(name));
    made.score = score;
    made.fileSize = size;
    return made;
}

// A finished scan with the given findings, the detection action carried out on them, and the results view
// over the scan session.
struct ShownResults {
    // Runs a whole scan before the view exists: the settings are stored first, the findings arrive
    // as events, the scan finishes, and the action is carried out. The view is therefore built on
    // a finished state; tests of later changes start from there.
    ResultsView& show(const std::vector<avcore::Finding>& findings,
                      std::optional<avcore::ScanReport> report = {},
                      avcore::DetectionAction action = avcore::DetectionAction::reportOnly) {
        auto settings = harness.settings().settings();
        settings.detectionAction = action;
        harness.settings().setSettings(settings);
        const FakeScan scan = harness.startScan();
        for (const auto& found : findings)
            scan.channel->send(avcore::ScanEvent::found(found));
        // A caller's report contributes its statistics only. Its findings are replaced by the ones
        // sent, so report and list agree.
        auto finished = report ? *report : makeReport(findings);
        finished.findings = findings;
        harness.finishScan(scan, finished);
        harness.actAutomatically(action, findings);
        // The scan's own action must leave the findings in the session, even when it has
        // quarantined or deleted the files. The rows that tell what became of a file depend on
        // that.
        EXPECT_EQ(harness.scanSession().findings().size(), findings.size());
        view =
            std::make_unique<ResultsView>(harness.scanSession(), harness.findingActions(), harness.platform);
        view->resize(900, 600);
        view->show();
        // Later steps click on the viewport, grab its image and ask for row rectangles, all of
        // which need a window that is really on screen and laid out.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return *view;
    }
    // Must stay ahead of the view: members are destroyed in reverse order, and the view was built
    // on this harness's session, actions and platform.
    FeatureHarness harness;
    std::unique_ptr<ResultsView> view;
};

// Gives tests one shown view plus helpers that aim at parts of a row. The alias is public so that
// a plain test without the fixture can create a fresh ShownResults for each of its cases.
class ResultsTest : public ::testing::Test {
public:
    using Shown = ShownResults;

protected:
    ResultsView& show(const std::vector<avcore::Finding>& findings,
                      std::optional<avcore::ScanReport> report = {},
                      avcore::DetectionAction action = avcore::DetectionAction::reportOnly) {
        return shown.show(findings, std::move(report), action);
    }
    // The rectangle is in viewport coordinates, which is why clicks and help events go to the
    // viewport and not to the list view itself.
    QRect rowRect(int row) { return shown.view->listView()->visualRect(shown.view->listModel()->index(row)); }
    // Asks the delegate for the layout of the row instead of using fixed offsets, so the points
    // follow any change of the row's design. The row must exist, because its finding is
    // dereferenced.
    QPoint centreOf(int row, Part part) {
        const QRect rect = rowRect(row);
        const auto at = shown.view->rowDelegate()->layout(rect, *shown.view->listModel()->finding(row));
        switch (part) {
        case Part::pill:
            return at.pill.center();
        case Part::details:
            return at.details.center();
        case Part::reveal:
            return at.reveal.center();
        case Part::menu:
            return at.menu.center();
        // Part::row has no rectangle of its own here; the centre of the path stands for the row's
        // plain area. The path is in fractional coordinates, hence the conversion.
        default:
            return at.path.center().toPoint();
        }
    }
    void click(int row, Part part) {
        const QPoint at = centreOf(row, part);
        // Makes sure that the point really belongs to the wanted part before clicking. A failed
        // assertion leaves only this helper, not the calling test, which then goes on without a
        // click.
        ASSERT_EQ(shown.view->rowDelegate()->hit(rowRect(row), at), part);
        QTest::mouseClick(shown.view->listView()->viewport(), Qt::LeftButton, {}, at);
    }

    ShownResults shown;
    // Another name for the harness inside shown, not a second one.
    FeatureHarness& harness = shown.harness;
};

TEST(Results, TitleCountsThreatsAndStatisticsComeFromTheReport) {
    auto report = makeReport({});
    report.filesScanned = 1204;
    // 1,200,000 bytes must read 1.2 MB, so the unit is a million bytes; with units of 1,048,576 it
    // would read 1.1.
    report.bytesScanned = 1'200'000;
    report.finishedAt = report.startedAt + 4.2;
    const std::vector<std::pair<std::size_t, QString>> cases = {
        {0, "No threats found"}, {1, "1 threat found"}, {2, "2 threats found"}};
    for (const auto& [count, title] : cases) {
        // Each case gets its own harness and view, so findings of one count cannot carry over into
        // the next.
        ResultsTest::Shown shown;
        std::vector<avcore::Finding> found;
        for (std::size_t i = 0; i < count; ++i)
            found.push_back(finding("/home/u/f" + std::to_string(i), "Win.Trojan.A", 90));
        auto& view = shown.show(found, report);
        EXPECT_EQ(view.titleLabel()->text(), title);
        EXPECT_EQ(view.statisticsLabel()->text(), QStringLiteral("1,204 files • 1.2 MB • 4.2s"));
        // The clean state and the list exclude each other: exactly one of them is visible for
        // every count.
        EXPECT_EQ(view.cleanState()->isVisible(), count == 0);
        EXPECT_EQ(view.listView()->isVisible(), count > 0);
        EXPECT_EQ(view.listModel()->rowCount(), static_cast<int>(count));
    }
}

TEST_F(ResultsTest, WithoutAReportOnlyTheTitleShows) {
    // Built directly, without the scan that show() runs, so the session has no report to take
    // statistics from.
    ResultsView results(harness.scanSession(), harness.findingActions(), harness.platform);
    results.show();
    EXPECT_EQ(results.titleLabel()->text(), QStringLiteral("No threats found"));
    EXPECT_FALSE(results.statisticsLabel()->isVisible());
}

TEST_F(ResultsTest, PillDetailsAndRowSelectRevealDoesNot) {
    const auto first = finding("/home/u/Downloads/a.exe", "Win.Trojan.A", 87);
    const auto second = finding("/home/u/Downloads/b.exe", "Osx.Adware.B", 45);
    auto& results = show({first, second});
    for (Part part : {Part::row, Part::pill, Part::details}) {
        // Cleared before each click, or the selection left by the previous part would satisfy the
        // check.
        harness.selected = std::nullopt;
        // Uses the second row, so code that always selected the first would fail.
        click(1, part);
        ASSERT_TRUE(harness.selected) << static_cast<int>(part);
        EXPECT_EQ(*harness.selected, second);
    }
    harness.selected = std::nullopt;
    click(0, Part::reveal);
    EXPECT_FALSE(harness.selected);
    // The comparison covers the whole record of revealed paths, so it also shows that the three
    // clicks before revealed nothing.
    EXPECT_EQ(harness.platform.revealed, std::vector<QString>{QStringLiteral("/home/u/Downloads/a.exe")});
    EXPECT_TRUE(results.isVisible());
}

TEST_F(ResultsTest, AClickThatEndsElsewhereDoesNothing) {
    show({finding("/home/u/a.exe", "Win.Trojan.A", 87)});
    const QPoint details = centreOf(0, Part::details);
    const QPoint reveal = centreOf(0, Part::reveal);
    // Pressing on Details and releasing on Reveal must trigger neither: a click counts only when
    // both ends fall on the same part.
    QTest::mousePress(shown.view->listView()->viewport(), Qt::LeftButton, {}, details);
    QTest::mouseRelease(shown.view->listView()->viewport(), Qt::LeftButton, {}, reveal);
    EXPECT_FALSE(harness.selected);
    EXPECT_TRUE(harness.platform.revealed.empty());
}

TEST_F(ResultsTest, MenuQuarantinesUntilTheScanIsClean) {
    const auto path = harness.base.roots.home / "evil.bin";
    // The file has to exist because the real quarantine works on it. The finding itself is
    // supplied by the test, not by scanning this content.
    avcore::testing::writeFile(path, "X5O!P%@AP");
    auto& results = show({finding(path.string(), "Eicar-Test-Signature", 95)});
    // Kept to show at the end that the statistics still describe the scan after its findings are
    // gone.
    const QString statistics = results.statisticsLabel()->text();
    click(0, Part::menu);
    ASSERT_TRUE(results.rowMenu());
    const auto actions = results.rowMenu()->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("Quarantine"));
    EXPECT_EQ(actions[1]->text(), QStringLiteral("Delete"));
    // Opening the menu alone changes nothing; the finding leaves only once an action is triggered.
    EXPECT_TRUE(harness.scanSession().findings().size() == 1);
    // The trigger goes through awaitActions because the lines after it read the outcome: the
    // finding gone from the session, the file gone from disk and one entry in the vault.
    ASSERT_TRUE(awaitActions(harness.vault(), [&] { actions[0]->trigger(); }));
    EXPECT_TRUE(harness.scanSession().findings().empty());
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(harness.vault().entries().size(), 1u);
    EXPECT_EQ(results.titleLabel()->text(), QStringLiteral("No threats found"));
    EXPECT_TRUE(results.cleanState()->isVisible());
    EXPECT_EQ(results.cleanState()->findChild<QLabel*>(QStringLiteral("cleanText"))->text(),
              QStringLiteral("This scan is clean"));
    EXPECT_EQ(results.statisticsLabel()->text(), statistics);
}

TEST_F(ResultsTest, DeleteRemovesOnlyTheRowItDeleted) {
    const auto path = harness.base.roots.home / "b.bin";
    // Only b.bin is written. The paths of a and c have no file behind them, which leaves their
    // rows untouched now and makes the later delete fail.
    avcore::testing::writeFile(path, "bad");
    const auto a = finding((harness.base.roots.home / "a.bin").string(), "A", 90);
    const auto b = finding(path.string(), "B", 90);
    const auto c = finding((harness.base.roots.home / "c.bin").string(), "C", 90);
    auto& results = show({a, b, c});
    // The middle row is deleted, so a shift by one in either direction would remove a neighbour
    // and show in the ids below.
    click(1, Part::menu);
    ASSERT_TRUE(results.rowMenu());
    ASSERT_TRUE(awaitActions(harness.vault(), [&] { results.rowMenu()->actions()[1]->trigger(); }));
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_EQ(results.listModel()->rowCount(), 2);
    EXPECT_EQ(results.listModel()->finding(0)->id, a.id);
    EXPECT_EQ(results.listModel()->finding(1)->id, c.id);
    // A failed delete keeps its row and says why in the status.
    click(0, Part::menu);
    // Row 0 is a, whose file was never created, so the delete has nothing to remove. Action 1 is
    // Delete, in the order checked by the test above.
    ASSERT_TRUE(awaitActions(harness.vault(), [&] { results.rowMenu()->actions()[1]->trigger(); }));
    EXPECT_EQ(results.listModel()->rowCount(), 2);
    EXPECT_TRUE(harness.status.startsWith(QStringLiteral("Delete failed: ")));
}

// Whether anything is drawn in the rectangle besides the row's own background.
bool inked(const QImage& image, const QRect& area, qreal ratio) {
    // A grabbed image is measured in device pixels while the layout uses logical ones: at a ratio
    // of 2, the point (10, 5) becomes pixel (20, 10).
    const QRect pixels(area.topLeft() * ratio, area.size() * ratio);
    // The top-left pixel serves as the background, so the area has to start on bare background. A
    // plain fill that also covered this corner would count as nothing drawn.
    const QRgb background = image.pixel(pixels.topLeft());
    for (int y = pixels.top(); y <= pixels.bottom(); ++y)
        for (int x = pixels.left(); x <= pixels.right(); ++x)
            if (image.pixel(x, y) != background) return true;
    return false;
}

TEST_F(ResultsTest, AFindingWithoutASizeHasOnlyTheKindTag) {
    auto& results =
        show({finding("/home/u/sized", "A", 90, 2048), finding("/home/u/unsized", "B", 90, std::nullopt)});
    QCoreApplication::processEvents();
    // Renders the viewport into an image, so the test judges what is really painted and not only
    // what the layout reports.
    const QImage image = results.listView()->viewport()->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    for (int row : {0, 1}) {
        const auto at = results.rowDelegate()->layout(rowRect(row), *results.listModel()->finding(row));
        const QSizeF kind = Tag::measure(QStringLiteral("hashSignature"));
        // Measured for both rows, also for the one without a size, so the second pass looks at the
        // very spot where the tag would have been.
        const QSizeF size = Tag::measure(Format::byteCount(2048));
        EXPECT_TRUE(inked(image, QRectF(at.kindTag, kind).toRect(), ratio)) << row;
        // The area is trimmed by a pixel on each side, since rounding to whole pixels could
        // otherwise take in something next to it. Ink is expected in row 0 only.
        EXPECT_EQ(inked(image, QRectF(at.sizeTag, size).toRect().adjusted(1, 1, -1, -1), ratio), row == 0)
            << row;
    }
}

TEST_F(ResultsTest, LongPathsStayOnOneLine) {
    const std::string longPath = "/home/u/" + std::string(400, 'x') + "/tail.exe";
    auto& results = show({finding(longPath, "A", 90)});
    // The hint is requested with an empty style option and must equal the fixed row height
    // although the path has over 400 characters. The next check confirms that the list lays the
    // row out at that height.
    EXPECT_EQ(results.rowDelegate()->sizeHint({}, results.listModel()->index(0)).height(),
              results.rowDelegate()->rowHeight());
    EXPECT_EQ(rowRect(0).height(), results.rowDelegate()->rowHeight());
}

// What a tool tip over each part of a row says: the full path and the threat name, however the path is
// shortened in the row; the pill and Reveal say what they do; beside the row, nothing.
TEST_F(ResultsTest, ToolTipsGiveTheFullPathAndTheThreatName) {
    const std::string longPath = "/home/u/" + std::string(300, 'x') + "/tail.exe";
    auto& results =
        show({finding("/home/u/a.exe", "Win.Trojan.A", 90), finding(longPath, "Unix.Miner.B", 50)});
    // The name comes first, then a line break, then the path without any shortening. Row and
    // Details share this text.
    const QString second = QStringLiteral("Unix.Miner.B\n") + QString::fromStdString(longPath);
    struct Case {
        int row;
        Part part;
        QString tip;
    };
    const std::vector<Case> cases = {
        {0, Part::row, QStringLiteral("Win.Trojan.A\n/home/u/a.exe")},
        {1, Part::row, second},
        {1, Part::details, second},
        {1, Part::pill, QStringLiteral("Show full details")},
        {1, Part::reveal, QStringLiteral("Show in Folder")},
    };
    auto* viewport = results.listView()->viewport();
    // Beside a row's background (the inset margin): no tip.
    const QPoint margin(rowRect(0).left() + 2, rowRect(0).center().y());
    // Sent before any other tip has been requested, so a visible tip could come only from this
    // event.
    QHelpEvent outside(QEvent::ToolTip, margin, viewport->mapToGlobal(margin));
    QCoreApplication::sendEvent(viewport, &outside);
    EXPECT_FALSE(QToolTip::isVisible());
    for (const auto& c : cases) {
        QToolTip::hideText();
        const QPoint at = centreOf(c.row, c.part);
        QHelpEvent help(QEvent::ToolTip, at, viewport->mapToGlobal(at));
        // sendEvent delivers the event at once, so the tip can be read on the next line without
        // waiting.
        QCoreApplication::sendEvent(viewport, &help);
        EXPECT_TRUE(QToolTip::isVisible()) << c.row << " " << static_cast<int>(c.part);
        EXPECT_EQ(QToolTip::text(), c.tip) << c.row << " " << static_cast<int>(c.part);
    }
}

// A name or path holding a newline (a file name of an attacker's choosing) shows it as an escape on the
// row's one line; Reveal still gets the real path.
TEST_F(ResultsTest, ControlCharactersInNamesAndPathsShowOnOneLine) {
    const std::string path = "/home/u/evil\nEicar-Test-Signature FOUND.exe";
    auto& results = show({finding(path, "Win.Trojan.A\n\x1b[2J", 90)});
    const QModelIndex row = results.listModel()->index(0);
    // Each control character turns into a backslash, an x and two upper-case hex digits: the line
    // feed, 10, becomes \x0A and the escape character, 27, becomes \x1B. The printable rest, [2J,
    // stays as it is.
    EXPECT_EQ(row.data(Qt::DisplayRole).toString(), QStringLiteral("Win.Trojan.A\\x0A\\x1B[2J"));
    EXPECT_EQ(row.data(Qt::AccessibleTextRole).toString(), QStringLiteral("Win.Trojan.A\\x0A\\x1B[2J"));
    // The path role is escaped as well, so it is for display. Code that needs the file itself must
    // take the path from the finding.
    EXPECT_EQ(row.data(FindingListModel::PathRole).toString(),
              QStringLiteral("/home/u/evil\\x0AEicar-Test-Signature FOUND.exe"));
    // The tip's one line break is its own, between the name and the path.
    EXPECT_EQ(row.data(Qt::ToolTipRole).toString(),
              QStringLiteral("Win.Trojan.A\\x0A\\x1B[2J\n/home/u/evil\\x0AEicar-Test-Signature FOUND.exe"));
    click(0, Part::reveal);
    // Reveal receives the unescaped path, as the escaped one would name a different file.
    EXPECT_EQ(harness.platform.revealed, std::vector<QString>{QString::fromStdString(path)});
}

// The scan's own action quarantined or deleted a file: its row stays, says what became of the file and
// offers neither Reveal nor the menu, whose actions could only fail now; a click there selects the row.
// A file the action could not touch keeps both; a ransomware canary's alert has no menu.
TEST_F(ResultsTest, RowsOfFilesAlreadyActedOnOfferNoActionThatWouldFail) {
    struct Case {
        avcore::DetectionAction action;
        QString shown;
    };
    for (const auto& c : {Case{avcore::DetectionAction::quarantine, "Moved to quarantine"},
                          Case{avcore::DetectionAction::deleteFile, "Deleted"}}) {
        SCOPED_TRACE(c.shown.toStdString());
        // A new harness for each action keeps the vault, the settings and the record of revealed
        // paths of the first case out of the second.
        ShownResults fresh;
        const auto file = fresh.harness.base.roots.home / "acted.bin";
        avcore::testing::writeFile(file, "payload");
        const auto acted = finding(file.string(), "Win.Trojan.A", 90);
        // No file is created at this path, so the automatic action fails on it and the row has to
        // keep its buttons.
        const auto untouched = finding((fresh.harness.base.roots.home / "gone.bin").string(), "B", 90);
        auto& results = fresh.show({acted, untouched}, {}, c.action);
        // Confirms that the action really ran; otherwise the row would rightly still offer
        // everything and the checks below would mislead.
        ASSERT_FALSE(std::filesystem::exists(file));
        ASSERT_EQ(results.listModel()->rowCount(), 2);
        auto* viewport = results.listView()->viewport();
        const QRect actedRow = results.listView()->visualRect(results.listModel()->index(0));
        const auto at = results.rowDelegate()->layout(actedRow, acted);
        EXPECT_FALSE(at.offersReveal);
        EXPECT_FALSE(at.offersMenu);
        EXPECT_EQ(at.actionTaken, c.shown);
        // The words take the buttons' place without covering Details, which still opens the finding.
        EXPECT_FALSE(QRectF(at.takenTag, Tag::measure(at.actionTaken)).intersects(QRectF(at.details)));
        // The finding is passed along with the point, because the same spot can mean a button in
        // one row and plain row area in another.
        EXPECT_EQ(results.rowDelegate()->hit(actedRow, at.details.center(), acted), Part::details);
        // The layout still gives the rectangles of Reveal and the menu when they are not offered,
        // so the test can aim at the places where they would be.
        for (const QPoint point : {at.reveal.center(), at.menu.center()}) {
            EXPECT_EQ(results.rowDelegate()->hit(actedRow, point, acted), Part::row);
            // Reset for each point, so that each click has to select the row by itself.
            fresh.harness.selected = std::nullopt;
            QTest::mouseClick(viewport, Qt::LeftButton, {}, point);
            EXPECT_FALSE(results.rowMenu());
            ASSERT_TRUE(fresh.harness.selected);
            EXPECT_EQ(fresh.harness.selected->id, acted.id);
        }
        EXPECT_TRUE(fresh.harness.platform.revealed.empty());

        // The file the action could not touch sits in the same list, which shows that the buttons
        // are decided row by row and not by the setting.
        const QRect otherRow = results.listView()->visualRect(results.listModel()->index(1));
        const auto other = results.rowDelegate()->layout(otherRow, untouched);
        EXPECT_TRUE(other.offersReveal);
        EXPECT_TRUE(other.offersMenu);
        EXPECT_TRUE(other.actionTaken.isEmpty());
        EXPECT_EQ(results.rowDelegate()->hit(otherRow, other.menu.center(), untouched), Part::menu);
    }

    // Name, path and kind together make this finding a tripped canary's alert. It is shown with
    // reportOnly, so no action has been taken and the menu must be missing for another reason than
    // in the rows above.
    const auto canary = harness.base.roots.home / "Documents" / avcore::RansomwareMonitor::canaryFileName;
    auto alert = finding(canary.string(), std::string(avcore::RansomwareMonitor::canaryTrippedName), 90);
    alert.kind = avcore::FindingKind::behavioral;
    auto& results = show({alert});
    const auto at = results.rowDelegate()->layout(rowRect(0), alert);
    EXPECT_TRUE(at.offersReveal);
    EXPECT_FALSE(at.offersMenu);
    EXPECT_TRUE(at.actionTaken.isEmpty());
    // Clicks where the menu button would be. Checking the layout alone would not show that the
    // view also refuses to open a menu there.
    QTest::mouseClick(results.listView()->viewport(), Qt::LeftButton, {}, at.menu.center());
    EXPECT_FALSE(results.rowMenu());
}

} // namespace
} // namespace glimmerhold::testing
