// Whether the machine's own protections are on: System Integrity Protection, Gatekeeper, FileVault, and
// the installed XProtect version. Where none of these can be asked (no such tools or files, as here) the
// status is absent rather than a row of false answers.
#pragma once

#include "AVCore/Integration/Shell.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace avcore {

struct SystemSecurityStatus {
    bool sipEnabled = false;
    bool gatekeeperEnabled = false;
    bool fileVaultEnabled = false;
    std::optional<std::string> xprotectVersion;

    bool operator==(const SystemSecurityStatus&) const = default;

    static constexpr double toolTimeoutSeconds = 15;

    // Asks csrutil, spctl and fdesetup in turn and reads the XProtect version below systemRoot ("/").
    // A tool without a result counts as saying no.
    static SystemSecurityStatus current(CommandRunner& runner, const std::filesystem::path& systemRoot);

    // The same, or none when not one of the three tools gave a result and no XProtect version was found:
    // nothing could be asked, so nothing should be shown.
    static std::optional<SystemSecurityStatus> currentIfAnswered(CommandRunner& runner,
                                                                 const std::filesystem::path& systemRoot);

    // The version from XProtect's information property list, the newer location first.
    static std::optional<std::string> installedXProtectVersion(const std::filesystem::path& systemRoot);
};

} // namespace avcore
