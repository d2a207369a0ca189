/*
 * Keeps a folder open as a descriptor and works on its entries by name relative to it, so the
 * operations stay with that folder even if its path is renamed meanwhile. Opening takes an
 * absolute path and refuses symbolic links in it, with one openat2 call or, where that is
 * unavailable, a walk that opens one component at a time. Entry names are checked to be a single
 * plain component before they are used. Failed system calls come back as errno values or empty
 * results.
 */
#include "AVCore/Platform/DirectoryHandle.hpp"

#include "AVCore/Platform/FaultInjection.hpp"

#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <random>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace avcore::platform {

namespace {

// Limits the retries after name collisions; when they are used up, createUniqueFile() returns
// EEXIST.
constexpr int maximumNameAttempts = 100;

// A slash or ".." would let a call relative to the folder reach outside it, and an embedded null
// byte would cut the name short at c_str(), so that "a\0b" would act on "a".
bool isPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// The components of an absolute path, without empty and "." ones; none for a relative path or one with a
// ".." component (which could climb out of a folder moved while it is walked).
std::optional<std::vector<std::string>> componentsOf(const std::string& path) {
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return std::nullopt;
    std::vector<std::string> components;
    std::size_t start = 1;
    // Reaching start == size is harmless, as it only yields an empty component. "/a//b/" gives
    // "a", an empty part, "b" and an empty part, so {a, b} remains; "/" gives an empty list, which
    // walk() answers with the root itself.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string_view component(path.data() + start, end - start);
        if (component == "..") return std::nullopt;
        if (!component.empty() && component != ".") components.emplace_back(component);
        start = end + 1;
    }
    return components;
}

