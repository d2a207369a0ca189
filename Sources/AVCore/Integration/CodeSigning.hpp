// Whether an executable carries a valid signature, and its team identifier. The inspectors and the static
// analyser take a CodeSignChecker by reference. On this system the vendor's signature is the
// distribution's package database: a file an installed package owns, with the checksum the package
// recorded, is valid; an owned file whose content changed is invalid; a file no package owns is unsigned;
// where there is no database, or no checksum for the file, the answer is `error`.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace avcore {

namespace platform {
class PackageDatabase;
}

enum class SignatureStatus {
    valid,        // the signature was checked and holds
    unsignedCode, // the executable carries no signature
    invalid,      // a signature is present but broken or tampered with
    error,        // the executable could not be examined at all
};

// "valid", "unsigned", "invalid", "error".
std::string_view rawValue(SignatureStatus status);

class CodeSignChecker {
public:
    virtual ~CodeSignChecker() = default;
    virtual SignatureStatus status(const std::string& path) const = 0;
    virtual std::optional<std::string> teamIdentifier(const std::string& path) const = 0;

    // A running program whose file at path was deleted, its content still readable at image (the
    // process's executable link). By default the file now at path is judged.
    virtual SignatureStatus statusOfDeletedProgram(const std::string& path, const std::string& image) const {
        (void)image;
        return status(path);
    }
};

// The checker of this machine: dpkg's database, read once, the first time a path is asked about. Paths
// are those the system sees below systemRoot; the database lies in databaseFolder (by default
// systemRoot/var/lib/dpkg). No path has a team identifier.
class SystemCodeSignChecker final : public CodeSignChecker {
public:
    explicit SystemCodeSignChecker(std::filesystem::path systemRoot = "/",
                                   std::filesystem::path databaseFolder = {});
    ~SystemCodeSignChecker() override;

    SignatureStatus status(const std::string& path) const override;
    std::optional<std::string> teamIdentifier(const std::string& path) const override;
    // Owned and as recorded: valid; owned but different (the record may describe a newer file that has
    // replaced it): error; owned by no package: unsigned.
    SignatureStatus statusOfDeletedProgram(const std::string& path, const std::string& image) const override;

    // The database, loaded now if it was not yet; none when there is no dpkg database.
    const platform::PackageDatabase* database() const;

private:
    std::filesystem::path systemRoot_;
    std::filesystem::path databaseFolder_;
    mutable std::once_flag loaded_;
    mutable std::unique_ptr<platform::PackageDatabase> database_;
};

} // namespace avcore
