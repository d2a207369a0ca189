#include "AVCore/Matching/PatternVerifier.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace avcore::PatternVerifier {

namespace {

// A gap or an alternation with choices left: the step, the position at its near side, and the last skip
// tried (gap) or the pool offset of the next alternative with the number tried so far (alternation).
struct Choice {
    std::uint32_t step = 0;
    std::uint32_t tried = 0;
    std::uint64_t base = 0;
    std::uint64_t next = 0;
};

// The choice points of one match attempt; the first few live inline.
class ChoiceStack {
public:
    bool empty() const { return size_ == 0; }
    Choice& back() { return at(size_ - 1); }
    void pop() { --size_; }
    void push(const Choice& choice) {
        if (size_ >= inline_.size()) {
            if (spill_.size() < size_ - inline_.size() + 1) spill_.resize(size_ - inline_.size() + 1);
        }
        ++size_;
        back() = choice;
    }

private:
    Choice& at(std::size_t i) { return i < inline_.size() ? inline_[i] : spill_[i - inline_.size()]; }

    std::array<Choice, 16> inline_;
    std::vector<Choice> spill_;
    std::size_t size_ = 0;
};

// memcmp that accepts empty ranges at null pointers (an empty buffer or pool).
inline bool sameBytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t length) {
    return length == 0 || std::memcmp(a, b, length) == 0;
}

// Reads 32-bit alternative lengths and bounds out of a program's pool.
inline std::uint32_t readLength(const std::uint8_t* p) {
    std::uint32_t length;
    std::memcpy(&length, p, sizeof length);
    return length;
}

// Which way a match runs from its starting position: toward the end of the bytes, or toward their beginning.
enum class Direction { forward, backward };

// Opens a choice point at steps[index], a gap or an alternation whose near side is at pos, with room bytes
// beyond it in the match's direction. None is opened, so the attempt fails there, when the gap's least
// length does not fit or the alternation has no alternatives.
inline void openChoice(ChoiceStack& choices, const PatternStep& step, std::size_t index,
                       const std::uint8_t* pool, std::size_t pos, std::size_t room) {
    if (step.kind == PatternStep::Kind::gap) {
        const auto gap = PatternGap::read(pool + step.data);
        if (room < static_cast<std::uint64_t>(std::max<std::int64_t>(gap.min, 0))) return;
        choices.push(Choice{static_cast<std::uint32_t>(index), 0, pos, 0});
    } else if (step.length != 0) {
        choices.push(Choice{static_cast<std::uint32_t>(index), 0, pos, step.data});
    }
}

// Takes the next choice of the innermost choice point, exhausted ones failing in turn, and sets pos to the
// far side of the choice taken and k to where the match goes on: the step after the choice point when
// forward; backward, the steps before it remain ([first, k) with k the choice point). False when no choice
// is left. A gap tries its least length first, then one byte more at a time while the budget allows; an
// alternation tries its alternatives in order.
template <Direction direction>
bool resumeChoice(ChoiceStack& choices, const PatternProgram& program, ByteView bytes, std::size_t& k,
                  std::size_t& pos, std::int64_t& budget) {
    constexpr bool forward = direction == Direction::forward;
    const PatternStep* steps = program.steps.data();
    const std::uint8_t* pool = program.pool.data();
    const std::uint8_t* b = bytes.data();
    while (!choices.empty()) {
        Choice& choice = choices.back();
        const PatternStep& step = steps[choice.step];
        const std::size_t room = forward ? bytes.size() - choice.base : choice.base;
        if (step.kind == PatternStep::Kind::gap) {
            const auto gap = PatternGap::read(pool + step.data);
            std::uint64_t skip;
            if (choice.tried == 0) {
                skip = static_cast<std::uint64_t>(std::max<std::int64_t>(gap.min, 0));
                choice.tried = 1;
            } else {
                if (budget < 1) {
                    choices.pop();
                    continue;
                }
                skip = choice.next + 1;
            }
            const bool beyondMax = gap.bounded && (gap.max < 0 || skip > static_cast<std::uint64_t>(gap.max));
            if (beyondMax || skip > room) {
                choices.pop();
                continue;
            }
            choice.next = skip;
            if (budget < 1) continue; // the attempt fails before its first step
            pos = forward ? choice.base + skip : choice.base - skip;
        } else {
            bool found = false;
            while (choice.tried < step.length) {
                const std::uint32_t length = readLength(pool + choice.next);
                const std::uint8_t* alternative = pool + choice.next + sizeof length;
                choice.next += sizeof length + length;
                ++choice.tried;
                if (length <= room &&
                    sameBytes(forward ? b + choice.base : b + choice.base - length, alternative, length)) {
                    pos = forward ? choice.base + length : choice.base - length;
                    found = true;
                    break;
                }
                // An alternative that does not apply costs a step too, so that no number of them can make a
                // search run unbounded.
                if (--budget < 1) break;
            }
            if (!found) {
                choices.pop();
                continue;
            }
            if (budget < 1) continue;
        }
        k = forward ? choice.step + 1u : choice.step;
        return true;
    }
    return false;
}

