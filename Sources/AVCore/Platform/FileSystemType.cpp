/*
 * Classifies file systems by two means. The type number of an open descriptor is compared with
 * fixed values for the pseudo file systems and tmpfs. Since devtmpfs shares the tmpfs number, its
 * device numbers are collected from the mount table instead, and a caller has to combine both
 * answers to tell the two apart.
 */
#include "AVCore/Platform/FileSystemType.hpp"

#include "AVCore/Platform/MountTable.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <sys/vfs.h>

namespace avcore::platform {

namespace {

// The f_type values the kernel gives these file systems (linux/magic.h).
constexpr std::array<unsigned long, 11> pseudoTypes = {
    0x9fa0,     // proc
    0x62656572, // sysfs
    0x27e0eb,   // cgroup
    0x63677270, // cgroup2
    0x64626720, // debugfs
    0x74726163, // tracefs
    0x73636673, // securityfs
    0x6165676c, // pstore
    0xcafe4a11, // bpf
    0x62656570, // configfs
    0x65735543, // fusectl
};
constexpr unsigned long tmpfsType = 0x01021994;

// Keeps the low 32 bits, because a number with its top bit set can arrive sign-extended in a long:
// 0xffffffffcafe4a11 becomes 0xcafe4a11 and matches the table.
unsigned long asUnsigned(long type) {
    return static_cast<unsigned long>(type) & 0xffffffffUL;
}

} // namespace

std::optional<long> fileSystemType(int fd) {
    struct statfs info {};
    int result;
    // A signal can interrupt the call before it has an answer, so only EINTR is retried.
    do {
        result = ::fstatfs(fd, &info);
    } while (result != 0 && errno == EINTR);
    if (result != 0) return std::nullopt;
    return static_cast<long>(info.f_type);
}

bool isPseudoFileSystemType(long type) {
    return std::find(pseudoTypes.begin(), pseudoTypes.end(), asUnsigned(type)) != pseudoTypes.end();
}

bool isTmpfsType(long type) {
    return asUnsigned(type) == tmpfsType;
}

// Mounts without a device number are left out, and a device mounted twice is listed twice.
std::vector<std::uint64_t> parseDevtmpfsDevices(std::string_view mountinfo) {
    std::vector<std::uint64_t> devices;
    for (const auto& mount : MountTable::parse(mountinfo))
        if (mount.type == "devtmpfs" && mount.device) devices.push_back(*mount.device);
    return devices;
}

std::vector<std::uint64_t> devtmpfsDevices(const std::filesystem::path& mountinfo) {
    std::vector<std::uint64_t> devices;
    for (const auto& mount : MountTable::read(mountinfo))
        if (mount.type == "devtmpfs" && mount.device) devices.push_back(*mount.device);
    return devices;
}

} // namespace avcore::platform
