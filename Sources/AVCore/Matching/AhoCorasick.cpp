#include "AVCore/Matching/AhoCorasick.hpp"

#include "AVCore/Util/GramFilter.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace avcore {

namespace {

// Keywords this long or longer are reached through one of their grams.
constexpr std::size_t gramLength = 4;

// The gram filter is a blocked Bloom filter of 32-bit words: each gram sets 4 bits of one word, so a test
// is one memory read. One word per distinct gram, at most 2^18 words (1 MiB, a core's own cache), give a
// false-positive rate of a few per thousand positions even for the largest sets.
constexpr unsigned minFilterWordsLog2 = 7;
constexpr unsigned maxFilterWordsLog2 = 18;
// A filter larger than 2^17 words (512 KiB) is also kept folded to that size: small enough to stay in a
// core's cache, so that a digest pass can test it beside its hashing at almost no cost (the prefilter).
constexpr unsigned prefilterWordsLog2 = 17;

// One node of a compressed trie. Its label (the bytes of the edge leading to it) lies in the pool; its
// children are contiguous and sorted by the first byte of their labels.
// The trie stops at this depth: a keyword longer than that from its gram on hangs, as a tail, off the node
// of its first trieDepth bytes from there and is looked for with a linear substring search in a window
// from where it would start, so no position ever costs more than trieDepth bytes of trie walk and a
// window a few times a tail's length, whatever the keywords and the content.
constexpr std::size_t trieDepth = 32;
// A keyword is reached through the gram of its first trieDepth bytes that is least common among all the
// keywords' grams, so the bytes before that gram (its lead) are at most this many.
constexpr std::size_t maxLeadLength = trieDepth - gramLength;

struct Node {
    std::uint32_t labelOffset = 0;
    std::uint32_t firstChild = 0;
    std::uint32_t ends = 0;      // 1 + the first of the keyword texts ending here (in ends), 0 for none
    std::uint32_t firstSlot = 0; // the keyword texts of the subtree: slots firstSlot..lastSlot (they are
    std::uint32_t lastSlot = 0;  // consecutive, being numbered in sorted order)
    std::uint32_t tailBegin = 0; // the tails hanging off this node: tails[tailBegin .. tailEnd)
    std::uint32_t tailEnd = 0;
    std::uint16_t childCount = 0;
    std::uint8_t firstByte = 0;
    std::uint8_t labelLength = 0; // at most trieDepth
};

// A keyword text whose bytes from its gram on end at a node: its slot, where its whole text lies in the
// pool, and how many of its bytes come before the gram. The texts ending at one node are consecutive, the
// last one marked.
struct End {
    std::uint32_t slot = 0;
    std::uint32_t textOffset = 0;
    std::uint16_t leadLength = 0;
    bool last = false;
};

// A keyword longer than trieDepth from its gram on: its slot, where its whole text lies in the pool, and
// how many of its bytes come before the gram.
struct Tail {
    std::uint32_t slot = 0;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    std::uint32_t leadLength = 0;
};

// A long keyword is looked for in windows of this many bytes from where it would start: a window rules out
// at least three quarters of its starts, so the work a keyword costs stays in proportion to the content.
inline std::size_t tailWindow(const Tail& tail) {
    return 4 * static_cast<std::size_t>(tail.length);
}

struct GramEntry {
    std::uint32_t gram = 0;
    std::uint32_t node = 0; // 0: empty entry
};

using gramfilter::blockPositions;
using gramfilter::blockReach;
using gramfilter::loadGram;

inline std::uint32_t filterWord(std::uint32_t gram, unsigned wordShift) {
    return gramfilter::wordOf(gram, wordShift);
}

inline std::uint32_t filterMask(std::uint32_t gram) {
    return gramfilter::bitsOf(gram);
}

// The filter bits of blocks of 64 gram positions starting at p, one mask per block.
void filterBlocksScalar(const std::uint8_t* p, std::size_t blocks, const std::uint32_t* filter,
                        unsigned wordShift, std::uint64_t* masks) {
    const gramfilter::View view{filter, wordShift};
    for (std::size_t b = 0; b < blocks; ++b)
        masks[b] = gramfilter::blockMask(p + b * blockPositions, view);
}

#if defined(__x86_64__)
// The same, eight positions at a time: the eight filter words are fetched by one gather, so their cache
// misses overlap.
__attribute__((target("avx2"))) void filterBlocksAVX2(const std::uint8_t* p, std::size_t blocks,
                                                      const std::uint32_t* filter, unsigned wordShift,
                                                      std::uint64_t* masks) {
    const gramfilter::View view{filter, wordShift};
    for (std::size_t b = 0; b < blocks; ++b) {
        // A block of one byte value (the zero or 0xFF fill of binaries) has one gram at every position:
        // one scalar test stands for all 64.
        const std::uint8_t* block = p + b * blockPositions;
        const __m256i same = _mm256_set1_epi8(static_cast<char>(block[0]));
        const __m256i equal = _mm256_and_si256(
            _mm256_and_si256(
                _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block)), same),
                _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32)), same)),
            _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + blockReach - 32)),
                              same));
        if (_mm256_movemask_epi8(equal) == -1) {
            masks[b] = gramfilter::passes(view, loadGram(block)) ? ~std::uint64_t{0} : 0;
            continue;
        }
        std::uint64_t mask = 0;
        for (std::size_t k = 0; k < blockPositions; k += 8)
            mask |= static_cast<std::uint64_t>(gramfilter::passesEightAVX2(block + k, view)) << k;
        masks[b] = mask;
    }
}
#endif

