/*
 * Reads pattern text line by line into signatures and tallies the outcome. The byte overload
 * checks the encoding and passes on to the text overload, where the first four colon-separated
 * fields of a line go to PatternSignature::make.
 */
#include "AVCore/Signatures/PatternSignatureDB.hpp"

#include "AVCore/Util/Text.hpp"

namespace avcore::PatternSignatureDB {

PatternParseResult parse(std::string_view text) {
    PatternParseResult result;
    text::forEachLine(text, [&](std::string_view line) {
        line = text::trimBlanks(line);
        if (line.empty() || line.front() == '#') return;
        const auto fields = text::split(line, ':');
        // Fields after the fourth are allowed but not read.
        if (fields.size() < 4) {
            ++result.stats.skipped;
            return;
        }
        const std::int64_t target = text::parseInt64OrZero(fields[1]);
        auto signature = PatternSignature::make(std::string(fields[0]), target, fields[2], fields[3],
                                                PatternSignature::minAnchorLength);
        if (!signature) {
            ++result.stats.skipped;
            return;
        }
        result.signatures.push_back(std::move(*signature));
        // Raised together with the push, so parsed equals the number of signatures.
        ++result.stats.parsed;
    });
    return result;
}

PatternParseResult parse(ByteView data) {
    const auto text = asText(data);
    if (!text::isValidUtf8(text)) return {};
    return parse(text);
}

} // namespace avcore::PatternSignatureDB