// Matches the steps [first, end) of a program forward from pos: every step must fit before the end of the
// bytes, trailing bytes are allowed. Counts the budget token by token as the token-wise definition does:
// one step before each token and one at the end, a literal or any-byte token failing once the budget is
// below 1, a gap or alternation trying its next choice only while the budget allows; besides, every
// alternative that does not apply costs one step, which bounds alternations of any size.
bool matchForward(const PatternProgram& program, std::size_t first, std::size_t end, ByteView bytes,
                  std::size_t pos, std::int64_t& budget) {
    if (budget < 1) return false;
    const PatternStep* steps = program.steps.data();
    const std::uint8_t* pool = program.pool.data();
    const std::uint8_t* b = bytes.data();
    const std::size_t n = bytes.size();
    if (pos > n) {
        --budget;
        return first == end;
    }
    ChoiceStack choices;
    std::size_t k = first;
    for (;;) {
        // Advance through steps until the end (success), a failure, or a choice point.
        for (;;) {
            --budget;
            if (k == end) return true;
            const PatternStep& step = steps[k];
            const std::size_t available = n - pos;
            const std::size_t length = step.length;
            if (step.kind == PatternStep::Kind::literal) {
                const std::uint8_t* literal = pool + step.data;
                const std::size_t compared = std::min(length, available);
                std::size_t same = compared;
                if (!sameBytes(b + pos, literal, compared)) {
                    same = 0;
                    while (b[pos + same] == literal[same])
                        ++same;
                }
                if (same < length) {
                    budget -= static_cast<std::int64_t>(same);
                    break;
                }
            } else if (step.kind == PatternStep::Kind::any) {
                if (available < length) {
                    budget -= static_cast<std::int64_t>(available);
                    break;
                }
            } else {
                openChoice(choices, step, k, pool, pos, available);
                break;
            }
            // A literal or any-byte run that fits: one step per token.
            budget -= static_cast<std::int64_t>(length - 1);
            pos += length;
            if (budget < 1) break;
            ++k;
        }
        // Take the next choice of the innermost choice point; exhausted ones fail in turn.
        if (!resumeChoice<Direction::forward>(choices, program, bytes, k, pos, budget)) return false;
    }
}

