// Operations on files named by path, for code that holds no open folder to work relative to: flushing a
// folder's entries, renaming, and asking whether a file can be opened. Each reports an errno value or a
// plain answer, never throws.
#pragma once

#include <filesystem>

namespace avcore::platform {

// Flushes the entries of the folder at path (names created or renamed in it) to disk. 0 or an errno value.
int syncFolder(const std::filesystem::path& folder);

// Renames from to to, replacing a file (or an empty folder, for a folder) of that name. 0 or an errno value.
int renamePath(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether this process can open the file at path for reading (without blocking on a FIFO); anything the
// path names counts, links followed.
bool canOpenForReading(const std::filesystem::path& path);

} // namespace avcore::platform
