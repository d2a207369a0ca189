// The definition update sheet over a real model with fake services: what it shows in each state, its
// buttons, and the bar and percentage for fractions at and beyond the edges.
#include "Glimmerhold/SymbolView.hpp"
#include "Glimmerhold/UpdateProgressView.hpp"
#include "ShellHarness.hpp"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace glimmerhold::testing {
namespace {

using Kind = UpdateState::Kind;

UpdateState downloading(std::optional<double> fraction) {
    return {Kind::downloading, fraction, {}};
}

TEST(UpdateSheetProgress, PercentIsTruncatedAndTheBarClampedNotTheText) {
    struct Case {
        std::optional<double> fraction;
        std::optional<QString> percent;
        std::optional<int> bar;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Case> cases = {
        {0.0, "0%", 0},
        {0.427, "42%", 427},
        {0.999, "99%", 999},
        {1.0, "100%", 1000},
        {1.05, "105%", 1000},
        {12.5, "1250%", 1000},
        {1e300, "1000000000000000%", 1000},
        {std::nullopt, std::nullopt, std::nullopt},
        {std::nan(""), std::nullopt, std::nullopt},
        {inf, std::nullopt, std::nullopt},
        {-inf, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto state = downloading(c.fraction);
        EXPECT_EQ(UpdateProgressView::percentText(state), c.percent) << c.fraction.value_or(-1);
        EXPECT_EQ(UpdateProgressView::barValue(state), c.bar) << c.fraction.value_or(-1);
    }
    // Only a download has a fraction to show.
    EXPECT_FALSE(UpdateProgressView::percentText(UpdateState::compiling()));
    EXPECT_FALSE(UpdateProgressView::barValue(UpdateState::idle()));
}

} // namespace
} // namespace glimmerhold::testing
