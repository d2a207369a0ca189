/*
 * Compiles hexadecimal pattern bodies into steps plus a byte pool, and turns them back into
 * tokens. readBody walks the text once and calls a sink for each token: TokenSink collects
 * PatternTokens, while PatternBuilder merges neighbours into runs and writes operands to the pool.
 * PatternSignature::make feeds text straight to the builder, fromTokens goes through
 * PatternProgram::compile, and both end in fromProgram, which picks the anchor. The operand layout
 * PatternBuilder writes must stay the one that PatternProgram::tokens and PatternGap::read expect.
 */
#include "AVCore/Signatures/PatternSignature.hpp"

#include "AVCore/Util/Text.hpp"

#include <cstring>
#include <limits>

namespace avcore {

PatternToken PatternToken::byte(std::uint8_t value) {
    PatternToken token;
    token.kind_ = Kind::byte;
    token.value_ = value;
    return token;
}

PatternToken PatternToken::any() {
    // The default kind is any, so a default-constructed token already is the wildcard.
    return PatternToken();
}

PatternToken PatternToken::gap(std::int64_t min, std::optional<std::int64_t> max) {
    PatternToken token;
    token.kind_ = Kind::gap;
    token.min_ = min;
    token.max_ = max;
    return token;
}

PatternToken PatternToken::alternation(std::vector<Bytes> alternatives) {
    PatternToken token;
    token.kind_ = Kind::alternation;
    token.alternatives_ = std::move(alternatives);
    return token;
}

std::optional<TargetType> TargetType::fromRawValue(std::int64_t raw) {
    switch (raw) {
    case any:
        return TargetType(any);
    case pe:
        return TargetType(pe);
    case elf:
        return TargetType(elf);
    case machO:
        return TargetType(machO);
    default:
        return std::nullopt;
    }
}

namespace {

struct GapBounds {
    std::int64_t min = 0;
    std::optional<std::int64_t> max;
};

// The text between braces: "n", "n-m", "-m", "n-" or "-".
std::optional<GapBounds> parseGap(std::string_view text) {
    // Without a dash the gap is exact: "5" gives min 5 and max 5.
    if (text.find('-') == std::string_view::npos) {
        const auto n = text::parseInt64(text);
        if (!n) return std::nullopt;
        return GapBounds{*n, *n};
    }
    // "2-8" gives min 2 and max 8; "-8" leaves min at 0 and "4-" leaves max unset. A second dash,
    // as in "1-2-3", makes three parts and is refused.
    const auto parts = text::split(text, '-');
    if (parts.size() != 2) return std::nullopt;
    GapBounds bounds;
    if (!parts[0].empty()) {
        const auto n = text::parseInt64(parts[0]);
        if (!n) return std::nullopt;
        bounds.min = *n;
    }
    if (!parts[1].empty()) {
        const auto m = text::parseInt64(parts[1]);
        if (!m) return std::nullopt;
        bounds.max = *m;
    }
    return bounds;
}

// True when the text is an even number of hexadecimal digits.
bool isHexPairs(std::string_view text) {
    // Empty text passes, which is what allows an empty alternative in a group.
    if (text.size() % 2 != 0) return false;
    for (char c : text)
        if (!text::isHexDigit(c)) return false;
    return true;
}

// The text must have passed isHexPairs first, because the result of hexByte is cast without
// looking for its negative failure value. "4d5a" gives the bytes 0x4d and 0x5a.
Bytes hexToBytes(std::string_view text) {
    Bytes bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(text::hexByte(text[i], text[i + 1])));
    return bytes;
}

// Reads a body and hands its tokens to the sink in order; false when the body is invalid.
template <typename Sink>
bool readBody(std::string_view body, Sink& sink) {
    if (body.empty()) return false;
    const std::size_t n = body.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = body[i];
        if (c == '*') {
            // The same token as "{-}": at least 0 bytes, with no upper bound.
            sink.gap(0, std::nullopt);
            ++i;
        } else if (c == '{') {
            const auto close = body.find('}', i + 1);
            if (i + 1 >= n || close == std::string_view::npos) return false;
            const auto bounds = parseGap(body.substr(i + 1, close - i - 1));
            if (!bounds) return false;
            sink.gap(bounds->min, bounds->max);
            i = close + 1;
        } else if (c == '(') {
            const auto close = body.find(')', i + 1);
            if (close == std::string_view::npos) return false;
            // Groups do not nest: the first ")" ends the group, and an inner "(" then fails the
            // hex check.
            const auto parts = text::split(body.substr(i + 1, close - i - 1), '|');
            if (parts.size() < 2) return false;
            for (const auto part : parts)
                if (!isHexPairs(part)) return false;
            sink.alternation(parts);
            i = close + 1;
        } else if (c == '!' || c == '[' || c == '<') {
            // Refused before the pair branch, which would read "[?" as a wildcard.
            return false;
        } else {
            if (i + 1 >= n) return false;
            const char d = body[i + 1];
            if (c == '?' || d == '?') {
                sink.any();
            } else {
                const int byte = text::hexByte(c, d);
                if (byte < 0) return false;
                sink.byte(static_cast<std::uint8_t>(byte));
            }
            i += 2;
        }
        // The sink's methods return nothing, so a full pool in PatternBuilder shows only through
        // this flag.
        if (sink.failed) return false;
    }
    return true;
}

