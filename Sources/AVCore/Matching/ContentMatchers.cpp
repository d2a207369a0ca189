/*
 * Builds both matchers over one index and one scan limit, so that a single pass has the prefix and
 * automaton both expect.
 */
#include "AVCore/Matching/ContentMatchers.hpp"

#include <memory>

namespace avcore {

ContentMatchers ContentMatchers::build(std::vector<PatternSignature> patterns,
                                       std::vector<LogicalSignature> logicals, std::int64_t maxScanBytes) {
    auto patternList = std::make_shared<const std::vector<PatternSignature>>(std::move(patterns));
    auto logicalList = std::make_shared<const std::vector<LogicalSignature>>(std::move(logicals));
    // Must come before the moves below, which leave patternList and logicalList null.
    auto index = std::make_shared<const AnchorIndex>(*patternList, *logicalList);
    return ContentMatchers{PatternMatcher(std::move(patternList), index, maxScanBytes),
                           LogicalMatcher(std::move(logicalList), index, maxScanBytes)};
}

} // namespace avcore
