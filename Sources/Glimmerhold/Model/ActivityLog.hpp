// What the application did, written to the system log (subsystem "com.castovane.app", category
// "activity"): real-time detections, actions on detected files and the end of definition updates. The
// scan's own messages go through the scan log (TelemetrySink). Safe to call from any thread.
#pragma once

#include "AVCore/Model/Finding.hpp"

#include <string_view>

namespace glimmerhold::ActivityLog {

// "real-time THREAT <name> [<class> <score>] at <path>" at level error.
void realtimeDetection(const avcore::Finding& finding);

// "<verb> <path>" at level notice ("quarantined", "deleted", "restored"), or, when failure is not empty,
// "<action> failed: <path>: <failure>" at level error ("quarantine", "delete", "restore").
void fileAction(std::string_view verb, std::string_view action, std::string_view path,
                std::string_view failure);

// "definition update: <outcome>" at level notice, or at level error when failed.
void updateFinished(std::string_view outcome, bool failed);

} // namespace glimmerhold::ActivityLog
