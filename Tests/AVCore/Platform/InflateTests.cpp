/*
 * Compresses text with zlib into bare deflate data and checks how inflateRaw ends on whole,
 * oversized, cut and invalid input. At the output ceiling or on a cut stream the result comes back
 * empty, not partial.
 */
#include "AVCore/Platform/Inflate.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

using namespace avcore;

namespace {

Bytes deflateRaw(const std::string& input) {
    z_stream z{};
    // Negative window bits ask zlib for raw deflate: a 32 KiB window with no header or checksum.
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, input.size()));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

} // namespace

TEST(Inflate, DecodesWholeStreamsAndIgnoresTrailingBytes) {
    const std::string text(200000, 'q');
    auto compressed = deflateRaw(text);
    compressed.insert(compressed.end(), {1, 2, 3, 4, 5, 6, 7, 8}); // a gzip trailer, say
    const auto result = platform::inflateRaw(compressed, 1 << 20, 1ULL << 40);
    EXPECT_EQ(result.status, platform::InflateStatus::finished);
    EXPECT_EQ(asText(result.output), text);
}

TEST(Inflate, StopsAtTheCeilingAndReportsTruncationAndCorruption) {
    const auto bomb = deflateRaw(std::string(10 << 20, '\0'));
    const auto limited = platform::inflateRaw(bomb, 1 << 20);
    EXPECT_EQ(limited.status, platform::InflateStatus::outputLimit);
    EXPECT_TRUE(limited.output.empty());

    const auto whole = deflateRaw("some text that is long enough to matter, some text, some text");
    const auto cut = platform::inflateRaw(ByteView(whole).first(whole.size() / 2), 1 << 20);
    EXPECT_EQ(cut.status, platform::InflateStatus::truncated);
    EXPECT_TRUE(cut.output.empty());

    // The low three bits of 0xFF mark a last block of type 3, which deflate reserves, so decoding
    // fails at once.
    const Bytes garbage(64, 0xFF);
    EXPECT_EQ(platform::inflateRaw(garbage, 1 << 20).status, platform::InflateStatus::corrupt);
    // With no input no last block was seen, which counts as truncated.
    EXPECT_EQ(platform::inflateRaw({}, 1 << 20).status, platform::InflateStatus::truncated);
}
