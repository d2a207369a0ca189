#include "AVCore/RealTime/RecentScans.hpp"

#include "AVCore/Platform/FileStatus.hpp"

#include <algorithm>

namespace avcore {

RecentScans::RecentScans(Clock::duration window, std::size_t sweepThreshold)
    : window_(window)
    , sweepThreshold_(sweepThreshold)
    , sweepAt_(sweepThreshold) {}

bool RecentScans::admit(const std::string& path, Clock::time_point now) {
    auto [it, inserted] = entries_.try_emplace(path);
    Entry& entry = it->second;
    if (!inserted && now - entry.admittedAt < window_) {
        if (!entry.found && !entry.held) {
            entry.held = true;
            holds_.emplace(entry.admittedAt + window_, path);
        }
        return false;
    }
    entry = Entry{now, std::nullopt, false, false}; // a hold still queued for it is dropped when it comes due
    if (entries_.size() > sweepAt_) sweep(now);
    return true;
}

void RecentScans::recordScan(const std::string& path, const FileState& state, bool found) {
    const auto it = entries_.find(path);
    if (it == entries_.end()) return;
    it->second.scanned = state;
    it->second.found = found;
}

std::optional<RecentScans::Due> RecentScans::takeDue(Clock::time_point now) {
    while (!holds_.empty() && holds_.top().first <= now) {
        const std::string path = holds_.top().second;
        holds_.pop();
        const auto it = entries_.find(path);
        if (it == entries_.end() || !it->second.held) continue; // let through again meanwhile
        Entry& entry = it->second;
        entry.held = false;
        entry.admittedAt = now;
        return Due{path, entry.scanned};
    }
    return std::nullopt;
}

std::optional<RecentScans::Clock::time_point> RecentScans::nextDue() const {
    if (holds_.empty()) return std::nullopt;
    return holds_.top().first;
}

void RecentScans::clear() {
    entries_.clear();
    holds_ = {};
    sweepAt_ = sweepThreshold_;
}

std::optional<RecentScans::FileState> regularFileState(const std::string& path) {
    const auto info = platform::statusOfPath(path, false);
    if (!info || !info->isRegularFile()) return std::nullopt;
    const auto& version = info->version;
    return RecentScans::FileState{version.device, version.inode, version.size, version.modificationTime,
                                  version.changeTime};
}

void RecentScans::sweep(Clock::time_point now) {
    // Only the entries let through within the window stay (and held ones, whose second look is pending).
    // The next sweep waits until the memory has doubled, so that a burst of thousands of new paths within
    // one window does not sweep, in vain, on every one of them.
    std::erase_if(entries_, [&](const auto& item) {
        return !item.second.held && now - item.second.admittedAt >= window_;
    });
    sweepAt_ = std::max(sweepThreshold_, 2 * entries_.size());
}

} // namespace avcore
