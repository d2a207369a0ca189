/*
 * Reduces the scan phase and the last report to one status; a running scan is tested first, so it
 * hides threats found earlier.
 */
#include "Glimmerhold/Model/ProtectionStatus.hpp"

#include "AVCore/Model/ScanReport.hpp"

namespace glimmerhold {

ProtectionStatus ProtectionStatus::of(ScanPhase scanPhase, const avcore::ScanReport* lastReport) {
    if (scanPhase == ScanPhase::scanning) return {Kind::scanning, 0};
    if (lastReport && lastReport->threatCount() > 0)
        return {Kind::threatsFound, static_cast<std::int64_t>(lastReport->threatCount())};
    return {Kind::protectedClean, 0};
}

} // namespace glimmerhold
