#include "AVCore/Platform/Sqlite.hpp"
#include "AVCore/Signatures/SignatureStore.hpp"
#include "Support/StoreIndexes.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

using namespace avcore;

namespace {

// Repeating one character 32 times gives text as long as an MD5 in hex, so rows stay distinct as
// long as the characters differ. A size of -1 makes the row match a file of any size; other sizes
// must match exactly.
HashSignature md5Sig(char c, std::int64_t size, std::string name) {
    return {std::string(32, c), HashAlgorithm::md5, size, std::move(name)};
}

std::string journalMode(SignatureStore& store) {
    auto statement = store.database().prepare("PRAGMA journal_mode;");
    statement.step();
    return std::string(statement.columnText(0));
}

// A distinct MD5 text per (prefix, i).
std::string digest(char prefix, int i) {
    // One prefix character, 31 zero-padded hex digits and the terminator fill the buffer:
    // digest('a', 10) is an 'a', thirty zeros and a final 'a'.
    char text[33];
    std::snprintf(text, sizeof text, "%c%031x", prefix, i);
    return text;
}

// Each name carries its row's number, so a lookup of digest('a', 7) in rows named "Main" must
// answer "Main-7" and a wrong row shows at once.
std::vector<HashSignature> anySizeRows(char prefix, int count, const std::string& name) {
    std::vector<HashSignature> rows;
    for (int i = 0; i < count; ++i)
        rows.push_back({digest(prefix, i), HashAlgorithm::md5, -1, name + "-" + std::to_string(i)});
    return rows;
}

// SQLite answers a sound database with the single row "ok" and anything else with its findings, so
// the first row is enough. The check also compares index entries with the table, which matters
// after indexes were rebuilt.
std::string integrity(SignatureStore& store) {
    auto statement = store.database().prepare("PRAGMA integrity_check;");
    statement.step();
    return std::string(statement.columnText(0));
}

} // namespace

TEST(SignatureStore, NewStoreIsEmptyAndFileStoresUseTheWriteAheadLog) {
    test::TempDir dir;
    SignatureStore file(dir / "signatures.sqlite");
    EXPECT_EQ(journalMode(file), "wal");
    EXPECT_EQ(file.getMeta("source_version"), std::nullopt);
    EXPECT_EQ(file.hashSignatureCount(), 0);
    auto memory = SignatureStore::inMemory();
    // A database in memory has no file to keep a log beside, so SQLite reports the mode "memory"
    // for it.
    EXPECT_EQ(journalMode(memory), "memory");
    // Opening a current file again changes nothing and raises nothing.
    file.setMeta("source_version", "27000");
    // The first store is still open here, so the second connection has to see its committed write
    // through the log.
    SignatureStore again(dir / "signatures.sqlite");
    EXPECT_EQ(again.getMeta("source_version"), "27000");
}

TEST(SignatureStore, RoundTripsEveryTableBySource) {
    auto store = SignatureStore::inMemory();
    // Different digest lengths and algorithms in one call; the check on element [1] below relies
    // on rows loading in the order they went in.
    store.insertHashSignatures({md5Sig('a', -1, "A"), {std::string(64, 'b'), HashAlgorithm::sha256, 3, "B"}},
                               "daily");
    store.insertPatternRows({{"P", 1, "*", "41424344"}}, "main");
    store.insertLogicalLines({"L;Target:1;0;41424344"}, "daily");
    store.insertAllowlistHashes({std::string(32, 'f')}, "daily");
    store.insertIgnoredSignatures({"Ignored.Name"}, "main");
    EXPECT_EQ(store.loadAllHashSignatures().size(), 2u);
    EXPECT_EQ(store.loadAllHashSignatures()[1].algorithm, HashAlgorithm::sha256);
    EXPECT_EQ(store.loadAllPatternRows(),
              (std::vector<SignatureStore::PatternRow>{{"P", 1, "*", "41424344"}}));
    EXPECT_EQ(store.loadAllLogicalLines().size(), 1u);
    EXPECT_EQ(store.loadAllowlistHashes(), std::vector<std::string>{std::string(32, 'f')});
    EXPECT_EQ(store.loadIgnoredSignatures(), std::vector<std::string>{"Ignored.Name"});

    store.setMeta("source_version", "5");
    // Only the pattern row and the ignored name came in under "main". The two hash rows belong to
    // "daily" and metadata has no source, so both must survive.
    store.deleteSource("main");
    EXPECT_EQ(store.patternSignatureCount(), 0);
    EXPECT_TRUE(store.loadIgnoredSignatures().empty());
    EXPECT_EQ(store.hashSignatureCount(), 2);
    EXPECT_EQ(store.getMeta("source_version"), "5");

    // Unlike deleteSource, a reset also forgets the metadata, so the store looks newly made.
    store.reset();
    EXPECT_EQ(store.hashSignatureCount(), 0);
    EXPECT_EQ(store.getMeta("source_version"), std::nullopt);
}

