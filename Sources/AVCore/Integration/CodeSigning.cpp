/*
 * Turns the package database's verdict on a file into a signature status. Both status queries get
 * the database from database(), which loads it on first use, and pass the verdict through
 * statusOf. Without a database, or for a path that is not absolute, they answer error before any
 * lookup.
 */
#include "AVCore/Integration/CodeSigning.hpp"

#include "AVCore/Platform/PackageDatabase.hpp"

namespace avcore {

namespace {

using Verdict = platform::PackageDatabase::Verdict;

SignatureStatus statusOf(Verdict verdict) {
    switch (verdict) {
    case Verdict::matches:
        return SignatureStatus::valid;
    case Verdict::changed:
        return SignatureStatus::invalid;
    case Verdict::unowned:
        return SignatureStatus::unsignedCode;
    case Verdict::unverifiable:
        break;
    }
    return SignatureStatus::error;
}

} // namespace

std::string_view rawValue(SignatureStatus status) {
    switch (status) {
    case SignatureStatus::valid:
        return "valid";
    case SignatureStatus::unsignedCode:
        return "unsigned";
    case SignatureStatus::invalid:
        return "invalid";
    case SignatureStatus::error:
        break;
    }
    return "error";
}

// systemRoot_ is declared before databaseFolder_, so it is already set when the default folder is
// derived from it; the parameter has been moved from by then.
SystemCodeSignChecker::SystemCodeSignChecker(std::filesystem::path systemRoot,
                                             std::filesystem::path databaseFolder)
    : systemRoot_(std::move(systemRoot))
    , databaseFolder_(databaseFolder.empty() ? systemRoot_ / "var/lib/dpkg" : std::move(databaseFolder)) {}

// Defined here, where PackageDatabase is a complete type; the header only declares it, and
// unique_ptr cannot delete an incomplete type.
SystemCodeSignChecker::~SystemCodeSignChecker() = default;

const platform::PackageDatabase* SystemCodeSignChecker::database() const {
    // Threads that ask at the same time wait for one load. A null result is kept as well, so a
    // database that appears later is not noticed by this object.
    std::call_once(loaded_,
                   [this] { database_ = platform::PackageDatabase::load(databaseFolder_, systemRoot_); });
    return database_.get();
}

SignatureStatus SystemCodeSignChecker::status(const std::string& path) const {
    const auto* packages = database();
    if (packages == nullptr || !path.starts_with('/')) return SignatureStatus::error;
    return statusOf(packages->verify(path));
}

std::optional<std::string> SystemCodeSignChecker::teamIdentifier(const std::string&) const {
    return std::nullopt;
}

SignatureStatus SystemCodeSignChecker::statusOfDeletedProgram(const std::string& path,
                                                              const std::string& image) const {
    const auto* packages = database();
    if (packages == nullptr || !path.starts_with('/')) return SignatureStatus::error;
    return statusOf(packages->verifyImage(path, image));
}

} // namespace avcore
