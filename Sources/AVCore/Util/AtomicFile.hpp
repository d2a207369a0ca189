// Writes a whole file so that readers see either the old content or the new, never a partial one:
// the bytes go to a temporary file in the same folder, are flushed, and the file is renamed into place.
#pragma once

#include "AVCore/Util/Bytes.hpp"

#include <filesystem>

namespace avcore {

// Replaces (or creates) the file at path. Throws std::system_error; on failure the previous file is
// untouched and the temporary file is removed. The temporary name starts with "." and ends with random
// characters, so it never carries the target's extension.
void writeFileAtomically(const std::filesystem::path& path, ByteView data);

// Like writeFileAtomically with the content given as consecutive pieces, written in order without
// joining them first.
void writePiecesAtomically(const std::filesystem::path& path, std::span<const ByteView> pieces);

// Like writeFileAtomically, but fails with EEXIST instead of replacing an existing file (the final step
// is a rename that refuses to overwrite).
void writeFileAtomicallyNoReplace(const std::filesystem::path& path, ByteView data);

// Reads a whole regular file. Throws std::system_error.
Bytes readWholeFile(const std::filesystem::path& path);

} // namespace avcore
