/*
 * Reads one semicolon-separated line into a name, a target number, an expression and its
 * sub-patterns. parse checks the fields and compiles those from the fourth on with
 * PatternSignature::make, then hands the parts to make, which checks the expression's indices
 * against the sub-patterns. Either a whole signature comes out or nothing.
 */
#include "AVCore/Signatures/LogicalSignature.hpp"

#include "AVCore/Util/Text.hpp"

namespace avcore {

namespace {

// The number of the first "Target:n" item of the target description block; 0 without one.
std::int64_t parseTarget(std::string_view block) {
    for (const auto item : text::split(block, ',')) {
        const auto parts = text::split(item, ':');
        if (parts.size() != 2 || parts[0] != "Target" || parts[1].empty()) continue;
        if (const auto target = text::parseInt64(parts[1])) return *target;
    }
    return 0;
}

} // namespace

std::optional<LogicalSignature> LogicalSignature::parse(std::string_view line) {
    line = text::trimBlanks(line);
    if (line.empty() || line.front() == '#') return std::nullopt;
    const auto fields = text::split(line, ';');
    // Four fields mean at least one sub-signature; the check also keeps fields.size() - 3 below
    // from wrapping.
    if (fields.size() < 4) return std::nullopt;

    std::string name(fields[0]);
    const std::int64_t target = parseTarget(fields[1]);
    auto expression = LogicalExpressionParser::parse(fields[2]);
    if (!expression) return std::nullopt;

    std::vector<PatternSignature> subPatterns;
    subPatterns.reserve(fields.size() - 3);
    for (std::size_t i = 3; i < fields.size(); ++i) {
        const auto field = fields[i];
        // The whole line is refused instead of this field being skipped, since a skipped field
        // would shift the later ones away from their expression indices.
        if (field.starts_with('/') || field.find("::") != std::string_view::npos) return std::nullopt;
        auto sub = PatternSignature::make(name, target, "", field, PatternSignature::minAnchorLength);
        if (!sub) return std::nullopt;
        subPatterns.push_back(std::move(*sub));
    }
    return make(std::move(name), target, std::move(*expression), std::move(subPatterns));
}

std::optional<LogicalSignature> LogicalSignature::make(std::string name, std::int64_t targetType,
                                                       LogicalExpr expression,
                                                       std::vector<PatternSignature> subPatterns) {
    const auto count = static_cast<std::int64_t>(subPatterns.size());
    // With three sub-patterns the indices 0 to 2 pass and 3 is refused.
    for (const auto index : expression.referencedIndices())
        if (index < 0 || index >= count) return std::nullopt;
    return LogicalSignature(std::move(name), targetType, std::move(expression), std::move(subPatterns));
}

} // namespace avcore
