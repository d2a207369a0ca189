/*
 * Decodes DEFLATE data through one zlib stream that lasts as long as its RawInflater, so a stream
 * may be spread over several feed calls. Decoded bytes pass through a fixed buffer in State to the
 * sink, while the byte counts and the end mark carry over from call to call. inflateRaw runs one
 * feed with a sink that appends to memory.
 */
#include "AVCore/Platform/Inflate.hpp"

#include <algorithm>
#include <climits>
#include <zlib.h>

namespace avcore::platform {

struct RawInflater::State {
    z_stream stream{};
    bool initialised = false;
    unsigned char buffer[64 * 1024];
};

RawInflater::RawInflater(std::uint64_t outputLimit)
    : state_(std::make_unique<State>())
    , outputLimit_(outputLimit) {
    // Negative window bits select raw DEFLATE, here with a 32 KiB window. A failed set-up does not
    // throw; feed answers corrupt instead.
    state_->initialised = inflateInit2(&state_->stream, -15) == Z_OK;
}

RawInflater::~RawInflater() {
    if (state_->initialised) inflateEnd(&state_->stream);
}

InflateStatus RawInflater::feed(ByteView input, const Sink& sink) {
    if (!state_->initialised) return InflateStatus::corrupt;
    if (done_) return InflateStatus::finished;
    auto& z = state_->stream;
    std::size_t offset = 0;
    for (;;) {
        // zlib counts in 32-bit units; hand it the input in pieces.
        const std::size_t piece = std::min<std::size_t>(input.size() - offset, UINT_MAX / 2);
        z.next_in = const_cast<Bytef*>(input.data() + offset);
        z.avail_in = static_cast<uInt>(piece);
        z.next_out = state_->buffer;
        z.avail_out = sizeof state_->buffer;
        const int rc = inflate(&z, Z_NO_FLUSH);
        const std::size_t used = piece - z.avail_in;
        offset += used;
        consumed_ += used;
        const std::size_t produced = sizeof state_->buffer - z.avail_out;
        if (produced > 0) {
            // Tested before the sink is called: with a limit of 100 and 90 bytes delivered, a
            // chunk of 20 is withheld whole and produced_ stays 90.
            if (produced_ + produced > outputLimit_) return InflateStatus::outputLimit;
            produced_ += produced;
            if (!sink(ByteView(state_->buffer, produced))) return InflateStatus::stopped;
        }
        if (rc == Z_STREAM_END) {
            done_ = true;
            return InflateStatus::finished;
        }
        if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR)
            return InflateStatus::corrupt;
        // Z_BUF_ERROR or Z_OK without progress and without input left: more input is needed.
        if (offset >= input.size() && produced == 0) return InflateStatus::truncated;
        // zlib reports Z_BUF_ERROR when it can make no progress, so going round again would loop
        // for ever.
        if (rc == Z_BUF_ERROR && used == 0 && produced == 0) return InflateStatus::truncated;
    }
}

InflateResult inflateRaw(ByteView input, std::uint64_t outputLimit, std::uint64_t sizeHint) {
    InflateResult result{InflateStatus::truncated, {}};
    result.output.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(sizeHint, outputLimit)));
    RawInflater inflater(outputLimit);
    result.status = inflater.feed(input, [&](ByteView chunk) {
        result.output.insert(result.output.end(), chunk.begin(), chunk.end());
        return true;
    });
    // Chunks delivered before a failure are discarded, so callers do not mistake a partial result
    // for the whole.
    if (result.status != InflateStatus::finished) result.output.clear();
    return result;
}

} // namespace avcore::platform
