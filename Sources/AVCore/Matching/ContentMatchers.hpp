// The pattern matcher and the logical matcher of one definitions version built over one shared anchor
// index, so that one automaton pass over a file's content serves both:
//
//     AhoCorasick::Hits anchors;                          // scratch, reusable by one thread
//     matchers.findAnchors(data, anchors);                // the one pass
//     auto name = matchers.patterns.scan(data, anchors);
//     auto other = matchers.logicals.scan(data, anchors);
#pragma once

#include "AVCore/Matching/LogicalMatcher.hpp"
#include "AVCore/Matching/PatternMatcher.hpp"

#include <cstdint>
#include <vector>

namespace avcore {

struct ContentMatchers {
    PatternMatcher patterns;
    LogicalMatcher logicals;

    // The pass over the part of data both matchers examine.
    void findAnchors(ByteView data, AhoCorasick::Hits& anchors) const {
        patterns.anchorIndex().find(patterns.scanPrefix(data), anchors);
    }

    static ContentMatchers build(std::vector<PatternSignature> patterns,
                                 std::vector<LogicalSignature> logicals, std::int64_t maxScanBytes);
};

} // namespace avcore
