/*
 * Walks a gzip header as a state machine that can stop after any byte and resume. feed takes what
 * the current step needs from its piece, and enterNextOptionalPart picks the next step from the
 * flag byte. The step and its remaining count stay in members between calls, so a header split
 * across pieces reads the same as a whole one. Pieces must be fed in order until the state leaves
 * reading.
 */
#include "AVCore/Signatures/GzipHeaderReader.hpp"

#include <algorithm>
#include <cstring>

namespace avcore {

namespace {

constexpr std::uint8_t flagExtra = 0x04;
constexpr std::uint8_t flagName = 0x08;
constexpr std::uint8_t flagComment = 0x10;
constexpr std::uint8_t flagHeaderCrc = 0x02;

} // namespace

// Called once the current part is complete. With only the name flag set, the loop passes from
// fixed through extraLength to name and returns there; with no flags it runs through to done in
// one call.
void GzipHeaderReader::enterNextOptionalPart() {
    // The optional parts come in this order; each step moves to the next one that is present.
    for (;;) {
        switch (step_) {
        case Step::fixed:
            step_ = Step::extraLength;
            if (flags_ & flagExtra) {
                stepRemaining_ = 2;
                return;
            }
            break;
        case Step::extraLength:
        case Step::extra:
            step_ = Step::name;
            if (flags_ & flagName) return;
            break;
        case Step::name:
            step_ = Step::comment;
            if (flags_ & flagComment) return;
            break;
        case Step::comment:
            step_ = Step::headerCrc;
            if (flags_ & flagHeaderCrc) {
                stepRemaining_ = 2;
                return;
            }
            break;
        case Step::headerCrc:
        case Step::finished:
            step_ = Step::finished;
            state_ = State::done;
            return;
        }
    }
}

std::size_t GzipHeaderReader::feed(ByteView bytes) {
    std::size_t used = 0;
    while (state_ == State::reading && used < bytes.size()) {
        const ByteView rest = bytes.subspan(used);
        switch (step_) {
        case Step::fixed: {
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(stepRemaining_, rest.size()));
            // Resumes after the bytes already stored: with 6 still to take, the copy starts at
            // offset 4.
            std::memcpy(fixed_.data() + (10 - stepRemaining_), rest.data(), take);
            used += take;
            stepRemaining_ -= take;
            if (stepRemaining_ > 0) break;
            if (fixed_[0] != 0x1F || fixed_[1] != 0x8B || fixed_[2] != 0x08) {
                state_ = State::notGzip;
                break;
            }
            flags_ = fixed_[3];
            enterNextOptionalPart();
            break;
        }
        case Step::extraLength: {
            // Little-endian: the first byte is the low one.
            const std::uint64_t byte = rest[0];
            ++used;
            if (stepRemaining_ == 2) {
                extraLengthLow_ = static_cast<std::uint8_t>(byte);
                stepRemaining_ = 1;
            } else {
                // Bytes 0x34 then 0x12 give 0x1234, so 4660 bytes to skip.
                stepRemaining_ = static_cast<std::uint64_t>(extraLengthLow_) | (byte << 8);
                step_ = Step::extra;
                // An empty extra field has to be left here; otherwise a header ending at this byte
                // would still count as unfinished.
                if (stepRemaining_ == 0) enterNextOptionalPart();
            }
            break;
        }
        case Step::extra:
        case Step::headerCrc: {
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(stepRemaining_, rest.size()));
            used += take;
            stepRemaining_ -= take;
            if (stepRemaining_ == 0) enterNextOptionalPart();
            break;
        }
        case Step::name:
        case Step::comment: {
            const void* terminator = std::memchr(rest.data(), 0, rest.size());
            if (!terminator) {
                // No end in this piece: all of it is text, and the step stays the same for the
                // next piece.
                used = bytes.size();
                break;
            }
            used += static_cast<std::size_t>(static_cast<const std::uint8_t*>(terminator) - rest.data()) + 1;
            enterNextOptionalPart();
            break;
        }
        case Step::finished:
            state_ = State::done;
            break;
        }
    }
    consumed_ += used;
    return used;
}

} // namespace avcore
