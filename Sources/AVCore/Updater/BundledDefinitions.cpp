#include "AVCore/Updater/BundledDefinitions.hpp"

#include "AVCore/Platform/AtomicFile.hpp"
#include "AVCore/Platform/FolderSwap.hpp"
#include "AVCore/Platform/PathOperations.hpp"
#include "AVCore/Platform/RegularFile.hpp"
#include "AVCore/Signatures/SignatureStore.hpp"
#include "AVCore/Util/Text.hpp"

#include <cerrno>
#include <system_error>
#include <vector>

namespace avcore::BundledDefinitions {

namespace fs = std::filesystem;

namespace {

// A tag is a short version text; anything larger is not one.
constexpr std::size_t maxTagBytes = 64 * 1024;
constexpr std::size_t copyChunkBytes = 1 << 20;

// Names of the new store and raw folder while they are copied and checked beside their targets, and of
// the old raw folder on file systems that cannot exchange two names. A run that died leaves them behind;
// the next install removes them first.
constexpr std::string_view stagedStoreName = ".signatures.sqlite.install";
constexpr std::string_view stagedRawName = ".daily.install";
constexpr std::string_view retiredRawName = ".daily.retired";

fs::path definitionsFolder(const fs::path& resources) {
    return resources / "Definitions";
}

bool isRegularFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

bool isFolder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

// Anything at the path, a dangling link included; a path that cannot be examined counts as present.
bool somethingAt(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

fs::path sideFile(const fs::path& store, std::string_view suffix) {
    return fs::path(store.string() + std::string(suffix));
}

void removeStoreFiles(const fs::path& store) {
    (void)platform::removePath(store);
    (void)platform::removePath(sideFile(store, "-wal"));
    (void)platform::removePath(sideFile(store, "-shm"));
}

// A tag file's text as UTF-8, trimmed of whitespace and line breaks; none when it cannot be read.
std::optional<std::string> readTag(const fs::path& file) {
    Bytes bytes;
    try {
        bytes = platform::readWholeFile(file, maxTagBytes);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    const std::string_view content = asText(bytes);
    if (!text::isValidUtf8(content)) return std::nullopt;
    return std::string(text::trimWhitespace(content));
}

bool holdsDefinitions(SignatureStore& store) {
    std::int64_t hashes = 0;
    try {
        hashes = store.hashSignatureCount();
    } catch (const SignatureStoreError&) {
    }
    return store.getMeta("source_version").has_value() && hashes > 0;
}

struct InstalledStore {
    bool hasDefinitions = false;
    std::optional<std::string> tag; // the prebuilt tag recorded inside the store
};

// storeHasDefinitions(at:), together with the tag the store records. The store is closed at once.
InstalledStore inspectInstalledStore(const fs::path& path) {
    InstalledStore result;
    if (!somethingAt(path)) return result;
    try {
        SignatureStore store(path);
        result.hasDefinitions = holdsDefinitions(store);
        result.tag = store.getMeta(installedTagMetaKey);
    } catch (const SignatureStoreError&) {
        return {};
    }
    return result;
}

// Copies a regular file to target through a flushed temporary file renamed into place. Throws
// std::system_error.
void copyFileDurably(const fs::path& from, const fs::path& target) {
    auto source = platform::RegularFile::open(from, /*followLinks=*/false);
    if (!source)
        throw std::system_error(source.error(), std::generic_category(), "cannot open " + from.string());
    platform::AtomicFileWriter writer(target);
    std::vector<std::uint8_t> chunk(copyChunkBytes);
    for (;;) {
        const auto n = source->read(chunk.data(), chunk.size());
        if (!n) throw std::system_error(n.error(), std::generic_category(), "cannot read " + from.string());
        if (*n == 0) break;
        writer.append(ByteView(chunk.data(), *n));
    }
    writer.commit();
}

// Copies a folder of folders and regular files to target, which must not exist yet; anything else in it
// (links, devices, pipes) fails the copy. Every file and folder is flushed. Throws std::system_error.
void copyFolderDurably(const fs::path& from, const fs::path& target) {
    platform::createFolderOrThrow(target);
    std::vector<fs::path> folders{target};
    for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it) {
        const auto destination = target / it->path().lexically_relative(from);
        const auto type = it->symlink_status().type();
        if (type == fs::file_type::directory) {
            platform::createFolderOrThrow(destination);
            folders.push_back(destination);
        } else if (type == fs::file_type::regular) {
            copyFileDurably(it->path(), destination);
        } else {
            throw std::system_error(EINVAL, std::generic_category(),
                                    "not a regular file: " + it->path().string());
        }
    }
    for (const auto& folder : folders)
        (void)platform::syncFolder(folder); // best effort
}

// Checks the copied store and records the tag in it: it must open as a store holding definitions. Its
// write-ahead log is folded into the file and removed, so the file alone is the whole store.
bool prepareStagedStore(const fs::path& staged, const std::optional<std::string>& tag) {
    try {
        SignatureStore copy(staged);
        if (!holdsDefinitions(copy)) return false;
        if (tag) copy.setMeta(installedTagMetaKey, *tag);
        copy.checkpoint();
    } catch (const SignatureStoreError&) {
        return false;
    }
    (void)platform::removePath(sideFile(staged, "-wal"));
    (void)platform::removePath(sideFile(staged, "-shm"));
    return !somethingAt(sideFile(staged, "-wal")) && !somethingAt(sideFile(staged, "-shm"));
}

// SQLite replays a "-wal" file into whatever main file carries its name, so the old store's log must be
// gone before the new store takes that name. Its committed content is first folded into the old file, so
// that removing it costs the old store nothing should the install stop before the new store is in place.
// False when a side file could not be removed.
bool retireWriteAheadLog(const fs::path& store) {
    if (isRegularFile(store)) {
        try {
            SignatureStore old(store);
            old.checkpoint();
        } catch (const SignatureStoreError&) {
            // A store that cannot be opened has no use for its log either.
        }
    }
    const auto wal = sideFile(store, "-wal");
    const auto shm = sideFile(store, "-shm");
    (void)platform::removePath(wal);
    (void)platform::removePath(shm);
    return !somethingAt(wal) && !somethingAt(shm);
}

} // namespace

std::optional<fs::path> url(const fs::path& resources, DefinitionDatabase database) {
    auto path = definitionsFolder(resources) / fileName(database);
    if (!isRegularFile(path)) return std::nullopt;
    return path;
}

bool hasAny(const fs::path& resources) {
    for (const auto database : allDefinitionDatabases)
        if (url(resources, database)) return true;
    return false;
}

std::optional<std::int64_t> version(const fs::path& resources, DefinitionDatabase database) {
    const auto path = url(resources, database);
    if (!path) return std::nullopt;
    return containerVersion(*path);
}

std::optional<fs::path> prebuiltStore(const fs::path& resources) {
    auto path = definitionsFolder(resources) / "prebuilt" / "signatures.sqlite";
    if (!isRegularFile(path)) return std::nullopt;
    return path;
}

std::optional<std::string> prebuiltVersionTag(const fs::path& resources) {
    const auto store = prebuiltStore(resources);
    if (!store) return std::nullopt;
    return readTag(store->parent_path() / "prebuilt.version");
}

bool installPrebuiltStore(const fs::path& resources, const AppPaths& paths) {
    const auto bundled = prebuiltStore(resources);
    if (!bundled) return false;
    const auto bundleTag = prebuiltVersionTag(resources);

    const fs::path store = paths.signatureStore();
    const fs::path tagFile = paths.definitions() / installedTagFileName;
    const auto installed = inspectInstalledStore(store);
    // The tag inside the store is bound to its content; the tag file speaks for stores installed before
    // the store carried one.
    const auto installedTag = installed.tag ? installed.tag : readTag(tagFile);
    if (installed.hasDefinitions && (!bundleTag || (installedTag && *installedTag == *bundleTag)))
        return false;

    (void)paths.ensureDirectories();

    // 1. Copy and check the new store beside the old one.
    const fs::path stagedStore = paths.definitions() / stagedStoreName;
    removeStoreFiles(stagedStore);
    try {
        copyFileDurably(*bundled, stagedStore);
    } catch (const std::system_error&) {
        removeStoreFiles(stagedStore);
        return false;
    }
    if (!prepareStagedStore(stagedStore, bundleTag)) {
        removeStoreFiles(stagedStore);
        return false;
    }

    // 2. Copy the new raw folder beside the old one.
    const fs::path bundledRaw = bundled->parent_path() / "raw" / "daily";
    const bool shipsRaw = isFolder(bundledRaw);
    const fs::path raw = paths.rawDefinitions();
    const fs::path stagedRaw = raw.parent_path() / stagedRawName;
    const fs::path retiredRaw = raw.parent_path() / retiredRawName;
    const auto discardStaged = [&] {
        removeStoreFiles(stagedStore);
        (void)platform::removeTree(stagedRaw);
        (void)platform::removeTree(retiredRaw);
    };
    (void)platform::removeTree(stagedRaw);
    (void)platform::removeTree(retiredRaw);
    if (shipsRaw) {
        (void)platform::createFolders(raw.parent_path());
        try {
            copyFolderDurably(bundledRaw, stagedRaw);
        } catch (const std::system_error&) {
            discardStaged();
            return false;
        }
    }

    // 3. Only now touch the old definitions: retire the old store's log, move the raw folder and then
    // the store into place. The tag is written last, so a run that stops in between installs again.
    if (!retireWriteAheadLog(store)) {
        discardStaged();
        return false;
    }
    std::optional<platform::FolderSwap> swap;
    if (shipsRaw) {
        auto swapped = platform::FolderSwap::swapIn(stagedRaw, raw, retiredRaw);
        if (!swapped) {
            discardStaged();
            return false;
        }
        swap = *swapped;
        (void)platform::syncFolder(raw.parent_path());
    }
    if (platform::renamePath(stagedStore, store) != 0) {
        if (swap) (void)swap->undo(); // best effort
        discardStaged();
        return false;
    }
    (void)platform::syncFolder(paths.definitions());
    (void)platform::removeTree(stagedRaw);
    (void)platform::removeTree(retiredRaw);

    if (bundleTag) {
        try {
            platform::writeFileAtomically(tagFile, asBytes(*bundleTag));
        } catch (const std::system_error&) {
            // The store records the tag itself, so a missing tag file does not make the next start-up
            // replace it (and whatever the updater has put into it since).
        }
    }
    return true;
}

} // namespace avcore::BundledDefinitions
