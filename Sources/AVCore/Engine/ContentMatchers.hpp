// The pattern matcher and the logical matcher of one definitions version built over one shared anchor
// index, so that one automaton pass over a file's content serves both:
//
//     AhoCorasick::Hits hits;                       // per thread, reusable
//     auto name = matchers.patterns.scan(data, hits); // makes the pass
//     auto other = matchers.logicals.scan(data, hits); // reuses it
#pragma once

#include "AVCore/Engine/LogicalMatcher.hpp"
#include "AVCore/Engine/PatternMatcher.hpp"

#include <cstdint>
#include <vector>

namespace avcore {

struct ContentMatchers {
    PatternMatcher patterns;
    LogicalMatcher logicals;

    static ContentMatchers build(std::vector<PatternSignature> patterns,
                                 std::vector<LogicalSignature> logicals, std::int64_t maxScanBytes);
};

} // namespace avcore
