// Paths whose changes are not reported for a while: the system's own writes, so that a file restored from
// quarantine is not scanned and quarantined again at once. An entry also covers the temporary file of an
// atomic write to its path (AtomicFile.hpp), which appears beside it and is renamed into place.
// Thread-safe; a monitor shares one with every watcher it starts, so entries outlive a restart of the watch.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace avcore {

class ChangeIgnoreList {
public:
    using Clock = std::chrono::steady_clock;

    // Changes to path are ignored until window from now (an entry already there gets the new end).
    void add(const std::string& path, std::chrono::milliseconds window, Clock::time_point now = Clock::now());

    // True while an entry for path, or for the file whose atomic write path is the temporary of, runs.
    // path is taken as it reads: the watcher's paths are in their normal form already.
    bool contains(const std::string& path, Clock::time_point now = Clock::now());

private:
    std::mutex mutex_;
    using Windows = std::unordered_map<std::string, Clock::time_point>; // key -> end of its window
    Windows paths_;                                                     // normal paths
    Windows temporaryPrefixes_; // the temporary-name prefixes of atomic writes to those paths
};

} // namespace avcore
