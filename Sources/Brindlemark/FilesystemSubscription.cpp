/*
 * Keeps launch marks up to date by comparing each mount table it is given with the identifiers
 * kept from the one before. toMark picks the new, real filesystems; subscribe marks them and then
 * replaces the kept set.
 */
#include "Brindlemark/FilesystemSubscription.hpp"

#include "Brindlemark/DetectionLog.hpp"

namespace avcore::brindlemark {

std::vector<platform::MountEntry>
FilesystemSubscription::toMark(const std::vector<platform::MountEntry>& table,
                               const std::unordered_set<std::uint64_t>& seen) {
    std::vector<platform::MountEntry> marks;
    for (const auto& entry : table)
        if (!seen.contains(entry.id) && !platform::MountTable::isPseudoFilesystem(entry.type))
            marks.push_back(entry);
    return marks;
}

bool FilesystemSubscription::subscribe(const std::vector<platform::MountEntry>& table) {
    bool rootFailed = false;
    for (const auto& entry : toMark(table, seen_)) {
        if (const int error = client_.markFilesystem(entry.mountPoint); error != 0) {
            log_.error("Cannot watch launches on " + DetectionLog::escapeField(entry.mountPoint) + " (" +
                       DetectionLog::escapeField(entry.type) + "): " + std::to_string(error));
            if (entry.mountPoint == "/") rootFailed = true;
        } else {
            anyMarked_ = true;
        }
    }
    // Mounts that are gone no longer matter; their identifiers may be given to new mounts.
    std::unordered_set<std::uint64_t> current;
    for (const auto& entry : table)
        current.insert(entry.id);
    // Mounts that could not be marked are kept as well, so they are not tried or logged again
    // while they stay mounted.
    seen_ = std::move(current);
    // anyMarked_ lasts between calls, so a later table with nothing new still gives true.
    return anyMarked_ && !rootFailed;
}

} // namespace avcore::brindlemark
