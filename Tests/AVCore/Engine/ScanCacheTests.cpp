/*
 * Checks a SQLite-backed record of files found clean, looked up by path, file identity and the key
 * of the definitions in use. Records are queued and a worker writes them in batches, while lookups
 * and counts run behind the records queued before them. The tests therefore ask the cache itself
 * when they care about order, and a second database connection when they care about what has been
 * committed. Flushing or closing the cache must write out the whole queue.
 */
#include "AVCore/Engine/ScanCache.hpp"
#include "AVCore/Platform/Sqlite.hpp"
#include "Support/TempDir.hpp"

#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <thread>
#include <vector>

using namespace avcore;

namespace {

// Uses a connection of its own, so it counts committed rows only and cannot see what the cache
// still has queued or in an open transaction.
std::int64_t rowsSeenByAnotherConnection(const std::filesystem::path& file) {
    auto db = platform::SqliteDatabase::open(file, platform::SqliteDatabase::Mode::readOnly);
    auto statement = db.prepare("SELECT COUNT(*) FROM clean_file;");
    // COUNT(*) yields one row even for an empty table, so any other result means the query itself
    // failed.
    EXPECT_EQ(statement.step(), platform::SqliteStatement::Step::row);
    return statement.columnInt64(0);
}

// A key of one file version: the size and modification time given, a fixed change time, inode and device.
ScanCache::FileKey key(std::int64_t size, double mtime) {
    // Keeping the last three values fixed means that tests using this helper can miss only through
    // size, modification time, path or definitions.
    return {size, mtime, 1'765'000'000'123'456'789, 42, 2049};
}

} // namespace

