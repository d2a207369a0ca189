/*
 * Checks the step that decides whether one pattern matches a buffer, under a budget of steps. A
 * plain recursive definition of a match serves as the reference, and random patterns and texts are
 * run through both. Hand-written cases then cover offsets, the exact step count and patterns that
 * would take far too long without a limit. The budget is passed by reference to matchFrom and
 * matchesFrom and counts down, so the tests reset it before a call and read what is left
 * afterwards. Running out gives "no match", the same answer as a finished search, so only the
 * remaining budget tells the two apart.
 */
#include "AVCore/Matching/PatternVerifier.hpp"

#include <gtest/gtest.h>

#include <random>

namespace avcore {
namespace {

using T = PatternToken;
namespace PV = PatternVerifier;
// Large enough for the short random texts that no search runs dry, so a difference from the
// definition is a real one.
constexpr std::int64_t unlimited = 1'000'000'000;

// The definition of a match, without a budget: every way of placing the tokens from index i at pos.
bool definitionMatchFrom(const std::vector<PatternToken>& tokens, std::size_t i, ByteView bytes,
                         std::size_t pos) {
    // With every token placed the match is complete; it need not reach the end of the buffer.
    if (i == tokens.size()) return true;
    const auto& token = tokens[i];
    const std::size_t n = bytes.size();
    switch (token.kind()) {
    case T::Kind::byte:
        return pos < n && bytes[pos] == token.value() && definitionMatchFrom(tokens, i + 1, bytes, pos + 1);
    case T::Kind::any:
        return pos < n && definitionMatchFrom(tokens, i + 1, bytes, pos + 1);
    case T::Kind::alternation:
        for (const auto& alternative : token.alternatives()) {
            // The subtraction is unsigned and relies on pos <= n. Each branch keeps that true: a
            // byte is consumed only when pos < n, an alternative only when it fits, and a gap
            // stops at n.
            if (alternative.size() <= n - pos &&
                std::equal(alternative.begin(), alternative.end(),
                           bytes.begin() + static_cast<std::ptrdiff_t>(pos)) &&
                definitionMatchFrom(tokens, i + 1, bytes, pos + alternative.size()))
                return true;
        }
        return false;
    case T::Kind::gap:
        // A negative minimum counts as zero. A maximum below the minimum, such as 0 with -1,
        // allows no skip at all, so the pattern cannot match. Without a maximum, the end of the
        // buffer ends the loop.
        for (std::int64_t skip = std::max<std::int64_t>(token.gapMin(), 0);
             (!token.gapMax() || skip <= *token.gapMax()) && pos + static_cast<std::size_t>(skip) <= n;
             ++skip)
            if (definitionMatchFrom(tokens, i + 1, bytes, pos + static_cast<std::size_t>(skip))) return true;
        return false;
    }
    return false;
}

bool definitionMatches(const std::vector<PatternToken>& tokens, ByteView bytes,
                       std::optional<std::int64_t> offset) {
    // The sign is tested before the cast, which would turn -1 into a huge position.
    if (offset)
        return *offset >= 0 && static_cast<std::size_t>(*offset) <= bytes.size() &&
               definitionMatchFrom(tokens, 0, bytes, static_cast<std::size_t>(*offset));
    // The position just past the last byte is tried as well, since a pattern that needs no bytes
    // can match there, even in an empty buffer.
    for (std::size_t start = 0; start <= bytes.size(); ++start)
        if (definitionMatchFrom(tokens, 0, bytes, start)) return true;
    return false;
}

// The body must be a valid pattern. The checks are EXPECT and not ASSERT because a fatal assertion
// returns without a value, which a function with a result does not allow.
PatternSignature signature(const char* body, std::optional<std::int64_t> offset = std::nullopt) {
    const auto tokens = HexPattern::parse(body);
    EXPECT_TRUE(tokens) << body;
    auto result = PatternSignature::fromTokens("Sig", 0, offset, *tokens, 1);
    EXPECT_TRUE(result) << body;
    return *result;
}

// Meant for plain hex digits: "4142" parses to two fixed bytes, and the longest run is then the
// whole text. With a wildcard inside, only a part would come back.
Bytes hex(const char* text) {
    return *HexPattern::longestLiteralRun(*HexPattern::parse(text));
}

// Compares matches and matchFrom with the definition over 4,000 patterns and four texts each. The
// seed is fixed, so the round and text in a failure message can be reached again.
TEST(PatternVerifierTest, AgreesWithTheDefinitionOnRandomPatterns) {
    std::mt19937_64 random(3);
    const auto draw = [&](std::size_t length) {
        Bytes b(length);
        // Only two byte values are used, so that short patterns often match; with all 256 nearly
        // every comparison would be between two failures.
        for (auto& c : b)
            c = static_cast<std::uint8_t>(0x41 + random() % 2);
        return b;
    };
    int matched = 0;
    for (int round = 0; round < 4000; ++round) {
        std::vector<PatternToken> tokens;
        const std::size_t count = 1 + random() % 7;
        for (std::size_t i = 0; i < count; ++i) {
            // Six draws in ten give a fixed byte, two a gap, one a wildcard and one an
            // alternation.
            switch (random() % 10) {
            case 0:
                tokens.push_back(T::any());
                break;
            case 1:
            case 2: {
                const std::int64_t min = static_cast<std::int64_t>(random() % 3);
                const bool bounded = random() % 3 != 0;
                // The maximum runs from min - 1 to min + 2, so one bounded gap in four has an
                // empty range that nothing can satisfy. With min 0 that maximum is -1.
                tokens.push_back(
                    T::gap(min, bounded ? std::optional(min + static_cast<std::int64_t>(random() % 4) - 1)
                                        : std::nullopt));
                break;
            }
            case 3: {
                std::vector<Bytes> alternatives;
                // Two or three alternatives of zero to two bytes; an empty one matches without
                // moving on.
                for (std::size_t a = 0, n = 2 + random() % 2; a < n; ++a)
                    alternatives.push_back(draw(random() % 3));
                tokens.push_back(T::alternation(alternatives));
                break;
            }
            default:
                tokens.push_back(T::byte(static_cast<std::uint8_t>(0x41 + random() % 2)));
            }
        }
        // Puts at least one fixed byte into each pattern, anywhere from the front to the very end.
        // Otherwise a list could consist of gaps and wildcards alone, while the test requires a
        // signature from every list.
        tokens.insert(tokens.begin() + static_cast<std::ptrdiff_t>(random() % (tokens.size() + 1)),
                      T::byte(0x41));
        std::optional<std::int64_t> offset;
        // Every sixth round is tied to an offset from -2 to 5, which covers negative offsets and
        // ones beyond a short text.
        if (round % 6 == 0) offset = static_cast<std::int64_t>(random() % 8) - 2;
        const auto sig = PatternSignature::fromTokens("Sig", 0, offset, tokens, 1);
        ASSERT_TRUE(sig);
        for (int t = 0; t < 4; ++t) {
            const Bytes bytes = draw(random() % 20);
            const bool expected = definitionMatches(tokens, bytes, offset);
            matched += expected;
            ASSERT_EQ(PV::matches(*sig, bytes, unlimited), expected) << "round " << round << " text " << t;
            // Every start is compared, the end of the text included, so a wrong answer at one
            // start cannot hide behind a match at another.
            for (std::size_t start = 0; start <= bytes.size(); ++start) {
                std::int64_t budget = unlimited;
                ASSERT_EQ(PV::matchFrom(tokens, 0, bytes, static_cast<std::int64_t>(start), budget),
                          definitionMatchFrom(tokens, 0, bytes, start));
            }
        }
    }
    // Guards the test itself: if hardly anything matched, agreement would only show that both
    // sides say no.
    EXPECT_GT(matched, 1000);
}

TEST(PatternVerifierTest, AnchorsAfterTheFirstTokenAreFoundWherever) {
    struct Case {
        const char* body;
        const char* bytes;
        bool expected;
    };
    const std::vector<Case> cases{
        {"41??42434445", "zzAzBCDEzz", true},
        {"41??42434445", "zzBCDEzz", false},
        {"41??42434445", "zBCDE", false}, // the anchor starts too close to the beginning
        {"{2}41424344", "zABCD", false},
        {"{2}41424344", "zzABCD", true},
        {"*41424344", "ABCD", true},
        {"(61|6263)41424344", "xaABCD", true},
        {"(61|6263)41424344", "bcABCD", true},
        {"(61|6263)41424344", "cABCD", false},
        {"41{1-3}42434445", "A..BCDE", true},
        {"41{1-3}42434445", "A....BCDE", false},
        {"4142??43{2}44454647", "..ABxC..DEFG", true},
        {"4142??43{2}44454647", "..ABxC.DEFG", false},
        {"41*4243444546*47", "A......BCDEF..G", true},
        {"41*4243444546*47", "BCDEF..G", false},
    };
    for (const auto& c : cases) {
        const auto sig = signature(c.body);
        EXPECT_EQ(PV::matches(sig, asBytes(c.bytes), PV::defaultBudget), c.expected)
            << c.body << " in " << c.bytes;
    }
}

TEST(PatternVerifierTest, AbsoluteOffsets) {
    const Bytes bytes = toBytes("ABCDEFGH");
    EXPECT_TRUE(PV::matches(signature("41424344", 0), bytes, PV::defaultBudget));
    EXPECT_TRUE(PV::matches(signature("45464748", 4), bytes, PV::defaultBudget));
    EXPECT_FALSE(PV::matches(signature("45464748", 3), bytes, PV::defaultBudget));
    // A negative offset never matches, whatever lies before the buffer.
    EXPECT_FALSE(PV::matches(signature("41424344", -1), ByteView(bytes).subspan(1), PV::defaultBudget));
    EXPECT_FALSE(PV::matches(signature("{0-}41424344", -4), bytes, PV::defaultBudget));
    // At the very end only a pattern that needs no bytes could match; beyond it nothing is tried.
    EXPECT_FALSE(PV::matches(signature("41424344", 8), bytes, PV::defaultBudget));
    EXPECT_FALSE(PV::matches(signature("41424344", 9), bytes, PV::defaultBudget));
    std::int64_t budget = 10;
    EXPECT_TRUE(PV::matchFrom(std::vector<PatternToken>{}, 0, bytes, 8, budget));
    budget = 10;
    EXPECT_TRUE(PV::matchFrom(std::vector<PatternToken>{}, 0, bytes, 9, budget)); // nothing left to match
    budget = 10;
    // Even a skip of zero would stand at 9 in a buffer of 8 bytes, so the gap fails where an empty
    // token list succeeds.
    EXPECT_FALSE(PV::matchFrom(std::vector<PatternToken>{T::gap(0, std::nullopt)}, 0, bytes, 9, budget));
    budget = 10;
    // A negative start must be refused before any byte is read.
    EXPECT_FALSE(PV::matchFrom(std::vector<PatternToken>{T::byte(0x41)}, 0, bytes, -1, budget));
}

TEST(PatternVerifierTest, TokenMatchingCountsSteps) {
    const Bytes bytes = toBytes("AB");
    const std::vector<PatternToken> tokens{T::byte(0x41), T::byte(0x42)};
    std::int64_t budget = 3; // one step per token and one at the end
    EXPECT_TRUE(PV::matchFrom(tokens, 0, bytes, 0, budget));
    EXPECT_EQ(budget, 0);
    budget = 2; // runs dry after the last token: no match, though only the end check remained
    EXPECT_FALSE(PV::matchFrom(tokens, 0, bytes, 0, budget));
    budget = 0;
    EXPECT_FALSE(PV::matchFrom(std::vector<PatternToken>{}, 0, bytes, 0, budget));
    budget = 5;
    EXPECT_TRUE(PV::matchFrom(tokens, 1, bytes, 1, budget)); // from the second token on
    // Two steps are used, one for the remaining token and one for the end check: 5 - 2 = 3.
    EXPECT_EQ(budget, 3);

    // An alternative that leads to a dead end gives way to the next one.
    budget = 100;
    // "41" fits first, but then C is expected where B stands. The search must return and try
    // "4142", after which C follows.
    EXPECT_TRUE(
        PV::matchFrom(std::vector<PatternToken>{T::alternation({hex("41"), hex("4142")}), T::byte(0x43)}, 0,
                      asBytes("ABC"), 0, budget));
    // A gap without maximum tries every skip, shortest first, up to the end.
    Bytes far = toBytes("A");
    far.insert(far.end(), 5000, '.');
    far.push_back('B');
    budget = PV::defaultBudget;
    EXPECT_TRUE(PV::matchFrom(
        std::vector<PatternToken>{T::byte(0x41), T::gap(0, std::nullopt), T::byte(0x42)}, 0, far, 0, budget));
    // The right skip is 5,000, so this allows about four steps per skip: the cost has to grow with
    // the length of the gap, not with its square.
    EXPECT_GT(budget, PV::defaultBudget - 20'000);
}

TEST(PatternVerifierTest, TheBudgetBoundsPathologicalPatterns) {
    // Unbounded gaps between repeated bytes, over a long run of them, with the last byte missing: the
    // search space is enormous; the budget ends it.
    Bytes bytes = toBytes("AAAA");
    bytes.insert(bytes.end(), 200'000, 'B');
    // Placing five Bs in order among 200,000 can be done in more than 10^24 ways, and each one
    // fails for want of a C.
    const auto sig = signature("41414141*42*42*42*42*42*43");
    std::int64_t budget = PV::defaultBudget;
    EXPECT_FALSE(PV::matchesFrom(sig, bytes, 0, budget));
    // Shows that the search ended because the budget ran out. That is why matchesFrom is called
    // here: it leaves the remainder in the caller's variable.
    EXPECT_LE(budget, 0);
    // Many starts each cost a step, so a common anchor over a huge run ends too.
    const Bytes zeros(1 << 22, 0);
    budget = PV::defaultBudget;
    EXPECT_FALSE(PV::matchesFrom(signature("00000000??01"), zeros, 0, budget));
    EXPECT_LE(budget, 0);
}

// With about a million starts and 100,000 alternatives at each, some 10^11 comparisons are
// possible. If an alternation cost a single step whatever its size, the budget would hardly limit
// that work.
TEST(PatternVerifierTest, HugeAlternationsCostSteps) {
    // A hundred thousand alternatives that never apply, after an anchor that occurs everywhere.
    std::vector<Bytes> alternatives(100'000, Bytes{0x01, 0x02});
    const std::vector<PatternToken> tokens{T::byte(0), T::byte(0), T::byte(0), T::byte(0),
                                           T::alternation(alternatives)};
    const auto sig = PatternSignature::fromTokens("Sig", 0, std::nullopt, tokens);
    ASSERT_TRUE(sig);
    const Bytes zeros(1 << 20, 0);
    std::int64_t budget = PV::defaultBudget;
    EXPECT_FALSE(PV::matchesFrom(*sig, zeros, 0, budget));
    EXPECT_LE(budget, 0);
}

TEST(PatternVerifierTest, OccurrencesAreFoundLazily) {
    const auto collect = [](ByteView needle, ByteView haystack) {
        std::vector<std::size_t> positions;
        for (const std::size_t p : PV::occurrences(needle, haystack))
            positions.push_back(p);
        return positions;
    };
    // Occurrences may overlap: the search goes on one byte after the last hit, not after its end.
    EXPECT_EQ(collect(asBytes("aa"), asBytes("aaaa")), (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(collect(asBytes("ab"), asBytes("xabyab")), (std::vector<std::size_t>{1, 4}));
    // An empty needle has no occurrences, rather than one at each position.
    EXPECT_TRUE(collect(asBytes(""), asBytes("aaaa")).empty());
    EXPECT_TRUE(collect(asBytes("aaaaa"), asBytes("aaaa")).empty());
    EXPECT_EQ(PV::nextOccurrence(asBytes("aa"), asBytes("aaaa"), 2), 2u);
    // From 3 only one byte is left, too few for the needle; a start far past the end is likewise
    // just "none".
    EXPECT_FALSE(PV::nextOccurrence(asBytes("aa"), asBytes("aaaa"), 3));
    EXPECT_FALSE(PV::nextOccurrence(asBytes("aa"), asBytes("aaaa"), 99));

    // Tens of millions of positions, of which only the first few are ever looked at.
    const Bytes zeros(64u << 20, 0);
    const Bytes needle(4, 0);
    std::size_t seen = 0;
    // The needle occurs at 67,108,861 positions. Leaving the loop after three must not have cost a
    // list of them all, so the range has to find each position when asked.
    for (const std::size_t p : PV::occurrences(needle, zeros)) {
        EXPECT_EQ(p, seen);
        if (++seen == 3) break;
    }
    EXPECT_EQ(seen, 3u);
}

} // namespace
} // namespace avcore
