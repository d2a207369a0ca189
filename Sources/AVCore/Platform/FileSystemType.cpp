#include "AVCore/Platform/FileSystemType.hpp"

#include "AVCore/Platform/RegularFile.hpp"
#include "AVCore/Util/Text.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <sys/sysmacros.h>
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

// More than any real mount table holds; a larger one is read no further.
constexpr std::size_t maxTableBytes = 64 << 20;

unsigned long asUnsigned(long type) {
    return static_cast<unsigned long>(type) & 0xffffffffUL;
}

} // namespace

std::optional<long> fileSystemType(int fd) {
    struct statfs info {};
    int result;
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

std::vector<std::uint64_t> parseDevtmpfsDevices(std::string_view mountinfo) {
    std::vector<std::uint64_t> devices;
    std::size_t start = 0;
    while (start < mountinfo.size()) {
        auto end = mountinfo.find('\n', start);
        if (end == std::string_view::npos) end = mountinfo.size();
        const auto line = mountinfo.substr(start, end - start);
        start = end + 1;
        // id parent major:minor root mount-point options [optional fields...] - type source super-options
        const auto fields = text::split(line, ' ');
        if (fields.size() < 10) continue;
        const auto separator = std::find(fields.begin() + 6, fields.end(), std::string_view("-"));
        if (separator == fields.end() || fields.end() - separator < 2 || separator[1] != "devtmpfs") continue;
        const auto colon = fields[2].find(':');
        if (colon == std::string_view::npos) continue;
        const auto major = text::parseUnsigned(fields[2].substr(0, colon));
        const auto minor = text::parseUnsigned(fields[2].substr(colon + 1));
        if (!major || !minor || *major > 0xffffffffULL || *minor > 0xffffffffULL) continue;
        devices.push_back(static_cast<std::uint64_t>(
            ::makedev(static_cast<unsigned int>(*major), static_cast<unsigned int>(*minor))));
    }
    return devices;
}

std::vector<std::uint64_t> devtmpfsDevices(const std::filesystem::path& mountinfo) {
    auto file = RegularFile::open(mountinfo);
    if (!file) return {};
    Bytes content;
    if (file->readUpTo(content, maxTableBytes) != 0) return {};
    return parseDevtmpfsDevices(
        std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
}

} // namespace avcore::platform
