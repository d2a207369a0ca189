// Watches a list of folders, recursively, and turns their file events into a stream of changed file
// paths (`changes`): files created, renamed or modified, delivered at once after a quiet spell and then
// in batches of `latency` seconds, each path once per batch. Built on the inotify layer; one thread of its
// own reads the events and delivers them, one at a time. When the kernel drops events (its queue overflows
// under a flood of changes), the watched folders are looked at again and what changed meanwhile is delivered.
#pragma once

#include "AVCore/RealTime/ChangeIgnoreList.hpp"
#include "AVCore/Util/Channel.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace avcore {

namespace platform {
class InotifyTree;
struct FileEvent;
} // namespace platform

class FSEventsWatcher {
public:
    // How long ignoreNextChanges holds a path by default: the write itself plus a batch or two.
    static constexpr std::chrono::milliseconds defaultIgnoreWindow{3000};

    struct Options {
        // Removals alone are not delivered, unless this answers true for the removed file's path (a
        // monitor that must see its own files vanish asks for them; the real-time scanner does not).
        std::function<bool(std::string_view path)> deliverRemovalsOf;
        // The list of the system's own writes to leave out; when none is given the watcher keeps its own.
        std::shared_ptr<ChangeIgnoreList> ignoreList;
    };

    FSEventsWatcher(std::vector<std::string> paths, double latency, Options options = {});
    FSEventsWatcher(const FSEventsWatcher&) = delete;
    FSEventsWatcher& operator=(const FSEventsWatcher&) = delete;
    // Stops a running watch, like stop().
    ~FSEventsWatcher();

    // Watches the folders (those that exist) and starts the event thread; only changes after this call
    // are reported. Does nothing while running or when paths is empty, and nothing is watched when the
    // system refuses an inotify instance.
    void start();

    // Ends the event thread and finishes `changes`. Does nothing when not running (`changes` stays open).
    void stop();

    bool isRunning() const;
    const std::vector<std::string>& paths() const { return paths_; }
    double latency() const { return latency_; }

    // The changed file paths; unbounded. The consumer may cancel it.
    const std::shared_ptr<Channel<std::string>>& changes() const { return changes_; }

    // Changes to path (and to the temporary file of an atomic write to it) are not delivered for window from
    // now: for the system's own writes (a file restored from quarantine must not be scanned and quarantined
    // again at once). Call it before writing.
    void ignoreNextChanges(const std::string& path, std::chrono::milliseconds window = defaultIgnoreWindow);

private:
    class PendingChanges;

    void run(std::stop_token stop, platform::InotifyTree& tree);
    void deliver(PendingChanges& pending, platform::InotifyTree& tree,
                 std::vector<platform::FileEvent>& backlog);
    // When events holds the mark of events the kernel dropped, appends what changed since lastCompleteRead
    // in the watched folders (and watches the folders that appeared unseen); true when it did.
    static bool recoverLostEvents(platform::InotifyTree& tree, std::vector<platform::FileEvent>& events,
                                  std::chrono::system_clock::time_point lastCompleteRead);

    const std::vector<std::string> paths_;
    const double latency_;
    const Options options_;
    const std::shared_ptr<Channel<std::string>> changes_;
    const std::shared_ptr<ChangeIgnoreList> ignoreList_;

    mutable std::mutex lifecycleMutex_;
    bool running_ = false;
    std::jthread thread_;
};

} // namespace avcore
