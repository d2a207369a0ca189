// The System section: its header button and content through the inspection's phases, and its rows.
#include "Glimmerhold/Kit/ScoreColors.hpp"
#include "Glimmerhold/Kit/SystemFindingDelegate.hpp"
#include "Glimmerhold/Kit/Theme.hpp"
#include "Glimmerhold/Screens/SystemView.hpp"
#include "ShellHarness.hpp"

#include <QHelpEvent>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QToolTip>
#include <gtest/gtest.h>

namespace glimmerhold::testing {
namespace {

// A heuristic finding with as many signals as asked for, numbered from 1 so that a test can tell
// by their text which ones a row kept: a signalCount of 5 gives "signal 1" to "signal 5".
avcore::Finding inspected(std::string name, avcore::Severity severity, int score, std::size_t signalCount = 0,
                          std::optional<std::string> detail = std::nullopt) {
    auto finding = makeFinding("/home/u/.config/autostart/" + name + ".desktop", std::move(name));
    finding.kind = avcore::FindingKind::heuristic;
    finding.severity = severity;
    finding.score = score;
    finding.detail = std::move(detail);
    for (std::size_t i = 0; i < signalCount; ++i)
        finding.signals.push_back("signal " + std::to_string(i + 1));
    return finding;
}

// Each test calls show() first, since inspect(), rows() and rowLayout() read the view it makes;
// inspect() then fills the list before rows or their layout are looked at.
class SystemViewTest : public ::testing::Test {
protected:
    SystemView& show() {
        // The first inspection() call makes the model and later ones give the same one, so the
        // screen and the test look at one state.
        view = std::make_unique<SystemView>(harness.inspection(),
                                            [this](const avcore::Finding& finding) { chosen = finding; });
        view->resize(900, 640);
        view->show();
        // An EXPECT, because gtest's ASSERT macros return without a value and this method returns
        // a reference.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return *view;
    }
    void inspect(std::vector<avcore::Finding> findings) {
        // The answer is set before the click, because the click starts the inspection that asks
        // for it. A failed wait below ends this helper, not the test that called it.
        harness.base.inspection->answer(std::move(findings));
        view->inspectButton()->click();
        ASSERT_TRUE(waitUntil([&] { return harness.inspection().inspectionPhase() == ScanPhase::finished; }));
    }
    // The rows' findings, in order.
    std::vector<avcore::Finding> rows() {
        std::vector<avcore::Finding> shown;
        // The list only says how many rows there are; each row number is then an index into the
        // inspection model's findings, so both must hold the same findings in the same order.
        auto* model = view->list()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            shown.push_back(harness.inspection().systemFindings()[static_cast<std::size_t>(row)]);
        return shown;
    }
    // Where a row's parts are drawn, in the list's viewport.
    SystemFindingDelegate::Layout rowLayout(int row) {
        // Posted layout work runs first, so that the row's rectangle is the one it has after the
        // last change.
        QCoreApplication::processEvents();
        const QRect rect = view->list()->visualRect(view->list()->model()->index(row, 0));
        // The row's own delegate computes the parts from the row's rectangle, so they are in
        // viewport coordinates and can serve as places to click or to ask for a tip.
        return view->rowDelegate()->layout(
            rect, harness.inspection().systemFindings()[static_cast<std::size_t>(row)]);
    }
    static QString placeholderText(QWidget* page) {
        // A page without such a label gives an empty text, so the comparison fails instead of a
        // null pointer being read.
        auto* label = page->findChild<QLabel*>(QStringLiteral("placeholderText"));
        return label ? label->text() : QString();
    }

