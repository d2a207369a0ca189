/*
 * Keeps an inotify watch on each reachable folder of the watched trees and turns the kernel's
 * records into FileEvents. byPath_ maps a path to its descriptor and byDescriptor_ maps the
 * descriptor back to that entry, so the two must change together. A second inotify queue watches
 * anchors, folders above the roots, which tell when a lost root may be back or a path no longer
 * leads to its root. readEvents decodes both queues first and then lets checkRoots compare the
 * roots with byPath_ and revive missing ones. No lock is taken here, so calls that touch the maps
 * must not overlap.
 */
#include "AVCore/Platform/Inotify.hpp"

#include "AVCore/Platform/DirectoryReader.hpp"
#include "AVCore/Platform/SystemLog.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace avcore::platform {

namespace {

// IN_ONLYDIR makes adding a watch fail with ENOTDIR on anything but a folder, and IN_EXCL_UNLINK
// silences files that were deleted but are still held open.
constexpr std::uint32_t watchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                    IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK |
                                    IN_ONLYDIR;
// Where a missing root may come back: entries created or moved in (or made readable) in the folder above
// it, and that folder's own removal or move.
constexpr std::uint32_t anchorMask =
    IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// Attempts to get a missing root back in one go, should its path keep changing meanwhile.
constexpr int maxReviveAttempts = 8;
// The kernel refuses a read whose buffer cannot take the next record. A record needs at most 272
// bytes (16 of header, 256 of name), so one read has room for at least 963.
constexpr std::size_t bufferSize = 256 * 1024;
// Reads per readEvents call, so a writer faster than the reader cannot keep it from returning.
constexpr int maxReadsPerCall = 4;

const Logger& logger() {
    static const Logger log("com.castovane.app", "fsevents");
    return log;
}

std::string secondsText(std::chrono::steady_clock::duration duration) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(duration).count()) + " s";
}

} // namespace

// Appends to out without clearing it, and leaves out a record that is cut off at the end. A record
// for "a.txt" padded to 16 bytes has len 16, so the next one starts 16 + 16 = 32 bytes further on.
void splitInotifyRecords(ByteView buffer, std::vector<InotifyRecord>& out) {
    const std::size_t length = buffer.size();
    std::size_t offset = 0;
    while (length - offset >= sizeof(inotify_event)) {
        inotify_event header{};
        // Copied out because a plain byte buffer promises no alignment for inotify_event.
        std::memcpy(&header, buffer.data() + offset, sizeof header);
        const std::size_t nameOffset = offset + sizeof header;
        // Compared with what remains rather than by adding to the offset: the loop condition keeps
        // nameOffset within length, so the subtraction cannot wrap.
        if (header.len > length - nameOffset) break;
        std::string_view name(reinterpret_cast<const char*>(buffer.data() + nameOffset), header.len);
        name = name.substr(0, name.find('\0')); // the name is padded with NULs
        offset = nameOffset + header.len;
        // Joined to the folder's path, such a name would lead to something other than an entry of
        // that folder. An empty name passes, as it stands for the folder itself.
        if (name.find('/') != std::string_view::npos || name == "." || name == "..") continue;
        out.push_back(InotifyRecord{header.wd, header.mask, header.cookie, name});
    }
}

// The first call is allowed. A refused call leaves last alone, so steady calling still lets a
// message through once each interval has passed.
bool InotifyTree::LogLimiter::allows() {
    const auto now = std::chrono::steady_clock::now();
    if (last && now - *last < interval) return false;
    last = now;
    return true;
}

// Opens the tree queue, the anchor queue and the wake counter, all non-blocking so that readEvents
// can read until nothing is left. If one fails, those opened before it are closed.
ErrnoOr<std::unique_ptr<InotifyTree>> InotifyTree::open() {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return ErrnoOr<std::unique_ptr<InotifyTree>>::failure(errno);
    const int anchorFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (anchorFd < 0) {
        // Saved first, since close may overwrite errno.
        const int error = errno;
        ::close(fd);
        return ErrnoOr<std::unique_ptr<InotifyTree>>::failure(error);
    }
    const int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) {
        const int error = errno;
        ::close(fd);
        ::close(anchorFd);
        return ErrnoOr<std::unique_ptr<InotifyTree>>::failure(error);
    }
    std::unique_ptr<InotifyTree> tree(new InotifyTree(fd, anchorFd, wakeFd));
    tree->buffer_ = std::make_unique<char[]>(bufferSize);
    return tree;
}

