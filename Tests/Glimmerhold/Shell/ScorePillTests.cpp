// The cut-offs every screen shares (score to verdict and colour, severity to colour) and the two small
// painted views built on them, the tag and the score pill.
#include "Glimmerhold/Kit/ScoreColors.hpp"
#include "Glimmerhold/Kit/ScorePill.hpp"
#include "Glimmerhold/Kit/Tag.hpp"
#include "Glimmerhold/Kit/Theme.hpp"

#include <QFontMetricsF>
#include <QImage>
#include <gtest/gtest.h>

namespace glimmerhold::testing {
namespace {

using avcore::Severity;
using avcore::Verdict;

// Checks that score, verdict, word and colour agree on both sides of each cut-off, then that the
// pill and the tag are built on the same colours and measures. The tests share no state, and the
// two widgets are measured or grabbed without being shown.
TEST(ScoreCutOffs, VerdictWordAndColourChangeAtFortyAndSeventy) {
    const struct {
        int score;
        const char* word;
        QColor colour;
    } cases[] = {{0, "clean", Theme::safe()},          {39, "clean", Theme::safe()},
                 {40, "suspicious", Theme::warning()}, {69, "suspicious", Theme::warning()},
                 {70, "malicious", Theme::danger()},   {100, "malicious", Theme::danger()}};
    for (const auto& c : cases) {
        const Verdict verdict = avcore::verdictFromScore(c.score);
        EXPECT_EQ(verdictWord(verdict), QString::fromUtf8(c.word)) << c.score;
        // The colour is reached by two ways, straight from the score and through the verdict. Both
        // must move together: 69 gives the warning colour and 70 the danger colour either way.
        EXPECT_EQ(scoreColor(c.score), c.colour) << c.score;
        EXPECT_EQ(verdictColor(verdict), c.colour) << c.score;
    }
}

TEST(ScoreCutOffs, FiveSeverityColours) {
    // Five severities share three colours: info and low look alike, and so do high and critical.
    const std::pair<Severity, QColor> cases[] = {{Severity::info, Theme::textSecondary()},
                                                 {Severity::low, Theme::textSecondary()},
                                                 {Severity::medium, Theme::warning()},
                                                 {Severity::high, Theme::danger()},
                                                 {Severity::critical, Theme::danger()}};
    for (const auto& [severity, colour] : cases)
        EXPECT_EQ(severityColor(severity), colour) << avcore::rawValue(severity);
}

// The pill's fill follows the verdict it is given; its name reads the score and the verdict.
TEST(ScoreCutOffs, PillIsNamedAndFilledByItsVerdict) {
    ScorePill pill(87, Verdict::malicious);
    EXPECT_EQ(pill.accessibleName(), QStringLiteral("Threat score 87, malicious"));
    EXPECT_EQ(pill.sizeHint(), QSize(46, 34));
    for (Verdict verdict : {Verdict::clean, Verdict::suspicious, Verdict::malicious}) {
        // The score stays at 50, which by itself would be suspicious, while the verdict changes.
        // The fill can therefore follow only the verdict passed in.
        pill.setScore(50, verdict);
        const QImage image = pill.grab().toImage();
        // The point is a fraction of the image, not a fixed pixel, so it lands in the same place
        // at any device pixel ratio.
        const QColor fill = image.pixelColor(image.width() / 10, image.height() / 2);
        // Only the hue is compared, on a scale from 0 to 1, where 0.04 is about 14 degrees.
        // Lightness and saturation may differ from the theme colour.
        EXPECT_NEAR(fill.hueF(), verdictColor(verdict).hueF(), 0.04) << verdictWord(verdict).toStdString();
    }
    pill.setScore(12, Verdict::clean);
    EXPECT_EQ(pill.accessibleName(), QStringLiteral("Threat score 12, clean"));
}

TEST(ScoreCutOffs, TagIsPaddedAroundItsText) {
    Tag tag(QStringLiteral("Trojan"), Theme::danger());
    const QFontMetricsF metrics(Tag::font());
    // The padding is 14 across and 4 down in total. The tolerance of 1 is there because a size
    // hint holds whole pixels while the font metrics are fractional.
    EXPECT_NEAR(tag.sizeHint().width(), metrics.horizontalAdvance(QStringLiteral("Trojan")) + 14, 1.0);
    EXPECT_NEAR(tag.sizeHint().height(), metrics.height() + 4, 1.0);
}

} // namespace
} // namespace glimmerhold::testing
