/*
 * Checks the whole judgement of a file, from the rows of a signature store to an Evaluation that
 * is detected, clean or not examined. MatchTables::build turns the store into tables that hold
 * still while the store changes, and evaluate runs a path or an opened file through the digest,
 * pattern and logical checks and through ZIP members. Working memory lives in a Scratch that
 * serves one evaluation at a time and may hold a share of a ContentBudget. Many tests therefore
 * judge files of different sizes with one scratch, to show that nothing carries over from one file
 * to the next.
 */
#include "AVCore/Matching/MatchTables.hpp"

#include "AVCore/Platform/FaultInjection.hpp"
#include "AVCore/Platform/Processors.hpp"
#include "AVCore/Platform/Sqlite.hpp"
#include "AVCore/Signatures/SignatureStore.hpp"
#include "Support/TempDir.hpp"
#include "tools/ZipWriter.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <stop_token>
#include <thread>
#include <unistd.h>

namespace avcore {
namespace {

using tools::ZipWriter;

// Pattern and logical rows hold their literals as hex digits, so readable test text passes through
// here first.
std::string hexOf(std::string_view text) {
    return Hashing::hex(toBytes(text));
}

// As elsewhere, the algorithm follows from the digest's length, and any length other than 32 or 40
// is taken as SHA-256.
HashSignature hashSig(const std::string& hash, std::int64_t size, const std::string& name) {
    return HashSignature{hash,
                         hash.size() == 32   ? HashAlgorithm::md5
                         : hash.size() == 40 ? HashAlgorithm::sha1
                                             : HashAlgorithm::sha256,
                         size, name};
}

// The defaults, target 0 and offset "*", let a pattern match in a file of any type and at any
// place. The literal is a string_view, so zero bytes inside it survive.
SignatureStore::PatternRow patternRow(std::string name, std::string_view literal, int target = 0,
                                      std::string offset = "*") {
    return SignatureStore::PatternRow{std::move(name), target, std::move(offset), hexOf(literal)};
}

// Returns void because ASSERT_TRUE leaves the function with a plain return. A failure therefore
// ends only this helper, and the calling test goes on.
void writeBytes(const std::filesystem::path& path, ByteView bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good());
}

// A folder, a store in it and helpers to write files and evaluate them.
class MatchTablesTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so folder, store and scratch start fresh
    // every time.
    test::TempDir dir;
    SignatureStore store = SignatureStore::inMemory();

    // Reads the store as it is at the moment of the call. A test that adds or deletes rows must
    // call this again, since tables built earlier do not follow.
    MatchTables tables(bool includeLogical = true) { return MatchTables::build(store, includeLogical); }

    // Text content goes through this overload and Bytes through the next. Some tests use one name
    // again and again, so each call replaces the content that an earlier one left.
    std::filesystem::path file(std::string_view name, std::string_view content) {
        const auto path = dir / name;
        test::writeFile(path, content);
        return path;
    }
    std::filesystem::path file(std::string_view name, ByteView content) {
        const auto path = dir / name;
        writeBytes(path, content);
        return path;
    }

    // One scratch serves every evaluation of a test, file after file, as it serves a scan's worker.
    MatchTables::Scratch scratch = MatchTables().makeScratch();

    Evaluation evaluate(const MatchTables& t, const std::filesystem::path& path,
                        EvaluationOptions options = {}) {
        return evaluateWith(t, scratch, path, options);
    }
    // Static, with the scratch passed in, so that a test can bring its own scratch, as worker
    // threads must: the fixture's scratch cannot serve two evaluations at once.
    static Evaluation evaluateWith(const MatchTables& t, MatchTables::Scratch& scratch,
                                   const std::filesystem::path& path, EvaluationOptions options = {}) {
        std::error_code error;
        // The overload with an error code keeps a missing path from throwing. Folders, FIFOs and
        // missing files get size 0, and evaluate has to find out for itself what they are.
        const auto size = std::filesystem::is_regular_file(path, error)
                              ? static_cast<std::int64_t>(std::filesystem::file_size(path))
                              : 0;
        return t.evaluate(scratch, path, size, options);
    }
};

TEST_F(MatchTablesTest, BuildsFromTheStoreDroppingRowsThatCannotMatch) {
    // Sixteen characters become 32 hex digits, the length of an MD5. The two rows share digest and
    // size, yet both are counted below.
    store.insertHashSignatures({hashSig(hexOf("0123456789abcdef"), -1, "Hash.A"),
                                hashSig(hexOf("0123456789abcdef"), -1, "Hash.A.Again")},
                               "daily");
    store.insertPatternRows(
        {
            patternRow("Pat.Good", "GOODBYTES"),
            // Literal runs of 3, 4 and 4 bytes: kept, anchored on the first 4-byte run.
            {"Pat.Runs", 0, "*", "414243??44454647??48494a4b"},
            {"Pat.Short", 0, "*", "414243??444546"}, // longest literal run 3 bytes: dropped
            {"Pat.Broken", 0, "*", "4x41"},          // does not parse: dropped
            {"Pat.Fixed", 0, "+10", hexOf("FIXEDANCHOR")},
            {"Pat.Floating", 0, "abc", hexOf("FLOATANCHOR")},
        },
        "daily");
    // The second entry does not parse as a signature and is left out, so one logical signature
    // remains.
    store.insertLogicalLines({"Log.Good;Target:0;0&1;" + hexOf("alpha") + ";" + hexOf("bravo"), "not a line"},
                             "daily");
    // Repeated entries collapse in the allow list and the ignore list, so each counts 2 below.
    store.insertAllowlistHashes({std::string(32, 'a'), std::string(32, 'a'), std::string(64, 'b')}, "daily");
    store.insertIgnoredSignatures({"Ign.One", "Ign.One", "Ign.Two"}, "daily");

    const auto early = tables(false);
    EXPECT_FALSE(early.logicalIncluded());
    EXPECT_EQ(early.hashSignatureCount(), 2);
    // Of the six rows "Good", "Runs", "Fixed" and "Floating" remain. With the two hash signatures
    // that makes 6 in all, and 7 once the logical one joins.
    EXPECT_EQ(early.patternSignatureCount(), 4);
    EXPECT_EQ(early.logicalSignatureCount(), 0);
    EXPECT_EQ(early.signatureCount(), 6);
    EXPECT_EQ(early.allowlistCount(), 2);
    EXPECT_EQ(early.ignoredCount(), 2);
    EXPECT_FALSE(early.isEmpty());
    EXPECT_TRUE(early.isIgnored("Ign.Two"));
    EXPECT_FALSE(early.isIgnored("Pat.Good"));

    const auto& patterns = early.patternMatcher().signatures();
    // Looks a signature up by name, so the checks do not depend on the order in which the matcher
    // keeps them.
    const auto find = [&](std::string_view name) {
        return std::find_if(patterns.begin(), patterns.end(),
                            [&](const auto& s) { return s.name() == name; });
    };
    // Without this check a dropped row would have the next line dereference the end iterator.
    ASSERT_NE(find("Pat.Runs"), patterns.end());
    EXPECT_EQ(asText(find("Pat.Runs")->anchor()), "DEFG");
    // The offset "+10" becomes the absolute offset 10, while "abc" is no usable offset and leaves
    // the pattern free to match anywhere.
    EXPECT_EQ(find("Pat.Fixed")->absoluteOffset(), 10);
    EXPECT_EQ(find("Pat.Floating")->absoluteOffset(), std::nullopt);

    // The logical signatures added later share the hash index and the lists.
    const auto full = early.withLogical(store);
    EXPECT_TRUE(full.logicalIncluded());
    EXPECT_EQ(full.logicalSignatureCount(), 1);
    EXPECT_EQ(full.signatureCount(), 7);
    EXPECT_EQ(full.allowlistCount(), 2);
    EXPECT_EQ(early.logicalSignatureCount(), 0); // the original is untouched
    EXPECT_EQ(tables(true).logicalSignatureCount(), 1);

    EXPECT_TRUE(MatchTables().isEmpty());
    EXPECT_EQ(MatchTables().signatureCount(), 0);
}

