/*
 * Drives the container reader from the outside: a fixed-size text header, then a gzip member
 * holding a tar archive. Most tests build a container with the writer tools, damage or stretch one
 * layer of it, and compare the entries or the kind of CVDError that comes back. The layers are
 * also tested alone through parseHeader, gunzip, inflateRaw and parseTar. Whole containers are
 * read from memory, from a file as a list, and from a file through a visitor, and these routes
 * must agree on entries and on errors.
 */
#include "AVCore/Signatures/CVDArchive.hpp"

#include "Support/TempDir.hpp"
#include "tools/ContainerWriter.hpp"

#include <gtest/gtest.h>

#include <random>
#include <system_error>

namespace avcore {
namespace {

using tools::GzipOptions;
using tools::TarMember;

Bytes bytesOf(std::string_view text) {
    return toBytes(text);
}

// The build time is left at the default of the fields struct; the expected header in the first
// test repeats that default, so the two must change together.
std::string defaultHeaderText() {
    tools::CVDHeaderFields fields;
    fields.version = 27500;
    fields.signatureCount = 2071234;
    fields.functionalityLevel = 90;
    fields.md5 = "9b8c2f1a0d3e4f5a6b7c8d9e0f1a2b3c";
    fields.builder = "raynman";
    return tools::cvdHeaderText(fields);
}

Bytes container(const std::vector<TarMember>& members, const GzipOptions& options = {}) {
    return tools::writeCVD(defaultHeaderText(), members, options);
}

// Puts any bytes behind a valid header block, so that a failure can only come from the gzip layer
// or below.
Bytes withBody(ByteView body) {
    Bytes out = tools::cvdHeaderBlock(defaultHeaderText());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The DEFLATE data of a gzip member without options: everything after its 10-byte header (the trailer
// stays, as it does when a container is read).
Bytes rawDeflate(ByteView content) {
    const auto member = tools::writeGzip(content);
    return Bytes(member.begin() + 10, member.end());
}

// The fixed seed makes the bytes the same on each run. Random content hardly compresses, so the
// DEFLATE data stays about as long as the input and a cut of a known size lands inside it.
Bytes randomBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    Bytes out(size);
    for (auto& b : out)
        b = static_cast<std::uint8_t>(generator());
    return out;
}

// Runs the body and returns the kind of the CVDError it throws; other exceptions pass through and
// fail the test. Without an exception the failure is recorded first, so the tooSmall returned only
// to satisfy the signature cannot make a test that expects tooSmall pass.
CVDError::Kind errorOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const CVDError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no CVDError thrown";
    return CVDError::Kind::tooSmall;
}

// Copies each visited name and its data, since an entry view only borrows them. A vector of pairs,
// unlike a map, keeps both the order and repeated names, so it can be compared with the listed
// entries index by index.
std::vector<std::pair<std::string, Bytes>> visitAll(const std::filesystem::path& file,
                                                    CVDHeader* header = nullptr) {
    std::vector<std::pair<std::string, Bytes>> seen;
    const auto result = CVDArchive::forEachEntry(file, [&](const CVDEntryView& entry) {
        seen.emplace_back(std::string(entry.name), Bytes(entry.data.begin(), entry.data.end()));
    });
    if (header) *header = result;
    return seen;
}

TEST(CVDArchive, ReadsHeaderAndEntriesInArchiveOrderFromDataFileAndStream) {
    // Two members share a name and one lies in a subfolder: both duplicates must be delivered, and
    // the path must stay whole.
    const std::vector<TarMember> members = {
        {"daily.info", bytesOf("DAILY.INFO\n"), '0', ""},
        {"daily.hdb", bytesOf("44d88612fea8a8f36de82e1278abb02f:68:Eicar-Test-Signature\n"), '0', ""},
        {"sub/dir/daily.ldb", bytesOf("Sig;Engine:51-255,Target:1;0;41424344\n"), '0', ""},
        {"daily.hdb", bytesOf("repeated name\n"), '0', ""},
    };
    const auto data = container(members);
    testing::TempDir dir;
    testing::writeFile(dir / "daily.cvd", asText(data));

    CVDHeader expectedHeader{"12 Dec 2026 14-00 +0000",          27500,    2071234, 90,
                             "9b8c2f1a0d3e4f5a6b7c8d9e0f1a2b3c", "raynman"};
    std::vector<CVDEntry> expectedEntries;
    for (const auto& member : members)
        expectedEntries.push_back({member.name, member.data});

    const auto fromData = CVDArchive::parse(ByteView(data));
    EXPECT_EQ(fromData.header, expectedHeader);
    EXPECT_EQ(fromData.entries, expectedEntries);

    const auto fromFile = CVDArchive::parse(dir / "daily.cvd");
    EXPECT_EQ(fromFile.header, expectedHeader);
    EXPECT_EQ(fromFile.entries, expectedEntries);

    CVDHeader streamedHeader;
    const auto streamed = visitAll(dir / "daily.cvd", &streamedHeader);
    EXPECT_EQ(streamedHeader, expectedHeader);
    // Fatal on purpose: the loop below indexes both lists by the same counter.
    ASSERT_EQ(streamed.size(), expectedEntries.size());
    for (std::size_t i = 0; i < streamed.size(); ++i) {
        EXPECT_EQ(streamed[i].first, expectedEntries[i].name);
        EXPECT_EQ(streamed[i].second, expectedEntries[i].data);
    }
}

TEST(CVDArchive, HeaderFieldsFollowTheirRules) {
    // Pads the text to a full header block with the given character and parses only that block.
    const auto header = [](std::string_view text, char padding = ' ') {
        return CVDArchive::parseHeader(tools::cvdHeaderBlock(text, padding));
    };
    const std::string text = "ClamAV-VDB:07 Nov 2026 09-38 -0400:27458:2083000:90:abcdef: sig:builder";
    // Padding by spaces and padding by NULs must both be stripped from the end and leave equal
    // headers.
    EXPECT_EQ(header(text, ' '), header(text, '\0'));
    EXPECT_EQ(header(text).buildTime, "07 Nov 2026 09-38 -0400");
    EXPECT_EQ(header(text).md5, "abcdef");
    EXPECT_EQ(header(text).builder, "builder");

    // A number that does not parse in full becomes 0 instead of failing the header: 27a58 gives 0,
    // not 27, and so does the empty level field.
    const auto garbled = header("ClamAV-VDB:time:27a58:12::md5:sig:builder");
    EXPECT_EQ(garbled.version, 0);
    EXPECT_EQ(garbled.signatureCount, 12);
    EXPECT_EQ(garbled.functionalityLevel, 0);

    // Signs are accepted in numbers, and fields after the builder are ignored. The builder keeps
    // its inner spaces, because trimming applies to the whole text and not to single fields.
    const auto extra = header("ClamAV-VDB:time:+5:-3:7:md5:sig: builder :1700000000:more:fields");
    EXPECT_EQ(extra.version, 5);
    EXPECT_EQ(extra.signatureCount, -3);
    EXPECT_EQ(extra.builder, " builder ");

    // NULs, spaces and tabs around the whole text are trimmed before the magic is compared.
    EXPECT_EQ(header(std::string(2, '\0') + " ClamAV-VDB:t:1:2:3:m:s:b\t").version, 1);

    // In order: seven fields where eight are needed, a magic with a wrong last letter, a magic in
    // the wrong case, a byte outside ASCII, and a block of nothing but padding.
    for (const std::string bad :
         {"ClamAV-VDB:time:1:2:3:md5:sig", "ClamAV-VDC:time:1:2:3:md5:sig:b",
          "clamav-vdb:time:1:2:3:md5:sig:b", "ClamAV-VDB:t\xC3\xA9:1:2:3:m:s:b", ""}) {
        EXPECT_EQ(errorOf([&] { header(bad); }), CVDError::Kind::badHeader) << bad;
    }
}

TEST(CVDArchive, ContainerSizeAndGzipStructureAreChecked) {
    const auto validBody = tools::writeGzip(tools::writeTar({{"a.hdb", bytesOf("x"), '0', ""}}));
    // A header block with no body behind it still counts as too small; at least one more byte is
    // needed to get as far as the gzip check.
    Bytes exactlyHeader = tools::cvdHeaderBlock(defaultHeaderText());
    EXPECT_EQ(errorOf([&] { CVDArchive::parse(ByteView(exactlyHeader)); }), CVDError::Kind::tooSmall);
    EXPECT_EQ(errorOf([&] { CVDArchive::parse(ByteView()); }), CVDError::Kind::tooSmall);

    Bytes badHeader = validBody;
    // The gzip body is intact here, so the 512 spaces in front of it are the only reason to
    // refuse.
    badHeader.insert(badHeader.begin(), 512, ' ');
    EXPECT_EQ(errorOf([&] { CVDArchive::parse(ByteView(badHeader)); }), CVDError::Kind::badHeader);

    auto wrongMethod = validBody;
    wrongMethod[2] = 0x09;
    auto wrongMagic = validBody;
    wrongMagic[1] = 0x8C;
    GzipOptions unterminatedName;
    unterminatedName.fileName = "daily.tar";
    auto nameReachingEnd = tools::writeGzip(Bytes(5, 'a'), unterminatedName);
    // Overwrites everything after the 10 fixed bytes, including the name's NUL and the trailer, so
    // a search for the end of the name runs out of data.
    std::fill(nameReachingEnd.begin() + 10, nameReachingEnd.end(), 'n');
    GzipOptions extra;
    extra.extra = Bytes(4, 0xAA);
    auto extraPastEnd = tools::writeGzip(bytesOf("abc"), extra);
    // Bytes 10 and 11 hold the length of the extra part, low byte first; 0xFFFF claims 65535 bytes
    // in a member far shorter than that.
    extraPastEnd[10] = 0xFF;
    extraPastEnd[11] = 0xFF;
    // A header whose optional parts end inside the 8-byte trailer: FNAME ends 6 bytes before the end.
    const Bytes intoTrailer = {0x1F, 0x8B, 0x08, 0x08, 0,   0, 0, 0, 0, 3, 'n', 'a',
                               'm',  'e',  'x',  'y',  'z', 0, 1, 2, 3, 4, 5,   6};
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"one byte", {0x1F}},
        {"eighteen bytes", Bytes(validBody.begin(), validBody.begin() + 18)},
        {"wrong method", wrongMethod},
        {"wrong magic", wrongMagic},
        {"name without NUL", nameReachingEnd},
        {"extra longer than the data", extraPastEnd},
        {"optional parts reaching the trailer", intoTrailer},
    };
    for (const auto& [label, body] : cases) {
        EXPECT_EQ(errorOf([&] { CVDArchive::parse(ByteView(withBody(body))); }), CVDError::Kind::notGzip)
            << label;
        // The same body without the container must give the same kind, so both ways in share one
        // rule.
        EXPECT_EQ(errorOf([&] { CVDArchive::gunzip(body); }), CVDError::Kind::notGzip) << label;
    }
}

