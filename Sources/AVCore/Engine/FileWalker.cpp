#include "AVCore/Engine/FileWalker.hpp"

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

} // namespace

std::optional<FileWalker::Entry> FileWalker::Iterator::next() {
    for (;;) {
        if (folders_.empty()) {
            if (rootIndex_ >= roots_.size()) return std::nullopt;
            if (auto root = openNextRoot()) return root;
            continue;
        }
        OpenFolder& folder = folders_.back();
        const auto entry = folder.reader.next();
        if (!entry) {
            folders_.pop_back(); // exhausted or unreadable from here on: back to the parent
            continue;
        }
        if (entry->name.front() == '.') continue;
        if (entry->type != EntryType::directory) {
            lastName_.assign(entry->name);
            return Entry{childPath(folder.path, entry->name), entry->type};
        }
        if (static_cast<int>(folders_.size()) >= maxDepth_) continue;
        auto child = folder.reader.openChild(entry->name);
        if (!child) continue; // unreadable, vanished, or replaced by a link since it was listed
        std::string path = childPath(folder.path, entry->name);
        folders_.push_back(OpenFolder{std::move(*child), std::move(path)});
    }
}

std::optional<struct ::stat> FileWalker::Iterator::statLastEntry() const {
    if (lastName_.empty() || folders_.empty()) return std::nullopt;
    return folders_.back().reader.statEntry(lastName_);
}

std::optional<FileWalker::Entry> FileWalker::Iterator::openNextRoot() {
    lastName_.clear();
    const std::filesystem::path& root = roots_[rootIndex_++];
    std::error_code error;
    const auto status = std::filesystem::status(root, error);
    if (error || !std::filesystem::exists(status)) return std::nullopt;
    if (status.type() != std::filesystem::file_type::directory)
        return Entry{root, typeOfStatus(status.type())};
    auto reader = platform::DirectoryReader::open(root);
    if (reader) folders_.push_back(OpenFolder{std::move(*reader), folderPrefix(root)});
    return std::nullopt;
}

} // namespace avcore