TEST_F(MatchTablesTest, EachCheckGivesItsKindOfFinding) {
    const std::string hashed = "a file known by its digest";
    // The expected digests are computed from the same text, so the signature fits this content and
    // no other file of the test.
    const auto digests = Hashing::hashAll(toBytes(hashed));
    store.insertHashSignatures(
        {hashSig(digests.md5Hex(), static_cast<std::int64_t>(hashed.size()), "Win.Trojan.Hashed-1")},
        "daily");
    store.insertPatternRows({patternRow("Unix.Worm.Pattern-2", "PATTERNBODY")}, "daily");
    store.insertLogicalLines({"Osx.Spyware.Logic-3;Target:0;0&1;" + hexOf("alpha") + ";" + hexOf("bravo")},
                             "daily");
    const auto t = tables();

    const auto byHash = evaluate(t, file("hashed", hashed));
    ASSERT_TRUE(byHash.isDetected());
    const auto& f = *byHash.finding;
    EXPECT_EQ(f.path, (dir / "hashed").string());
    EXPECT_EQ(f.threatName, "Win.Trojan.Hashed-1");
    EXPECT_EQ(f.kind, FindingKind::hashSignature);
    EXPECT_EQ(f.severity, Severity::high);
    EXPECT_EQ(f.score, 95);
    EXPECT_EQ(f.threatClass, ThreatClass::trojan);
    EXPECT_EQ(f.fileSize, static_cast<std::int64_t>(hashed.size()));
    // The finding shows the SHA-256 although the signature that matched was an MD5: it has to be
    // computed whichever digest the tables hold.
    EXPECT_EQ(f.sha256, digests.sha256Hex());
    EXPECT_EQ(f.detail, std::nullopt);
    EXPECT_TRUE(f.signals.empty());
    EXPECT_FALSE(byHash.archiveMember);

    const std::string patterned = "xx PATTERNBODY xx";
    const auto byPattern = evaluate(t, file("patterned", patterned));
    ASSERT_TRUE(byPattern.isDetected());
    EXPECT_EQ(byPattern.finding->kind, FindingKind::patternSignature);
    EXPECT_EQ(byPattern.finding->threatName, "Unix.Worm.Pattern-2");
    // A content match carries the SHA-256 of the whole file as well, not only a hit by digest.
    EXPECT_EQ(byPattern.finding->sha256, Hashing::hashAll(toBytes(patterned)).sha256Hex());

    const auto byLogic = evaluate(t, file("logical", "alpha .. bravo"));
    ASSERT_TRUE(byLogic.isDetected());
    EXPECT_EQ(byLogic.finding->kind, FindingKind::logicalSignature);
    EXPECT_EQ(byLogic.finding->threatName, "Osx.Spyware.Logic-3");

    EXPECT_TRUE(evaluate(t, file("clean", "nothing to see")).isClean());
    EXPECT_TRUE(evaluate(t, file("empty", "")).isClean());
    // Without the logical signatures that file is clean.
    EXPECT_TRUE(evaluate(tables(false), dir / "logical").isClean());
}

TEST_F(MatchTablesTest, AnAllowListedDigestSilencesEveryCheck) {
    // An archive known by its digest and its content, whose member matches a pattern too.
    ZipWriter writer;
    writer.addStored("inner.bin", toBytes("PATTERNBODY in a member"));
    const auto archive = writer.finish();
    const auto digests = Hashing::hashAll(archive);
    const auto path = file("f.zip", archive);
    // Puts the signatures back after deleteSource, which removes every row of "daily": the
    // allow-list entry under test, but the signatures with it.
    const auto fill = [&] {
        store.insertHashSignatures({hashSig(digests.md5Hex(), -1, "By.Hash")}, "daily");
        store.insertPatternRows({patternRow("By.Pattern", "PATTERNBODY")}, "daily");
    };
    fill();
    // Shows first that the file is detected with no allow-list entry, since otherwise the clean
    // results below would prove nothing.
    ASSERT_EQ(evaluate(tables(), path).finding->threatName, "By.Hash");
    // Each round allows the file by one kind of digest only, so every kind must be enough by
    // itself to silence the hash, the pattern and the member.
    for (const auto& allowed : {digests.md5Hex(), digests.sha1Hex(), digests.sha256Hex()}) {
        store.insertAllowlistHashes({allowed}, "daily");
        EXPECT_TRUE(evaluate(tables(), path).isClean()) << allowed;
        store.deleteSource("daily");
        fill();
    }
}

TEST_F(MatchTablesTest, IgnoredNamesArePassedOverWhateverOrderCandidatesComeIn) {
    const std::string content = "header SHAREDANCHOR trailer";
    const auto digests = Hashing::hashAll(toBytes(content));
    // Both signatures fit the same file. MD5 is looked up first and its name is ignored, so the
    // search has to go on to SHA-256 instead of ending there.
    store.insertHashSignatures(
        {hashSig(digests.md5Hex(), -1, "Ign.Md5"), hashSig(digests.sha256Hex(), -1, "Sha.Kept")}, "daily");
    // These names are ignored from the start; the kept ones follow one at a time below, so each
    // step uncovers the next check in line: hash, pattern, logical.
    store.insertIgnoredSignatures({"Ign.Md5", "Ign.Pattern", "Ign.Logic"}, "daily");
    // The ignored pattern comes first in every order the matcher might use (lowest index, same anchor).
    store.insertPatternRows(
        {patternRow("Ign.Pattern", "SHAREDANCHOR"), patternRow("Kept.Pattern", "SHAREDANCHOR")}, "daily");
    store.insertLogicalLines(
        {"Ign.Logic;Target:0;0;" + hexOf("SHAREDANCHOR"), "Kept.Logic;Target:0;0;" + hexOf("SHAREDANCHOR")},
        "daily");
    const auto path = file("f", content);

    // An ignored MD5 name does not hide a SHA-256 signature of the same file.
    auto result = evaluate(tables(), path);
    ASSERT_TRUE(result.isDetected());
    EXPECT_EQ(result.finding->threatName, "Sha.Kept");

    // Without it, the content matchers decide; the ignored pattern never stops the search.
    store.insertIgnoredSignatures({"Sha.Kept"}, "main");
    result = evaluate(tables(), path);
    ASSERT_TRUE(result.isDetected());
    EXPECT_EQ(result.finding->threatName, "Kept.Pattern");
    EXPECT_EQ(result.finding->kind, FindingKind::patternSignature);

    store.insertIgnoredSignatures({"Kept.Pattern"}, "main");
    result = evaluate(tables(), path);
    ASSERT_TRUE(result.isDetected());
    EXPECT_EQ(result.finding->threatName, "Kept.Logic");

    store.insertIgnoredSignatures({"Kept.Logic"}, "main");
    // Every name that fits the file is ignored by now, so nothing is left to report.
    EXPECT_TRUE(evaluate(tables(), path).isClean());
}

