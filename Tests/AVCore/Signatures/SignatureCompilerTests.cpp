/*
 * Drives the signature compiler from a container, a loose file or a raw folder down to rows in a
 * SQLite store, then checks the rows, indexes, recorded version and lookups. The helpers build
 * small containers in a temporary folder, whole or cut short, and count rows by their source tag.
 * Many cases make a compile fail part way, alone or inside a caller's transaction, and require the
 * previous rows to be back. Replacing a source means deleteSource and a compile within one
 * transaction, so that a failure undoes both. Row order matters too: among rows of one digest, the
 * earliest line names the match.
 */
#include "AVCore/Signatures/SignatureCompiler.hpp"

#include "AVCore/Platform/AtomicFile.hpp"
#include "AVCore/Platform/FaultInjection.hpp"
#include "AVCore/Signatures/CVDArchive.hpp"
#include "AVCore/Signatures/HashSignatureDB.hpp"
#include "Support/StoreIndexes.hpp"
#include "Support/TempDir.hpp"
#include "tools/ContainerWriter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace avcore {
namespace {

namespace fs = std::filesystem;

using testing::namesIn;
using tools::TarMember;

const std::string md5A = "44d88612fea8a8f36de82e1278abb02f";
const std::string sha256B = "275a021bbfb6489e54d471899f7db9d1663fc695ec2fe2a2c4538aabf651fd0f";
// There is no line end here, so ingesting this text as it stands also covers a last line that is
// not terminated. In 0&1 the numbers are the positions of the two bodies that follow.
const std::string logicalLine = "Win.Logical.Sig;Target:1;0&1;41424344;45464748";

TarMember member(std::string name, std::string_view content) {
    // '0' is the tar type flag of a regular file.
    return {std::move(name), toBytes(content), '0', ""};
}

std::string headerText(std::int64_t version) {
    tools::CVDHeaderFields fields;
    fields.version = version;
    return tools::cvdHeaderText(fields);
}

fs::path writeContainer(const fs::path& path, std::int64_t version, const std::vector<TarMember>& members) {
    platform::writeFileAtomically(path, tools::writeCVD(headerText(version), members));
    return path;
}

// A container whose first entry is whole and whose last one is cut short inside its data.
fs::path writeTruncatedContainer(const fs::path& path, std::int64_t version,
                                 const std::vector<TarMember>& members) {
    auto tar = tools::writeTar(members, false);
    // Tar pads file data to blocks of 512 bytes, so a cut of 600 cannot be absorbed by padding
    // alone. The last member must be well over 600 bytes long for the cut to stay inside its data.
    tar.resize(tar.size() - 600);
    auto bytes = tools::cvdHeaderBlock(headerText(version));
    // Compression follows the cut, so the gzip stream itself is complete. The damage shows when
    // the reader reaches the last entry, after the earlier ones have been handed out.
    const auto body = tools::writeGzip(tar);
    bytes.insert(bytes.end(), body.begin(), body.end());
    platform::writeFileAtomically(path, bytes);
    return path;
}

std::int64_t countWhere(SignatureStore& store, const std::string& table, const std::string& source) {
    // A table name cannot be a bound parameter in SQL, so it is joined into the text and must come
    // from the tests' own literals. The source is bound. COUNT(*) gives exactly one row, hence the
    // single step.
    auto statement = store.database().prepare("SELECT COUNT(*) FROM " + table + " WHERE source = ?;");
    statement.bind(1, std::string_view(source));
    statement.step();
    return statement.columnInt64(0);
}

std::int64_t countAll(SignatureStore& store, const std::string& table) {
    auto statement = store.database().prepare("SELECT COUNT(*) FROM " + table + ";");
    statement.step();
    return statement.columnInt64(0);
}

std::string manyHashLines(int count, char prefix) {
    std::string lines;
    for (int i = 0; i < count; ++i) {
        // One prefix character, 31 zero-padded hex digits and the terminator fill the 33 bytes.
        // The prefix has to be a hex digit or the line is no valid digest. For prefix 'd' and i =
        // 19 the digest ends in 13 (hex), the size is 119 and the name is Test.Many-19.
        char digest[33];
        std::snprintf(digest, sizeof digest, "%c%031x", prefix, i);
        lines +=
            std::string(digest) + ":" + std::to_string(100 + i) + ":Test.Many-" + std::to_string(i) + "\n";
    }
    return lines;
}

// 6002 daily hash lines: two of one digest, whose order decides the name a lookup gives, between 3000 others.
std::string linesWithTwoOfOneDigest() {
    // The lines are deliberately out of digest order: the 9s come first, then the pair starting
    // with 0, then the 1s. Any sorting on the way into the table must move the pair to the front
    // without swapping its two lines.
    return manyHashLines(3000, '9') + "00000000000000000000000000000001:*:First.Of.Two\n" +
           "00000000000000000000000000000001:*:Second.Of.Two\n" + manyHashLines(3000, '1');
}

// A store given linesWithTwoOfOneDigest() under "daily": every row, both indexes, and the first of the two.
void expectLinesWithTwoOfOneDigest(SignatureStore& store) {
    EXPECT_EQ(countWhere(store, "hash_sig", "daily"), 6002);
    EXPECT_EQ(test::hashIndexes(store), test::bothHashIndexes);
    // The size field of both lines is *, so the arbitrary size 9 matches, and row order alone
    // decides between the two names.
    EXPECT_EQ(store.matchHashes("00000000000000000000000000000001", "", "", 9), "First.Of.Two");
    // The last line of the '1' block: bb7 is 2999 in hex, and manyHashLines gave that line the
    // size 100 + 2999.
    EXPECT_EQ(store.matchHashes("10000000000000000000000000000bb7", "", "", 100 + 2999), "Test.Many-2999");
}

// One container holding every file kind, each with lines that must be kept and lines that must be dropped.
std::vector<TarMember> everyKind() {
    // What should survive is 3 hashes, 2 patterns, 1 logical line, 2 allowlist hashes and 2
    // ignored names. main.info contains a well-formed hash line to prove that the extension
    // decides, not the content. Bad.Logical is dropped because 0&2 names a third body while the
    // line has two, numbered 0 and 1.
    return {
        member("main.info", "MAIN.INFO\n" + md5A + ":68:Not.A.Signature\n"),
        member("MAIN.HDB", md5A + ":68:Eicar-Test-Signature\n" + "not-a-digest:1:Bad\n" +
                               "44d88612fea8a8f36de82e1278abb02f:notasize:Bad.Size\n" + "# comment\n\n"),
        member("sub/dir/main.hsb",
               sha256B + ":*:Sha.Any.Size\r\n" + std::string(40, 'C') + ":12:Sha1.Upper\n"),
        member("main.ndb", "Pat.Good:1:*:41424344\n"
                           "Pat.LetterTarget:abc:100:4142434445\n"
                           "Pat.ShortAnchor:0:*:414243??44\n"
                           "Pat.TooFewFields:0:*\n"
                           "Pat.BadBody:0:*:4142434!\n"),
        member("main.ldb", logicalLine + "  \n" + "Bad.Logical;Target:1;0&2;41424344;45464748\n"),
        member("main.fp", md5A + ":68:Allowed.File\n" + "zz:1:Bad\n"),
        member("main.sfp", sha256B + ":*:Allowed.Sha\n"),
        member("main.ign2", "Ignored.Whole:Name\n# comment\n"),
        member("legacy.ign", "x:y:Ignored.Legacy\nshort:line\n"),
        member("main.cfg", "DOMAIN:1\n"),
        member("latin1.hdb", "44d88612fea8a8f36de82e1278abb02f:1:Caf\xe9\n"), // not UTF-8: nothing
    };
}

TEST(SignatureCompiler, RoutesEachKindByExtensionToItsTableWithTheSourceTag) {
    test::TempDir dir;
    const auto cvd = writeContainer(dir / "main.cvd", 62, everyKind());
    SignatureStore store(dir / "signatures.sqlite");

    const auto result = SignatureCompiler::compileContainer(cvd, store, "main");

    // The fields are hashes, patterns, logical lines, allowlist hashes, ignored names and the
    // container's version. The row counts below must agree with them, so a dropped line may not be
    // counted as inserted.
    EXPECT_EQ(result, (CompileResult{3, 2, 1, 2, 2, 62}));
    EXPECT_EQ(countWhere(store, "hash_sig", "main"), 3);
    EXPECT_EQ(countWhere(store, "pattern_sig", "main"), 2);
    EXPECT_EQ(countWhere(store, "logical_sig", "main"), 1);
    EXPECT_EQ(countWhere(store, "allowlist_hash", "main"), 2);
    EXPECT_EQ(countWhere(store, "ignored_sig", "main"), 2);
    EXPECT_EQ(store.getMeta("source_version"), "62");

    const auto hashes = store.loadAllHashSignatures();
    ASSERT_EQ(hashes.size(), 3u);
    EXPECT_EQ(hashes[0], (HashSignature{md5A, HashAlgorithm::md5, 68, "Eicar-Test-Signature"}));
    // A size of * is stored as -1. The algorithm follows from the digest's length, not from the
    // file kind: the 40-digit entry of the same .hsb file comes out as SHA-1, with its digest in
    // lower case.
    EXPECT_EQ(hashes[1], (HashSignature{sha256B, HashAlgorithm::sha256, -1, "Sha.Any.Size"}));
    EXPECT_EQ(hashes[2], (HashSignature{std::string(40, 'c'), HashAlgorithm::sha1, 12, "Sha1.Upper"}));
    // A target that is not a number is stored as 0, while the offset stays as text.
    // Pat.ShortAnchor is missing since its longest run is three bytes.
    EXPECT_EQ(store.loadAllPatternRows(), (std::vector<SignatureStore::PatternRow>{
                                              {"Pat.Good", 1, "*", "41424344"},
                                              {"Pat.LetterTarget", 0, "100", "4142434445"},
                                          }));
    // Logical lines are stored verbatim, so the two trailing blanks of the input are still there.
    EXPECT_EQ(store.loadAllLogicalLines(), std::vector<std::string>{logicalLine + "  "});
    EXPECT_EQ(store.loadAllowlistHashes(), (std::vector<std::string>{md5A, sha256B}));
    // An .ign2 line is taken whole, colon included, whereas a legacy .ign line gives its third
    // field.
    EXPECT_EQ(store.loadIgnoredSignatures(),
              (std::vector<std::string>{"Ignored.Whole:Name", "Ignored.Legacy"}));

    // The filter was rebuilt over the new rows and the log folded into the main file.
    ASSERT_TRUE(store.bloom().has_value());
    EXPECT_EQ(store.matchHashes(md5A, "", "", 68), "Eicar-Test-Signature");
    // This has to be checked while the store is open, since SQLite normally removes the log when
    // the last connection closes, and file_size would then throw.
    EXPECT_EQ(fs::file_size(dir / "signatures.sqlite-wal"), 0u);
}

TEST(SignatureCompiler, ContainerOfUnknownKindsStillRecordsItsVersion) {
    test::TempDir dir;
    const auto cvd =
        writeContainer(dir / "daily.cvd", 27001, {member("daily.info", "x\n"), member("x.cdb", "y\n")});
    auto store = SignatureStore::inMemory();
    // Nothing was inserted, yet the version is recorded and a filter exists over zero rows. The
    // result of a compile must therefore not be judged by its row counts.
    EXPECT_EQ(SignatureCompiler::compileContainer(cvd, store, "daily"),
              (CompileResult{0, 0, 0, 0, 0, 27001}));
    EXPECT_EQ(store.getMeta("source_version"), "27001");
    EXPECT_TRUE(store.bloom().has_value());
}

TEST(SignatureCompiler, IngestCountsOneFileAndWritesNothingForAnEmptyResult) {
    auto store = SignatureStore::inMemory();
    // The extension is compared without regard to case, and the update kinds .hsu, .ndu and .ldu
    // go to the same tables as .hsb, .ndb and .ldb. An MD5 digest is accepted in an .hsu file.
    EXPECT_EQ(SignatureCompiler::ingest("x.HSU", asBytes(md5A + ":1:A\n"), store, "daily"),
              (IngestCounts{1, 0, 0, 0, 0}));
    EXPECT_EQ(SignatureCompiler::ingest("x.ndu", asBytes("N:0:*:41424344\n"), store, "daily"),
              (IngestCounts{0, 1, 0, 0, 0}));
    EXPECT_EQ(SignatureCompiler::ingest("x.ldu", asBytes(logicalLine), store, "daily"),
              (IngestCounts{0, 0, 1, 0, 0}));
    EXPECT_EQ(SignatureCompiler::ingest("x.fp", asBytes("# only a comment\n"), store, "daily"),
              IngestCounts{});
    EXPECT_EQ(SignatureCompiler::ingest("noextension", asBytes(md5A + ":1:A\n"), store, "daily"),
              IngestCounts{});
    // The last extension decides: x.hdb.old is an unknown kind, although .hdb appears in the name.
    EXPECT_EQ(SignatureCompiler::ingest("x.hdb.old", asBytes(md5A + ":1:A\n"), store, "daily"),
              IngestCounts{});
    EXPECT_FALSE(store.database().inTransaction());
}

TEST(SignatureCompiler, LooseFileGoesInUnderDailyAndLeavesTheVersion) {
    test::TempDir dir;
    SignatureStore store(dir / "signatures.sqlite");
    store.setMeta("source_version", "7");
    test::writeFile(dir / "local.hdb", md5A + ":68:Local.Sig\nbad\n" + sha256B + ":*:Local.Two\n");

    // The returned count covers inserted rows, so the line "bad" is left out and the result is 2.
    EXPECT_EQ(SignatureCompiler::compileLooseFile(dir / "local.hdb", store), 2);
    EXPECT_EQ(countWhere(store, "hash_sig", "daily"), 2);
    // A loose file carries no container version, so the one already recorded has to survive.
    EXPECT_EQ(store.getMeta("source_version"), "7");
    EXPECT_EQ(store.matchHashes("", "", sha256B, 5), "Local.Two");

    EXPECT_THROW(SignatureCompiler::compileLooseFile(dir / "missing.hdb", store), std::system_error);
}

TEST(SignatureCompiler, ACorruptLaterEntryLeavesThePreviousRows) {
    test::TempDir dir;
    SignatureStore store(dir / "signatures.sqlite");
    SignatureCompiler::compileContainer(writeContainer(dir / "old.cvd", 10, everyKind()), store, "daily");
    const auto before = store.loadAllHashSignatures();

    // The first two members are whole and hold valid rows, which are inserted before the third one
    // fails. Without a rollback, 50 hashes and Pat.New would remain beside the old rows.
    const auto bad = writeTruncatedContainer(dir / "new.cvd", 11,
                                             {member("daily.hdb", manyHashLines(50, 'a')),
                                              member("daily.ndb", "Pat.New:0:*:41424344\n"),
                                              member("daily.hsb", manyHashLines(400, 'b'))});
    std::int64_t visited = 0; // the damage lies after entries the compile has already ingested
    EXPECT_THROW(CVDArchive::forEachEntry(bad, [&](const CVDEntryView&) { ++visited; }), CVDError);
    ASSERT_GE(visited, 2);

    // Alone: the compile's own transaction rolls back.
    EXPECT_THROW(SignatureCompiler::compileContainer(bad, store, "daily"), CVDError);
    EXPECT_EQ(store.loadAllHashSignatures(), before);
    // The two patterns of the old container. A surviving Pat.New would make it three.
    EXPECT_EQ(countAll(store, "pattern_sig"), 2);
    EXPECT_EQ(test::hashIndexes(store), test::bothHashIndexes);
    EXPECT_EQ(store.getMeta("source_version"), "10");
    EXPECT_FALSE(store.database().inTransaction());

    // Joined to the caller's replacement of the source: the deletion comes back too.
    EXPECT_THROW(store.inTransaction([&] {
        store.deleteSource("daily");
        SignatureCompiler::compileContainer(bad, store, "daily");
    }),
                 CVDError);
    EXPECT_EQ(store.loadAllHashSignatures(), before);
    EXPECT_EQ(store.getMeta("source_version"), "10");
    EXPECT_EQ(store.matchHashes(md5A, "", "", 68), "Eicar-Test-Signature");
    EXPECT_EQ(test::hashIndexes(store), test::bothHashIndexes);

    // Into an empty table, where the indexes are built after the rows: a failure puts them back.
    SignatureStore empty(dir / "empty.sqlite");
    EXPECT_THROW(SignatureCompiler::compileContainer(bad, empty, "daily"), CVDError);
    EXPECT_EQ(empty.hashSignatureCount(), 0);
    EXPECT_EQ(test::hashIndexes(empty), test::bothHashIndexes);
}

TEST(SignatureCompiler, EmptyAndFilledStoresEndWithTheSameRowsAndIndexes) {
    // Rows go into an empty table before its indexes are built, and into a filled one in digest order
    // per batch; either way every row is there, the indexes exist, and rows of one digest keep the order
    // of their lines, which decides the name a lookup gives.
    test::TempDir dir;
    const auto lines = linesWithTwoOfOneDigest();
    const auto daily = writeContainer(dir / "daily.cvd", 20, {member("daily.hdb", lines)});
    // The 5s sort between the 1s and the 9s of the daily lines, so in the filled store the new
    // digests fall on both sides of existing ones.
    const auto main = writeContainer(dir / "main.cvd", 21, {member("main.hdb", manyHashLines(100, '5'))});

    SignatureStore empty(dir / "empty.sqlite");
    SignatureCompiler::compileContainer(daily, empty, "daily");
    SignatureStore filled(dir / "filled.sqlite");
    SignatureCompiler::compileContainer(main, filled, "main");
    SignatureCompiler::compileContainer(daily, filled, "daily");

    for (auto* store : {&empty, &filled}) {
        expectLinesWithTwoOfOneDigest(*store);
    }
    EXPECT_EQ(countWhere(filled, "hash_sig", "main"), 100);
    // Both sources share one table, so removing daily must leave exactly the 100 rows tagged main.
    filled.deleteSource("daily");
    EXPECT_EQ(filled.hashSignatureCount(), 100);
}

TEST(SignatureCompiler, LooseHashFilesGoInLikeContainerEntries) {
    // A loose hash file, compiled on its own or ingested inside a caller's transaction (as the engine
    // does), into an empty or a filled table: every row, the indexes, rows of one digest in line order.
    test::TempDir dir;
    const auto lines = linesWithTwoOfOneDigest();
    test::writeFile(dir / "local.hdb", lines);
    const auto content = toBytes(lines);

    SignatureStore emptyLoose(dir / "empty-loose.sqlite");
    EXPECT_EQ(SignatureCompiler::compileLooseFile(dir / "local.hdb", emptyLoose), 6002);
    SignatureStore filledLoose(dir / "filled-loose.sqlite");
    // This puts 100 rows in place first, so that the compile below meets a table that is not
    // empty.
    filledLoose.insertHashSignatures(HashSignatureDB::parse(manyHashLines(100, '5')), "main");
    EXPECT_EQ(SignatureCompiler::compileLooseFile(dir / "local.hdb", filledLoose), 6002);
    SignatureStore emptyJoined(dir / "empty-joined.sqlite");
    emptyJoined.inTransaction([&] {
        EXPECT_EQ(SignatureCompiler::ingest("local.hdb", content, emptyJoined, "daily").hashSignatures, 6002);
    });
    SignatureStore alone(dir / "alone.sqlite");
    // Here ingest runs without a caller's transaction and must not leave one open. The upper-case
    // .HSB name also shows that this kind takes MD5 lines.
    EXPECT_EQ(SignatureCompiler::ingest("LOCAL.HSB", content, alone, "daily").hashSignatures, 6002);
    EXPECT_FALSE(alone.database().inTransaction());

    for (auto* store : {&emptyLoose, &filledLoose, &emptyJoined, &alone}) {
        // The stores were filled by different routes, so the filter is rebuilt for each of them
        // before the lookups, over its final rows.
        store->rebuildBloomFilter();
        expectLinesWithTwoOfOneDigest(*store);
    }
    EXPECT_EQ(countWhere(filledLoose, "hash_sig", "main"), 100);

    // A caller's transaction that fails after the ingest takes the rows back and keeps the indexes.
    SignatureStore rolledBack(dir / "rolled-back.sqlite");
    // The exception leaves the lambda after the rows are in, so inTransaction has to undo finished
    // work and then pass the exception on to the caller.
    EXPECT_THROW(rolledBack.inTransaction([&] {
        SignatureCompiler::ingest("local.hdb", content, rolledBack, "daily");
        throw std::runtime_error("later step failed");
    }),
                 std::runtime_error);
    EXPECT_EQ(rolledBack.hashSignatureCount(), 0);
    EXPECT_EQ(test::hashIndexes(rolledBack), test::bothHashIndexes);
}

TEST(SignatureCompiler, ALargeHashFileGivesEveryLineInDigestOrder) {
    // Large enough to be parsed in stretches on several threads: upper-case digests, repeated digests
    // whose lines lie far apart, both line ends and bad lines everywhere.
    std::string text;
    std::uint64_t state = 7;
    // A generator with a fixed seed, so every run builds the same text. Unsigned arithmetic wraps
    // by definition, which makes the overflow harmless.
    auto next = [&] { return state = state * 6364136223846793005ULL + 1442695040888963407ULL; };
    for (int i = 0; text.size() < (std::size_t{12} << 20); ++i) {
        char digest[65];
        const auto a = next();
        const auto b = next();
        // Every third line gets a 64-digit digest, the others one of 32. In the short ones the
        // first 16 digits come from a % 64, so they take at most 64 values and comparisons have to
        // look at the later digits.
        if (i % 3 == 0)
            std::snprintf(digest, sizeof digest, "%016llx%016llx%016llx%016llx",
                          static_cast<unsigned long long>(a), static_cast<unsigned long long>(b),
                          static_cast<unsigned long long>(a ^ b), static_cast<unsigned long long>(a + b));
        else
            std::snprintf(digest, sizeof digest, "%016llx%016llx", static_cast<unsigned long long>(a % 64),
                          static_cast<unsigned long long>(b)); // few distinct leading characters
        std::string line = digest;
        if (i % 11 == 0)
            for (auto& c : line)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (i % 5000 == 0) line = "00000000000000000000000000000abc"; // one digest on many lines
        line += ":" + std::to_string(i % 9 == 0 ? -1 : i) + ":Name-" + std::to_string(i);
        if (i % 13 == 0) line = "bad line " + line;
        text += line + (i % 7 == 0 ? "\r\n" : "\n");
    }
    // The expected rows come from the plain parser over the whole text, so this test is about
    // completeness and order, not about line syntax. The sort must be stable: rows of one digest
    // keep their line order, as the store has to keep it.
    auto expected = HashSignatureDB::parse(std::string_view(text));
    std::stable_sort(expected.begin(), expected.end(),
                     [](const HashSignature& a, const HashSignature& b) { return a.hash < b.hash; });

    test::TempDir dir;
    const auto cvd = writeContainer(dir / "big.cvd", 30, {member("big.hdb", text)});
    SignatureStore store(dir / "signatures.sqlite");
    EXPECT_EQ(SignatureCompiler::compileContainer(cvd, store, "main").hashSignatures,
              static_cast<std::int64_t>(expected.size()));
    const auto loaded = store.loadAllHashSignatures();
    ASSERT_EQ(loaded.size(), expected.size());
    // ASSERT stops at the first differing row. One misplaced row would otherwise be reported for
    // every row after it.
    for (std::size_t i = 0; i < loaded.size(); ++i)
        ASSERT_EQ(loaded[i], expected[i]) << "row " << i;
}

TEST(SignatureCompiler, AStoreErrorEndsTheCompileAndTheReadingOfTheContainer) {
    test::TempDir dir;
    const auto path = dir / "signatures.sqlite";
    {
        // The inner scope closes the writable store before the same file is opened read-only
        // below.
        SignatureStore store(path);
        SignatureCompiler::compileContainer(writeContainer(dir / "old.cvd", 10, everyKind()), store, "daily");
    }
    std::vector<TarMember> members;
    // Eight files of 2000 lines leave plenty unread when the first insert is refused, so a reading
    // side that waited for its rows to be taken would block here.
    for (int i = 0; i < 8; ++i)
        members.push_back(member("part" + std::to_string(i) + ".hdb", manyHashLines(2000, 'a')));
    members.push_back(member("daily.ndb", "Pat.New:0:*:41424344\n"));
    const auto cvd = writeContainer(dir / "new.cvd", 11, members);

    // A store opened read-only refuses the first insert; the reading side must stop too, not hang.
    SignatureStore readOnly(path, SignatureStore::Access::readOnly);
    EXPECT_THROW(SignatureCompiler::compileContainer(cvd, readOnly, "daily"), SignatureStoreError);
    EXPECT_FALSE(readOnly.database().inTransaction());
    // These are the three hashes of the old container, still readable after the refused write.
    EXPECT_EQ(readOnly.hashSignatureCount(), 3);
    EXPECT_EQ(readOnly.getMeta("source_version"), "10");
}

TEST(SignatureCompiler, JoinsTheCallersTransaction) {
    test::TempDir dir;
    SignatureStore store(dir / "signatures.sqlite");
    SignatureCompiler::compileContainer(writeContainer(dir / "old.cvd", 10, everyKind()), store, "daily");
    const auto fresh = writeContainer(dir / "new.cvd", 11, {member("daily.hdb", manyHashLines(20, 'd'))});

    CompileResult result;
    store.inTransaction([&] {
        store.deleteSource("daily");
        result = SignatureCompiler::compileContainer(fresh, store, "daily");
        // The compile has returned, but it must not have committed: the transaction belongs to the
        // caller, who can still abandon it.
        EXPECT_TRUE(store.database().inTransaction());
    });
    EXPECT_EQ(result, (CompileResult{20, 0, 0, 0, 0, 11}));

    // A caller that gives up after the compile gets the old rows back, and lookups still find them
    // although the filter was rebuilt over the rows it abandoned.
    const auto later = writeContainer(dir / "later.cvd", 12, {member("daily.hdb", md5A + ":5:Replaced\n")});
    EXPECT_THROW(store.inTransaction([&] {
        store.deleteSource("daily");
        SignatureCompiler::compileContainer(later, store, "daily");
        throw std::runtime_error("caller gives up");
    }),
                 std::runtime_error);
    EXPECT_EQ(store.getMeta("source_version"), "11");
    EXPECT_EQ(store.matchHashes("d0000000000000000000000000000013", "", "", 119), "Test.Many-19");
    EXPECT_EQ(store.hashSignatureCount(), 20);
    // The old container's two patterns went with deleteSource, which covers the pattern table as
    // well as the hashes.
    EXPECT_EQ(countAll(store, "pattern_sig"), 0);
    EXPECT_EQ(store.getMeta("source_version"), "11");
}

TEST(SignatureCompiler, AKillDuringACompileLeavesThePreviousStoreUsable) {
    test::TempDir dir;
    const auto path = dir / "signatures.sqlite";
    {
        // The store is closed before fork, because an open SQLite connection must not be carried
        // into a child process.
        SignatureStore store(path);
        SignatureCompiler::compileContainer(writeContainer(dir / "old.cvd", 10, everyKind()), store, "daily");
    }
    const auto fresh = writeContainer(dir / "new.cvd", 11, {member("daily.hdb", manyHashLines(5000, 'e'))});

    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // Every row of the new container written, nothing committed, then the process dies.
        SignatureStore store(path);
        store.inTransaction([&] {
            store.deleteSource("daily");
            SignatureCompiler::compileContainer(fresh, store, "daily");
            // SIGKILL cannot be caught, so no destructor and no rollback runs. The unfinished
            // transaction is left on disk for the next opening to discard.
            std::raise(SIGKILL);
        });
        // Reached only if the signal did not end the child. _exit keeps it from running the rest
        // of the test program, and the WIFSIGNALED check then fails in the parent.
        _exit(0);
    }
    int status = 0;
    // Waiting for the child's end also means that its locks on the database are gone before the
    // parent opens the file.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(WTERMSIG(status), SIGKILL);