using FilterBlocks = void (*)(const std::uint8_t*, std::size_t, const std::uint32_t*, unsigned,
                              std::uint64_t*);

FilterBlocks chooseFilterBlocks() {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) return filterBlocksAVX2;
#endif
    return filterBlocksScalar;
}

const FilterBlocks filterBlocks = chooseFilterBlocks();

} // namespace

struct AhoCorasick::Tables {
    std::int64_t keywordCount = 0;
    std::vector<Node> nodes{Node{}}; // node 0 is never used, so 0 can mean none
    std::vector<End> ends;
    std::vector<Tail> tails;
    // The longest lead of any keyword: how far before a position a walk from it may read.
    std::size_t longestLead = 0;
    // The longest keyword from its gram on, beyond the trie: how far past a position the bytes a walk from
    // it reports on may reach.
    std::size_t longestReach = 0;
    Bytes pool;
    // The keyword ids of each distinct keyword text ("slot"): slotIds[slotBegin[s] .. slotBegin[s + 1]).
    std::vector<std::uint32_t> slotBegin{0};
    std::vector<KeywordId> slotIds;
    std::vector<GramEntry> grams;
    unsigned gramShift = 64;
    std::vector<std::uint32_t> filter;
    unsigned filterShift = 32; // 32 - log2(number of filter words)
    // The filter folded to 2^prefilterWordsLog2 words when it is larger; empty when it is not (the filter
    // is then its own prefilter).
    std::vector<std::uint32_t> prefilter;
    unsigned prefilterShift = 32;
    std::uint32_t shortRoot = 0;
    std::vector<KeywordId> emptyIds;

    std::size_t slotCount() const { return slotBegin.size() - 1; }
};

namespace {

using Tables = AhoCorasick::Tables;

// Distinct keyword texts, each with its slot, sorted by their bytes from the gram they are reached
// through on (then by their leads).
struct SortedTexts {
    std::vector<ByteView> texts; // from the gram on; point into the pool
    std::vector<std::uint32_t> slots;
    std::vector<std::uint16_t> leads; // the bytes of each text before texts[i]
};

std::uint32_t checkedIndex(std::size_t value) {
    if (value >= std::numeric_limits<std::uint32_t>::max()) throw std::length_error("keyword set too large");
    return static_cast<std::uint32_t>(value);
}

int compareBytes(ByteView x, ByteView y) {
    const int c = x.empty() || y.empty() ? 0 : std::memcmp(x.data(), y.data(), std::min(x.size(), y.size()));
    if (c != 0) return c;
    return x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
}

// Sorts the keywords given by ids, gives each distinct text a slot with its ids (ascending) and copies the
// texts into the pool. leads holds each id's lead (none: every lead is empty).
SortedTexts collect(Tables& t, std::span<const ByteView> keywords, std::vector<std::uint32_t> ids,
                    std::span<const std::uint8_t> leads) {
    const auto leadOf = [&](std::uint32_t id) -> std::size_t { return leads.empty() ? 0 : leads[id]; };
    // Equal texts have equal leads, so they end up side by side.
    std::sort(ids.begin(), ids.end(), [&](std::uint32_t a, std::uint32_t b) {
        const auto x = keywords[a];
        const auto y = keywords[b];
        const std::size_t xl = leadOf(a), yl = leadOf(b);
        if (const int c = compareBytes(x.subspan(xl), y.subspan(yl)); c != 0) return c < 0;
        if (const int c = compareBytes(x.first(xl), y.first(yl)); c != 0) return c < 0;
        return a < b;
    });
    SortedTexts sorted;
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto text = keywords[ids[i]];
        const bool repeat = i > 0 && std::ranges::equal(text, keywords[ids[i - 1]]);
        if (!repeat) {
            t.slotBegin.push_back(checkedIndex(t.slotIds.size()));
            sorted.slots.push_back(checkedIndex(t.slotCount() - 1));
            sorted.leads.push_back(static_cast<std::uint16_t>(leadOf(ids[i])));
            offsets.push_back(t.pool.size());
            t.pool.insert(t.pool.end(), text.begin(), text.end());
        }
        t.slotIds.push_back(ids[i]);
        t.slotBegin.back() = checkedIndex(t.slotIds.size());
    }
    checkedIndex(t.pool.size());
    // The pool is complete for this set: views can be taken now.
    sorted.texts.reserve(offsets.size());
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        const std::size_t end = i + 1 < offsets.size() ? offsets[i + 1] : t.pool.size();
        sorted.texts.emplace_back(t.pool.data() + offsets[i] + sorted.leads[i],
                                  end - offsets[i] - sorted.leads[i]);
        t.longestLead = std::max<std::size_t>(t.longestLead, sorted.leads[i]);
    }
    return sorted;
}