// The size stored in the trailer is only a hint for the first buffer. Too small a value (3) must
// not cut the output, and too large a value (0xFFFFFFFF) must not make the call fail. The optional
// header parts must be skipped exactly, or inflating would start at the wrong byte.
TEST(CVDArchive, OptionalGzipPartsAndAWrongStoredSizeStillInflate) {
    const auto tar = tools::writeTar({{"main.hdb", randomBytes(70000, 1), '0', ""}});
    GzipOptions everything;
    everything.fileName = "main.tar";
    everything.comment = "built for the tests";
    everything.extra = Bytes{'A', 'B', 2, 0, 1, 2};
    everything.headerCrc = true;
    GzipOptions tooSmall;
    tooSmall.storedSize = 3;
    GzipOptions forged;
    forged.storedSize = 0xFFFFFFFF;
    for (const auto& options : {GzipOptions{}, everything, tooSmall, forged})
        EXPECT_EQ(CVDArchive::gunzip(tools::writeGzip(tar, options)), tar);
}

TEST(CVDArchive, DamagedStreamsFailWithoutPartialOutput) {
    const auto content = randomBytes(200000, 2);
    const auto deflate = rawDeflate(content);
    const Bytes cut(deflate.begin(), deflate.begin() + static_cast<std::ptrdiff_t>(deflate.size() / 2));
    // The low three bits of 0x07 mark a final block of type 3, which DEFLATE reserves, so decoding
    // fails at once.
    const Bytes reservedBlockType = {0x07, 0x00, 0x00};

    for (const auto& [label, data] :
         std::vector<std::pair<const char*, Bytes>>{{"cut in half", cut},
                                                    {"reserved block type", reservedBlockType},
                                                    {"empty output", rawDeflate({})}}) {
        EXPECT_EQ(errorOf([&] { CVDArchive::inflateRaw(data, 0); }), CVDError::Kind::inflateFailed) << label;
    }

    // The same damage inside a container: a cut body is inflateFailed, not a shorter archive.
    const auto whole = container({{"a.hdb", content, '0', ""}});
    // The last 5000 bytes hold the trailer and the end of the compressed data, so the stream
    // breaks off before its final block is complete.
    const Bytes truncated(whole.begin(), whole.end() - 5000);
    EXPECT_EQ(errorOf([&] { CVDArchive::parse(ByteView(truncated)); }), CVDError::Kind::inflateFailed);
    testing::TempDir dir;
    testing::writeFile(dir / "cut.cvd", asText(truncated));
    EXPECT_EQ(errorOf([&] { CVDArchive::parse(dir / "cut.cvd"); }), CVDError::Kind::inflateFailed);
}

