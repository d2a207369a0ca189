/*
 * Carries out the model's file actions on the local disk and passes its scan events on to the
 * library's log unchanged. A removal checks the path's text first, then what lies there, and only
 * then unlinks it; the step that fails throws a FileActionError with its kind, the path and, where
 * there is one, the system's error.
 */
#include "Glimmerhold/Model/SystemServices.hpp"

#include "AVCore/Model/Telemetry.hpp"

#include <system_error>

namespace glimmerhold {

namespace fs = std::filesystem;

namespace {

std::string describe(FileActionError::Kind kind, const std::string& path, std::error_code cause) {
    const char* what = "cannot remove ";
    switch (kind) {
    case FileActionError::Kind::invalidPath:
        what = "not the path of a file: ";
        break;
    case FileActionError::Kind::missing:
        what = "no file at ";
        break;
    case FileActionError::Kind::notARegularFile:
        what = "not a regular file: ";
        break;
    case FileActionError::Kind::unexaminable:
        what = "cannot examine ";
        break;
    case FileActionError::Kind::removeFailed:
        break;
    }
    return what + path + (cause ? ": " + cause.message() : std::string());
}

} // namespace

// The base is initialised before the members, so describe() reads path before it is moved into
// path_.
FileActionError::FileActionError(Kind kind, std::string path, std::error_code cause)
    : std::runtime_error(describe(kind, path, cause))
    , kind_(kind)
    , path_(std::move(path))
    , cause_(cause) {}

bool LocalFileOperations::exists(const fs::path& path) const {
    std::error_code error;
    return fs::symlink_status(path, error).type() > fs::file_type::not_found;
}

void LocalFileOperations::removeFile(const fs::path& path) const {
    using Kind = FileActionError::Kind;
    const auto& text = path.native();
    // A path ending in a slash, such as /tmp/a/, names a folder. A NUL byte would end the name
    // early in the system call: /tmp/a, NUL, b would remove /tmp/a.
    if (text.empty() || !path.is_absolute() || text.back() == '/' || text.find('\0') != std::string::npos)
        throw FileActionError(Kind::invalidPath, text);
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    // Asked before error, which may be set for a missing path too; the other way round that case
    // would be reported as unexaminable.
    if (status.type() == fs::file_type::not_found) throw FileActionError(Kind::missing, text);
    if (error) throw FileActionError(Kind::unexaminable, text, error);
    if (status.type() != fs::file_type::regular && status.type() != fs::file_type::symlink)
        throw FileActionError(Kind::notARegularFile, text);
    // remove() unlinks a symbolic link itself, and a file, never a folder's content.
    if (!fs::remove(path, error) || error) {
        // remove() returns false without an error when the path has vanished since the check, so
        // the cause is filled in here.
        if (!error) error = std::make_error_code(std::errc::no_such_file_or_directory);
        throw FileActionError(Kind::removeFailed, text, error);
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
