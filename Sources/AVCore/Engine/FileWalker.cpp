#include "AVCore/Engine/FileWalker.hpp"

#include "AVCore/Platform/FileSystemType.hpp"

#include <algorithm>
#include <climits>
#include <system_error>

namespace avcore {

namespace {

using platform::childPath;
using platform::EntryType;

EntryType typeOfStatus(std::filesystem::file_type type) {
    switch (type) {
    case std::filesystem::file_type::regular:
        return EntryType::regularFile;
    case std::filesystem::file_type::directory:
        return EntryType::directory;
    case std::filesystem::file_type::symlink:
        return EntryType::symbolicLink;
    case std::filesystem::file_type::unknown:
        return EntryType::unknown;
    default:
        return EntryType::other;
    }
}

// The root's path as the prefix of its entries' paths: trailing slashes removed, but "/" kept.
std::string folderPrefix(const std::filesystem::path& root) {
    std::string path = root.native();
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Whether entries can be named below a folder with this path: "/", a one-letter name and the
// terminating zero must still fit the system's path length.
bool leavesRoomBelow(const std::string& path) {
    return path.size() + 3 <= static_cast<std::size_t>(PATH_MAX);
}

// The root's path without "." parts, repeated or trailing slashes; none when it names ".." or is empty,
// since ".." after a link is not what it looks like.
std::optional<std::filesystem::path> plainRoot(const std::filesystem::path& root) {
    if (root.empty()) return std::nullopt;
    for (const auto& part : root)
        if (part == "..") return std::nullopt;
    auto normal = root.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    return normal;
}

// Whether a folder holds kernel state rather than files. devtmpfs is told from tmpfs by its device; its
// devices are read once, when first needed.
bool isPseudoFolder(const platform::DirectoryReader& reader, const platform::FileStatus& info,
                    std::optional<std::vector<std::uint64_t>>& devtmpfs) {
    const auto type = platform::fileSystemType(reader.descriptor());
    if (!type) return false;
    if (platform::isPseudoFileSystemType(*type)) return true;
    if (!platform::isTmpfsType(*type)) return false;
    if (!devtmpfs) devtmpfs = platform::devtmpfsDevices();
    return std::find(devtmpfs->begin(), devtmpfs->end(), info.version.device) != devtmpfs->end();
}

// Whether walking outer lists everything walking inner lists, under the same paths. Both are plain.
bool walkCovers(const std::filesystem::path& outer, const std::filesystem::path& inner,
                std::optional<std::vector<std::uint64_t>>& devtmpfs) {
    auto outerPart = outer.begin();
    auto innerPart = inner.begin();
    for (; outerPart != outer.end(); ++outerPart, ++innerPart) {
        if (innerPart == inner.end() || *outerPart != *innerPart) return false;
    }
    if (innerPart == inner.end()) return true; // the same root
    // The outer walk must enter its folder at all.
    const auto reader = platform::DirectoryReader::open(outer);
    if (!reader) return false;
    const auto info = reader->status();
    if (!info || isPseudoFolder(*reader, *info, devtmpfs)) return false;
    // Every step from outer down to inner must be one the walk takes: a visible name that is a folder
    // (or, last, a file) on the same file system, not a link. Another file system mounted on the way may
    // be one the walk does not enter.
    std::filesystem::path below = outer;
    for (; innerPart != inner.end(); ++innerPart) {
        if (innerPart->native().starts_with('.')) return false;
        below /= *innerPart;
        const auto step = platform::statusOfPath(below, false);
        if (!step || step->version.device != info->version.device) return false;
        const bool last = std::next(innerPart) == inner.end();
        if (!step->isDirectory() && !(last && step->isRegularFile())) return false;
    }
    return true;
}

} // namespace

std::vector<std::filesystem::path> FileWalker::withoutNestedRoots(std::vector<std::filesystem::path> roots) {
    std::vector<std::optional<std::filesystem::path>> plain;
    plain.reserve(roots.size());
    for (const auto& root : roots)
        plain.push_back(plainRoot(root));
    std::optional<std::vector<std::uint64_t>> devtmpfs;
    std::vector<std::filesystem::path> kept;
    for (std::size_t index = 0; index < roots.size(); ++index) {
        bool covered = false;
        for (std::size_t other = 0; other < roots.size() && !covered && plain[index]; ++other) {
            if (other == index || !plain[other]) continue;
            if (*plain[other] == *plain[index])
                covered = other < index; // the first of equal roots stays
            else
                covered = walkCovers(*plain[other], *plain[index], devtmpfs);
        }
        if (!covered) kept.push_back(std::move(roots[index]));
    }
    return kept;
}

std::optional<FileWalker::Entry> FileWalker::Iterator::next() {
    for (;;) {
        if (stop_.stop_requested()) {
            folders_.clear();
            open_ = 0;
            rootIndex_ = roots_.size();
            lastName_.clear();
            return std::nullopt;
        }
        if (folders_.empty()) {
            if (rootIndex_ >= roots_.size()) return std::nullopt;
            if (auto root = openNextRoot()) return root;
            continue;
        }
        Folder& folder = folders_.back();
        std::string_view name;
        EntryType type;
        if (!folder.setAside) {
            const auto entry = folder.reader->next();
            if (!entry) {
                pop(); // exhausted or unreadable from here on: back to the parent
                continue;
            }
            name = entry->name;
            type = entry->type;
        } else {
            if (folder.nextListed >= folder.listed.size()) {
                pop();
                continue;
            }
            const Listed& listed = folder.listed[folder.nextListed++];
            name = listed.name;
            type = listed.type;
        }
        if (name.front() == '.') continue;
        if (type != EntryType::directory) {
            lastName_.assign(name);
            return Entry{childPath(folder.path, name), type, NotEntered::no};
        }
        if (auto notEntered = enter(std::string(name))) {
            lastName_.clear();
            return notEntered;
        }
    }
}

std::optional<FileWalker::Entry> FileWalker::Iterator::enter(const std::string& name) {
    std::string path = childPath(folders_.back().path, name);
    if (!leavesRoomBelow(path)) return Entry{std::move(path), EntryType::directory, NotEntered::pathTooLong};
    if (!folders_.back().reader && !reopen(folders_.back())) return std::nullopt; // gone meanwhile
    if (open_ >= maxOpen_) setAsideShallowest();
    Folder& parent = folders_.back();
    auto child = parent.reader->openChild(name);
    if (!child) return std::nullopt; // unreadable, vanished, or replaced by a link since it was listed
    const auto info = child->status();
    if (!info) return std::nullopt;
    // Another file system begins here: kernel state is not walked into.
    if (info->version.device != parent.device && isPseudo(*child, *info)) return std::nullopt;
    Folder folder;
    folder.path = std::move(path);
    folder.reader = std::move(*child);
    folder.device = info->version.device;
    folder.inode = info->version.inode;
    push(std::move(folder));
    return std::nullopt;
}

void FileWalker::Iterator::setAsideShallowest() {
    const auto shallowest =
        std::find_if(folders_.begin(), folders_.end(), [](const Folder& f) { return f.reader.has_value(); });
    if (shallowest == folders_.end()) return;
    Folder& folder = *shallowest;
    if (!folder.setAside) {
        // The rest of its listing is kept, hidden names left out; the folder's order is the walk's order.
        while (const auto entry = folder.reader->next())
            if (entry->name.front() != '.')
                folder.listed.push_back(Listed{std::string(entry->name), entry->type});
        folder.setAside = true;
    }
    folder.reader.reset();
    --open_;
}

bool FileWalker::Iterator::reopen(Folder& folder) {
    if (open_ >= maxOpen_) setAsideShallowest();
    using Last = platform::DirectoryReader::LastComponent;
    // The root may be a link the caller named; below it, a link in its place is refused.
    const bool isRoot = &folder == &folders_.front();
    auto reader = platform::DirectoryReader::open(folder.path, isRoot ? Last::follow : Last::noFollow);
    if (!reader) return false;
    const auto info = reader->status();
    if (!info || info->version.device != folder.device || info->version.inode != folder.inode)
        return false; // another folder stands there now
    folder.reader = std::move(*reader);
    ++open_;
    return true;
}

bool FileWalker::Iterator::isPseudo(const platform::DirectoryReader& reader,
                                    const platform::FileStatus& info) {
    return isPseudoFolder(reader, info, devtmpfs_);
}

void FileWalker::Iterator::push(Folder folder) {
    if (folder.reader) ++open_;
    folders_.push_back(std::move(folder));
}

void FileWalker::Iterator::pop() {
    if (folders_.back().reader) --open_;
    folders_.pop_back();
}

std::optional<platform::FileStatus> FileWalker::Iterator::statLastEntry() const {
    if (lastName_.empty() || folders_.empty() || !folders_.back().reader) return std::nullopt;
    return folders_.back().reader->statEntry(lastName_);
}

std::optional<FileWalker::Entry> FileWalker::Iterator::openNextRoot() {
    lastName_.clear();
    const std::filesystem::path& root = roots_[rootIndex_++];
    std::error_code error;
    const auto status = std::filesystem::status(root, error);
    if (error || !std::filesystem::exists(status)) return std::nullopt;
    if (status.type() != std::filesystem::file_type::directory)
        return Entry{root, typeOfStatus(status.type()), NotEntered::no};
    auto reader = platform::DirectoryReader::open(root);
    if (!reader) return std::nullopt;
    const auto info = reader->status();
    if (!info) return std::nullopt;
    if (isPseudo(*reader, *info)) return Entry{root, EntryType::directory, NotEntered::pseudoFileSystem};
    Folder folder;
    folder.path = folderPrefix(root);
    if (!leavesRoomBelow(folder.path)) return Entry{root, EntryType::directory, NotEntered::pathTooLong};
    folder.reader = std::move(*reader);
    folder.device = info->version.device;
    folder.inode = info->version.inode;
    push(std::move(folder));
    return std::nullopt;
}

} // namespace avcore