TEST_F(MatchTablesTest, PUANamesArePassedOverOnlyWhenPUADetectionIsOff) {
    store.insertPatternRows(
        {patternRow("PUA.Win.Tool-1", "TOOLANCHOR"), patternRow("Win.Trojan.Real-2", "TOOLANCHOR"),
         patternRow("pua.Other-3", "ONLYPUA"), patternRow("Not.pua.Prefix-4", "MIDDLEPUA")},
        "daily");
    const auto t = tables();
    // The fields are the size limit (0 for none), whether archives are opened, and whether PUA
    // names are reported.
    const EvaluationOptions off{0, true, false};

    const auto both = file("both", "..TOOLANCHOR..");
    // Both patterns match at the same anchor. The PUA one is reported while it is allowed, and
    // with it switched off the other must come through instead of the file passing as clean.
    EXPECT_EQ(evaluate(t, both).finding->threatName, "PUA.Win.Tool-1");
    EXPECT_EQ(evaluate(t, both, off).finding->threatName, "Win.Trojan.Real-2");

    const auto onlyPUA = file("pua", "..ONLYPUA..");
    EXPECT_TRUE(evaluate(t, onlyPUA).isDetected());
    EXPECT_TRUE(evaluate(t, onlyPUA, off).isClean());
    // Only the prefix of the whole name counts.
    EXPECT_TRUE(evaluate(t, file("middle", "..MIDDLEPUA.."), off).isDetected());

    // The prefix counts in any mix of cases: "PUA.", "pua." and "Pua." are all treated alike.
    EXPECT_FALSE(t.isReportable("Pua.X", off));
    EXPECT_TRUE(t.isReportable("Pua.X", EvaluationOptions{}));
}

TEST_F(MatchTablesTest, ZipMembersAreJudgedOneByOneAndNamedForDisplay) {
    const std::string infected = "member body with MEMBERANCHOR inside";
    store.insertPatternRows({patternRow("Win.Trojan.Zipped-1", "MEMBERANCHOR")}, "daily");
    const std::string hashedMember = "a member known by its digest";
    // Gives the SHA-256 and exact size of the unpacked member, so the lookup must use the member's
    // own content and length, not the archive's.
    store.insertHashSignatures({hashSig(Hashing::hashAll(toBytes(hashedMember)).sha256Hex(),
                                        static_cast<std::int64_t>(hashedMember.size()), "Member.ByHash")},
                               "daily");
    const auto t = tables();

    ZipWriter writer;
    writer.addStored("readme.txt", toBytes("clean text"));
    writer.addDeflated("dir/b.exe", toBytes(infected));
    // This member holds the anchor too, but members are judged in order and the first hit,
    // dir/b.exe, is the one reported.
    writer.addDeflated("later.txt", toBytes("MEMBERANCHOR again, MEMBERANCHOR"));
    const auto archive = file("a.zip", writer.finish());

    const auto result = evaluate(t, archive);
    ASSERT_TRUE(result.isDetected());
    // The display path joins the archive and the member with "!", while archiveMember holds the
    // member's name alone.
    EXPECT_EQ(result.finding->path, archive.string() + "!dir/b.exe");
    EXPECT_EQ(result.archiveMember, "dir/b.exe");
    EXPECT_EQ(result.finding->kind, FindingKind::patternSignature);
    // This is the unpacked length of the member, neither its deflated size nor the archive's.
    EXPECT_EQ(result.finding->fileSize, static_cast<std::int64_t>(infected.size()));
    EXPECT_EQ(result.finding->sha256, std::nullopt);

    // With archives switched off the members are not opened. They are deflated, so the anchor is
    // not found by searching the archive's own bytes.
    EXPECT_TRUE(evaluate(t, archive, EvaluationOptions{0, false, true}).isClean());

    ZipWriter byHash;
    byHash.addDeflated("x/known.bin", toBytes(hashedMember));
    const auto second = evaluate(t, file("b.zip", byHash.finish()));
    ASSERT_TRUE(second.isDetected());
    EXPECT_EQ(second.finding->kind, FindingKind::hashSignature);
    EXPECT_EQ(second.finding->threatName, "Member.ByHash");

    // A damaged archive gives what it can and never fails the evaluation.
    auto bytes = writer.finish();
    // The record that closes a ZIP is at least 22 bytes long, so dropping 10 leaves it incomplete.
    // The file is then expected clean although two of its members hold the anchor.
    bytes.resize(bytes.size() - 10);
    EXPECT_TRUE(evaluate(t, file("cut.zip", bytes)).isClean());
}

TEST_F(MatchTablesTest, AZipLongerThanTheMatchedPrefixHasEveryMemberJudged) {
    store.insertPatternRows({patternRow("Win.Trojan.Deep-1", "DEEPMEMBER")}, "daily");
    ZipWriter writer;
    // Stored without compression, the filler alone is longer than the prefix the matchers see. The
    // infected member and the archive's directory therefore lie wholly beyond it.
    writer.addStored("filler.bin", Bytes(static_cast<std::size_t>(MatchTables::maxScanBytes) + 4096, 'f'));
    writer.addDeflated("deep/last.exe", toBytes("..DEEPMEMBER.."));
    const auto archive = file("long.zip", writer.finish());
    const auto result = evaluate(tables(), archive);
    ASSERT_TRUE(result.isDetected());
    EXPECT_EQ(result.archiveMember, "deep/last.exe");
    EXPECT_EQ(result.finding->path, archive.string() + "!deep/last.exe");
}

TEST_F(MatchTablesTest, FilesThatCannotBeJudgedAreNotExaminedNeverClean) {
    store.insertPatternRows({patternRow("Some.Pattern", "SOMEANCHOR")}, "daily");
    const auto t = tables();
    const std::string content(100, 'x');
    const auto path = file("sized", content);

    // The size guard: exactly the limit is judged, one byte more is not read; 0 means no limit.
    EXPECT_TRUE(evaluate(t, path, EvaluationOptions{100, true, true}).isClean());
    // The content has 100 bytes, so 99 is the largest limit that refuses it.
    const auto over = evaluate(t, path, EvaluationOptions{99, true, true});
    EXPECT_TRUE(over.isNotExamined());
    EXPECT_EQ(over.reason, Evaluation::Reason::tooLarge);
    EXPECT_TRUE(evaluate(t, path, EvaluationOptions{0, true, true}).isClean());

    const auto missing = evaluate(t, dir / "missing");
    EXPECT_TRUE(missing.isNotExamined());
    EXPECT_EQ(missing.reason, Evaluation::Reason::unreadable);
    EXPECT_FALSE(missing.finding);

    std::filesystem::create_directory(dir / "folder");
    // Size 0 is passed for something that is not a regular file, so the refusal has to come from
    // opening it and not from the size given.
    EXPECT_EQ(t.evaluate(scratch, dir / "folder", 0, {}).reason, Evaluation::Reason::unreadable);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(t.evaluate(scratch, dir / "fifo", 0, {}).reason,
              Evaluation::Reason::unreadable); // never blocks

    // Permission bits do not stop root from opening a file, so this case would fail there.
    if (geteuid() != 0) {
        const auto locked = file("locked", "SOMEANCHOR");
        std::filesystem::permissions(locked, std::filesystem::perms::none);
        EXPECT_EQ(evaluate(t, locked).reason, Evaluation::Reason::unreadable);
    }
}

