#include "AVCore/Matching/AhoCorasick.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>

namespace avcore {
namespace {

using Ids = std::vector<AhoCorasick::KeywordId>;

std::vector<Bytes> words(std::initializer_list<const char*> texts) {
    std::vector<Bytes> result;
    for (const char* text : texts)
        result.push_back(toBytes(text));
    return result;
}

// Every keyword id with the start of its leftmost occurrence, by brute force.
std::map<AhoCorasick::KeywordId, std::uint64_t> naiveFirstStarts(const std::vector<Bytes>& keywords,
                                                                 ByteView text) {
    std::map<AhoCorasick::KeywordId, std::uint64_t> found;
    for (std::size_t id = 0; id < keywords.size(); ++id) {
        const auto& keyword = keywords[id];
        if (keyword.empty()) {
            if (!text.empty()) found[static_cast<AhoCorasick::KeywordId>(id)] = 0;
            continue;
        }
        const auto it = std::search(text.begin(), text.end(), keyword.begin(), keyword.end());
        if (it != text.end())
            found[static_cast<AhoCorasick::KeywordId>(id)] = static_cast<std::uint64_t>(it - text.begin());
    }
    return found;
}

std::map<AhoCorasick::KeywordId, std::uint64_t> firstStarts(const AhoCorasick& automaton, ByteView text,
                                                            AhoCorasick::Hits& hits) {
    automaton.find(text, hits);
    std::map<AhoCorasick::KeywordId, std::uint64_t> found;
    for (const auto& hit : hits.all()) {
        EXPECT_FALSE(found.contains(hit.keyword)) << "keyword reported twice";
        found[hit.keyword] = hit.start;
    }
    return found;
}

TEST(AhoCorasickTest, NoKeywordsFindNothing) {
    const AhoCorasick empty;
    EXPECT_EQ(empty.keywordCount(), 0);
    EXPECT_TRUE(empty.matchedKeywordIDs(asBytes("anything at all")).empty());
    const AhoCorasick fromNothing(std::vector<Bytes>{});
    EXPECT_TRUE(fromNothing.matchedKeywordIDs(asBytes("anything")).empty());
}

TEST(AhoCorasickTest, OverlappingAndNestedKeywords) {
    const AhoCorasick automaton(words({"he", "she", "his", "hers"}));
    EXPECT_EQ(automaton.keywordCount(), 4);
    EXPECT_EQ(automaton.matchedKeywordIDs(asBytes("ushers")), (Ids{0, 1, 3}));
    EXPECT_TRUE(automaton.matchedKeywordIDs(asBytes("")).empty());

    const AhoCorasick longer(words({"abcdef", "bcde", "cdefgh", "abcdefgh"}));
    EXPECT_EQ(longer.matchedKeywordIDs(asBytes("xxabcdefghxx")), (Ids{0, 1, 2, 3}));
    EXPECT_EQ(longer.matchedKeywordIDs(asBytes("xxabcdefg")), (Ids{0, 1}));
}

TEST(AhoCorasickTest, RepeatedAndEmptyKeywords) {
    const AhoCorasick twice(words({"needle", "needle", "pin"}));
    EXPECT_EQ(twice.matchedKeywordIDs(asBytes("a needle here")), (Ids{0, 1}));

    const AhoCorasick withEmpty(words({"", "abcd", ""}));
    EXPECT_EQ(withEmpty.matchedKeywordIDs(asBytes("x")), (Ids{0, 2}));
    EXPECT_TRUE(withEmpty.matchedKeywordIDs(asBytes("")).empty());
}

TEST(AhoCorasickTest, KeywordsAtTheEdgesOfTheBuffer) {
    const AhoCorasick automaton(words({"tail", "head", "ab", "z"}));
    EXPECT_EQ(automaton.matchedKeywordIDs(asBytes("headxxxxtail")), (Ids{0, 1}));
    EXPECT_EQ(automaton.matchedKeywordIDs(asBytes("tail")), (Ids{0}));
    EXPECT_EQ(automaton.matchedKeywordIDs(asBytes("xab")), (Ids{2}));
    EXPECT_EQ(automaton.matchedKeywordIDs(asBytes("z")), (Ids{3}));
    EXPECT_TRUE(automaton.matchedKeywordIDs(asBytes("tai")).empty());
    // A keyword crossing every multiple of 8 and 4096 is found: the buffer is one sequence.
    Bytes big(10000, '.');
    const std::string keyword = "head";
    for (std::size_t at : {4093u, 4094u, 4095u, 7u, 9996u}) {
        Bytes text = big;
        std::copy(keyword.begin(), keyword.end(), text.begin() + static_cast<std::ptrdiff_t>(at));
        AhoCorasick::Hits hits;
        automaton.find(text, hits);
        ASSERT_EQ(hits.all().size(), 1u) << at;
        EXPECT_EQ(hits.all()[0].start, at);
    }
}

TEST(AhoCorasickTest, AgreesWithBruteForceOnRandomSets) {
    std::mt19937_64 random(7);
    AhoCorasick::Hits hits; // reused across automata and buffers
    for (int round = 0; round < 300; ++round) {
        // A small alphabet makes shared prefixes, nested and overlapping keywords common.
        const int alphabet = 2 + static_cast<int>(random() % 3);
        const auto draw = [&](std::size_t length) {
            Bytes b(length);
            for (auto& c : b)
                c = static_cast<std::uint8_t>('a' + random() % static_cast<unsigned>(alphabet));
            return b;
        };
        std::vector<Bytes> keywords;
        const std::size_t count = 1 + random() % 40;
        for (std::size_t i = 0; i < count; ++i)
            keywords.push_back(draw(random() % 10));
        if (round % 5 == 0) keywords.push_back(keywords[random() % keywords.size()]);
        const AhoCorasick automaton(keywords);
        for (int t = 0; t < 5; ++t) {
            const Bytes text = draw(random() % 200);
            EXPECT_EQ(firstStarts(automaton, text, hits), naiveFirstStarts(keywords, text))
                << "round " << round;
        }
    }
}

// Content made of runs of one byte value, long and short, as the fill of binaries: blocks that hold one
// value throughout, runs that end inside a block or just past it, keywords made of runs or ending in one.
TEST(AhoCorasickTest, AgreesWithBruteForceOnContentMadeOfRuns) {
    std::mt19937_64 random(11);
    AhoCorasick::Hits hits;
    const auto runs = [&](std::size_t length) {
        Bytes b;
        while (b.size() < length) {
            const auto value = static_cast<std::uint8_t>(random() % 3 == 0 ? 0xFF : random() % 3);
            const std::size_t run = random() % 4 == 0 ? 1 + random() % 300 : 1 + random() % 6;
            b.insert(b.end(), std::min(run, length - b.size()), value);
        }
        return b;
    };
    for (int round = 0; round < 60; ++round) {
        const Bytes text = runs(500 + random() % 6000);
        std::vector<Bytes> keywords;
        for (int i = 0; i < 30; ++i) {
            const std::size_t length = 4 + random() % 70;
            if (random() % 2 == 0 && text.size() > length) {
                const std::size_t at = random() % (text.size() - length);
                keywords.emplace_back(text.begin() + static_cast<std::ptrdiff_t>(at),
                                      text.begin() + static_cast<std::ptrdiff_t>(at + length));
            } else {
                keywords.push_back(runs(length));
            }
        }
        const AhoCorasick automaton(keywords);
        EXPECT_EQ(firstStarts(automaton, text, hits), naiveFirstStarts(keywords, text)) << "round " << round;
    }
}

TEST(AhoCorasickTest, LongKeywordsSharingLongPrefixes) {
    // Keywords far longer than the trie's depth, most of them sharing long prefixes, over a two-letter
    // alphabet: found exactly where brute force finds them.
    std::mt19937_64 random(13);
    AhoCorasick::Hits hits;
    for (int round = 0; round < 200; ++round) {
        const auto draw = [&](std::size_t length) {
            Bytes b(length);
            for (auto& c : b)
                c = static_cast<std::uint8_t>('a' + random() % 2);
            return b;
        };
        const Bytes stem = draw(20 + random() % 40);
        std::vector<Bytes> keywords;
        for (std::size_t i = 0, count = 1 + random() % 12; i < count; ++i) {
            Bytes keyword(stem.begin(), stem.begin() + static_cast<std::ptrdiff_t>(random() % stem.size()));
            const Bytes rest = draw(random() % 50);
            keyword.insert(keyword.end(), rest.begin(), rest.end());
            keywords.push_back(std::move(keyword));
        }
        const AhoCorasick automaton(keywords);
        for (int t = 0; t < 4; ++t) {
            Bytes text = draw(random() % 300);
            if (t % 2 == 0 && !text.empty()) { // plant one keyword
                const auto& keyword = keywords[random() % keywords.size()];
                const std::size_t at = random() % text.size();
                text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), keyword.begin(), keyword.end());
            }
            EXPECT_EQ(firstStarts(automaton, text, hits), naiveFirstStarts(keywords, text))
                << "round " << round;
        }
    }
}

