/*
 * Checks what the scanner answers for real files, given a signature store that each test prepares.
 * The order matters: files are written first, their digests go into the store, and only then is
 * the scanner loaded. Most tests use scan, whose empty result can mean a clean, allow-listed,
 * missing or unexamined file, so they arrange the signatures to tell these cases apart. The last
 * test uses examine, which reports a file that could not be judged separately.
 */
#include "Brindlemark/ExecScanner.hpp"

#include "AVCore/Platform/FaultInjection.hpp"
#include "AVCore/Platform/Sqlite.hpp"
#include "Fixtures.hpp"
#include "Support/TempDir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace avcore::brindlemark {
namespace {

using avcore::testing::digestsOf;
using avcore::testing::TempDir;
using avcore::testing::writeFile;
using avcore::testing::writeStore;

// Both the loaded scanners and the size cases use this value, so the edge tested is the edge in
// force.
constexpr std::int64_t limit = ExecScanner::defaultMaxInlineSize;

// A file of size bytes (zeros after the first byte), made sparse so that 64 MiB cost no disk.
std::filesystem::path sizedFile(const std::filesystem::path& path, std::int64_t size) {
    // Returns a path whose length is exactly size; the folder is made first because open creates
    // only the file.
    std::filesystem::create_directories(path.parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    if (size > 0) {
        EXPECT_EQ(::write(fd, "M", 1), 1);
    }
    // Extends the file past its one written byte with a hole that reads as zeros. Size 1 is left
    // as it is, and size 0 stays an empty file.
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    return path;
}

class ExecScannerTest : public ::testing::Test {
protected:
    // Opens the store anew at each call, so the store has to be in its final state before the
    // call. Empty when the store cannot be read.
    std::optional<ExecScanner> load() { return ExecScanner::load(store, limit); }

    TempDir temp;
    // Does not exist when a test starts, which the "no file" check below relies on.
    std::filesystem::path store = temp / "Definitions" / "signatures.sqlite";
};

TEST_F(ExecScannerTest, FindsAKnownBadFileByAnyOfItsDigests) {
    writeFile(temp / "md5", "md5 bad");
    writeFile(temp / "sha1", "sha1 bad");
    writeFile(temp / "sha256", "sha256 bad, any size");
    writeFile(temp / "wrong-size", "known digest, other size");
    writeFile(temp / "clean", "nothing known");
    // The third value is the file size the signature demands, with -1 for no demand. "md5 bad" has
    // 7 bytes and "sha1 bad" 8, so they match, while the 24-byte wrong-size file is listed with 3
    // and must not be found.
    writeStore(
        store,
        {
            {digestsOf(temp / "md5").md5Hex(), HashAlgorithm::md5, 7, "Unix.Trojan.Md5-1-0"},
            {digestsOf(temp / "sha1").sha1Hex(), HashAlgorithm::sha1, 8, "Unix.Trojan.Sha1-2-0"},
            {digestsOf(temp / "sha256").sha256Hex(), HashAlgorithm::sha256, -1, "Odd name with spaces"},
            {digestsOf(temp / "wrong-size").md5Hex(), HashAlgorithm::md5, 3, "Unix.Trojan.Size-3-0"},
        });
    const auto scanner = load();
    ASSERT_TRUE(scanner);
    // The signature with the wrong size is counted as well; the size matters only when a file is
    // looked up.
    EXPECT_EQ(scanner->hashIndex().count(), 4);
    EXPECT_EQ(scanner->scan(temp / "md5"), "Unix.Trojan.Md5-1-0");
    EXPECT_EQ(scanner->scan(temp / "sha1"), "Unix.Trojan.Sha1-2-0");
    EXPECT_EQ(scanner->scan(temp / "sha256"), "Odd name with spaces");
    EXPECT_EQ(scanner->scan(temp / "wrong-size"), std::nullopt);
    EXPECT_EQ(scanner->scan(temp / "clean"), std::nullopt);
    EXPECT_EQ(scanner->scan(temp / "missing"), std::nullopt);
    EXPECT_EQ(scanner->scan(temp.path()), std::nullopt); // a folder is not examined

    // Through an open descriptor, from its start, as the authoriser reads a launch.
    auto file = platform::RegularFile::open(temp / "md5");
    ASSERT_TRUE(file);
    EXPECT_EQ(scanner->scan(*file), "Unix.Trojan.Md5-1-0");
}

TEST_F(ExecScannerTest, HashesOnlyFilesFromOneByteUpToTheSizeLimit) {
    struct Case {
        std::int64_t size;
        bool examined;
    };
    // Both edges with their neighbours: 0 and limit + 1 fall just outside, 1 and limit just
    // inside.
    const std::vector<Case> cases = {{0, false}, {1, true}, {limit, true}, {limit + 1, false}};
    std::vector<HashSignature> signatures;
    for (const auto& c : cases) {
        const auto path = sizedFile(temp / ("size-" + std::to_string(c.size)), c.size);
        // Each file gets two signatures that fit it, one bound to its size and one for any size. A
        // file outside the range would therefore be found if it were hashed, so an empty result
        // shows that it was not examined.
        signatures.push_back(
            {digestsOf(path).md5Hex(), HashAlgorithm::md5, c.size, "Size-" + std::to_string(c.size)});
        signatures.push_back(
            {digestsOf(path).sha256Hex(), HashAlgorithm::sha256, -1, "Any-" + std::to_string(c.size)});
    }
    writeStore(store, signatures);
    const auto scanner = load();
    ASSERT_TRUE(scanner);
    for (const auto& c : cases) {
        const auto found = scanner->scan(temp / ("size-" + std::to_string(c.size)));
        // Both signatures fit, and the MD5 one gives the name: "Size-1", not "Any-1".
        if (c.examined)
            EXPECT_EQ(found, "Size-" + std::to_string(c.size));
        else
            EXPECT_EQ(found, std::nullopt) << "size " << c.size << " was examined";
    }
}

TEST_F(ExecScannerTest, AnAllowListedDigestWinsOverAKnownBadOne) {
    writeFile(temp / "by-sha256", "allow-listed by SHA-256");
    writeFile(temp / "by-md5", "allow-listed by MD5");
    writeFile(temp / "upper-case", "allow-list entries compare exactly");
    const auto bySha256 = digestsOf(temp / "by-sha256");
    const auto byMd5 = digestsOf(temp / "by-md5");
    const auto upper = digestsOf(temp / "upper-case");
    std::string upperSha256 = upper.sha256Hex();
    // toupper needs a value in the range of unsigned char, hence the inner cast.
    for (auto& c : upperSha256)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Each file is known bad by one kind of digest and allow-listed by the other, so the
    // allow-list has to be checked against more than the digest that matched. The upper-case entry
    // does not equal the computed lower-case digest, so that file is still reported as Bad-3.
    writeStore(store,
               {
                   {bySha256.md5Hex(), HashAlgorithm::md5, -1, "Bad-1"},
                   {byMd5.sha256Hex(), HashAlgorithm::sha256, -1, "Bad-2"},
                   {upper.md5Hex(), HashAlgorithm::md5, -1, "Bad-3"},
               },
               {bySha256.sha256Hex(), byMd5.md5Hex(), upperSha256});
    const auto scanner = load();
    ASSERT_TRUE(scanner);
    EXPECT_EQ(scanner->scan(temp / "by-sha256"), std::nullopt);
    EXPECT_EQ(scanner->scan(temp / "by-md5"), std::nullopt);
    EXPECT_EQ(scanner->scan(temp / "upper-case"), "Bad-3");
}

TEST_F(ExecScannerTest, GivesNothingWithoutAReadableStore) {
    // A store that cannot be used gives an empty result here, not an exception, which would fail
    // the test.
    EXPECT_FALSE(load()) << "no file";

    // These bytes lack the header of an SQLite file, so the open or the first query has to fail.
    writeFile(store, std::string(4096, 'x'));
    EXPECT_FALSE(load()) << "not a database";

    // The file must go first, because a folder cannot be created under a name that a file holds.
    std::filesystem::remove(store);
    std::filesystem::create_directories(store);
    EXPECT_FALSE(load()) << "a folder";
}

TEST_F(ExecScannerTest, AnEmptyDatabaseIsAStoreWithoutSignatures) {
    // SQLite takes a file of zero bytes for a valid database without tables, so this loads where
    // the file of x bytes above does not.
    writeFile(store, "");
    writeFile(temp / "program", "anything");
    const auto scanner = load();
    ASSERT_TRUE(scanner);
    EXPECT_TRUE(scanner->hashIndex().isEmpty());
    EXPECT_EQ(scanner->scan(temp / "program"), std::nullopt);
    EXPECT_EQ(std::filesystem::file_size(store), 0u); // read-only: no schema was written
}

TEST_F(ExecScannerTest, AStoreWithoutAReadableAllowListStillDetects) {
    writeFile(temp / "program", "bad");
    std::filesystem::create_directories(store.parent_path());
    {
        // The table is made by hand so that the database has signatures but no allow-list table.
        // The block closes the connection before the scanner opens the file.
        auto db = platform::SqliteDatabase::open(store);
        db.exec("CREATE TABLE hash_sig (hash TEXT NOT NULL, algo INTEGER NOT NULL, size INTEGER NOT NULL, "
                "name TEXT NOT NULL, source TEXT NOT NULL DEFAULT 'daily');");
        auto insert =
            db.prepare("INSERT INTO hash_sig (hash, algo, size, name) VALUES (?, 0, ?, 'Bad-1-0');");
        // The row has algo 0 and is found by its MD5 digest; size 3 is the length of "bad".
        insert.bind(1, std::string_view(digestsOf(temp / "program").md5Hex())).bind(2, std::int64_t{3});
        insert.run();
    }
    const auto scanner = load();
    ASSERT_TRUE(scanner);
    EXPECT_EQ(scanner->scan(temp / "program"), "Bad-1-0");
}

} // namespace
} // namespace avcore::brindlemark

