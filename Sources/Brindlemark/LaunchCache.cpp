/*
 * Maps a file's device and inode to the one version last found clean, under a single lock.
 */
#include "Brindlemark/LaunchCache.hpp"

#include <algorithm>

namespace avcore::brindlemark {

LaunchCache::LaunchCache(std::chrono::milliseconds settleTime, std::size_t capacity)
    : settleTime_(settleTime)
    , capacity_(std::max<std::size_t>(1, capacity)) {}

bool LaunchCache::contains(const platform::FileVersion& version) {
    std::lock_guard lock(mutex_);
    const auto found = versions_.find(FileKey{version.device, version.inode});
    if (found == versions_.end()) return false;
    if (found->second == version) return true;
    versions_.erase(found);
    return false;
}

bool LaunchCache::remember(const platform::FileVersion& version,
                           std::chrono::system_clock::time_point seenAt) {
    const auto since = seenAt.time_since_epoch() - std::chrono::nanoseconds(version.changeTime);
    // With a settle time of one second, a file changed at 10.0 s and seen at 10.4 s is refused. A
    // change time in the future gives a negative span and is refused too.
    if (since < settleTime_) return false;
    std::lock_guard lock(mutex_);
    const FileKey key{version.device, version.inode};
    // Replacing a known file's version evicts nothing; otherwise a full map drops an arbitrary
    // entry, not the oldest.
    if (versions_.size() >= capacity_ && !versions_.contains(key)) versions_.erase(versions_.begin());
    versions_.insert_or_assign(key, version);
    return true;
}

std::size_t LaunchCache::size() {
    std::lock_guard lock(mutex_);
    return versions_.size();
}

} // namespace avcore::brindlemark
