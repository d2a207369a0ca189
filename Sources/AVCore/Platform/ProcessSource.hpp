// The running processes and their executables, read from a proc folder passed in (normally /proc):
// numeric entries are processes, "<pid>/exe" links to the executable. The folder is listed with the
// getdents64 system call itself, so a library preloaded to hide processes from readdir hides none here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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

    struct Executable {
        std::string path; // without the kernel's " (deleted)" suffix when the file was deleted
        bool deleted = false;
        std::string image; // the process's executable link, readable also after the file was deleted
    };

    // The process's executable; a file that was deleted since the process started it is told by the
    // kernel's " (deleted)" suffix on a link whose file has no name left (or cannot be reached).
    std::optional<Executable> executable(std::int32_t pid) const;

    // The value of one variable of the environment the process was started with; none when it is not
    // set or the environment cannot be read (another user's process). Reads at most maxEnvironmentBytes.
    static constexpr std::size_t maxEnvironmentBytes = 1u << 20;
    std::optional<std::string> environmentValue(std::int32_t pid, std::string_view name) const;

private:
    std::filesystem::path procRoot_;
    std::size_t maxProcesses_;
};

} // namespace avcore::platform
