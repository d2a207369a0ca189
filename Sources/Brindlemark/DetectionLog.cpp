#include "Brindlemark/DetectionLog.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace avcore::brindlemark {

namespace {

// Appends data to the log in one write per attempt; O_APPEND keeps concurrent lines whole.
void appendLine(const ExtPaths& paths, std::string_view line) {
    const auto open = [&] {
        // O_NONBLOCK: a FIFO placed at the log's path must not hang the authoriser; it is refused below.
        return ::open(paths.detectionsLog().c_str(),
                      O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    };
    int fd = open();
    if (fd < 0 && errno == ENOENT) {
        std::error_code ignored;
        std::filesystem::create_directories(paths.root(), ignored);
        fd = open();
    }
    if (fd < 0) return;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        std::size_t written = 0;
        while (written < line.size()) {
            const auto n = ::write(fd, line.data() + written, line.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            written += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
}

} // namespace

void recordDetection(const ExtPaths& paths, const platform::Logger& log, std::string_view path,
                     std::string_view threat, std::string_view action) {
    log.error("THREAT " + DetectionLog::escapeField(threat) + " at " + DetectionLog::escapeField(path) +
              " -> " + DetectionLog::escapeField(action));
    appendLine(paths, DetectionLog::formatLine(Date::now(), threat, action, path));
}

} // namespace avcore::brindlemark
