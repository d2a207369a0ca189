#include "AVCore/Quarantine/QuarantineManager.hpp"

#include "AVCore/Platform/AtomicFile.hpp"
#include "AVCore/Platform/DirectoryHandle.hpp"
#include "AVCore/Platform/FileStatus.hpp"
#include "AVCore/Platform/OutputFile.hpp"
#include "AVCore/Platform/RegularFile.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <system_error>

namespace avcore {

namespace {

using platform::DirectoryHandle;

constexpr std::string_view vaultKey = "Brackenwolder-Sequestration-v9";

// The vault is private to its user: the folder and every file in it.
constexpr unsigned vaultFolderMode = 0700;
constexpr unsigned vaultFileMode = 0600;
// A restored file and the folders made for it get the usual modes of new files, less the umask.
constexpr unsigned restoredFileMode = 0666;
constexpr unsigned restoredFolderMode = 0777;

std::string describe(const std::system_error& error) {
    return error.what();
}

std::string describeErrno(int error, const std::string& what) {
    return std::system_error(error, std::generic_category(), what).what();
}

std::error_code errorCode(int error) {
    return {error, std::generic_category()};
}

[[noreturn]] void throwErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// An absolute path that names a file, not a folder: it starts with "/", does not end with "/", holds no
// NUL byte (the operating system would cut the path there and act on another file) and no ".." component
// (which could climb out of a folder moved while the path is used).
bool isAbsoluteFilePath(std::string_view path) {
    if (path.size() <= 1 || path.front() != '/' || path.back() == '/' ||
        path.find('\0') != std::string_view::npos)
        return false;
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

struct FolderAndName {
    std::filesystem::path folder;
    std::string name;
};

// Splits an absolute file path into its folder and its last component.
FolderAndName splitFilePath(const std::string& path) {
    const auto slash = path.rfind('/');
    return {slash == 0 ? std::filesystem::path("/") : std::filesystem::path(path.substr(0, slash)),
            path.substr(slash + 1)};
}

// A new file in an open folder that readers see under its name either whole or not at all: the bytes go
// to a temporary file in the same folder, are flushed, and the file is renamed into place. An uncommitted
// file's temporary name is removed when the writer goes. Every operation throws std::system_error.
class FolderFileWriter {
public:
    FolderFileWriter(const DirectoryHandle& folder, std::string name, unsigned mode, std::string displayPath)
        : folder_(folder)
        , name_(std::move(name))
        , displayPath_(std::move(displayPath)) {
        // The same temporary names as every other atomic write, which the real-time monitor knows as ours.
        static_assert(platform::atomicTemporarySuffixLength == DirectoryHandle::uniqueSuffixLength);
        const auto prefix = platform::atomicTemporaryPrefix(std::filesystem::path(name_)).filename().string();
        auto created = folder_.createUniqueFile(prefix, mode);
        if (!created) throwErrno(created.error(), "cannot create a temporary file beside " + displayPath_);
        file_.emplace(std::move(created->file));
        temporary_ = std::move(created->name);
    }
    FolderFileWriter(const FolderFileWriter&) = delete;
    FolderFileWriter& operator=(const FolderFileWriter&) = delete;
    ~FolderFileWriter() {
        file_.reset();
        if (!committed_) folder_.unlink(temporary_);
    }

    void append(ByteView data) {
        if (const int error = file_->write(data); error != 0)
            throwErrno(error, "cannot write " + displayPath_);
    }

    // Renames the file into place, replacing a file of the same name, or, with replace false, failing with
    // EEXIST when the name is taken.
    void commit(bool replace) {
        if (const int error = file_->syncAndClose(); error != 0)
            throwErrno(error, "cannot flush " + displayPath_);
        const int error =
            replace ? folder_.rename(temporary_, name_) : folder_.renameNoReplace(temporary_, name_);
        if (error != 0) throwErrno(error, "cannot move a new file into place at " + displayPath_);
        committed_ = true;
    }

private:
    const DirectoryHandle& folder_;
    std::string name_;
    std::string displayPath_;
    std::string temporary_;
    std::optional<platform::OutputFile> file_;
    bool committed_ = false;
};

// Reads the whole file from its current position, transforms it piece by piece and appends it to the writer.
// Returns the number of bytes read, or the errno of a failed read; write errors throw.
platform::ErrnoOr<std::int64_t> copyTransformed(platform::RegularFile& from, FolderFileWriter& to) {
    Bytes chunk(QuarantineManager::chunkBytes);
    std::uint64_t position = 0;
    for (;;) {
        const auto n = from.read(chunk.data(), chunk.size());
        if (!n) return platform::ErrnoOr<std::int64_t>::failure(n.error());
        if (*n == 0) break;
        const auto piece = std::span<std::uint8_t>(chunk.data(), *n);
        QuarantineManager::xorTransform(piece, position);
        to.append(piece);
        position += *n;
    }
    return static_cast<std::int64_t>(position);
}

// Opens the vault folder (creating it when asked) and makes it private to its user. Without creating, none
// when it cannot be opened; when creating, a failure throws the file system's error.
std::optional<DirectoryHandle> openVaultFolder(const std::filesystem::path& folder, bool create) {
    auto vault =
        create ? DirectoryHandle::openCreating(folder, vaultFolderMode) : DirectoryHandle::open(folder);
    if (!vault) {
        if (!create) return std::nullopt;
        throw std::filesystem::filesystem_error("cannot open the vault folder", folder,
                                                std::error_code(vault.error(), std::generic_category()));
    }
    // Best effort: a folder that is not ours keeps its mode, and the vault still works.
    vault->setMode(vaultFolderMode);
    return std::move(*vault);
}

} // namespace

json::Value toJson(const QuarantineEntry& entry) {
    json::Value object = json::Value::object();
    json::putUuid(object, "id", entry.id);
    json::putText(object, "originalPath", entry.originalPath);
    json::putText(object, "threatName", entry.threatName);
    json::putDate(object, "quarantinedAt", entry.quarantinedAt);
    object["originalSize"] = entry.originalSize;
    json::putOptionalText(object, "sha256", entry.sha256);
    json::putText(object, "storedName", entry.storedName);
    return object;
}

QuarantineEntry quarantineEntryFromJson(const json::Value& value) {
    json::requireObject(value);
    QuarantineEntry entry;
    entry.id = json::getUuid(value, "id");
    entry.originalPath = json::getText(value, "originalPath");
    entry.threatName = json::getText(value, "threatName");
    entry.quarantinedAt = json::getDate(value, "quarantinedAt");
    entry.originalSize = json::getInt(value, "originalSize");
    entry.sha256 = json::getOptionalText(value, "sha256");
    entry.storedName = json::getText(value, "storedName");
    if (!QuarantineManager::isPlainFileName(entry.storedName))
        throw json::DecodeError("storedName is not a file name inside the vault");
    return entry;
}

namespace {

// The raw names of the error kinds, in the order of the enumeration.
constexpr std::array<std::string_view, 6> quarantineErrorNames = {
    "restoreTargetExists", "ioFailure", "sourceMissing", "notARegularFile", "invalidPath", "hasOtherLinks"};

std::string messageOf(QuarantineError::Kind kind, const std::string& payload) {
    // A message that is a whole sentence for the user stands alone.
    if (kind == QuarantineError::Kind::hasOtherLinks) return payload;
    return std::string(quarantineErrorNames[static_cast<std::size_t>(kind)]) +
           (payload.empty() ? "" : ": " + payload);
}

std::string otherLinksMessage(const std::string& path, std::uint64_t otherLinks) {
    return "The file " + path + " has " + std::to_string(otherLinks) +
           (otherLinks == 1 ? " other link" : " other links") +
           " (hard links): its content would stay reachable under those names, so it was not moved to "
           "quarantine.";
}

bool isUppercaseHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

// The name of a temporary file the vault itself makes while writing: "." + "<ID>.qf" or "<ID>.json" +
// ".tmp-" + the six letters or digits of a unique name, ID being an upper-case UUID.
bool isVaultTemporaryName(std::string_view name) {
    constexpr std::size_t idLength = 36;
    constexpr std::string_view marker = ".tmp-";
    if (name.size() < 1 + idLength || name[0] != '.') return false;
    const auto id = name.substr(1, idLength);
    for (std::size_t i = 0; i < idLength; ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? id[i] != '-' : !isUppercaseHex(id.substr(i, 1))) return false;
    }
    auto rest = name.substr(1 + idLength);
    if (rest.starts_with(".qf"))
        rest.remove_prefix(3);
    else if (rest.starts_with(".json"))
        rest.remove_prefix(5);
    else
        return false;
    if (!rest.starts_with(marker)) return false;
    const auto suffix = rest.substr(marker.size());
    return suffix.size() == platform::DirectoryHandle::uniqueSuffixLength &&
           std::all_of(suffix.begin(), suffix.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
           });
}

} // namespace