TEST(AhoCorasickTest, RepetitiveContentAndKeywordsStayLinear) {
    // Long runs of one byte in both the keywords and the content: each position costs a bounded walk, so
    // this finishes at once instead of comparing kilobytes at each of millions of positions.
    const std::vector<Bytes> keywords{Bytes(64 * 1024, 0),
                                      [] {
                                          Bytes b(64 * 1024, 0);
                                          b.push_back(1);
                                          return b;
                                      }(),
                                      Bytes(40, 0), Bytes(8, 0)};
    const AhoCorasick automaton(keywords);
    const Bytes zeros(16u << 20, 0);
    AhoCorasick::Hits hits;
    const auto found = firstStarts(automaton, zeros, hits);
    EXPECT_EQ(found, (std::map<AhoCorasick::KeywordId, std::uint64_t>{{0, 0}, {2, 0}, {3, 0}}));
    Bytes late = zeros;
    late.push_back(1);
    EXPECT_EQ(firstStarts(automaton, late, hits).at(1), late.size() - keywords[1].size());

    // Content made of the first bytes of thousands of long keywords, never a whole one but the last: each
    // costs work in proportion to its neighbourhood, not a search through the rest of the content.
    std::mt19937_64 random(19);
    std::vector<Bytes> longKeywords(3000, Bytes(100));
    for (auto& keyword : longKeywords)
        for (auto& c : keyword)
            c = static_cast<std::uint8_t>(random());
    const AhoCorasick longAutomaton(longKeywords);
    Bytes starts;
    while (starts.size() < (4u << 20))
        for (const auto& keyword : longKeywords)
            starts.insert(starts.end(), keyword.begin(), keyword.begin() + 40);
    starts.insert(starts.end(), longKeywords[7].begin(), longKeywords[7].end());
    EXPECT_EQ(firstStarts(longAutomaton, starts, hits),
              (std::map<AhoCorasick::KeywordId, std::uint64_t>{{7, starts.size() - 100}}));
}

