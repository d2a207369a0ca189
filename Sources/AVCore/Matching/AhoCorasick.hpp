// The keyword automaton of the content matchers: finds, in one pass over a buffer, which of up to
// millions of keywords occur in it, each reported once with the start of its leftmost occurrence.
//
// Layout, built for large sets read by many threads at once: every keyword of 4 bytes or more is reached
// through one 4-byte gram of its first 32 bytes, the one least common among all the keywords' grams (a
// gram common among keywords, such as zero fill or a common instruction, is common in content too). A
// blocked Bloom filter over those grams (1 MiB at most, tested eight positions at a time with vector
// gathers where the processor has them) rejects almost every position without a chain of dependent memory
// reads; a position that passes looks its gram up in an open-addressing table, which leads to a compressed
// trie of the keywords' bytes from that gram on, walked forward from the position; where a keyword ends,
// the bytes before the position are compared with its bytes before the gram. The trie stops at 32 bytes
// past the gram: a longer keyword is looked for by a linear substring search in a window a few times its
// length from where its first bytes are met, and a walk stops where every keyword below is already
// settled, so the work per position stays bounded however repetitive keywords and content are. Keywords
// shorter than 4 bytes live in one more trie walked from every position (only when there are any). Nothing
// per keyword is a heap node; copies share the tables.
#pragma once

#include "AVCore/Util/Bytes.hpp"
#include "AVCore/Util/GramFilter.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace avcore {

class AhoCorasick {
public:
    using KeywordId = std::uint32_t;
    struct Tables;
    class Search;

    // A keyword that occurs, with the position where its leftmost occurrence starts.
    struct Hit {
        KeywordId keyword;
        std::uint64_t start;
    };

    // What one search found. Reusable: a thread that keeps one searches without allocating again.
    class Hits {
    public:
        std::span<const Hit> all() const { return hits_; }
        bool empty() const { return hits_.empty(); }
        // True when these results came from this automaton over a buffer at the same place and of the same
        // length (a guard against mixing up searches; it cannot tell changed content apart).
        bool cameFrom(const AhoCorasick& automaton, ByteView buffer) const;

    private:
        friend class AhoCorasick;
        friend class Search;
        std::vector<std::uint64_t> seen_;     // one bit per distinct keyword text
        std::vector<std::uint32_t> seenList_; // the bits set, to clear them cheaply
        // Per long keyword, where a start not yet ruled out begins (0: nothing ruled out), and those set.
        std::vector<std::uint64_t> tailClear_;
        std::vector<std::uint32_t> tailClearList_;
        std::vector<Hit> hits_;
        const void* tables_ = nullptr;
        const std::uint8_t* data_ = nullptr;
        std::size_t size_ = 0;
    };

    // No keywords: every search finds nothing.
    AhoCorasick();
    // Keyword ids are positions in the list; equal keywords are all reported together. Throws
    // std::length_error when the keywords hold more than 4 GiB.
    explicit AhoCorasick(std::span<const ByteView> keywords);
    explicit AhoCorasick(const std::vector<Bytes>& keywords);

    std::int64_t keywordCount() const;

    // The ids of every keyword that occurs anywhere in the buffer (overlapping and nested occurrences
    // included), each once, ascending. An empty keyword occurs in every non-empty buffer.
    std::vector<KeywordId> matchedKeywordIDs(ByteView buffer) const;

    // The same, into reusable scratch, with the start of each keyword's leftmost occurrence.
    void find(ByteView buffer, Hits& hits) const;

    // A coarse form of the gram filter, small enough to stay in a core's cache: every position a search
    // would examine passes it. A caller that tests the positions of a buffer against it while reading the
    // buffer anyway (one mask of 64 positions per whole block: gramfilter::wholeBlocks) hands the masks to
    // find(), which then looks up only the positions that passed in the gram table (the view's table,
    // whose entries the caller may fetch ahead). Words none when there are no 4-byte grams.
    gramfilter::View prefilter() const;
    // find() over a buffer whose first blocks were tested against prefilter() into masks (bit k of masks[b]
    // for the position 64b + k); the same results as without them.
    void find(ByteView buffer, Hits& hits, std::span<const std::uint64_t> prefilterMasks) const;

    // find() made in steps, for a caller that goes over the buffer anyway (hashing it) and searches each
    // part while it is still in the processor's cache. Positions are searched in order, whole blocks of
    // gramfilter::blockPositions at a time; once finished, hits holds what find() gives. The buffer must
    // stay readable whole until then: a walk reads on past the block it starts in.
    class Search {
    public:
        Search(const AhoCorasick& automaton, ByteView buffer, Hits& hits);
        Search(const Search&) = delete;
        Search& operator=(const Search&) = delete;

        // Searches the positions of the blocks from the first not yet searched up to endBlock (not
        // included). prefilterMasks are the prefilter's tests of those blocks, from the first on; blocks
        // past them are tested here.
        void searchBlocks(std::size_t endBlock, std::span<const std::uint64_t> prefilterMasks);
        // Searches every position left.
        void finish();

    private:
        void searchPositions(std::size_t end, const std::uint64_t* masks, std::size_t blocks);

        const Tables* tables_;
        ByteView buffer_;
        Hits& hits_;
        std::size_t wholeBlocks_;
        std::size_t nextPosition_ = 0;
        // The run of one byte value met last (see the search's run skipping).
        std::size_t runBegin_ = 0;
        std::size_t runEnd_ = 0;
    };

    // Bytes of memory the tables hold.
    std::size_t memoryBytes() const;

private:
    std::shared_ptr<const Tables> tables_;
};

} // namespace avcore
