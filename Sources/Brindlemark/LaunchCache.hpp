// Clean verdicts about executables that ordinary users can change, kept by the authoriser itself: a
// launch of a file whose device, inode, size, change time and modification time all match a remembered
// version is allowed without reading it again. (The kernel's ignore mark would survive a rewrite through
// a shared mapping, so it is kept for files only root can change.) Safe to use from any thread.
#pragma once

#include "AVCore/Platform/FileStatus.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace avcore::brindlemark {

class LaunchCache {
public:
    // A file changed less than settleTime before its version was read is never remembered: the file
    // system's clock is coarse, and a later change within the same tick would leave the same times.
    explicit LaunchCache(std::chrono::milliseconds settleTime = std::chrono::seconds(1),
                         std::size_t capacity = 16384);

    // Whether this version of the file is known clean. A remembered older version of it is forgotten.
    bool contains(const platform::FileVersion& version);

    // Remembers a version found clean; seenAt is a time taken just before version was read from the file.
    // False when the file had changed less than the settle time before: not remembered.
    bool remember(const platform::FileVersion& version, std::chrono::system_clock::time_point seenAt);

    std::size_t size();

private:
    struct FileKey {
        std::uint64_t device;
        std::uint64_t inode;
        bool operator==(const FileKey&) const = default;
    };
    struct FileKeyHash {
        std::size_t operator()(const FileKey& key) const {
            return std::hash<std::uint64_t>()(key.inode * 0x9E3779B97F4A7C15ull ^ key.device);
        }
    };

    const std::chrono::nanoseconds settleTime_;
    const std::size_t capacity_;
    std::mutex mutex_;
    std::unordered_map<FileKey, platform::FileVersion, FileKeyHash> versions_;
};

} // namespace avcore::brindlemark
