// Runs one program as a child process with a deadline that always holds: its own process group, stdin
// from /dev/null, both output streams drained concurrently, a capped amount of each kept, and a stop
// that ends in SIGKILL to the whole group when the program does not go by itself.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace avcore::platform {

struct ChildProcessRequest {
    std::string path;              // absolute path of the program; no search in PATH
    std::vector<std::string> args; // arguments after the program's own name
    // Variables set in the child over the inherited environment ("NAME=value").
    std::vector<std::string> environmentOverrides;
    std::chrono::steady_clock::time_point deadline;   // draining and exit both end by then
    std::stop_token stop;                             // a stop request ends the program like the deadline
    std::chrono::milliseconds terminationGrace{2000}; // SIGTERM to SIGKILL
    // After the program exits by itself, how long pipes still held by its descendants are read.
    std::chrono::milliseconds lingerAfterExit{100};
    std::size_t outputCap = 16u << 20;              // bytes kept per stream; the rest is read and dropped
    std::optional<std::uint64_t> addressSpaceLimit; // RLIMIT_AS of the child, in bytes
    // Once standard output has brought this many line feeds (at least 1), nothing more is read from it
    // and the program is ended as at the deadline; what is kept ends with that line feed.
    std::optional<std::size_t> standardOutputLineLimit;
};

struct ChildProcessOutcome {
    std::string standardOutput; // raw bytes
    std::string standardError;
    int exitCode = 0;              // the exit status, or 128 + the signal that ended it
    bool stopped = false;          // ended by the deadline or a stop request
    bool outputTruncated = false;  // some stream went past the cap
    bool lineLimitReached = false; // ended because standard output brought its line limit
};

// Whether path is absolute and names a regular file that this process may execute.
bool isExecutableFile(const std::string& path);

// Runs the program; none when it is not an executable file or could not be started.
std::optional<ChildProcessOutcome> runChildProcess(const ChildProcessRequest& request);

} // namespace avcore::platform
