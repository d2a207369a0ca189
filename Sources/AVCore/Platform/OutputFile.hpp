// A new file written from its start by one writer: created fresh, written in full, flushed to disk and
// closed, every failure reported as an errno value. For large streamed writes (a download) that cannot go
// through writeFileAtomically in one piece.
#pragma once

#include "AVCore/Platform/RegularFile.hpp"
#include "AVCore/Util/Bytes.hpp"

#include <filesystem>

namespace avcore::platform {

class OutputFile {
public:
    // Creates the file; it must not exist yet (O_EXCL, so no link is followed).
    static ErrnoOr<OutputFile> create(const std::filesystem::path& path);

    // Takes over a descriptor opened for writing elsewhere (a file created relative to an open folder).
    static OutputFile adopt(int fd) { return OutputFile(fd); }

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile(); // closes, ignoring any error

    // Appends all of data; 0 or the errno of the failed write.
    int write(ByteView data);

    // Flushes the content to disk and closes; 0 or the errno of the failure (the file is closed either way).
    int syncAndClose();

private:
    explicit OutputFile(int fd)
        : fd_(fd) {}
    int fd_ = -1;
};

} // namespace avcore::platform
