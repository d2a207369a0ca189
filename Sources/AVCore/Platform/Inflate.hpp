// Raw DEFLATE decoding (RFC 1951, no zlib or gzip framing) through zlib, streamed and always bounded
// by an output ceiling the caller gives, so a small hostile input can never demand a huge buffer.
#pragma once

#include "AVCore/Util/Bytes.hpp"

#include <cstdint>
#include <functional>
#include <memory>

namespace avcore::platform {

enum class InflateStatus {
    finished,    // the final block was decoded
    truncated,   // the input ended before the final block
    corrupt,     // the data is not valid DEFLATE
    outputLimit, // decoding would produce more than the ceiling
    stopped,     // the sink asked to stop
};

// A streaming decoder: feed input in pieces; decoded bytes go to the sink in chunks.
class RawInflater {
public:
    // Receives each decoded chunk; returning false stops decoding with InflateStatus::stopped.
    using Sink = std::function<bool(ByteView)>;

    explicit RawInflater(std::uint64_t outputLimit);
    RawInflater(const RawInflater&) = delete;
    RawInflater& operator=(const RawInflater&) = delete;
    ~RawInflater();

    // Decodes as much of input as possible. Returns finished once the final block is done (trailing input
    // is left unread, see consumed()), truncated when all of input was used without reaching it.
    InflateStatus feed(ByteView input, const Sink& sink);

    std::uint64_t consumed() const { return consumed_; }
    std::uint64_t produced() const { return produced_; }

private:
    struct State;
    std::unique_ptr<State> state_;
    std::uint64_t outputLimit_;
    std::uint64_t consumed_ = 0;
    std::uint64_t produced_ = 0;
    bool done_ = false;
};

struct InflateResult {
    InflateStatus status;
    Bytes output; // complete only when status is finished
};

// Decodes a whole raw DEFLATE stream into memory, at most outputLimit bytes. sizeHint (never trusted
// beyond the limit) sets the first allocation.
InflateResult inflateRaw(ByteView input, std::uint64_t outputLimit, std::uint64_t sizeHint = 0);

} // namespace avcore::platform
