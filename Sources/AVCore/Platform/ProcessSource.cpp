/*
 * Reads process identifiers, executable links and environments below procRoot_. runningPIDs
 * collects the numeric entries, pidPathMap passes them on to executablePath, and executable starts
 * from the same link to find out whether the file was deleted. A process may exit between two of
 * these steps, so a failed read gives none or leaves the process out of the map instead of raising
 * an error.
 */
#include "AVCore/Platform/ProcessSource.hpp"

#include "AVCore/Platform/DirectoryReader.hpp"
#include "AVCore/Platform/RegularFile.hpp"
#include "AVCore/Util/Text.hpp"

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace avcore::platform {

namespace {

// A getdents64 record as the kernel lays it out.
struct LinuxDirent64 {
    std::uint64_t inode;
    std::int64_t offset;
    unsigned short length;
    unsigned char type;
    // Declared with one element, though the name runs on to its terminating zero; length, not the
    // size of this struct, leads to the next record.
    char name[1];
};

// The upper bound of 2147483647 makes the cast below lossless. Names that are not numbers, such as
// "self", give none.
std::optional<std::int32_t> pidFromName(std::string_view name) {
    const auto value = text::parseUnsigned(name);
    if (!value || *value < 1 || *value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        return std::nullopt;
    return static_cast<std::int32_t>(*value);
}

} // namespace

std::vector<std::int32_t> ProcessSource::runningPIDs() const {
    std::vector<std::int32_t> pids;
    const int fd = ::open(procRoot_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return pids;
    // The records are read in place through a LinuxDirent64 pointer, so the buffer needs that
    // type's alignment.
    alignas(LinuxDirent64) std::array<char, 32768> buffer;
    while (pids.size() < maxProcesses_) {
        const long count = ::syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR) continue;
        // 0 marks the end of the folder. An error other than EINTR also stops here, and the
        // identifiers gathered so far are kept.
        if (count <= 0) break;
        for (long at = 0; at < count && pids.size() < maxProcesses_;) {
            const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer.data() + at);
            // A length of 0 would leave at where it is and repeat this record forever.
            if (entry->length == 0) break;
            // Keeps strnlen within the bytes the kernel delivered: with count 104, at 72 and the
            // name 19 bytes into the record, room is 13.
            const std::size_t room = static_cast<std::size_t>(count - at) - offsetof(LinuxDirent64, name);
            const std::string_view name(entry->name, ::strnlen(entry->name, room));
            if (const auto pid = pidFromName(name)) pids.push_back(*pid);
            at += entry->length;
        }
    }
    ::close(fd);
    return pids;
}

bool ProcessSource::isAlive(std::int32_t pid) const {
    if (pid < 1) return false;
    struct ::stat info {};
    if (::stat(childPath(procRoot_.native(), std::to_string(pid)).c_str(), &info) == 0) return true;
    // Asked when the folder cannot be examined. Signal 0 delivers nothing and only tests for the
    // process, but it asks the running system, whatever folder procRoot_ names.
    if (::kill(pid, 0) == 0) return true;
    return errno == EPERM;
}

std::optional<std::string> ProcessSource::executablePath(std::int32_t pid) const {
    if (pid < 1) return std::nullopt;
    const std::string link = childPath(procRoot_.native(), std::to_string(pid)) + "/exe";
    std::array<char, maxPathBytes> buffer{};
    const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
    // readlink adds no terminator, so length alone bounds the target; one longer than the buffer
    // arrives cut to 4096 bytes.
    if (length < 1) return std::nullopt;
    std::string_view target(buffer.data(), static_cast<std::size_t>(length));
    target = target.substr(0, target.find('\0'));
    return text::decodeUtf8Lossy(target);
}

std::unordered_map<std::int32_t, std::string> ProcessSource::pidPathMap() const {
    std::unordered_map<std::int32_t, std::string> map;
    for (const auto pid : runningPIDs())
        if (auto path = executablePath(pid)) map.emplace(pid, std::move(*path));
    return map;
}

std::optional<ProcessSource::Executable> ProcessSource::executable(std::int32_t pid) const {
    auto path = executablePath(pid);
    if (!path) return std::nullopt;
    Executable result{std::move(*path), false, childPath(procRoot_.native(), std::to_string(pid)) + "/exe"};
    static constexpr std::string_view suffix = " (deleted)";
    // An existing file's name may itself end in " (deleted)", so the suffix alone proves nothing.
    // With "/opt/tool (deleted)" and a link count of 0, path becomes "/opt/tool"; with a count of
    // 1 it stays as it is.
    if (result.path.size() > suffix.size() && result.path.ends_with(suffix)) {
        struct ::stat info {};
        if (::stat(result.image.c_str(), &info) != 0 || info.st_nlink == 0) {
            result.path.resize(result.path.size() - suffix.size());
            result.deleted = true;
        }
    }
    return result;
}

std::optional<std::string> ProcessSource::environmentValue(std::int32_t pid, std::string_view name) const {
    if (pid < 1 || name.empty()) return std::nullopt;
    auto file = RegularFile::open(childPath(procRoot_.native(), std::to_string(pid)) + "/environ");
    if (!file) return std::nullopt;
    Bytes content;
    if (file->readUpTo(content, maxEnvironmentBytes) != 0) return std::nullopt;
    const std::string_view all(reinterpret_cast<const char*>(content.data()), content.size());
    // Entries have the form NAME=value. Requiring "=" right after the name keeps "PATH" from
    // matching "PATHS=x". The first match wins, and "PATH=" gives an empty string, not none.
    for (const auto entry : text::split(all, '\0'))
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
            return std::string(entry.substr(name.size() + 1));
    return std::nullopt;
}

} // namespace avcore::platform
