/*
 * Owns one descriptor opened for writing and hands back failures as errno values. Both opening
 * functions pass the new descriptor through adopt, which also stores the faults injected for that
 * file name, so write and syncAndClose can report them without asking again. After syncAndClose or
 * a move the object holds -1, and further calls give EBADF.
 */
#include "AVCore/Platform/OutputFile.hpp"

#include "AVCore/Platform/FaultInjection.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace avcore::platform {

ErrnoOr<OutputFile> OutputFile::create(const std::filesystem::path& path) {
    const auto name = fileNameOf(path.native());
    // Asked before the open, so an injected failure leaves no new file behind.
    if (const int injected = injectedError(FileOperation::create, name))
        return ErrnoOr<OutputFile>::failure(injected);
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return ErrnoOr<OutputFile>::failure(errno);
    return adopt(fd, name);
}

OutputFile OutputFile::adopt(int fd, std::string_view fileName) {
    OutputFile file(fd);
    if (!fileName.empty()) file.attachInjectedFaults(fileName);
    return file;
}

void OutputFile::attachInjectedFaults(std::string_view fileName) {
    injectedWriteError_ = injectedError(FileOperation::write, fileName);
    injectedSyncError_ = injectedError(FileOperation::sync, fileName);
}

ErrnoOr<OutputFile> OutputFile::openForAppending(const std::filesystem::path& path, unsigned mode) {
    const auto name = fileNameOf(path.native());
    if (const int injected = injectedError(FileOperation::create, name))
        return ErrnoOr<OutputFile>::failure(injected);
    int fd;
    do {
        // With O_NONBLOCK, opening a FIFO that has no reader fails at once instead of waiting for
        // one.
        fd = ::open(path.c_str(),
                    O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                    static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return ErrnoOr<OutputFile>::failure(errno);
    OutputFile file = adopt(fd, name);
    struct stat info {};
    // file owns the descriptor by now, so these early returns close it; errno is read into the
    // result before that happens.
    if (::fstat(fd, &info) != 0) return ErrnoOr<OutputFile>::failure(errno);
    if (!S_ISREG(info.st_mode)) return ErrnoOr<OutputFile>::failure(ENODEV);
    return file;
}

// Leaving -1 in the source makes sure that one object alone closes the descriptor.
OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1))
    , injectedWriteError_(other.injectedWriteError_)
    , injectedSyncError_(other.injectedSyncError_) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    // Without this test, a self-move would close the descriptor the object is meant to keep.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        injectedWriteError_ = other.injectedWriteError_;
        injectedSyncError_ = other.injectedSyncError_;
    }
    return *this;
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
}

int OutputFile::write(ByteView data) {
    if (fd_ < 0) return EBADF;
    if (injectedWriteError_ != 0) return injectedWriteError_;
    std::size_t done = 0;
    // The kernel may take less than it was offered: if it takes 6 of 10 bytes, done becomes 6 and
    // the next call offers the other 4. Empty data makes no system call and gives 0.
    while (done < data.size()) {
        const auto n = ::write(fd_, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

int OutputFile::syncAndClose() {
    if (fd_ < 0) return EBADF;
    // An injected fault replaces the fsync, but the file is still closed. The first error is the
    // one returned; a close error counts only when nothing failed before it.
    int error = injectedSyncError_;
    if (error == 0 && ::fsync(fd_) != 0) error = errno;
    // Linux releases the descriptor even when close reports an error; never retry it.
    if (::close(std::exchange(fd_, -1)) != 0 && error == 0) error = errno;
    return error;
}

} // namespace avcore::platform
