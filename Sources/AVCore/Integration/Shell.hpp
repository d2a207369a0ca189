// Runs one command-line tool with its arguments and a time-out and hands back what it printed and how it
// ended. Callers take a CommandRunner by reference: the system one starts real processes, tests pass one
// that answers from a script.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace avcore {

namespace Shell {

// What a tool printed and how it ended.
struct Result {
    std::string standardOutput;   // decoded as UTF-8, invalid sequences replaced by U+FFFD
    std::string standardError;    // the same
    std::int32_t exitCode = 0;    // the exit status, or 128 + the signal that ended the tool
    bool timedOut = false;        // ended at its time-out or by a stop request
    bool outputTruncated = false; // a stream went past what is kept (the rest was read and dropped)
    // Standard output brought the run's line limit: the text ends with that line and the tool was ended,
    // so its exit code says nothing about its work.
    bool lineLimitReached = false;

    // Exit code 0 and not stopped: a tool that exits 0 after its time-out still did not finish its work.
    bool ok() const { return exitCode == 0 && !timedOut; }

    bool operator==(const Result&) const = default;
};

} // namespace Shell

struct CommandOptions {
    double timeout = 0;   // seconds; covers the run, the draining of its output and its exit
    std::stop_token stop; // a stop request ends the tool as the time-out does
    std::optional<std::uint64_t> addressSpaceLimit; // bytes of address space the tool may use
    // Standard output is read up to this many lines (at least 1); then the tool is ended.
    std::optional<std::size_t> outputLineLimit;
};

class CommandRunner {
public:
    virtual ~CommandRunner() = default;

    // Runs the tool at `path` (absolute, never searched for) with `args`. None when it cannot be run at
    // all; otherwise a result whatever the exit code.
    virtual std::optional<Shell::Result> run(const std::string& path, const std::vector<std::string>& args,
                                             const CommandOptions& options) = 0;
};

// Starts real processes: the path must be a regular executable file (the few macOS tool paths with a
// stand-in here are mapped to it); the tool runs in its own process group with stdin from /dev/null and
// LC_ALL=C. At the time-out it gets SIGTERM, two seconds later SIGKILL, so a run never outlasts its
// time-out by more than that grace. At most 16 MiB of each stream is kept.
class SystemCommandRunner final : public CommandRunner {
public:
    std::optional<Shell::Result> run(const std::string& path, const std::vector<std::string>& args,
                                     const CommandOptions& options) override;
};

namespace Shell {

std::optional<Result> run(CommandRunner& runner, const std::string& path,
                          const std::vector<std::string>& args, double timeout, std::stop_token stop = {});

// The tool's standard output split at line feeds, empty pieces left out; empty when it could not be run.
// A carriage return before a line feed stays part of its line.
std::vector<std::string> lines(CommandRunner& runner, const std::string& path,
                               const std::vector<std::string>& args, double timeout,
                               std::stop_token stop = {});

// The same split, for output already at hand.
std::vector<std::string> splitLines(const std::string& text);

} // namespace Shell

} // namespace avcore
