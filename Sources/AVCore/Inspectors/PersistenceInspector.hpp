// Reads every launch item in the launch-agent and launch-daemon folders, and the autostart entries and
// service units that are their counterparts here, finds the program each one starts, and reports items
// whose program is missing, lies in an unusual location, or is unsigned or wrongly signed.
#pragma once

#include "AVCore/Inspectors/Inspector.hpp"
#include "AVCore/Integration/CodeSigning.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace avcore {

class PersistenceInspector final : public Inspector {
public:
    static constexpr const char* threatName = "Heuristic.SuspiciousLaunchItem";

    // The folders read, in this order: ~/Library/LaunchAgents, /Library/LaunchAgents,
    // /Library/LaunchDaemons, then ~/.config/autostart, /etc/xdg/autostart, ~/.config/systemd/user and
    // /etc/systemd/system. System folders lie below systemRoot ("/").
    static std::vector<std::filesystem::path> launchDirectories(const std::filesystem::path& homeFolder,
                                                                const std::filesystem::path& systemRoot);

    // The folders; homeFolder locates the user's Downloads folder, systemRoot the folders searched for a
    // program named without a "/". The checker outlives this object.
    PersistenceInspector(std::vector<std::filesystem::path> directories, const CodeSignChecker& checker,
                         std::string homeFolder, std::filesystem::path systemRoot = "/");

    std::string title() const override { return "Startup & persistence items"; }
    std::vector<Finding> inspect() override;

    // The finding for one item file (".plist", ".desktop" or ".service"), or none.
    std::optional<Finding> inspectItem(const std::filesystem::path& item) const;

    const std::vector<std::filesystem::path>& directories() const { return directories_; }

    // Where a program named without a "/" is found: the first of /usr/bin, /bin, /usr/sbin and /sbin
    // (below systemRoot) that holds it, else that name in /usr/bin; never the working directory. A
    // relative path with a "/" is taken from the root, as launchd starts items there.
    static std::string resolveProgram(const std::string& program, const std::filesystem::path& systemRoot);

private:
    std::vector<std::filesystem::path> directories_;
    const CodeSignChecker& checker_;
    std::string homeFolder_;
    std::filesystem::path systemRoot_;
};

} // namespace avcore
