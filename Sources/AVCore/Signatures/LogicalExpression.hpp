// The Boolean expression of a logical signature over its sub-signature indices ("0&(1|2)"), and its
// parser. The tree is held flat, so evaluating, comparing and destroying it never recurse, and the
// parser refuses nesting deeper than a fixed bound, so no line can exhaust the stack.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace avcore {

class LogicalExpr {
public:
    enum class Kind : std::uint8_t {
        sub,   // true when its index matched
        allOf, // true when every element is true (an empty one is true)
        anyOf, // true when at least one element is true (an empty one is false)
    };

    static LogicalExpr sub(std::int64_t index);
    static LogicalExpr allOf(const std::vector<LogicalExpr>& elements);
    static LogicalExpr anyOf(const std::vector<LogicalExpr>& elements);

    Kind kind() const { return nodes_.front().kind; }
    // The index of a sub expression.
    std::int64_t index() const { return nodes_.front().value; }
    // The elements of an allOf or anyOf expression, in order (none for a sub expression).
    std::vector<LogicalExpr> elements() const;

    bool evaluate(const std::set<std::int64_t>& matched) const {
        return evaluate([&](std::int64_t index) { return matched.contains(index); });
    }

    // Evaluates with isMatched(index) answering for each index, left to right, stopping as soon as an
    // allOf meets a false element or an anyOf a true one.
    template <std::predicate<std::int64_t> IsMatched>
    bool evaluate(IsMatched&& isMatched) const;

    std::set<std::int64_t> referencedIndices() const;

    bool operator==(const LogicalExpr&) const = default;

private:
    // One node in preorder: a sub node holds its index, an allOf or anyOf node the number of its
    // elements; size is the number of nodes of its subtree, itself included.
    struct Node {
        Kind kind = Kind::sub;
        std::int64_t value = 0;
        std::uint32_t size = 1;

        bool operator==(const Node&) const = default;
    };

    LogicalExpr() = default;
    static LogicalExpr combine(Kind kind, const std::vector<LogicalExpr>& elements);

    std::vector<Node> nodes_;
};

namespace LogicalExpressionParser {

// Parentheses nested deeper than this make the expression invalid.
inline constexpr int maxDepth = 64;

// The expression over the characters "0123456789&|()", with "&" binding tighter than "|"; nothing for
// any other character, a missing factor or ")", an index beyond 64 bits, trailing text or nesting
// deeper than maxDepth.
std::optional<LogicalExpr> parse(std::string_view text);

} // namespace LogicalExpressionParser

template <std::predicate<std::int64_t> IsMatched>
bool LogicalExpr::evaluate(IsMatched&& isMatched) const {
    // Frames of the allOf and anyOf nodes being evaluated: the node, its elements still to visit and the
    // position of the next one.
    struct Frame {
        std::size_t node;
        std::int64_t remaining;
        std::size_t next;
    };
    std::vector<Frame> frames;
    std::size_t position = 0;
    bool result = false;
    for (;;) {
        // Descend to the first leaf or empty list from position.
        for (;;) {
            const Node& node = nodes_[position];
            if (node.kind == Kind::sub) {
                result = isMatched(node.value);
                break;
            }
            if (node.value == 0) {
                result = node.kind == Kind::allOf;
                break;
            }
            const std::size_t first = position + 1;
            frames.push_back(Frame{position, node.value - 1, first + nodes_[first].size});
            position = first;
        }
        // Climb until an element is left to visit.
        bool descend = false;
        while (!frames.empty()) {
            Frame& frame = frames.back();
            const Kind kind = nodes_[frame.node].kind;
            const bool decided = (kind == Kind::allOf && !result) || (kind == Kind::anyOf && result);
            if (decided || frame.remaining == 0) {
                frames.pop_back();
                continue;
            }
            --frame.remaining;
            position = frame.next;
            frame.next = position + nodes_[position].size;
            descend = true;
            break;
        }
        if (!descend) return result;
    }
}

} // namespace avcore
