#include "Brindlemark/DetectionLog.hpp"

#include "AVCore/Platform/OutputFile.hpp"
#include "AVCore/Platform/PathOperations.hpp"

#include <cerrno>
#include <system_error>

namespace avcore::brindlemark {

namespace {

// Appends the line to the log in one write per attempt; O_APPEND keeps concurrent lines whole. A FIFO or
// anything else placed at the log's path is refused without blocking the authoriser.
void appendLine(const ExtPaths& paths, std::string_view line) {
    const auto open = [&] { return platform::OutputFile::openForAppending(paths.detectionsLog(), 0644); };
    auto file = open();
    if (!file && file.error() == ENOENT) {
        (void)platform::createFolders(paths.root());
        file = open();
    }
    if (file) (void)file->write(asBytes(line));
}

} // namespace

void recordDetection(const ExtPaths& paths, const platform::Logger& log, std::string_view path,
                     std::string_view threat, std::string_view action) {
    log.error("THREAT " + DetectionLog::escapeField(threat) + " at " + DetectionLog::escapeField(path) +
              " -> " + DetectionLog::escapeField(action));
    appendLine(paths, DetectionLog::formatLine(Date::now(), threat, action, path));
}

} // namespace avcore::brindlemark
