/*
 * Turns a scan's settings into yes-or-no answers about paths and sizes, and raw file status into
 * the metadata a scan works with. The path and size checks read only state copied at construction,
 * so they touch no disk. The metadata lookups are static and share one status call, differing in
 * whether links are followed; a failed call comes back as no value.
 */
#include "AVCore/Engine/ScanPolicy.hpp"

#include "AVCore/Util/Date.hpp"

#include <algorithm>

namespace avcore {

namespace {

std::optional<ScanFileMeta> metaOf(const std::filesystem::path& file, bool followLinks) {
    const auto info = platform::statusOfPath(file, followLinks);
    if (!info) return std::nullopt;
    return ScanPolicy::fileMetaFrom(*info);
}

} // namespace

ScanPolicy::ScanPolicy(const AppSettings& settings, std::optional<std::filesystem::path> quarantineFolder)
    : excludedPaths_(settings.excludedPaths)
    , quarantine_(quarantineFolder ? quarantineFolder->string() : std::string())
    , options_(evaluationOptions(settings)) {}

bool ScanPolicy::isQuarantined(std::string_view path) const {
    // The empty check matters: every path starts with an empty string, so without it a policy with
    // no quarantine folder would match everything.
    return !quarantine_.empty() && path.starts_with(quarantine_);
}

bool ScanPolicy::isOverSizeLimit(std::int64_t size) const {
    // A limit of 0 or less means no limit, and a file of exactly the limit is still scanned.
    return options_.maxFileSize >= 1 && size > options_.maxFileSize;
}

bool ScanPolicy::isExcluded(std::string_view path, const std::vector<std::string>& excluded) {
    return std::any_of(excluded.begin(), excluded.end(),
                       [&](const std::string& entry) { return !entry.empty() && path.starts_with(entry); });
}

EvaluationOptions ScanPolicy::evaluationOptions(const AppSettings& settings) {
    return EvaluationOptions{settings.maxFileSize, settings.scanArchives, settings.detectPUA};
}

std::int64_t ScanPolicy::fileSize(const std::filesystem::path& file) {
    const auto meta = metaOf(file, true);
    // A caller cannot tell an unreadable file from an empty one by this 0.
    return meta ? meta->size : 0;
}

std::optional<ScanFileMeta> ScanPolicy::fileMeta(const std::filesystem::path& file) {
    return metaOf(file, false);
}

std::optional<ScanFileMeta> ScanPolicy::followedFileMeta(const std::filesystem::path& file) {
    return metaOf(file, true);
}

ScanFileMeta ScanPolicy::fileMetaFrom(const platform::FileStatus& info) {
    // Whole seconds and the nanoseconds past them, added as the kernel gives them apart, so the value is
    // the same to the last bit as one computed from a stat call's time.
    constexpr std::int64_t perSecond = 1'000'000'000;
    const std::int64_t time = info.version.modificationTime;
    // Division truncates toward zero, so times before 1970 are moved down one second to keep the
    // nanoseconds between 0 and 999,999,999: -1 gives seconds -1 and nanoseconds 999,999,999.
    const std::int64_t seconds = time / perSecond - (time % perSecond < 0 ? 1 : 0);
    const std::int64_t nanoseconds = time - seconds * perSecond;
    const double unixSeconds = static_cast<double>(seconds) + static_cast<double>(nanoseconds) / 1e9;
    return ScanFileMeta{.isRegular = info.isRegularFile(),
                        .size = info.version.size,
                        .mtime = Date::fromUnixSeconds(unixSeconds).secondsSinceReferenceDate(),
                        .changeTime = info.version.changeTime,
                        .inode = info.version.inode,
                        .device = info.version.device};
}

} // namespace avcore