    SignatureStore store(path);
    EXPECT_EQ(store.hashSignatureCount(), 3);
    EXPECT_EQ(store.getMeta("source_version"), "10");
    EXPECT_EQ(store.matchHashes(md5A, "", "", 68), "Eicar-Test-Signature");
    // And the next compile goes through.
    store.inTransaction([&] {
        store.deleteSource("daily");
        SignatureCompiler::compileContainer(fresh, store, "daily");
    });
    EXPECT_EQ(store.hashSignatureCount(), 5000);
}

TEST(SignatureCompiler, ExtractsLastPathComponentsIntoAFreshFolder) {
    test::TempDir dir;
    const auto raw = dir / "raw" / "daily";
    // Nine members give three files. Names ending in ., .. or a slash have no usable last
    // component and are skipped, and the two daily.hdb entries from different folders fall on one
    // name.
    const auto cvd =
        writeContainer(dir / "daily.cvd", 27100,
                       {member("daily.info", "info\n"), member("sub/x.ndb", "N:0:*:41424344\n"),
                        member("a/b/daily.hdb", "first\n"), member("daily.hdb", "second\n"),
                        member(".", "dot\n"), member("..", "dotdot\n"), member("evil/..", "up\n"),
                        member("evil/.", "here\n"), member("folder/", "empty name\n")});

    EXPECT_EQ(SignatureCompiler::extractRawFiles(cvd, raw), 27100); // parents created
    EXPECT_EQ(namesIn(raw), (std::vector<std::string>{"daily.hdb", "daily.info", "x.ndb"}));
    EXPECT_EQ(test::readFile(raw / "x.ndb"), "N:0:*:41424344\n");
    EXPECT_EQ(test::readFile(raw / "daily.hdb"), "second\n"); // a later entry of the same name wins
    EXPECT_EQ(namesIn(dir / "raw"), std::vector<std::string>{"daily"});
    EXPECT_FALSE(fs::exists(dir / "up"));

    // A second extraction replaces the folder: files the new container lacks are gone.
    test::writeFile(raw / "stale.ldb", "old\n");
    const auto next = writeContainer(dir / "next.cvd", 27101, {member("daily.hdb", "third\n")});
    // The empty last part gives the path a trailing separator, for which filename() is empty. It
    // must still mean the folder raw/daily itself, not something inside it.
    EXPECT_EQ(SignatureCompiler::extractRawFiles(next, dir / "raw" / "daily" / ""), 27101);
    EXPECT_EQ(namesIn(raw), std::vector<std::string>{"daily.hdb"});
    EXPECT_EQ(test::readFile(raw / "daily.hdb"), "third\n");
    EXPECT_EQ(namesIn(dir / "raw"), std::vector<std::string>{"daily"});
}

