// What the shield, the tray icon and the dashboard show: a scan running, the threats the last scan found,
// or protected and clean.
#pragma once

#include "Glimmerhold/Model/ScanPhase.hpp"

#include <cstdint>

namespace avcore {
struct ScanReport;
}

namespace glimmerhold {

struct ProtectionStatus {
    enum class Kind { threatsFound, protectedClean, scanning };
    Kind kind = Kind::protectedClean;
    std::int64_t threats = 0; // with threatsFound
    bool operator==(const ProtectionStatus&) const = default;

    // Scanning while a scan runs; else the threats of the last report (null before the first) when it
    // has any; else protected and clean.
    static ProtectionStatus of(ScanPhase scanPhase, const avcore::ScanReport* lastReport);
};

} // namespace glimmerhold
