/*
 * Checks how scan reports become row texts, list rows and chart bars. The fixture tests save
 * reports under the harness's path, have the scan session read them back and then inspect the
 * widgets built on that session; the chart layout tests hand reports straight to a bare chart and
 * read its geometry, marks and tooltips. Both kinds draw their data from one report builder that
 * takes start times in seconds from a reference date. The list shows reports newest first while
 * the chart runs oldest to newest from left to right, so several checks index the two in opposite
 * directions.
 */
#include "AVCore/Model/ReportStore.hpp"
#include "Glimmerhold/Kit/InsetList.hpp"
#include "Glimmerhold/Kit/Theme.hpp"
#include "Glimmerhold/Model/Formatters.hpp"
#include "Glimmerhold/Screens/ReportsChart.hpp"
#include "Glimmerhold/Screens/ReportsView.hpp"
#include "ShellHarness.hpp"

#include <QLabel>
#include <gtest/gtest.h>

namespace glimmerhold::testing {
namespace {

QString labelText(const QWidget& row, const char* name) {
    auto* label = row.findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<none>");
}

// Reads the palette's WindowText role. Without the label the result is an invalid colour, which
// equals neither the safe nor the danger colour.
QColor labelColor(const QWidget& row, const char* name) {
    auto* label = row.findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->palette().color(QPalette::WindowText) : QColor();
}

// Whether the bar lies within the chart; a bar of no height counts too.
bool inside(const QRectF& bar, const QWidget& chart) {
    // QRectF's right and bottom are the true edges, left plus width and top plus height, so a bar
    // ending at exactly 600 in a chart 600 wide still counts as inside.
    return bar.left() >= 0 && bar.top() >= 0 && bar.right() <= chart.width() &&
           bar.bottom() <= chart.height();
}

avcore::ScanReport reportAt(double referenceSeconds, std::int64_t files, std::size_t threats,
                            avcore::ScanKind kind = avcore::ScanKind::quick) {
    std::vector<avcore::Finding> findings;
    // Each finding gets its own path: three threats give /home/u/file0 to /home/u/file2.
    for (std::size_t index = 0; index < threats; ++index)
        findings.push_back(makeFinding("/home/u/file" + std::to_string(index)));
    auto report = makeReport(std::move(findings), kind);
    report.startedAt = avcore::Date::fromReferenceSeconds(referenceSeconds);
    // A fixed duration for every report built here; a test that needs another overwrites
    // finishedAt afterwards.
    report.finishedAt = report.startedAt + 4.25;
    report.filesScanned = files;
    return report;
}

TEST(ReportRowTexts, KindOutcomeAndStatistics) {
    using avcore::ScanKind;
    EXPECT_EQ(ReportsView::kindText(ScanKind::quick), "Quick scan");
    EXPECT_EQ(ReportsView::kindText(ScanKind::full), "Full scan");
    EXPECT_EQ(ReportsView::kindText(ScanKind::custom), "Custom scan");
    EXPECT_EQ(ReportsView::kindText(ScanKind::realtime), "Realtime scan");

    // Counts are treated differently on the two sides: 1200 threats stay ungrouped while 1234567
    // files read 1,234,567. Durations stay in seconds however long they are, rounded to one
    // decimal, so 3725.06 reads 3725.1s.
    const struct {
        std::size_t threats;
        std::int64_t files;
        double seconds;
        const char* outcome;
        const char* statistics;
    } cases[] = {
        {0, 1204, 12.5, "Clean", "1,204 files • 12.5s"},
        // The same plural for one threat and for one file; under 50 ms reads 0.0s.
        {1, 1, 0.04, "1 threat(s)", "1 files • 0.0s"},
        {3, 0, 0, "3 threat(s)", "0 files • 0.0s"},
        {1200, 1234567, 3725.06, "1200 threat(s)", "1,234,567 files • 3725.1s"},
    };
    for (const auto& c : cases) {
        auto report = reportAt(800000000, c.files, c.threats);
        // Near 800000000 a double still resolves about a tenth of a microsecond, so the difference
        // between end and start rounds to the expected decimal.
        report.finishedAt = report.startedAt + c.seconds;
        EXPECT_EQ(ReportsView::outcomeText(report), QString::fromUtf8(c.outcome)) << c.threats;
        EXPECT_EQ(ReportsView::statisticsText(report), QString::fromUtf8(c.statistics)) << c.files;
    }
}

class ReportsScreen : public ::testing::Test {
protected:
    // Saves the reports where the scan session reads its history, reads it and shows the screen.
    ReportsView& show(const std::vector<avcore::ScanReport>& saved) {
        for (const auto& report : saved)
            avcore::ReportStore(harness.paths().reports()).save(report);
        // Confirms that every saved report was read back, so a loss in storage shows up here and
        // not as a puzzling missing row later.
        EXPECT_EQ(harness.scanSession().reports().size(), saved.size());
        view = std::make_unique<ReportsView>(harness.scanSession());
        view->resize(860, 640);
        view->show();
        // Lets pending show, resize and layout events run before a test reads visibility or
        // geometry.
        QCoreApplication::processEvents();
        return *view;
    }