// For each keyword of at least gramLength bytes, the length of its lead: the gram it is reached through
// is, of the grams starting in its first maxLeadLength + 1 bytes, the one least common among those of all
// the keywords (the first of equals). A gram common among keywords is common in content too (the zero
// fill, common instructions): reaching keywords through rare grams keeps the positions that lead to a walk
// few. Counts are kept in a table of at most 8 MiB of hashed, saturating counters, where grams that share
// a counter add up: that blurs only the counts of rare grams, which stay rare.
std::vector<std::uint8_t> chooseLeads(std::span<const ByteView> keywords) {
    std::vector<std::uint8_t> leads(keywords.size(), 0);
    const auto windows = [](ByteView text) { return std::min(text.size() - gramLength, maxLeadLength) + 1; };
    std::size_t total = 0;
    for (const auto keyword : keywords)
        if (keyword.size() >= gramLength) total += windows(keyword);
    if (total == 0) return leads;
    const unsigned bits = std::clamp(static_cast<unsigned>(std::bit_width(total)), 10u, 22u);
    std::vector<std::uint16_t> counts(std::size_t{1} << bits, 0);
    const auto counter = [&](std::uint32_t gram) -> std::uint16_t& {
        return counts[filterWord(gram, 32 - bits)];
    };
    for (const auto keyword : keywords)
        if (keyword.size() >= gramLength)
            for (std::size_t o = 0; o < windows(keyword); ++o) {
                auto& count = counter(loadGram(keyword.data() + o));
                if (count != std::numeric_limits<std::uint16_t>::max()) ++count;
            }
    for (std::size_t id = 0; id < keywords.size(); ++id) {
        const auto keyword = keywords[id];
        if (keyword.size() < gramLength) continue;
        std::uint32_t fewest = std::numeric_limits<std::uint32_t>::max();
        for (std::size_t o = 0; o < windows(keyword); ++o) {
            const std::uint32_t count = counter(loadGram(keyword.data() + o));
            if (count < fewest) {
                fewest = count;
                leads[id] = static_cast<std::uint8_t>(o);
            }
        }
    }
    return leads;
}

