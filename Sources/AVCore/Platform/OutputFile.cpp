#include "AVCore/Platform/OutputFile.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace avcore::platform {

ErrnoOr<OutputFile> OutputFile::create(const std::filesystem::path& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return ErrnoOr<OutputFile>::failure(errno);
    return OutputFile(fd);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
}

int OutputFile::write(ByteView data) {
    if (fd_ < 0) return EBADF;
    std::size_t done = 0;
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
    int error = 0;
    if (::fsync(fd_) != 0) error = errno;
    // Linux releases the descriptor even when close reports an error; never retry it.
    if (::close(std::exchange(fd_, -1)) != 0 && error == 0) error = errno;
    return error;
}

} // namespace avcore::platform
