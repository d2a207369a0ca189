// Keywords and content: the first byte gives how many keywords follow (up to 24), each as one length byte
// (up to 63) and its bytes; the rest is the content. Checks that the keyword automaton reports exactly the
// keywords that occur, each at the start of its leftmost occurrence, whether it searches the content in one
// call or in steps with the masks of a reading pass.

#include "AVCore/Matching/AhoCorasick.hpp"
#include "AVCore/Util/GramFilter.hpp"

#include <algorithm>
#include <map>
#include <vector>

using namespace avcore;

namespace {

std::map<AhoCorasick::KeywordId, std::uint64_t> startsOf(const AhoCorasick::Hits& hits) {
    std::map<AhoCorasick::KeywordId, std::uint64_t> starts;
    for (const auto& hit : hits.all())
        if (!starts.emplace(hit.keyword, hit.start).second) __builtin_trap(); // reported twice
    return starts;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::size_t at = 1;
    std::vector<Bytes> keywords;
    for (std::size_t k = 0; k < data[0] % 25u && at < size; ++k) {
        const std::size_t declared = data[at++] % 64u;
        const std::size_t length = std::min(declared, size - at);
        keywords.emplace_back(data + at, data + at + length);
        at += length;
    }
    const ByteView content(data + at, size - at);
    const AhoCorasick automaton(keywords);

    std::map<AhoCorasick::KeywordId, std::uint64_t> expected;
    for (std::size_t id = 0; id < keywords.size(); ++id) {
        const auto& keyword = keywords[id];
        if (keyword.empty()) {
            if (!content.empty()) expected[static_cast<AhoCorasick::KeywordId>(id)] = 0;
            continue;
        }
        const auto found = std::search(content.begin(), content.end(), keyword.begin(), keyword.end());
        if (found != content.end())
            expected[static_cast<AhoCorasick::KeywordId>(id)] =
                static_cast<std::uint64_t>(found - content.begin());
    }

    AhoCorasick::Hits hits;
    automaton.find(content, hits);
    if (startsOf(hits) != expected) __builtin_trap();

    // In steps of one block, with the prefilter's masks as a reading pass makes them.
    const auto filter = automaton.prefilter();
    const std::size_t blocks = gramfilter::wholeBlocks(content.size());
    std::vector<std::uint64_t> masks(blocks, 0);
    if (filter.words != nullptr)
        for (std::size_t b = 0; b < blocks; ++b)
            masks[b] = gramfilter::blockMask(content.data() + b * gramfilter::blockPositions, filter);
    AhoCorasick::Search search(automaton, content, hits);
    for (std::size_t end = 1; end <= blocks; ++end)
        search.searchBlocks(end, std::span(masks).subspan(end - 1, 1));
    search.finish();
    if (startsOf(hits) != expected) __builtin_trap();
    return 0;
}