// Builds, under node root, the compressed trie of the sorted distinct texts [lo, hi), which all share their
// first depth bytes. Iterative, so however deep the trie, construction never exhausts the stack.
void buildTrie(Tables& t, const SortedTexts& sorted, std::uint32_t root, std::size_t lo, std::size_t hi,
               std::size_t depth) {
    struct Task {
        std::uint32_t node;
        std::size_t lo;
        std::size_t hi;
        std::size_t depth;
    };
    std::vector<Task> tasks{Task{root, lo, hi, depth}};
    const auto offsetOf = [&](std::size_t i) {
        return static_cast<std::size_t>(sorted.texts[i].data() - t.pool.data());
    };
    while (!tasks.empty()) {
        Task task = tasks.back();
        tasks.pop_back();
        // Texts equal from the gram on (with different leads) all end here.
        if (sorted.texts[task.lo].size() == task.depth) {
            t.nodes[task.node].ends = checkedIndex(t.ends.size() + 1);
            for (; task.lo < task.hi && sorted.texts[task.lo].size() == task.depth; ++task.lo)
                t.ends.push_back(End{sorted.slots[task.lo],
                                     checkedIndex(offsetOf(task.lo) - sorted.leads[task.lo]),
                                     sorted.leads[task.lo], false});
            t.ends.back().last = true;
        }
        if (task.lo == task.hi) continue;
        if (task.depth == trieDepth) {
            t.nodes[task.node].tailBegin = checkedIndex(t.tails.size());
            for (std::size_t i = task.lo; i < task.hi; ++i) {
                t.tails.push_back(Tail{sorted.slots[i], checkedIndex(offsetOf(i) - sorted.leads[i]),
                                       checkedIndex(sorted.texts[i].size() + sorted.leads[i]),
                                       sorted.leads[i]});
                t.longestReach = std::max<std::size_t>(t.longestReach, sorted.texts[i].size());
            }
            t.nodes[task.node].tailEnd = checkedIndex(t.tails.size());
            continue;
        }
        const auto firstChild = checkedIndex(t.nodes.size());
        std::uint16_t childCount = 0;
        for (std::size_t a = task.lo; a < task.hi;) {
            const std::uint8_t c = sorted.texts[a][task.depth];
            std::size_t b = a + 1;
            while (b < task.hi && sorted.texts[b][task.depth] == c)
                ++b;
            // The texts of [a, b) share everything up to their common prefix (they are sorted).
            const auto first = sorted.texts[a];
            const auto last = sorted.texts[b - 1];
            std::size_t common = task.depth + 1;
            while (common < trieDepth && common < first.size() && common < last.size() &&
                   first[common] == last[common])
                ++common;
            Node child;
            child.labelOffset = checkedIndex(offsetOf(a) + task.depth);
            child.labelLength = static_cast<std::uint8_t>(common - task.depth);
            child.firstByte = c;
            t.nodes.push_back(child);
            tasks.push_back(Task{checkedIndex(t.nodes.size() - 1), a, b, common});
            ++childCount;
            a = b;
        }
        t.nodes[task.node].firstChild = firstChild;
        t.nodes[task.node].childCount = childCount;
    }
}

// Notes in every node the range of slots of its subtree, so that a walk can stop where every keyword below
// is already settled. Children always come after their parent.
void markSubtreeSlots(Tables& t) {
    for (std::size_t i = t.nodes.size(); i-- > 1;) {
        Node& node = t.nodes[i];
        std::uint32_t first = std::numeric_limits<std::uint32_t>::max();
        std::uint32_t last = 0;
        const auto include = [&](std::uint32_t slot) {
            first = std::min(first, slot);
            last = std::max(last, slot);
        };
        for (std::uint32_t e = node.ends; e != 0; e = t.ends[e - 1].last ? 0 : e + 1)
            include(t.ends[e - 1].slot);
        for (std::uint32_t k = node.tailBegin; k < node.tailEnd; ++k)
            include(t.tails[k].slot);
        for (std::uint32_t c = node.firstChild; c < node.firstChild + node.childCount; ++c) {
            include(t.nodes[c].firstSlot);
            include(t.nodes[c].lastSlot);
        }
        node.firstSlot = first;
        node.lastSlot = last;
    }
}

void buildGrams(Tables& t, const SortedTexts& sorted) {
    // Group the texts by their leading gram; each group gets a root and a trie.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> roots; // gram, node
    for (std::size_t a = 0; a < sorted.texts.size();) {
        const auto gram = loadGram(sorted.texts[a].data());
        std::size_t b = a + 1;
        while (b < sorted.texts.size() && loadGram(sorted.texts[b].data()) == gram)
            ++b;
        Node root;
        root.labelOffset = checkedIndex(static_cast<std::size_t>(sorted.texts[a].data() - t.pool.data()));
        root.labelLength = static_cast<std::uint8_t>(gramLength);
        root.firstByte = sorted.texts[a][0];
        t.nodes.push_back(root);
        const auto rootIndex = checkedIndex(t.nodes.size() - 1);
        roots.emplace_back(gram, rootIndex);
        buildTrie(t, sorted, rootIndex, a, b, gramLength);
        a = b;
    }
    if (roots.empty()) return;

    const unsigned tableBits = std::max(4u, static_cast<unsigned>(std::bit_width(roots.size() * 2 - 1)));
    t.grams.assign(std::size_t{1} << tableBits, GramEntry{});
    t.gramShift = 64 - tableBits;
    const std::size_t mask = t.grams.size() - 1;
    for (const auto& [gram, node] : roots) {
        std::size_t slot = gramfilter::tableSlot(gram, t.gramShift);
        while (t.grams[slot].node != 0)
            slot = (slot + 1) & mask;
        t.grams[slot] = GramEntry{gram, node};
    }

    const unsigned filterWords = std::clamp(static_cast<unsigned>(std::bit_width(roots.size() - 1)),
                                            minFilterWordsLog2, maxFilterWordsLog2);
    t.filter.assign(std::size_t{1} << filterWords, 0);
    t.filterShift = 32 - filterWords;
    for (const auto& [gram, node] : roots)
        t.filter[filterWord(gram, t.filterShift)] |= filterMask(gram);
    if (filterWords > prefilterWordsLog2) {
        // A gram's word in the folded filter is its word in the filter without the lowest index bits.
        const unsigned fold = filterWords - prefilterWordsLog2;
        t.prefilter.assign(std::size_t{1} << prefilterWordsLog2, 0);
        t.prefilterShift = 32 - prefilterWordsLog2;
        for (std::size_t w = 0; w < t.filter.size(); ++w)
            t.prefilter[w >> fold] |= t.filter[w];
    }
}

