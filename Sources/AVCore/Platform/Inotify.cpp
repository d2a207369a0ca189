#include "AVCore/Platform/Inotify.hpp"

#include "AVCore/Platform/DirectoryReader.hpp"
#include "AVCore/Platform/SystemLog.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace avcore::platform {

namespace {

constexpr std::uint32_t watchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                    IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK |
                                    IN_ONLYDIR;
constexpr std::size_t bufferSize = 256 * 1024;
// Reads per readEvents call, so a writer faster than the reader cannot keep it from returning.
constexpr int maxReadsPerCall = 4;

const Logger& logger() {
    static const Logger log("com.castovane.app", "fsevents");
    return log;
}

} // namespace

bool InotifyTree::LogLimiter::allows() {
    const auto now = std::chrono::steady_clock::now();
    if (last && now - *last < interval) return false;
    last = now;
    return true;
}

ErrnoOr<std::unique_ptr<InotifyTree>> InotifyTree::open() {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return ErrnoOr<std::unique_ptr<InotifyTree>>::failure(errno);
    const int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) {
        const int error = errno;
        ::close(fd);
        return ErrnoOr<std::unique_ptr<InotifyTree>>::failure(error);
    }
    std::unique_ptr<InotifyTree> tree(new InotifyTree(fd, wakeFd));
    tree->buffer_ = std::make_unique<char[]>(bufferSize);
    return tree;
}

InotifyTree::~InotifyTree() {
    ::close(fd_);
    ::close(wakeFd_);
}

bool InotifyTree::watchTree(const std::filesystem::path& root) {
    std::string folder = root.lexically_normal().string();
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (std::find(roots_.begin(), roots_.end(), folder) == roots_.end()) roots_.push_back(folder);
    return addTree(folder, true, 0, nullptr);
}

void InotifyTree::rescan(std::chrono::system_clock::time_point since, std::vector<FileEvent>& out) {
    namespace F = FileEventFlags;
    const auto sinceNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(since.time_since_epoch()).count();
    std::vector<std::string> folders;
    folders.reserve(byPath_.size());
    for (const auto& entry : byPath_)
        folders.push_back(entry.first);
    for (const auto& folder : folders) {
        const bool root = std::find(roots_.begin(), roots_.end(), folder) != roots_.end();
        using Last = DirectoryReader::LastComponent;
        auto listing = DirectoryReader::open(folder, root ? Last::follow : Last::noFollow);
        if (!listing) continue; // gone meanwhile: its removal drops the watch
        while (const auto item = listing->next()) {
            if (item->type == EntryType::directory) {
                std::string path = childPath(folder, item->name);
                if (byPath_.count(path) == 0) addTree(path, false, F::itemCreated, &out);
                continue;
            }
            if (item->type != EntryType::regularFile) continue;
            const auto info = listing->statEntry(item->name);
            if (!info || !S_ISREG(info->st_mode)) continue;
            const auto changedNs = static_cast<std::int64_t>(info->st_ctim.tv_sec) * 1'000'000'000 +
                                   static_cast<std::int64_t>(info->st_ctim.tv_nsec);
            if (changedNs >= sinceNs)
                out.push_back(FileEvent{childPath(folder, item->name), F::itemModified});
        }
    }
}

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

        const int wd = ::inotify_add_watch(fd_, current.c_str(), watchMask | (follow ? 0 : IN_DONT_FOLLOW));
        if (wd < 0) {
            // ENOENT, ENOTDIR, EACCES: the folder went away or cannot be watched; only the limit is news.
            if (errno == ENOSPC) ++overLimit;
            continue;
        }
        if (byDescriptor_.count(wd) != 0) {
            // Already watched, by this path or another way to the same folder.
            topWatched = topWatched || top;
            continue;
        }
        if (byPath_.count(current) != 0) dropTree(current); // a folder that was replaced unseen
        const auto entry = byPath_.emplace(current, wd).first;
        byDescriptor_.emplace(wd, entry);
        topWatched = topWatched || top;

        using Last = DirectoryReader::LastComponent;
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
    if (overLimit > 0 && limitLog_.allows()) {
        logger().error("The limit of file-system watches is reached: " + std::to_string(overLimit) +
                       " folder(s) at or below " + folder +
                       " are not watched (fs.inotify.max_user_watches); watching goes on without them");
    }
    return topWatched;
}

