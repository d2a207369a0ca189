// Finds where the DEFLATE data of a gzip member (RFC 1952) begin, reading the member's header as its
// bytes arrive: magic and method, then the optional FEXTRA, FNAME, FCOMMENT and FHCRC parts skipped.
// Used by the container reader, which reads its body piece by piece, and by the patch reader.
#pragma once

#include "AVCore/Util/Bytes.hpp"

#include <array>
#include <cstdint>

namespace avcore {

class GzipHeaderReader {
public:
    // A member shorter than this (10 header bytes, at least one DEFLATE byte and the 8-byte trailer)
    // is not taken for gzip.
    static constexpr std::size_t minimumMemberSize = 19;

    enum class State {
        reading, // more header bytes are needed
        done,    // headerLength() bytes of header; the DEFLATE data follow
        notGzip, // wrong magic or compression method
    };

    // Consumes the next bytes of the member and returns how many of them belong to the header; once the
    // state is done, the remaining bytes of that piece are DEFLATE data.
    std::size_t feed(ByteView bytes);

    State state() const { return state_; }
    std::uint64_t headerLength() const { return consumed_; }

private:
    enum class Step { fixed, extraLength, extra, name, comment, headerCrc, finished };

    void enterNextOptionalPart();

    State state_ = State::reading;
    Step step_ = Step::fixed;
    std::array<std::uint8_t, 10> fixed_{};
    std::uint8_t flags_ = 0;
    std::uint8_t extraLengthLow_ = 0;
    std::uint64_t stepRemaining_ = 10; // bytes still to take for fixed, extraLength, extra, headerCrc
    std::uint64_t consumed_ = 0;
};

} // namespace avcore