// Collects the tokens of a body.
struct TokenSink {
    std::vector<PatternToken> tokens;
    // Nothing here sets it; readBody needs the member because it tests it on every sink.
    bool failed = false;

    void byte(std::uint8_t value) { tokens.push_back(PatternToken::byte(value)); }
    void any() { tokens.push_back(PatternToken::any()); }
    void gap(std::int64_t min, std::optional<std::int64_t> max) {
        tokens.push_back(PatternToken::gap(min, max));
    }
    void alternation(const std::vector<std::string_view>& parts) {
        std::vector<Bytes> alternatives;
        alternatives.reserve(parts.size());
        for (const auto part : parts)
            alternatives.push_back(hexToBytes(part));
        tokens.push_back(PatternToken::alternation(std::move(alternatives)));
    }
};

// Builds the compiled steps of a body token by token. The pool offsets are 32-bit, so a body whose
// operands would not fit marks the build failed.
class PatternBuilder {
public:
    bool failed = false;

    void byte(std::uint8_t value) {
        // A run's bytes must lie side by side in the pool. They do, because only the last step is
        // ever extended. For "4d5a90" the first byte adds a literal step of length 1, the next two
        // raise it to 3, and its offset stays that of 4d.
        if (!steps_.empty() && steps_.back().kind == PatternStep::Kind::literal &&
            steps_.back().length < maxRun) {
            ++steps_.back().length;
        } else {
            if (!addStep(PatternStep::Kind::literal, 1)) return;
        }
        pool_.push_back(value);
    }

    void any() {
        if (!steps_.empty() && steps_.back().kind == PatternStep::Kind::any &&
            steps_.back().length < maxRun) {
            ++steps_.back().length;
            return;
        }
        addStep(PatternStep::Kind::any, 1);
    }

    void gap(std::int64_t min, std::optional<std::int64_t> max) {
        if (!addStep(PatternStep::Kind::gap, 0)) return;
        // A missing max is stored as 0 with the flag at 0, so "{0}", whose max really is 0, stays
        // distinct from no bound. The order and sizes below put min, max and flag at offsets 0, 8
        // and 16, where PatternGap::read looks for them.
        const std::int64_t upper = max.value_or(0);
        const std::uint8_t bounded = max.has_value() ? 1 : 0;
        append(&min, sizeof min);
        append(&upper, sizeof upper);
        append(&bounded, 1);
    }

    template <typename Parts>
    void alternation(const Parts& parts) {
        // Checked before the cast below, so the count cannot wrap in the step's 32-bit length.
        if (parts.size() > maxRun) {
            failed = true;
            return;
        }
        if (!addStep(PatternStep::Kind::alternation, static_cast<std::uint32_t>(parts.size()))) return;
        // "(aa|bbcc)" writes length 1, aa, length 2, bb cc: 11 pool bytes behind a step of length
        // 2.
        for (const auto& part : parts) {
            const Bytes bytes = toAlternative(part);
            const auto length = static_cast<std::uint32_t>(bytes.size());
            append(&length, sizeof length);
            append(bytes.data(), bytes.size());
        }
    }

