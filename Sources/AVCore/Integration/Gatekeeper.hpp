// Asks the system's assessment tool whether an executable would be allowed to run, and from which
// source. Where the tool does not exist (as here) the verdict is unknown.
#pragma once

#include "AVCore/Integration/Shell.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace avcore {

struct GatekeeperVerdict {
    enum class Outcome { accepted, rejected, unknown };

    Outcome outcome = Outcome::unknown;
    std::string source = "unknown";

    // Accepted, and the source names notarisation ("notar" in any case).
    bool isNotarized() const;

    bool operator==(const GatekeeperVerdict&) const = default;
};

// "accepted", "rejected", "unknown".
std::string_view rawValue(GatekeeperVerdict::Outcome outcome);

namespace Gatekeeper {

inline constexpr const char* toolPath = "/usr/sbin/spctl";
inline constexpr double timeoutSeconds = 20;

// Runs the assessment of the file at path (20 s time-out).
GatekeeperVerdict assess(CommandRunner& runner, const std::string& path);

// The verdict from the tool's result; no result gives (unknown, "unknown").
GatekeeperVerdict verdictFrom(const std::optional<Shell::Result>& result);

} // namespace Gatekeeper

} // namespace avcore
