// Byte-pattern signatures: the hexadecimal body grammar (literal bytes, wildcards, gaps, alternations),
// the compiled signature the matchers run, and the literal anchor they search for.
#pragma once

#include "AVCore/Util/Bytes.hpp"

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace avcore {

// One element of a parsed body.
class PatternToken {
public:
    enum class Kind : std::uint8_t { byte, any, gap, alternation };

    static PatternToken byte(std::uint8_t value);
    static PatternToken any();
    // Between min and max bytes of any value; no max means no upper bound.
    static PatternToken gap(std::int64_t min, std::optional<std::int64_t> max);
    // Any one of the sequences; they may differ in length and may be empty.
    static PatternToken alternation(std::vector<Bytes> alternatives);

    Kind kind() const { return kind_; }
    std::uint8_t value() const { return value_; }
    std::int64_t gapMin() const { return min_; }
    std::optional<std::int64_t> gapMax() const { return max_; }
    const std::vector<Bytes>& alternatives() const { return alternatives_; }

    bool operator==(const PatternToken&) const = default;

private:
    Kind kind_ = Kind::any;
    std::uint8_t value_ = 0;
    std::int64_t min_ = 0;
    std::optional<std::int64_t> max_;
    std::vector<Bytes> alternatives_;
};

// The ClamAV target numbers the system knows.
class TargetType {
public:
    enum Value : std::int64_t { any = 0, pe = 1, elf = 6, machO = 9 };

    constexpr TargetType(Value value)
        : value_(value) {}
    constexpr operator Value() const { return value_; }

    // Nothing for a number that is not one of the four.
    static std::optional<TargetType> fromRawValue(std::int64_t raw);
    constexpr std::int64_t rawValue() const { return value_; }

private:
    Value value_;
};

struct PatternParseStats {
    std::int64_t parsed = 0;
    std::int64_t skipped = 0;

    bool operator==(const PatternParseStats&) const = default;
};

namespace HexPattern {

// The tokens of a body, or nothing when the body is outside the supported syntax.
std::optional<std::vector<PatternToken>> parse(std::string_view body);

// The longest run of consecutive byte tokens (the first of equally long runs); nothing without one.
std::optional<Bytes> longestLiteralRun(std::span<const PatternToken> tokens);

// The byte tokens before the first other token; nothing when fewer than 2.
std::optional<Bytes> leadingLiteralRun(std::span<const PatternToken> tokens);

} // namespace HexPattern

// One step of a compiled body: consecutive byte tokens become one literal run and consecutive any-byte
// tokens one wildcard run, so matching compares runs while still counting one budget step per token.
struct PatternStep {
    enum class Kind : std::uint8_t { literal, any, gap, alternation };

    Kind kind = Kind::literal;
    std::uint32_t length = 0; // literal and any: tokens in the run; alternation: number of alternatives
    std::uint32_t data =
        0; // literal: offset of its bytes in the pool; gap, alternation: offset of its operands

    bool operator==(const PatternStep&) const = default;
};

// A gap's bounds as stored in the pool: min, max and whether max applies (17 bytes).
struct PatternGap {
    std::int64_t min = 0;
    std::int64_t max = 0;
    bool bounded = false;

    static PatternGap read(const std::uint8_t* operands) {
        PatternGap gap;
        std::memcpy(&gap.min, operands, sizeof gap.min);
        std::memcpy(&gap.max, operands + 8, sizeof gap.max);
        gap.bounded = operands[16] != 0;
        return gap;
    }
};

// A compiled body: its steps and the pool their operands live in. An alternation's operands are, per
// alternative, a 32-bit length and the bytes.
struct PatternProgram {
    std::vector<PatternStep> steps;
    Bytes pool;

    // Nothing when the operands would not fit 32-bit offsets.
    static std::optional<PatternProgram> compile(std::span<const PatternToken> tokens);
    std::vector<PatternToken> tokens() const;

    bool operator==(const PatternProgram&) const = default;
};

// One compiled byte-pattern signature. Its body is held compactly (runs and one byte pool), its anchor
// is the longest literal run (at least the minimum given when it was built) and its leading literal the
// literal run it starts with, when that run holds at least 2 bytes.
class PatternSignature {
public:
    static constexpr std::size_t minAnchorLength = 4;

    // A signature from the fields of a pattern line. Nothing when the body does not parse or its longest
    // literal run is missing or shorter than minAnchor. The offset "*" or empty, and every text that is
    // not a plain decimal integer, give no absolute offset (the signature then matches anywhere).
    static std::optional<PatternSignature> make(std::string name, std::int64_t targetType,
                                                std::string_view offset, std::string_view hexBody,
                                                std::size_t minAnchor = minAnchorLength);

    // A signature from tokens already parsed; the anchor and leading literal are derived as above.
    static std::optional<PatternSignature> fromTokens(std::string name, std::int64_t targetType,
                                                      std::optional<std::int64_t> absoluteOffset,
                                                      std::span<const PatternToken> tokens,
                                                      std::size_t minAnchor = minAnchorLength);

    const std::string& name() const { return name_; }
    std::int64_t targetType() const { return targetType_; }
    std::optional<std::int64_t> absoluteOffset() const { return absoluteOffset_; }
    std::vector<PatternToken> tokens() const { return program_.tokens(); }
    ByteView anchor() const;
    std::optional<ByteView> leadingLiteral() const;

    // The compiled body and the step holding the anchor.
    const PatternProgram& program() const { return program_; }
    std::size_t anchorStep() const { return anchorStep_; }

    bool operator==(const PatternSignature&) const = default;

private:
    PatternSignature() = default;
    static std::optional<PatternSignature> fromProgram(std::string name, std::int64_t targetType,
                                                       std::optional<std::int64_t> absoluteOffset,
                                                       PatternProgram program, std::size_t minAnchor);

    std::string name_;
    std::int64_t targetType_ = 0;
    std::optional<std::int64_t> absoluteOffset_;
    PatternProgram program_;
    std::uint32_t anchorStep_ = 0;
};

} // namespace avcore
