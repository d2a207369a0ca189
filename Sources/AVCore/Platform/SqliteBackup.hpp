// A consistent copy of an open database in a file of its own, made with SQLite's online backup while the
// database stays in use: what one read transaction sees, content committed to a write-ahead log included,
// and nothing of a transaction still open elsewhere.
#pragma once

#include "AVCore/Platform/Sqlite.hpp"

#include <filesystem>

namespace avcore::platform {

// Copies every page of the connection's main database into destination, which is created or replaced. The
// copy is a standalone file in rollback-journal mode, with no log beside it, so it can be copied and read
// on its own. Throws SqliteError; a failed copy may leave a partial file at destination.
void backupDatabase(SqliteDatabase& source, const std::filesystem::path& destination);

} // namespace avcore::platform
