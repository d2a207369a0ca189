// Pattern lines and content: the text before the first NUL byte is read as pattern lines (and as one hex
// body), the rest is scanned. Beyond not crashing, checks that compiled bodies keep their tokens, that every
// signature has its 4-byte anchor, and that the matcher finds content that a signature for its type matches.

#include "AVCore/Matching/FileType.hpp"
#include "AVCore/Matching/PatternMatcher.hpp"
#include "AVCore/Matching/PatternVerifier.hpp"
#include "AVCore/Signatures/PatternSignatureDB.hpp"

#include <cstring>

using namespace avcore;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto* nul = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
    const std::size_t textSize = nul ? static_cast<std::size_t>(nul - data) : size;
    const ByteView text(data, textSize);
    const ByteView content = nul ? ByteView(nul + 1, size - textSize - 1) : ByteView();

    if (const auto tokens = HexPattern::parse(asText(text))) {
        if (const auto signature = PatternSignature::fromTokens("Body", 0, std::nullopt, *tokens, 1)) {
            if (signature->tokens() != *tokens) __builtin_trap();
            PatternVerifier::matches(*signature, content, 20'000);
        }
    }

    auto parsed = PatternSignatureDB::parse(text);
    for (const auto& signature : parsed.signatures) {
        if (signature.anchor().size() < PatternSignature::minAnchorLength) __builtin_trap();
        const auto rebuilt = PatternSignature::fromTokens(signature.name(), signature.targetType(),
                                                          signature.absoluteOffset(), signature.tokens());
        if (!rebuilt || !(*rebuilt == signature)) __builtin_trap();
    }
    const PatternMatcher matcher(parsed.signatures, 1 << 20);
    const bool found = matcher.scan(content).has_value();
    const FileType type = FileType::detect(content);
    for (const auto& signature : parsed.signatures) {
        if (!type.matches(signature.targetType())) continue;
        if (PatternVerifier::matches(signature, content, PatternVerifier::defaultBudget) && !found)
            __builtin_trap();
    }
    return 0;
}