QuarantineError::QuarantineError(Kind kind, std::string payload, Step step, std::error_code cause)
    : Error(ErrorFamily::quarantine, static_cast<int>(kind),
            quarantineErrorNames[static_cast<std::size_t>(kind)], messageOf(kind, payload))
    , kind_(kind)
    , payload_(std::move(payload))
    , step_(step)
    , cause_(cause) {}

QuarantineManager::QuarantineManager(std::filesystem::path vault)
    : vault_(std::move(vault)) {
    std::error_code error;
    auto resolved = std::filesystem::weakly_canonical(vault_, error);
    vaultFolder_ = error ? vault_ : std::move(resolved);
    removeStaleTemporaries();
}

void QuarantineManager::removeStaleTemporaries() const {
    const auto vault = openVaultFolder(vaultFolder_, /*create=*/false);
    if (!vault) return;
    const double now = Date::now().unixSeconds();
    for (const auto& name : vault->names()) {
        if (!isVaultTemporaryName(name)) continue;
        const auto status = vault->entryStatus(name);
        if (!status || !status->isRegularFile()) continue;
        const double changedAt = static_cast<double>(status->version.modificationTime) / 1e9;
        if (now - changedAt < staleTemporarySeconds) continue; // a write that may still be going on
        vault->unlinkIfSame(name, {status->version.device, status->version.inode});
    }
}