TEST_F(MatchTablesTest, AFileRefusedOrFailingWhileReadIsNotExaminedEvenForRoot) {
    store.insertPatternRows({patternRow("Some.Pattern", "SOMEANCHOR")}, "daily");
    const auto t = tables();
    // Large enough to be read in several blocks, so a failure after the first block is seen too.
    const auto path = file("failing", std::string(3 << 20, 'x'));
    for (const auto operation : {platform::FileOperation::open, platform::FileOperation::read}) {
        // The fault lives for one round of the loop and applies to the file called "failing". One
        // hit means that the evaluation gives up at the first error instead of trying again.
        const platform::InjectedFault fault(operation, "failing",
                                            operation == platform::FileOperation::open ? EACCES : EIO);
        const auto result = evaluate(t, path);
        EXPECT_TRUE(result.isNotExamined());
        EXPECT_EQ(result.reason, Evaluation::Reason::unreadable);
        EXPECT_EQ(fault.hits(), 1);
    }
    // The fault has gone with its scope, so the same file with the same scratch must be judged
    // normally, with nothing left over from the failed reads.
    EXPECT_TRUE(evaluate(t, path).isClean());
}

TEST_F(MatchTablesTest, AFileTruncatedAfterItWasOpenedIsReadNotMapped) {
    store.insertPatternRows({patternRow("Late.Pattern", "LATEANCHOR")}, "daily");
    const auto t = tables();
    const auto path = file("shrinking", std::string(3 << 20, 'z') + "LATEANCHOR");
    auto opened = platform::RegularFile::open(path);
    ASSERT_TRUE(opened);
    // Cuts the anchor off while the file is held open at its old size. Touching a mapping past the
    // new end would raise SIGBUS, whereas a read just returns fewer bytes.
    std::filesystem::resize_file(path, 4096);
    // Opened at its old size, read at its new one: judged on what could be read, no signal kills us.
    const auto result = t.evaluate(scratch, *opened, path.string(), {});
    EXPECT_TRUE(result.isClean());
}