TEST(CVDArchive, InflateCapacityGrowsThroughEightAttempts) {
    // Output of exactly the first capacity fills the first buffer and succeeds in the second.
    const auto exactly64k = randomBytes(65536, 3);
    EXPECT_EQ(CVDArchive::inflateRaw(rawDeflate(exactly64k), 65536), exactly64k);

    // Zeros compress far below 16 KiB, so the first capacity is 64 KiB and the eighth 8 MiB: output that
    // fills the eighth buffer fails, one byte less succeeds.
    const Bytes justBelow((std::size_t{8} << 20) - 1, 0);
    const Bytes filling(std::size_t{8} << 20, 0);
    // Guards the premise of the numbers below: from 16 KiB of compressed data upwards, four times
    // its size would reach 64 KiB. From a first capacity of 64 KiB, seven doublings give 8 MiB;
    // from 128 KiB they give 16 MiB, which is why the hint of 131072 lets the same data through.
    ASSERT_LT(rawDeflate(filling).size() * 4, 65536u);
    EXPECT_EQ(CVDArchive::inflateRaw(rawDeflate(justBelow), 0).size(), justBelow.size());
    EXPECT_EQ(errorOf([&] { CVDArchive::inflateRaw(rawDeflate(filling), 0); }),
              CVDError::Kind::inflateFailed);
    // A larger hint moves the last capacity up.
    EXPECT_EQ(CVDArchive::inflateRaw(rawDeflate(filling), 131072).size(), filling.size());
    // The caller's ceiling bounds the output whatever the hint says.
    EXPECT_EQ(errorOf([&] { CVDArchive::inflateRaw(rawDeflate(filling), 0xFFFFFFFF, 1 << 20); }),
              CVDError::Kind::inflateFailed);
}

