// What a cache of verdicts about a file keys on: which file an open descriptor names, the version of its
// content as its times and size tell it, who may change it, and whether users can mount its file system.
#pragma once

#include <cstdint>
#include <optional>

namespace avcore::platform {

// One version of one file: any change of content through the file system moves the change time, and
// with it this value. Times are nanoseconds since the Unix epoch.
struct FileVersion {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t changeTime = 0;
    std::int64_t modificationTime = 0;
    bool operator==(const FileVersion&) const = default;
};

struct FileStatus {
    FileVersion version;
    std::uint32_t owner = 0;
    std::uint32_t mode = 0; // permission bits and file type, as st_mode

    // Whether any user but root may write the file through its permission bits (the group bits are the
    // access-list mask where the file has one).
    bool writableByOthersThanRoot() const;
};

// The status of an open descriptor; none when the kernel gives none. With cachedOnly the kernel answers
// from the attributes it holds and never asks a network or FUSE file system, which may stall; on local
// file systems both give the same.
std::optional<FileStatus> statusOf(int descriptor, bool cachedOnly);

// Whether the file system of the descriptor may have been mounted by, or for, an ordinary user: FUSE, or
// a mount without set-user-ID programs (what user mounts, removable media mounted on a user's behalf and
// fusermount all are). Its content may then change without any write the kernel sees. None when unknown.
// May stall on a FUSE file system, which is asked.
std::optional<bool> onUserMountableFilesystem(int descriptor);

} // namespace avcore::platform
