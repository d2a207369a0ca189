/*
 * Reads folders through a POSIX directory stream held by a move-only owner. Both ways of opening
 * get a descriptor from openDirectory and hand it to fromDescriptor, which wraps it in a stream
 * that owns it from then on. next() advances the stream, while openChild and the stat calls borrow
 * the descriptor back with dirfd, so they act on the folder that was opened even if its path has
 * since been renamed. A moved-from reader holds a null stream and may only be destroyed or
 * assigned to.
 */
#include "AVCore/Platform/DirectoryReader.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace avcore::platform {

namespace {

DIR* asDir(void* stream) {
    return static_cast<DIR*>(stream);
}

EntryType typeOfMode(mode_t mode) {
    if (S_ISDIR(mode)) return EntryType::directory;
    if (S_ISREG(mode)) return EntryType::regularFile;
    if (S_ISLNK(mode)) return EntryType::symbolicLink;
    return EntryType::other;
}

EntryType typeOfDirent(unsigned char type) {
    switch (type) {
    case DT_DIR:
        return EntryType::directory;
    case DT_REG:
        return EntryType::regularFile;
    case DT_LNK:
        return EntryType::symbolicLink;
    case DT_UNKNOWN:
        return EntryType::unknown;
    default:
        return EntryType::other;
    }
}

// O_DIRECTORY makes the kernel refuse anything but a folder, and an open interrupted by a signal
// is tried again. On failure errno is left for fromDescriptor to read.
int openDirectory(int dirfd, const char* path, int extraFlags) {
    int fd;
    do {
        fd = ::openat(dirfd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY | extraFlags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

std::string childPath(std::string_view folder, std::string_view name) {
    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    path += folder;
    // "/" and "etc" give "/etc", "/usr" and "bin" give "/usr/bin"; an empty folder counts as the
    // root, so "bin" becomes "/bin".
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
}

ErrnoOr<DirectoryReader> DirectoryReader::fromDescriptor(int fd) {
    if (fd < 0) return ErrnoOr<DirectoryReader>::failure(errno);
    DIR* stream = ::fdopendir(fd);
    if (!stream) {
        // A failed fdopendir leaves the descriptor with us, and closing it may overwrite errno, so
        // the error is saved first.
        const int error = errno;
        ::close(fd);
        return ErrnoOr<DirectoryReader>::failure(error);
    }
    return DirectoryReader(stream);
}

ErrnoOr<DirectoryReader> DirectoryReader::open(const std::filesystem::path& path, LastComponent last) {
    return fromDescriptor(
        openDirectory(AT_FDCWD, path.c_str(), last == LastComponent::noFollow ? O_NOFOLLOW : 0));
}

ErrnoOr<DirectoryReader> DirectoryReader::openChild(std::string_view name) const {
    // A string_view need not end in a NUL byte, which openat requires.
    const std::string terminated(name);
    return fromDescriptor(openDirectory(::dirfd(asDir(stream_)), terminated.c_str(), O_NOFOLLOW));
}

DirectoryReader::DirectoryReader(DirectoryReader&& other) noexcept
    : stream_(std::exchange(other.stream_, nullptr)) {}

DirectoryReader& DirectoryReader::operator=(DirectoryReader&& other) noexcept {
    if (this != &other) {
        if (stream_) ::closedir(asDir(stream_));
        stream_ = std::exchange(other.stream_, nullptr);
    }
    return *this;
}

DirectoryReader::~DirectoryReader() {
    if (stream_) ::closedir(asDir(stream_));
}

std::optional<DirectoryReader::Entry> DirectoryReader::next() {
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(asDir(stream_));
        if (!entry) return std::nullopt; // the end, or a read error: either way nothing more comes
        const char* name = entry->d_name;
        // Skips exactly "." and ".."; names such as ".a" or "..." fail one of the tests and are
        // returned.
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        EntryType type = typeOfDirent(entry->d_type);
        // Some filesystems do not record types, so the extra stat is paid only for their entries.
        if (type == EntryType::unknown) {
            if (const auto info = statEntry(name)) type = typeOfMode(info->mode);
        }
        return Entry{name, type};
    }
}

std::optional<FileStatus> DirectoryReader::statEntry(std::string_view name) const {
    return statusOfEntry(::dirfd(asDir(stream_)), name);
}

std::optional<FileStatus> DirectoryReader::status() const {
    return statusOf(::dirfd(asDir(stream_)));
}

int DirectoryReader::descriptor() const {
    return ::dirfd(asDir(stream_));
}

} // namespace avcore::platform
