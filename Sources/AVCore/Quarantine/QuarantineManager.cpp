#include "AVCore/Quarantine/QuarantineManager.hpp"

#include "AVCore/Platform/RegularFile.hpp"
#include "AVCore/Util/AtomicFile.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace avcore {

namespace {

constexpr std::string_view vaultKey = "Brackenwolder-Sequestration-v9";

std::string describe(const std::system_error& error) {
    return error.what();
}

std::string describeErrno(int error, const std::string& what) {
    return std::system_error(error, std::generic_category(), what).what();
}

// An absolute path that names a file, not a folder: it starts with "/", does not end with "/" and holds no
// NUL byte (the operating system would cut the path there and act on another file).
bool isAbsoluteFilePath(std::string_view path) {
    return path.size() > 1 && path.front() == '/' && path.back() != '/' &&
           path.find('\0') == std::string_view::npos;
}

// Best effort: makes the renames and removals in a folder durable before the next step relies on them.
void flushFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Reads the whole file from its current position, transforms it piece by piece and appends it to the writer.
// Returns the number of bytes read, or the errno of a failed read as a negative number; write errors throw.
std::int64_t copyTransformed(platform::RegularFile& from, AtomicFileWriter& to) {
    Bytes chunk(QuarantineManager::chunkBytes);
    std::uint64_t position = 0;
    for (;;) {
        const auto n = from.read(chunk.data(), chunk.size());
        if (n < 0) return n;
        if (n == 0) break;
        const auto piece = std::span<std::uint8_t>(chunk.data(), static_cast<std::size_t>(n));
        QuarantineManager::xorTransform(piece, position);
        to.append(piece);
        position += static_cast<std::uint64_t>(n);
    }
    return static_cast<std::int64_t>(position);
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

std::string_view kindName(QuarantineError::Kind kind) {
    switch (kind) {
    case QuarantineError::Kind::restoreTargetExists:
        return "restoreTargetExists";
    case QuarantineError::Kind::ioFailure:
        return "ioFailure";
    case QuarantineError::Kind::sourceMissing:
        return "sourceMissing";
    case QuarantineError::Kind::notARegularFile:
        return "notARegularFile";
    case QuarantineError::Kind::invalidPath:
        return "invalidPath";
    }
    return "unknown";
}

} // namespace

QuarantineError::QuarantineError(Kind kind, std::string payload)
    : std::runtime_error(std::string(kindName(kind)) + (payload.empty() ? "" : ": " + payload))
    , kind_(kind)
    , payload_(std::move(payload)) {}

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
    if (!isAbsoluteFilePath(path)) throw QuarantineError(Kind::invalidPath, path);

    // Not following a final symbolic link, and refusing anything but a regular file without blocking on it.
    auto source = platform::RegularFile::open(path, /*followLinks=*/false);
    if (!source) {
        switch (source.error()) {
        case ENOENT:
        case ENOTDIR:
            throw QuarantineError(Kind::sourceMissing, {});
        case ELOOP:
        case ENODEV:
            throw QuarantineError(Kind::notARegularFile, path);
        default:
            throw QuarantineError(Kind::ioFailure, "cannot read " + path);
        }
    }

    std::filesystem::create_directories(vault_);

    QuarantineEntry entry;
    entry.id = Uuid::random();
    entry.originalPath = path;
    entry.threatName = finding.threatName;
    entry.sha256 = finding.sha256;
    entry.storedName = entry.id.text() + ".qf";
    const auto storedFile = vault_ / entry.storedName;

    // 1. The scrambled copy. A failure leaves nothing in the vault and the original untouched.
    std::int64_t bytesRead = 0;
    try {
        AtomicFileWriter writer(storedFile);
        bytesRead = copyTransformed(*source, writer);
        if (bytesRead < 0) throw QuarantineError(Kind::ioFailure, "cannot read " + path);
        writer.commit();
    } catch (const std::system_error& error) {
        throw QuarantineError(Kind::ioFailure, describe(error));
    }
    entry.quarantinedAt = Date::now();
    entry.originalSize = finding.fileSize ? *finding.fileSize : bytesRead;

    // 2. The record. Without it the copy could never be listed or restored, so it goes too on failure.
    try {
        writeSidecar(entry);
    } catch (const std::system_error& error) {
        removeVaultFiles(entry);
        throw QuarantineError(Kind::ioFailure, describe(error));
    }
    flushFolder(vault_);

    // 3. Only now the original, and only if the path still names the file that was read: a file put there in
    // the meantime was never stored.
    struct stat now {};
    int removalError = 0;
    if (::lstat(path.c_str(), &now) != 0) {
        removalError = errno;
    } else if (!S_ISREG(now.st_mode) || static_cast<std::uint64_t>(now.st_dev) != source->device() ||
               static_cast<std::uint64_t>(now.st_ino) != source->inode()) {
        removalError = ESTALE;
    } else if (::unlink(path.c_str()) != 0) {
        removalError = errno;
    }
    if (removalError != 0) {
        removeVaultFiles(entry);
        throw QuarantineError(Kind::ioFailure, describeErrno(removalError, "cannot remove " + path));
    }
    return entry;
}

void QuarantineManager::writeSidecar(const QuarantineEntry& entry) const {
    json::writeFile(sidecarOf(entry.id), toJson(entry));
}

void QuarantineManager::removeVaultFiles(const QuarantineEntry& entry) const {
    // unlink, never a recursive removal, and only names inside the vault.
    if (isPlainFileName(entry.storedName)) ::unlink((vault_ / entry.storedName).c_str());
    ::unlink(sidecarOf(entry.id).c_str());
}

std::vector<QuarantineEntry> QuarantineManager::list() const {
    std::vector<QuarantineEntry> entries;
    std::error_code error;
    std::filesystem::directory_iterator items(vault_, error);
    if (error) return entries;
    for (const auto end = std::filesystem::directory_iterator(); items != end; items.increment(error)) {
        if (error) break;
        const auto& path = items->path();
        if (path.extension() != ".json") continue;
        try {
            const auto bytes = readWholeFile(path, maximumSidecarBytes);
            entries.push_back(quarantineEntryFromJson(json::parse(asText(bytes))));
        } catch (const std::system_error&) {
            // unreadable: left out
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
    const std::string& target = entry.originalPath;
    if (!isAbsoluteFilePath(target)) throw QuarantineError(Kind::invalidPath, target);
    struct stat existing {};
    if (::lstat(target.c_str(), &existing) == 0) throw QuarantineError(Kind::restoreTargetExists, target);

    if (!isPlainFileName(entry.storedName)) throw QuarantineError(Kind::ioFailure, "vault file missing");
    auto stored = platform::RegularFile::open(vault_ / entry.storedName, /*followLinks=*/false);
    if (!stored) throw QuarantineError(Kind::ioFailure, "vault file missing");

    const std::filesystem::path targetPath(target);
    std::filesystem::create_directories(targetPath.parent_path());
    {
        AtomicFileWriter writer(targetPath);
        if (copyTransformed(*stored, writer) < 0)
            throw QuarantineError(Kind::ioFailure, "vault file missing");
        try {
            writer.commitNoReplace();
        } catch (const std::system_error& error) {
            if (error.code() == std::errc::file_exists)
                throw QuarantineError(Kind::restoreTargetExists, target);
            throw;
        }
    }
    flushFolder(targetPath.parent_path());
    removeVaultFiles(entry);
}

void QuarantineManager::remove(const QuarantineEntry& entry) const {
    removeVaultFiles(entry);
}

} // namespace avcore
