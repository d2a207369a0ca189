/*
 * Formats scan events as single lines of text and sends them through one shared logger.
 */
#include "AVCore/Model/Telemetry.hpp"

#include "AVCore/Model/AppPaths.hpp"
#include "AVCore/Platform/SystemLog.hpp"

#include <string>

namespace avcore::Telemetry {

namespace {

const platform::Logger& scanLog() {
    // Built on the first message and then reused; C++ makes this initialisation thread-safe, so
    // scans on several threads may log at once.
    static const platform::Logger logger(std::string(AppPaths::bundleIdentifier), "scan");
    return logger;
}

} // namespace

void scanStarted(std::string_view kind) {
    scanLog().info("scan started: " + std::string(kind));
}

void scanFinished(std::string_view kind, std::int64_t files, std::int64_t threats) {
    scanLog().info("scan finished: " + std::string(kind) + " \u2014 " + std::to_string(files) + " files, " +
                   std::to_string(threats) + " threats");
}

void threatDetected(std::string_view name, std::string_view threatClass, std::int64_t score,
                    std::string_view path) {
    // The views are copied into strings because they may lack a terminating null.
    scanLog().error("THREAT " + std::string(name) + " [" + std::string(threatClass) + " " +
                    std::to_string(score) + "] at " + std::string(path));
}

} // namespace avcore::Telemetry