// Reports every distinct keyword text that the walk passes, once per search.
class Reporter {
public:
    Reporter(const Tables& t, std::vector<std::uint64_t>& seen, std::vector<std::uint32_t>& seenList,
             std::vector<std::uint64_t>& tailClear, std::vector<std::uint32_t>& tailClearList,
             std::vector<AhoCorasick::Hit>& hits)
        : t_(t)
        , seen_(seen.data())
        , seenList_(seenList)
        , tailClear_(tailClear.data())
        , tailClearList_(tailClearList)
        , hits_(hits) {}

    bool seen(std::uint32_t slot) const { return (seen_[slot >> 6] >> (slot & 63)) & 1; }

    // True when every keyword below the node is settled; only small subtrees are looked at.
    bool settledBelow(const Node& node) const {
        if (node.lastSlot - node.firstSlot >= 128) return false;
        for (std::uint32_t word = node.firstSlot >> 6; word <= node.lastSlot >> 6; ++word) {
            const std::uint32_t from = std::max(word * 64, node.firstSlot) & 63;
            const std::uint32_t to = std::min(word * 64 + 63, node.lastSlot) & 63;
            const std::uint64_t mask = (~std::uint64_t{0} >> (63 - to)) & (~std::uint64_t{0} << from);
            if ((seen_[word] & mask) != mask) return false;
        }
        return true;
    }

    // Marks the slot as settled for this search: reported, or known not to occur.
    void settle(std::uint32_t slot) {
        seen_[slot >> 6] |= std::uint64_t{1} << (slot & 63);
        seenList_.push_back(slot);
    }

    void report(std::uint32_t slot, std::size_t start) {
        if (seen(slot)) return;
        settle(slot);
        for (std::uint32_t i = t_.slotBegin[slot]; i < t_.slotBegin[slot + 1]; ++i)
            hits_.push_back(AhoCorasick::Hit{t_.slotIds[i], start});
    }

    // The keyword texts ending at the node, whose grams start at at: those whose leads the bytes before
    // at spell out occur there.
    void reportEnds(const Node& node, const std::uint8_t* p, std::size_t at) {
        const std::uint8_t* pool = t_.pool.data();
        for (const End* end = t_.ends.data() + node.ends - 1;; ++end) {
            const std::size_t lead = end->leadLength;
            if (!seen(end->slot) && lead <= at &&
                (lead == 0 || std::memcmp(p + at - lead, pool + end->textOffset, lead) == 0))
                report(end->slot, at - lead);
            if (end->last) return;
        }
    }