// Closing an inotify descriptor also frees its watches, so none has to be removed singly.
InotifyTree::~InotifyTree() {
    ::close(fd_);
    ::close(anchorFd_);
    ::close(wakeFd_);
}

// Registers the folder even when it cannot be watched yet, so that later revivals keep trying; the
// result tells whether it is watched now. Roots and byPath_ keys are compared as strings, hence
// the single spelling: "/data//logs/" becomes "/data/logs". Asking for the same folder again
// reuses its entry.
bool InotifyTree::watchTree(const std::filesystem::path& root) {
    std::string folder = root.lexically_normal().string();
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    auto known = std::find_if(roots_.begin(), roots_.end(), [&](const Root& r) { return r.path == folder; });
    if (known == roots_.end()) {
        Root added;
        added.path = folder;
        known = roots_.insert(roots_.end(), std::move(added));
    }
    // Without flags and an event list addTree stays silent, so files already there at the start
    // are not reported as changes.
    if (addTree(folder, true, 0, nullptr)) {
        known->watched = true;
        known->error = 0;
        reviveRoots(nullptr); // watches the folders above it
        return true;
    }
    known->watched = false;
    setRootError(*known, lastTopError_);
    reviveRoots(nullptr); // waits for it; what it holds should it appear meanwhile is no change
    // Read again because reviveRoots may just have succeeded. It adds no roots, so the iterator is
    // still valid.
    return known->watched;
}

std::vector<UnwatchedRoot> InotifyTree::unwatchedRoots() const {
    std::vector<UnwatchedRoot> unwatched;
    for (const auto& root : roots_)
        if (!root.watched) unwatched.push_back(UnwatchedRoot{root.path, root.error});
    return unwatched;
}

bool InotifyTree::isRoot(const std::string& folder) const {
    return std::any_of(roots_.begin(), roots_.end(), [&](const Root& root) { return root.path == folder; });
}

// Logs only when the error differs from the last one, so repeated attempts do not repeat the
// message.
void InotifyTree::setRootError(Root& root, int error) {
    // A root that is missing is waited for without a word; one that is there but cannot be watched is news.
    if (error != root.error && error != ENOENT)
        logger().error("The folder " + root.path + " cannot be watched for changes: " + std::strerror(error));
    root.error = error;
}

// Takes byPath_ as the truth and root.watched as the state last seen; a difference is a loss or a
// return. A root dropped and added again before this runs therefore counts as neither.
void InotifyTree::checkRoots(std::vector<FileEvent>* out) {
    for (auto& root : roots_) {
        const bool watched = byPath_.count(root.path) != 0;
        if (watched == root.watched) continue;
        root.watched = watched;
        if (watched) {
            // Watched again by way of a watched folder above it; the folder that waited for it is let go.
            root.error = 0;
            root.lostAt.reset();
            logger().log(LogLevel::notice, "The watched folder " + root.path + " is watched again");
            reviveDue_ = true;
            continue;
        }
        root.error = ENOENT;
        root.lostAt = std::chrono::steady_clock::now();
        logger().error("The watched folder " + root.path +
                       " was removed or moved away: changes in it are not seen until it is back");
        reviveDue_ = true;
    }
    // Nothing is retried on a timer: without a raised flag a missing root costs just its lookup
    // above.
    if (std::exchange(reviveDue_, false)) reviveRoots(out);
}

