/*
 * Builds the fixed list of protection capabilities, filling in the active state of three entries
 * from the caller's flags on each call.
 */
#include "Glimmerhold/Model/ProtectionCapabilities.hpp"

namespace glimmerhold::ProtectionCapabilities {

std::vector<ProtectionCapability> current(bool realtimeActive, bool schedulerRunning, bool esActive) {
    // On-demand scanning and system inspection are reported active whatever the flags say; only
    // the blocking entry sets requiresExtension, even when esActive is true.
    return {
        {"ondemand", "On-demand scanning", "Quick, Full & Custom scans", true, false},
        {"realtime", "Real-time file monitoring", "Folder watching — scans new & changed files",
         realtimeActive, false},
        {"scheduled", "Scheduled scans", "Automatic periodic scans", schedulerRunning, false},
        {"heuristics", "System inspection", "Processes, persistence & extensions", true, false},
        {"blocking", "Process-launch blocking", "Kernel-level on-access deny", esActive, true},
    };
}

} // namespace glimmerhold::ProtectionCapabilities
