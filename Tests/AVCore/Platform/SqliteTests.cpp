/*
 * Checks how a SqliteDatabase connection behaves while another connection holds the file locked:
 * it waits and reads once the lock is released, or fails with an error whose isBusy() is true when
 * its wait runs out. LockedDatabase makes the lock and countRows() is the read that runs into it.
 * A last test confirms that an unrelated SQL error is not reported as busy.
 */
#include "AVCore/Platform/Sqlite.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace avcore;
using platform::SqliteDatabase;
using platform::SqliteError;

namespace {

using namespace std::chrono_literals;

std::int64_t countRows(SqliteDatabase& db) {
    auto statement = db.prepare("SELECT count(*) FROM t;");
    statement.step();
    return statement.columnInt64(0);
}

// A database of two rows, and a second connection that holds it locked for writing (no other
// connection may read it) until release() or the end.
class LockedDatabase {
public:
    explicit LockedDatabase(const std::filesystem::path& path)
        : holder_(SqliteDatabase::open(path)) {
        holder_.exec("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1), (2);");
        // The third row is part of the open transaction, so a reader that gets through after
        // release() counts 3, not 2.
        holder_.exec("BEGIN EXCLUSIVE; INSERT INTO t VALUES (3);");
    }
    void release() { holder_.exec("COMMIT;"); }

private:
    SqliteDatabase holder_;
};

} // namespace

TEST(Sqlite, AConnectionWaitsForALockHeldElsewhereAndReadsOnceItIsGiven) {
    test::TempDir dir;
    const auto path = dir / "busy.sqlite";
    LockedDatabase locked(path);
    std::promise<void> reading;
    // launch::async gives the reader its own thread; run lazily, it would not start before get(),
    // and the wait for `reading` below would not end.
    auto reader = std::async(std::launch::async, [&] {
        auto db = SqliteDatabase::open(path, SqliteDatabase::Mode::readOnly);
        reading.set_value();
        return countRows(db);
    });
    reading.get_future().wait();
    // Gives the reader time to meet the lock before it goes; the result does not depend on it.
    std::this_thread::sleep_for(100ms);
    locked.release();
    ASSERT_EQ(reader.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(reader.get(), 3);
}

TEST(Sqlite, ALockHeldPastTheWaitIsReportedAsBusy) {
    test::TempDir dir;
    const auto path = dir / "busy.sqlite";
    LockedDatabase locked(path);
    for (const auto mode : {SqliteDatabase::Mode::readOnly, SqliteDatabase::Mode::readWriteCreate}) {
        auto db = SqliteDatabase::open(path, mode);
        // Short, so that the wait runs out while `locked` still holds the lock.
        db.setBusyWait(20ms);
        try {
            countRows(db);
            ADD_FAILURE() << "read a database locked by another connection";
        } catch (const SqliteError& error) {
            EXPECT_TRUE(error.isBusy()) << error.what();
        }
    }
    locked.release();
    // A count after the release shows that the lock was what stopped the earlier reads.
    auto db = SqliteDatabase::openUri("file:" + path.string() + "?mode=ro");
    EXPECT_EQ(countRows(db), 3);
}

TEST(Sqlite, OtherFailuresAreNotBusy) {
    test::TempDir dir;
    auto db = SqliteDatabase::open(dir / "plain.sqlite");
    try {
        db.exec("SELECT * FROM missing;");
        ADD_FAILURE() << "no error";
    } catch (const SqliteError& error) {
        EXPECT_FALSE(error.isBusy());
    }
}