// Tries each missing root, anchoring it to a folder above when that fails, then anchors the
// folders above the watched roots. Every anchor still needed is put in wanted, and the sweep at
// the end drops the rest.
void InotifyTree::reviveRoots(std::vector<FileEvent>* out) {
    std::set<std::string> wanted;
    for (auto& root : roots_) {
        if (root.watched) continue;
        std::string anchored;
        for (int attempt = 0; attempt < maxReviveAttempts; ++attempt) {
            if (addTree(root.path, true, FileEventFlags::itemCreated, out)) {
                root.watched = true;
                root.error = 0;
                std::string message = "The watched folder " + root.path + " is watched again";
                if (root.lostAt)
                    message +=
                        " after a gap of " + secondsText(std::chrono::steady_clock::now() - *root.lostAt);
                logger().log(LogLevel::notice, message + "; the files in it are looked at now");
                root.lostAt.reset();
                break;
            }
            setRootError(root, lastTopError_);
            // Watch the folder above it, then try once more: it may have appeared before that watch was set.
            std::string anchor = anchorAbove(root.path);
            // The same anchor twice means nothing has appeared in between. With /a/b/c missing,
            // the first pass may anchor at /a; if /a/b then appears, the second anchors at /a/b,
            // and the third finds /a/b again and stops.
            if (anchor == anchored) break;
            anchored = std::move(anchor);
        }
        if (!root.watched && !anchored.empty()) wanted.insert(std::move(anchored));
    }
    // The folders above each watched root: should one of them be renamed, the root's path leads nowhere.
    for (const auto& root : roots_) {
        if (!root.watched) continue;
        std::filesystem::path current(root.path);
        // For the root /srv/data/in this anchors /srv/data and /srv. A folder that cannot be
        // watched is passed over, and those above it are still tried.
        while (current.has_relative_path()) {
            current = current.parent_path();
            if (!current.has_relative_path()) break; // "/" is never renamed
            std::string folder = current.string();
            if (anchors_.count(folder) == 0) {
                const int wd = ::inotify_add_watch(anchorFd_, folder.c_str(), anchorMask);
                if (wd < 0) continue;
                anchors_.emplace(folder, wd);
            }
            wanted.insert(std::move(folder));
        }
    }
    // The following position is taken before dropAnchor erases the current one.
    for (auto it = anchors_.begin(); it != anchors_.end();) {
        const auto next = std::next(it);
        if (wanted.count(it->first) == 0) dropAnchor(it);
        it = next;
    }
}

// Returns the nearest folder above path that has or accepts a watch: for /a/b/c it tries /a/b, /a
// and then "/". The result is empty when none accepts one.
std::string InotifyTree::anchorAbove(const std::string& path) {
    std::filesystem::path current(path);
    while (current.has_relative_path()) {
        current = current.parent_path();
        std::string folder = current.string();
        if (anchors_.count(folder) != 0) return folder;
        const int wd = ::inotify_add_watch(anchorFd_, folder.c_str(), anchorMask);
        if (wd >= 0) {
            anchors_.emplace(folder, wd);
            return folder;
        }
    }
    return {};
}

void InotifyTree::dropAnchor(std::map<std::string, int>::iterator anchor) {
    const int wd = anchor->second;
    // Erased before the search below, which would otherwise find this very entry and keep the
    // watch for ever.
    anchors_.erase(anchor);
    // Two ways to one folder share a watch: it stays while one of them is wanted.
    const bool shared =
        std::any_of(anchors_.begin(), anchors_.end(), [&](const auto& entry) { return entry.second == wd; });
    if (!shared) ::inotify_rm_watch(anchorFd_, wd);
}

