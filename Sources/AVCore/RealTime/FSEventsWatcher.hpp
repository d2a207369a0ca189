// Watches a list of folders, recursively, and turns their file events into a stream of changed file
// paths (`changes`): files created, renamed or modified, delivered at once after a quiet spell and then
// in batches of `latency` seconds, each path once per batch. Built on the inotify layer; one thread of its
// own reads the events and delivers them, one at a time. When the kernel drops events (its queue overflows
// under a flood of changes), the watched folders are looked at again and what changed meanwhile is delivered.
// A watched folder that is removed or moved away is watched again when it comes back, and the files it then
// holds are delivered; meanwhile, and whenever a folder cannot be watched, unwatchedFolders() says so.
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

    // A watched folder that is not watched at present, and why.
    struct UnwatchedFolder {
        enum class Reason {
            missing,           // removed or moved away (or not there yet): watched again when it comes back
            notAFolder,        // something else stands at its path
            permissionDenied,  // this user may not read it
            watchLimitReached, // the system's limit of watches (fs.inotify.max_user_watches)
            unavailable,       // the system refused to watch anything (no inotify instance)
            failed             // any other refusal
        };
        std::string path;
        Reason reason = Reason::missing;
        bool operator==(const UnwatchedFolder&) const = default;
    };
    using UnwatchedFoldersHandler = std::function<void(const std::vector<UnwatchedFolder>&)>;

    struct Options {
        // Removals alone, and items that are not regular files (a link put in a file's place), are not
        // delivered, unless this answers true for the path: a monitor that must see its own files vanish or
        // be replaced asks for them (a folder at such a path is delivered too); the real-time scanner does
        // not.
        std::function<bool(std::string_view path)> deliverAnyChangeOf;
        // The list of the system's own writes to leave out; when none is given the watcher keeps its own.
        std::shared_ptr<ChangeIgnoreList> ignoreList;
        // Called with the new list whenever unwatchedFolders() changes: from start() and from the watcher's
        // thread. It must not call start() or stop().
        UnwatchedFoldersHandler onUnwatchedFoldersChange;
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

    // The folders of paths that are not watched at present, in the order of paths; empty when not running.
    std::vector<UnwatchedFolder> unwatchedFolders() const;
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
    // Takes the tree's list of unwatched roots; tells the handler when it changed.
    void publishUnwatched(std::vector<UnwatchedFolder> folders);
    static std::vector<UnwatchedFolder> unwatchedOf(const platform::InotifyTree& tree);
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

    mutable std::mutex unwatchedMutex_;
    std::vector<UnwatchedFolder> unwatched_;
};

} // namespace avcore
