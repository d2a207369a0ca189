// The real-time monitor's memory of the files it let through lately. A path is let through at most once per
// window. A change that comes inside the window is not lost: when the file's last scan found nothing, the
// path is held and handed out again once the window has passed, to be scanned then if the file changed
// meanwhile, so the last write to a file is always scanned. Old entries are swept out when the memory grows
// past a limit that doubles with what a sweep leaves, so a burst of new paths costs amortised constant time.
// Not thread-safe: one loop owns it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <queue>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace avcore {

class RecentScans {
public:
    using Clock = std::chrono::steady_clock;

    // What a file was when it was scanned; a held path needs a second scan only when this differs.
    struct FileState {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t modifiedNs = 0; // content modification time
        std::int64_t changedNs = 0;  // status change time
        bool operator==(const FileState&) const = default;
    };

    // A held path whose window has passed, with the state of its last scan (none when it was not scanned).
    struct Due {
        std::string path;
        std::optional<FileState> lastScanned;
    };

    explicit RecentScans(Clock::duration window, std::size_t sweepThreshold = 4096);

    // True when path may be scanned now: it is recorded as let through at now. False within the window of
    // its last admission; the path is then held for a second look when that window ends, unless its last
    // scan gave a finding.
    bool admit(const std::string& path, Clock::time_point now);

    // The outcome of the scan of an admitted path: the file's state when scanned, and whether it gave a
    // finding.
    void recordScan(const std::string& path, const FileState& state, bool found);

    // The next held path whose window has passed at now, admitted again at now; none when there is none.
    std::optional<Due> takeDue(Clock::time_point now);

    // When the earliest held path comes due (possibly one already taken or let through since: then taking
    // it finds nothing); none when nothing is held.
    std::optional<Clock::time_point> nextDue() const;

    std::size_t size() const { return entries_.size(); }
    void clear();

private:
    struct Entry {
        Clock::time_point admittedAt;
        std::optional<FileState> scanned; // the state of the scan since the last admission, if any
        bool found = false;
        bool held = false;
    };
    using Hold = std::pair<Clock::time_point, std::string>; // due, path

    void sweep(Clock::time_point now);

    const Clock::duration window_;
    const std::size_t sweepThreshold_;
    std::size_t sweepAt_;
    std::unordered_map<std::string, Entry> entries_;
    std::priority_queue<Hold, std::vector<Hold>, std::greater<>> holds_; // earliest due on top
};

// The state of the item at path when it is a regular file, by lstat, which opens nothing: a FIFO, a device,
// a socket, a symbolic link (to a device or anything else), a folder or a missing path gives none.
std::optional<RecentScans::FileState> regularFileState(const std::string& path);

} // namespace avcore
