// A launch item: the dictionary that says what a launch agent, an autostart entry, a service or a cron
// line starts ("Label", "Program", "ProgramArguments", "EnvironmentVariables"). Property lists are that
// dictionary already; desktop entries (Exec=, Name=), systemd service units (ExecStart=, Environment=)
// and cron commands are read into the same form, so one set of rules judges them all.
#pragma once

#include "AVCore/Platform/PropertyList.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace avcore::LaunchItem {

// Longest command line, environment assignment or cron line read, before and after expansion.
inline constexpr std::size_t maxCommandBytes = 1u << 20;
// Most words of one command read; most nested shell wrappers followed.
inline constexpr std::size_t maxWords = 4096;
inline constexpr int maxShellDepth = 4;

// What systemd's specifiers stand for in one unit folder: the system manager's or one user's.
struct UnitScope {
    std::string home;       // %h
    std::string userName;   // %u
    std::string userId;     // %U
    std::string runtimeDir; // %t
    std::string stateDir;   // %S
    std::string configDir;  // %E
    std::string cacheDir;   // %C
    std::string logDir;     // %L

    static UnitScope system();
    static UnitScope user(const std::string& home, const std::string& userName, std::uint32_t userId);
};

// "Program" when it is a string; else the first element of "ProgramArguments" when that is a non-empty
// array of strings only; else none.
std::optional<std::string> executablePath(const platform::PropertyListValue& item);

// The program the item runs in the end: executablePath, except that a shell started with -c (sh, bash,
// dash, zsh) is judged by the first program of its command string. None when that command starts with
// a shell builtin only (cd, export, if, ...), which runs no program of its own.
std::optional<std::string> judgedProgram(const platform::PropertyListValue& item);

// A ".desktop" file's [Desktop Entry] group: "Program" is the first word of Exec= (unescaped and unquoted
// by the desktop-entry rules), "ProgramArguments" all its words, "Label" is Name=. Variables that an
// "env" prefix sets are "EnvironmentVariables". None without a usable Exec=.
std::optional<platform::PropertyListValue> fromDesktopEntry(std::string_view text);

// A ".service" unit's [Service] section: "Program" is the first word of the first ExecStart= after its
// prefix characters ("@", "-", ":", "+", "!"), "Label" is the unit's file name, "EnvironmentVariables"
// the assignments of Environment=. Specifiers are expanded for scope. None without ExecStart=.
std::optional<platform::PropertyListValue> fromServiceUnit(std::string_view text, std::string_view unitName,
                                                           const UnitScope& scope = UnitScope::system());

// A shell command line (a cron command, the string of sh -c): "Program" is its first program, after
// assignments and "exec"; "Label" is label. None when it runs no program of its own.
std::optional<platform::PropertyListValue> fromShellCommand(std::string_view command, std::string label);

// The words of a desktop entry's Exec= value (already unescaped as a string value).
std::optional<std::vector<std::string>> splitDesktopExec(std::string_view exec);

// The words of a unit's command line, with systemd's quoting and escapes.
std::optional<std::vector<std::string>> splitUnitCommand(std::string_view command);

// The words of a shell command line up to the end of its first simple command, without leading variable
// assignments, "exec" and "command"; empty when its first word is a builtin or keyword of the shell.
std::vector<std::string> shellCommandWords(std::string_view command);

// Systemd's specifiers in text, for a unit named unitName; none when the result would exceed
// maxCommandBytes. Unknown specifiers are kept as written.
std::optional<std::string> expandSpecifiers(std::string_view text, const UnitScope& scope,
                                            std::string_view unitName);

// One command line of a crontab.
struct CronEntry {
    std::size_t line; // counted from 1
    std::string command;
};

// The commands of a crontab: the per-user form (five time fields or an "@" nickname, then the command)
// or, with systemTable, the form of /etc/crontab and /etc/cron.d (a user name after the time). Comments,
// variable assignments and malformed lines are passed over; "%" ends the command ("\%" is a percent sign).
std::vector<CronEntry> cronEntries(std::string_view text, bool systemTable, std::size_t maxEntries = 4096);

// The libraries /etc/ld.so.preload names: separated by white space or ":".
std::vector<std::string> preloadLibraries(std::string_view text, std::size_t maxLibraries = 256);

} // namespace avcore::LaunchItem