    // Declared before the view and therefore destroyed after it: the view is built over a model
    // that the harness owns.
    FeatureHarness harness;
    std::unique_ptr<SystemView> view;
    // The finding the view chose last.
    std::optional<avcore::Finding> chosen;
};

TEST_F(SystemViewTest, ButtonAndContentFollowThePhase) {
    auto& screen = show();
    EXPECT_EQ(screen.inspectButton()->text(), QStringLiteral("Inspect Now"));
    EXPECT_TRUE(screen.inspectButton()->isEnabled());
    EXPECT_EQ(screen.currentContent(), screen.idlePlaceholder());
    EXPECT_EQ(placeholderText(screen.idlePlaceholder()),
              QStringLiteral(
                  "Run an inspection to audit running processes, startup items, and browser extensions."));
    EXPECT_EQ(screen.idlePlaceholder()->objectName(), QStringLiteral("placeholder:checklist"));

    // The fake's answer waits for the gate, which holds the inspection in its scanning phase while
    // the button and the progress page are checked.
    auto gate = std::make_shared<Gate>();
    harness.base.inspection->answer({}, gate);
    screen.inspectButton()->click();
    ASSERT_TRUE(waitUntil([&] { return harness.inspection().inspectionPhase() == ScanPhase::scanning; }));
    EXPECT_EQ(screen.inspectButton()->text(), QStringLiteral("Inspecting…"));
    EXPECT_FALSE(screen.inspectButton()->isEnabled());
    EXPECT_EQ(screen.currentContent(), screen.progress());
    gate->open();
    ASSERT_TRUE(waitUntil([&] { return harness.inspection().inspectionPhase() == ScanPhase::finished; }));
    EXPECT_EQ(screen.inspectButton()->text(), QStringLiteral("Inspect Now"));
    EXPECT_TRUE(screen.inspectButton()->isEnabled());
    // An inspection that ended without findings has a page of its own; the idle page stands only
    // before the first one.
    EXPECT_EQ(screen.currentContent(), screen.emptyPlaceholder());
    EXPECT_EQ(placeholderText(screen.emptyPlaceholder()), QStringLiteral("Nothing suspicious found."));
    EXPECT_EQ(screen.emptyPlaceholder()->objectName(), QStringLiteral("placeholder:checkmark.shield.fill"));

    inspect({inspected("a", avcore::Severity::high, 80)});
    EXPECT_EQ(screen.currentContent(), static_cast<QWidget*>(screen.list()));
    EXPECT_EQ(rows().size(), 1u);
    // One request for each click, the gated one and the one inside inspect(); showing the screen
    // asked for none.
    EXPECT_EQ(harness.base.inspection->requests().size(), 2u);
}

TEST_F(SystemViewTest, RowsKeepTheOrderAndShowAtMostThreeSignals) {
    show();
    // Five, none and two signals lie above, at the bottom of and below the limit of three, and
    // only the first finding has a detail, so the rows need different room.
    inspect({inspected("five", avcore::Severity::critical, 92, 5, "Runs at login"),
             inspected("none", avcore::Severity::medium, 55),
             inspected("two", avcore::Severity::low, 20, 2)});
    const auto shown = rows();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].threatName, "five");
    EXPECT_EQ(shown[1].threatName, "none");
    EXPECT_EQ(shown[2].threatName, "two");
    using Delegate = SystemFindingDelegate;
    // The first three are kept in their order; "signal 4" and "signal 5" are left out.
    EXPECT_EQ(Delegate::shownSignals(shown[0]), (QStringList{"signal 1", "signal 2", "signal 3"}));
    EXPECT_TRUE(Delegate::shownSignals(shown[1]).isEmpty());
    EXPECT_EQ(Delegate::shownSignals(shown[2]).size(), 2);
    // Each row has room for its detail and signals, one line each, and nothing else.
    EXPECT_EQ(rowLayout(0).signalLines.size(), 3u);
    EXPECT_FALSE(rowLayout(0).detail.isEmpty());
    EXPECT_TRUE(rowLayout(1).detail.isEmpty());
    EXPECT_TRUE(rowLayout(1).signalLines.empty());
    EXPECT_EQ(rowLayout(2).signalLines.size(), 2u);
    // The path must lie inside the card and end no further right than where the pill begins, so
    // that the two never overlap.
    for (int row = 0; row < 3; ++row) {
        const auto parts = rowLayout(row);
        EXPECT_TRUE(parts.card.contains(parts.path)) << row;
        EXPECT_LE(parts.path.right(), parts.pill.left()) << row;
    }
}

// A name, detail, signal and path of anyone's choosing show their control characters, on one line.
TEST_F(SystemViewTest, ControlCharactersShowOnOneLine) {
    auto& screen = show();
    auto finding = inspected("evil\nname", avcore::Severity::high, 80, 0, "Runs\nat login");
    // Name, path and signal each get a control character of their own: an escape, a line break and
    // a tab. The hex escape in this literal ends at the bracket, which is no hex digit.
    finding.threatName = "Evil\x1b[31m";
    finding.path = "/home/u/.config/autostart/evil\nfake line.desktop";
    finding.signals = {"starts\tat login"};
    inspect({finding});
    // Name and path are read from the list's model, which must hand them out already made visible;
    // the signals are made visible by the delegate, from the raw finding.
    const auto index = screen.list()->model()->index(0, 0);
    EXPECT_EQ(index.data(Qt::DisplayRole).toString(), QStringLiteral("Evil\\x1B[31m"));
    EXPECT_EQ(index.data(FindingListModel::PathRole).toString(),
              QStringLiteral("/home/u/.config/autostart/evil\\x0Afake line.desktop"));
    // The doubled backslash makes the expected text hold the four plain characters \x09 and no
    // tab.
    EXPECT_EQ(SystemFindingDelegate::shownSignals(finding), QStringList{"starts\\x09at login"});
}