void QuarantineManager::xorTransform(std::span<std::uint8_t> data, std::uint64_t position) {
    // The key repeated over one chunk and one key length more, so that the inner loop is a plain
    // element-wise exclusive-or that the compiler vectorises.
    static const std::vector<std::uint8_t> repeatedKey = [] {
        std::vector<std::uint8_t> key(chunkBytes + vaultKey.size());
        for (std::size_t i = 0; i < key.size(); ++i)
            key[i] = static_cast<std::uint8_t>(vaultKey[i % vaultKey.size()]);
        return key;
    }();
    while (!data.empty()) {
        const std::size_t phase = static_cast<std::size_t>(position % vaultKey.size());
        const std::size_t length = std::min(data.size(), chunkBytes);
        const std::uint8_t* key = repeatedKey.data() + phase;
        std::uint8_t* bytes = data.data();
        for (std::size_t i = 0; i < length; ++i)
            bytes[i] ^= key[i];
        data = data.subspan(length);
        position += length;
    }
}

Bytes QuarantineManager::xorTransform(ByteView data) {
    Bytes out(data.begin(), data.end());
    xorTransform(std::span<std::uint8_t>(out), 0);
    return out;
}

bool QuarantineManager::isPlainFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

QuarantineEntry QuarantineManager::quarantine(const Finding& finding) const {
    const std::string& path = finding.path;
    using Kind = QuarantineError::Kind;
    using Step = QuarantineError::Step;
    if (!isAbsoluteFilePath(path)) throw QuarantineError(Kind::invalidPath, path);

    // The folder is opened once, without following a link in any component; the file is read and later
    // removed by its name in that folder, so a folder of the path swapped meanwhile cannot redirect either.
    const auto [folderPath, name] = splitFilePath(path);
    auto folder = DirectoryHandle::open(folderPath);
    if (!folder) {
        switch (folder.error()) {
        case ENOENT:
        case ENOTDIR:
            throw QuarantineError(Kind::sourceMissing, {});
        default:
            throw QuarantineError(Kind::ioFailure, describeErrno(folder.error(), "cannot read " + path),
                                  Step::readSource, errorCode(folder.error()));
        }
    }
    // Not following a final symbolic link, and refusing anything but a regular file without blocking on it.
    auto source = folder->openFile(name);
    if (!source) {
        switch (source.error()) {
        case ENOENT:
        case ENOTDIR:
            throw QuarantineError(Kind::sourceMissing, {});
        case ELOOP:
        case ENODEV:
            throw QuarantineError(Kind::notARegularFile, path);
        default:
            throw QuarantineError(Kind::ioFailure, "cannot read " + path, Step::readSource,
                                  errorCode(source.error()));
        }
    }
    const platform::FileIdentity sourceIdentity{source->device(), source->inode()};
    // The content of a file with other names would stay reachable under them after this one is removed.
    const auto otherLinks = [&]() -> std::uint64_t {
        const auto status = platform::statusOf(source->descriptor());
        return status && status->linkCount > 1 ? status->linkCount - 1 : 0;
    };
    if (const auto links = otherLinks(); links > 0)
        throw QuarantineError(Kind::hasOtherLinks, otherLinksMessage(path, links));

    const auto vault = openVaultFolder(vaultFolder_, /*create=*/true);

    QuarantineEntry entry;
    entry.id = Uuid::random();
    entry.originalPath = path;
    entry.threatName = finding.threatName;
    entry.sha256 = finding.sha256;
    entry.storedName = entry.id.text() + ".qf";

    // 1. The scrambled copy. A failure leaves nothing in the vault and the original untouched.
    std::int64_t bytesRead = 0;
    try {
        FolderFileWriter writer(*vault, entry.storedName, vaultFileMode,
                                (vault_ / entry.storedName).string());
        const auto copied = copyTransformed(*source, writer);
        if (!copied)
            throw QuarantineError(Kind::ioFailure, "cannot read " + path, Step::readSource,
                                  errorCode(copied.error()));
        bytesRead = *copied;
        writer.commit(/*replace=*/true);
    } catch (const std::system_error& error) {
        throw QuarantineError(Kind::ioFailure, describe(error), Step::storeCopy, error.code());
    }
    entry.quarantinedAt = Date::now();
    entry.originalSize = finding.fileSize ? *finding.fileSize : bytesRead;

    // 2. The record. Without it the copy could never be listed or restored, so it goes too on failure.
    try {
        writeSidecar(*vault, entry);
    } catch (const std::system_error& error) {
        removeVaultFiles(*vault, entry);
        throw QuarantineError(Kind::ioFailure, describe(error), Step::storeCopy, error.code());
    }
    vault->sync();

    // 3. Only now the original, and only if the path still leads, without a link, to the folder that was
    // read from, and the name there still holds the file that was read: a file put there in the meantime
    // was never stored, and a path whose folders changed names another file than the one stored.
    if (const auto links = otherLinks(); links > 0) {
        removeVaultFiles(*vault, entry);
        throw QuarantineError(Kind::hasOtherLinks, otherLinksMessage(path, links));
    }
    int removalError = 0;
    if (auto again = DirectoryHandle::open(folderPath); !again)
        removalError = again.error();
    else if (again->identity() != folder->identity())
        removalError = ESTALE;
    else
        removalError = folder->unlinkIfSame(name, sourceIdentity);
    if (removalError != 0) {
        removeVaultFiles(*vault, entry);
        throw QuarantineError(Kind::ioFailure, describeErrno(removalError, "cannot remove " + path),
                              Step::removeSource, errorCode(removalError));
    }
    return entry;
}

