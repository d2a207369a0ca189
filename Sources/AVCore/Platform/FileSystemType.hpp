// What kind of file system holds an open file or folder, as far as a scan cares: pseudo file systems
// (proc, sysfs, devtmpfs, cgroup, ...) show kernel state whose "files" claim sizes they do not keep to,
// and are never walked into or remembered as clean.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace avcore::platform {

// The statfs type number (f_type) of the file system holding the open descriptor; none when unknown.
std::optional<long> fileSystemType(int fd);

// Whether a type number is that of proc, sysfs, cgroup, cgroup2, debugfs, tracefs, securityfs, pstore,
// bpf, configfs or fusectl. devtmpfs reports the number of tmpfs and is told apart by its device
// (devtmpfsDevices).
bool isPseudoFileSystemType(long type);

// Whether a type number is tmpfs's, which devtmpfs shares.
bool isTmpfsType(long type);

// The device numbers (as st_dev gives them) of the devtmpfs mounts in mountinfo text; malformed lines
// are skipped.
std::vector<std::uint64_t> parseDevtmpfsDevices(std::string_view mountinfo);
// The devtmpfs devices of this process's mount table; empty when it cannot be read.
std::vector<std::uint64_t> devtmpfsDevices(const std::filesystem::path& mountinfo = "/proc/self/mountinfo");

} // namespace avcore::platform