TEST(SignatureStore, UnknownAlgorithmNumbersLoadAsMd5) {
    auto store = SignatureStore::inMemory();
    // Raw SQL puts in a number that the typed insert has no enumerator for. The source column is
    // left out, so the schema must also accept a row that names none.
    store.database().exec("INSERT INTO hash_sig (hash, algo, size, name) VALUES ('" + std::string(32, 'a') +
                          "', 7, 1, 'Seven');");
    EXPECT_EQ(store.loadAllHashSignatures().at(0).algorithm, HashAlgorithm::md5);
}

TEST(SignatureStore, FilesFromBeforeTheSourceColumnAreMigrated) {
    test::TempDir dir;
    {
        // A plain connection builds the old layout, and the enclosing block closes it before the
        // store opens the same file.
        auto db = platform::SqliteDatabase::open(dir / "old.sqlite");
        db.exec("CREATE TABLE hash_sig (hash TEXT NOT NULL, algo INTEGER NOT NULL, size INTEGER NOT NULL, "
                "name TEXT NOT NULL);"
                "INSERT INTO hash_sig VALUES ('" +
                std::string(32, 'a') + "', 0, -1, 'Old');");
    }
    SignatureStore store(dir / "old.sqlite");
    store.deleteSource("daily");
    EXPECT_EQ(store.hashSignatureCount(), 0); // the old row was tagged daily
    // Five is one index for each kind of row that takes a source: hashes, patterns, logical lines,
    // allowlist hashes and ignored names. The old file held only the first table, so opening it
    // must have added the rest too.
    auto indexes =
        store.database().prepare("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name LIKE "
                                 "'idx_%_source';");
    indexes.step();
    EXPECT_EQ(indexes.columnInt(0), 5);
}

TEST(SignatureStore, AFailedBulkInsertRollsBackAndTheStoreStaysUsable) {
    auto store = SignatureStore::inMemory();
    // RAISE(ABORT) undoes only the statement that fired it. "Good" is already in by then, so it
    // disappears only if the store rolls back the whole transaction.
    store.database().exec("CREATE TRIGGER refuse BEFORE INSERT ON hash_sig WHEN NEW.name = 'Bad' "
                          "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    EXPECT_THROW(store.insertHashSignatures({md5Sig('a', 1, "Good"), md5Sig('b', 1, "Bad")}, "daily"),
                 SignatureStoreError);
    // A transaction left open would make a later BEGIN fail, which is why the insert below is
    // tried as well.
    EXPECT_FALSE(store.database().inTransaction());
    EXPECT_EQ(store.hashSignatureCount(), 0);
    store.insertHashSignatures({md5Sig('c', 1, "Next")}, "daily");
    EXPECT_EQ(store.hashSignatureCount(), 1);
}

TEST(SignatureStore, AnEnclosingTransactionMakesAWholeCompileAtomic) {
    auto store = SignatureStore::inMemory();
    store.insertHashSignatures({md5Sig('a', 1, "Before")}, "daily");
    // The delete and the insert have to join the outer transaction. If either committed by itself,
    // "Before" would be gone for good by the time the exception leaves the callback.
    EXPECT_THROW(store.inTransaction([&] {
        store.deleteSource("daily");
        store.insertHashSignatures({md5Sig('b', 1, "New")}, "daily");
        throw std::runtime_error("killed half-way");
    }),
                 std::runtime_error);
    const auto rows = store.loadAllHashSignatures();
    // Stops the test here on a wrong count, since the next line reads rows[0].
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "Before");
}