TEST(CVDArchive, ForgedStoredSizeCannotInflateBeyondTheCeiling) {
    // The trailer claims 4 GiB, so only the ceiling stops the stream: a directory member claims 1 GiB of
    // data (skipped, never held) and the archive goes on past the ceiling.
    testing::TempDir dir;
    const auto path = dir / "huge.cvd";
    GzipOptions forged;
    forged.level = 1;
    forged.storedSize = 0xFFFFFFFF;
    tools::CVDFileWriter writer(path, defaultHeaderText(), forged);
    char size[16];
    // Tar sizes are octal text. 1 GiB is 8 to the power of 10, a 1 with ten zeros, which just
    // fills the eleven digits.
    std::snprintf(size, sizeof size, "%011llo", static_cast<unsigned long long>(CVDArchive::maxInflatedSize));
    // Only the header is written here: the member has no data of its own and the size is
    // overridden, so the raw zeros that follow play the part of its content.
    writer.add(TarMember{"big/", {}, '5', size});
    const Bytes zeros(1 << 20, 0);
    for (std::uint64_t written = 0; written < CVDArchive::maxInflatedSize; written += zeros.size())
        writer.writeRaw(zeros);
    writer.add("after.hdb", bytesOf("after"));
    // The file has to be finished before it is read, otherwise its end would be missing and the
    // read could fail for that reason instead.
    writer.finish();

    int visited = 0;
    EXPECT_EQ(errorOf([&] { CVDArchive::forEachEntry(path, [&](const CVDEntryView&) { ++visited; }); }),
              CVDError::Kind::inflateFailed);
    // The directory is never handed to the visitor, and after.hdb lies beyond the ceiling, so no
    // call may happen before the failure.
    EXPECT_EQ(visited, 0);
}