// Matches the steps [first, end) backward so that the last one ends exactly at pos and the first starts
// at or after the beginning of the bytes. Counts one budget step per token and one at the end.
bool matchBackward(const PatternProgram& program, std::size_t first, std::size_t end, ByteView bytes,
                   std::size_t pos, std::int64_t& budget) {
    if (budget < 1) return false;
    const PatternStep* steps = program.steps.data();
    const std::uint8_t* pool = program.pool.data();
    const std::uint8_t* b = bytes.data();
    ChoiceStack choices;
    std::size_t k = end; // steps [first, k) remain, matched right to left
    for (;;) {
        for (;;) {
            --budget;
            if (k == first) return true;
            const PatternStep& step = steps[k - 1];
            if (step.kind == PatternStep::Kind::literal || step.kind == PatternStep::Kind::any) {
                const std::size_t length = step.length;
                if (pos < length) break;
                if (step.kind == PatternStep::Kind::literal &&
                    !sameBytes(b + pos - length, pool + step.data, length))
                    break;
                budget -= static_cast<std::int64_t>(length - 1);
                pos -= length;
                if (budget < 1) break;
                --k;
            } else {
                openChoice(choices, step, k - 1, pool, pos, pos);
                break;
            }
        }
        if (!resumeChoice<Direction::backward>(choices, program, bytes, k, pos, budget)) return false;
    }
}

// The signature with its anchor at position: the steps after the anchor forward from its end, the steps
// before it backward from its start.
bool matchAroundAnchor(const PatternSignature& signature, ByteView bytes, std::size_t position,
                       std::int64_t& budget) {
    const auto& program = signature.program();
    const std::size_t anchorStep = signature.anchorStep();
    const std::size_t anchorLength = program.steps[anchorStep].length;
    if (!matchForward(program, anchorStep + 1, program.steps.size(), bytes, position + anchorLength, budget))
        return false;
    if (anchorStep == 0) return true;
    return matchBackward(program, 0, anchorStep, bytes, position, budget);
}

} // namespace

Occurrences::Iterator::Iterator(ByteView needle, ByteView haystack, std::size_t from)
    : needle_(needle)
    , haystack_(haystack) {
    if (const auto first = nextOccurrence(needle, haystack, from)) {
        position_ = *first;
        done_ = false;
    }
}

Occurrences::Iterator& Occurrences::Iterator::operator++() {
    if (const auto next = nextOccurrence(needle_, haystack_, position_ + 1)) {
        position_ = *next;
    } else {
        done_ = true;
    }
    return *this;
}

Occurrences occurrences(ByteView needle, ByteView haystack) {
    return Occurrences(needle, haystack);
}

std::optional<std::size_t> nextOccurrence(ByteView needle, ByteView haystack, std::size_t from) {
    if (needle.empty() || from > haystack.size() || needle.size() > haystack.size() - from)
        return std::nullopt;
    const void* found =
        ::memmem(haystack.data() + from, haystack.size() - from, needle.data(), needle.size());
    if (!found) return std::nullopt;
    return static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - haystack.data());
}

bool matchFrom(std::span<const PatternToken> tokens, std::size_t index, ByteView bytes, std::int64_t position,
               std::int64_t& budget) {
    if (position < 0) return false;
    const auto program = PatternProgram::compile(tokens.subspan(std::min(index, tokens.size())));
    if (!program) return false;
    return matchForward(*program, 0, program->steps.size(), bytes, static_cast<std::uint64_t>(position),
                        budget);
}

bool matchesFrom(const PatternSignature& signature, ByteView bytes, std::size_t firstAnchor,
                 std::int64_t& budget) {
    const auto& program = signature.program();
    if (const auto offset = signature.absoluteOffset()) {
        if (*offset < 0 || static_cast<std::uint64_t>(*offset) > bytes.size()) return false;
        return matchForward(program, 0, program.steps.size(), bytes, static_cast<std::uint64_t>(*offset),
                            budget);
    }
    const ByteView anchor = signature.anchor();
    for (const std::size_t position : Occurrences(anchor, bytes, firstAnchor)) {
        if (matchAroundAnchor(signature, bytes, position, budget)) return true;
        if (budget < 1) return false;
    }
    return false;
}

bool matches(const PatternSignature& signature, ByteView bytes, std::int64_t budget) {
    return matchesFrom(signature, bytes, 0, budget);
}

} // namespace avcore::PatternVerifier
