/*
 * Starts command-line tools through the platform layer and reshapes their results.
 * SystemCommandRunner::run turns path, arguments and options into a request, waits for the child
 * process and repairs its output to valid UTF-8. The functions in Shell work with any
 * CommandRunner, and none of this code keeps state between runs.
 */
#include "AVCore/Integration/Shell.hpp"

#include "AVCore/Integration/ToolPaths.hpp"
#include "AVCore/Platform/ChildProcess.hpp"
#include "AVCore/Util/Text.hpp"

#include <chrono>
#include <cmath>

namespace avcore {
namespace {

// Valid output is kept as it is, without a second copy.
std::string repairedUtf8(std::string bytes) {
    if (text::isValidUtf8(bytes)) return bytes;
    return text::decodeUtf8Lossy(bytes);
}

} // namespace

std::optional<Shell::Result> SystemCommandRunner::run(const std::string& path,
                                                      const std::vector<std::string>& args,
                                                      const CommandOptions& options) {
    using Clock = std::chrono::steady_clock;
    platform::ChildProcessRequest request;
    request.path = std::string(ToolPaths::resolve(path));
    request.args = args;
    request.environmentOverrides = {"LC_ALL=C"};
    // A non-finite or negative time-out ends the tool at once; a huge one is held to a day.
    double seconds = std::isfinite(options.timeout) ? std::max(options.timeout, 0.0) : 0.0;
    // Without this cap a finite value such as 1e300 would not fit the clock's ticks in the cast
    // below.
    seconds = std::min(seconds, 86400.0);
    request.deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    request.stop = options.stop;
    request.addressSpaceLimit = options.addressSpaceLimit;
    request.standardOutputLineLimit = options.outputLineLimit;

    auto outcome = platform::runChildProcess(request);
    if (!outcome) return std::nullopt;
    Shell::Result result;
    result.standardOutput = repairedUtf8(std::move(outcome->standardOutput));
    result.standardError = repairedUtf8(std::move(outcome->standardError));
    result.exitCode = outcome->exitCode;
    result.timedOut = outcome->stopped;
    result.outputTruncated = outcome->outputTruncated;
    result.lineLimitReached = outcome->lineLimitReached;
    return result;
}

namespace Shell {

std::optional<Result> run(CommandRunner& runner, const std::string& path,
                          const std::vector<std::string>& args, double timeout, std::stop_token stop) {
    // The address space and line limits stay unset here; a caller that needs them calls runner.run
    // with its own options.
    CommandOptions options;
    options.timeout = timeout;
    options.stop = std::move(stop);
    return runner.run(path, args, options);
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> result;
    // "a\n\nb\n" gives "a" and "b": the blank line and the piece after the last line feed are both
    // dropped.
    for (const auto piece : text::split(text, '\n'))
        if (!piece.empty()) result.emplace_back(piece);
    return result;
}

std::vector<std::string> lines(CommandRunner& runner, const std::string& path,
                               const std::vector<std::string>& args, double timeout, std::stop_token stop) {
    const auto result = run(runner, path, args, timeout, std::move(stop));
    // Only a missing result is checked. A tool that failed or timed out still gives the lines it
    // printed, so a caller that must tell the difference uses run.
    if (!result) return {};
    return splitLines(result->standardOutput);
}

} // namespace Shell

} // namespace avcore
