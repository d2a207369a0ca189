// Logical signature lines (ldb, ldu): "name;Target:n,...;expression;subsig0;subsig1;...": a threat
// present when the expression over the sub-signatures that occur in a file holds.
#pragma once

#include "AVCore/Signatures/LogicalExpression.hpp"
#include "AVCore/Signatures/PatternSignature.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace avcore {

class LogicalSignature {
public:
    // The signature of one line, or nothing when the line is outside the supported subset: a regular
    // expression or modified sub-signature, a body that does not parse or has no 4-byte literal run, an
    // expression that does not parse or names a sub-signature the line does not have.
    static std::optional<LogicalSignature> parse(std::string_view line);

    // A signature from its parts; nothing when the expression names an index outside subPatterns.
    static std::optional<LogicalSignature> make(std::string name, std::int64_t targetType,
                                                LogicalExpr expression,
                                                std::vector<PatternSignature> subPatterns);

    const std::string& name() const { return name_; }
    std::int64_t targetType() const { return targetType_; }
    const LogicalExpr& expression() const { return expression_; }
    // Index i of the expression is element i.
    const std::vector<PatternSignature>& subPatterns() const { return subPatterns_; }

    bool operator==(const LogicalSignature&) const = default;

private:
    LogicalSignature(std::string name, std::int64_t targetType, LogicalExpr expression,
                     std::vector<PatternSignature> subPatterns)
        : name_(std::move(name))
        , targetType_(targetType)
        , expression_(std::move(expression))
        , subPatterns_(std::move(subPatterns)) {}

    std::string name_;
    std::int64_t targetType_ = 0;
    LogicalExpr expression_;
    std::vector<PatternSignature> subPatterns_;
};

} // namespace avcore
