// The machine's thermal state and power-saving mode, read from the kernel's /sys files: thermal zones
// measured against their trip points, and the ACPI platform profile. Where a file is missing or does not
// read as expected the state is nominal and power saving off. The /sys root is passed in so that tests
// can use a folder of fake files.
#pragma once

#include <filesystem>

namespace avcore::platform {

enum class ThermalState {
    nominal,  // no zone at or above a passive trip point
    serious,  // some zone at or above a passive trip point: the kernel has begun to throttle
    critical, // some zone at or above a hot or critical trip point
};

class PowerState {
public:
    static constexpr int maxThermalZones = 256;
    static constexpr int maxTripPoints = 64;

    explicit PowerState(std::filesystem::path sysRoot = "/sys")
        : sysRoot_(std::move(sysRoot)) {}

    // The worst state over every enabled zone under class/thermal: its temperature at or above a "hot" or
    // "critical" trip gives critical, at or above a "passive" trip serious. Trip points at 0 or below are
    // unset and never count; unreadable zones and trip points are passed over.
    ThermalState thermalState() const;

    // Whether firmware/acpi/platform_profile names a power-saving profile ("low-power" or "quiet").
    bool isLowPowerModeEnabled() const;

private:
    std::filesystem::path sysRoot_;
};

} // namespace avcore::platform
