// File-system events over whole folder trees, in place of FSEvents: inotify watches on every folder below
// the watched roots, new folders watched as they appear (their files reported, since files can land before
// the watch is in place), moved-away and deleted folders dropped. Events carry the FSEvents item flags.
#pragma once

#include "AVCore/Platform/RegularFile.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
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

// One inotify instance over a set of folder trees. Used by one thread, except wake(), which any thread may
// call. Queue overflows and the watch limit are logged (subsystem "com.castovane.app", category
// "fsevents"); watching carries on with what could be watched.
class InotifyTree {
public:
    // A new instance, or the errno with which the system refused one.
    static ErrnoOr<std::unique_ptr<InotifyTree>> open();

    InotifyTree(const InotifyTree&) = delete;
    InotifyTree& operator=(const InotifyTree&) = delete;
    ~InotifyTree();

    // Watches root (followed when it is a symbolic link) and every folder below it (links not followed).
    // Returns false when root itself could not be watched (missing, not a folder, no permission, limit).
    bool watchTree(const std::filesystem::path& root);

    enum class Wait {
        forEvents, // until an event is queued, a wake() or the time-out
        forTimeOut // until the time-out or a wake(): events gather meanwhile (and identical ones merge)
    };

    // Waits up to timeout (negative: without limit) as wait says, then appends the events that are queued.
    // True when the queue was read to its end (a flood may leave more than one call reads).
    bool readEvents(std::chrono::milliseconds timeout, std::vector<FileEvent>& out,
                    Wait wait = Wait::forEvents);

    // After events were lost (a mustScanSubDirs event), looks again at every watched folder: folders that
    // appeared unseen are watched and their files reported as created; each regular file whose status
    // changed at or after since (the file system's own clock) is reported as modified. Reads no events.
    void rescan(std::chrono::system_clock::time_point since, std::vector<FileEvent>& out);

    // Makes a waiting readEvents return. Safe from any thread.
    void wake();

    // Number of folders watched.
    std::size_t watchCount() const { return byDescriptor_.size(); }
    bool isWatched(const std::string& folder) const { return byPath_.count(folder) != 0; }

private:
    InotifyTree(int inotifyFd, int wakeFd)
        : fd_(inotifyFd)
        , wakeFd_(wakeFd) {}

    using PathMap = std::map<std::string, int>; // folder -> watch descriptor

    // Watches folder and everything below; with reportFlags set, reports each non-folder entry found.
    bool addTree(const std::string& folder, bool root, std::uint32_t reportFlags,
                 std::vector<FileEvent>* out);
    void dropTree(const std::string& folder);
    void dropWatch(PathMap::iterator entry, bool removeFromKernel);
    void decode(const char* data, std::size_t length, std::vector<FileEvent>& out);

    // One message per kind and interval, so that a tree at its limit or a flooded queue cannot flood the log.
    struct LogLimiter {
        static constexpr std::chrono::seconds interval{10};
        std::optional<std::chrono::steady_clock::time_point> last;
        bool allows();
    };

    int fd_ = -1;
    int wakeFd_ = -1;
    LogLimiter limitLog_;
    LogLimiter overflowLog_;
    PathMap byPath_;                 // ordered, so a folder's subtree is one range
    std::vector<std::string> roots_; // as watched: the only folders whose symbolic link is followed
    std::unordered_map<int, PathMap::iterator> byDescriptor_;
    std::unique_ptr<char[]> buffer_;
};

} // namespace avcore::platform