TEST(SignatureStore, SetMetaReportsAFailedWrite) {
    test::TempDir dir;
    {
        SignatureStore store(dir / "s.sqlite");
        store.setMeta("source_version", "1");
        // Moves the row from the log into the main file, where the read-only open below can find
        // it.
        store.checkpoint();
    }
    SignatureStore readOnly(dir / "s.sqlite", SignatureStore::Access::readOnly);
    EXPECT_EQ(readOnly.getMeta("source_version"), "1");
    // A read-only connection refuses the write inside SQLite, and setMeta has to pass that on
    // rather than return as if the value were stored.
    EXPECT_THROW(readOnly.setMeta("source_version", "2"), SignatureStoreError);
}

TEST(SignatureStore, AReadErrorWhileLoadingThrowsInsteadOfEndingTheTableEarly) {
    test::TempDir dir;
    const auto path = dir / "s.sqlite";
    {
        SignatureStore store(path);
        std::vector<HashSignature> many;
        // The long names and the row count make a file of several megabytes, so the middle lies
        // far from the header and the schema and the store still opens after the damage.
        for (int i = 0; i < 20000; ++i) {
            auto s = md5Sig('a', i, "Name-" + std::to_string(i) + std::string(100, 'x'));
            many.push_back(s);
        }
        store.insertHashSignatures(many, "daily");
        // Pages still in the log would be read from there and hide the damage done to the main
        // file.
        store.checkpoint();
    }
    // Damage pages in the middle of the file.
    const auto size = std::filesystem::file_size(path);
    {
        std::FILE* f = std::fopen(path.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        std::fseek(f, static_cast<long>(size / 2), SEEK_SET);
        // With pages of 4096 bytes, 16384 bytes cover at least three whole pages even if the start
        // falls inside one.
        const std::string garbage(16384, '\x5A');
        std::fwrite(garbage.data(), 1, garbage.size(), f);
        std::fclose(f);
    }
    SignatureStore store(path, SignatureStore::Access::readOnly);
    // Stepping a statement can end in "no more rows" or in an error. Taking the second for the
    // first would return a short list of signatures with no sign that some are lacking.
    EXPECT_THROW(store.loadAllHashSignatures(), SignatureStoreError);
}

TEST(SignatureStore, CheckpointPutsEveryRowInTheMainFile) {
    test::TempDir dir;
    SignatureStore store(dir / "s.sqlite");
    store.insertHashSignatures({md5Sig('a', -1, "InWal")}, "daily");
    store.checkpoint();
    // Only the main file is copied, not its log, and the store is still open, so closing cannot
    // have moved the row. It is in the copy only if checkpoint put it there.
    std::filesystem::copy_file(dir / "s.sqlite", dir / "copy.sqlite");
    SignatureStore copy(dir / "copy.sqlite", SignatureStore::Access::readOnly);
    EXPECT_EQ(copy.hashSignatureCount(), 1);
}

TEST(SignatureStore, MatchHashesUsesTheBloomFilterAndSizes) {
    auto store = SignatureStore::inMemory();
    store.insertHashSignatures({md5Sig('a', -1, "AnySize"),
                                md5Sig('b', 1000, "Sized"),
                                {std::string(64, 'c'), HashAlgorithm::sha256, -1, "Sha"}},
                               "daily");
    // Other tests look rows up without building a filter, so this call is what makes the filter
    // take part and hides "Late" below.
    store.rebuildBloomFilter();
    // Both the MD5 and the SHA-256 have a row here, and the MD5 row's name is the answer.
    EXPECT_EQ(store.matchHashes(std::string(32, 'a'), "", std::string(64, 'c'), 5), "AnySize");
    // The digest is known, but its row is for 1000 bytes, so 999 must not match.
    EXPECT_EQ(store.matchHashes(std::string(32, 'b'), "", "", 999), std::nullopt);
    EXPECT_EQ(store.matchHashes(std::string(32, 'b'), "", "", 1000), "Sized");
    // Rows added after the filter was built are invisible to it.
    store.insertHashSignatures({md5Sig('d', -1, "Late")}, "daily");
    EXPECT_EQ(store.matchHashes(std::string(32, 'd'), "", "", 1), std::nullopt);
}

TEST(SignatureStore, OpeningSomethingThatIsNotADatabaseFails) {
    test::TempDir dir;
    // SQLite reads a file's header only on first use, so the constructor must touch the database
    // for this to fail at once.
    test::writeFile(dir / "junk.sqlite", std::string(4096, 'j'));
    EXPECT_THROW(SignatureStore(dir / "junk.sqlite"), SignatureStoreError);
    try {
        // SQLite creates a missing file but not a missing folder, so the open itself fails and the
        // kind must say so.
        SignatureStore(dir / "missing-folder" / "s.sqlite");
        FAIL();
    } catch (const SignatureStoreError& error) {
        EXPECT_EQ(error.kind(), SignatureStoreError::Kind::cannotOpen);
    }
}

TEST(SignatureStore, LargeChangesInItsOwnTransactionBuildTheHashIndexesAgainBeforeTheCommit) {
    // Replacing half the table: the delete drops the digest index, a large load drops the source index
    // too; lookups inside stay right, and the commit leaves both indexes, sound, with rows of one digest
    // in the order they went in.
    test::TempDir dir;
    SignatureStore store(dir / "s.sqlite");
    // One digest under both sources, to show after the rebuild which of two equal rows a lookup
    // returns.
    const std::string shared(32, 'f');
    auto main = anySizeRows('a', 300, "Main");
    main.push_back({shared, HashAlgorithm::md5, -1, "Main.First"});
    store.insertHashSignatures(main, "main");
    store.insertHashSignatures(anySizeRows('b', 300, "Old"), "daily");

    store.inTransaction([&] {
        store.deleteSource("daily");
        // The delete takes 300 of 601 rows. It finds them by source, so that index is still there
        // while the digest index is gone.
        EXPECT_EQ(test::hashIndexes(store), std::set<std::string>{"idx_hash_sig_source"});
        EXPECT_EQ(store.matchHashes(digest('a', 7), "", "", 1), "Main-7");
        SignatureStore::BulkLoad load(store);
        // 301 rows are expected on top of the 301 left, enough to make the store give up the
        // source index too.
        load.expectHashRows(301);
        EXPECT_TRUE(test::hashIndexes(store).empty());
        auto daily = anySizeRows('c', 300, "New");
        daily.push_back({shared, HashAlgorithm::md5, -1, "Daily.Second"});
        store.insertHashSignatures(daily, "daily");
        EXPECT_EQ(store.matchHashes(digest('c', 9), "", "", 1), "New-9");
    });

    EXPECT_EQ(test::hashIndexes(store), test::bothHashIndexes);
    EXPECT_EQ(integrity(store), "ok");
    // 301 rows from "main" and 301 new ones from "daily".
    EXPECT_EQ(store.hashSignatureCount(), 602);
    // Two rows share this digest and the one from "main" went in first, so it must still win after
    // the index was built again.
    EXPECT_EQ(store.matchHashes(shared, "", "", 1), "Main.First");
    EXPECT_EQ(store.matchHashes(digest('c', 299), "", "", 1), "New-299");
    EXPECT_EQ(store.matchHashes(digest('b', 9), "", "", 1), std::nullopt);
    store.deleteSource("daily"); // outside a transaction: through the indexes, which stay
    EXPECT_EQ(test::hashIndexes(store), test::bothHashIndexes);
    EXPECT_EQ(store.hashSignatureCount(), 301);
}

TEST(SignatureStore, HashIndexesStayForSmallChangesAndInTransactionsOpenedByHand) {
    test::TempDir dir;
    SignatureStore store(dir / "s.sqlite");
    store.insertHashSignatures(anySizeRows('a', 400, "Main"), "main");
    store.insertHashSignatures(anySizeRows('b', 40, "Daily"), "daily");

    store.inTransaction([&] {
        store.deleteSource("daily"); // a tenth of the table
        SignatureStore::BulkLoad load(store);
        // 40 rows against the 400 still in the table: too few to be worth dropping an index for.
        load.expectHashRows(40);
        EXPECT_EQ(test::hashIndexes(store), test::bothHashIndexes);
    });

    // Whoever opened the transaction commits it: the store cannot build indexes before that commit.
    store.database().exec("BEGIN;");
    // This deletes all of the 400 rows left, and 1000 are announced next. Both are large changes,
    // so only the way the transaction was opened keeps the indexes in place.
    store.deleteSource("main");
    {
        SignatureStore::BulkLoad load(store);
        load.expectHashRows(1000);
    }
    EXPECT_EQ(test::hashIndexes(store), test::bothHashIndexes);
    store.database().exec("COMMIT;");
    EXPECT_EQ(store.hashSignatureCount(), 0);
}

TEST(SignatureStore, ARolledBackLargeChangeKeepsTheRowsAndTheIndexes) {
    test::TempDir dir;
    SignatureStore store(dir / "s.sqlite");
    store.insertHashSignatures(anySizeRows('a', 100, "Main"), "main");
    store.insertHashSignatures(anySizeRows('b', 100, "Daily"), "daily");
    EXPECT_THROW(store.inTransaction([&] {
        store.deleteSource("daily");
        SignatureStore::BulkLoad load(store);
        load.expectHashRows(500);
        EXPECT_TRUE(test::hashIndexes(store).empty());
        throw std::runtime_error("killed half-way");
    }),
                 std::runtime_error);
    // SQLite drops indexes as part of the transaction, so the rollback brings them back together
    // with the rows.
    EXPECT_EQ(test::hashIndexes(store), test::bothHashIndexes);
    EXPECT_EQ(store.hashSignatureCount(), 200);
    EXPECT_EQ(store.matchHashes(digest('b', 5), "", "", 1), "Daily-5");

    // The next transaction starts from a clean slate: nothing it does not drop is rebuilt or missing.
    store.inTransaction([&] { store.setMeta("source_version", "2"); });
    EXPECT_EQ(test::hashIndexes(store), test::bothHashIndexes);
}

// The engine opens the store read-only while an update may hold it: the open and the first reads wait
// for the lock instead of reporting a broken store.
TEST(SignatureStore, AStoreOpenedWhileAnotherConnectionWritesItWaitsForTheLock) {
    test::TempDir dir;
    const auto path = dir / "signatures.sqlite";
    {
        SignatureStore store(path);
        store.insertHashSignatures({md5Sig('a', 10, "Sig-A"), md5Sig('b', 20, "Sig-B")}, "daily");
    }
    // Exclusive locking in a write-ahead-log database holds the lock until the connection closes.
    std::optional<platform::SqliteDatabase> writer = platform::SqliteDatabase::open(path);
    writer->exec("PRAGMA locking_mode=EXCLUSIVE;");
    writer->exec("BEGIN EXCLUSIVE;");
    writer->exec("DELETE FROM hash_sig WHERE name = 'Sig-B';");
    std::promise<void> opening;
    auto reader = std::async(std::launch::async, [&] {
        // Signals just before the open, so the main thread does not start its pause until the
        // reader is running.
        opening.set_value();
        SignatureStore store(path, SignatureStore::Access::readOnly);
        return store.hashSignatureCount();
    });
    opening.get_future().wait();
    // Gives the reader time to meet the lock before it goes; the result does not depend on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    writer->exec("COMMIT;");
    // The commit ends the transaction but not the exclusive lock; closing the connection lets the
    // reader in.
    writer.reset();
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // get() also rethrows what the reader threw, so an open that gave up on the lock fails here.
    // One row is left because the delete was committed first.
    EXPECT_EQ(reader.get(), 1);
}
