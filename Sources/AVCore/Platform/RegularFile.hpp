// The one door through which file content is read: opens without blocking, refuses anything that is
// not a regular file (a FIFO or a device never stalls a reader), and retries interrupted reads.
// Like the rest of the file layer it reports a failure as a positive errno: a call that gives a value or a
// count gives an ErrnoOr, one that only succeeds or fails gives 0 or the errno.
#pragma once

#include "AVCore/Util/Bytes.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

namespace avcore::platform {

// A value or the errno that prevented it.
template <typename T>
class ErrnoOr {
public:
    ErrnoOr(T value)
        : value_(std::move(value)) {}
    static ErrnoOr failure(int error) { return ErrnoOr(error); }

    explicit operator bool() const { return value_.has_value(); }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    // The value, or fallback where there is none.
    T valueOr(T fallback) const { return value_ ? *value_ : fallback; }
    int error() const { return error_; }

private:
    explicit ErrnoOr(int error)
        : error_(error) {}
    std::optional<T> value_;
    int error_ = 0;
};

class RegularFile {
public:
    // Opens read-only with O_NONBLOCK. Anything but a regular file is refused with ENODEV (after the open,
    // by fstat, so a FIFO cannot block). With followLinks false a symbolic link is refused (ELOOP).
    static ErrnoOr<RegularFile> open(const std::filesystem::path& path, bool followLinks = true);

    // Wraps a descriptor that someone else opened; when owned, it is closed with this object.
    static ErrnoOr<RegularFile> fromDescriptor(int fd, bool owned);

    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&& other) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    ~RegularFile();

    std::int64_t size() const { return size_; }
    // Content modification time, seconds since the Unix epoch.
    double modificationTime() const { return mtime_; }
    std::uint64_t device() const { return device_; }
    std::uint64_t inode() const { return inode_; }
    int descriptor() const { return fd_; }
    // The file's size now (it may have changed since it was opened), or the errno.
    ErrnoOr<std::int64_t> currentSize() const;

    // Reads up to length bytes at the current position: the count read (0 at the end) or the errno.
    ErrnoOr<std::size_t> read(void* buffer, std::size_t length);

    // Reads up to length bytes at offset without moving the position: the count read or the errno.
    ErrnoOr<std::size_t> readAt(void* buffer, std::size_t length, std::int64_t offset);

    // How far past the size fstat gave at open a reader goes to find the end: a file that keeps growing
    // while it is read ends about where it was when opened, and a kernel file that claims size 0 (and
    // may return gigabytes) gives this much.
    static constexpr std::size_t readMargin = 4096;
    // The most bytes a whole read of this file takes: its size at open plus readMargin.
    std::uint64_t readBound() const { return static_cast<std::uint64_t>(size_ < 0 ? 0 : size_) + readMargin; }

    // Appends the file up to its end, or up to readBound() bytes, to out; 0 or the errno of a failed read.
    int readAll(Bytes& out);

    // Appends at most limit bytes to out; 0 or the errno of a failed read.
    int readUpTo(Bytes& out, std::size_t limit);

private:
    friend class DirectoryHandle;
    friend class MappedFile;
    RegularFile(int fd, bool owned)
        : fd_(fd)
        , owned_(owned) {}
    int describe();
    // Takes on the read fault a test injected for files of this name, if any.
    void attachInjectedFaults(std::string_view fileName);

    int fd_ = -1;
    bool owned_ = true;
    std::int64_t size_ = 0;
    double mtime_ = 0;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
    int injectedReadError_ = 0;
};

} // namespace avcore::platform
