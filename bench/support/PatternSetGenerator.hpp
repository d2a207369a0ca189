// Deterministic full-scale signature sets for benchmarks: pattern lines (ndb) and logical lines (ldb)
// shaped like real definitions (literal runs of realistic lengths drawn from random bytes, text, UTF-16
// text and machine code; "??" and half-byte wildcards, bounded and unbounded gaps, alternations; some
// absolute offsets and offsets relative to the entry point or the end; targets 0, 1, 6 and 9), and, for
// any such line, a small buffer the signature matches. Every literal run carries random bytes, and the
// runs a body may be anchored on carry 64 random bits, so that no real file and no other sample matches.
#pragma once

#include "AVCore/Util/Bytes.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace avcore::bench {

// count ".ndb" lines "name:target:offset:body", the same for the same seed.
std::vector<std::string> generatePatternLines(std::size_t count, std::uint64_t seed);

// count ".ldb" lines "name;Engine:51-255,Target:n;expression;sub0;sub1;...", the same for the same seed.
std::vector<std::string> generateLogicalLines(std::size_t count, std::uint64_t seed);

// A buffer that the signature of the line (ndb or ldb, as generated above) matches: the header of its
// target's file type, then the body (at its absolute offset when it has one) with wildcards, gaps and
// alternations filled from seed. Empty for a line that is not a supported signature.
Bytes sampleFor(std::string_view line, std::uint64_t seed);

} // namespace avcore::bench
