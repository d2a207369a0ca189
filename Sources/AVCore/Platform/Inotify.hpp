// File-system events over whole folder trees, in place of FSEvents: inotify watches on every folder below
// the watched roots, new folders watched as they appear (their files reported, since files can land before
// the watch is in place), moved-away and deleted folders dropped, and a watched root that goes away watched
// again when it comes back. Events carry the FSEvents item flags.
#pragma once

#include "AVCore/Platform/RegularFile.hpp"
#include "AVCore/Util/Bytes.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace avcore::platform {

// The FSEvents item flags, with their values; inotify's events are mapped onto them.
namespace FileEventFlags {
inline constexpr std::uint32_t mustScanSubDirs = 0x00000001; // events were lost (the kernel queue overflowed)
inline constexpr std::uint32_t itemCreated = 0x00000100;
inline constexpr std::uint32_t itemRemoved = 0x00000200;
inline constexpr std::uint32_t itemRenamed = 0x00000800;
inline constexpr std::uint32_t itemModified = 0x00001000;
inline constexpr std::uint32_t itemIsFile = 0x00010000;
inline constexpr std::uint32_t itemIsDir = 0x00020000;
// Not an FSEvents flag: a file was created or written to and not yet closed, so the change may still be
// under way (its close, if it was opened for writing, comes as a later itemModified without this flag).
inline constexpr std::uint32_t writeUnderWay = 0x80000000;
} // namespace FileEventFlags

// One change: the path (a watched root joined with the names below it) and its flags. itemIsDir is set
// when inotify says the item is a folder; whether it is a file is left to the reader (by lstat, since a
// removed item can no longer be looked at).
struct FileEvent {
    std::string path;
    std::uint32_t flags = 0;
};

// One record of a buffer read from an inotify descriptor: the watch it concerns, the event mask, the cookie
// that pairs the two halves of a rename, and the entry's name in the watched folder (empty when the event
// is about the folder itself).
struct InotifyRecord {
    int watch = -1;
    std::uint32_t mask = 0;
    std::uint32_t cookie = 0;
    std::string_view name; // views the buffer; never holds a '/' or a NUL, never "." or ".."
};

// Splits a buffer read from an inotify descriptor into its records, appended to out in order. A record cut
// short by the end of the buffer ends the split; a record whose name holds a '/' or is "." or ".." is left
// out, since a path is built from the name.
void splitInotifyRecords(ByteView buffer, std::vector<InotifyRecord>& out);

// A watched root that is not watched at present, and the errno of the last attempt (ENOENT while it is
// gone, ENOTDIR when something else stands in its place, EACCES, ENOSPC at the watch limit).
struct UnwatchedRoot {
    std::string path;
    int error = 0;
    bool operator==(const UnwatchedRoot&) const = default;
};

// One inotify instance over a set of folder trees. Used by one thread, except wake(), which any thread may
// call. Queue overflows and the watch limit are logged (subsystem "com.castovane.app", category
// "fsevents"); watching carries on with what could be watched.
//
// A root that is missing, removed or moved away is waited for: the nearest folder above it that exists is
// watched (on a second instance, so its watches never mix with the trees') for entries created, moved in
// or changed in their permissions, and each such event tries the missing roots again. A root that comes
// back is watched with everything below it, and its files are reported as created. The folders above a
// watched root are watched there too, so that renaming one of them (which leaves the root's watches
// reporting paths that no longer exist) counts as the root moving away. Losing a root and getting it back
// are logged.
class InotifyTree {
public:
    // A new instance, or the errno with which the system refused one.
    static ErrnoOr<std::unique_ptr<InotifyTree>> open();

    InotifyTree(const InotifyTree&) = delete;
    InotifyTree& operator=(const InotifyTree&) = delete;
    ~InotifyTree();