// Yields no FileEvents: it drops roots whose path is broken and raises reviveDue_, leaving the
// rest to checkRoots. It shares records_ with decode, so the two cannot be interleaved.
void InotifyTree::decodeAnchors(ByteView data) {
    records_.clear();
    splitInotifyRecords(data, records_);
    for (const auto& record : records_) {
        // A lost record may have announced a missing root, so all of them are tried again.
        if (record.mask & IN_Q_OVERFLOW) {
            reviveDue_ = true;
            continue;
        }
        if (record.mask & (IN_IGNORED | IN_MOVE_SELF)) {
            // The folder is gone or moved: its path no longer leads to it, nor to the roots below it, whose
            // watches now report paths that do not exist.
            for (auto it = anchors_.begin(); it != anchors_.end();) {
                // Several paths may share this descriptor, so the search goes on after a match. A
                // watch follows the folder and not its path, which is why a moved anchor has to be
                // let go.
                const auto next = std::next(it);
                if (it->second == record.watch) {
                    const std::string below = childPath(it->first, "");
                    for (const auto& root : roots_)
                        if (root.watched && root.path.starts_with(below)) dropTree(root.path);
                    if (record.mask & IN_IGNORED)
                        anchors_.erase(it); // the kernel dropped the watch already
                    else
                        dropAnchor(it);
                }
                it = next;
            }
            reviveDue_ = true;
            continue;
        }
        if (record.name.empty()) continue; // the folder's own deletion: IN_IGNORED follows
        // Only an entry on the way to a missing root matters.
        for (const auto& [folder, wd] : anchors_) {
            if (wd != record.watch) continue;
            // With /srv/data/in missing and /srv as its anchor, a new entry "data" lies on the way
            // and calls for a revival; "tmp" does not.
            const std::string entry = childPath(folder, record.name);
            for (const auto& root : roots_)
                if (!root.watched && (root.path == entry || root.path.starts_with(childPath(entry, ""))))
                    reviveDue_ = true;
        }
    }
}

// Makes up for lost events by listing the watched folders again. Files changed since the given
// time are reported as modified, and unknown folders are added with their files reported as
// created. Only what is still there can be listed, so deleted files are not reported.
void InotifyTree::rescan(std::chrono::system_clock::time_point since, std::vector<FileEvent>& out) {
    namespace F = FileEventFlags;
    const auto sinceNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(since.time_since_epoch()).count();
    // The paths are copied because addTree and dropTree change byPath_ during the walk.
    std::vector<std::string> folders;
    folders.reserve(byPath_.size());
    for (const auto& entry : byPath_)
        folders.push_back(entry.first);
    for (const auto& folder : folders) {
        const bool root = isRoot(folder);
        using Last = DirectoryReader::LastComponent;
        auto listing = DirectoryReader::open(folder, root ? Last::follow : Last::noFollow);
        if (!listing) {
            // Gone meanwhile. Its removal drops the watch, unless that event was lost too.
            if (listing.error() == ENOENT || listing.error() == ENOTDIR) dropTree(folder);
            continue;
        }
        while (const auto item = listing->next()) {
            if (item->type == EntryType::directory) {
                std::string path = childPath(folder, item->name);
                // A folder already known has its own turn in the list. A new one is not in that
                // copy, but addTree lists it on the spot.
                if (byPath_.count(path) == 0) addTree(path, false, F::itemCreated, &out);
                continue;
            }
            if (item->type != EntryType::regularFile) continue;
            const auto info = listing->statEntry(item->name);
            if (!info || !info->isRegularFile()) continue;
            // A change at exactly the given time counts, so a file on the boundary is reported
            // rather than missed.
            if (info->version.changeTime >= sinceNs)
                out.push_back(FileEvent{childPath(folder, item->name), F::itemModified});
        }
    }
    // Events of the folders above missing roots may have been lost as well.
    reviveDue_ = true;
    checkRoots(&out);
}

