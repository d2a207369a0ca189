// Writes a whole file so that readers see either the old content or the new, never a partial one:
// the bytes go to a temporary file in the same folder, are flushed, and the file is renamed into place.
#pragma once

#include "AVCore/Platform/OutputFile.hpp"
#include "AVCore/Util/Bytes.hpp"

#include <filesystem>
#include <optional>
#include <span>

namespace avcore::platform {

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

// The temporary file of an atomic write to target lies in target's folder and is named by this prefix
// followed by atomicTemporarySuffixLength random characters. Whoever must recognise the system's own
// writes (the real-time monitor's ignore list) matches it.
std::filesystem::path atomicTemporaryPrefix(const std::filesystem::path& target);
inline constexpr std::size_t atomicTemporarySuffixLength = 6;

// Reads a whole regular file. Throws std::system_error.
Bytes readWholeFile(const std::filesystem::path& path);

// Like readWholeFile, but a file of more than maxBytes fails with EFBIG before it is read.
Bytes readWholeFile(const std::filesystem::path& path, std::size_t maxBytes);

// Writes a file piece by piece with the same guarantee as writeFileAtomically: the pieces go to a
// temporary file beside the target and become visible under the target's name only at commit. An
// uncommitted writer removes its temporary file when destroyed. Every operation throws std::system_error.
class AtomicFileWriter {
public:
    explicit AtomicFileWriter(const std::filesystem::path& target);
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
    ~AtomicFileWriter();

    void append(ByteView data);
    // Flushes the file to disk and renames it into place, replacing any file of the target's name.
    void commit();
    // Like commit, but fails with EEXIST instead of replacing an existing file.
    void commitNoReplace();

private:
    void finish();

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    std::optional<OutputFile> file_; // none once flushed and closed
    bool committed_ = false;
};

} // namespace avcore::platform
