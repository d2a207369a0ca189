// Operations on files named by path, for code that holds no open folder to work relative to: flushing a
// folder's entries, renaming, removing, making folders, and asking whether a file can be opened. Each
// reports an errno value or a plain answer and never throws, but for the two folder makers that say so.
#pragma once

#include <filesystem>

namespace avcore::platform {

// Flushes the entries of the folder at path (names created or renamed in it) to disk. 0 or an errno value.
int syncFolder(const std::filesystem::path& folder);

// Renames from to to, replacing a file (or an empty folder, for a folder) of that name. 0 or an errno value.
int renamePath(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves the regular file at from to to, which must not exist yet: a rename, or across file systems a copy
// that appears under to only when whole (then from is removed). 0 or an errno value (EEXIST when to is
// there); on failure from is left as it was.
int moveFile(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes the file, link (not what it names) or empty folder at path; nothing there counts as done.
// 0 or an errno value.
int removePath(const std::filesystem::path& path);

// Removes what is at path and, for a folder, everything below it (links are removed, never followed);
// nothing there counts as done. 0 or an errno value.
int removeTree(const std::filesystem::path& path);

// Makes the folder at path and any missing folders above it; one already there counts as done. 0 or an
// errno value.
int createFolders(const std::filesystem::path& folder);
// The same for a caller whose failure is an exception: throws std::filesystem::filesystem_error.
void createFoldersOrThrow(const std::filesystem::path& folder);
// Makes the one folder at path (its parent must exist); one already there counts as done. Throws
// std::filesystem::filesystem_error.
void createFolderOrThrow(const std::filesystem::path& folder);

// Whether this process can open the file at path for reading (without blocking on a FIFO); anything the
// path names counts, links followed.
bool canOpenForReading(const std::filesystem::path& path);

} // namespace avcore::platform
