// The small outside services the application model is handed: the clock, the file actions on detected
// files and the scan log. Each has the implementation the program uses; tests pass their own.
#pragma once

#include "AVCore/Util/Date.hpp"

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace glimmerhold {

class Clock {
public:
    virtual ~Clock() = default;
    virtual avcore::Date now() const = 0;
};

class SystemClock final : public Clock {
public:
    avcore::Date now() const override { return avcore::Date::now(); }
};

// A file that could not be removed: which case, the path, and the system's error where there is one. The
// text a user reads is made from these (FailureTexts); what() is a plain technical description.
class FileActionError : public std::runtime_error {
public:
    enum class Kind {
        invalidPath,     // not an absolute path to a file (relative, empty, a folder path or a NUL byte)
        missing,         // nothing exists at the path (also a member path inside an archive)
        notARegularFile, // a folder, FIFO, socket or device: never removed
        unexaminable,    // the path's status could not be read
        removeFailed,    // the file system refused
    };
    FileActionError(Kind kind, std::string path, std::error_code cause = {});
    Kind kind() const { return kind_; }
    const std::string& path() const { return path_; }
    std::error_code cause() const { return cause_; }

private:
    Kind kind_;
    std::string path_;
    std::error_code cause_;
};

class FileOperations {
public:
    virtual ~FileOperations() = default;
    // Whether anything exists at the path (a dangling symbolic link counts).
    virtual bool exists(const std::filesystem::path& path) const = 0;
    // Removes one regular file, or a symbolic link itself; never a folder, never recursively. Throws
    // FileActionError.
    virtual void removeFile(const std::filesystem::path& path) const = 0;
};

class LocalFileOperations final : public FileOperations {
public:
    bool exists(const std::filesystem::path& path) const override;
    void removeFile(const std::filesystem::path& path) const override;
};

// The scan log as the model writes it.
class TelemetrySink {
public:
    virtual ~TelemetrySink() = default;
    virtual void scanStarted(std::string_view kind) = 0;
    virtual void scanFinished(std::string_view kind, std::int64_t files, std::int64_t threats) = 0;
    virtual void threatDetected(std::string_view name, std::string_view threatClass, std::int64_t score,
                                std::string_view path) = 0;
};

// Writes to the system log through the library's scan log.
class LogTelemetry final : public TelemetrySink {
public:
    void scanStarted(std::string_view kind) override;
    void scanFinished(std::string_view kind, std::int64_t files, std::int64_t threats) override;
    void threatDetected(std::string_view name, std::string_view threatClass, std::int64_t score,
                        std::string_view path) override;
};

} // namespace glimmerhold