TEST(CVDArchive, TarMembersFollowTheirTypeAndSize) {
    // Only named, non-empty regular members come out, with type '0' or NUL. The others must still
    // be stepped over by their size, or the next header would be read from the wrong block. Sizes
    // are octal with optional padding: both "00000000012 " and "12" mean 10 bytes. An invalid
    // UTF-8 byte in a name becomes U+FFFD, and a 100-character name fills its field with no
    // closing NUL.
    const auto entries = CVDArchive::parseTar(tools::writeTar({
        {"folder/", {}, '5', ""},
        {"empty.hdb", {}, '0', ""},
        {"one.hdb", bytesOf("1"), '0', ""},
        {"link.hdb", bytesOf("zz"), '2', ""},
        {"", bytesOf("nameless"), '0', ""},
        {"nul-type.ndb", bytesOf("n"), '\0', ""},
        {"padded.fp", bytesOf("0123456789"), '0', "00000000012 "},
        {"short.fp", bytesOf("0123456789"), '0', "12"},
        {"bad\xFFname", bytesOf("b"), '0', ""},
        {std::string(100, 'L'), bytesOf("long"), '0', ""},
    }));
    std::vector<CVDEntry> expected = {{"one.hdb", bytesOf("1")},
                                      {"nul-type.ndb", bytesOf("n")},
                                      {"padded.fp", bytesOf("0123456789")},
                                      {"short.fp", bytesOf("0123456789")},
                                      {"bad\xEF\xBF\xBDname", bytesOf("b")},
                                      {std::string(100, 'L'), bytesOf("long")}};
    EXPECT_EQ(entries, expected);
}

TEST(CVDArchive, TarWalkEndsAtZeroBlockOrEndOfDataAndFailsOnCutMembers) {
    const auto a = TarMember{"a.hdb", bytesOf("aaa"), '0', ""};
    const auto b = TarMember{"b.hdb", bytesOf("bbb"), '0', ""};
    const auto expectedA = std::vector<CVDEntry>{{"a.hdb", bytesOf("aaa")}};

    // The first archive ends in zero blocks, so the member appended behind them must not be
    // reached.
    auto afterZeroBlock = tools::writeTar({a});
    const auto more = tools::writeTar({b});
    afterZeroBlock.insert(afterZeroBlock.end(), more.begin(), more.end());
    EXPECT_EQ(CVDArchive::parseTar(afterZeroBlock), expectedA);

    EXPECT_EQ(CVDArchive::parseTar(tools::writeTar({a}, false)), expectedA);
    auto unpaddedLast = tools::writeTar({a}, false);
    // Keeps the header and the three data bytes but drops the padding to 512; the data is
    // complete, so the member counts.
    unpaddedLast.resize(512 + 3);
    EXPECT_EQ(CVDArchive::parseTar(unpaddedLast), expectedA);
    auto partialHeader = tools::writeTar({a}, false);
    // A rest of 300 bytes is too short for a header and ends the walk quietly.
    partialHeader.resize(partialHeader.size() + 300, 'x');
    EXPECT_EQ(CVDArchive::parseTar(partialHeader), expectedA);
    EXPECT_TRUE(CVDArchive::parseTar(Bytes(511, 'x')).empty());

    // A directory whose size runs past the end ends the walk; a regular member's data may not.
    TarMember hugeDirectory{"d/", {}, '5', "77777777777"};
    auto skipPastEnd = tools::writeTar({a, hugeDirectory}, false);
    EXPECT_EQ(CVDArchive::parseTar(skipPastEnd), expectedA);

    auto cut = tools::writeTar({a, b}, false);
    // Four blocks of 512 shrink to 1538 bytes, which leaves the header of b and two of its three
    // data bytes.
    cut.resize(cut.size() - 512 + 2);
    EXPECT_EQ(errorOf([&] { CVDArchive::parseTar(cut); }), CVDError::Kind::truncatedTar);

    // The literal is split because "\012" would be read as one octal escape, and the length is
    // given because a plain C string would end at the leading NUL.
    const std::string nulThenDigits("\0"
                                    "12",
                                    3);
    for (const std::string& sizeField : std::vector<std::string>{"", "        ", "89", nulThenDigits}) {
        // An empty size string makes the writer fill in the real size, so a blank field has to be
        // asked for with a NUL. The type is a directory to show that even a skipped member needs a
        // readable size, since the next header cannot be found without it.
        TarMember bad{"bad", {}, '5', sizeField.empty() ? std::string(1, '\0') : sizeField};
        EXPECT_EQ(errorOf([&] {
                      CVDArchive::parseTar(tools::writeTar({a, bad}));
                  }),
                  CVDError::Kind::truncatedTar)
            << sizeField;
    }
}

