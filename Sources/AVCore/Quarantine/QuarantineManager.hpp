// The quarantine vault: takes a detected file out of the user's reach by storing its bytes, scrambled with a
// repeating-key exclusive-or, in one private folder beside a small JSON record (the sidecar), lists what is
// stored, puts a file back where it came from, and deletes stored files for good. The sidecars are the
// vault's only index: "<ID>.qf" holds the scrambled bytes and "<ID>.json" the record.
#pragma once

#include "AVCore/Model/Finding.hpp"
#include "AVCore/Util/Bytes.hpp"
#include "AVCore/Util/Date.hpp"
#include "AVCore/Util/Error.hpp"
#include "AVCore/Util/Json.hpp"
#include "AVCore/Util/Uuid.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace avcore {

namespace platform {
class DirectoryHandle;
}

struct QuarantineEntry {
    Uuid id;
    std::string originalPath; // absolute path of the file when it was quarantined; the restore target
    std::string threatName;
    Date quarantinedAt;
    std::int64_t originalSize = 0;
    std::optional<std::string> sha256;
    std::string storedName; // file name of the scrambled copy inside the vault

    bool operator==(const QuarantineEntry&) const = default;
};

json::Value toJson(const QuarantineEntry& entry);
// Every key but "sha256" is required. A storedName that is not a plain file name (empty, ".", "..", or with
// a "/" or a NUL byte) would point outside the vault, so such a record does not decode. Throws
// json::DecodeError.
QuarantineEntry quarantineEntryFromJson(const json::Value& value);

class QuarantineError : public Error {
public:
    enum class Kind {
        restoreTargetExists, // payload: the target path
        ioFailure,       // payload: "cannot read <path>", a write or removal error, or "vault file missing"
        sourceMissing,   // no payload: nothing exists at the path to quarantine
        notARegularFile, // payload: the path; a symbolic link, folder, FIFO or device is never quarantined
        invalidPath,     // payload: the path; not an absolute file path (relative, empty, a NUL byte, or
                         // ending in "/")
        hasOtherLinks,   // payload: the message, which says how many other names (hard links) the file has;
                         // its content would stay reachable under them, so nothing is moved
    };

    // Where an ioFailure happened, so that a caller can say it in a user's words.
    enum class Step {
        none,
        readSource,     // the file to quarantine could not be read
        storeCopy,      // the vault could not take the scrambled copy or its record
        removeSource,   // the original could not be removed after it was stored (the vault keeps nothing)
        readStoredCopy, // the vault's copy of an entry to restore is missing or unreadable
    };

    QuarantineError(Kind kind, std::string payload, Step step = Step::none, std::error_code cause = {});

    Kind kind() const { return kind_; }
    const std::string& payload() const { return payload_; }
    Step step() const { return step_; }
    // The system's error behind an ioFailure, when there is one.
    std::error_code cause() const { return cause_; }

private:
    Kind kind_;
    std::string payload_;
    Step step_;
    std::error_code cause_;
};

class QuarantineManager {
public:
    // Files are scrambled and unscrambled in pieces of this size, never whole in memory.
    static constexpr std::size_t chunkBytes = std::size_t{1} << 20;
    // A sidecar larger than this is not a record.
    static constexpr std::size_t maximumSidecarBytes = std::size_t{1} << 20;

    // A temporary file of the vault's own ("." + "<ID>.qf" or "<ID>.json" + ".tmp-" + six letters or digits)
    // last changed this long ago is left over from an interrupted write.
    static constexpr double staleTemporarySeconds = 60;

    // The vault's location is resolved once here, at start-up; from then on its folder is only ever reached
    // without following a symbolic link. An existing vault is cleared of its stale temporary files; any
    // other file in it is left alone.
    explicit QuarantineManager(std::filesystem::path vault);

    const std::filesystem::path& vault() const { return vault_; }

    // Moves the regular file at the finding's path into the vault: the scrambled copy and the sidecar are
    // written (each atomically), and only then is the original removed; when that removal fails, both vault
    // files are removed again and ioFailure is thrown, so a failure never loses the file. Only an absolute
    // path to a regular file is taken: a symbolic link, folder, FIFO or device is refused, a file that has
    // other names (hard links) is refused with hasOtherLinks before anything is written, and an
    // "archive!member" display path is refused unless a regular file exists at exactly that path. The
    // file's folder is reached without following a link in any component (a linked folder on the path is an
    // ioFailure), and the file removed is the one read: when the path's folders or the name changed
    // meanwhile, ioFailure is thrown and nothing is removed. The vault folder is private to its user (0700)
    // and so is each file in it (0600).
    // Throws QuarantineError, or the file system's error when the vault folder cannot be created.
    QuarantineEntry quarantine(const Finding& finding) const;

    // Every readable record, newest first (equal times keep the listing order); never fails. Makes the vault
    // private again where its folder or files had wider permissions.
    std::vector<QuarantineEntry> list() const;

    // Writes the original bytes back to originalPath (recreating its folder) and then removes the entry from
    // the vault. The target's folder is reached, or made, without following a link in any component, and
    // the file is created in it, never through a link. Never replaces a file: an existing target gives
    // restoreTargetExists, also when one appears while the file is written. Throws QuarantineError, or the
    // file system's error (std::filesystem::filesystem_error, with the folder or the target as its path)
    // when the target's folder cannot be created or reached or the file cannot be written; the vault is
    // then untouched.
    void restore(const QuarantineEntry& entry) const;

    // Removes the entry's two vault files; errors, missing files included, are ignored.
    void remove(const QuarantineEntry& entry) const;

    // The vault transform: byte i of data is combined by exclusive-or with key byte (position + i) mod the
    // key length, where position is the offset of data[0] in the whole file. Applying it twice gives the
    // original.
    static void xorTransform(std::span<std::uint8_t> data, std::uint64_t position = 0);
    static Bytes xorTransform(ByteView data);

    // A name that stays inside the folder it is appended to.
    static bool isPlainFileName(std::string_view name);

private:
    static std::string sidecarNameOf(const Uuid& id) { return id.text() + ".json"; }
    void writeSidecar(const platform::DirectoryHandle& vault, const QuarantineEntry& entry) const;
    void removeVaultFiles(const platform::DirectoryHandle& vault, const QuarantineEntry& entry) const;
    void removeStaleTemporaries() const;

    std::filesystem::path vault_;
    std::filesystem::path vaultFolder_; // vault_ with the links it had when the manager was made resolved
};

} // namespace avcore
