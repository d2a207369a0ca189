// A new file written from its start by one writer: created fresh, written in full, flushed to disk and
// closed, every failure reported as an errno value. For large streamed writes (a download) that cannot go
// through writeFileAtomically in one piece.
#pragma once

#include "AVCore/Platform/RegularFile.hpp"
#include "AVCore/Util/Bytes.hpp"

#include <filesystem>
#include <string_view>

namespace avcore::platform {

class OutputFile {
public:
    // Creates the file; it must not exist yet (O_EXCL, so no link is followed).
    static ErrnoOr<OutputFile> create(const std::filesystem::path& path);

    // Opens the regular file at path for appending, creating it with mode (less the umask) when missing.
    // Never blocks on a FIFO and never follows a link as the last component (ELOOP); anything but a
    // regular file is refused with ENODEV. Writes from several processes stay whole (O_APPEND).
    static ErrnoOr<OutputFile> openForAppending(const std::filesystem::path& path, unsigned mode);

    // Takes over a descriptor opened for writing elsewhere (a file created relative to an open folder).
    // fileName is the file's name, by which faults that tests inject find it.
    static OutputFile adopt(int fd, std::string_view fileName = {});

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
    // Takes on the write and sync faults a test injected for files of this name, if any.
    void attachInjectedFaults(std::string_view fileName);

    int fd_ = -1;
    int injectedWriteError_ = 0;
    int injectedSyncError_ = 0;
};

} // namespace avcore::platform
