/*
 * Carries out single operations on paths through system calls or the std::filesystem overloads
 * that fill an error_code, whose value is handed back as the errno number. moveFile is the one
 * with several steps: it tries a rename, falls back on a copy through RegularFile and
 * AtomicFileWriter, and ends with removePath. The two OrThrow functions use the throwing overloads
 * instead.
 */
#include "AVCore/Platform/PathOperations.hpp"

#include "AVCore/Platform/AtomicFile.hpp"
#include "AVCore/Platform/RegularFile.hpp"

#include <array>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace avcore::platform {

int syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    // errno is saved before close, which may overwrite it.
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

int renamePath(const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int moveFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    // renameat2 with RENAME_NOREPLACE: an existing target is never replaced.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // EXDEV says that the two paths lie on different file systems, the one failure a copy can get
    // round. Any other, EEXIST among them, goes straight to the caller.
    if (errno != EXDEV) return errno;
    auto source = RegularFile::open(from, false);
    if (!source) return source.error();
    try {
        AtomicFileWriter writer(to);
        std::array<std::uint8_t, 1 << 16> buffer{};
        for (;;) {
            const auto count = source->read(buffer.data(), buffer.size());
            if (!count) return count.error();
            if (*count == 0) break;
            writer.append(ByteView(buffer.data(), *count));
        }
        // Reached only after a read of 0 bytes, the end of the source; a read error returns
        // earlier, with nothing committed.
        writer.commitNoReplace();
    } catch (const std::system_error& error) {
        return error.code().value();
    }
    // The source goes last, so a failure in any step before this leaves its content under the old
    // name.
    return removePath(from);
}

int removePath(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::remove(path, error);
    return error.value();
}

int removeTree(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::remove_all(path, error);
    return error.value();
}

int createFolders(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return error.value();
}

void createFoldersOrThrow(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
}

void createFolderOrThrow(const std::filesystem::path& folder) {
    std::filesystem::create_directory(folder);
}

bool canOpenForReading(const std::filesystem::path& path) {
    // Opening is itself the test, so the answer holds for this moment only.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

} // namespace avcore::platform
