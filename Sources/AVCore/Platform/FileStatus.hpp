// The status of a file as a value: which file it is, the version of its content as its times and size tell
// it, its kind, who may change it, and whether users can mount its file system. What a cache of verdicts
// about a file keys on, and what a walk or a scan learns of an entry without opening it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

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
    std::uint32_t mode = 0;      // permission bits and file type, as st_mode
    std::uint64_t linkCount = 1; // names the file has (hard links)

    bool isRegularFile() const;
    bool isDirectory() const;

    // Whether any user but root may write the file through its permission bits (the group bits are the
    // access-list mask where the file has one).
    bool writableByOthersThanRoot() const;
};

// The status of what path names, the last component's link followed or not; none when it cannot be had.
std::optional<FileStatus> statusOfPath(const std::filesystem::path& path, bool followLinks);

// The status of the entry `name` of an open folder, a link not followed; none when it cannot be had.
std::optional<FileStatus> statusOfEntry(int folderDescriptor, std::string_view name);

// The status of an open descriptor as fstat gives it; none when the kernel gives none.
std::optional<FileStatus> statusOf(int descriptor);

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
