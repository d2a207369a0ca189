/*
 * Feeds gzip headers to an incremental reader and checks where it says the compressed data begins.
 * Each feed returns how many bytes it used, and the state tells whether the header is done,
 * refused or still waiting for more. The total must not depend on how the input is cut into
 * pieces.
 */
#include "AVCore/Signatures/GzipHeaderReader.hpp"

#include "tools/ContainerWriter.hpp"

#include <gtest/gtest.h>

namespace avcore {
namespace {

TEST(GzipHeaderReader, FindsTheDataWhetherFedWholeOrByteByByte) {
    tools::GzipOptions none;
    tools::GzipOptions all;
    all.fileName = "daily.tar";
    all.comment = "comment";
    all.extra = Bytes{'C', 'V', 3, 0, 1, 2, 3};
    all.headerCrc = true;
    tools::GzipOptions oneByteExtra;
    oneByteExtra.extra = Bytes{0xAB};
    const std::vector<std::pair<tools::GzipOptions, std::uint64_t>> cases = {
        {none, 10}, {all, 10 + 2 + 7 + 10 + 8 + 2}, {oneByteExtra, 13}};
    for (const auto& [options, headerLength] : cases) {
        const auto member = tools::writeGzip(toBytes("content"), options);

        GzipHeaderReader whole;
        EXPECT_EQ(whole.feed(member), headerLength);
        EXPECT_EQ(whole.state(), GzipHeaderReader::State::done);
        EXPECT_EQ(whole.headerLength(), headerLength);

        GzipHeaderReader pieces;
        std::size_t used = 0;
        // Feeding must stop once the state changes, because the bytes that follow belong to the
        // compressed data.
        for (std::size_t i = 0; i < member.size() && pieces.state() == GzipHeaderReader::State::reading; ++i)
            used += pieces.feed(ByteView(member).subspan(i, 1));
        EXPECT_EQ(pieces.state(), GzipHeaderReader::State::done);
        EXPECT_EQ(used, headerLength);
        EXPECT_EQ(pieces.headerLength(), headerLength);
    }
}

TEST(GzipHeaderReader, StopsAtAWrongMagicOrMethodAndWaitsForUnterminatedParts) {
    GzipHeaderReader wrongMethod;
    wrongMethod.feed(Bytes{0x1F, 0x8B, 0x07, 0, 0, 0, 0, 0, 0, 3, 1, 2, 3});
    EXPECT_EQ(wrongMethod.state(), GzipHeaderReader::State::notGzip);

    GzipHeaderReader zeroLengthExtra;
    // An extra part of length 0 ends right after its two length bytes; the 0xAA behind it stays
    // unused.
    EXPECT_EQ(zeroLengthExtra.feed(Bytes{0x1F, 0x8B, 0x08, 0x04, 0, 0, 0, 0, 0, 3, 0, 0, 0xAA}), 12u);
    EXPECT_EQ(zeroLengthExtra.state(), GzipHeaderReader::State::done);

    GzipHeaderReader unterminated;
    // Flags 0x18 announce a name and a comment. The name ends, the comment does not, so all 14
    // bytes are used; the next piece adds 'c' and the NUL, for 16.
    EXPECT_EQ(unterminated.feed(Bytes{0x1F, 0x8B, 0x08, 0x18, 0, 0, 0, 0, 0, 3, 'n', 0, 'c', 'c'}), 14u);
    EXPECT_EQ(unterminated.state(), GzipHeaderReader::State::reading);
    EXPECT_EQ(unterminated.feed(Bytes{'c', 0, 0xAA}), 2u);
    EXPECT_EQ(unterminated.state(), GzipHeaderReader::State::done);
    EXPECT_EQ(unterminated.headerLength(), 16u);
}

} // namespace
} // namespace avcore
