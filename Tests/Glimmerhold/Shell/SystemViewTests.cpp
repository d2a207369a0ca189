// The System section: its header button and content through the inspection's phases, and its rows.
#include "Glimmerhold/Kit/ScoreColors.hpp"
#include "Glimmerhold/Kit/ScorePill.hpp"
#include "Glimmerhold/Kit/Tag.hpp"
#include "Glimmerhold/Kit/Theme.hpp"
#include "Glimmerhold/Screens/SystemView.hpp"
#include "ShellHarness.hpp"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <gtest/gtest.h>

namespace glimmerhold::testing {
namespace {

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

class SystemViewTest : public ::testing::Test {
protected:
    SystemView& show() {
        view = std::make_unique<SystemView>(harness.inspection(),
                                            [this](const avcore::Finding& finding) { chosen = finding; });
        view->resize(900, 640);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return *view;
    }
    void inspect(std::vector<avcore::Finding> findings) {
        harness.base.inspection->answer(std::move(findings));
        view->inspectButton()->click();
        ASSERT_TRUE(waitUntil([&] { return harness.inspection().inspectionPhase() == ScanPhase::finished; }));
    }
    static QString placeholderText(QWidget* page) {
        auto* label = page->findChild<QLabel*>(QStringLiteral("placeholderText"));
        return label ? label->text() : QString();
    }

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
    EXPECT_EQ(screen.currentContent(), screen.emptyPlaceholder());
    EXPECT_EQ(placeholderText(screen.emptyPlaceholder()), QStringLiteral("Nothing suspicious found."));
    EXPECT_EQ(screen.emptyPlaceholder()->objectName(), QStringLiteral("placeholder:checkmark.shield.fill"));

    inspect({inspected("a", avcore::Severity::high, 80)});
    EXPECT_EQ(screen.currentContent(), static_cast<QWidget*>(screen.list()));
    EXPECT_EQ(screen.rows().size(), 1u);
    EXPECT_EQ(harness.base.inspection->requests().size(), 2u);
}

TEST_F(SystemViewTest, RowsKeepTheOrderAndShowAtMostThreeSignals) {
    auto& screen = show();
    inspect({inspected("five", avcore::Severity::critical, 92, 5, "Runs at login"),
             inspected("none", avcore::Severity::medium, 55),
             inspected("two", avcore::Severity::low, 20, 2)});
    const auto rows = screen.rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]->finding().threatName, "five");
    EXPECT_EQ(rows[1]->finding().threatName, "none");
    EXPECT_EQ(rows[2]->finding().threatName, "two");
    EXPECT_EQ(rows[0]->shownSignals(), (QStringList{"signal 1", "signal 2", "signal 3"}));
    EXPECT_TRUE(rows[1]->shownSignals().isEmpty());
    EXPECT_EQ(rows[2]->shownSignals().size(), 2);
    ASSERT_TRUE(rows[0]->findChild<QLabel*>(QStringLiteral("detail")));
    EXPECT_EQ(rows[0]->findChild<QLabel*>(QStringLiteral("detail"))->text(), QStringLiteral("Runs at login"));
    EXPECT_FALSE(rows[1]->findChild<QLabel*>(QStringLiteral("detail")));
}

TEST_F(SystemViewTest, SeveritySymbolsAndScoreColours) {
    auto& screen = show();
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
    const auto rows = screen.rows();
    ASSERT_EQ(rows.size(), std::size(cases));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& c = cases[i];
        EXPECT_TRUE(rows[i]->findChild<QLabel*>(QStringLiteral("severity:") + QString::fromUtf8(c.symbol)))
            << i;
        EXPECT_EQ(SystemFindingRow::severitySymbol(c.severity), QString::fromUtf8(c.symbol));
        auto* tag = rows[i]->findChild<Tag*>();
        ASSERT_TRUE(tag);
        EXPECT_EQ(tag->color(), c.tag) << c.score;
        EXPECT_EQ(rows[i]->pill()->verdict(), c.verdict) << c.score;
        EXPECT_EQ(rows[i]->pill()->toolTip(), QStringLiteral("Show full details"));
    }
    // low keeps the secondary colour, medium is a warning.
    EXPECT_EQ(severityColor(avcore::Severity::low), Theme::textSecondary());
    EXPECT_EQ(severityColor(avcore::Severity::medium), Theme::warning());
}

TEST_F(SystemViewTest, RowPillAndDetailsSelectTheSameFinding) {
    auto& screen = show();
    inspect({inspected("first", avcore::Severity::high, 80), inspected("second", avcore::Severity::low, 30)});
    auto* row = screen.rows()[1];
    const auto expected = harness.inspection().systemFindings()[1];
    const std::vector<std::function<void()>> triggers = {
        [&] { QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() / 2, 4)); },
        [&] { QTest::mouseClick(row->pill(), Qt::LeftButton); },
        [&] { row->detailsButton()->click(); },
    };
    for (const auto& trigger : triggers) {
        chosen.reset();
        trigger();
        ASSERT_TRUE(chosen);
        EXPECT_EQ(*chosen, expected);
    }
}

} // namespace
} // namespace glimmerhold::testing
