// Pattern signature lines (ndb, ndu): "name:target:offset:hexbody[:levels...]", read whole texts at a
// time with a count of the lines kept and dropped.
#pragma once

#include "AVCore/Signatures/PatternSignature.hpp"

#include <string_view>
#include <vector>

namespace avcore {

struct PatternParseResult {
    std::vector<PatternSignature> signatures; // in line order
    PatternParseStats stats;
};

namespace PatternSignatureDB {

// Every line that builds a signature; empty lines and "#" comments count nowhere, every other line that
// does not build one counts as skipped. Never fails.
PatternParseResult parse(std::string_view text);

// The same over raw bytes; bytes that are not valid UTF-8 give no signatures and zero counts.
PatternParseResult parse(ByteView data);

} // namespace PatternSignatureDB
} // namespace avcore