TEST_F(MatchTablesTest, AFileThatGrowsWhileItIsReadEndsWhereItWasWhenOpened) {
    store.insertPatternRows({patternRow("Late.Pattern", "LATEANCHOR")}, "daily");
    const auto t = tables();
    struct Case {
        const char* name;
        std::size_t appended;     // bytes added after the open, before the anchor
        std::int64_t maxFileSize; // 0: no limit
        bool detected;
        bool transient;
    };
    // A file opened at 4096 bytes is read a little past that size. An anchor 100 bytes on is
    // found, one 5 MiB on is not, and both files are marked transient because they grew. In the
    // last case the size limit equals the size at opening, so the added bytes neither match nor
    // mark the file.
    const Case cases[] = {
        {"unchanged", 0, 0, false, false},
        {"anchor within the margin", 100, 0, true, true},
        {"anchor past the margin", 5 << 20, 0, false, true},
        {"anchor past the size limit", 100, 4096, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = file(c.name, std::string(4096, 'z'));
        auto opened = platform::RegularFile::open(path);
        ASSERT_TRUE(opened);
        if (c.appended > 0) {
            // Appends through a second handle, after the file was opened, so the size remembered
            // at opening stays 4096.
            std::ofstream out(path, std::ios::app | std::ios::binary);
            out << std::string(c.appended, 'y') << "LATEANCHOR";
        }
        const auto result =
            t.evaluate(scratch, *opened, path.string(), EvaluationOptions{c.maxFileSize, true, true});
        EXPECT_EQ(result.isDetected(), c.detected);
        EXPECT_EQ(result.isClean(), !c.detected);
        EXPECT_EQ(result.transient, c.transient);
    }
}

TEST_F(MatchTablesTest, KernelFilesAreReadToASmallBoundAndNeverCountAsPlainFiles) {
    // pagemap claims size 0 and gives 8 bytes for every page of the address space: hundreds of gigabytes.
    const auto t = tables();
    for (const char* path : {"/proc/self/pagemap", "/proc/self/status", "/sys/kernel/uevent_seqnum"}) {
        SCOPED_TRACE(path);
        auto opened = platform::RegularFile::open(path);
        if (!opened) continue; // not readable here: nothing to judge
        const auto result = t.evaluate(scratch, *opened, path, {});
        EXPECT_TRUE(result.isClean());
        EXPECT_TRUE(result.transient);
        // Seeking by 0 from the current place moves nothing and returns the descriptor's position,
        // which shows how far sequential reading got.
        EXPECT_LE(::lseek(opened->descriptor(), 0, SEEK_CUR),
                  static_cast<off_t>(MatchTables::pseudoFileBytes));
    }
}

TEST_F(MatchTablesTest, AStopRequestEndsTheReadAndTheFileIsNotExamined) {
    store.insertPatternRows({patternRow("Some.Pattern", "SOMEANCHOR")}, "daily");
    const auto t = tables();
    // Sparse: a terabyte that takes no space, and would take many minutes to read.
    const auto huge = file("huge", "SOMEANCHOR");
    // The shift is done in uintmax_t because 1 << 40 does not fit an int.
    std::filesystem::resize_file(huge, std::uintmax_t{1} << 40);
    ZipWriter writer;
    writer.addStored("member", toBytes("SOMEANCHOR"));
    const auto archive = file("a.zip", writer.finish());

    std::stop_source stop;
    // The stop is requested before either evaluation starts, so the outcome does not depend on
    // timing. Both files hold the anchor near their start, yet the answer must be cancelled and
    // not detected.
    stop.request_stop();
    for (const auto& path : {huge, archive}) {
        SCOPED_TRACE(path.string());
        const auto result = t.evaluate(scratch, path, 0, {}, stop.get_token());
        EXPECT_TRUE(result.isNotExamined());
        EXPECT_EQ(result.reason, Evaluation::Reason::cancelled);
    }
}

TEST_F(MatchTablesTest, AnArchiveCutShortByTheLimitsIsNotExamined) {
    store.insertPatternRows({patternRow("Zip.Pattern", "ZIPANCHOR")}, "daily");
    const auto t = tables();
    const auto limits = MatchTables::archiveLimits;
    // Builds an archive of small stored members, then optional folder entries, then optionally one
    // infected member at the very end.
    const auto manyOf = [](ByteView body, std::int64_t members, int directoriesAfter, bool infectedLast) {
        ZipWriter writer;
        for (std::int64_t i = 0; i < members; ++i)
            writer.addStored("m" + std::to_string(i), body);
        for (int i = 0; i < directoriesAfter; ++i)
            writer.addRaw("dir" + std::to_string(i) + "/", 0, {}, 0);
        if (infectedLast) writer.addDeflated("last.exe", toBytes("..ZIPANCHOR..ZIPANCHOR.."));
        return writer.finish();
    };
    const Bytes small = toBytes("clean member");
    // Zeros deflate to little, and every central entry naming the member extracts it again: seven
    // entries give 700 MiB from an archive of a few hundred kilobytes.
    ZipWriter big;
    // The returned handle lets the aliases below name the same compressed data, so the archive
    // holds it only once.
    const auto zeros = big.addDeflated("z0", Bytes(100 << 20, 0), 1);
    for (int i = 1; i < 7; ++i)
        big.addAlias(zeros, "z" + std::to_string(i));
    struct Case {
        const char* name;
        Bytes archive;
        bool clean;
    };
    // Folders after the last allowed member do not count as members left unread. One more real
    // member does, even a harmless one, because an archive judged in part must not pass as clean.
    const Case cases[] = {
        {"as many members as the limit", manyOf(small, limits.maxEntries, 0, false), true},
        {"the limit, then only folders", manyOf(small, limits.maxEntries, 3, false), true},
        {"one member more than the limit", manyOf(small, limits.maxEntries + 1, 0, false), false},
        {"an infected member past the limit", manyOf(small, limits.maxEntries, 0, true), false},
        {"more output than the limit", big.finish(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share a file name and the fixture's scratch, so an archive that was cut short
        // must not affect the next one.
        const auto result = evaluate(t, file("cut.zip", c.archive));
        if (c.clean) {
            EXPECT_TRUE(result.isClean());
        } else {
            EXPECT_TRUE(result.isNotExamined());
            EXPECT_EQ(result.reason, Evaluation::Reason::archiveCutShort);
        }
    }
    // A detection before the cut is still a detection.
    ZipWriter early;
    early.addDeflated("bad.exe", toBytes("..ZIPANCHOR..ZIPANCHOR.."));
    const auto clean = early.addStored("clean", small);
    // With bad.exe and the first clean member this makes two more than the limit. The hit comes
    // first and must stand although the rest is never reached.
    for (std::int64_t i = 0; i < limits.maxEntries; ++i)
        early.addAlias(clean, "c" + std::to_string(i));
    EXPECT_TRUE(evaluate(t, file("early.zip", early.finish())).isDetected());
}

TEST_F(MatchTablesTest, OneThreadJudgesFilesOfEverySizeInTurn) {
    // The buffers a thread keeps between files must never let one file's bytes into another's judgement.
    store.insertPatternRows({patternRow("End.Pattern", "ENDMARKER")}, "daily");
    // Only the last, four-byte file fits this signature, so a stale length or a stale digest would
    // miss it.
    store.insertHashSignatures({hashSig(Hashing::hashAll(asBytes("tiny")).md5Hex(), 4, "Tiny.Hash")},
                               "daily");
    const auto t = tables();
    struct Case {
        std::size_t fill;
        bool marked;
        const char* expected; // "" for clean
    };
    // The order matters: unmarked files follow marked ones, so a marker left in a buffer would
    // show up as a false detection.
    const Case cases[] = {
        {6 << 20, true, "End.Pattern"}, // larger than a kept buffer
        {16, false, ""},                // shorter than what the previous file left in the buffer
        {0, false, ""},
        {1 << 20, true, "End.Pattern"},
        {8 << 20, false, ""},
        {100, true, "End.Pattern"},
        {3 << 20, false, ""},
    };
    int index = 0;
    for (const auto& c : cases) {
        const auto path =
            file("f" + std::to_string(index++), std::string(c.fill, 'x') + (c.marked ? "ENDMARKER" : ""));
        const auto result = evaluate(t, path);
        // An empty expected name is recognised by its first character being the terminator.
        if (*c.expected == 0) {
            EXPECT_TRUE(result.isClean()) << c.fill;
        } else {
            ASSERT_TRUE(result.isDetected()) << c.fill;
            EXPECT_EQ(result.finding->threatName, c.expected);
        }
    }
    const auto tiny = evaluate(t, file("tiny", "tiny"));
    ASSERT_TRUE(tiny.isDetected());
    EXPECT_EQ(tiny.finding->threatName, "Tiny.Hash");
    EXPECT_EQ(tiny.finding->sha256, Hashing::hashAll(asBytes("tiny")).sha256Hex());
}

// The threads of this process.
std::size_t threadCount() {
    // Linux lists one entry for each thread of the process in this folder, so counting the entries
    // counts the threads.
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

// A pattern at a file's end, and an MD5 signature, which makes MD5 worth computing beside the SHA-256 a
// finding shows: two digests to share between threads.
MatchTables endMarkerAndMd5Tables(SignatureStore& store) {
    store.insertPatternRows({patternRow("End.Pattern", "ENDMARKER")}, "daily");
    store.insertHashSignatures({hashSig(Hashing::hashAll(asBytes("tiny")).md5Hex(), 4, "Tiny.Hash")},
                               "daily");
    // Built with the logical signatures included, as the fixture's tables are by default.
    return MatchTables::build(store, true);
}

TEST_F(MatchTablesTest, LargeFilesShareOneHelperThreadKeptByTheScratch) {
    // A file judged on two threads hands its blocks to a helper the scratch keeps: judging file after
    // file starts no thread per file, and the helper goes with the scratch.
    if (platform::usableProcessorCount() < 2) GTEST_SKIP() << "one processor: files are judged on one thread";
    const auto t = endMarkerAndMd5Tables(store);
    // Taken before the scratch exists, so that its helper shows up as exactly one more thread.
    const std::size_t before = threadCount();
    {
        auto own = t.makeScratch();
        const std::size_t sizes[] = {2 << 20, 5 << 20, 1 << 20, 3 << 20};
        for (std::size_t i = 0; i < std::size(sizes); ++i) {
            // Each file has its own fill letter, and only the even ones end in the marker: files 0
            // and 2 must be detected, 1 and 3 must not.
            const auto path =
                file("large" + std::to_string(i),
                     std::string(sizes[i], 'a' + static_cast<char>(i)) + (i % 2 == 0 ? "ENDMARKER" : ""));
            const auto result = evaluateWith(t, own, path);
            EXPECT_EQ(result.isDetected(), i % 2 == 0) << sizes[i];
            // The same count after every file means that the helper stays alive between files and
            // that no second one is started.
            EXPECT_EQ(threadCount(), before + 1) << "after a file of " << sizes[i] << " bytes";
        }
    }
    // The inner scope has destroyed the scratch, and the helper must have ended by then, not some
    // time later.
    EXPECT_EQ(threadCount(), before);
}

TEST_F(MatchTablesTest, ACallerThatKeepsEveryProcessorBusyHasLargeFilesJudgedOnItsThreadAlone) {
    const auto t = endMarkerAndMd5Tables(store);
    const std::size_t before = threadCount();
    auto own = t.makeScratch();
    EvaluationOptions options;
    // The other options keep their defaults, so the helper is the only thing that changes. Files
    // of 1 and 5 MiB do get a helper in the test before.
    options.helperThread = false;
    for (const std::size_t size : {std::size_t{1} << 20, std::size_t{5} << 20}) {
        const auto path = file("alone" + std::to_string(size), std::string(size, 'q') + "ENDMARKER");
        EXPECT_TRUE(evaluateWith(t, own, path, options).isDetected()) << size;
        EXPECT_EQ(threadCount(), before) << "after a file of " << size << " bytes";
    }
}

TEST_F(MatchTablesTest, TheWholeFileIsHashedButOnlyItsPrefixIsMatched) {
    const auto limit = static_cast<std::size_t>(MatchTables::maxScanBytes);
    Bytes content(limit + 64, 'q');
    const std::string tail = "BEYONDLIMIT";
    // The tail starts 10 bytes past the limit and has 11 bytes, so it lies wholly outside the
    // matched prefix and still inside the 64 extra bytes.
    std::copy(tail.begin(), tail.end(), content.begin() + static_cast<std::ptrdiff_t>(limit + 10));
    store.insertPatternRows({patternRow("Beyond.Pattern", tail)}, "daily");
    const auto path = file("big", content);
    EXPECT_TRUE(evaluate(tables(), path).isClean());

    // The digest covers the tail as well, so this hit shows that the file was read to its end even
    // though matching stopped earlier.
    store.insertHashSignatures({hashSig(Hashing::hashAll(content).sha256Hex(), -1, "Whole.File")}, "daily");
    const auto result = evaluate(tables(), path);
    ASSERT_TRUE(result.isDetected());
    EXPECT_EQ(result.finding->threatName, "Whole.File");
}

// Past the matchers' prefix a file is read a block at a time for its digests alone: every kind of digest
// covers the bytes up to the very end.
TEST_F(MatchTablesTest, TheBytesPastThePrefixReachEveryDigest) {
    const auto limit = static_cast<std::size_t>(MatchTables::maxScanBytes);
    // The part past the prefix is 5 MiB and 123 bytes, so a reader working in round block sizes
    // ends on a partial block.
    Bytes content(limit + (5 << 20) + 123, 0);
    // Scatters changing values over the zeros, so that skipped or repeated blocks alter the
    // digests: i = 4093 gives 0 and i = 8186 gives 1.
    for (std::size_t i = 0; i < content.size(); i += 4093)
        content[i] = static_cast<std::uint8_t>(i >> 12);
    // A mark on the very last byte makes a reader that stops one byte early produce wrong digests.
    content.back() = 0x5A;
    const auto path = file("long", content);
    const auto digests = Hashing::hashAll(content);
    for (const auto& hash : {digests.md5Hex(), digests.sha1Hex(), digests.sha256Hex()}) {
        SCOPED_TRACE(hash);
        // A store for each round holds a signature of one kind only, so a hit must come from that
        // digest and cannot hide a wrong one of another kind.
        SignatureStore own = SignatureStore::inMemory();
        own.insertHashSignatures({hashSig(hash, static_cast<std::int64_t>(content.size()), "Long.Hash")},
                                 "daily");
        const auto t = MatchTables::build(own, true);
        const auto result = evaluate(t, path);
        ASSERT_TRUE(result.isDetected());
        EXPECT_EQ(result.finding->threatName, "Long.Hash");
        EXPECT_EQ(result.finding->sha256, digests.sha256Hex());
    }
}

// Where MD5 and another digest are computed, a file of 128 KiB or more has its keyword pass made while
// it is read (beside the digests): one scratch judging files of every reading path in turn finds each
// file's own patterns, never those of the file before.
TEST_F(MatchTablesTest, PatternsAreFoundInFilesOfEveryReadingPathOneAfterAnother) {
    // This signature matches none of the files, but its presence makes MD5 worth computing beside
    // SHA-256.
    store.insertHashSignatures({hashSig(std::string(32, 'a'), 1, "Unrelated.Hash")}, "daily");
    store.insertPatternRows({patternRow("Read.Pattern", "SIDEANCHOR")}, "daily");
    const auto t = tables();
    const auto limit = static_cast<std::size_t>(MatchTables::maxScanBytes);
    struct Case {
        const char* name;
        std::size_t size;
        std::optional<std::size_t> anchorAt;
        bool detected;
    };
    // SIDEANCHOR has 10 bytes. Size - 10 puts it at the very end of a file, and limit - 10 makes
    // it end exactly with the matched prefix. Starting 5 bytes before an edge puts half of it on
    // each side, so a search that forgets the previous part would miss it. Clean cases between the
    // others would show a hit carried over.
    const Case cases[] = {
        {"small", 10 << 10, 100, true},
        {"medium, anchor at the end", 200 << 10, (200 << 10) - 10, true},
        {"medium, clean", 300 << 10, std::nullopt, false},
        {"read, clean", 3 << 20, std::nullopt, false},
        {"read, anchor at the end", 3 << 20, (3 << 20) - 10, true},
        {"read, clean again", 3 << 20, std::nullopt, false},
        {"mapped, clean", 6 << 20, std::nullopt, false},
        {"mapped, anchor at the end", 6 << 20, (6 << 20) - 10, true},
        {"past the prefix, anchor in it", limit + (3 << 20), limit - 10, true},
        {"past the prefix, anchor past it", limit + (3 << 20), limit + 10, false},
        {"read again, clean", 2 << 20, std::nullopt, false},
        // Across the edges where a reader may hand the keyword pass its bytes in parts.
        {"read, anchor across 64 KiB", 3 << 20, (64 << 10) - 5, true},
        {"read, anchor across 1 MiB", 3 << 20, (1 << 20) - 5, true},
        {"mapped, anchor across 256 KiB", 6 << 20, (256 << 10) - 5, true},
        {"mapped, anchor across 4 MiB", 6 << 20, (4 << 20) - 5, true},
        {"small, anchor at its very end", 5000, 4990, true},
    };
    // On one thread, and with a helper thread where the file is large enough for one.
    for (const bool helperThread : {false, true}) {
        EvaluationOptions options;
        options.helperThread = helperThread;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (helperThread ? ", helper" : ", one thread"));
            Bytes content(c.size, 'r');
            if (c.anchorAt) {
                const std::string anchor = "SIDEANCHOR";
                std::copy(anchor.begin(), anchor.end(),
                          content.begin() + static_cast<std::ptrdiff_t>(*c.anchorAt));
            }
            // Every case reuses one path and the fixture's scratch, so only the content read this
            // time may decide the result.
            const auto result = evaluate(t, file("path", content), options);
            EXPECT_EQ(result.isDetected(), c.detected);
            EXPECT_EQ(result.isClean(), !c.detected);
        }
    }
}

// A large file is mapped and its digests are computed on two threads: each kind of digest still finds
// it, and the content matchers see patterns inside and after long runs of fill.
TEST_F(MatchTablesTest, ALargeFileIsFoundByEveryDigestAndByPatternsAmidRunsOfFill) {
    // The first 3 MiB are zeros and the second 3 MiB are 0xFF, with RUNANCHOR at 2 MiB as the only
    // break in the zeros.
    Bytes content(6 << 20, 0x00);
    std::fill(content.begin() + (3 << 20), content.end(), 0xFF);
    const std::string zeros(40, '\0');
    const auto put = [&](std::size_t at, std::string_view text) {
        std::copy(text.begin(), text.end(), content.begin() + static_cast<std::ptrdiff_t>(at));
    };
    put(2 << 20, "RUNANCHOR");
    const auto path = file("large", content);
    const auto digests = Hashing::hashAll(content);
    for (const auto& hash : {digests.md5Hex(), digests.sha1Hex(), digests.sha256Hex()}) {
        SCOPED_TRACE(hash);
        SignatureStore own = SignatureStore::inMemory();
        own.insertHashSignatures({hashSig(hash, static_cast<std::int64_t>(content.size()), "Large.Hash")},
                                 "daily");
        const auto t = MatchTables::build(own, true);
        const auto result = evaluate(t, path);
        ASSERT_TRUE(result.isDetected());
        EXPECT_EQ(result.finding->threatName, "Large.Hash");
        EXPECT_EQ(result.finding->sha256, digests.sha256Hex());
        // Nothing changed the file while it was judged, so being large and mapped must not mark it
        // as transient.
        EXPECT_FALSE(result.transient);
    }
    struct Case {
        // The literal is a std::string and not a char pointer, because a pointer would end at the
        // first zero byte.
        const char* name;
        std::string literal;
        bool found;
    };
    // Literals made of nothing but fill have no distinctive bytes to anchor on and must still be
    // found. "where runs meet" fits only at 3 MiB, with 20 bytes on each side. The last literal
    // needs an "X", which occurs nowhere in the file.
    const Case cases[] = {
        {"inside the zero run", zeros + "RUNANCHOR", true},
        {"ending a run", std::string(60, '\0') + "RUNANCHOR", true},
        {"all zeros", std::string(36, '\0'), true},
        {"all 0xFF", std::string(50, '\xFF'), true},
        {"where runs meet", std::string(20, '\0') + std::string(20, '\xFF'), true},
        {"not there", std::string(64, '\xFF') + "X", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SignatureStore own = SignatureStore::inMemory();
        own.insertPatternRows({patternRow("Run.Pattern", c.literal)}, "daily");
        const auto result = evaluate(MatchTables::build(own, true), path);
        EXPECT_EQ(result.isDetected(), c.found);
    }
}

TEST(MatchTablesStoreTest, AHitWhoseNameCannotBeReadIsNotExamined) {
    test::TempDir dir;
    const std::string content = "known content";
    const auto digests = Hashing::hashAll(toBytes(content));
    // The store object is gone when the lambda returns, but the tables live on and still need the
    // file on disk for the names.
    const auto tables = [&] {
        SignatureStore store(dir / "signatures.sqlite");
        store.insertHashSignatures({hashSig(digests.md5Hex(), -1, "Stored.Name")}, "daily");
        return MatchTables::build(store, true);
    }();
    test::writeFile(dir / "f", content);
    auto scratch = tables.makeScratch();
    // A first hit shows that the name can be read. The second evaluation then differs only in the
    // missing table.
    ASSERT_EQ(tables.evaluate(scratch, dir / "f", static_cast<std::int64_t>(content.size()), {})
                  .finding->threatName,
              "Stored.Name");

    {
        SignatureStore store(dir / "signatures.sqlite");
        // The digests stay in the tables, so the file still hits, but the row with the name is
        // gone. The hit can then be neither named nor checked against the ignored names, so the
        // file is not called clean.
        store.database().exec("DROP TABLE hash_sig;");
    }
    const auto result = tables.evaluate(scratch, dir / "f", static_cast<std::int64_t>(content.size()), {});
    EXPECT_TRUE(result.isNotExamined());
    EXPECT_EQ(result.reason, Evaluation::Reason::signatureUnavailable);
}

TEST(MatchTablesStoreTest, AStoreThatCannotBeReadGivesNoTables) {
    test::TempDir dir;
    for (const char* table : {"hash_sig", "pattern_sig", "logical_sig", "allowlist_hash", "ignored_sig"}) {
        // Each table is dropped from a store file of its own, so every failure is due to that one
        // table.
        const auto path = dir / (std::string(table) + ".sqlite");
        SignatureStore store(path);
        store.insertPatternRows({patternRow("P", "SOMEANCHOR")}, "daily");
        store.insertLogicalLines({"L;Target:0;0;" + hexOf("LOGICANCHOR")}, "daily");
        // A successful build first shows that the store was sound: one pattern and one logical
        // signature, with the other tables empty. A missing table must therefore be told apart
        // from an empty one.
        EXPECT_EQ(MatchTables::build(store, true).signatureCount(), 2);
        store.database().exec(std::string("DROP TABLE ") + table + ";");
        EXPECT_THROW(MatchTables::build(store, true), SignatureStoreError) << table;
    }
}

TEST_F(MatchTablesTest, ManyThreadsEvaluateOneSetOfTables) {
    store.insertPatternRows({patternRow("Shared.Pattern", "THREADANCHOR")}, "daily");
    const auto t = tables();
    const auto infected = file("infected", "..THREADANCHOR..");
    const auto clean = file("clean", "..nothing..");
    // Threads count failures here, and the check is made once after they have ended.
    std::atomic<int> wrong{0};
    {
        // The inner scope joins the threads, so the count is read only when all four have
        // finished.
        std::vector<std::jthread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&, copy = t] {
                // Tables may be shared or copied between threads, but each thread needs its own
                // scratch.
                auto own = copy.makeScratch();
                for (int n = 0; n < 50; ++n) {
                    if (!evaluateWith(copy, own, infected).isDetected()) ++wrong;
                    if (!evaluateWith(copy, own, clean).isClean()) ++wrong;
                }
            });
    }
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(MatchTablesTest, AScratchReusedAcrossFilesAndTablesJudgesAsAFreshOneDoes) {
    // Two sets of tables of the same shape, so that what one search leaves in the scratch's anchor
    // results would line up with the other's anchors.
    store.insertPatternRows({patternRow("Alpha.Pattern", "ALPHAANCHOR")}, "daily");
    store.insertHashSignatures({hashSig(Hashing::hashAll(asBytes("hashed")).md5Hex(), 6, "Hash.Hit")},
                               "daily");
    const auto alpha = tables();
    SignatureStore other = SignatureStore::inMemory();
    // This store has no hash signatures, so the file "hashed" is detected by the alpha tables and
    // must be clean for bravo.
    other.insertPatternRows({patternRow("Bravo.Pattern", "BRAVOANCHOR")}, "daily");
    const auto bravo = MatchTables::build(other, true);

    ZipWriter archive;
    // Each set of tables finds something else in the archive: bravo the pattern in this member,
    // alpha the digest of the next.
    archive.addDeflated("inner.bin", toBytes("..BRAVOANCHOR.."));
    archive.addStored("hashed", toBytes("hashed"));
    const std::filesystem::path files[] = {
        file("big-alpha", std::string(6 << 20, 'a') + "ALPHAANCHOR"),
        file("both", "..ALPHAANCHOR..BRAVOANCHOR.."),
        file("hashed", "hashed"),
        file("archive.zip", archive.finish()),
        file("empty", ""),
        file("bravo", "BRAVOANCHOR"),
        file("big-clean", std::string(5 << 20, 'c')),
        file("small-clean", "c"),
    };
    // Compares the outcome, the reason, the member, the transient mark and the threat's name,
    // taking a missing finding as an empty name.
    const auto same = [](const Evaluation& a, const Evaluation& b) {
        return a.outcome == b.outcome && a.reason == b.reason && a.archiveMember == b.archiveMember &&
               a.transient == b.transient &&
               (a.finding ? a.finding->threatName : "") == (b.finding ? b.finding->threatName : "");
    };
    // Made by the alpha tables but used with both sets in turn, so each evaluation follows one
    // made with other anchors.
    auto reused = alpha.makeScratch();
    int detections = 0;
    // In the second round the first file follows the last one, so the scratch also meets its big
    // file again after small ones.
    for (int round = 0; round < 2; ++round) {
        for (const auto& path : files) {
            for (const auto* t : {&alpha, &bravo}) {
                SCOPED_TRACE(path.filename().string() + (t == &alpha ? " alpha" : " bravo"));
                auto fresh = t->makeScratch();
                const auto expected = evaluateWith(*t, fresh, path);
                EXPECT_TRUE(same(evaluateWith(*t, reused, path), expected));
                detections += expected.isDetected() ? 1 : 0;
            }
        }
    }
    // Alpha finds big-alpha, both, hashed and archive.zip, which is 4; bravo finds both,
    // archive.zip and bravo, which is 3. Two rounds make 14.
    EXPECT_EQ(detections, 2 * 7); // a fault that found nothing anywhere would agree with itself
}

TEST_F(MatchTablesTest, AnEvaluationGivesItsShareOfTheBudgetBackHoweverItEnds) {
    store.insertPatternRows({patternRow("Some.Pattern", "SOMEANCHOR")}, "daily");
    const auto t = tables();
    // The budget of 8 MiB has room for one 6 MiB file but not for two, so a share that was not
    // returned would hold up the next round's take.
    ContentBudget budget(8 << 20);
    auto own = t.makeScratch(budget);
    const auto big = file("big", std::string(6 << 20, 'b') + "SOMEANCHOR");
    const auto small = file("small", "SOMEANCHOR");
    struct Case {
        const char* name;
        std::filesystem::path path;
        std::int64_t maxFileSize;
        bool detected;
    };
    const Case cases[] = {
        {"big", big, 0, true},
        {"small", small, 0, true},
        {"over the size limit", big, 1024, false},
        {"missing", dir / "missing", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The share is taken before the evaluation and handed to the scratch, sized for the big
        // file whichever file follows. It must come back even if the file is small, refused or
        // missing.
        own.hold(budget.take(MatchTables::largeContentShare(6 << 20)));
        EXPECT_GT(budget.inUse(), 0u);
        EXPECT_EQ(evaluateWith(t, own, c.path, EvaluationOptions{c.maxFileSize, true, true}).isDetected(),
                  c.detected);
        EXPECT_EQ(budget.inUse(), 0u);
    }

    // A big file whose share must wait for the one held elsewhere is judged once that one comes back.
    auto held = budget.take(budget.capacity());
    std::optional<Evaluation> result;
    std::jthread evaluating([&] { result = evaluateWith(t, own, big); });
    // Assigning an empty share gives the held one back. If the thread has not asked yet it simply
    // finds room, so the test passes in either order.
    held = ContentBudget::Share();
    // The result is written by the other thread and may be read only after this join.
    evaluating.join();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->isDetected());
    EXPECT_EQ(budget.inUse(), 0u);
}

// A scratch serves one evaluation at a time, in every build: a second one that meets it in use is not
// examined, and the process goes on. Here the first evaluation waits inside its judgement for the name
// of a hash hit, which it reads from a store that another connection holds locked.
TEST_F(MatchTablesTest, ASecondEvaluationOnAScratchInUseIsNotExamined) {
    const auto storePath = dir / "signatures.sqlite";
    {
        // The writing store is closed at the end of this scope, before the journal mode is changed
        // and the store is reopened for reading.
        SignatureStore onDisk(storePath);
        onDisk.insertHashSignatures({hashSig(Hashing::hashAll(asBytes("hashed")).md5Hex(), 6, "Hash.Hit")},
                                    "daily");
    }
    // A rollback journal, so that a writer's exclusive lock keeps readers out while other connections
    // stay open.
    platform::SqliteDatabase::open(storePath).exec("PRAGMA journal_mode=DELETE;");
    SignatureStore onDisk(storePath, SignatureStore::Access::readOnly);
    const auto t = MatchTables::build(onDisk, true);
    const auto hashed = file("hashed", "hashed");
    // This content hits no signature, so judging it needs no name from the store and can finish
    // while the store is locked.
    const auto small = file("small", "nothing here");
    auto shared = t.makeScratch();

    // Held in an optional so that the connection can be closed as soon as the lock has served its
    // purpose.
    std::optional<platform::SqliteDatabase> writer = platform::SqliteDatabase::open(storePath);
    writer->exec("BEGIN EXCLUSIVE;");
    // A real change inside the exclusive transaction, which stays uncommitted and keeps the store
    // locked until the commit below.
    writer->exec("INSERT INTO meta (key, value) VALUES ('held', 'yes');");
    std::atomic<bool> firstDone{false};
    std::optional<Evaluation> first;
    std::jthread waiting([&] {
        // Until it holds the scratch itself: the loop below may hold it at first.
        do {
            first = evaluateWith(t, shared, hashed);
        } while (first->reason == Evaluation::Reason::scratchInUse);
        firstDone = true;
    });
    bool sawInUse = false;
    // The deadline keeps a failure from becoming an endless loop, and firstDone ends the loop
    // early if the first evaluation finishes without having been met in use.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!sawInUse && !firstDone && std::chrono::steady_clock::now() < giveUp) {
        const auto second = evaluateWith(t, shared, small);
        sawInUse = second.isNotExamined() && second.reason == Evaluation::Reason::scratchInUse;
        if (!sawInUse) {
            // Until the other thread has entered the scratch, this evaluation gets it and must
            // give the normal result.
            EXPECT_TRUE(second.isClean());
        }
    }
    // Releasing the lock lets the waiting evaluation read its name, so this has to come before the
    // join.
    writer->exec("COMMIT;");
    writer.reset();
    waiting.join();
    // Checked after the commit and the join, so that both threads have ended their work whatever
    // the outcome was.
    EXPECT_TRUE(sawInUse);
    ASSERT_TRUE(first);
    // The refused second evaluation must not have disturbed the first, which still has to find its
    // hit and its name.
    ASSERT_TRUE(first->isDetected()) << "reason " << static_cast<int>(first->reason);
    EXPECT_EQ(first->finding->threatName, "Hash.Hit");
    // Free again, the scratch serves the next evaluation.
    EXPECT_TRUE(evaluateWith(t, shared, small).isClean());
}

} // namespace
} // namespace avcore