TEST(SignatureCompiler, AFailedExtractionLeavesTheOldFolder) {
    test::TempDir dir;
    const auto raw = dir / "raw";
    SignatureCompiler::extractRawFiles(writeContainer(dir / "ok.cvd", 5, {member("daily.hdb", "kept\n")}),
                                       raw);
    // The first entry is whole, so "new" can be extracted before the error. Seeing "kept"
    // afterwards shows that entries do not go straight into the existing folder.
    const auto bad = writeTruncatedContainer(
        dir / "bad.cvd", 6, {member("daily.hdb", "new\n"), member("daily.ndb", manyHashLines(40, 'f'))});

    EXPECT_THROW(SignatureCompiler::extractRawFiles(bad, raw), CVDError);
    EXPECT_EQ(namesIn(raw), std::vector<std::string>{"daily.hdb"});
    EXPECT_EQ(test::readFile(raw / "daily.hdb"), "kept\n");
    EXPECT_EQ(namesIn(dir.path()),
              (std::vector<std::string>{"bad.cvd", "ok.cvd", "raw"})); // no staging folder left

    EXPECT_THROW(SignatureCompiler::extractRawFiles(dir / "missing.cvd", raw), std::system_error);
    EXPECT_EQ(test::readFile(raw / "daily.hdb"), "kept\n");

    // What a killed extraction leaves beside the folder goes with the next one.
    test::writeFile(dir / ".raw.new-LEFTOVER" / "daily.hdb", "half\n");
    // This leftover belongs to a folder named rawer. Cleaning up by the bare prefix .raw would
    // delete it, so the match has to include the whole folder name.
    test::writeFile(dir / ".rawer.new-OTHER" / "x", "not ours\n");
    SignatureCompiler::extractRawFiles(writeContainer(dir / "ok2.cvd", 7, {member("daily.hdb", "next\n")}),
                                       raw);
    EXPECT_FALSE(fs::exists(dir / ".raw.new-LEFTOVER"));
    EXPECT_TRUE(fs::exists(dir / ".rawer.new-OTHER"));
    EXPECT_EQ(test::readFile(raw / "daily.hdb"), "next\n");
}