    std::optional<PatternProgram> finish() {
        if (failed) return std::nullopt;
        PatternProgram program;
        // Steps and pool are moved out, so a builder serves for one program.
        program.steps = std::move(steps_);
        program.steps.shrink_to_fit();
        program.pool = std::move(pool_);
        program.pool.shrink_to_fit();
        return program;
    }

private:
    // A wildcard run that reaches this length goes on in a new step; a literal run that long has
    // filled the pool, so the next addStep fails.
    static constexpr std::uint32_t maxRun = std::numeric_limits<std::uint32_t>::max() - 1;

    // The two overloads let alternation take hex text from readBody as well as bytes from
    // feedTokens.
    static Bytes toAlternative(std::string_view hex) { return hexToBytes(hex); }
    static Bytes toAlternative(const Bytes& bytes) { return bytes; }

    bool addStep(PatternStep::Kind kind, std::uint32_t length) {
        // Only the start of a step's operands has to fit the limit: the operands of the last step
        // may run past it, and the next addStep then fails.
        if (pool_.size() >= maxRun) {
            failed = true;
            return false;
        }
        // The offset is the pool size at this moment, so callers must add the step before they
        // append its operands.
        steps_.push_back(PatternStep{kind, length, static_cast<std::uint32_t>(pool_.size())});
        return true;
    }

    void append(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        pool_.insert(pool_.end(), bytes, bytes + size);
    }

    std::vector<PatternStep> steps_;
    Bytes pool_;
};

template <typename Feed>
std::optional<PatternProgram> build(Feed&& feed) {
    PatternBuilder builder;
    if (!feed(builder)) return std::nullopt;
    return builder.finish();
}

// The counterpart of readBody for tokens already parsed. Unlike readBody it accepts an empty
// input, which gives a program without steps; fromProgram later refuses that for want of an
// anchor.
bool feedTokens(PatternBuilder& builder, std::span<const PatternToken> tokens) {
    for (const auto& token : tokens) {
        switch (token.kind()) {
        case PatternToken::Kind::byte:
            builder.byte(token.value());
            break;
        case PatternToken::Kind::any:
            builder.any();
            break;
        case PatternToken::Kind::gap:
            builder.gap(token.gapMin(), token.gapMax());
            break;
        case PatternToken::Kind::alternation:
            builder.alternation(token.alternatives());
            break;
        }
        if (builder.failed) return false;
    }
    return true;
}

} // namespace

std::optional<PatternProgram> PatternProgram::compile(std::span<const PatternToken> tokens) {
    return build([&](PatternBuilder& builder) { return feedTokens(builder, tokens); });
}

namespace HexPattern {

std::optional<std::vector<PatternToken>> parse(std::string_view body) {
    TokenSink sink;
    if (!readBody(body, sink)) return std::nullopt;
    // The explicit move is needed because a member of a local object would otherwise be copied on
    // return.
    return std::move(sink.tokens);
}

std::optional<Bytes> longestLiteralRun(std::span<const PatternToken> tokens) {
    std::optional<Bytes> best;
    Bytes current;
    const auto close = [&] {
        // Only a strictly longer run replaces the best, so the first of equal runs stays. Between
        // two neighbouring non-byte tokens the current run is empty and is passed over.
        if (!current.empty() && (!best || current.size() > best->size())) best = current;
        current.clear();
    };
    for (const auto& token : tokens) {
        if (token.kind() == PatternToken::Kind::byte) {
            current.push_back(token.value());
        } else {
            close();
        }
    }
    // A run that reaches the end has no later token to close it; without this call "4d5a" would
    // give nothing.
    close();
    return best;
}

std::optional<Bytes> leadingLiteralRun(std::span<const PatternToken> tokens) {
    Bytes run;
    for (const auto& token : tokens) {
        if (token.kind() != PatternToken::Kind::byte) break;
        run.push_back(token.value());
    }
    if (run.size() < 2) return std::nullopt;
    return run;
}

} // namespace HexPattern

namespace {

// "*" or empty: anywhere; a plain decimal integer: that offset; anything else (EP+n, EOF-n, Sx+n, n,m):
// anywhere as well.
std::optional<std::int64_t> absoluteOffsetFrom(std::string_view offset) {
    if (offset.empty() || offset == "*") return std::nullopt;
    return text::parseInt64(offset);
}

} // namespace

