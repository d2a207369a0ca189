/*
 * Builds one line of text per event and passes it to a single shared logger, choosing the level by
 * whether the event is a detection, a failure or ordinary news.
 */
#include "Glimmerhold/Model/ActivityLog.hpp"

#include "AVCore/Model/AppPaths.hpp"
#include "AVCore/Platform/SystemLog.hpp"

#include <string>

namespace glimmerhold::ActivityLog {
namespace {

const avcore::platform::Logger& activityLog() {
    // Built on first use; the language makes this initialisation run once even when several
    // threads arrive together.
    static const avcore::platform::Logger logger(std::string(avcore::AppPaths::bundleIdentifier), "activity");
    return logger;
}

} // namespace

void realtimeDetection(const avcore::Finding& finding) {
    activityLog().error("real-time THREAT " + finding.threatName + " [" +
                        std::string(avcore::label(finding.threatClass)) + " " +
                        std::to_string(finding.score) + "] at " + finding.path);
}

void fileAction(std::string_view verb, std::string_view action, std::string_view path,
                std::string_view failure) {
    // verb appears only on success and action only on failure: with "delete", "/tmp/a" and "busy"
    // as failure the line reads "delete failed: /tmp/a: busy".
    if (failure.empty())
        activityLog().log(avcore::platform::LogLevel::notice, std::string(verb) + " " + std::string(path));
    else
        activityLog().error(std::string(action) + " failed: " + std::string(path) + ": " +
                            std::string(failure));
}

void updateFinished(std::string_view outcome, bool failed) {
    activityLog().log(failed ? avcore::platform::LogLevel::error : avcore::platform::LogLevel::notice,
                      "definition update: " + std::string(outcome));
}

} // namespace glimmerhold::ActivityLog
