// Reads the entries of one open folder, one at a time, with the file type the folder itself records
// (so most entries need no stat). Sub-folders are opened relative to their parent and never through a
// symbolic link, so a walk built on it cannot be led out of its tree by a link swapped in mid-walk.
#pragma once

#include "AVCore/Platform/FileStatus.hpp"
#include "AVCore/Platform/RegularFile.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace avcore::platform {

enum class EntryType { directory, regularFile, symbolicLink, other, unknown };

// The path of the entry `name` of the folder at path `folder`: folder + "/" + name, without doubling the
// separator when the folder's path already ends in one (the root "/").
std::string childPath(std::string_view folder, std::string_view name);

class DirectoryReader {
public:
    struct Entry {
        std::string_view name; // valid until the next call of next()
        EntryType type;
    };

    enum class LastComponent { follow, noFollow };

    // Opens a folder by path, following symbolic links in the path (the caller named it); with noFollow a
    // link as the path's last component is refused.
    static ErrnoOr<DirectoryReader> open(const std::filesystem::path& path,
                                         LastComponent last = LastComponent::follow);

    DirectoryReader(DirectoryReader&& other) noexcept;
    DirectoryReader& operator=(DirectoryReader&& other) noexcept;
    DirectoryReader(const DirectoryReader&) = delete;
    DirectoryReader& operator=(const DirectoryReader&) = delete;
    ~DirectoryReader();

    // Opens the sub-folder `name` of this folder; a symbolic link or anything but a folder is refused.
    ErrnoOr<DirectoryReader> openChild(std::string_view name) const;

    // The next entry other than "." and "..", or none at the end or on a read error. An entry whose type
    // the folder does not record is looked up without following links; when that fails it is `unknown`.
    std::optional<Entry> next();

    // Stats the entry `name` of this folder without following a link; none when that fails.
    std::optional<FileStatus> statEntry(std::string_view name) const;

    // The metadata of this folder itself; none when that fails.
    std::optional<FileStatus> status() const;

    // The open folder's descriptor, owned by this reader.
    int descriptor() const;

private:
    explicit DirectoryReader(void* stream)
        : stream_(stream) {}
    static ErrnoOr<DirectoryReader> fromDescriptor(int fd);

    void* stream_ = nullptr; // DIR*
};

} // namespace avcore::platform