    // Watches root (followed when it is a symbolic link) and every folder below it (links not followed).
    // Returns false when root itself could not be watched (missing, not a folder, no permission, limit);
    // it is then waited for as above.
    bool watchTree(const std::filesystem::path& root);

    enum class Wait {
        forEvents, // until an event is queued, a wake() or the time-out
        forTimeOut // until the time-out or a wake(): events gather meanwhile (and identical ones merge)
    };

    // Waits up to timeout (negative: without limit) as wait says, then appends the events that are queued,
    // and the files of roots that came back as created. True when the queue was read to its end (a flood
    // may leave more than one call reads).
    bool readEvents(std::chrono::milliseconds timeout, std::vector<FileEvent>& out,
                    Wait wait = Wait::forEvents);

    // After events were lost (a mustScanSubDirs event), looks again at every watched folder: folders that
    // appeared unseen are watched and their files reported as created; each regular file whose status
    // changed at or after since (the file system's own clock) is reported as modified. Reads no events.
    void rescan(std::chrono::system_clock::time_point since, std::vector<FileEvent>& out);

    // Makes a waiting readEvents return. Safe from any thread.
    void wake();

    // The roots (as given to watchTree, in that order) that are not watched at present.
    std::vector<UnwatchedRoot> unwatchedRoots() const;

    // Number of folders watched.
    std::size_t watchCount() const { return byDescriptor_.size(); }
    bool isWatched(const std::string& folder) const { return byPath_.count(folder) != 0; }

private:
    InotifyTree(int inotifyFd, int anchorFd, int wakeFd)
        : fd_(inotifyFd)
        , anchorFd_(anchorFd)
        , wakeFd_(wakeFd) {}

    using PathMap = std::map<std::string, int>; // folder -> watch descriptor

    struct Root {
        std::string path;
        bool watched = false;
        int error = 0;                                               // when not watched
        std::optional<std::chrono::steady_clock::time_point> lostAt; // when it went away while watched
    };

    // Watches folder and everything below; with reportFlags set, reports each non-folder entry found.
    bool addTree(const std::string& folder, bool root, std::uint32_t reportFlags,
                 std::vector<FileEvent>* out);
    void dropTree(const std::string& folder);
    void dropWatch(PathMap::iterator entry, bool removeFromKernel);
    void decode(ByteView data, std::vector<FileEvent>& out);
    void decodeAnchors(ByteView data);
    bool isRoot(const std::string& folder) const;
    // Notes roots lost or regained since the last look, and tries the missing ones again when due.
    void checkRoots(std::vector<FileEvent>* out);
    void reviveRoots(std::vector<FileEvent>* out); // files of a root that is back go to out, if given
    void setRootError(Root& root, int error);
    // Watches the nearest folder above path that exists and can be watched; its path, or empty.
    std::string anchorAbove(const std::string& path);
    void dropAnchor(std::map<std::string, int>::iterator anchor);

    // One message per kind and interval, so that a tree at its limit or a flooded queue cannot flood the log.
    struct LogLimiter {
        static constexpr std::chrono::seconds interval{10};
        std::optional<std::chrono::steady_clock::time_point> last;
        bool allows();
    };

    int fd_ = -1;
    int anchorFd_ = -1; // watches the folders above the roots
    int wakeFd_ = -1;
    LogLimiter limitLog_;
    LogLimiter overflowLog_;
    PathMap byPath_;          // ordered, so a folder's subtree is one range
    std::vector<Root> roots_; // as watched: the only folders whose symbolic link is followed
    std::unordered_map<int, PathMap::iterator> byDescriptor_;
    std::map<std::string, int> anchors_; // folder above a root -> watch descriptor on anchorFd_
    bool reviveDue_ = false;             // something happened where a missing root may come back
    int lastTopError_ = 0;               // errno of the last addTree whose top folder was not watched
    std::unique_ptr<char[]> buffer_;
    std::vector<InotifyRecord> records_;
};

} // namespace avcore::platform