    FeatureHarness harness;
    // Declared after the harness so that it is destroyed first, while the scan session it was
    // built on still exists.
    std::unique_ptr<ReportsView> view;
};

TEST_F(ReportsScreen, WithoutReportsShowsOnlyTheEmptyState) {
    auto& screen = show({});
    // isVisible needs the widget and its ancestors to be shown, so these checks mean something
    // only because the fixture has shown the whole view.
    EXPECT_TRUE(screen.emptyState()->isVisible());
    EXPECT_EQ(screen.emptyState()->findChild<QLabel*>("emptyTitle")->text(), "No scans yet");
    EXPECT_FALSE(screen.chartSection()->isVisible());
    EXPECT_FALSE(screen.list()->isVisible());
    EXPECT_EQ(screen.list()->rowCount(), 0);
}

TEST_F(ReportsScreen, OneReportIsListedWithoutAChart) {
    auto& screen = show({reportAt(800000000, 1204, 0, avcore::ScanKind::full)});
    EXPECT_FALSE(screen.emptyState()->isVisible());
    EXPECT_FALSE(screen.chartSection()->isVisible());
    ASSERT_EQ(screen.list()->rowCount(), 1);
    const QWidget& row = *screen.list()->row(0);
    EXPECT_EQ(labelText(row, "kind"), "Full scan");
    EXPECT_EQ(labelText(row, "outcome"), "Clean");
    EXPECT_EQ(labelColor(row, "outcome"), Theme::safe());
    // The builder's 4.25 s lies exactly halfway between two decimals, and 4.2 is the reading
    // pinned here.
    EXPECT_EQ(labelText(row, "statistics"), "1,204 files • 4.2s");
    // Icons carry their symbol name in the object name, so the right one can be recognised without
    // comparing pixels.
    EXPECT_TRUE(row.findChild<QLabel*>("symbol:checkmark.circle.fill"));
}

TEST_F(ReportsScreen, TwentyReportsListAllNewestFirstAndChartTheFourteenNewestOldestLeft) {
    std::vector<avcore::ScanReport> saved;
    // A day apart, every third with threats; saved in shuffled order.
    for (int index = 0; index < 20; ++index)
        saved.push_back(reportAt(800000000 + index * 86400.0, 100 * (index + 1), index % 3 == 0 ? 3 : 0));
    // Both entries are clean, so only the times move. The save order no longer matches the time
    // order, and a list that merely kept the order of saving would fail.
    std::swap(saved[2], saved[17]);
    auto& screen = show(saved);

    std::vector<avcore::ScanReport> newestFirst = saved;
    // All start times differ by at least a day, so this order is unique even though std::sort is
    // not stable.
    std::sort(newestFirst.begin(), newestFirst.end(),
              [](const auto& a, const auto& b) { return a.startedAt > b.startedAt; });
    ASSERT_EQ(screen.list()->rowCount(), 20);
    for (int index = 0; index < 20; ++index) {
        const QWidget& row = *screen.list()->row(index);
        const auto& report = newestFirst[index];
        // The row's object name is the report's id, which ties the row to one exact report and not
        // just to matching texts.
        EXPECT_EQ(row.objectName().toStdString(), report.id.text()) << index;
        EXPECT_EQ(labelText(row, "outcome"), report.isClean() ? "Clean" : "3 threat(s)");
        EXPECT_EQ(labelColor(row, "outcome"), report.isClean() ? Theme::safe() : Theme::danger());
        EXPECT_TRUE(row.findChild<QLabel*>(report.isClean() ? "symbol:checkmark.circle.fill"
                                                            : "symbol:exclamationmark.triangle.fill"));
    }

    ASSERT_TRUE(screen.chartSection()->isVisible());
    const auto bars = screen.chart()->bars();
    ASSERT_EQ(bars.size(), ReportsChart::maximumBars);
    // With 14 bars, bar 0 pairs with newestFirst[13], the report of 700 files, and bar 13 with
    // newestFirst[0], the one of 2,000 files. The six oldest reports have no bar.
    for (std::size_t index = 0; index < bars.size(); ++index) {
        // Left to right: the 14th newest first, the newest last.
        const auto& report = newestFirst[ReportsChart::maximumBars - 1 - index];
        EXPECT_EQ(bars[index].startedAt, report.startedAt) << index;
        EXPECT_EQ(bars[index].files, report.filesScanned);
        EXPECT_EQ(bars[index].color, report.isClean() ? Theme::safe() : Theme::danger()) << index;
        EXPECT_GE(bars[index].rect.width(), ReportsChart::minimumBarWidth);
        EXPECT_TRUE(inside(bars[index].rect, *screen.chart())) << index;
        // The first bar has no left neighbour. Scans a day apart must move strictly to the right.
        if (index > 0) {
            EXPECT_GT(bars[index].rect.left(), bars[index - 1].rect.left());
        }
    }
    // More files, a taller bar.
    EXPECT_GT(bars.back().rect.height(), bars.front().rect.height());
    // Each bar is described for assistive technology by its time and its count.
    EXPECT_EQ(screen.chart()->accessibleDescription().count("When: "), 14);
    // Descriptions follow the bars from left to right, so the newest report ends the text. The
    // expected part goes through the same formatters, which keeps it independent of the machine's
    // time zone.
    EXPECT_TRUE(screen.chart()->accessibleDescription().endsWith(
        "When: " + Format::rowDate(newestFirst[0].startedAt) +
        ", Files: " + Format::groupedInteger(newestFirst[0].filesScanned)));
    const auto marks = screen.chart()->dateMarks();
    // The fourteen bars span thirteen days; the step between marks is left open as long as two to
    // five of them result.
    EXPECT_GE(marks.size(), 2u);
    EXPECT_LE(marks.size(), 5u);
}

TEST_F(ReportsScreen, AFinishedScanJoinsTheHistoryAndTheChartAppearsWithTheSecond) {
    auto& screen = show({reportAt(800000000 - 3600, 40, 0)});
    EXPECT_FALSE(screen.chartSection()->isVisible());
    auto& session = harness.scanSession();
    session.startScan(avcore::ScanKind::quick, {harness.base.roots.home}, avcore::AppSettings{});
    // From here the test plays the engine: it takes the channel of the scan just started and sends
    // the result itself.
    const auto scan = harness.base.engine->waitForScan(0);
    auto report = reportAt(800000000, 1204, 1);
    // The new report reaches the session through this event alone, since it was not among those
    // passed to show().
    scan.channel->send(avcore::ScanEvent::finished(report));
    scan.channel->close();
    // The event travels through a channel, so the row may appear only after some event processing.
    // The assertion stops the test here if it never does, because row 0 is dereferenced next.
    ASSERT_TRUE(waitUntil([&] { return screen.list()->rowCount() == 2; }));
    EXPECT_EQ(screen.list()->row(0)->objectName().toStdString(), report.id.text());
    EXPECT_EQ(labelText(*screen.list()->row(0), "outcome"), "1 threat(s)");
    EXPECT_TRUE(screen.chartSection()->isVisible());
    EXPECT_EQ(screen.chart()->bars().size(), 2u);
}

TEST(ReportsChartLayout, BarsKeepTheirWidthAndOrderWhenScansAreCloseInTimeOrAtOneMoment) {
    ReportsChart chart;
    chart.resize(600, ReportsChart::chartHeight);
    // Thirteen scans a second apart and one a year later; then fourteen at the same moment.
    std::vector<avcore::ScanReport> crowded;
    // The list is built newest first: the late scan, then seconds 12 down to 0. A year across at
    // most 600 pixels leaves less than 0.00002 pixels for a second, so placing bars by time alone
    // would pile thirteen of them up.
    crowded.push_back(reportAt(800000000 + 365 * 86400.0, 10, 0));
    for (int index = 12; index >= 0; --index)
        crowded.push_back(reportAt(800000000 + index, 10, 0));
    // Equal start times give a time span of zero, which a scale cannot divide by.
    std::vector<avcore::ScanReport> simultaneous;
    for (int index = 0; index < 14; ++index)
        simultaneous.push_back(reportAt(800000000, index, 0));
    // Both sets go through the same chart, so the second must replace the first: 14 bars again,
    // not 28.
    for (const auto* reports : {&crowded, &simultaneous}) {
        chart.setReports(*reports);
        const auto bars = chart.bars();
        ASSERT_EQ(bars.size(), 14u);
        for (std::size_t index = 0; index < bars.size(); ++index) {
            EXPECT_GE(bars[index].rect.width(), ReportsChart::minimumBarWidth);
            EXPECT_TRUE(inside(bars[index].rect, chart)) << index;
            // Equal left edges are accepted here, unlike in the test with daily scans; the order
            // just must not reverse.
            if (index > 0) {
                EXPECT_GE(bars[index].rect.left(), bars[index - 1].rect.left());
            }
        }
        EXPECT_FALSE(chart.dateMarks().empty());
    }
    // No files at all still gives a scale, and bars of no height.
    chart.setReports({reportAt(800000000, 0, 0), reportAt(800000060, 0, 1)});
    // The largest count is zero, so the count scale has to find its range without it and still
    // offer two marks.
    EXPECT_EQ(chart.bars().front().rect.height(), 0);
    EXPECT_GE(chart.fileMarks().size(), 2u);
}

// One scan of the whole disk beside a few small ones: every scan that checked a file shows a bar a user
// can see and point at, larger counts stand taller, and the tooltip gives the true count.
TEST(ReportsChartLayout, OneHugeScanLeavesTheSmallBarsVisibleWithTheirCountsInTheTooltip) {
    ReportsChart chart;
    chart.resize(600, ReportsChart::chartHeight);
    // Listed oldest first, so an index into this array is also the index of the bar.
    const std::int64_t files[] = {1, 12, 240, 60000, 0, 850};
    std::vector<avcore::ScanReport> newestFirst;
    // Runs from 5 down to 0 to hand the reports over newest first. The test happens before the
    // decrement takes effect, so the body never sees a wrapped unsigned index.
    for (std::size_t index = std::size(files); index-- > 0;)
        newestFirst.push_back(reportAt(800000000 + 3600.0 * static_cast<double>(index), files[index], 0));
    chart.setReports(newestFirst);
    const auto bars = chart.bars();
    ASSERT_EQ(bars.size(), std::size(files));
    const auto height = [&](std::size_t index) { return bars[index].rect.height(); };
    for (std::size_t index = 0; index < bars.size(); ++index) {
        SCOPED_TRACE(files[index]);
        EXPECT_EQ(bars[index].files, files[index]);
        EXPECT_TRUE(inside(bars[index].rect, chart));
        if (files[index] > 0) {
            EXPECT_GE(height(index), ReportsChart::minimumBarHeight);
        }
    }
    // The minimum height is only for scans that checked something; a count of zero must not look
    // like a small one.
    EXPECT_EQ(height(4), 0);
    // The 240-file scan stands clearly above the floor (on a straight scale it would be half a pixel), and
    // the order of the counts is kept above it.
    EXPECT_GE(height(2), 2 * ReportsChart::minimumBarHeight);
    // Counts 1 and 12 may both rest on the minimum height, so equality is allowed between them.
    // From 12 through 240 and 850 to 60,000 each step must be visibly taller.
    EXPECT_LE(height(0), height(1));
    EXPECT_LT(height(1), height(2));
    EXPECT_LT(height(2), height(5));
    EXPECT_LT(height(5), height(3));
    // The tallest bar ends at the top count mark, which shows that bars and marks use the same
    // scale.
    EXPECT_NEAR(bars[3].rect.top(), chart.fileMarks().back().position, 0.5);

    // Six reports in opposite order: bar i belongs to newestFirst[5 - i], so bar 2 is entry 3 and
    // bar 3 below is entry 2.
    const QString when = Format::rowDate(newestFirst[5 - 2].startedAt);
    EXPECT_EQ(chart.toolTipAt(bars[2].rect.center()), "When: " + when + ", Files: 240");
    // Probes two pixels below the chart's top edge, so the bar is found by its horizontal position
    // and not by its centre.
    EXPECT_EQ(chart.toolTipAt({bars[3].rect.center().x(), 2}),
              "When: " + Format::rowDate(newestFirst[2].startedAt) + ", Files: 60,000");
    // Just left of the oldest bar there is nothing to describe, and the tip is empty.
    EXPECT_EQ(chart.toolTipAt({bars[0].rect.left() - 2, 50}), "");
    // The count marks never overlap.
    const auto marks = chart.fileMarks();
    ASSERT_GE(marks.size(), 2u);
    EXPECT_EQ(marks.front().text, "0");
    EXPECT_EQ(marks.back().text, "60,000");
    // Marks run from the lowest count up while y grows downwards, so the earlier mark has the
    // larger position. The gap must hold at least one line of text.
    for (std::size_t index = 1; index < marks.size(); ++index)
        EXPECT_GE(marks[index - 1].position - marks[index].position, QFontMetricsF(chart.font()).height());
}

// The date marks below the bars are written in the locale's order.
TEST(ReportsChartLayout, DayMarksFollowTheLocale) {
    ReportsChart chart;
    chart.resize(600, ReportsChart::chartHeight);
    // 2026-12-11 12:00 UTC and four days later: a mark each midnight from the 12th.
    const double first = 1797163200 - 978307200 - 2 * 86400.0;
    // The scans run from noon on the 11th to noon on the 15th, so the first midnight between them
    // starts the 12th. Noon UTC also keeps the local date at the 11th wherever the offset is under
    // twelve hours.
    const std::vector<avcore::ScanReport> newestFirst = {reportAt(first + 4 * 86400, 10, 0),
                                                         reportAt(first, 10, 0)};
    // The default locale belongs to the whole process, so it is kept here and put back after the
    // loop for the tests that expect English number grouping.
    const QLocale before;
    const std::pair<QLocale, QString> cases[] = {{QLocale(QLocale::English, QLocale::UnitedStates), "Dec 12"},
                                                 {QLocale(QLocale::German, QLocale::Germany), "12. Dez."}};
    for (const auto& [locale, firstMark] : cases) {
        // Set before the reports are handed over, so the marks are made under this case's locale.
        QLocale::setDefault(locale);
        chart.setReports(newestFirst);
        const auto marks = chart.dateMarks();
        ASSERT_FALSE(marks.empty());
        EXPECT_EQ(marks.front().text, firstMark);
    }
    QLocale::setDefault(before);
}

} // namespace
} // namespace glimmerhold::testing