// Repeats the call when a signal interrupts it. The mode matters only when flags contain O_CREAT.
int retryOpenAt(int dirfd, const char* name, int flags, unsigned mode = 0) {
    int fd;
    do {
        fd = ::openat(dirfd, name, flags, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Opens one component below dirfd as a folder without following a link. The last component is opened for
// reading where the folder allows it (so that it can be listed, flushed and have its mode set), else as a
// bare reference; the others are only passed through.
int openComponent(int dirfd, const std::string& name, bool last) {
    constexpr int common = O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = retryOpenAt(dirfd, name.c_str(), (last ? O_RDONLY : O_PATH) | common);
    // A bare reference still serves as the base for calls on entries, but fsync and fchmod on it
    // fail with EBADF, so sync() and a mode change in setMode() need the readable form.
    if (fd < 0 && last && errno == EACCES) fd = retryOpenAt(dirfd, name.c_str(), O_PATH | common);
    if (fd >= 0) return fd;
    // The fstatat below may overwrite errno, so the error of the open is saved first.
    const int error = errno;
    // O_PATH with O_NOFOLLOW opens a link itself and O_DIRECTORY then refuses it as "not a folder": say
    // what it is.
    if (error == ENOTDIR) {
        struct stat info {};
        if (::fstatat(dirfd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
            errno = ELOOP;
            return -1;
        }
    }
    errno = error;
    return -1;
}

int openRoot() {
    return retryOpenAt(AT_FDCWD, "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Walks the components from "/", creating the missing ones when asked. Returns the descriptor or -1 with
// errno set.
int walk(const std::vector<std::string>& components, std::optional<unsigned> createMode) {
    int fd = openRoot();
    if (fd < 0) return -1;
    // Each folder is opened relative to the one before, which is closed right after, so at most
    // two descriptors are held. For "/a/b" that is "/", then "a" as a bare reference, then "b" for
    // reading.
    for (std::size_t i = 0; i < components.size(); ++i) {
        const bool last = i + 1 == components.size();
        int next = openComponent(fd, components[i], last);
        if (next < 0 && errno == ENOENT && createMode) {
            // EEXIST means that someone else created the entry since the failed open. That is no
            // error here: the second open decides whether it is a folder and not a link. The mode
            // given is reduced by the process's umask, and folders that already exist keep theirs.
            if (::mkdirat(fd, components[i].c_str(), static_cast<mode_t>(*createMode)) != 0 &&
                errno != EEXIST) {
                const int error = errno;
                ::close(fd);
                errno = error;
                return -1;
            }
            next = openComponent(fd, components[i], last);
        }
        // Closing the parent may change errno, so the result of the open is saved before it.
        const int error = errno;
        ::close(fd);
        if (next < 0) {
            errno = error;
            return -1;
        }
        fd = next;
    }
    return fd;
}

// Whether openat2 is known to be missing (an old kernel, or a sandbox that refuses the call).
std::atomic<bool> openat2Missing{false};

// openat2 with RESOLVE_NO_SYMLINKS; -1 with errno set, ENOSYS when the call is not available.
int openWithoutLinks(const std::string& path, int flags) {
    // Relaxed order is enough because the flag guards no other data; a thread that misses the
    // update merely tries the call once more.
    if (openat2Missing.load(std::memory_order_relaxed)) {
        errno = ENOSYS;
        return -1;
    }
    // The structure must be zeroed: the kernel rejects a nonzero mode when no file is to be
    // created.
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    // Refuses a link in any component with ELOOP, whereas O_NOFOLLOW would look only at the last
    // one.
    how.resolve = RESOLVE_NO_SYMLINKS;
    long fd;
    do {
        fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    } while (fd < 0 && errno == EINTR);
    // These three errors are folded into ENOSYS, so callers have one value to test for the
    // fallback. From then on the whole process skips the call.
    if (fd < 0 && (errno == ENOSYS || errno == EPERM || errno == E2BIG)) {
        openat2Missing.store(true, std::memory_order_relaxed);
        errno = ENOSYS;
    }
    return static_cast<int>(fd);
}

template <typename T>
ErrnoOr<T> failure(int error) {
    return ErrnoOr<T>::failure(error);
}

} // namespace

ErrnoOr<DirectoryHandle> DirectoryHandle::open(const std::filesystem::path& path) {
    // The check also applies when openat2 does the work, so relative paths and ".." fail with
    // EINVAL on both routes.
    const auto components = componentsOf(path.string());
    if (!components) return failure<DirectoryHandle>(EINVAL);
    int fd = openWithoutLinks(path.string(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that may be entered but not read is opened as a bare reference, the same fallback
    // that openComponent() makes during a walk. ENOSYS from either attempt leads to the walk.
    if (fd < 0 && errno == EACCES) fd = openWithoutLinks(path.string(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == ENOSYS) fd = walk(*components, std::nullopt);
    if (fd < 0) return failure<DirectoryHandle>(errno);
    return DirectoryHandle(fd);
}

ErrnoOr<DirectoryHandle> DirectoryHandle::openByComponents(const std::filesystem::path& path) {
    const auto components = componentsOf(path.string());
    if (!components) return failure<DirectoryHandle>(EINVAL);
    const int fd = walk(*components, std::nullopt);
    if (fd < 0) return failure<DirectoryHandle>(errno);
    return DirectoryHandle(fd);
}

ErrnoOr<DirectoryHandle> DirectoryHandle::openCreating(const std::filesystem::path& path, unsigned mode) {
    auto existing = open(path);
    // Only a missing component leads to creation; any other error, such as ELOOP for a link or
    // EACCES, is returned unchanged.
    if (existing || existing.error() != ENOENT) return existing;
    const auto components = componentsOf(path.string());
    if (!components) return failure<DirectoryHandle>(EINVAL);
    // Every folder created on the way gets this mode, not just the last one.
    const int fd = walk(*components, mode);
    if (fd < 0) return failure<DirectoryHandle>(errno);
    return DirectoryHandle(fd);
}

// The source is left with -1, so its destructor closes nothing and the descriptor keeps a single
// owner.
DirectoryHandle::DirectoryHandle(DirectoryHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

DirectoryHandle& DirectoryHandle::operator=(DirectoryHandle&& other) noexcept {
    // Without this test, self-assignment would close the descriptor and then go on holding its
    // number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

DirectoryHandle::~DirectoryHandle() {
    if (fd_ >= 0) ::close(fd_);
}

// Device and inode number together tell one existing file from another; a failed fstat gives a
// default-constructed identity.
FileIdentity DirectoryHandle::identity() const {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return {};
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

std::vector<std::string> DirectoryHandle::names() const {
    std::vector<std::string> names;
    // Opening "." anew gives the listing its own read position, so each call starts at the first
    // entry, and fd_ stays open when the stream is closed. If the folder can't be opened for
    // reading, the list is empty.
    const int fd = retryOpenAt(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return names;
    DIR* stream = ::fdopendir(fd);
    // Once fdopendir succeeds the stream owns the descriptor, so it is closed by hand only on
    // failure.
    if (!stream) {
        ::close(fd);
        return names;
    }
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(stream);
    return names;
}

ErrnoOr<RegularFile> DirectoryHandle::openFile(std::string_view name) const {
    if (!isPlainName(name)) return failure<RegularFile>(EINVAL);
    if (const int injected = injectedError(FileOperation::open, name)) return failure<RegularFile>(injected);
    // A string_view need not end in a null byte, so the name is copied before it goes to the
    // system call.
    const std::string terminated(name);
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer, and O_NOFOLLOW makes a
    // link fail with ELOOP.
    const int fd =
        retryOpenAt(fd_, terminated.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return failure<RegularFile>(errno);
    auto file = RegularFile::fromDescriptor(fd, /*owned=*/true);
    if (file) file->attachInjectedFaults(name);
    return file;
}

ErrnoOr<OutputFile> DirectoryHandle::createFile(std::string_view name, unsigned mode) const {
    if (!isPlainName(name)) return failure<OutputFile>(EINVAL);
    if (const int injected = injectedError(FileOperation::create, name)) return failure<OutputFile>(injected);
    const std::string terminated(name);
    // O_EXCL makes any existing entry, even a dangling link, fail with EEXIST; createUniqueFile()
    // relies on that to detect a taken name.
    const int fd = retryOpenAt(fd_, terminated.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
    if (fd < 0) return failure<OutputFile>(errno);
    return OutputFile::adopt(fd, name);
}

ErrnoOr<DirectoryHandle::NewFile> DirectoryHandle::createUniqueFile(std::string_view prefix,
                                                                    unsigned mode) const {
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // One generator per thread needs no locking.
    thread_local std::mt19937_64 random{std::random_device{}()};
    // Both bounds are inclusive, so the 62 characters are picked by the indexes 0 to 61.
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    // Starting from EEXIST lets the loop begin. Only another EEXIST keeps it going, since a new
    // suffix would not cure an error such as EACCES or a prefix with a slash.
    int error = EEXIST;
    for (int attempt = 0; attempt < maximumNameAttempts && error == EEXIST; ++attempt) {
        std::string name(prefix);
        for (std::size_t i = 0; i < uniqueSuffixLength; ++i)
            name += alphabet[pick(random)];
        auto file = createFile(name, mode);
        if (file) return NewFile{std::move(*file), std::move(name)};
        error = file.error();
    }
    return failure<NewFile>(error);
}

// A link is identified as itself, not as its target. No value means that the name is unusable or
// that the lookup failed, not necessarily that the entry is missing.
std::optional<FileIdentity> DirectoryHandle::entryIdentity(std::string_view name) const {
    if (!isPlainName(name)) return std::nullopt;
    const std::string terminated(name);
    struct stat info {};
    if (::fstatat(fd_, terminated.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

std::optional<FileStatus> DirectoryHandle::entryStatus(std::string_view name) const {
    if (!isPlainName(name)) return std::nullopt;
    return statusOfEntry(fd_, name);
}

bool DirectoryHandle::contains(std::string_view name) const {
    if (!isPlainName(name)) return false;
    const std::string terminated(name);
    struct stat info {};
    // Any failure other than ENOENT counts as present, so for a plain name false means that the
    // system reported no such entry.
    return ::fstatat(fd_, terminated.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

int DirectoryHandle::unlinkIfSame(std::string_view name, const FileIdentity& expected) const {
    if (!isPlainName(name)) return EINVAL;
    const std::string terminated(name);
    struct stat info {};
    if (::fstatat(fd_, terminated.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    // ESTALE tells the caller that the name now belongs to a different file, which is left in
    // place.
    if (FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)} !=
        expected)
        return ESTALE;
    return ::unlinkat(fd_, terminated.c_str(), 0) == 0 ? 0 : errno;
}

int DirectoryHandle::unlink(std::string_view name) const {
    if (!isPlainName(name)) return EINVAL;
    const std::string terminated(name);
    // Without AT_REMOVEDIR this removes files and links, the link itself and not its target, but
    // refuses folders.
    return ::unlinkat(fd_, terminated.c_str(), 0) == 0 ? 0 : errno;
}

int DirectoryHandle::rename(std::string_view from, std::string_view to) const {
    if (!isPlainName(from) || !isPlainName(to)) return EINVAL;
    const std::string source(from), target(to);
    // An existing target is replaced in one atomic step; renameNoReplace() is the variant that
    // keeps it.
    return ::renameat(fd_, source.c_str(), fd_, target.c_str()) == 0 ? 0 : errno;
}

int DirectoryHandle::renameNoReplace(std::string_view from, std::string_view to) const {
    if (!isPlainName(from) || !isPlainName(to)) return EINVAL;
    const std::string source(from), target(to);
    if (::renameat2(fd_, source.c_str(), fd_, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // EEXIST for a taken target is returned here; only a lack of support for the flag goes on to
    // the hard link.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // The file system cannot rename without replacing: a hard link fails on an existing name too.
    if (::linkat(fd_, source.c_str(), fd_, target.c_str(), 0) != 0) return errno;
    ::unlinkat(fd_, source.c_str(), 0);
    return 0;
}

int DirectoryHandle::sync() const {
    // Flushing a folder makes its entries durable, such as a file just created or renamed in it;
    // fsync on the file alone need not cover its name.
    return ::fsync(fd_) == 0 ? 0 : errno;
}

int DirectoryHandle::setMode(unsigned mode) const {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return errno;
    // The mask drops the file type and keeps the permission, set-id and sticky bits: 040750
    // becomes 0750. When the mode already matches, no fchmod is made, so a caller that doesn't own
    // the folder still succeeds.
    if ((info.st_mode & 07777) == mode) return 0;
    return ::fchmod(fd_, static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

int DirectoryHandle::setFileMode(std::string_view name, unsigned mode) const {
    // Going through openFile() checks the name and refuses a link, and the mode is then read and
    // changed on the same open file whatever happens to the name. It also means that the file must
    // be readable by this process.
    auto file = openFile(name);
    if (!file) return file.error();
    struct stat info {};
    if (::fstat(file->descriptor(), &info) != 0) return errno;
    if ((info.st_mode & 07777) == mode) return 0;
    return ::fchmod(file->descriptor(), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

} // namespace avcore::platform