// Walks the tree with a stack of its own instead of recursion. The result speaks only for the top
// folder: subfolders may have failed even when it is true. lastTopError_ has a meaning for the
// caller only after false.
bool InotifyTree::addTree(const std::string& folder, bool root, std::uint32_t reportFlags,
                          std::vector<FileEvent>* out) {
    std::vector<std::string> pending{folder};
    bool first = true;
    bool topWatched = false;
    std::size_t overLimit = 0;
    while (!pending.empty()) {
        const std::string current = std::move(pending.back());
        pending.pop_back();
        const bool top = std::exchange(first, false);
        const bool follow = top && root;

        // Only a root itself may be a symbolic link. Following links further down could lead out
        // of the tree or round in circles.
        const int wd = ::inotify_add_watch(fd_, current.c_str(), watchMask | (follow ? 0 : IN_DONT_FOLLOW));
        if (wd < 0) {
            // ENOENT, ENOTDIR, EACCES: the folder went away or cannot be watched; only the limit is news.
            if (top) lastTopError_ = errno;
            if (errno == ENOSPC) ++overLimit;
            continue;
        }
        // inotify hands back the existing descriptor for a folder it already watches. The path
        // recorded first stays, and the subtree is not walked again.
        if (byDescriptor_.count(wd) != 0) {
            // Already watched, by this path or another way to the same folder.
            topWatched = topWatched || top;
            continue;
        }
        if (byPath_.count(current) != 0) dropTree(current); // a folder that was replaced unseen
        const auto entry = byPath_.emplace(current, wd).first;
        // Holds an iterator into byPath_, valid until that entry is erased.
        byDescriptor_.emplace(wd, entry);
        topWatched = topWatched || top;

        using Last = DirectoryReader::LastComponent;
        // Listed after the watch is set: what appears before the listing is found by it, and what
        // appears later raises an event. In the other order an entry made in between would be
        // missed. An entry may show up both ways, so callers can see it twice.
        auto listing = DirectoryReader::open(current, follow ? Last::follow : Last::noFollow);
        if (!listing) continue;
        while (const auto item = listing->next()) {
            if (item->type == EntryType::directory) {
                pending.push_back(childPath(current, item->name));
            } else if (reportFlags != 0 && out) {
                out->push_back(FileEvent{childPath(current, item->name), reportFlags});
            }
        }
    }
    // Counted over the whole walk so that a large tree gives one message, not one for each folder.
    if (overLimit > 0 && limitLog_.allows()) {
        logger().error("The limit of file-system watches is reached: " + std::to_string(overLimit) +
                       " folder(s) at or below " + folder +
                       " are not watched (fs.inotify.max_user_watches); watching goes on without them");
    }
    return topWatched;
}

// Both maps lose their entry here. The descriptor's goes first because it holds the iterator that
// the second erase makes invalid. After a removal in the kernel an IN_IGNORED record still
// arrives, which decode skips as unknown.
void InotifyTree::dropWatch(PathMap::iterator entry, bool removeFromKernel) {
    const int wd = entry->second;
    if (removeFromKernel) ::inotify_rm_watch(fd_, wd); // EINVAL when the kernel already dropped it
    byDescriptor_.erase(wd);
    byPath_.erase(entry);
}

void InotifyTree::dropTree(const std::string& folder) {
    if (const auto it = byPath_.find(folder); it != byPath_.end()) dropWatch(it, true);
    const std::string prefix = childPath(folder, "");
    // Sorted keys put all paths below the folder side by side. The search starts at the prefix
    // because a neighbour such as /a/b-old sorts between /a/b and /a/b/c and must be spared.
    for (auto it = byPath_.lower_bound(prefix); it != byPath_.end() && it->first.starts_with(prefix);) {
        const auto next = std::next(it);
        dropWatch(it, true);
        it = next;
    }
}

// A timeout of zero does not wait and a negative one waits without end. True means the tree queue
// was read empty; false means that more may be waiting or that reading failed. The anchor queue
// does not affect the result.
bool InotifyTree::readEvents(std::chrono::milliseconds timeout, std::vector<FileEvent>& out, Wait wait) {
    if (timeout.count() != 0) {
        // The wake counter comes first because the other wait mode polls just one entry, so that
        // new events do not end the wait.
        pollfd fds[3] = {{wakeFd_, POLLIN, 0}, {fd_, POLLIN, 0}, {anchorFd_, POLLIN, 0}};
        // Capped at 2^30 ms, about 12 days, to fit poll's int.
        const int ms =
            timeout.count() < 0 ? -1 : static_cast<int>(std::min<std::int64_t>(timeout.count(), 1 << 30));
        if (::poll(fds, wait == Wait::forEvents ? 3 : 1, ms) > 0 && (fds[0].revents & POLLIN)) {
            // Reading sets the counter back to zero, so several wakes merge into one; left unread,
            // it would end every later wait at once.
            std::uint64_t count = 0;
            [[maybe_unused]] const auto ignored = ::read(wakeFd_, &count, sizeof count);
        }
    }
    bool drained = false;
    for (int i = 0; i < maxReadsPerCall; ++i) {
        const auto n = ::read(fd_, buffer_.get(), bufferSize);
        if (n <= 0) {
            drained = n < 0 && errno == EAGAIN;
            break;
        }
        decode(ByteView(reinterpret_cast<const std::uint8_t*>(buffer_.get()), static_cast<std::size_t>(n)),
               out);
    }
    for (int i = 0; i < maxReadsPerCall; ++i) {
        // The buffer can be reused because decode is done with the tree's records.
        const auto n = ::read(anchorFd_, buffer_.get(), bufferSize);
        if (n <= 0) break;
        decodeAnchors(
            ByteView(reinterpret_cast<const std::uint8_t*>(buffer_.get()), static_cast<std::size_t>(n)));
    }
    checkRoots(&out);
    return drained;
}