    // The long keywords whose first trieDepth bytes from their grams on start at at. Each is looked for in
    // a window from where it would start, or from the first start not yet ruled out when that is later:
    // what the window holds is reported, what it rules out is remembered, and a window that reaches the
    // end settles the keyword. (One search through the rest of the buffer instead would settle it at once,
    // but content holding the first bytes of many long keywords would then cost a pass over the rest of
    // the buffer for each.) Any start this rules out was looked at here or at an earlier position.
    void resolveTails(const Node& node, const std::uint8_t* p, std::size_t n, std::size_t at) {
        const std::uint8_t* pool = t_.pool.data();
        for (std::uint32_t i = node.tailBegin; i < node.tailEnd; ++i) {
            const Tail& tail = t_.tails[i];
            if (seen(tail.slot) || tail.leadLength > at) continue;
            const std::size_t from = std::max<std::size_t>(at - tail.leadLength, tailClear_[i]);
            const std::size_t end = std::min(n, from + tailWindow(tail));
            const void* found = end - from >= tail.length
                                    ? ::memmem(p + from, end - from, pool + tail.offset, tail.length)
                                    : nullptr;
            if (found) {
                report(tail.slot, static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - p));
            } else if (end == n) {
                settle(tail.slot);
            } else {
                if (tailClear_[i] == 0) tailClearList_.push_back(i);
                tailClear_[i] = end - tail.length + 1;
            }
        }
    }

    // Walks the trie below node from text position j, reporting the keywords whose texts the bytes spell
    // out, their grams starting at at.
    void walk(std::uint32_t nodeIndex, const std::uint8_t* p, std::size_t n, std::size_t j, std::size_t at) {
        const Node* nodes = t_.nodes.data();
        const std::uint8_t* pool = t_.pool.data();
        const Node* node = nodes + nodeIndex;
        if (settledBelow(*node)) return;
        for (;;) {
            if (node->ends != 0) reportEnds(*node, p, at);
            if (node->tailBegin != node->tailEnd) resolveTails(*node, p, n, at);
            if (node->childCount == 0 || j >= n) return;
            const std::uint8_t c = p[j];
            const Node* child = nodes + node->firstChild;
            const Node* end = child + node->childCount;
            if (node->childCount > 8) {
                child = std::lower_bound(child, end, c,
                                         [](const Node& x, std::uint8_t v) { return x.firstByte < v; });
            } else {
                while (child < end && child->firstByte < c)
                    ++child;
            }
            if (child == end || child->firstByte != c) return;
            if (settledBelow(*child)) return; // nothing new below
            const std::size_t length = child->labelLength;
            if (n - j < length) return;
            if (length > 1 && std::memcmp(p + j + 1, pool + child->labelOffset + 1, length - 1) != 0) return;
            j += length;
            node = child;
        }
    }

private:
    const Tables& t_;
    std::uint64_t* seen_;
    std::vector<std::uint32_t>& seenList_;
    std::uint64_t* tailClear_;
    std::vector<std::uint32_t>& tailClearList_;
    std::vector<AhoCorasick::Hit>& hits_;
};

// Inside a run of one byte value (the zero or 0xFF fill of binaries), the bytes a walk can read from a
// position are those it read from the position before: it reaches the same nodes and can find nothing
// new. Such positions are passed over; the run is measured once, where it is first met.
class RunSkipper {
public:
    // From a run measured before (begin and end 0: none). A walk depends on the lookBehind bytes before
    // its position (the longest lead) and on those from it up to reach (the longest keyword from its gram
    // on).
    RunSkipper(const std::uint8_t* p, std::size_t n, std::size_t lookBehind, std::size_t reach,
               std::size_t runBegin = 0, std::size_t runEnd = 0)
        : p_(p)
        , n_(n)
        , lookBehind_(lookBehind)
        , walkReach_(std::max(reach, trieDepth) + 1)
        , runBegin_(runBegin)
        , runEnd_(runEnd) {}

    std::size_t runBegin() const { return runBegin_; }
    std::size_t runEnd() const { return runEnd_; }

    // Whether the walk from position i reads only bytes equal to those read from position i - 1: bytes
    // i - 1 - lookBehind to i + walkReach_ - 1 all hold one value. A keyword that the walk from i would
    // report lies in them, so it is made of that value, and the walk from the run's first position reported
    // it already.
    bool repeats(std::size_t i) {
        if (i < runBegin_ || i >= runEnd_) {
            if (i == 0 || p_[i - 1] != p_[i]) return false;
            const std::uint8_t value = p_[i];
            // Only as far back as a walk from here reads.
            runBegin_ = i - 1;
            while (runBegin_ > 0 && i - runBegin_ <= lookBehind_ && p_[runBegin_ - 1] == value)
                --runBegin_;
            runEnd_ = i + 1;
            while (runEnd_ < n_ && p_[runEnd_] == value)
                ++runEnd_;
        }
        return i - runBegin_ > lookBehind_ && i + walkReach_ <= runEnd_;
    }

private:
    const std::uint8_t* p_;
    std::size_t n_;
    std::size_t lookBehind_;
    std::size_t walkReach_;
    std::size_t runBegin_ = 0;
    std::size_t runEnd_ = 0;
};

} // namespace

bool AhoCorasick::Hits::cameFrom(const AhoCorasick& automaton, ByteView buffer) const {
    return tables_ == automaton.tables_.get() && data_ == buffer.data() && size_ == buffer.size();
}

AhoCorasick::AhoCorasick()
    : tables_(std::make_shared<const Tables>()) {}