void InotifyTree::dropWatch(PathMap::iterator entry, bool removeFromKernel) {
    const int wd = entry->second;
    if (removeFromKernel) ::inotify_rm_watch(fd_, wd); // EINVAL when the kernel already dropped it
    byDescriptor_.erase(wd);
    byPath_.erase(entry);
}

void InotifyTree::dropTree(const std::string& folder) {
    if (const auto it = byPath_.find(folder); it != byPath_.end()) dropWatch(it, true);
    const std::string prefix = childPath(folder, "");
    for (auto it = byPath_.lower_bound(prefix); it != byPath_.end() && it->first.starts_with(prefix);) {
        const auto next = std::next(it);
        dropWatch(it, true);
        it = next;
    }
}

bool InotifyTree::readEvents(std::chrono::milliseconds timeout, std::vector<FileEvent>& out, Wait wait) {
    if (timeout.count() != 0) {
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {fd_, POLLIN, 0}};
        const int ms =
            timeout.count() < 0 ? -1 : static_cast<int>(std::min<std::int64_t>(timeout.count(), 1 << 30));
        if (::poll(fds, wait == Wait::forEvents ? 2 : 1, ms) > 0 && (fds[0].revents & POLLIN)) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto ignored = ::read(wakeFd_, &count, sizeof count);
        }
    }
    for (int i = 0; i < maxReadsPerCall; ++i) {
        const auto n = ::read(fd_, buffer_.get(), bufferSize);
        if (n <= 0) return n < 0 && errno == EAGAIN; // EAGAIN: drained
        decode(buffer_.get(), static_cast<std::size_t>(n), out);
    }
    return false;
}

void InotifyTree::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto ignored = ::write(wakeFd_, &one, sizeof one);
}

void InotifyTree::decode(const char* data, std::size_t length, std::vector<FileEvent>& out) {
    namespace F = FileEventFlags;
    std::size_t offset = 0;
    while (length - offset >= sizeof(inotify_event)) {
        inotify_event header{};
        std::memcpy(&header, data + offset, sizeof header);
        const std::size_t nameOffset = offset + sizeof header;
        if (header.len > length - nameOffset) break;
        const std::string_view name(data + nameOffset, ::strnlen(data + nameOffset, header.len));
        offset = nameOffset + header.len;

        if (header.mask & IN_Q_OVERFLOW) {
            if (overflowLog_.allows())
                logger().error(
                    "The file-system event queue overflowed: some changes were not seen; the watched "
                    "folders are looked at again");
            out.push_back(FileEvent{"", F::mustScanSubDirs});
            continue;
        }
        const auto known = byDescriptor_.find(header.wd);
        if (known == byDescriptor_.end()) continue; // a watch already dropped
        const auto entry = known->second;
        if (header.mask & IN_IGNORED) {
            dropWatch(entry, false);
            continue;
        }
        if (header.mask & IN_MOVE_SELF) {
            // Only a root gets here: other folders were dropped with their parent's moved-from event.
            const std::string folder = entry->first;
            dropTree(folder);
            continue;
        }
        if (name.empty()) continue; // the folder's own deletion: IN_IGNORED follows

        std::string path = childPath(entry->first, name);
        const bool isDir = (header.mask & IN_ISDIR) != 0;
        const std::uint32_t dirFlag = isDir ? F::itemIsDir : 0;
        if (header.mask & IN_CREATE) {
            out.push_back(FileEvent{path, F::itemCreated | (isDir ? F::itemIsDir : F::writeUnderWay)});
            if (isDir) addTree(path, false, F::itemCreated | F::writeUnderWay, &out);
        } else if (header.mask & IN_MOVED_TO) {
            out.push_back(FileEvent{path, F::itemRenamed | dirFlag});
            if (isDir) addTree(path, false, F::itemRenamed, &out);
        } else if (header.mask & IN_MOVED_FROM) {
            if (isDir) dropTree(path);
            out.push_back(FileEvent{std::move(path), F::itemRenamed | dirFlag});
        } else if (header.mask & IN_DELETE) {
            if (isDir) dropTree(path);
            out.push_back(FileEvent{std::move(path), F::itemRemoved | dirFlag});
        } else if (header.mask & IN_MODIFY) {
            out.push_back(FileEvent{std::move(path), F::itemModified | F::writeUnderWay});
        } else if (header.mask & IN_CLOSE_WRITE) {
            out.push_back(FileEvent{std::move(path), F::itemModified});
        }
    }
}

} // namespace avcore::platform