// The anchor is the first of the longest literal runs; a body without one, or with a shorter one than
// minAnchor, gives no signature.
std::optional<PatternSignature> PatternSignature::fromProgram(std::string name, std::int64_t targetType,
                                                              std::optional<std::int64_t> absoluteOffset,
                                                              PatternProgram program, std::size_t minAnchor) {
    std::optional<std::uint32_t> anchor;
    // In "4d5a*01020304" step 0 is a literal of length 2, step 1 the gap and step 2 a literal of
    // length 4, so the anchor is step 2.
    for (std::uint32_t i = 0; i < program.steps.size(); ++i) {
        if (program.steps[i].kind != PatternStep::Kind::literal) continue;
        if (!anchor || program.steps[i].length > program.steps[*anchor].length) anchor = i;
    }
    // Even a minAnchor of 0 needs a literal step, so a body of wildcards and gaps alone is
    // refused.
    if (!anchor || program.steps[*anchor].length < minAnchor) return std::nullopt;
    PatternSignature signature;
    signature.name_ = std::move(name);
    signature.targetType_ = targetType;
    signature.absoluteOffset_ = absoluteOffset;
    signature.program_ = std::move(program);
    // From here on the program has at least one step and this index names a literal one; anchor()
    // and leadingLiteral() rely on that without checking.
    signature.anchorStep_ = *anchor;
    return signature;
}

std::optional<PatternSignature> PatternSignature::make(std::string name, std::int64_t targetType,
                                                       std::string_view offset, std::string_view hexBody,
                                                       std::size_t minAnchor) {
    // No token list is built on this route. The builder gets the same calls as when
    // HexPattern::parse and fromTokens are used in turn, so both give equal programs.
    auto program = build([&](PatternBuilder& builder) { return readBody(hexBody, builder); });
    if (!program) return std::nullopt;
    return fromProgram(std::move(name), targetType, absoluteOffsetFrom(offset), std::move(*program),
                       minAnchor);
}

std::optional<PatternSignature> PatternSignature::fromTokens(std::string name, std::int64_t targetType,
                                                             std::optional<std::int64_t> absoluteOffset,
                                                             std::span<const PatternToken> tokens,
                                                             std::size_t minAnchor) {
    auto program = PatternProgram::compile(tokens);
    if (!program) return std::nullopt;
    return fromProgram(std::move(name), targetType, absoluteOffset, std::move(*program), minAnchor);
}

// Undoes the compilation by spreading runs out again: a literal step of length 3 becomes three
// byte tokens.
std::vector<PatternToken> PatternProgram::tokens() const {
    std::vector<PatternToken> tokens;
    for (const auto& step : steps) {
        // For a wildcard step at the end of the body this may point just past the pool; that case
        // does not read it.
        const std::uint8_t* operands = pool.data() + step.data;
        switch (step.kind) {
        case PatternStep::Kind::literal:
            for (std::uint32_t i = 0; i < step.length; ++i)
                tokens.push_back(PatternToken::byte(operands[i]));
            break;
        case PatternStep::Kind::any:
            for (std::uint32_t i = 0; i < step.length; ++i)
                tokens.push_back(PatternToken::any());
            break;
        case PatternStep::Kind::gap: {
            const auto gap = PatternGap::read(operands);
            // The stored max is 0 for an open gap, so the flag decides whether it is passed on.
            tokens.push_back(PatternToken::gap(gap.min, gap.bounded ? std::optional(gap.max) : std::nullopt));
            break;
        }
        case PatternStep::Kind::alternation: {
            std::vector<Bytes> alternatives;
            for (std::uint32_t i = 0; i < step.length; ++i) {
                std::uint32_t length;
                // Lengths follow byte strings of varying size and can lie at any address, so they
                // are copied out instead of read through a cast pointer.
                std::memcpy(&length, operands, sizeof length);
                operands += sizeof length;
                alternatives.emplace_back(operands, operands + length);
                operands += length;
            }
            tokens.push_back(PatternToken::alternation(std::move(alternatives)));
            break;
        }
        }
    }
    return tokens;
}

// The view points into this signature's own pool and must not outlive it or be used after the
// signature is assigned to.
ByteView PatternSignature::anchor() const {
    const auto& step = program_.steps[anchorStep_];
    return ByteView(program_.pool.data() + step.data, step.length);
}

std::optional<ByteView> PatternSignature::leadingLiteral() const {
    const auto& first = program_.steps.front();
    if (first.kind != PatternStep::Kind::literal || first.length < 2) return std::nullopt;
    return ByteView(program_.pool.data() + first.data, first.length);
}

} // namespace avcore