TEST(CVDArchive, DamagedStreamIsReportedBeforeADamagedArchive) {
    // The tar breaks at its second header and the DEFLATE stream is cut further on: the stream's failure
    // is what the caller learns, as when the body is inflated before the archive is walked.
    TarMember bad{"bad", {}, '0', "xyz"};
    // The long random last member keeps the compressed stream going well past the broken header,
    // so cutting 1000 bytes hits the stream later than the tar error. The uncut container then
    // proves that the tar error is there.
    const auto whole = container(
        {{"first.hdb", randomBytes(3000, 4), '0', ""}, bad, {"last.hdb", randomBytes(300000, 5), '0', ""}});
    const Bytes cut(whole.begin(), whole.end() - 1000);
    EXPECT_EQ(errorOf([&] { CVDArchive::parse(ByteView(cut)); }), CVDError::Kind::inflateFailed);
    EXPECT_EQ(errorOf([&] { CVDArchive::parse(ByteView(whole)); }), CVDError::Kind::truncatedTar);
}

TEST(CVDArchive, StreamingAcrossFileReadPiecesMatchesTheList) {
    // A gzip name of 1.5 MiB and members of odd sizes make the gzip header, tar headers and member data
    // straddle the reader's pieces.
    GzipOptions longName;
    longName.fileName = std::string(1536 * 1024, 'n');
    // Level 0 stores the data uncompressed, so member boundaries lie in the file at nearly the
    // offsets they have in the tar.
    longName.level = 0;
    std::vector<TarMember> members;
    for (std::uint32_t i = 0; i < 7; ++i)
        members.push_back(
            {"part" + std::to_string(i) + ".hdb", randomBytes(300001 + 7919 * i, 10 + i), '0', ""});
    const auto data = container(members, longName);
    testing::TempDir dir;
    testing::writeFile(dir / "pieces.cvd", asText(data));

    const auto listed = CVDArchive::parse(ByteView(data));
    const auto streamed = visitAll(dir / "pieces.cvd");
    ASSERT_EQ(listed.entries.size(), members.size());
    ASSERT_EQ(streamed.size(), members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        EXPECT_EQ(listed.entries[i].data, members[i].data);
        EXPECT_EQ(streamed[i].first, members[i].name);
        EXPECT_EQ(streamed[i].second, members[i].data);
    }
}

TEST(CVDArchive, FileErrorsAndVisitorErrorsPassThrough) {
    testing::TempDir dir;
    try {
        CVDArchive::parse(dir / "missing.cvd");
        FAIL() << "no error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
    // A directory exists but cannot be read as a file, which must also surface as a system error
    // and not as a CVDError.
    EXPECT_THROW(CVDArchive::parse(dir.path()), std::system_error);

    testing::writeFile(dir / "small.cvd", std::string(512, ' '));
    EXPECT_EQ(errorOf([&] { CVDArchive::parse(dir / "small.cvd"); }), CVDError::Kind::tooSmall);

    testing::writeFile(dir / "ok.cvd", asText(container({{"a.hdb", bytesOf("a"), '0', ""}})));
    // Derives from no exception class, so it reaches the test only if the reader lets the
    // visitor's exceptions through unchanged.
    struct Stop {};
    EXPECT_THROW(CVDArchive::forEachEntry(dir / "ok.cvd", [](const CVDEntryView&) { throw Stop{}; }), Stop);
}

} // namespace
} // namespace avcore
