#include "AVCore/RealTime/FSEventsWatcher.hpp"

#include "AVCore/Platform/Inotify.hpp"
#include "AVCore/Platform/SystemLog.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <optional>
#include <system_error>

namespace avcore {

namespace {

namespace Flags = platform::FileEventFlags;
using Clock = std::chrono::steady_clock;

// How often the kernel's queue is read while a batch gathers: often enough that a fast writer cannot
// overflow it, seldom enough that each read takes many events.
constexpr std::chrono::milliseconds queueDrainInterval{10};

// A regular file by lstat; an item lstat cannot see (removed or renamed away) is a file unless inotify
// said it was a folder.
bool isFileItem(const platform::FileEvent& event) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(event.path, error);
    if (status.type() == std::filesystem::file_type::none ||
        status.type() == std::filesystem::file_type::not_found)
        return (event.flags & Flags::itemIsDir) == 0;
    return status.type() == std::filesystem::file_type::regular;
}

FSEventsWatcher::UnwatchedFolder::Reason reasonOf(int error) {
    using Reason = FSEventsWatcher::UnwatchedFolder::Reason;
    switch (error) {
    case ENOENT:
    case ELOOP:
        return Reason::missing; // a link that leads nowhere
    case ENOTDIR:
        return Reason::notAFolder;
    case EACCES:
    case EPERM:
        return Reason::permissionDenied;
    case ENOSPC:
        return Reason::watchLimitReached;
    default:
        return Reason::failed;
    }
}

} // namespace

// The changes gathered for the next delivery: one entry per path, in order of first arrival, flags merged.
class FSEventsWatcher::PendingChanges {
public:
    void add(platform::FileEvent&& event, Clock::time_point now) {
        if (event.path.empty()) return; // a lost-events marker names no file
        if (events_.empty()) firstArrival_ = now;
        // Folders are never delivered, so their events complete nothing.
        if ((event.flags & (Flags::writeUnderWay | Flags::itemIsDir)) == 0) complete_ = true;
        if (const auto it = index_.find(event.path); it != index_.end()) {
            events_[it->second].flags |= event.flags;
            return;
        }
        events_.push_back(std::move(event));
        index_.emplace(events_.back().path, events_.size() - 1);
    }
    bool empty() const { return events_.empty(); }
    std::deque<platform::FileEvent>& events() { return events_; }

    // When the batch goes out. A completed change (a close after writing, a rename, a removal) goes out as
    // soon as the latency since the last delivery allows: at once after a quiet spell. Changes that may
    // still be under way (a file just created or being written) wait a latency of their own, so that a
    // file written and closed quickly goes out once, after its close, rather than half-written first.
    Clock::time_point due(std::optional<Clock::time_point> lastDelivery, Clock::duration latency) const {
        const auto allowed = lastDelivery ? *lastDelivery + latency : Clock::time_point::min();
        return complete_ ? allowed : std::max(allowed, firstArrival_ + latency);
    }

    void clear() {
        index_.clear();
        events_.clear();
        complete_ = false;
    }

private:
    std::deque<platform::FileEvent> events_; // stable addresses: index_ keys view their paths
    std::unordered_map<std::string_view, std::size_t> index_;
    Clock::time_point firstArrival_;
    bool complete_ = false;
};

FSEventsWatcher::FSEventsWatcher(std::vector<std::string> paths, double latency, Options options)
    : paths_(std::move(paths))
    , latency_(latency)
    , options_(std::move(options))
    , changes_(std::make_shared<Channel<std::string>>())
    , ignoreList_(options_.ignoreList ? options_.ignoreList : std::make_shared<ChangeIgnoreList>()) {}

FSEventsWatcher::~FSEventsWatcher() {
    stop();
}

void FSEventsWatcher::start() {
    std::lock_guard lock(lifecycleMutex_);
    if (running_ || paths_.empty()) return;
    auto opened = platform::InotifyTree::open();
    if (!opened) {
        platform::Logger("com.castovane.app", "fsevents")
            .error(std::string("Cannot watch folders for changes: ") + std::strerror(opened.error()));
        std::vector<UnwatchedFolder> all;
        for (const auto& path : paths_)
            all.push_back(UnwatchedFolder{path, UnwatchedFolder::Reason::unavailable});
        publishUnwatched(std::move(all));
        return;
    }
    std::unique_ptr<platform::InotifyTree> tree = std::move(*opened);
    for (const auto& path : paths_)
        tree->watchTree(path); // a folder that is missing is waited for
    publishUnwatched(unwatchedOf(*tree));
    running_ = true;
    thread_ = std::jthread([this, tree = std::move(tree)](std::stop_token stop) { run(stop, *tree); });
}

void FSEventsWatcher::stop() {
    std::lock_guard lock(lifecycleMutex_);
    if (!running_) return;
    thread_.request_stop();
    thread_.join();
    thread_ = std::jthread();
    running_ = false;
    changes_->close();
    std::lock_guard status(unwatchedMutex_);
    unwatched_.clear();
}