TEST(ScanCache, CleanOnlyWithTheSameSizeATimeWithinAMillisecondAndTheSameDefinitions) {
    test::TempDir dir;
    auto cache = ScanCache::open(dir / "scancache.sqlite");
    ASSERT_TRUE(cache);
    // The lower 32 bits are exactly 7, so the case below that asks with 7 would wrongly match if
    // the key were cut to 32 bits anywhere.
    const std::int64_t defs = (std::int64_t{1} << 40) + 7; // a key wider than 32 bits
    cache->recordClean("/home/u/a.bin", key(100, 1000.0), defs);
    // Zero is an ordinary value for size, time and definitions, and must be told apart from a path
    // with no row.
    cache->recordClean("/home/u/zero", key(0, 0.0), 0);

    struct Case {
        const char* path;
        std::int64_t size;
        double mtime;
        std::int64_t defs;
        bool clean;
    };
    // The time may differ by less than a millisecond either way: 1000.0005 matches 1000.0 and
    // 1000.0015 does not. Size, definitions and path must be equal, and the path is compared as
    // plain text, so a change of case or a trailing slash misses. A NaN time misses because no
    // comparison with it holds.
    const Case cases[] = {
        {"/home/u/a.bin", 100, 1000.0, defs, true},
        {"/home/u/a.bin", 100, 1000.0005, defs, true},
        {"/home/u/a.bin", 100, 999.9995, defs, true},
        {"/home/u/a.bin", 100, 1000.0015, defs, false},
        {"/home/u/a.bin", 100, 999.9985, defs, false},
        {"/home/u/a.bin", 101, 1000.0, defs, false},
        {"/home/u/a.bin", 99, 1000.0, defs, false},
        {"/home/u/a.bin", 100, 1000.0, defs + 1, false},
        {"/home/u/a.bin", 100, 1000.0, 7, false}, // the key is compared in all its 64 bits
        {"/home/u/A.bin", 100, 1000.0, defs, false},
        {"/home/u/a.bin/", 100, 1000.0, defs, false},
        {"/home/u/zero", 0, 0.0, 0, true},
        {"/home/u/zero", 0, 0.001, 0, false}, // exactly a millisecond apart is not within the window
        {"/home/u/zero", 0, -0.001, 0, false},
        {"/home/u/zero", 0, std::numeric_limits<double>::quiet_NaN(), 0, false},
        {"/home/u/missing", 0, 0.0, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cache->isCachedClean(c.path, key(c.size, c.mtime), c.defs), c.clean)
            << c.path << " " << c.size << " " << c.mtime << " " << c.defs;

    // The same answers when asked all at once, one definitions key per call.
    for (const std::int64_t definitions : {defs, defs + 1, std::int64_t{7}, std::int64_t{0}}) {
        std::vector<ScanCache::Lookup> lookups;
        std::vector<bool> expected;
        for (const auto& c : cases) {
            // Skipping a case drops it from both lists at once, so each expected answer keeps the
            // position of its lookup.
            if (c.defs != definitions) continue;
            lookups.push_back({c.path, key(c.size, c.mtime)});
            expected.push_back(c.clean);
        }
        EXPECT_EQ(cache->areCachedClean(lookups, definitions), expected) << definitions;
        // Started while the caller goes on: the same answers.
        EXPECT_EQ(cache->startAreCachedClean(lookups, definitions)->wait(), expected) << definitions;
    }
    // No lookups give an empty result, not an error.
    EXPECT_TRUE(cache->areCachedClean({}, defs).empty());

    // A started test sees every record queued before it, and one dropped unread is still waited for.
    cache->recordClean("/home/u/late", key(5, 5.0), defs);
    auto pending = cache->startAreCachedClean({{"/home/u/late", key(5, 5.0)}}, defs);
    auto dropped = cache->startAreCachedClean({{"/home/u/late", key(5, 5.0)}}, defs);
    // Giving up this handle before taking its answers must not disturb the lookup started before
    // it.
    dropped.reset();
    EXPECT_EQ(pending->wait(), std::vector<bool>{true});
}

TEST(ScanCache, CleanOnlyForTheSameChangeTimeInodeAndDevice) {
    test::TempDir dir;
    auto cache = ScanCache::open(dir / "scancache.sqlite");
    ASSERT_TRUE(cache);
    // Inodes and devices use all 64 bits.
    const ScanCache::FileKey recorded{100, 1000.0, 1'765'000'000'123'456'789, (std::uint64_t{1} << 63) + 5,
                                      ~std::uint64_t{0} - 1};
    cache->recordClean("/home/u/a.bin", recorded, 1);
    struct Case {
        const char* change;
        ScanCache::FileKey key;
        bool clean;
    };
    // Copies the recorded key and alters the copy, so each case differs from the record in just
    // the field it names.
    const auto with = [&](auto change) {
        auto key = recorded;
        change(key);
        return key;
    };
    // Inode 5 is the recorded inode without its top bit, and the device case flips only the top
    // bit, so losing that bit on the way would turn either miss into a match.
    const Case cases[] = {
        {"none", recorded, true},
        {"change time a nanosecond later", with([](auto& k) { ++k.changeTime; }), false},
        {"change time a nanosecond earlier", with([](auto& k) { --k.changeTime; }), false},
        {"another inode", with([](auto& k) { k.inode = 5; }), false},
        {"another device", with([](auto& k) { k.device ^= std::uint64_t{1} << 63; }), false},
        {"all three", ScanCache::FileKey{100, 1000.0, 0, 0, 0}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cache->isCachedClean("/home/u/a.bin", c.key, 1), c.clean) << c.change;
        // The single and the batch lookup must agree on every key.
        EXPECT_EQ(cache->areCachedClean({{"/home/u/a.bin", c.key}}, 1), std::vector<bool>{c.clean})
            << c.change;
    }
}

TEST(ScanCache, ACacheFileOfTheEarlierKeyIsKeptAndItsRowsMiss) {
    test::TempDir dir;
    const auto file = dir / "scancache.sqlite";
    {
        // Builds the older table with four columns and no change time, inode or device. The block
        // closes this connection before the cache opens the same file.
        auto db = platform::SqliteDatabase::open(file);
        db.exec(
            "CREATE TABLE IF NOT EXISTS clean_file (\n    path TEXT PRIMARY KEY, size INTEGER, mtime REAL, "
            "defs INTEGER\n);");
        db.exec("INSERT INTO clean_file (path, size, mtime, defs) VALUES ('/old', 100, 1000.0, 1), "
                "('/kept', 5, 5.0, 1);");
    }
    auto cache = ScanCache::open(file);
    ASSERT_TRUE(cache);
    // Opening brings the table up to date in place, so both earlier rows are still there.
    EXPECT_EQ(cache->count(), 2);
    // The earlier row says nothing of the file's identity: the file is evaluated again.
    EXPECT_FALSE(cache->isCachedClean("/old", key(100, 1000.0), 1));
    // SQLite reads a missing value back as 0, so a key with zeros in the last three fields must
    // not pass for a match with a row that has none.
    EXPECT_FALSE(cache->isCachedClean("/old", ScanCache::FileKey{100, 1000.0, 0, 0, 0}, 1));
    cache->recordClean("/old", key(100, 1000.0), 1);
    EXPECT_TRUE(cache->isCachedClean("/old", key(100, 1000.0), 1));
    // The new record took the place of the earlier row for the same path, so the count stays at 2.
    EXPECT_EQ(cache->count(), 2);
    // Closes the first cache so that the next one starts from what is in the file.
    cache.reset();
    // Opened again, the table is as the cache makes it.
    auto reopened = ScanCache::open(file);
    ASSERT_TRUE(reopened);
    EXPECT_TRUE(reopened->isCachedClean("/old", key(100, 1000.0), 1));
    // This path was never recorded again, so its row still lacks an identity and keeps missing
    // after the second opening.
    EXPECT_FALSE(reopened->isCachedClean("/kept", key(5, 5.0), 1));
}

TEST(ScanCache, AFewRecordsAreWrittenWithoutAnyLaterCall) {
    test::TempDir dir;
    const auto file = dir / "scancache.sqlite";
    auto cache = ScanCache::open(file);
    ASSERT_TRUE(cache);
    // Nothing else may be called on the cache after this, since a lookup, count or flush could
    // itself push the queue out and hide a worker that never wakes.
    cache->recordClean("/alone", key(1, 1.0), 1);
    // Far fewer than a batch: the worker writes them after its delay, unasked.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls from outside the cache and stops after 30 seconds, so a record that is never written
    // fails the test and does not hang it.
    while (rowsSeenByAnotherConnection(file) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(rowsSeenByAnotherConnection(file), 1);
}

TEST(ScanCache, ARecordWithoutAValidTimeNeverMatches) {
    // SQLite stores a NaN as NULL, which would read back as 0.0.
    test::TempDir dir;
    auto cache = ScanCache::open(dir / "scancache.sqlite");
    ASSERT_TRUE(cache);
    cache->recordClean("/x", key(1, std::numeric_limits<double>::quiet_NaN()), 1);
    EXPECT_FALSE(cache->isCachedClean("/x", key(1, 0.0), 1));
    // NaN is not equal even to itself, so asking with the very key that was recorded misses too.
    EXPECT_FALSE(cache->isCachedClean("/x", key(1, std::numeric_limits<double>::quiet_NaN()), 1));
}

TEST(ScanCache, RecordingAPathAgainReplacesItsRow) {
    test::TempDir dir;
    auto cache = ScanCache::open(dir / "scancache.sqlite");
    ASSERT_TRUE(cache);
    cache->recordClean("/p", key(10, 1.0), 1);
    cache->recordClean("/p", key(20, 2.0), 2);
    // The path is the primary key, so a second record overwrites the first and the old size, time
    // and definitions stop matching.
    EXPECT_EQ(cache->count(), 1);
    EXPECT_TRUE(cache->isCachedClean("/p", key(20, 2.0), 2));
    EXPECT_FALSE(cache->isCachedClean("/p", key(10, 1.0), 1));

    // Within one long batch of queued records, the last record of a path still wins.
    for (int i = 0; i < 6000; ++i)
        cache->recordClean(i % 7 == 0 ? std::string("/same") : "/other" + std::to_string(i), key(i, i), 5);
    cache->flush();
    // Integer division finds the last multiple of 7 below 6000: 5999 / 7 is 857 and 857 * 7 is
    // 5999. That is the final record queued, and its key must be the one left in the row.
    EXPECT_TRUE(cache->isCachedClean("/same", key(5999 / 7 * 7, 5999 / 7 * 7), 5));
}

TEST(ScanCache, ClearEmptiesTheTableAndKeepsTheFile) {
    test::TempDir dir;
    const auto file = dir / "scancache.sqlite";
    auto cache = ScanCache::open(file);
    ASSERT_TRUE(cache);
    for (int i = 0; i < 50; ++i)
        cache->recordClean("/f" + std::to_string(i), key(i, i), 3);
    // No flush is needed first, because the count runs after the 50 records queued before it.
    EXPECT_EQ(cache->count(), 50);
    cache->clear();
    EXPECT_EQ(cache->count(), 0);
    for (int i = 0; i < 50; ++i)
        EXPECT_FALSE(cache->isCachedClean("/f" + std::to_string(i), key(i, i), 3));
    // The cache stays usable after clearing, and the row count starts again from nothing.
    cache->recordClean("/after", key(1, 1), 1);
    EXPECT_EQ(cache->count(), 1);
    cache.reset();
    EXPECT_TRUE(std::filesystem::exists(file));
    // Only the record made after the clearing is in the file, so the clearing reached the disk as
    // well.
    EXPECT_EQ(rowsSeenByAnotherConnection(file), 1);
}

TEST(ScanCache, FlushWritesEveryRecordQueuedBeforeIt) {
    test::TempDir dir;
    const auto file = dir / "scancache.sqlite";
    auto cache = ScanCache::open(file);
    ASSERT_TRUE(cache);
    // Several evaluations record at once, more in all than one transaction holds.
    constexpr int threads = 4;
    constexpr int perThread = 3000;
    {
        // Leaving this block joins the threads, so all 12,000 records are queued before the flush
        // is asked for. A flush covers only what was queued ahead of it.
        std::vector<std::jthread> writers;
        for (int t = 0; t < threads; ++t)
            writers.emplace_back([&cache, t] {
                for (int i = 0; i < perThread; ++i)
                    cache->recordClean("/t" + std::to_string(t) + "/" + std::to_string(i), key(i, 0.5), 9);
            });
    }
    cache->flush();
    // Written and committed: another connection sees them, not only the cache's own.
    EXPECT_EQ(rowsSeenByAnotherConnection(file), threads * perThread);
    EXPECT_EQ(cache->count(), threads * perThread);
    // A test asked right after a record sees it, since calls run in the order they were made.
    cache->recordClean("/late", key(5, 5.0), 9);
    EXPECT_TRUE(cache->isCachedClean("/late", key(5, 5.0), 9));
}

TEST(ScanCache, RecordsStillQueuedAreWrittenWhenTheCacheCloses) {
    test::TempDir dir;
    const auto file = dir / "scancache.sqlite";
    {
        // The cache goes out of scope with no flush, so its destructor has to write out whatever
        // the worker has not reached.
        auto cache = ScanCache::open(file);
        ASSERT_TRUE(cache);
        for (int i = 0; i < 2000; ++i)
            cache->recordClean("/q" + std::to_string(i), key(i, 1.5), 4);
    }
    auto reopened = ScanCache::open(file);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->count(), 2000);
    // The last record queued is the one most likely to be lost if closing stopped the worker too
    // early.
    EXPECT_TRUE(reopened->isCachedClean("/q1999", key(1999, 1.5), 4));
}

TEST(ScanCache, TheFileIsAWriteAheadJournalDatabaseWithTheCleanFileTable) {
    test::TempDir dir;
    const auto file = dir / "scancache.sqlite";
    // The cache made here closes again at once, so the checks below look at the file it leaves
    // behind.
    ASSERT_TRUE(ScanCache::open(file));
    auto db = platform::SqliteDatabase::open(file);
    // Write-ahead mode is stored in the database file, which is why a fresh connection reports it.
    auto mode = db.prepare("PRAGMA journal_mode;");
    ASSERT_EQ(mode.step(), platform::SqliteStatement::Step::row);
    EXPECT_EQ(mode.columnText(0), "wal");
    // Ordered by column position, so the test fixes the order of the columns as well as their
    // names and types. The last number is 1 only for the primary key.
    auto columns = db.prepare("SELECT name, type, pk FROM pragma_table_info('clean_file') ORDER BY cid;");
    std::vector<std::string> seen;
    while (columns.step() == platform::SqliteStatement::Step::row)
        seen.push_back(std::string(columns.columnText(0)) + " " + std::string(columns.columnText(1)) + " " +
                       std::to_string(columns.columnInt(2)));
    EXPECT_EQ(seen,
              (std::vector<std::string>{"path TEXT 1", "size INTEGER 0", "mtime REAL 0", "defs INTEGER 0",
                                        "ctime INTEGER 0", "inode INTEGER 0", "device INTEGER 0"}));
}

TEST(ScanCache, AFileThatCannotBeOpenedGivesNoCache) {
    test::TempDir dir;
    // The parent folder is not created on demand; the caller gets a null pointer, not an
    // exception.
    EXPECT_EQ(ScanCache::open(dir / "missing-folder" / "scancache.sqlite"), nullptr);
    EXPECT_EQ(ScanCache::open(dir.path()), nullptr);
    // Something that is not a database is neither used nor replaced.
    const std::string notADatabase(8192, 'x');
    test::writeFile(dir / "garbage.sqlite", notADatabase);
    EXPECT_EQ(ScanCache::open(dir / "garbage.sqlite"), nullptr);
    // The content must be the same byte for byte, so a failed opening leaves the user's file as it
    // was.
    EXPECT_EQ(test::readFile(dir / "garbage.sqlite"), notADatabase);
}
