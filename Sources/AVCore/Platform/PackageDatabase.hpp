// What dpkg's database says of the files on this system: which installed package owns a path, and whether
// the file's content still has the checksum its package recorded. The file lists are read once, when the
// database is loaded, into one index of paths; a package's checksums are read the first time one of its
// files is asked about. Paths are those the system sees below a root folder passed in (normally "/"),
// resolved inside that root; the merged-/usr links at the top of the root ("/bin" -> "usr/bin") and the
// diversions are taken into account. Safe to ask from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace avcore::platform {

struct PackageDatabaseLimits {
    std::size_t maxPackages = 65536;
    std::size_t maxRecordFileBytes = 64u << 20; // one file list, checksum list or diversions file
    std::uint64_t maxListBytes = 1ull << 30;    // all file lists together
    std::size_t maxEntries = 8'000'000;         // listed paths, and checksums of one package
    std::uint64_t maxHashedBytes = 2ull << 30;  // a larger file is not read, so unverifiable
};

class PackageDatabase {
public:
    enum class Verdict {
        matches,      // owned by an installed package, content as recorded
        changed,      // owned by an installed package, content differs from the record
        unowned,      // no installed package owns the path
        unverifiable, // the file cannot be read, or its package keeps no checksum for it
    };

    using Limits = PackageDatabaseLimits;

    // Reads "<databaseFolder>/info/*.list" and "<databaseFolder>/diversions"; none when the info folder
    // cannot be read (no dpkg here). Files beyond the limits are left out.
    static std::unique_ptr<PackageDatabase> load(const std::filesystem::path& databaseFolder,
                                                 const std::filesystem::path& systemRoot, Limits limits = {});

    PackageDatabase(const PackageDatabase&) = delete;
    PackageDatabase& operator=(const PackageDatabase&) = delete;
    ~PackageDatabase();

    // The file at path (as the system names it), following links inside the root.
    Verdict verify(std::string_view path) const;

    // A running program whose file was deleted: its content is read from image (the process's executable
    // link), its owner found by path. Content that differs from the record is unverifiable rather than
    // changed: the record describes whatever file has replaced it since.
    Verdict verifyImage(std::string_view path, const std::filesystem::path& image) const;

    // The packages that own path as written (after diversions), in the order their lists were read.
    std::vector<std::string> owners(std::string_view path) const;

    std::size_t packageCount() const;
    std::size_t listedPathCount() const;

private:
    struct State;
    explicit PackageDatabase(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace avcore::platform
