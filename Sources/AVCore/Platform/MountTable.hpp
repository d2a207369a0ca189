// The mount table of this process (/proc/self/mountinfo): which filesystems are mounted where, and a
// monitor that wakes when something is mounted or unmounted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace avcore::platform {

struct MountEntry {
    std::uint64_t id = 0;        // unique among the mounts that exist at one time
    std::string mountPoint = {}; // with the kernel's octal escapes undone
    std::string type = {};       // "ext4", "tmpfs", "proc", "fuse.sshfs", ...
    // The device number of its files (as st_dev gives it); none when the line's major:minor is not one.
    std::optional<std::uint64_t> device = std::nullopt;
    bool operator==(const MountEntry&) const = default;
};

namespace MountTable {

// Parses mountinfo text; malformed lines are skipped. The one reader of the table's lines: whoever needs
// to know about mounts (the daemon's marks, the scan's devtmpfs devices) asks it.
std::vector<MountEntry> parse(std::string_view mountinfo);

// The current table; empty when it cannot be read.
std::vector<MountEntry> read(const std::filesystem::path& mountinfo = "/proc/self/mountinfo");

// Whether a filesystem type only shows kernel state (proc, sysfs, cgroup, ...) and can hold no program.
bool isPseudoFilesystem(std::string_view type);

} // namespace MountTable

// Wakes when the mount table changes.
class MountTableMonitor {
public:
    // Throws std::system_error when the table cannot be opened.
    explicit MountTableMonitor(const std::filesystem::path& mountinfo = "/proc/self/mountinfo");
    MountTableMonitor(const MountTableMonitor&) = delete;
    MountTableMonitor& operator=(const MountTableMonitor&) = delete;
    ~MountTableMonitor();

    // Blocks until the table changes (true) or stop is requested (false).
    bool waitForChange(std::stop_token stop);

private:
    int fd_ = -1;
    int wakeFd_ = -1;
};

} // namespace avcore::platform