TEST_F(SystemViewTest, SeveritySymbolsAndScoreColours) {
    auto& screen = show();
    // The symbol follows the severity, the colour and the verdict follow the score. The scores
    // stand on both sides of each limit: 39 is still safe and 40 a warning, 69 is still a warning
    // and 70 danger.
    const struct {
        avcore::Severity severity;
        const char* symbol;
        int score;
        QColor tag;
        avcore::Verdict verdict;
    } cases[] = {
        {avcore::Severity::info, "puzzlepiece.extension.fill", 39, Theme::safe(), avcore::Verdict::clean},
        {avcore::Severity::low, "exclamationmark.triangle.fill", 40, Theme::warning(),
         avcore::Verdict::suspicious},
        {avcore::Severity::medium, "exclamationmark.triangle.fill", 69, Theme::warning(),
         avcore::Verdict::suspicious},
        {avcore::Severity::high, "exclamationmark.octagon.fill", 70, Theme::danger(),
         avcore::Verdict::malicious},
        {avcore::Severity::critical, "exclamationmark.octagon.fill", 100, Theme::danger(),
         avcore::Verdict::malicious},
    };
    std::vector<avcore::Finding> findings;
    for (const auto& c : cases)
        findings.push_back(inspected(std::string(c.symbol), c.severity, c.score));
    inspect(findings);
    const auto shown = rows();
    // Ends the test on a wrong count, since the loop uses the row number as an index into the
    // cases.
    ASSERT_EQ(shown.size(), std::size(cases));
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(SystemFindingDelegate::severitySymbol(shown[i].severity), QString::fromUtf8(c.symbol)) << i;
        EXPECT_EQ(scoreColor(shown[i].score), c.tag) << c.score;
        EXPECT_EQ(avcore::verdictFromScore(shown[i].score), c.verdict) << c.score;
        // The pill's tip says what it does; the rest of the row names the finding and its path.
        const auto parts = rowLayout(static_cast<int>(i));
        // The help event is sent straight to the viewport, so no hovering or waiting is needed;
        // sendEvent returns after it was handled, and the tip's text can be read at once.
        const auto tipAt = [&](QPoint at) {
            QHelpEvent help(QEvent::ToolTip, at, screen.list()->viewport()->mapToGlobal(at));
            QCoreApplication::sendEvent(screen.list()->viewport(), &help);
            return QToolTip::text();
        };
        // The pill is asked before the path, so the second tip must replace the text of the first.
        EXPECT_EQ(tipAt(parts.pill.center()), QStringLiteral("Show full details")) << i;
        EXPECT_EQ(tipAt(parts.path.center().toPoint()),
                  QString::fromStdString(shown[i].threatName + "\n" + shown[i].path))
            << i;
    }
    // low keeps the secondary colour, medium is a warning.
    EXPECT_EQ(severityColor(avcore::Severity::low), Theme::textSecondary());
    EXPECT_EQ(severityColor(avcore::Severity::medium), Theme::warning());
}

TEST_F(SystemViewTest, RowPillAndDetailsSelectTheSameFinding) {
    auto& screen = show();
    // The second row is the one clicked, so a view that gave the first finding whatever the place
    // would fail.
    inspect({inspected("first", avcore::Severity::high, 80), inspected("second", avcore::Severity::low, 30)});
    const auto expected = harness.inspection().systemFindings()[1];
    const auto parts = rowLayout(1);
    auto* viewport = screen.list()->viewport();
    const auto click = [viewport](QPoint at) { QTest::mouseClick(viewport, Qt::LeftButton, {}, at); };
    const std::vector<std::function<void()>> triggers = {
        [&] {
            click(QPoint(static_cast<int>(parts.card.center().x()), static_cast<int>(parts.card.top()) + 4));
        },
        [&] { click(parts.pill.center()); },
        [&] { click(parts.details.center()); },
    };
    for (const auto& trigger : triggers) {
        // Cleared before each click, so that the finding left by the click before cannot pass for
        // a new one.
        chosen.reset();
        trigger();
        ASSERT_TRUE(chosen);
        EXPECT_EQ(*chosen, expected);
    }
    // Outside the rows nothing is chosen.
    chosen.reset();
    // Two short rows leave the bottom of the 640 pixel high view free, so a point 2 pixels above
    // the viewport's lower end is on no row.
    click(QPoint(viewport->width() / 2, viewport->height() - 2));
    EXPECT_FALSE(chosen);
}

} // namespace
} // namespace glimmerhold::testing
