// Whether the execution authoriser runs, as the application asks its service manager: the arguments of the
// status query, the one status line made from the query's answer, and the test of that line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace avcore::ExtensionStatus {

inline constexpr std::string_view extensionIdentifier = "com.castovane.app.esext";
inline constexpr std::string_view unitName = "com.castovane.app.esext.service";
inline constexpr std::string_view systemctlPath = "/usr/bin/systemctl";

// The arguments of "systemctl show" that ask for the unit's ActiveState and UnitFileState.
std::vector<std::string> showArguments();

// The status line made from the two "Name=value" lines of that query: "com.castovane.app.esext
// [activated enabled]" when the unit is active and enabled, else "com.castovane.app.esext [<state> <file
// state>]". Empty when either value is missing from the output (no answer, or a failed query).
std::string listLine(std::string_view showOutput);

// Whether a line of the output (split at line feeds) holds both the extension identifier and
// "[activated enabled]".
bool showsActivated(std::string_view listOutput);

} // namespace avcore::ExtensionStatus
