// The scan log: three fixed messages in the system log (subsystem "com.castovane.app", category "scan")
// that let scans be followed from outside the application.
#pragma once

#include <cstdint>
#include <string_view>

namespace avcore::Telemetry {

// "scan started: <kind>" at level info.
void scanStarted(std::string_view kind);

// "scan finished: <kind> — <files> files, <threats> threats" at level info.
void scanFinished(std::string_view kind, std::int64_t files, std::int64_t threats);

// "THREAT <name> [<threatClass> <score>] at <path>" at level error.
void threatDetected(std::string_view name, std::string_view threatClass, std::int64_t score,
                    std::string_view path);

} // namespace avcore::Telemetry
