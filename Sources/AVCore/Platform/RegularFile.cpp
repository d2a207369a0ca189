/*
 * Wraps descriptors of regular files, with the facts fstat gives about them taken once at the
 * start. Both open and fromDescriptor build the object before describe examines it, so when a file
 * is refused the destructor closes an owned descriptor. Reading starts from read and readAt, which
 * repeat interrupted calls; readUpTo and readAll append to a buffer through read, from the current
 * position.
 */
#include "AVCore/Platform/RegularFile.hpp"

#include "AVCore/Platform/FaultInjection.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace avcore::platform {

ErrnoOr<RegularFile> RegularFile::open(const std::filesystem::path& path, bool followLinks) {
    const auto name = fileNameOf(path.native());
    if (const int injected = injectedError(FileOperation::open, name))
        return ErrnoOr<RegularFile>::failure(injected);
    // O_NOCTTY keeps a terminal at this path from becoming the controlling terminal before
    // describe can refuse it. O_CLOEXEC keeps the descriptor out of programs started later.
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    if (!followLinks) flags |= O_NOFOLLOW;
    int fd;
    do {
        fd = ::open(path.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return ErrnoOr<RegularFile>::failure(errno);
    RegularFile file(fd, true);
    if (const int error = file.describe(); error != 0) return ErrnoOr<RegularFile>::failure(error);
    file.attachInjectedFaults(name);
    return file;
}

void RegularFile::attachInjectedFaults(std::string_view fileName) {
    injectedReadError_ = injectedError(FileOperation::read, fileName);
}

ErrnoOr<RegularFile> RegularFile::fromDescriptor(int fd, bool owned) {
    RegularFile file(fd, owned);
    if (const int error = file.describe(); error != 0) return ErrnoOr<RegularFile>::failure(error);
    return file;
}

// Asks the open descriptor and not the path, so the facts belong to the file that will be read
// even if the path is replaced meanwhile.
int RegularFile::describe() {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return errno;
    if (!S_ISREG(info.st_mode)) return ENODEV;
    size_ = static_cast<std::int64_t>(info.st_size);
    // 5 seconds and 250000000 nanoseconds become 5.25.
    mtime_ = static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
    device_ = static_cast<std::uint64_t>(info.st_dev);
    inode_ = static_cast<std::uint64_t>(info.st_ino);
    return 0;
}

ErrnoOr<std::int64_t> RegularFile::currentSize() const {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return ErrnoOr<std::int64_t>::failure(errno);
    return static_cast<std::int64_t>(info.st_size);
}

// The source is left with -1, so its destructor closes nothing and the descriptor keeps a single
// owner.
RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1))
    , owned_(other.owned_)
    , size_(other.size_)
    , mtime_(other.mtime_)
    , device_(other.device_)
    , inode_(other.inode_)
    , injectedReadError_(other.injectedReadError_) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far is released first; once overwritten it could no longer be
        // closed.
        if (fd_ >= 0 && owned_) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        owned_ = other.owned_;
        size_ = other.size_;
        mtime_ = other.mtime_;
        device_ = other.device_;
        inode_ = other.inode_;
        injectedReadError_ = other.injectedReadError_;
    }
    return *this;
}

RegularFile::~RegularFile() {
    if (fd_ >= 0 && owned_) ::close(fd_);
}

ErrnoOr<std::size_t> RegularFile::read(void* buffer, std::size_t length) {
    if (injectedReadError_ != 0) return ErrnoOr<std::size_t>::failure(injectedReadError_);
    for (;;) {
        const auto n = ::read(fd_, buffer, length);
        // May be fewer bytes than asked for, so a caller that needs more has to call again.
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return ErrnoOr<std::size_t>::failure(errno);
    }
}

ErrnoOr<std::size_t> RegularFile::readAt(void* buffer, std::size_t length, std::int64_t offset) {
    if (injectedReadError_ != 0) return ErrnoOr<std::size_t>::failure(injectedReadError_);
    for (;;) {
        const auto n = ::pread(fd_, buffer, length, offset);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return ErrnoOr<std::size_t>::failure(errno);
    }
}

int RegularFile::readAll(Bytes& out) {
    return readUpTo(out, static_cast<std::size_t>(readBound()));
}

int RegularFile::readUpTo(Bytes& out, std::size_t limit) {
    // The buffer grows by what the file is expected to give (its size at open and a margin to see the end),
    // then by doubling steps: every step is zero-filled before it is read into, and most files read this
    // way are small.
    constexpr std::size_t largestStep = 1 << 20;
    std::size_t remaining = limit;
    // A 100-byte file read by readAll starts with a step of 4196: the first read gives 100 bytes,
    // the second asks for the remaining 4096, gets 0 and ends the loop.
    std::size_t step = std::min<std::size_t>(readBound(), largestStep);
    while (remaining > 0) {
        const std::size_t chunk = std::min(remaining, step);
        step = std::min(step * 2, largestStep);
        const auto start = out.size();
        out.resize(start + chunk);
        const auto n = read(out.data() + start, chunk);
        if (!n) {
            // Drops only the chunk that failed; bytes from earlier rounds stay in out.
            out.resize(start);
            return n.error();
        }
        // Cuts off the zero-filled tail of a short read, so the next chunk follows directly on the
        // bytes read.
        out.resize(start + *n);
        if (*n == 0) break;
        remaining -= *n;
    }
    return 0;
}

} // namespace avcore::platform
