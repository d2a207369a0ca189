// An open folder that later file operations are made relative to. The folder is reached without following
// a symbolic link in any component, and every file is then opened, created, renamed and removed by its name
// inside that folder, never through a link as its last component: a folder of the path that is swapped for
// a link after the open cannot send an operation anywhere else.
#pragma once

#include "AVCore/Platform/FileStatus.hpp"
#include "AVCore/Platform/OutputFile.hpp"
#include "AVCore/Platform/RegularFile.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace avcore::platform {

// Which file a name holds: equal identities are the same file.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    bool operator==(const FileIdentity&) const = default;
};

class DirectoryHandle {
public:
    // A file created under a fresh name, open for writing.
    struct NewFile {
        OutputFile file;
        std::string name;
    };

    // Opens the folder at an absolute path without following a symbolic link in any component, the last
    // one included. Fails with ELOOP when a component is a link, ENOTDIR when one is not a folder, ENOENT
    // when one is missing, and EINVAL for a relative path or one with a ".." component. Uses the kernel's
    // openat2 with RESOLVE_NO_SYMLINKS where it has it, else openByComponents.
    static ErrnoOr<DirectoryHandle> open(const std::filesystem::path& path);

    // The same as open, walking one component at a time from "/" with O_NOFOLLOW: what open falls back to
    // on a kernel without openat2.
    static ErrnoOr<DirectoryHandle> openByComponents(const std::filesystem::path& path);

    // Like open, but creates the missing folders of the path, each relative to its opened parent and with
    // the given permission bits (less the process's umask). A link in the path is refused as by open, and
    // nothing is created below it.
    static ErrnoOr<DirectoryHandle> openCreating(const std::filesystem::path& path, unsigned mode);

    DirectoryHandle(DirectoryHandle&& other) noexcept;
    DirectoryHandle& operator=(DirectoryHandle&& other) noexcept;
    DirectoryHandle(const DirectoryHandle&) = delete;
    DirectoryHandle& operator=(const DirectoryHandle&) = delete;
    ~DirectoryHandle();

    FileIdentity identity() const;

    // Every name in the folder but "." and "..", in the folder's own order; empty when it cannot be read.
    std::vector<std::string> names() const;

    // Names passed to the operations below are single components: a name that is empty, ".", "..", or holds
    // a "/" or a NUL byte fails with EINVAL.

    // Opens a regular file for reading (non-blocking): ELOOP for a symbolic link, ENODEV for anything else
    // that is not a regular file.
    ErrnoOr<RegularFile> openFile(std::string_view name) const;

    // Creates a new file that must not exist yet (O_EXCL: an existing name, a dangling link included,
    // fails with EEXIST).
    ErrnoOr<OutputFile> createFile(std::string_view name, unsigned mode) const;

    // Creates a new file named prefix followed by uniqueSuffixLength random letters and digits.
    static constexpr std::size_t uniqueSuffixLength = 6;
    ErrnoOr<NewFile> createUniqueFile(std::string_view prefix, unsigned mode) const;

    // Identity of what the name holds, without following a link; none when the name is absent or cannot
    // be looked up.
    std::optional<FileIdentity> entryIdentity(std::string_view name) const;

    // Status of what the name holds, without following a link; none when it cannot be looked up.
    std::optional<FileStatus> entryStatus(std::string_view name) const;

    // Whether the name exists (a dangling link counts); errors other than ENOENT count as existing.
    bool contains(std::string_view name) const;

    // Removes the name only if it still holds the expected file: ESTALE when it holds another one.
    // 0 or an errno value.
    int unlinkIfSame(std::string_view name, const FileIdentity& expected) const;

    // Removes a file or link of that name, never a folder. 0 or an errno value.
    int unlink(std::string_view name) const;

    // Gives the file `from` the name `to`, replacing what had that name. 0 or an errno value.
    int rename(std::string_view from, std::string_view to) const;

    // Like rename, but fails with EEXIST when `to` exists (a dangling link included).
    int renameNoReplace(std::string_view from, std::string_view to) const;

    // Flushes the folder's entries to disk. 0 or an errno value.
    int sync() const;

    // Sets the folder's permission bits when they differ. 0 or an errno value.
    int setMode(unsigned mode) const;

    // Sets the permission bits of the regular file of that name when they differ; links and other kinds
    // are left alone (ELOOP, ENODEV). 0 or an errno value.
    int setFileMode(std::string_view name, unsigned mode) const;

private:
    explicit DirectoryHandle(int fd)
        : fd_(fd) {}

    int fd_ = -1;
};

} // namespace avcore::platform
