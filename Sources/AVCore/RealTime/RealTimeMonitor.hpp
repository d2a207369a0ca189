// Real-time protection: watches the chosen folders and scans every file that is created, renamed or
// modified in them, one after the other and in the order the changes came, with the detection engine; each
// detection arrives through a stream. Left out: the application's own data folder, the system's own writes
// (the ignore list), and anything that is not a regular file. A path is scanned at most once per 2 seconds;
// a change within that window is looked at again when the window ends, so a file's last write is never
// missed. A watched folder that is removed or moved away is watched again when it comes back, and what it
// then holds is scanned; meanwhile, and whenever a folder cannot be watched, unwatchedFolders() says so.
#pragma once

#include "AVCore/Engine/EngineProtocol.hpp"
#include "AVCore/Model/Finding.hpp"
#include "AVCore/Model/Settings.hpp"
#include "AVCore/RealTime/ChangeIgnoreList.hpp"
#include "AVCore/RealTime/FSEventsWatcher.hpp"
#include "AVCore/RealTime/RecentScans.hpp"
#include "AVCore/Util/Channel.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace avcore {

// A serialised object: start and stop run one at a time, and the files are scanned on one thread of its own.
class RealTimeMonitor {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr double watchLatency = 0.5;                   // seconds the watcher gathers events
    static constexpr std::chrono::milliseconds dedupWindow{2000}; // a path is let through once per window
    static constexpr std::size_t dedupSweepThreshold = 4096;      // entries before the memory is swept

    // engine must outlive the monitor. Nothing at or below ownDataFolder (the application's data folder,
    // AppPaths::appSupport) is ever scanned: its stores, logs and quarantine. clock times the window of a
    // path; tests pass their own.
    RealTimeMonitor(DetectionEngine& engine, std::filesystem::path ownDataFolder,
                    Clock clock = &std::chrono::steady_clock::now);
    RealTimeMonitor(const RealTimeMonitor&) = delete;
    RealTimeMonitor& operator=(const RealTimeMonitor&) = delete;
    ~RealTimeMonitor();

    // Ends a running watch (and its stream), watches the folders of the list that exist, and returns the
    // stream of findings; with settings, a copy, every file is scanned. The stream ends at stop() or the
    // next start(); dropping or cancelling it ends the scanning loop. With no folder left, or when the
    // system refuses to watch, the stream stays open without events until stop().
    Stream<Finding> start(const std::vector<std::string>& folders, const AppSettings& settings);

    // Ends the watch and the findings stream and forgets which paths were scanned lately.
    void stop();

    // True between start() and stop().
    bool isRunning() const;

    using UnwatchedFolder = FSEventsWatcher::UnwatchedFolder;

    // The folders of the running watch that are not watched at present (removed or moved away and not back
    // yet, or refused by the system), with the reason; empty when all are watched or nothing runs.
    std::vector<UnwatchedFolder> unwatchedFolders() const;

    // Called with the new list whenever unwatchedFolders() changes during a watch, from start() or from
    // the watcher's thread; takes effect at the next start(). The handler must not call start() or stop().
    void setUnwatchedFoldersHandler(FSEventsWatcher::UnwatchedFoldersHandler handler);

    // The system's own writes: changes to path (and to the temporary file of an atomic write to it) are not
    // scanned for window from now. Call it before writing, for instance before restoring a file from
    // quarantine, and once more when the write is done if it may have outlasted the window. Works whether or
    // not the monitor runs, and lasts across a restart.
    void ignoreNextChanges(const std::string& path,
                           std::chrono::milliseconds window = FSEventsWatcher::defaultIgnoreWindow);

private:
    void stopWatching(); // stop(), with the lifecycle lock held
    void run(std::stop_token stop, const std::shared_ptr<Channel<std::string>>& changes,
             const std::shared_ptr<Channel<Finding>>& findings, const AppSettings& settings);
    bool isOwnData(const std::string& path) const;
    void setUnwatched(const std::vector<UnwatchedFolder>& folders);

    DetectionEngine& engine_;
    const std::filesystem::path ownDataFolder_;
    const Clock clock_;
    const std::shared_ptr<ChangeIgnoreList> ignoreList_;

    mutable std::mutex lifecycleMutex_; // start, stop and isRunning
    bool running_ = false;
    std::unique_ptr<FSEventsWatcher> watcher_;
    std::jthread task_;
    FSEventsWatcher::UnwatchedFoldersHandler unwatchedHandler_;

    mutable std::mutex unwatchedMutex_; // unwatched_, written by the watcher's thread
    std::vector<UnwatchedFolder> unwatched_;

    // Touched only by the scanning loop, and by start and stop while no loop runs.
    std::vector<std::string> ownDataPrefixes_; // the data folder as given and resolved, each ending in "/"
    RecentScans recentlyScanned_;
};

} // namespace avcore