namespace avcore::brindlemark {
namespace {

// A file that cannot be read to its end is not judged (the server then decides by the mode), never taken
// for clean; a file read whole tells its progress.
TEST(ExecScannerExamination, AReadFailureIsNotJudgedAndReadingReportsProgress) {
    TempDir temp;
    const auto store = temp / "Definitions" / "signatures.sqlite";
    // Both files have the same contents and so the same digest, listed once below. Not finding the
    // first one can then come only from the failed read.
    writeFile(temp / "bad-unreadable", "known bad");
    writeFile(temp / "bad-readable", "known bad");
    writeStore(store, {{digestsOf(temp / "bad-readable").md5Hex(), HashAlgorithm::md5, -1, "Unix.Bad-3-0"}});
    const auto scanner = ExecScanner::load(store, limit);
    ASSERT_TRUE(scanner);

    {
        // Applies while the object lives and to names containing "unreadable", which
        // "bad-readable" does not. It ends with the block, before the second file is read.
        const platform::InjectedFault fault(platform::FileOperation::read, "unreadable", EIO);
        auto file = platform::RegularFile::open(temp / "bad-unreadable");
        ASSERT_TRUE(file);
        ReadProgress progress;
        const auto found = scanner->examine(*file, &progress);
        EXPECT_EQ(found.threat, std::nullopt);
        // An empty threat alone would look the same as a clean file; this field makes the
        // difference.
        ASSERT_TRUE(found.notJudged);
        EXPECT_EQ(*found.notJudged,
                  "the file could not be read (" + std::generic_category().message(EIO) + ")");
    }

    auto file = platform::RegularFile::open(temp / "bad-readable");
    ASSERT_TRUE(file);
    ReadProgress progress;
    const auto before = progress.last();
    const auto found = scanner->examine(*file, &progress);
    EXPECT_EQ(found, (Examination{.threat = "Unix.Bad-3-0", .notJudged = std::nullopt}));
    EXPECT_GE(progress.last(), before);
}

} // namespace
} // namespace avcore::brindlemark
