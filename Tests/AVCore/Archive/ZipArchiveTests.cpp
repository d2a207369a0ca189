/*
 * Checks the ZIP reader against archives built in memory by ZipWriter: which members come back,
 * how a visit ends and what each limit lets through. Some tests overwrite or cut bytes of a
 * finished archive and compare the names that survive. entries collects members into a list, while
 * visitEntries hands them one at a time to a callback and reports an ending. The rule behind many
 * cases is that a bad member is skipped and the walk goes on, whereas a bad directory header, a
 * failed read or a reached limit ends it.
 */
#include "AVCore/Archive/ZipArchive.hpp"

#include "tools/ZipWriter.hpp"

#include <gtest/gtest.h>

namespace avcore {
namespace {

using tools::ZipWriter;

// In order: the number of members, the bytes one member may unpack to, and the bytes of all
// together; here 2048, 128 MiB and 512 MiB.
constexpr ZipArchive::Limits scanLimits{2048, 134'217'728, 536'870'912};

Bytes text(std::string_view s) {
    return toBytes(s);
}

std::vector<std::string> names(const std::vector<ZipEntry>& entries) {
    std::vector<std::string> result;
    for (const auto& entry : entries)
        result.push_back(entry.name);
    return result;
}

// Writes least significant byte first, as ZIP stores its numbers: 0x12345678 becomes 78 56 34 12.
// The caller must leave four bytes from at onwards.
void put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

TEST(ZipArchiveTest, RecognisesTheLocalHeaderSignature) {
    EXPECT_FALSE(ZipArchive::isZip(Bytes{0x50, 0x4B, 0x03}));
    EXPECT_TRUE(ZipArchive::isZip(Bytes{0x50, 0x4B, 0x03, 0x04}));
    // This is the signature of the end record, with which an archive without members begins; it
    // does not count as a ZIP here.
    EXPECT_FALSE(ZipArchive::isZip(Bytes{0x50, 0x4B, 0x05, 0x06}));
    // A number that does not fit in the bytes reads as 0 instead of failing.
    EXPECT_EQ(ZipArchive::readU32(Bytes{1, 2, 3}, 0), 0u);
    EXPECT_EQ(ZipArchive::readU32(Bytes{1, 0, 0, 0}, 0), 1u);
    EXPECT_EQ(ZipArchive::readU32(Bytes{1, 0, 0, 0}, 1), 0u);
    // Adding 2 to the largest offset wraps round to 1, so a bounds check written as a plain sum
    // would let this read through.
    EXPECT_EQ(ZipArchive::readU16(Bytes{1, 2}, static_cast<std::size_t>(-1)), 0u);
}

TEST(ZipArchiveTest, ExtractsStoredAndDeflatedMembersInOrder) {
    ZipWriter writer;
    writer.addStored("a.txt", text("first member"));
    Bytes big(100'000);
    // The pattern repeats every 251 bytes, so it compresses well, yet lost or shifted bytes still
    // show in the comparison.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<std::uint8_t>(i * 7 % 251);
    writer.addDeflated("dir/b.bin", big);
    writer.addDeflated("c.txt", text("third"));
    const auto entries = ZipArchive::entries(writer.finish(), scanLimits);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0], (ZipEntry{"a.txt", text("first member")}));
    EXPECT_EQ(entries[1], (ZipEntry{"dir/b.bin", big}));
    EXPECT_EQ(entries[2], (ZipEntry{"c.txt", text("third")}));
}

TEST(ZipArchiveTest, FindsTheEndRecordBehindTheLongestComment) {
    ZipWriter writer;
    writer.addStored("a", text("x"));
    // 65535 is the longest comment that the record's 16-bit length field can state.
    writer.setComment(Bytes(65535, 'c'));
    Bytes archive = writer.finish();
    EXPECT_EQ(ZipArchive::entries(archive, scanLimits).size(), 1u);
    // The fixed part of the record is 22 bytes, so it starts 65,557 bytes before the end.
    EXPECT_EQ(ZipArchive::findEOCD(archive), archive.size() - 22 - 65535);
    archive.push_back('!'); // the record now starts 65,558 bytes from the end: still found
    EXPECT_TRUE(ZipArchive::findEOCD(archive));
    archive.push_back('!'); // one byte further than it is looked for
    EXPECT_FALSE(ZipArchive::findEOCD(archive));
    EXPECT_TRUE(ZipArchive::entries(archive, scanLimits).empty());
    // One byte fewer than the smallest end record.
    EXPECT_FALSE(ZipArchive::findEOCD(Bytes(21, 0)));
}

TEST(ZipArchiveTest, SkipsWhatItCannotOrMustNotRead) {
    ZipWriter writer;
    writer.addStored("dir/", {});                                           // directory: skipped, not counted
    // The data unpacks to five bytes, but the declared size is above the 128 MiB allowed for one
    // member.
    writer.addRaw("huge", 8, tools::deflateRaw(text("small")), 200u << 20); // declares 200 MiB
    writer.addRaw("bzip2", 12, text("BZh91AY&SY"), 10);                     // unsupported method
    // In a 32-bit size field this value is the ZIP64 marker for a size kept elsewhere.
    writer.addRaw("zip64", 0, text("data"), 0xFFFFFFFF);
    // The first byte selects deflate's reserved block type, so decoding fails at once.
    writer.addRaw("corrupt", 8, text("\xff\xff\xff\xff"), 4);
    writer.addStored("good", text("good data"));
    // The good member comes last, which shows that none of the skipped ones ended the walk.
    EXPECT_EQ(names(ZipArchive::entries(writer.finish(), scanLimits)), (std::vector<std::string>{"good"}));
}

TEST(ZipArchiveTest, EntryAndOutputLimits) {
    ZipWriter five;
    for (int i = 0; i < 5; ++i)
        five.addStored("m" + std::to_string(i), text("member"));
    const Bytes archive = five.finish();
    EXPECT_EQ(names(ZipArchive::entries(archive, {2, 1000, 1000})), (std::vector<std::string>{"m0", "m1"}));
    EXPECT_TRUE(ZipArchive::entries(archive, {0, 1000, 1000}).empty());
    // A total of 0 counts as reached before the first member, although five members would be
    // allowed.
    EXPECT_TRUE(ZipArchive::entries(archive, {5, 1000, 0}).empty());

    // The member that crosses the total is still returned; the next one is not.
    ZipWriter three;
    // After a the total is 80, still below 100, so b is read and brings it to 160; c then finds
    // the limit reached.
    three.addStored("a", Bytes(80, 'a'));
    three.addDeflated("b", Bytes(80, 'b'));
    three.addStored("c", Bytes(10, 'c'));
    EXPECT_EQ(names(ZipArchive::entries(three.finish(), {10, 1000, 100})),
              (std::vector<std::string>{"a", "b"}));
}

TEST(ZipArchiveTest, AVisitSaysWhetherTheLimitsLeftMembersUnread) {
    // Two members of 80 bytes, then what follows them in the directory.
    const auto archive = [](bool memberAfter, bool folderAfter, bool oversizedAfter) {
        ZipWriter writer;
        writer.addStored("a", Bytes(80, 'a'));
        writer.addStored("b", Bytes(80, 'b'));
        // The folder and the oversized member go in before c, so the reader has to look past them
        // to learn whether a readable member is left.
        if (folderAfter) writer.addRaw("dir/", 0, {}, 0);
        if (oversizedAfter) writer.addRaw("huge", 0, text("xx"), 0xFFFFFFFFu);
        if (memberAfter) writer.addStored("c", Bytes(10, 'c'));
        return writer.finish();
    };
    const auto visit = [](const Bytes& bytes, const ZipArchive::Limits& limits) {
        // The callback never asks to stop, so the ending depends on the archive and the limits
        // alone.
        return ZipArchive::visitEntries(bytes, limits, [](std::string_view, ByteView) { return true; });
    };
    using Ending = ZipArchive::Ending;
    struct Case {
        const char* name;
        Bytes bytes;
        ZipArchive::Limits limits;
        Ending expected;
    };
    // Reaching a limit is not enough for limited: a member that could have been read must remain.
    // With a total of 100, a and b bring 160 bytes; c behind them makes the visit limited, while a
    // folder or a member too large to read leaves it complete.
    const Case cases[] = {
        {"all within the limits", archive(true, false, false), {10, 1000, 1000}, Ending::complete},
        {"count reached, a member left", archive(true, false, false), {2, 1000, 1000}, Ending::limited},
        {"output reached, a member left", archive(true, false, false), {10, 1000, 100}, Ending::limited},
        {"count reached, nothing after", archive(false, false, false), {2, 1000, 1000}, Ending::complete},
        {"output reached, only a folder and an oversized member after",
         archive(false, true, true),
         {10, 1000, 100},
         Ending::complete},
        {"output reached, a member after a folder",
         archive(true, true, false),
         {10, 1000, 100},
         Ending::limited},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(visit(c.bytes, c.limits), c.expected);
    }
    // The callback refuses after the first member, which is reported as stopped even though
    // members remain and no limit is reached.
    EXPECT_EQ(ZipArchive::visitEntries(archive(true, false, false), {10, 1000, 1000},
                                       [](std::string_view, ByteView) { return false; }),
              Ending::stopped);
}

TEST(ZipArchiveTest, DamagedDirectoriesAndOffsets) {
    ZipWriter writer;
    writer.addStored("one", text("1"));
    writer.addStored("two", text("2"));
    writer.addStored("three", text("3"));
    // build also returns where the headers lie, which the patches below need to hit exact fields.
    const auto built = writer.build();

    // A central header with a wrong signature ends extraction.
    Bytes wrongSignature = built.bytes;
    // The second header belongs to "two". "three" is undamaged but is lost as well, because the
    // walk does not search for the next header.
    put32(wrongSignature, built.layout.centralHeaders[1], 0x12345678);
    EXPECT_EQ(names(ZipArchive::entries(wrongSignature, scanLimits)), (std::vector<std::string>{"one"}));

    // A local header offset beyond the archive skips that member only.
    Bytes farLocal = built.bytes;
    // Byte 42 of a central header holds the offset of the local header. The next central header is
    // found without it, so "three" survives.
    put32(farLocal, built.layout.centralHeaders[1] + 42, 0xFFFFFFF0);
    EXPECT_EQ(names(ZipArchive::entries(farLocal, scanLimits)), (std::vector<std::string>{"one", "three"}));

    // A compressed size running past the end skips the member.
    Bytes pastEnd = built.bytes;
    // Byte 20 of a central header holds the compressed size.
    put32(pastEnd, built.layout.centralHeaders[2] + 20, 0xFFFFFF00);
    EXPECT_EQ(names(ZipArchive::entries(pastEnd, scanLimits)), (std::vector<std::string>{"one", "two"}));

    // A directory offset beyond the archive gives nothing.
    Bytes farDirectory = built.bytes;
    // Byte 16 of the end record holds the offset of the central directory.
    put32(farDirectory, built.layout.endRecord + 16, 0xFFFFFFFF);
    EXPECT_TRUE(ZipArchive::entries(farDirectory, scanLimits).empty());

    // Every truncation of the archive reads without harm and never yields more.
    for (std::size_t size = 0; size < built.bytes.size(); ++size)
        EXPECT_LE(ZipArchive::entries(ByteView(built.bytes).first(size), scanLimits).size(), 3u);
}

TEST(ZipArchiveTest, NamesAreDecodedLossily) {
    ZipWriter writer;
    writer.addStored("bad\xff.txt", text("x"));
    const auto entries = ZipArchive::entries(writer.finish(), scanLimits);
    ASSERT_EQ(entries.size(), 1u);
    // The byte 0xFF never occurs in UTF-8; it becomes the replacement character U+FFFD, whose
    // three bytes are EF BF BD.
    EXPECT_EQ(entries[0].name, "bad\xEF\xBF\xBD.txt");
}

TEST(ZipArchiveTest, InflatedOutputIsCappedWhateverTheDeclaredSize) {
    const Bytes zeros(4u << 20, 0);
    const Bytes compressed = tools::deflateRaw(zeros, 9);

    // More than 32 times the first guess of the size: no data.
    ZipWriter tooMuch;
    // Declares one byte for data that unpacks to 4,194,304.
    tooMuch.addRaw("bomb", 8, compressed, 1);
    tooMuch.addStored("after", text("still read"));
    EXPECT_EQ(names(ZipArchive::entries(tooMuch.finish(), scanLimits)), (std::vector<std::string>{"after"}));

    // Within that, but over the per-member limit: the member lies about its size and is skipped.
    ZipWriter liar;
    // The declared 1 MiB is under the 2 MiB limit and the real 4 MiB is only four times as much,
    // so neither the declared size nor the factor of 32 rules it out; the limit has to act while
    // unpacking.
    liar.addRaw("liar", 8, compressed, 1u << 20);
    liar.addDeflated("honest", Bytes(1000, 'h'));
    std::size_t largest = 0;
    std::vector<std::string> seen;
    ZipArchive::visitEntries(liar.finish(), {10, 2u << 20, 1u << 30},
                             [&](std::string_view name, ByteView data) {
                                 seen.emplace_back(name);
                                 // Records the largest piece handed over, so a partly unpacked
                                 // member reaching the callback would be noticed too.
                                 largest = std::max(largest, data.size());
                                 return true;
                             });
    EXPECT_EQ(seen, (std::vector<std::string>{"honest"}));
    EXPECT_LE(largest, 2u << 20);

    // A stored member larger than the limit, whatever it declares, is skipped too.
    ZipWriter stored;
    // Holds 5000 bytes against a limit of 4096 while declaring 10, so the declared size alone
    // would let it pass.
    stored.addRaw("stored", 0, Bytes(5000, 's'), 10);
    EXPECT_TRUE(ZipArchive::entries(stored.finish(), {10, 4096, 1u << 20}).empty());
}

TEST(ZipArchiveTest, FailedMembersCountAgainstTheTotal) {
    // Hundreds of central entries all pointing at one compressed bomb cost the total limit, not hundreds of
    // times the per-member limit: extraction stops before the good member at the end.
    ZipWriter writer;
    const auto bomb = writer.addRaw("bomb", 8, tools::deflateRaw(Bytes(8u << 20, 0), 9), 1000);
    // With the first entry this makes 201 attempts at the same 8 MiB of zeros, each of which fails
    // on the 1 MiB member limit.
    for (int i = 0; i < 200; ++i)
        writer.addAlias(bomb, "bomb" + std::to_string(i));
    writer.addStored("good", text("good"));
    const Bytes archive = writer.finish();
    // The archive has 202 entries and 4096 are allowed, so it is the total of 4 MiB that ends the
    // walk, not the count.
    EXPECT_TRUE(ZipArchive::entries(archive, {4096, 1u << 20, 4u << 20}).empty());
    // With room for all that work the good member is reached.
    EXPECT_EQ(names(ZipArchive::entries(archive, {4096, 1u << 20, 1u << 30})),
              (std::vector<std::string>{"good"}));
}

TEST(ZipArchiveTest, VisitorSeesMembersOneAtATimeAndCanStop) {
    ZipWriter writer;
    writer.addDeflated("a", Bytes(5000, 'a'));
    writer.addDeflated("b", Bytes(7000, 'b'));
    writer.addStored("c", Bytes(10, 'c'));
    const Bytes archive = writer.finish();
    std::vector<std::string> seen;
    ZipArchive::visitEntries(archive, scanLimits, [&](std::string_view name, ByteView data) {
        seen.emplace_back(name);
        // Each member is filled with its own letter, so bytes left over from the member before
        // would be caught.
        EXPECT_TRUE(std::all_of(data.begin(), data.end(), [&](std::uint8_t c) { return c == name[0]; }));
        // Returning false ends the visit after b has been delivered, so b is seen and c is not.
        return name != "b";
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
}

// Serves an archive through copies, as a file would, and fails every read that touches one byte.
class CopyingSource final : public ZipArchive::Source {
public:
    // With the default failAt no read fails, since no range that fits in 64 bits goes past that
    // value.
    explicit CopyingSource(ByteView bytes, std::uint64_t failAt = UINT64_MAX)
        : bytes_(bytes)
        , failAt_(failAt) {}
    std::uint64_t size() const override { return bytes_.size(); }
    std::optional<ByteView> read(std::uint64_t offset, std::size_t length, Bytes& scratch) override {
        // The reader must keep its requests within size(); a source is not expected to shorten
        // them.
        EXPECT_LE(offset + length, bytes_.size());
        // The range excludes its end: a read of 10 bytes at offset 10 fails for failAt 10 to 19,
        // but not for 20.
        if (offset <= failAt_ && failAt_ < offset + length) return std::nullopt;
        ++reads;
        scratch.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
                       bytes_.begin() + static_cast<std::ptrdiff_t>(offset + length));
        // The view points into the caller's scratch buffer and holds only until that buffer is
        // filled again.
        return ByteView(scratch);
    }
    int reads = 0;

private:
    // A view, not a copy: the archive must outlive the source.
    ByteView bytes_;
    std::uint64_t failAt_;
};

TEST(ZipArchiveTest, AnySourceGivesWhatMemoryGives) {
    // Random bytes hardly compress: the member's input is fed to the decoder in several pieces.
    Bytes noise(3u << 20);
    // A fixed seed gives the same bytes on every run.
    std::uint64_t state = 7;
    for (auto& byte : noise) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // Takes the top eight bits, because the low bits of such a generator repeat after short
        // periods.
        byte = static_cast<std::uint8_t>(state >> 56);
    }
    ZipWriter writer;
    writer.addDeflated("big", noise);
    writer.addStored("stored", Bytes(200'000, 's'));
    writer.addRaw("odd-method", 12, toBytes("xx"), 2);
    writer.addDeflated("last", toBytes("the last member"));
    writer.setComment(Bytes(1000, '#'));
    const auto archive = writer.build();

    std::vector<ZipEntry> fromSource;
    CopyingSource source(archive.bytes);
    EXPECT_EQ(ZipArchive::visitEntries(
                  source, scanLimits,
                  [&](std::string_view name, ByteView data) {
                      // Copies the bytes so that they can be compared after the visit has moved
                      // on.
                      fromSource.push_back(ZipEntry{std::string(name), Bytes(data.begin(), data.end())});
                      return true;
                  }),
              ZipArchive::Ending::complete);
    EXPECT_EQ(fromSource, ZipArchive::entries(archive.bytes, scanLimits));
    EXPECT_EQ(names(fromSource), (std::vector<std::string>{"big", "stored", "last"}));

    // A read that fails ends the visit as unreadable; the members before it were seen.
    std::vector<std::string> seen;
    // Fails at the first byte of the second member's local header, so "big" can be read in full
    // before the error.
    CopyingSource failing(archive.bytes, archive.layout.localHeaders[1]);
    EXPECT_EQ(ZipArchive::visitEntries(failing, scanLimits,
                                       [&](std::string_view name, ByteView) {
                                           seen.emplace_back(name);
                                           return true;
                                       }),
              ZipArchive::Ending::unreadable);
    EXPECT_EQ(seen, (std::vector<std::string>{"big"}));
    // The last byte lies in the archive comment, which the search for the end record has to read;
    // the visit fails before any member is found.
    CopyingSource noTail(archive.bytes, archive.bytes.size() - 1);
    EXPECT_EQ(ZipArchive::visitEntries(noTail, scanLimits, [](std::string_view, ByteView) { return true; }),
              ZipArchive::Ending::unreadable);
    // A damaged archive is not a failed read.
    Bytes cut = archive.bytes;
    // The half cut away held the central directory and the end record. Every read still succeeds,
    // so the visit ends as complete: that ending does not promise that members were found.
    cut.resize(cut.size() / 2);
    CopyingSource damaged(cut);
    EXPECT_EQ(ZipArchive::visitEntries(damaged, scanLimits, [](std::string_view, ByteView) { return true; }),
              ZipArchive::Ending::complete);
}

} // namespace
} // namespace avcore
