/*
 * Turns the service manager's answer about one unit into a status line and tests such lines. The
 * output of the query that showArguments describes goes to listLine, which picks two properties
 * out of it, and showsActivated then looks for the marker that listLine writes. Both spell out
 * "[activated enabled]" themselves, so the two literals must change together.
 */
#include "AVCore/Integration/ExtensionStatus.hpp"

#include <optional>

namespace avcore::ExtensionStatus {

namespace {

// The value of the first "name=value" line for name.
std::optional<std::string_view> property(std::string_view output, std::string_view name) {
    std::size_t start = 0;
    while (start < output.size()) {
        auto end = output.find('\n', start);
        if (end == std::string_view::npos) end = output.size();
        const auto line = output.substr(start, end - start);
        // The size test keeps line[name.size()] in range, and the '=' test stops a longer name
        // from matching: "ActiveStateX=1" does not answer for "ActiveState". "UnitFileState="
        // counts as present with an empty value.
        if (line.size() > name.size() && line.starts_with(name) && line[name.size()] == '=')
            return line.substr(name.size() + 1);
        start = end + 1;
    }
    return std::nullopt;
}

} // namespace

std::vector<std::string> showArguments() {
    return {"show", std::string(unitName), "--property=ActiveState,UnitFileState"};
}

std::string listLine(std::string_view showOutput) {
    const auto state = property(showOutput, "ActiveState");
    const auto fileState = property(showOutput, "UnitFileState");
    if (!state || !fileState) return {};
    std::string line(extensionIdentifier);
    if (*state == "active" && *fileState == "enabled")
        line += " [activated enabled]";
    else
        line += " [" + std::string(*state) + " " + std::string(*fileState) + "]";
    return line;
}

bool showsActivated(std::string_view listOutput) {
    std::size_t start = 0;
    while (start < listOutput.size()) {
        auto end = listOutput.find('\n', start);
        if (end == std::string_view::npos) end = listOutput.size();
        const auto line = listOutput.substr(start, end - start);
        if (line.find(extensionIdentifier) != std::string_view::npos &&
            line.find("[activated enabled]") != std::string_view::npos)
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace avcore::ExtensionStatus