TEST(AhoCorasickTest, LargeSetsOfLongKeywords) {
    // Enough keywords for a trie of well over a million bytes; one pass finds exactly those planted.
    std::mt19937_64 random(11);
    std::vector<Bytes> keywords;
    for (int i = 0; i < 60'000; ++i) {
        Bytes keyword(4 + random() % 40);
        for (auto& c : keyword)
            c = static_cast<std::uint8_t>(random());
        // Some share a leading gram or more with another keyword.
        if (i % 7 == 0 && !keywords.empty()) {
            const auto& other = keywords[random() % keywords.size()];
            std::copy_n(other.begin(),
                        std::min<std::size_t>(4 + random() % 6, std::min(other.size(), keyword.size())),
                        keyword.begin());
        }
        keywords.push_back(std::move(keyword));
    }
    const AhoCorasick automaton(keywords);
    EXPECT_GT(automaton.memoryBytes(), 1'000'000u);

    Bytes text(1 << 14);
    for (auto& c : text)
        c = static_cast<std::uint8_t>(random());
    std::vector<std::size_t> planted;
    for (int i = 0; i < 200; ++i) {
        const std::size_t id = random() % keywords.size();
        const std::size_t at = random() % (text.size() - keywords[id].size());
        std::copy(keywords[id].begin(), keywords[id].end(), text.begin() + static_cast<std::ptrdiff_t>(at));
        planted.push_back(id);
    }
    AhoCorasick::Hits hits;
    const auto found = firstStarts(automaton, text, hits);
    // Compare with brute force over the keywords that can be there at all.
    std::map<AhoCorasick::KeywordId, std::uint64_t> expected;
    for (std::size_t id = 0; id < keywords.size(); ++id) {
        const void* at = ::memmem(text.data(), text.size(), keywords[id].data(), keywords[id].size());
        if (at)
            expected[static_cast<AhoCorasick::KeywordId>(id)] =
                static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(at) - text.data());
    }
    EXPECT_EQ(found, expected);
    EXPECT_GE(found.size(), 150u);
}

