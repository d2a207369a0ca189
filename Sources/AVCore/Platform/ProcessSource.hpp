// The running processes and their executables, read from a proc folder passed in (normally /proc):
// numeric entries are processes, "<pid>/exe" links to the executable. The folder is listed with the
// getdents64 system call itself, so a library preloaded to hide processes from readdir hides none here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace avcore::platform {

class ProcessSource {
public:
    static constexpr std::size_t defaultMaxProcesses = 16384;
    static constexpr std::size_t maxPathBytes = 4096;

    explicit ProcessSource(std::filesystem::path procRoot, std::size_t maxProcesses = defaultMaxProcesses)
        : procRoot_(std::move(procRoot))
        , maxProcesses_(maxProcesses) {}

    // Identifiers of at least 1, in listing order, the first maxProcesses only; empty when the folder
    // cannot be read.
    std::vector<std::int32_t> runningPIDs() const;

    // The executable's path, UTF-8 repaired; none when the link cannot be read (kernel threads, other
    // users' processes, processes gone). A deleted executable keeps the kernel's " (deleted)" suffix.
    std::optional<std::string> executablePath(std::int32_t pid) const;

    // Whether the process still exists: its folder is still there, or signal 0 reaches it (or is refused
    // for lack of permission, which also means it exists).
    bool isAlive(std::int32_t pid) const;

    // Every running process whose executable can be read.
    std::unordered_map<std::int32_t, std::string> pidPathMap() const;

private:
    std::filesystem::path procRoot_;
    std::size_t maxProcesses_;
};

} // namespace avcore::platform
