// A launch item: the dictionary that says what a launch agent, an autostart entry or a service starts
// ("Label", "Program", "ProgramArguments"). Property lists are that dictionary already; desktop entries
// (Exec=, Name=) and systemd service units (ExecStart=) are read into the same form, so one set of rules
// judges them all.
#pragma once

#include "AVCore/Platform/PropertyList.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace avcore::LaunchItem {

// "Program" when it is a string; else the first element of "ProgramArguments" when that is a non-empty
// array of strings only; else none.
std::optional<std::string> executablePath(const platform::PropertyListValue& item);

// A ".desktop" file's [Desktop Entry] group: "Program" is the first word of Exec= (unescaped and unquoted
// by the desktop-entry rules), "Label" is Name=. None without a usable Exec=.
std::optional<platform::PropertyListValue> fromDesktopEntry(std::string_view text);

// A ".service" unit's [Service] section: "Program" is the first word of the first ExecStart= after its
// prefix characters ("@", "-", ":", "+", "!"), "Label" is the unit's file name. None without ExecStart=.
std::optional<platform::PropertyListValue> fromServiceUnit(std::string_view text, std::string_view unitName);

// The words of a desktop entry's Exec= value (already unescaped as a string value).
std::optional<std::vector<std::string>> splitDesktopExec(std::string_view exec);

// The words of a unit's command line, with systemd's quoting and escapes.
std::optional<std::vector<std::string>> splitUnitCommand(std::string_view command);

} // namespace avcore::LaunchItem