void QuarantineManager::writeSidecar(const platform::DirectoryHandle& vault,
                                     const QuarantineEntry& entry) const {
    const auto name = sidecarNameOf(entry.id);
    FolderFileWriter writer(vault, name, vaultFileMode, (vault_ / name).string());
    writer.append(asBytes(json::encode(toJson(entry))));
    writer.commit(/*replace=*/true);
}

void QuarantineManager::removeVaultFiles(const platform::DirectoryHandle& vault,
                                         const QuarantineEntry& entry) const {
    // Names inside the open vault folder only, never a folder, never through a link.
    vault.unlink(entry.storedName);
    vault.unlink(sidecarNameOf(entry.id));
}

std::vector<QuarantineEntry> QuarantineManager::list() const {
    std::vector<QuarantineEntry> entries;
    const auto vault = openVaultFolder(vaultFolder_, /*create=*/false);
    if (!vault) return entries;
    for (const auto& name : vault->names()) {
        const auto extension = std::filesystem::path(name).extension();
        if (extension == ".json" || extension == ".qf") vault->setFileMode(name, vaultFileMode);
        if (extension != ".json") continue;
        auto file = vault->openFile(name);
        if (!file || static_cast<std::uint64_t>(file->size()) > maximumSidecarBytes) continue;
        Bytes bytes;
        if (file->readUpTo(bytes, maximumSidecarBytes + 1) != 0 || bytes.size() > maximumSidecarBytes)
            continue;
        try {
            entries.push_back(quarantineEntryFromJson(json::parse(asText(bytes))));
        } catch (const json::DecodeError&) {
            // not a record: left out
        }
    }
    std::stable_sort(entries.begin(), entries.end(), [](const QuarantineEntry& a, const QuarantineEntry& b) {
        return a.quarantinedAt > b.quarantinedAt;
    });
    return entries;
}

