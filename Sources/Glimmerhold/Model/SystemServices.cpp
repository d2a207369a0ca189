#include "Glimmerhold/Model/SystemServices.hpp"

#include "AVCore/Model/Telemetry.hpp"

#include <system_error>

namespace glimmerhold {

namespace fs = std::filesystem;

bool LocalFileOperations::exists(const fs::path& path) const {
    std::error_code error;
    return fs::symlink_status(path, error).type() > fs::file_type::not_found;
}

void LocalFileOperations::removeFile(const fs::path& path) const {
    const auto& text = path.native();
    if (text.empty() || !path.is_absolute() || text.back() == '/' || text.find('\0') != std::string::npos)
        throw FileActionError(FileActionError::Kind::invalidPath,
                              "“" + text + "” is not the path of a file.");
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    if (status.type() == fs::file_type::not_found)
        throw FileActionError(FileActionError::Kind::missing, "No file exists at “" + text + "”.");
    if (error)
        throw FileActionError(FileActionError::Kind::removeFailed,
                              "“" + text + "” could not be examined: " + error.message() + ".");
    if (status.type() != fs::file_type::regular && status.type() != fs::file_type::symlink)
        throw FileActionError(FileActionError::Kind::notARegularFile,
                              "“" + text + "” is not a regular file.");
    // remove() unlinks a symbolic link itself, and a file, never a folder's content.
    if (!fs::remove(path, error) || error) {
        if (!error) error = std::make_error_code(std::errc::no_such_file_or_directory);
        throw FileActionError(FileActionError::Kind::removeFailed,
                              "“" + text + "” could not be removed: " + error.message() + ".");
    }
}

void LogTelemetry::scanStarted(std::string_view kind) {
    avcore::Telemetry::scanStarted(kind);
}

void LogTelemetry::scanFinished(std::string_view kind, std::int64_t files, std::int64_t threats) {
    avcore::Telemetry::scanFinished(kind, files, threats);
}

void LogTelemetry::threatDetected(std::string_view name, std::string_view threatClass, std::int64_t score,
                                  std::string_view path) {
    avcore::Telemetry::threatDetected(name, threatClass, score, path);
}

} // namespace glimmerhold
