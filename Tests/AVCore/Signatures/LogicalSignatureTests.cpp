/*
 * Tests boolean expressions over sub-signature indices and the semicolon-separated lines that
 * contain them. The parser turns text into a LogicalExpr tree, which is evaluated against a set of
 * matched indices or a callback. LogicalSignature::parse combines such a tree with a name, a
 * target type and the patterns that the indices point to, and refuses lines whose parts do not fit
 * together.
 */
#include "AVCore/Signatures/LogicalExpression.hpp"
#include "AVCore/Signatures/LogicalSignature.hpp"

#include <gtest/gtest.h>

#include <string>

namespace avcore {
namespace {

using E = LogicalExpr;

TEST(LogicalExpressionParserTest, PrecedenceAndFlatLists) {
    struct Case {
        const char* text;
        LogicalExpr expected;
    };
    // "&" binds tighter than "|", and a chain of one operator becomes a single flat list.
    // Parentheses around a group keep it as its own node, so (0&1)&2 differs from 0&1&2, while
    // those around a single index vanish.
    const std::vector<Case> cases{
        {"0", E::sub(0)},
        {"0|1&2", E::anyOf({E::sub(0), E::allOf({E::sub(1), E::sub(2)})})},
        {"(0|1)&2", E::allOf({E::anyOf({E::sub(0), E::sub(1)}), E::sub(2)})},
        {"((3))", E::sub(3)},
        {"0&1&2", E::allOf({E::sub(0), E::sub(1), E::sub(2)})},
        {"(0&1)&2", E::allOf({E::allOf({E::sub(0), E::sub(1)}), E::sub(2)})},
        {"0|1|2&3&4|5",
         E::anyOf({E::sub(0), E::sub(1), E::allOf({E::sub(2), E::sub(3), E::sub(4)}), E::sub(5)})},
        {"9223372036854775807", E::sub(9223372036854775807)},
    };
    for (const auto& c : cases) {
        const auto parsed = LogicalExpressionParser::parse(c.text);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(*parsed, c.expected) << c.text;
    }
}

TEST(LogicalExpressionParserTest, RejectsEverythingElse) {
    // Apart from syntax errors, this covers spaces, the count operators and an index one above the
    // largest 64-bit signed value.
    for (const char* text : {"", "0 &1", "0=1", "0>1", "0<1", "0,1", "0&", "|0", "(0", "0)", "()", "0&&1",
                             "a", "9223372036854775808", "0&(1|)", "(0)(1)"}) {
        EXPECT_FALSE(LogicalExpressionParser::parse(text)) << text;
    }
}

TEST(LogicalExpressionParserTest, RefusesNestingBeyondTheBound) {
    const auto nested = [](int depth) {
        return std::string(static_cast<std::size_t>(depth), '(') + "0" +
               std::string(static_cast<std::size_t>(depth), ')');
    };
    // The bound itself is still accepted and one level more is not, which pins the limit from both
    // sides.
    EXPECT_EQ(LogicalExpressionParser::parse(nested(LogicalExpressionParser::maxDepth)), E::sub(0));
    EXPECT_FALSE(LogicalExpressionParser::parse(nested(LogicalExpressionParser::maxDepth + 1)));
    // A hostile line nesting a million levels is refused, not a stack overflow.
    EXPECT_FALSE(LogicalExpressionParser::parse(nested(1'000'000)));
    std::string alternating;
    // Here the depth comes from operators between the parentheses, so counting only directly
    // adjacent ones would miss it.
    for (int i = 0; i < 200'000; ++i)
        alternating += "0&(";
    alternating += "1" + std::string(200'000, ')');
    EXPECT_FALSE(LogicalExpressionParser::parse(alternating));
}

TEST(LogicalExprTest, Evaluation) {
    const auto both = *LogicalExpressionParser::parse("0&1");
    const auto either = *LogicalExpressionParser::parse("0|1");
    EXPECT_FALSE(both.evaluate(std::set<std::int64_t>{0}));
    EXPECT_TRUE(both.evaluate(std::set<std::int64_t>{0, 1}));
    EXPECT_TRUE(either.evaluate(std::set<std::int64_t>{1}));
    EXPECT_FALSE(either.evaluate(std::set<std::int64_t>{}));
    // An empty conjunction is true and an empty disjunction is false, whatever has matched.
    EXPECT_TRUE(E::allOf({}).evaluate(std::set<std::int64_t>{}));
    EXPECT_FALSE(E::anyOf({}).evaluate(std::set<std::int64_t>{0}));

    // Left to right, stopping as soon as the result is known.
    const auto expr = *LogicalExpressionParser::parse("(0&1&2)|3|(4&5)");
    std::vector<std::int64_t> asked;
    const bool result = expr.evaluate([&](std::int64_t index) {
        asked.push_back(index);
        return index == 0 || index == 4 || index == 5;
    });
    EXPECT_TRUE(result);
    // 0 holds and 1 does not, so 2 is never asked; 3 fails, then 4 and 5 both hold and decide the
    // result.
    EXPECT_EQ(asked, (std::vector<std::int64_t>{0, 1, 3, 4, 5}));

    // Index 2 appears here although evaluation skipped it: the references come from the tree, not
    // from a run.
    EXPECT_EQ(expr.referencedIndices(), (std::set<std::int64_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(expr.kind(), LogicalExpr::Kind::anyOf);
    ASSERT_EQ(expr.elements().size(), 3u);
    EXPECT_EQ(expr.elements()[1], E::sub(3));
}

TEST(LogicalExprTest, TreesBeyondTheParserBoundStillEvaluate) {
    // Built by hand, far past the parser's bound: evaluation, comparison and destruction walk the flat tree.
    auto expr = E::sub(7);
    // Each round wraps the tree once more. The -1 never matches, so every anyOf depends on the
    // inner tree and the result has to travel through all 3000 levels from sub(7).
    for (int i = 0; i < 3'000; ++i)
        expr = (i % 2 == 0) ? E::allOf({expr, E::sub(i)}) : E::anyOf({E::sub(-1), expr});
    std::set<std::int64_t> all;
    for (int i = 0; i < 3'000; ++i)
        all.insert(i);
    all.insert(7);
    EXPECT_TRUE(expr.evaluate(all));
    EXPECT_FALSE(expr.evaluate(std::set<std::int64_t>{}));
    const auto copy = expr;
    EXPECT_EQ(copy, expr);
}

TEST(LogicalSignatureTest, ParsesALine) {
    const auto signature =
        LogicalSignature::parse("Win.Test;Engine:51-255,Target:1;0&1;41424344;45??464748494a");
    ASSERT_TRUE(signature);
    EXPECT_EQ(signature->name(), "Win.Test");
    EXPECT_EQ(signature->targetType(), 1);
    EXPECT_EQ(signature->expression(), E::allOf({E::sub(0), E::sub(1)}));
    ASSERT_EQ(signature->subPatterns().size(), 2u);
    // The patterns take over the name and target type of the line they belong to.
    for (const auto& sub : signature->subPatterns()) {
        EXPECT_EQ(sub.name(), "Win.Test");
        EXPECT_EQ(sub.targetType(), 1);
        EXPECT_FALSE(sub.absoluteOffset());
    }
    // The wildcard splits the pattern into the single byte 0x45 and a run of five; the anchor must
    // be the longer run.
    const auto anchor = signature->subPatterns()[1].anchor();
    EXPECT_EQ(Bytes(anchor.begin(), anchor.end()), (Bytes{0x46, 0x47, 0x48, 0x49, 0x4A}));

    // Sub-signatures the expression never names stay.
    const auto unused = LogicalSignature::parse("Sig;Target:0;1;41424344;45464748;494a4b4c");
    ASSERT_TRUE(unused);
    EXPECT_EQ(unused->subPatterns().size(), 3u);
}

TEST(LogicalSignatureTest, TargetBlock) {
    struct Case {
        const char* block;
        std::int64_t target;
    };
    // Entries are separated by commas and matched exactly, so a lowercase key or a leading space
    // is not recognized. The first usable Target wins: "Target:1:2" is passed over and the 9
    // behind it counts. With none usable the type is 0.
    for (const auto& c : std::vector<Case>{{"Engine:51-255", 0},
                                           {"Target:abc", 0},
                                           {"Target:", 0},
                                           {"target:1", 0},
                                           {" Target:1", 0},
                                           {"Target:1:2,Target:9", 9},
                                           {"Engine:51-255,Target:6", 6},
                                           {"Target:1,Target:6", 1},
                                           {"", 0}}) {
        const auto signature = LogicalSignature::parse(std::string("Sig;") + c.block + ";0;41424344");
        ASSERT_TRUE(signature) << c.block;
        EXPECT_EQ(signature->targetType(), c.target) << c.block;
    }
}

TEST(LogicalSignatureTest, RejectsLinesOutsideTheSubset) {
    for (const char* line :
         {"", "# Sig;Target:0;0;41424344", "Sig;Target:0;0", "Sig;Target:0;0&2;41424344;45464748",
          "Sig;Target:0;0;/regex/", "Sig;Target:0;0;41424344::i", "Sig;Target:0;0;41424344;",
          "Sig;Target:0;0;414243??44", "Sig;Target:0;0;10:41424344", "Sig;Target:0;0=1;41424344",
          "Sig;Target:0;0 & 1;41424344;45464748"}) {
        EXPECT_FALSE(LogicalSignature::parse(line)) << line;
    }
    // Whitespace around the whole line is trimmed, unlike the spaces inside an expression that are
    // refused above.
    EXPECT_TRUE(LogicalSignature::parse("  Sig;Target:0;0;41424344\t"));
    // Building from parts applies the same index check as parsing: with one pattern, only index 0
    // exists.
    EXPECT_FALSE(
        LogicalSignature::make("Sig", 0, E::sub(1), {*PatternSignature::make("Sig", 0, "", "41424344")}));
}

} // namespace
} // namespace avcore