TEST(SignatureCompiler, CompilesARawFolderInNameOrder) {
    test::TempDir dir;
    const auto raw = dir / "raw";
    // b.hdb is created before a.hdb, so creation order cannot pass for name order. Both lines have
    // the same digest and size, which makes file order decide the name a lookup gives.
    test::writeFile(raw / "b.hdb", md5A + ":1:From.B\n");
    test::writeFile(raw / "a.hdb", md5A + ":1:From.A\n");
    test::writeFile(raw / "c.ndb", "Pat:0:*:41424344\n");
    test::writeFile(raw / "daily.info", "not signatures\n");
    fs::create_directories(raw / "folder.hdb"); // a sub-folder with a known extension is passed over
    auto store = SignatureStore::inMemory();

    EXPECT_EQ(SignatureCompiler::compileRawDirectory(raw, 27200, store, "daily"),
              (CompileResult{2, 1, 0, 0, 0, 27200}));
    const auto hashes = store.loadAllHashSignatures();
    ASSERT_EQ(hashes.size(), 2u);
    EXPECT_EQ(hashes[0].name, "From.A");
    EXPECT_EQ(hashes[1].name, "From.B");
    EXPECT_EQ(store.getMeta("source_version"), "27200");
    EXPECT_EQ(store.matchHashes(md5A, "", "", 1), "From.A");
}

