/*
 * Pins how ThreatScorer turns weighted signals into a score, verdict, severity, threat class and
 * finding. Two tables drive the first half: scorerOf feeds a row's weights into a fresh scorer,
 * and a parameterised test compares the results with the row's expected values. The plain tests
 * after them add signals by hand to check order, threshold and the fields of makeFinding.
 */
#include "AVCore/Engine/ThreatScorer.hpp"

#include <gtest/gtest.h>

namespace avcore {
namespace {

// One signal of a table row. An empty suggested means the weight counts for the score but backs no
// threat class.
struct Weighted {
    int weight;
    std::optional<ThreatClass> suggested;
};

// Adds the weights in row order, which matters because ties between classes go to the one
// suggested first. Descriptions are numbered from 1, as in "signal 1".
ThreatScorer scorerOf(const std::vector<Weighted>& weights) {
    ThreatScorer scorer;
    int n = 0;
    for (const auto& w : weights)
        scorer.add("signal " + std::to_string(++n), w.weight, w.suggested);
    return scorer;
}

struct CutOffCase {
    const char* name;
    std::vector<Weighted> weights;
    int score;
    Verdict verdict;
    Severity severity;
    // GoogleTest finds this by argument-dependent lookup and prints the case name on a failure
    // instead of the raw bytes of the struct.
    friend void PrintTo(const CutOffCase& c, std::ostream* out) { *out << c.name; }
};

class ThreatScorerCutOffs : public ::testing::TestWithParam<CutOffCase> {};

TEST_P(ThreatScorerCutOffs, ScoreVerdictAndSeverityFollowTheSum) {
    const auto& c = GetParam();
    const auto scorer = scorerOf(c.weights);
    EXPECT_EQ(scorer.score(), c.score);
    EXPECT_EQ(scorer.verdict(), c.verdict);
    EXPECT_EQ(scorer.severity(), c.severity);
}

// Rows sit on both sides of each cut-off: severity changes at 25, 40, 60 and 85, the verdict at 40
// and 70. So 69 is suspicious but already high, and 84 is malicious but not yet critical. The
// score stays within 0 to 100: 80 + 50 = 130 gives 100, and 10 - 60 = -50 gives 0.
INSTANTIATE_TEST_SUITE_P(
    Table, ThreatScorerCutOffs,
    ::testing::Values(CutOffCase{"none", {}, 0, Verdict::clean, Severity::info},
                      CutOffCase{"sum24", {{24, {}}}, 24, Verdict::clean, Severity::info},
                      CutOffCase{"sum25", {{25, {}}}, 25, Verdict::clean, Severity::low},
                      CutOffCase{"sum39", {{39, {}}}, 39, Verdict::clean, Severity::low},
                      CutOffCase{"sum40", {{40, {}}}, 40, Verdict::suspicious, Severity::medium},
                      CutOffCase{"sum45", {{30, {}}, {15, {}}}, 45, Verdict::suspicious, Severity::medium},
                      CutOffCase{"sum59", {{59, {}}}, 59, Verdict::suspicious, Severity::medium},
                      CutOffCase{"sum60", {{60, {}}}, 60, Verdict::suspicious, Severity::high},
                      CutOffCase{"sum69", {{69, {}}}, 69, Verdict::suspicious, Severity::high},
                      CutOffCase{"sum70", {{70, {}}}, 70, Verdict::malicious, Severity::high},
                      CutOffCase{"sum84", {{84, {}}}, 84, Verdict::malicious, Severity::high},
                      CutOffCase{"sum85", {{85, {}}}, 85, Verdict::malicious, Severity::critical},
                      CutOffCase{"sum130", {{80, {}}, {50, {}}}, 100, Verdict::malicious, Severity::critical},
                      CutOffCase{"negativeLowers", {{50, {}}, {-20, {}}}, 30, Verdict::clean, Severity::low},
                      CutOffCase{"negativeSum", {{10, {}}, {-60, {}}}, 0, Verdict::clean, Severity::info}),
    [](const auto& info) { return std::string(info.param.name); });

struct ClassCase {
    const char* name;
    std::vector<Weighted> weights;
    ThreatClass expected;
    friend void PrintTo(const ClassCase& c, std::ostream* out) { *out << c.name; }
};

class ThreatScorerClasses : public ::testing::TestWithParam<ClassCase> {};

TEST_P(ThreatScorerClasses, LargestTotalWinsAndTiesGoToTheFirstSuggested) {
    EXPECT_EQ(scorerOf(GetParam().weights).threatClass(), GetParam().expected);
}

// Weights are summed per class, so spyware's 20 + 20 = 40 beats trojan's 30. Rootkit's 10 + 10 =
// 20 only draws level with adware's 20 at the end, yet wins because it was suggested first. A lone
// worm at -50 still names the class; unknown is the result when no signal suggests one.
INSTANTIATE_TEST_SUITE_P(
    Table, ThreatScorerClasses,
    ::testing::Values(
        ClassCase{"noSuggestion", {{90, {}}}, ThreatClass::unknown},
        ClassCase{"sumsPerClass",
                  {{30, ThreatClass::trojan}, {20, ThreatClass::spyware}, {20, ThreatClass::spyware}},
                  ThreatClass::spyware},
        ClassCase{"negativeAddsNothing",
                  {{10, ThreatClass::trojan}, {-50, ThreatClass::worm}},
                  ThreatClass::trojan},
        ClassCase{"zeroTotalStillCounts", {{-50, ThreatClass::worm}}, ThreatClass::worm},
        ClassCase{
            "tieKeepsFirst", {{20, ThreatClass::adware}, {20, ThreatClass::rootkit}}, ThreatClass::adware},
        ClassCase{"tieKeepsFirstEvenWhenReached",
                  {{10, ThreatClass::rootkit}, {20, ThreatClass::adware}, {10, ThreatClass::rootkit}},
                  ThreatClass::rootkit},
        ClassCase{"unsuggestedWeightsIgnored", {{90, {}}, {5, ThreatClass::pua}}, ThreatClass::pua}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ThreatScorer, DescriptionsKeepTheOrderOfAdding) {
    ThreatScorer scorer;
    scorer.add("b", 1, std::nullopt);
    scorer.add("a", 2, ThreatClass::worm);
    EXPECT_EQ(scorer.descriptions(), (std::vector<std::string>{"b", "a"}));
    ASSERT_EQ(scorer.signals().size(), 2u);
    EXPECT_EQ(scorer.signals()[1], (ThreatScorer::Signal{"a", 2, ThreatClass::worm}));
}

// The weights sum to 30 + 10 = 40, so a threshold of 41 gives nothing while 40 itself gives a
// finding: the comparison includes the threshold.
TEST(ThreatScorer, MakeFindingAtTheThreshold) {
    ThreatScorer scorer;
    scorer.add("first reason", 30, ThreatClass::spyware);
    scorer.add("second reason", 10, std::nullopt);

    EXPECT_FALSE(scorer.makeFinding("/p", "Heur.X", FindingKind::heuristic, {}, {}, {}, 41));

    // Taken before the call, so detectedAt can be checked against a lower bound without a fixed
    // clock.
    const auto before = Date::now();
    const auto finding =
        scorer.makeFinding("/p", "Heur.X", FindingKind::heuristic, 12, "ab", std::nullopt, 40);
    ASSERT_TRUE(finding);
    EXPECT_EQ(finding->path, "/p");
    EXPECT_EQ(finding->threatName, "Heur.X");
    EXPECT_EQ(finding->kind, FindingKind::heuristic);
    EXPECT_EQ(finding->severity, Severity::medium);
    EXPECT_EQ(finding->fileSize, 12);
    EXPECT_EQ(finding->sha256, "ab");
    // No detail was passed, so the first added description fills in; a given detail takes
    // precedence, as withDetail shows.
    EXPECT_EQ(finding->detail, "first reason");
    EXPECT_GE(finding->detectedAt, before);
    EXPECT_EQ(finding->threatClass, ThreatClass::spyware);
    EXPECT_EQ(finding->score, 40);
    EXPECT_EQ(finding->signals, (std::vector<std::string>{"first reason", "second reason"}));

    const auto withDetail = scorer.makeFinding("/p", "Heur.X", FindingKind::heuristic, {}, {}, "given", 40);
    ASSERT_TRUE(withDetail);
    EXPECT_EQ(withDetail->detail, "given");
    EXPECT_NE(withDetail->id, finding->id);
}

// The threat name contains class-like words, but the class comes from the signals' suggestions,
// and here there are none.
TEST(ThreatScorer, ClassIsStoredAsComputedEvenWhenTheNameSaysOtherwise) {
    ThreatScorer scorer;
    scorer.add("reason", 50, std::nullopt);
    const auto finding =
        scorer.makeFinding("/p", "Trojan.Ransom.Agent", FindingKind::heuristic, {}, {}, {}, 10);
    ASSERT_TRUE(finding);
    EXPECT_EQ(finding->threatClass, ThreatClass::unknown);
}

// A score of 0 still meets a threshold of 0. The detail stays empty because there is no first
// description to fall back on.
TEST(ThreatScorer, EmptyScorerMakesAFindingOnlyAtThresholdZero) {
    const ThreatScorer scorer;
    EXPECT_TRUE(scorer.descriptions().empty());
    EXPECT_FALSE(scorer.makeFinding("/p", "n", FindingKind::heuristic, {}, {}, {}, 1));
    const auto finding = scorer.makeFinding("/p", "n", FindingKind::heuristic, {}, {}, {}, 0);
    ASSERT_TRUE(finding);
    EXPECT_EQ(finding->score, 0);
    EXPECT_EQ(finding->severity, Severity::info);
    EXPECT_FALSE(finding->detail);
    EXPECT_TRUE(finding->signals.empty());
}

} // namespace
} // namespace avcore
