#include "AVCore/Platform/PathOperations.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace avcore::platform {

int syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

int renamePath(const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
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
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

} // namespace avcore::platform
