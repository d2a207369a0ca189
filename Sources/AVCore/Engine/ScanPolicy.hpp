// What a scan's settings decide for the files it meets, shared by the engine's one-file checks and its
// scan runs: which paths are left out (the user's exclusions, the quarantine folder, files over the size
// limit), the options a file is evaluated with, and the metadata of walked files.
#pragma once

#include "AVCore/Matching/MatchTables.hpp"
#include "AVCore/Model/Settings.hpp"
#include "AVCore/Platform/FileStatus.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace avcore {

// Metadata of one walked file: whether it is a regular file, its size, its content modification time in
// seconds since 2001-01-01, and what the scan cache keys on besides: its inode change time (nanoseconds
// since the Unix epoch), inode and device.
struct ScanFileMeta {
    bool isRegular = false;
    std::int64_t size = 0;
    double mtime = 0;
    std::int64_t changeTime = 0;
    std::uint64_t inode = 0;
    std::uint64_t device = 0;
};

class ScanPolicy {
public:
    explicit ScanPolicy(const AppSettings& settings,
                        std::optional<std::filesystem::path> quarantineFolder = std::nullopt);

    // Whether a path is one the user excluded.
    bool isExcluded(std::string_view path) const { return isExcluded(path, excludedPaths_); }
    // Whether a path lies in the quarantine folder, whose files are never scanned.
    bool isQuarantined(std::string_view path) const;
    // Whether a file of this size is over the size limit (and is passed over unread).
    bool isOverSizeLimit(std::int64_t size) const;
    // The options every file of the scan is evaluated with.
    const EvaluationOptions& evaluationOptions() const { return options_; }

    // Whether a non-empty entry of excluded is a plain string prefix of path.
    static bool isExcluded(std::string_view path, const std::vector<std::string>& excluded);
    // Evaluation settings of a scan with these user settings.
    static EvaluationOptions evaluationOptions(const AppSettings& settings);

    // Size of the file (links followed), 0 when it cannot be read.
    static std::int64_t fileSize(const std::filesystem::path& file);
    // Metadata of the entry itself (a symbolic link is not followed, so it is not regular); none when it
    // cannot be read.
    static std::optional<ScanFileMeta> fileMeta(const std::filesystem::path& file);
    // The same for what the path names, symbolic links followed.
    static std::optional<ScanFileMeta> followedFileMeta(const std::filesystem::path& file);
    // The metadata of a file's status.
    static ScanFileMeta fileMetaFrom(const platform::FileStatus& info);

private:
    std::vector<std::string> excludedPaths_;
    std::string quarantine_; // empty: none
    EvaluationOptions options_;
};

} // namespace avcore
