// Looks for signs of stealth and weakened platform security: launch items that inject libraries through
// DYLD variables (here also LD_PRELOAD in autostart entries and units, and /etc/ld.so.preload), processes the
// kernel lists but ps does not, foreign kernel extensions, and integrity protection switched off. Sources
// that exist only on macOS (csrutil, nvram, kmutil, kextstat, launchd folders) are absent here and quietly
// give nothing.
#pragma once

#include "AVCore/Inspectors/Inspector.hpp"
#include "AVCore/Integration/Shell.hpp"
#include "AVCore/Platform/ProcessSource.hpp"
#include "AVCore/Platform/PropertyList.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace avcore {

class RootkitInspector final : public Inspector {
public:
    static constexpr double commandTimeout = 15;

    static constexpr const char* injectionThreatName = "Heuristic.DYLDInjection";
    static constexpr std::size_t maxPreloadFileBytes = 64u << 10;

    // The runner and process source outlive this object; stop ends a running tool early. Below a
    // systemRoot that is not empty, /etc/ld.so.preload is read too.
    RootkitInspector(std::vector<std::filesystem::path> launchDirs, CommandRunner& runner,
                     const platform::ProcessSource& processes, std::stop_token stop = {},
                     std::filesystem::path systemRoot = {});

    std::string title() const override { return "Rootkit & stealth indicators"; }
    // Library injection, then hidden processes, kernel extensions and integrity, in this order.
    std::vector<Finding> inspect() override;

    std::vector<Finding> dyldInjectionFindings() const;
    std::vector<Finding> hiddenProcessFindings() const;
    std::vector<Finding> kextFindings() const;
    std::vector<Finding> integrityFindings() const;

    // The injection finding for one launch item, with its DYLD_ variables in the file's order.
    static std::optional<Finding> dyldFinding(const platform::PropertyListValue& item,
                                              const std::string& path);

    // The injection finding for an autostart entry or a service unit that sets LD_PRELOAD.
    static std::optional<Finding> preloadVariableFinding(const platform::PropertyListValue& item,
                                                         const std::string& path);

    // The injection finding for /etc/ld.so.preload (at path) with this content; none when it names no
    // library.
    static std::optional<Finding> preloadFileFinding(std::string_view content, const std::string& path);

    // The process identifiers in ps output, one per line; lines that are not a number are left out.
    static std::vector<std::int32_t> parsePsLines(const std::vector<std::string>& lines);

    // The bundle identifier of one line of a kernel-extension listing: its first space-separated piece
    // with a "." and no "/".
    static std::optional<std::string_view> kextIdentifier(std::string_view line);

    // The finding for the identifiers known to the kernel and absent from ps, of which stillAlive
    // keeps those that have not ended meanwhile; none when either list is empty.
    template <typename StillAlive>
    static std::optional<Finding> hiddenFinding(const std::vector<std::int32_t>& known,
                                                const std::vector<std::int32_t>& listed,
                                                StillAlive stillAlive);

private:
    static std::optional<Finding> hiddenFindingOf(std::vector<std::int32_t> hidden);

    std::vector<std::filesystem::path> launchDirs_;
    CommandRunner& runner_;
    const platform::ProcessSource& processes_;
    std::stop_token stop_;
    std::filesystem::path systemRoot_;
};

template <typename StillAlive>
std::optional<Finding> RootkitInspector::hiddenFinding(const std::vector<std::int32_t>& known,
                                                       const std::vector<std::int32_t>& listed,
                                                       StillAlive stillAlive) {
    if (known.empty() || listed.empty()) return std::nullopt;
    std::vector<std::int32_t> sortedListed = listed;
    std::sort(sortedListed.begin(), sortedListed.end());
    std::vector<std::int32_t> hidden;
    for (const auto pid : known)
        if (pid >= 2 && !std::binary_search(sortedListed.begin(), sortedListed.end(), pid) && stillAlive(pid))
            hidden.push_back(pid);
    return hiddenFindingOf(std::move(hidden));
}

} // namespace avcore