void QuarantineManager::restore(const QuarantineEntry& entry) const {
    using Kind = QuarantineError::Kind;
    using Step = QuarantineError::Step;
    const std::string& target = entry.originalPath;
    if (!isAbsoluteFilePath(target)) throw QuarantineError(Kind::invalidPath, target);
    const auto [folderPath, name] = splitFilePath(target);
    if (auto folder = DirectoryHandle::open(folderPath); folder && folder->contains(name))
        throw QuarantineError(Kind::restoreTargetExists, target);

    const auto vault = openVaultFolder(vaultFolder_, /*create=*/false);
    if (!vault || !isPlainFileName(entry.storedName))
        throw QuarantineError(Kind::ioFailure, "vault file missing", Step::readStoredCopy, errorCode(ENOENT));
    auto stored = vault->openFile(entry.storedName);
    if (!stored)
        throw QuarantineError(Kind::ioFailure, "vault file missing", Step::readStoredCopy,
                              errorCode(stored.error()));

    // The target's folder is opened (or made) once, without following a link, and the file is created in
    // it under a fresh name and then given its own name only if that name is still free.
    auto folder = DirectoryHandle::openCreating(folderPath, restoredFolderMode);
    if (!folder)
        throw std::filesystem::filesystem_error("cannot create the folder of the restored file", folderPath,
                                                std::error_code(folder.error(), std::generic_category()));
    try {
        FolderFileWriter writer(*folder, name, restoredFileMode, target);
        if (const auto copied = copyTransformed(*stored, writer); !copied)
            throw QuarantineError(Kind::ioFailure, "vault file missing", Step::readStoredCopy,
                                  errorCode(copied.error()));
        writer.commit(/*replace=*/false);
    } catch (const std::system_error& error) {
        if (error.code() == std::errc::file_exists) throw QuarantineError(Kind::restoreTargetExists, target);
        // The file system's error, with the path it concerns.
        throw std::filesystem::filesystem_error("cannot write the restored file", target, error.code());
    }
    folder->sync();
    vault->unlinkIfSame(entry.storedName, {stored->device(), stored->inode()});
    vault->unlink(sidecarNameOf(entry.id));
}

void QuarantineManager::remove(const QuarantineEntry& entry) const {
    if (const auto vault = openVaultFolder(vaultFolder_, /*create=*/false)) removeVaultFiles(*vault, entry);
}

} // namespace avcore