TEST(SignatureCompiler, ARawFolderThatCannotBeListedThrowsAndLeavesTheRows) {
    test::TempDir dir;
    test::writeFile(dir / "raw" / "daily.hdb", md5A + ":68:Kept\n");
    test::writeFile(dir / "not-a-folder", "x\n");
    SignatureStore store(dir / "signatures.sqlite");
    SignatureCompiler::compileRawDirectory(dir / "raw", 3, store, "daily");

    for (const auto& folder : {dir / "missing", dir / "not-a-folder"}) {
        SCOPED_TRACE(folder.string());
        // By the time the folder turns out to be unusable, deleteSource has already run. A listing
        // failure treated as an empty folder would commit that deletion and lose the source.
        EXPECT_THROW(store.inTransaction([&] {
            store.deleteSource("daily");
            SignatureCompiler::compileRawDirectory(folder, 4, store, "daily");
        }),
                     std::filesystem::filesystem_error);
        EXPECT_EQ(store.hashSignatureCount(), 1);
        EXPECT_EQ(store.getMeta("source_version"), "3");
        // The same call without a caller's transaction must throw too, and must not record version
        // 4.
        EXPECT_THROW(SignatureCompiler::compileRawDirectory(folder, 4, store, "daily"),
                     std::filesystem::filesystem_error);
        EXPECT_EQ(store.getMeta("source_version"), "3");
    }
    EXPECT_EQ(store.matchHashes(md5A, "", "", 68), "Kept");
}