AhoCorasick::AhoCorasick(const std::vector<Bytes>& keywords)
    : AhoCorasick([&] {
        std::vector<ByteView> views(keywords.begin(), keywords.end());
        return AhoCorasick(std::span<const ByteView>(views));
    }()) {}

AhoCorasick::AhoCorasick(std::span<const ByteView> keywords) {
    auto t = std::make_shared<Tables>();
    t->keywordCount = static_cast<std::int64_t>(keywords.size());
    checkedIndex(keywords.size());
    std::vector<std::uint32_t> longIds;
    std::vector<std::uint32_t> shortIds;
    std::size_t totalBytes = 0;
    for (std::uint32_t id = 0; id < keywords.size(); ++id) {
        const auto length = keywords[id].size();
        totalBytes += length;
        if (length == 0) {
            t->emptyIds.push_back(id);
        } else if (length < gramLength) {
            shortIds.push_back(id);
        } else {
            longIds.push_back(id);
        }
    }
    checkedIndex(totalBytes);
    t->pool.reserve(totalBytes);
    t->nodes.reserve(longIds.size() * 2 + shortIds.size() * 2 + 2);

    const SortedTexts longTexts = collect(*t, keywords, std::move(longIds), chooseLeads(keywords));
    const SortedTexts shortTexts = collect(*t, keywords, std::move(shortIds), {});
    buildGrams(*t, longTexts);
    if (!shortTexts.texts.empty()) {
        t->nodes.push_back(Node{});
        t->shortRoot = checkedIndex(t->nodes.size() - 1);
        buildTrie(*t, shortTexts, t->shortRoot, 0, shortTexts.texts.size(), 0);
    }
    markSubtreeSlots(*t);
    t->nodes.shrink_to_fit();
    t->ends.shrink_to_fit();
    t->tails.shrink_to_fit();
    t->slotIds.shrink_to_fit();
    t->slotBegin.shrink_to_fit();
    tables_ = std::move(t);
}

std::int64_t AhoCorasick::keywordCount() const {
    return tables_->keywordCount;
}

gramfilter::View AhoCorasick::prefilter() const {
    const Tables& t = *tables_;
    if (t.grams.empty()) return {};
    static_assert(sizeof(GramEntry) == gramfilter::tableEntryBytes);
    if (!t.prefilter.empty()) return {t.prefilter.data(), t.prefilterShift, t.grams.data(), t.gramShift};
    return {t.filter.data(), t.filterShift, t.grams.data(), t.gramShift};
}

void AhoCorasick::find(ByteView buffer, Hits& hits) const {
    find(buffer, hits, {});
}

void AhoCorasick::find(ByteView buffer, Hits& hits, std::span<const std::uint64_t> prefilterMasks) const {
    Search search(*this, buffer, hits);
    search.searchBlocks(std::min(prefilterMasks.size(), gramfilter::wholeBlocks(buffer.size())),
                        prefilterMasks);
    search.finish();
}

AhoCorasick::Search::Search(const AhoCorasick& automaton, ByteView buffer, Hits& hits)
    : tables_(automaton.tables_.get())
    , buffer_(buffer)
    , hits_(hits)
    , wholeBlocks_(gramfilter::wholeBlocks(buffer.size())) {
    const Tables& t = *tables_;
    const std::size_t words = (t.slotCount() + 63) / 64;
    if (hits.seen_.size() != words) {
        hits.seen_.assign(words, 0);
    } else {
        for (const auto slot : hits.seenList_)
            hits.seen_[slot >> 6] = 0;
    }
    hits.seenList_.clear();
    if (hits.tailClear_.size() != t.tails.size()) {
        hits.tailClear_.assign(t.tails.size(), 0);
    } else {
        for (const auto tail : hits.tailClearList_)
            hits.tailClear_[tail] = 0;
    }
    hits.tailClearList_.clear();
    hits.hits_.clear();
    hits.tables_ = &t;
    hits.data_ = buffer.data();
    hits.size_ = buffer.size();
    if (t.keywordCount < 1 || buffer.empty()) {
        nextPosition_ = buffer.size();
        return;
    }
    for (const auto id : t.emptyIds)
        hits.hits_.push_back(Hit{id, 0});
}

