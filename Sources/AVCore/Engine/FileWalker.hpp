// The candidate files of a scan: a lazy, single-pass walk over a list of roots that returns one entry at
// a time and never holds a list of the files, so memory stays flat on any tree.
//
// Rules: roots are walked in the given order, each completely before the next (a root given twice is
// walked twice). A root that does not exist is skipped silently; a root that exists and is not a folder
// is returned itself, whatever its name. Below a root, entries whose names begin with "." are never
// visited, folders are entered (depth first, in the order the folder lists them) but never returned,
// symbolic links are returned as themselves and never followed, and folders that cannot be read are
// passed over. Folders more than `maxDepth` levels below a root are not entered, so a hostile deep tree
// cannot exhaust descriptors or memory.
#pragma once

#include "AVCore/Platform/DirectoryReader.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace avcore {

class FileWalker {
public:
    using EntryType = platform::EntryType;

    static constexpr int defaultMaxDepth = 256;

    // One walked entry. Inside a folder, `type` is the entry's own type as the folder records it (a link is
    // `symbolicLink`; `unknown` when it cannot be told), so the scan can pass over links and special files
    // without a stat. For a root returned itself, `type` is that of what the root names after following
    // links. Folders are never returned.
    struct Entry {
        std::filesystem::path path;
        EntryType type;
    };

    class Iterator {
    public:
        Iterator(Iterator&&) noexcept = default;
        Iterator& operator=(Iterator&&) noexcept = default;

        // The next entry, or none once every root has been walked (and on every later call).
        std::optional<Entry> next();

        // The metadata of the entry next() returned last, without following a link. An entry inside a
        // folder is looked up relative to that open folder (no walk of its path); none for a root, or
        // when the entry cannot be looked up.
        std::optional<struct ::stat> statLastEntry() const;

    private:
        friend class FileWalker;
        struct OpenFolder {
            platform::DirectoryReader reader;
            std::string path; // without a trailing "/", except for "/" itself
        };

        Iterator(std::vector<std::filesystem::path> roots, int maxDepth)
            : roots_(std::move(roots))
            , maxDepth_(maxDepth) {}
        std::optional<Entry> openNextRoot();

        std::vector<std::filesystem::path> roots_;
        std::size_t rootIndex_ = 0;
        // The name of the last entry returned from the innermost open folder; empty after a root.
        std::string lastName_;
        // The folders of the current root from the root down to the folder being read; never deeper
        // than maxDepth_.
        std::vector<OpenFolder> folders_;
        int maxDepth_;
    };

    // maxDepth is the number of folder levels read below a root: 1 reads the root's own entries only.
    explicit FileWalker(std::vector<std::filesystem::path> roots, int maxDepth = defaultMaxDepth)
        : roots_(std::move(roots))
        , maxDepth_(maxDepth < 1 ? 1 : maxDepth) {}

    // A new walk from the first root.
    Iterator makeIterator() const { return Iterator(roots_, maxDepth_); }

    const std::vector<std::filesystem::path>& roots() const { return roots_; }

private:
    std::vector<std::filesystem::path> roots_;
    int maxDepth_;
};

} // namespace avcore