TEST(SignatureCompiler, ARawFileThatCannotBeReadThrowsAndNeverCompilesAsEmpty) {
    test::TempDir dir;
    test::writeFile(dir / "raw" / "daily.hdb", md5A + ":68:Kept\n");
    SignatureStore store(dir / "signatures.sqlite");
    SignatureCompiler::compileRawDirectory(dir / "raw", 3, store, "daily");

    for (const auto operation : {platform::FileOperation::open, platform::FileOperation::read}) {
        // The fault object is created anew for each operation, so open and read fail in separate
        // rounds and its hit count starts afresh.
        const platform::InjectedFault failing(operation, "daily.hdb", EIO);
        EXPECT_THROW(store.inTransaction([&] {
            store.deleteSource("daily");
            SignatureCompiler::compileRawDirectory(dir / "raw", 4, store, "daily");
        }),
                     std::filesystem::filesystem_error);
        // One hit proves that the exception came from the injected failure and that the file was
        // not tried again.
        EXPECT_EQ(failing.hits(), 1);
        EXPECT_EQ(store.getMeta("source_version"), "3");
    }
    // The row from the first compile outlives both failed rounds, although each had deleted its
    // source before failing.
    EXPECT_EQ(store.matchHashes(md5A, "", "", 68), "Kept");
}

} // namespace
} // namespace avcore