// The masks a caller makes while reading a buffer: each whole block's positions tested against the
// prefilter, for the first blocks whole blocks.
std::vector<std::uint64_t> prefilterMasks(const AhoCorasick& automaton, ByteView buffer, std::size_t blocks) {
    const auto filter = automaton.prefilter();
    std::vector<std::uint64_t> masks(blocks);
    for (std::size_t b = 0; b < blocks; ++b)
        masks[b] = gramfilter::blockMask(buffer.data() + b * gramfilter::blockPositions, filter);
    return masks;
}

TEST(AhoCorasickTest, PrefilterMasksGiveTheSameResultsAsASearchWithout) {
    std::mt19937_64 random(5);
    const auto randomBytes = [&](std::size_t length) {
        Bytes bytes(length);
        for (auto& c : bytes)
            c = static_cast<std::uint8_t>(random());
        return bytes;
    };
    // A small set, whose filter is its own prefilter, and one with more distinct grams than the prefilter
    // has words, which is folded.
    std::vector<Bytes> small = words({"abcd", "bcdexyz",
                                      "\x7f"
                                      "ELF",
                                      "zzzz", "q7"});
    std::vector<Bytes> large;
    for (int i = 0; i < 140'000; ++i)
        large.push_back(randomBytes(4 + random() % 9));
    const AhoCorasick smallAutomaton(small);
    const AhoCorasick largeAutomaton(large);
    EXPECT_LT(largeAutomaton.prefilter().wordShift, 32u);
    EXPECT_NE(largeAutomaton.prefilter().wordShift, 32u - 18u); // folded below the filter's size

    AhoCorasick::Hits with;
    AhoCorasick::Hits without;
    for (const auto* set : {&small, &large}) {
        const AhoCorasick& automaton = set == &small ? smallAutomaton : largeAutomaton;
        for (const std::size_t length : {0, 71, 72, 135, 136, 5003}) {
            // The buffer has keywords planted, a stretch of zero fill, and bytes past its end that the masks
            // of a longer read may have seen.
            Bytes longer = randomBytes(length + 200);
            for (int i = 0; i < 20 && length > 16; ++i) {
                const auto& keyword = (*set)[random() % set->size()];
                const std::size_t at = random() % (length - keyword.size());
                std::copy(keyword.begin(), keyword.end(), longer.begin() + static_cast<std::ptrdiff_t>(at));
            }
            if (length > 300) std::fill_n(longer.begin() + 100, 150, 0);
            const ByteView buffer(longer.data(), length);
            const auto expected = firstStarts(automaton, buffer, without);
            const std::size_t whole = gramfilter::wholeBlocks(length);
            for (const auto& masks :
                 {prefilterMasks(automaton, buffer, whole), prefilterMasks(automaton, buffer, whole / 2),
                  prefilterMasks(automaton, longer, gramfilter::wholeBlocks(longer.size()))}) {
                automaton.find(buffer, with, masks);
                std::map<AhoCorasick::KeywordId, std::uint64_t> found;
                for (const auto& hit : with.all())
                    found[hit.keyword] = hit.start;
                EXPECT_EQ(found, expected) << length << " bytes, masks of " << masks.size() << " blocks";
            }
            // The same search made in steps, as a reader that hashes the buffer makes it: a few blocks at a
            // time with their masks, every third step without.
            const auto masks = prefilterMasks(automaton, buffer, whole);
            for (const std::size_t stepBlocks : {std::size_t{1}, std::size_t{3}, whole + 1}) {
                AhoCorasick::Search search(automaton, buffer, with);
                for (std::size_t first = 0, step = 0; first < whole; first += stepBlocks, ++step) {
                    const std::size_t end = std::min(whole, first + stepBlocks);
                    const auto given = step % 3 == 2 ? std::span<const std::uint64_t>()
                                                     : std::span(masks).subspan(first, end - first);
                    search.searchBlocks(end, given);
                }
                search.finish();
                std::map<AhoCorasick::KeywordId, std::uint64_t> found;
                for (const auto& hit : with.all())
                    found[hit.keyword] = hit.start;
                EXPECT_EQ(found, expected) << length << " bytes, in steps of " << stepBlocks << " blocks";
                EXPECT_TRUE(with.cameFrom(automaton, buffer));
            }
        }
    }
}

// Keywords that share their first bytes (zero fill, a common header) are reached through a later, rarer
// gram, and the bytes before it are checked where the keyword ends: content that holds the later part
// without the first, or the first part alone, finds nothing; a keyword at the very start of the buffer, in
// or beside runs of the fill, longer than the trie, or equal to another from its gram on is found exactly
// where brute force finds it, with or without the masks of a reading pass.
TEST(AhoCorasickTest, KeywordsReachedThroughALaterGram) {
    std::mt19937_64 random(17);
    AhoCorasick::Hits hits;
    const auto draw = [&](std::size_t length, unsigned alphabet) {
        Bytes b(length);
        for (auto& c : b)
            c = static_cast<std::uint8_t>(alphabet == 256 ? random() : random() % alphabet);
        return b;
    };
    for (int round = 0; round < 120; ++round) {
        const unsigned alphabet = round % 3 == 0 ? 256 : 2 + round % 3;
        const Bytes stem = round % 2 == 0 ? Bytes(4 + random() % 20, 0) : draw(4 + random() % 20, alphabet);
        std::vector<Bytes> keywords;
        for (int i = 0; i < 40; ++i) {
            Bytes keyword(stem.begin(),
                          stem.begin() + static_cast<std::ptrdiff_t>(1 + random() % stem.size()));
            const Bytes rest = draw(3 + random() % (i % 4 == 0 ? 60 : 12), alphabet);
            keyword.insert(keyword.end(), rest.begin(), rest.end());
            keywords.push_back(std::move(keyword));
        }
        // Equal from the gram on, different before it.
        Bytes twin = keywords[0];
        twin[0] ^= 1;
        keywords.push_back(std::move(twin));

        const AhoCorasick automaton(keywords);
        for (int t = 0; t < 4; ++t) {
            Bytes text = draw(80 + random() % 600, alphabet); // room for the fill below
            if (t % 2 == 0) std::fill_n(text.begin() + static_cast<std::ptrdiff_t>(random() % 32), 40, 0);
            for (int k = 0; k < 6; ++k) {
                const auto& keyword = keywords[random() % keywords.size()];
                const std::size_t at = t == 1 && k == 0 ? 0 : random() % text.size();
                const std::size_t skip =
                    k % 3 == 1 ? 1 + random() % keyword.size() : 0; // its later part only
                text.insert(text.begin() + static_cast<std::ptrdiff_t>(at),
                            keyword.begin() + static_cast<std::ptrdiff_t>(std::min(skip, keyword.size())),
                            keyword.end());
            }
            const auto expected = naiveFirstStarts(keywords, text);
            EXPECT_EQ(firstStarts(automaton, text, hits), expected) << "round " << round;
            const auto masks = prefilterMasks(automaton, text, gramfilter::wholeBlocks(text.size()));
            AhoCorasick::Search search(automaton, text, hits);
            for (std::size_t end = 1; end <= masks.size(); ++end)
                search.searchBlocks(end, std::span(masks).subspan(end - 1, 1));
            search.finish();
            std::map<AhoCorasick::KeywordId, std::uint64_t> found;
            for (const auto& hit : hits.all())
                found[hit.keyword] = hit.start;
            EXPECT_EQ(found, expected) << "round " << round << ", in steps";
        }
    }
}

TEST(AhoCorasickTest, HitsKnowWhichSearchFilledThem) {
    const AhoCorasick a(words({"abcd"}));
    const AhoCorasick b(words({"abcd"}));
    const Bytes text = toBytes("xxabcdxx");
    AhoCorasick::Hits hits;
    a.find(text, hits);
    EXPECT_TRUE(hits.cameFrom(a, text));
    EXPECT_FALSE(hits.cameFrom(b, text));
    EXPECT_FALSE(hits.cameFrom(a, ByteView(text).first(4)));
    const AhoCorasick copy = a; // copies share the tables
    EXPECT_TRUE(hits.cameFrom(copy, text));
}

} // namespace
} // namespace avcore
