/*
 * Builds logical expressions as flat preorder node lists and parses them from text. The parser is
 * a recursive descent: expression splits on "|", term on "&", and factor reads a number or a
 * parenthesised expression, all sharing one read position. Each level returns a finished
 * LogicalExpr, and a list of several parts is copied into a new one through combine. A failure at
 * any level passes up as an empty result.
 */
#include "AVCore/Signatures/LogicalExpression.hpp"

#include <limits>
#include <stdexcept>

namespace avcore {

LogicalExpr LogicalExpr::sub(std::int64_t index) {
    LogicalExpr expr;
    expr.nodes_.push_back(Node{Kind::sub, index, 1});
    return expr;
}

LogicalExpr LogicalExpr::allOf(const std::vector<LogicalExpr>& elements) {
    return combine(Kind::allOf, elements);
}

LogicalExpr LogicalExpr::anyOf(const std::vector<LogicalExpr>& elements) {
    return combine(Kind::anyOf, elements);
}

// For "0&(1|2)" the nodes are an allOf with value 2 and size 5, sub 0, an anyOf with value 2 and
// size 3, then subs 1 and 2.
LogicalExpr LogicalExpr::combine(Kind kind, const std::vector<LogicalExpr>& elements) {
    std::size_t total = 1;
    for (const auto& element : elements)
        total += element.nodes_.size();
    // Node sizes are 32 bits wide; a larger total would be cut by the cast below, and walks that
    // skip by size would land on the wrong node.
    if (total > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("logical expression too large");
    LogicalExpr expr;
    expr.nodes_.reserve(total);
    expr.nodes_.push_back(
        Node{kind, static_cast<std::int64_t>(elements.size()), static_cast<std::uint32_t>(total)});
    for (const auto& element : elements)
        expr.nodes_.insert(expr.nodes_.end(), element.nodes_.begin(), element.nodes_.end());
    return expr;
}

std::vector<LogicalExpr> LogicalExpr::elements() const {
    std::vector<LogicalExpr> elements;
    if (kind() == Kind::sub) return elements;
    std::size_t position = 1;
    for (std::int64_t i = 0; i < nodes_.front().value; ++i) {
        // An element's first node holds the size of its subtree, so adding it reaches the next
        // sibling: in "0&(1|2)" the elements start at positions 1 and 2.
        const std::size_t size = nodes_[position].size;
        LogicalExpr element;
        element.nodes_.assign(nodes_.begin() + static_cast<std::ptrdiff_t>(position),
                              nodes_.begin() + static_cast<std::ptrdiff_t>(position + size));
        elements.push_back(std::move(element));
        position += size;
    }
    return elements;
}

std::set<std::int64_t> LogicalExpr::referencedIndices() const {
    std::set<std::int64_t> indices;
    for (const auto& node : nodes_)
        if (node.kind == Kind::sub) indices.insert(node.value);
    return indices;
}

namespace LogicalExpressionParser {

namespace {

// Recursive descent over one expression text; depth counts the open parentheses.
class Parser {
public:
    explicit Parser(std::string_view text)
        : text_(text) {}

    std::optional<LogicalExpr> parseAll() {
        auto expr = expression(0);
        // A valid prefix is not enough: "1)" stops at position 1 of 2 and is refused.
        if (!expr || position_ != text_.size()) return std::nullopt;
        return expr;
    }

private:
    std::optional<LogicalExpr> expression(int depth) {
        return list(depth, '|', LogicalExpr::Kind::anyOf, [this](int d) { return term(d); });
    }

    std::optional<LogicalExpr> term(int depth) {
        return list(depth, '&', LogicalExpr::Kind::allOf, [this](int d) { return factor(d); });
    }

    // One or more parts joined by the operator, as one flat list; a single part stands for itself.
    template <typename Part>
    std::optional<LogicalExpr> list(int depth, char op, LogicalExpr::Kind kind, Part&& part) {
        std::vector<LogicalExpr> parts;
        auto first = part(depth);
        if (!first) return std::nullopt;
        parts.push_back(std::move(*first));
        while (peek() == op) {
            ++position_;
            auto next = part(depth);
            if (!next) return std::nullopt;
            parts.push_back(std::move(*next));
        }
        // Passing a lone part through makes "(5)" equal to "5", with no one-element list around
        // it.
        if (parts.size() == 1) return std::move(parts.front());
        return kind == LogicalExpr::Kind::allOf ? LogicalExpr::allOf(parts) : LogicalExpr::anyOf(parts);
    }

    std::optional<LogicalExpr> factor(int depth) {
        const char c = peek();
        if (c == '(') {
            // Depth starts at 0, so 64 nested parentheses pass and the 65th fails before recursing
            // further.
            if (depth >= maxDepth) return std::nullopt;
            ++position_;
            auto inner = expression(depth + 1);
            if (!inner || peek() != ')') return std::nullopt;
            ++position_;
            return inner;
        }
        if (c < '0' || c > '9') return std::nullopt;
        std::int64_t value = 0;
        while (peek() >= '0' && peek() <= '9') {
            const int digit = peek() - '0';
            // Tested before multiplying, since signed overflow is undefined. At 922337203685477580
            // a digit of 7 still fits and gives the maximum, while 8 is refused.
            if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return std::nullopt;
            value = value * 10 + digit;
            ++position_;
        }
        return LogicalExpr::sub(value);
    }

    // The null character returned at the end matches no operator, digit or parenthesis, so callers
    // need no separate end check.
    char peek() const { return position_ < text_.size() ? text_[position_] : '\0'; }

    std::string_view text_;
    std::size_t position_ = 0;
};

} // namespace

std::optional<LogicalExpr> parse(std::string_view text) {
    for (char c : text) {
        const bool allowed = (c >= '0' && c <= '9') || c == '&' || c == '|' || c == '(' || c == ')';
        if (!allowed) return std::nullopt;
    }
    return Parser(text).parseAll();
}

} // namespace LogicalExpressionParser
} // namespace avcore
