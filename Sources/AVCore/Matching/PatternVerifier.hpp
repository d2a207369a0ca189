// Checks byte patterns against bytes under a step budget: one step per token visited, so no pattern,
// however many gaps and alternations it has, costs more than its budget. Backtracking keeps its choice
// points in a list of its own, never on the call stack.
#pragma once

#include "AVCore/Signatures/PatternSignature.hpp"
#include "AVCore/Util/Bytes.hpp"

#include <cstdint>
#include <iterator>
#include <optional>
#include <span>

namespace avcore::PatternVerifier {

inline constexpr std::int64_t defaultBudget = 200'000;

// The positions where a needle occurs in a haystack, ascending, overlapping ones included, found one at a
// time as the range is walked (nothing is collected up front). An empty needle, or one longer than the
// haystack, occurs nowhere.
class Occurrences {
public:
    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = std::size_t;
        using difference_type = std::ptrdiff_t;

        Iterator() = default;
        std::size_t operator*() const { return position_; }
        Iterator& operator++();
        void operator++(int) { ++*this; }
        bool operator==(std::default_sentinel_t) const { return done_; }

    private:
        friend class Occurrences;
        Iterator(ByteView needle, ByteView haystack, std::size_t from);
        ByteView needle_;
        ByteView haystack_;
        std::size_t position_ = 0;
        bool done_ = true;
    };

    Occurrences(ByteView needle, ByteView haystack, std::size_t from = 0)
        : needle_(needle)
        , haystack_(haystack)
        , from_(from) {}
    Iterator begin() const { return Iterator(needle_, haystack_, from_); }
    std::default_sentinel_t end() const { return {}; }

private:
    ByteView needle_;
    ByteView haystack_;
    std::size_t from_;
};

Occurrences occurrences(ByteView needle, ByteView haystack);

// The first occurrence of needle at or after from.
std::optional<std::size_t> nextOccurrence(ByteView needle, ByteView haystack, std::size_t from);

// True when the tokens from index on match at position (trailing bytes allowed). Each token visited, and
// the end, takes one step off budget, which the caller shares across calls; with budget below 1 the
// result is false. A negative position never matches.
bool matchFrom(std::span<const PatternToken> tokens, std::size_t index, ByteView bytes, std::int64_t position,
               std::int64_t& budget);

// True when the signature matches the bytes, all its start positions sharing one budget: at its absolute
// offset when it has one (never when that is negative or beyond the bytes), otherwise wherever its anchor
// occurs with the rest of the pattern around it.
bool matches(const PatternSignature& signature, ByteView bytes, std::int64_t budget);

// matches() for a signature whose anchor is known to occur first at firstAnchor (a floating signature),
// or that has an absolute offset (firstAnchor is then not used).
bool matchesFrom(const PatternSignature& signature, ByteView bytes, std::size_t firstAnchor,
                 std::int64_t& budget);

} // namespace avcore::PatternVerifier