// The counter remembers a wake sent before poll begins, so it is not lost. A readEvents call with
// a zero timeout leaves it pending for the next wait.
void InotifyTree::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto ignored = ::write(wakeFd_, &one, sizeof one);
}

// Applies the records in the order the kernel queued them, since each one is resolved against the
// maps as the earlier ones left them.
void InotifyTree::decode(ByteView data, std::vector<FileEvent>& out) {
    namespace F = FileEventFlags;
    records_.clear();
    splitInotifyRecords(data, records_);
    for (const auto& record : records_) {
        const std::string_view name = record.name;
        // Handled before the lookup, since an overflow record belongs to no watch. The empty path
        // tells the caller that changes were lost; no rescan starts here.
        if (record.mask & IN_Q_OVERFLOW) {
            if (overflowLog_.allows())
                logger().error(
                    "The file-system event queue overflowed: some changes were not seen; the watched "
                    "folders are looked at again");
            out.push_back(FileEvent{"", F::mustScanSubDirs});
            continue;
        }
        const auto known = byDescriptor_.find(record.watch);
        if (known == byDescriptor_.end()) continue; // a watch already dropped
        const auto entry = known->second;
        if (record.mask & IN_IGNORED) {
            dropWatch(entry, false);
            continue;
        }
        if (record.mask & IN_MOVE_SELF) {
            // Only a root gets here: other folders were dropped with their parent's moved-from event.
            const std::string folder = entry->first;
            // Given a copy of the path, as dropTree erases the entry that holds the original.
            dropTree(folder);
            continue;
        }
        if (name.empty()) continue; // the folder's own deletion: IN_IGNORED follows

        std::string path = childPath(entry->first, name);
        const bool isDir = (record.mask & IN_ISDIR) != 0;
        const std::uint32_t dirFlag = isDir ? F::itemIsDir : 0;
        if (record.mask & IN_CREATE) {
            out.push_back(FileEvent{path, F::itemCreated | (isDir ? F::itemIsDir : F::writeUnderWay)});
            // Files made in the new folder before its watch existed raised no event, so addTree
            // reports those it finds.
            if (isDir) addTree(path, false, F::itemCreated | F::writeUnderWay, &out);
        } else if (record.mask & IN_MOVED_TO) {
            out.push_back(FileEvent{path, F::itemRenamed | dirFlag});
            // The contents of a moved folder raise no events of their own, so they are reported
            // here. The two halves of a move are not paired: each gives its own itemRenamed event.
            if (isDir) addTree(path, false, F::itemRenamed, &out);
        } else if (record.mask & IN_MOVED_FROM) {
            // The watches would follow the folder and go on reporting under its old path. For a
            // move within the tree this record comes before the moved-to one; with the old watches
            // still in place, addTree would take the folder for known and skip it.
            if (isDir) dropTree(path);
            out.push_back(FileEvent{std::move(path), F::itemRenamed | dirFlag});
        } else if (record.mask & IN_DELETE) {
            if (isDir) dropTree(path);
            out.push_back(FileEvent{std::move(path), F::itemRemoved | dirFlag});
        } else if (record.mask & IN_MODIFY) {
            // Marked as under way because the writer still has the file open; closing it brings
            // IN_CLOSE_WRITE, reported without that mark.
            out.push_back(FileEvent{std::move(path), F::itemModified | F::writeUnderWay});
        } else if (record.mask & IN_CLOSE_WRITE) {
            out.push_back(FileEvent{std::move(path), F::itemModified});
        }
    }
}

} // namespace avcore::platform
