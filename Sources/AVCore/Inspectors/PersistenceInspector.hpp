// Reads every launch item in the launch-agent and launch-daemon folders, and the autostart entries,
// service units and cron tables that are their counterparts here, finds the program each one starts,
// and reports items whose program is missing, lies in an unusual location, or is unsigned or wrongly
// signed.
#pragma once

#include "AVCore/Inspectors/Inspector.hpp"
#include "AVCore/Inspectors/LaunchItem.hpp"
#include "AVCore/Integration/CodeSigning.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace avcore {

// A crontab, or a folder of them.
struct CronSource {
    std::filesystem::path path;
    bool folder = false;      // every crontab in the folder
    bool systemTable = false; // lines name a user after the time (/etc/crontab, /etc/cron.d)
};

// The user whose unit folders are read: what %u and %U stand for there (%h is the home folder).
struct UnitUser {
    std::string name;
    std::uint32_t id = 0;
};

class PersistenceInspector final : public Inspector {
public:
    static constexpr const char* threatName = "Heuristic.SuspiciousLaunchItem";

    // The standard search path, where a program named without a "/" is looked for, in this order.
    static constexpr std::array<std::string_view, 6> searchPath = {
        "usr/local/sbin", "usr/local/bin", "usr/sbin", "usr/bin", "sbin", "bin"};

    // The folders read, in this order: ~/Library/LaunchAgents, /Library/LaunchAgents,
    // /Library/LaunchDaemons, then ~/.config/autostart, /etc/xdg/autostart, ~/.config/systemd/user,
    // ~/.local/share/systemd/user, /etc/systemd/user and /etc/systemd/system. System folders lie below
    // systemRoot ("/").
    static std::vector<std::filesystem::path> launchDirectories(const std::filesystem::path& homeFolder,
                                                                const std::filesystem::path& systemRoot);

    // /etc/crontab, /etc/cron.d and /var/spool/cron/crontabs below systemRoot.
    static std::vector<CronSource> cronSources(const std::filesystem::path& systemRoot);

    // The folders and crontabs; homeFolder locates the user's Downloads folder and is %h in the user's
    // unit folders (those ending in "systemd/user"), user is %u and %U there; systemRoot holds the
    // programs the items name. The checker outlives this object.
    PersistenceInspector(std::vector<std::filesystem::path> directories, const CodeSignChecker& checker,
                         std::string homeFolder, std::filesystem::path systemRoot = "/",
                         std::vector<CronSource> cron = {}, UnitUser user = {});

    std::string title() const override { return "Startup & persistence items"; }
    std::vector<Finding> inspect() override;

    // The finding for one item file (".plist", ".desktop" or ".service"), or none.
    std::optional<Finding> inspectItem(const std::filesystem::path& item) const;

    // The findings for the lines of one crontab.
    std::vector<Finding> inspectCronTable(const std::filesystem::path& table, bool systemTable) const;

    const std::vector<std::filesystem::path>& directories() const { return directories_; }
    const std::vector<CronSource>& cron() const { return cron_; }

    // Where a program named without a "/" is found: the first folder of searchPath (below systemRoot)
    // that holds it, else that name in /usr/bin; never the working directory. A relative path with a "/"
    // is taken from the root, as launchd and systemd start items there.
    static std::string resolveProgram(const std::string& program, const std::filesystem::path& systemRoot);

private:
    std::optional<Finding> judge(const std::filesystem::path& item,
                                 const platform::PropertyListValue& launchItem, std::string label) const;

    std::vector<std::filesystem::path> directories_;
    const CodeSignChecker& checker_;
    std::string homeFolder_;
    std::filesystem::path systemRoot_;
    std::vector<CronSource> cron_;
    UnitUser user_;
};

} // namespace avcore