bool FSEventsWatcher::isRunning() const {
    std::lock_guard lock(lifecycleMutex_);
    return running_;
}

std::vector<FSEventsWatcher::UnwatchedFolder> FSEventsWatcher::unwatchedFolders() const {
    std::lock_guard status(unwatchedMutex_);
    return unwatched_;
}

std::vector<FSEventsWatcher::UnwatchedFolder>
FSEventsWatcher::unwatchedOf(const platform::InotifyTree& tree) {
    std::vector<UnwatchedFolder> folders;
    for (const auto& root : tree.unwatchedRoots())
        folders.push_back(UnwatchedFolder{root.path, reasonOf(root.error)});
    return folders;
}

void FSEventsWatcher::publishUnwatched(std::vector<UnwatchedFolder> folders) {
    {
        std::lock_guard status(unwatchedMutex_);
        if (folders == unwatched_) return;
        unwatched_ = folders;
    }
    if (options_.onUnwatchedFoldersChange) options_.onUnwatchedFoldersChange(folders);
}

void FSEventsWatcher::ignoreNextChanges(const std::string& path, std::chrono::milliseconds window) {
    ignoreList_->add(path, window);
}

void FSEventsWatcher::run(std::stop_token stop, platform::InotifyTree& tree) {
    using Wait = platform::InotifyTree::Wait;
    const double seconds = latency_ > 0 ? std::min(latency_, 3600.0) : 0.0; // NaN and below zero: none
    const auto latency = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::stop_callback wakeOnStop(stop, [&tree] { tree.wake(); });
    PendingChanges pending;
    std::vector<platform::FileEvent> events;
    std::optional<Clock::time_point> lastDelivery;
    // When the kernel's queue was last read to its end with nothing lost: events lost later happened after
    // it.
    auto lastCompleteRead = std::chrono::system_clock::now();

    while (!stop.stop_requested() && !changes_->isCancelled()) {
        events.clear();
        const auto readStart = std::chrono::system_clock::now();
        bool drained = false;
        if (pending.empty()) {
            drained = tree.readEvents(std::chrono::milliseconds(-1), events, Wait::forEvents);
        } else {
            // While a batch gathers, events are read every drain interval rather than one wake-up each.
            const auto due = pending.due(lastDelivery, latency);
            const auto before = Clock::now();
            const auto wait = due <= before
                                  ? std::chrono::milliseconds(0)
                                  : std::min(std::chrono::ceil<std::chrono::milliseconds>(due - before),
                                             queueDrainInterval);
            drained = tree.readEvents(wait, events, Wait::forTimeOut);
        }
        if (!recoverLostEvents(tree, events, lastCompleteRead) && drained) lastCompleteRead = readStart;
        publishUnwatched(unwatchedOf(tree));
        auto now = Clock::now();
        for (auto& event : events)
            pending.add(std::move(event), now);

        if (!pending.empty() && now >= pending.due(lastDelivery, latency)) {
            events.clear();
            deliver(pending, tree, events);
            recoverLostEvents(tree, events, lastCompleteRead);
            lastDelivery = now;
            now = Clock::now();
            for (auto& event : events)
                pending.add(std::move(event), now); // arrived meanwhile: next batch
        }
    }
}

bool FSEventsWatcher::recoverLostEvents(platform::InotifyTree& tree, std::vector<platform::FileEvent>& events,
                                        std::chrono::system_clock::time_point lastCompleteRead) {
    const bool lost = std::any_of(events.begin(), events.end(), [](const platform::FileEvent& event) {
        return (event.flags & Flags::mustScanSubDirs) != 0;
    });
    // The file system's clock is coarse: a second's margin.
    if (lost) tree.rescan(lastCompleteRead - std::chrono::seconds(1), events);
    return lost;
}

void FSEventsWatcher::deliver(PendingChanges& pending, platform::InotifyTree& tree,
                              std::vector<platform::FileEvent>& backlog) {
    constexpr std::uint32_t changeFlags = Flags::itemCreated | Flags::itemRenamed | Flags::itemModified;
    const auto now = Clock::now();
    std::size_t looked = 0;
    for (const auto& event : pending.events()) {
        // Checking many paths takes a while: keep the kernel's queue drained meanwhile.
        if (++looked % 1024 == 0) tree.readEvents(std::chrono::milliseconds(0), backlog);
        const bool changed = (event.flags & changeFlags) != 0;
        const bool wanted = options_.deliverAnyChangeOf && options_.deliverAnyChangeOf(event.path);
        if (!changed && !(wanted && (event.flags & Flags::itemRemoved) != 0)) continue;
        if (ignoreList_->contains(event.path, now) || (!wanted && !isFileItem(event))) continue;
        if (!changes_->send(event.path)) break;
    }
    pending.clear();
}

} // namespace avcore
