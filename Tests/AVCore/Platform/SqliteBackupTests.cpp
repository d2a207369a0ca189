/*
 * Checks that backupDatabase() copies a live SQLite store into one standalone file. One test
 * builds a write-ahead-log store, leaves a second connection's insert uncommitted during the copy,
 * then reads the snapshot back read-only. The other copies twice to the same path and then into a
 * folder that does not exist. The helpers run one-row queries on the connection they are given.
 */
#include "AVCore/Platform/SqliteBackup.hpp"

#include "Support/TempDir.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace avcore::platform {
namespace {

using test::TempDir;

std::int64_t count(SqliteDatabase& db) {
    auto statement = db.prepare("SELECT count(*) FROM hash_sig");
    EXPECT_EQ(statement.step(), SqliteStatement::Step::row);
    return statement.columnInt64(0);
}

std::string pragma(SqliteDatabase& db, std::string_view sql) {
    auto statement = db.prepare(sql);
    EXPECT_EQ(statement.step(), SqliteStatement::Step::row);
    // Copied into a string because the column's text belongs to the statement, which ends with
    // this function.
    return std::string(statement.columnText(0));
}

TEST(SqliteBackup, SnapshotOfAWriteAheadLogStoreHoldsEveryCommittedRowAndNothingUncommitted) {
    TempDir temp;
    const auto storePath = temp / "signatures.sqlite";
    auto store = SqliteDatabase::open(storePath);
    EXPECT_EQ(pragma(store, "PRAGMA journal_mode=WAL"), "wal");
    // With automatic checkpoints off, SQLite does not move committed pages from the log into the
    // store file, so a copy of that file alone would lack the rows.
    store.exec("PRAGMA wal_autocheckpoint=0; CREATE TABLE hash_sig(hash TEXT, name TEXT)");
    {
        SqliteTransaction transaction(store);
        auto insert = store.prepare("INSERT INTO hash_sig VALUES(?, ?)");
        for (int i = 0; i < 1000; ++i) {
            insert.bind(1, "hash-" + std::to_string(i)).bind(2, std::string_view("Threat")).run();
            insert.reset();
        }
        transaction.commit();
    }
    store.exec("INSERT INTO hash_sig VALUES('just-before', 'Threat')");
    // The rows live in the log only: the store file itself has not received them.
    ASSERT_GT(std::filesystem::file_size(temp / "signatures.sqlite-wal"), 0u);

    // Another connection's open transaction is not part of the snapshot.
    auto writer = SqliteDatabase::open(storePath);
    writer.exec("BEGIN; INSERT INTO hash_sig VALUES('uncommitted', 'Threat')");

    const auto snapshotPath = temp / "snapshot.sqlite";
    backupDatabase(store, snapshotPath);
    writer.exec("COMMIT");

    {
        auto snapshot = SqliteDatabase::open(snapshotPath, SqliteDatabase::Mode::readOnly);
        // 1000 rows from the loop plus 'just-before'; the writer's row was still uncommitted
        // during the copy.
        EXPECT_EQ(count(snapshot), 1001);
        auto justBefore = snapshot.prepare("SELECT count(*) FROM hash_sig WHERE hash = 'just-before'");
        ASSERT_EQ(justBefore.step(), SqliteStatement::Step::row);
        EXPECT_EQ(justBefore.columnInt64(0), 1);
        // WAL mode is recorded in the database file itself, so a plain copy of its pages would
        // report "wal" here.
        EXPECT_EQ(pragma(snapshot, "PRAGMA journal_mode"), "delete");
        EXPECT_EQ(pragma(snapshot, "PRAGMA integrity_check"), "ok");
    }
    // A standalone file: nothing beside it holds part of the content.
    EXPECT_FALSE(std::filesystem::exists(temp / "snapshot.sqlite-wal"));
    // The writer has committed since, which adds the one row the snapshot lacks.
    EXPECT_EQ(count(store), 1002);
}

TEST(SqliteBackup, ReplacesAnEarlierCopyAndFailsWhereNoFileCanBeMade) {
    TempDir temp;
    auto store = SqliteDatabase::open(temp / "store.sqlite");
    store.exec("CREATE TABLE hash_sig(hash TEXT); INSERT INTO hash_sig VALUES('a')");
    backupDatabase(store, temp / "copy.sqlite");
    store.exec("INSERT INTO hash_sig VALUES('b')");
    backupDatabase(store, temp / "copy.sqlite");
    auto copy = SqliteDatabase::open(temp / "copy.sqlite", SqliteDatabase::Mode::readOnly);
    // One row would mean that the earlier copy stayed, three that the second backup was added to
    // it.
    EXPECT_EQ(count(copy), 2);

    EXPECT_THROW(backupDatabase(store, temp / "missing" / "copy.sqlite"), SqliteError);
}

} // namespace
} // namespace avcore::platform
