// The candidate files of a scan: a lazy, single-pass walk over a list of roots that returns one entry at
// a time and never holds a list of the files, so memory stays flat on any tree.
//
// Rules: roots are walked in the given order, each completely before the next (a root given twice is
// walked twice). A root that does not exist is skipped silently; a root that exists and is not a folder
// is returned itself, whatever its name. Below a root, entries whose names begin with "." are never
// visited, folders are entered (depth first, in the order the folder lists them) but never returned,
// symbolic links are returned as themselves and never followed, and folders that cannot be read are
// passed over.
//
// Any depth is walked with a bounded number of open folders: past the bound, the shallowest open folder
// has the rest of its listing read into memory and is closed, and is opened again (and checked to be the
// same folder) when the walk needs it. Pseudo file systems (proc, sysfs, devtmpfs, cgroup, ...) hold
// kernel state, not files: they are not entered below a root, and a root folder on one is returned as not
// entered. A folder whose path leaves no room below the system's path length is returned as not entered
// too, so nothing is passed over without a word.
#pragma once

#include "AVCore/Platform/DirectoryReader.hpp"
#include "AVCore/Platform/FileStatus.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace avcore {

class FileWalker {
public:
    using EntryType = platform::EntryType;

    static constexpr std::size_t defaultMaxOpenFolders = 64;

    // Why a folder was returned instead of being walked.
    enum class NotEntered {
        no,
        pseudoFileSystem, // a root folder on a file system that shows kernel state
        pathTooLong,      // no entry below it could be named within the system's path length
    };

    // One walked entry. Inside a folder, `type` is the entry's own type as the folder records it (a link is
    // `symbolicLink`; `unknown` when it cannot be told), so the scan can pass over links and special files
    // without a stat. For a root returned itself, `type` is that of what the root names after following
    // links. Folders are returned only when not entered, with the reason.
    struct Entry {
        std::filesystem::path path;
        EntryType type;
        NotEntered notEntered = NotEntered::no;
    };

    class Iterator {
    public:
        Iterator(Iterator&&) noexcept = default;
        Iterator& operator=(Iterator&&) noexcept = default;

        // The next entry, or none once every root has been walked (and on every later call), or once stop
        // is requested.
        std::optional<Entry> next();

        // The metadata of the entry next() returned last, without following a link. An entry inside a
        // folder is looked up relative to that open folder (no walk of its path); none for a root, or
        // when the entry cannot be looked up that way.
        std::optional<platform::FileStatus> statLastEntry() const;

        // Folders open right now (for tests of the bound).
        std::size_t openFolders() const { return open_; }

    private:
        friend class FileWalker;
        struct Listed {
            std::string name;
            EntryType type;
        };
        struct Folder {
            std::string path;                                // without a trailing "/", except for "/" itself
            std::optional<platform::DirectoryReader> reader; // none once set aside
            // Once set aside: the rest of its listing, in the folder's order, from `nextListed` on.
            std::vector<Listed> listed;
            std::size_t nextListed = 0;
            bool setAside = false;
            std::uint64_t device = 0;
            std::uint64_t inode = 0;
        };

        Iterator(std::vector<std::filesystem::path> roots, std::size_t maxOpenFolders, std::stop_token stop)
            : roots_(std::move(roots))
            , maxOpen_(maxOpenFolders)
            , stop_(std::move(stop)) {}
        std::optional<Entry> openNextRoot();
        // The next listed entry of the innermost folder; none when it is exhausted.
        std::optional<Listed> nextListed(Folder& folder);
        // Enters the sub-folder `name` of the innermost folder, or returns why not.
        std::optional<Entry> enter(const std::string& name);
        // Makes room for one more open folder.
        void setAsideShallowest();
        // Opens the innermost folder again after it was set aside; false when it is gone or not the same.
        bool reopen(Folder& folder);
        bool isPseudo(const platform::DirectoryReader& reader, const platform::FileStatus& info);
        void push(Folder folder);
        void pop();

        std::vector<std::filesystem::path> roots_;
        std::size_t rootIndex_ = 0;
        // The name of the last entry returned from the innermost folder; empty after a root.
        std::string lastName_;
        // The folders of the current root from the root down to the folder being read.
        std::vector<Folder> folders_;
        std::size_t open_ = 0;
        std::size_t maxOpen_;
        std::stop_token stop_;
        // The devices of devtmpfs mounts, read once a tmpfs-like mount is met.
        std::optional<std::vector<std::uint64_t>> devtmpfs_;
    };

    // maxOpenFolders bounds the folders held open at once (at least 2).
    explicit FileWalker(std::vector<std::filesystem::path> roots,
                        std::size_t maxOpenFolders = defaultMaxOpenFolders)
        : roots_(std::move(roots))
        , maxOpen_(maxOpenFolders < 2 ? 2 : maxOpenFolders) {}

    // A new walk from the first root; it ends early once stop is requested.
    Iterator makeIterator(std::stop_token stop = {}) const {
        return Iterator(roots_, maxOpen_, std::move(stop));
    }

    const std::vector<std::filesystem::path>& roots() const { return roots_; }

    // The roots, in their order, without those another root's walk already covers: a repeat of an
    // earlier root (however spelled) and a root below another one that its walk enters. A root below
    // another is kept when that walk would not reach it by these rules (a hidden name, a link or another
    // file system on the way, a link in its own place, or an outer folder that is not entered). A root
    // named with ".." is kept as given.
    static std::vector<std::filesystem::path> withoutNestedRoots(std::vector<std::filesystem::path> roots);

private:
    std::vector<std::filesystem::path> roots_;
    std::size_t maxOpen_;
};

} // namespace avcore
