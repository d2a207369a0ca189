#include "AVCore/Platform/SqliteBackup.hpp"

#include <sqlite3.h>

namespace avcore::platform {

void backupDatabase(SqliteDatabase& source, const std::filesystem::path& destination) {
    auto copy = SqliteDatabase::open(destination, SqliteDatabase::Mode::readWriteCreate);
    sqlite3_backup* backup = sqlite3_backup_init(copy.handle(), "main", source.handle(), "main");
    if (!backup) throw SqliteError(sqlite3_errcode(copy.handle()), copy.errorMessage());
    // All pages in one step: the source is read under a single read transaction, so the copy is one
    // consistent state however the database changes meanwhile.
    const int stepped = sqlite3_backup_step(backup, -1);
    const int finished = sqlite3_backup_finish(backup);
    if (stepped != SQLITE_DONE) throw SqliteError(stepped, sqlite3_errstr(stepped));
    if (finished != SQLITE_OK) throw SqliteError(finished, copy.errorMessage());
    // A copy of a store in write-ahead-log mode is in that mode too; switching it back makes it one file.
    auto mode = copy.prepare("PRAGMA journal_mode=DELETE");
    if (mode.step() != SqliteStatement::Step::row || mode.columnText(0) != "delete")
        throw SqliteError(SQLITE_ERROR, "cannot leave write-ahead-log mode");
}

} // namespace avcore::platform
