// Logical lines and content: the text before the first NUL byte is read as logical signature lines (and as
// one expression), the rest is scanned with the logical matcher, alone and over a shared anchor pass.
// Checks that both agree, and that content whose sub-signatures satisfy an expression is found.

#include "AVCore/Matching/ContentMatchers.hpp"
#include "AVCore/Matching/FileType.hpp"
#include "AVCore/Matching/PatternVerifier.hpp"
#include "AVCore/Util/Text.hpp"

#include <cstring>

using namespace avcore;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto* nul = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
    const std::size_t textSize = nul ? static_cast<std::size_t>(nul - data) : size;
    const std::string_view text(reinterpret_cast<const char*>(data), textSize);
    const ByteView content = nul ? ByteView(nul + 1, size - textSize - 1) : ByteView();

    if (const auto expression = LogicalExpressionParser::parse(text)) {
        expression->evaluate([](std::int64_t index) { return index % 2 == 0; });
        (void)expression->referencedIndices();
    }

    std::vector<LogicalSignature> signatures;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = std::min(text.find('\n', start), text.size());
        if (auto signature = LogicalSignature::parse(text.substr(start, end - start)))
            signatures.push_back(std::move(*signature));
        start = end + 1;
    }

    const LogicalMatcher alone(signatures, 1 << 20);
    const auto shared = ContentMatchers::build({}, signatures, 1 << 20);
    AhoCorasick::Hits anchors;
    shared.findAnchors(content, anchors);
    const auto name = alone.scan(content);
    if (name != shared.logicals.scan(content, anchors)) __builtin_trap();

    const FileType type = FileType::detect(content);
    for (const auto& signature : signatures) {
        if (!type.matches(signature.targetType())) continue;
        const auto& subs = signature.subPatterns();
        const bool holds = signature.expression().evaluate([&](std::int64_t index) {
            return PatternVerifier::matches(subs[static_cast<std::size_t>(index)], content,
                                            PatternVerifier::defaultBudget);
        });
        if (holds && !name) __builtin_trap();
    }
    return 0;
}
