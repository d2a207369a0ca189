/*
 * Turns what the kernel's stat calls report into one FileStatus value, with an empty optional for
 * any failure. The path, folder entry and plain descriptor lookups share one conversion from
 * struct stat. The lookup with cachedOnly goes through statx instead, because only that call can
 * say whether the file system may be asked for fresh attributes. A separate query judges the mount
 * rather than the file.
 */
#include "AVCore/Platform/FileStatus.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

namespace avcore::platform {

namespace {

// Widens before multiplying, so the product is computed in 64 bits: 2 s and 5 ns give
// 2,000,000,005. The overload for timespec does the same sum, so times from stat and statx can be
// compared.
std::int64_t nanoseconds(const statx_timestamp& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(time.tv_nsec);
}

std::int64_t nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(time.tv_nsec);
}

FileStatus fromStat(const struct stat& info) {
    FileStatus status;
    status.version.device = static_cast<std::uint64_t>(info.st_dev);
    status.version.inode = static_cast<std::uint64_t>(info.st_ino);
    status.version.size = static_cast<std::int64_t>(info.st_size);
    status.version.changeTime = nanoseconds(info.st_ctim);
    status.version.modificationTime = nanoseconds(info.st_mtim);
    status.owner = info.st_uid;
    status.mode = info.st_mode;
    status.linkCount = static_cast<std::uint64_t>(info.st_nlink);
    return status;
}

} // namespace

bool FileStatus::isRegularFile() const {
    return S_ISREG(mode);
}

bool FileStatus::isDirectory() const {
    return S_ISDIR(mode);
}

std::optional<FileStatus> statusOfPath(const std::filesystem::path& path, bool followLinks) {
    struct stat info {};
    // The two calls differ only for a link as the last component; links earlier in the path are
    // followed either way.
    const int status = followLinks ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    if (status != 0) return std::nullopt;
    return fromStat(info);
}

std::optional<FileStatus> statusOfEntry(int folderDescriptor, std::string_view name) {
    // A string_view need not end in a null byte, which the system call requires, hence the copy.
    const std::string terminated(name);
    struct stat info {};
    if (::fstatat(folderDescriptor, terminated.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return fromStat(info);
}

std::optional<FileStatus> statusOf(int descriptor) {
    struct stat info {};
    if (::fstat(descriptor, &info) != 0) return std::nullopt;
    return fromStat(info);
}

// Another owner counts even with no write bit set, since an owner can change the mode. For a
// root-owned file, 0644 gives false and 0664 gives true.
bool FileStatus::writableByOthersThanRoot() const {
    return owner != 0 || (mode & (S_IWGRP | S_IWOTH)) != 0;
}

std::optional<FileStatus> statusOf(int descriptor, bool cachedOnly) {
    struct statx info {};
    // AT_EMPTY_PATH makes statx describe the descriptor itself instead of a name below it.
    const int flags = AT_EMPTY_PATH | (cachedOnly ? AT_STATX_DONT_SYNC : AT_STATX_SYNC_AS_STAT);
    // The fields a status cannot do without. The link count is requested too but left out of this
    // set, so its absence does not fail the call.
    constexpr unsigned wanted =
        STATX_TYPE | STATX_MODE | STATX_UID | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME;
    if (::statx(descriptor, "", flags, wanted | STATX_NLINK, &info) != 0) return std::nullopt;
    // statx can succeed and still leave fields unfilled; stx_mask tells which ones are real.
    // Without this test a missing time or size would pass as 0 and enter the version.
    if ((info.stx_mask & wanted) != wanted) return std::nullopt;
    FileStatus status;
    // Joins the two halves into the form st_dev has, so versions from either route use the same
    // device number.
    status.version.device = ::makedev(info.stx_dev_major, info.stx_dev_minor);
    status.version.inode = info.stx_ino;
    status.version.size = static_cast<std::int64_t>(info.stx_size);
    status.version.changeTime = nanoseconds(info.stx_ctime);
    status.version.modificationTime = nanoseconds(info.stx_mtime);
    status.owner = info.stx_uid;
    status.mode = info.stx_mode;
    // Otherwise linkCount keeps its default of 1.
    if ((info.stx_mask & STATX_NLINK) != 0) status.linkCount = info.stx_nlink;
    return status;
}

std::optional<bool> onUserMountableFilesystem(int descriptor) {
    struct statfs info {};
    if (::fstatfs(descriptor, &info) != 0) return std::nullopt;
    // Either sign is enough: the FUSE type, or a mount flagged nosuid whatever its type.
    return info.f_type == FUSE_SUPER_MAGIC || (info.f_flags & ST_NOSUID) != 0;
}

} // namespace avcore::platform