void AhoCorasick::Search::searchPositions(std::size_t end, const std::uint64_t* masks, std::size_t blocks) {
    const Tables& t = *tables_;
    const std::uint8_t* p = buffer_.data();
    const std::size_t n = buffer_.size();
    const std::size_t from = nextPosition_;
    if (end <= from) return;
    nextPosition_ = end;
    Reporter reporter(t, hits_.seen_, hits_.seenList_, hits_.tailClear_, hits_.tailClearList_, hits_.hits_);
    RunSkipper runs(p, n, t.longestLead, t.longestReach, runBegin_, runEnd_);
    const auto saveRuns = [&] {
        runBegin_ = runs.runBegin();
        runEnd_ = runs.runEnd();
    };
    if (t.shortRoot != 0)
        for (std::size_t i = from; i < end; ++i)
            if (!runs.repeats(i)) reporter.walk(t.shortRoot, p, n, i, i);
    if (t.grams.empty() || n < gramLength) return saveRuns();

    const GramEntry* grams = t.grams.data();
    const unsigned gramShift = t.gramShift;
    const std::size_t gramMask = t.grams.size() - 1;
    const auto candidate = [&](std::size_t i) {
        if (runs.repeats(i)) return;
        const std::uint32_t gram = loadGram(p + i);
        std::size_t slot = gramfilter::tableSlot(gram, gramShift);
        for (;;) {
            const GramEntry entry = grams[slot];
            if (entry.node == 0) return;
            if (entry.gram == gram) {
                reporter.walk(entry.node, p, n, i + gramLength, i);
                return;
            }
            slot = (slot + 1) & gramMask;
        }
    };

    // Whole blocks in chunks, their filter masks first, then the few positions that pass. Blocks tested
    // against the prefilter already go straight to the gram table: most positions that pass the prefilter
    // pass the whole filter too, so testing it as well would cost a second lookup for little, and the
    // digest pass has fetched their table entries ahead.
    const std::size_t firstBlock = from / blockPositions;
    const std::size_t endBlock = std::min(end / blockPositions, wholeBlocks_);
    constexpr std::size_t chunkBlocks = 64;
    std::uint64_t chunkMasks[chunkBlocks];
    for (std::size_t first = firstBlock; first < endBlock; first += chunkBlocks) {
        const std::size_t count = std::min(chunkBlocks, endBlock - first);
        const std::size_t base = first * blockPositions;
        const std::size_t given =
            first - firstBlock < blocks ? std::min(count, blocks - (first - firstBlock)) : 0;
        if (given > 0) std::copy_n(masks + (first - firstBlock), given, chunkMasks); // masks may be none
        if (given < count)
            filterBlocks(p + base + given * blockPositions, count - given, t.filter.data(), t.filterShift,
                         chunkMasks + given);
        for (std::size_t b = 0; b < count; ++b) {
            for (std::uint64_t mask = chunkMasks[b]; mask != 0; mask &= mask - 1)
                candidate(base + b * blockPositions + static_cast<std::size_t>(std::countr_zero(mask)));
        }
    }
    // Past the whole blocks, the last positions one at a time.
    const gramfilter::View filter{t.filter.data(), t.filterShift};
    for (std::size_t i = std::max(from, endBlock * blockPositions); i < end && i + gramLength <= n; ++i)
        if (gramfilter::passes(filter, loadGram(p + i))) candidate(i);
    saveRuns();
}

void AhoCorasick::Search::searchBlocks(std::size_t endBlock, std::span<const std::uint64_t> prefilterMasks) {
    endBlock = std::min(endBlock, wholeBlocks_);
    const std::size_t firstBlock = nextPosition_ / blockPositions;
    if (endBlock <= firstBlock) return;
    const std::size_t blocks = std::min(prefilterMasks.size(), endBlock - firstBlock);
    searchPositions(endBlock * blockPositions, prefilterMasks.data(), blocks);
}

void AhoCorasick::Search::finish() {
    searchPositions(buffer_.size(), nullptr, 0);
}

std::vector<AhoCorasick::KeywordId> AhoCorasick::matchedKeywordIDs(ByteView buffer) const {
    Hits hits;
    find(buffer, hits);
    std::vector<KeywordId> ids;
    ids.reserve(hits.all().size());
    for (const auto& hit : hits.all())
        ids.push_back(hit.keyword);
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::size_t AhoCorasick::memoryBytes() const {
    const Tables& t = *tables_;
    return sizeof(Tables) + t.nodes.capacity() * sizeof(Node) + t.ends.capacity() * sizeof(End) +
           t.tails.capacity() * sizeof(Tail) + t.pool.capacity() +
           t.slotBegin.capacity() * sizeof(std::uint32_t) + t.slotIds.capacity() * sizeof(KeywordId) +
           t.grams.capacity() * sizeof(GramEntry) +
           (t.filter.capacity() + t.prefilter.capacity()) * sizeof(std::uint32_t) +
           t.emptyIds.capacity() * sizeof(KeywordId);
}

} // namespace avcore
