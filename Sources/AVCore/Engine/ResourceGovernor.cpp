#include "AVCore/Engine/ResourceGovernor.hpp"

#include "AVCore/Platform/PowerState.hpp"

#include <algorithm>
#include <mutex>

namespace avcore {

ResourceGovernor::ResourceGovernor(bool throttleEnabled, int baseConcurrency, PressureSource pressure)
    : throttleEnabled_(throttleEnabled)
    , baseConcurrency_(std::max(baseConcurrency, 1))
    , pressure_(std::move(pressure)) {}

std::optional<ResourceGovernor::Pressure> ResourceGovernor::pressureFromRawValue(int rawValue) {
    switch (rawValue) {
    case 0:
        return Pressure::normal;
    case 1:
        return Pressure::elevated;
    case 2:
        return Pressure::critical;
    default:
        return std::nullopt;
    }
}

ResourceGovernor::Pressure ResourceGovernor::currentPressure() {
    // One reading serves every call for a short while: it takes a few hundred microseconds on a machine
    // with many zones, and a throttled scan asks after every file.
    static std::mutex mutex;
    static std::optional<std::chrono::steady_clock::time_point> readAt;
    static Pressure reading = Pressure::normal;
    std::lock_guard lock(mutex);
    const auto now = std::chrono::steady_clock::now();
    if (!readAt || now - *readAt >= pressureReadingLifetime) {
        reading = currentPressure("/sys");
        readAt = now;
    }
    return reading;
}

ResourceGovernor::Pressure ResourceGovernor::currentPressure(const std::filesystem::path& sysRoot) {
    const platform::PowerState power(sysRoot);
    switch (power.thermalState()) {
    case platform::ThermalState::critical:
        return Pressure::critical;
    case platform::ThermalState::serious:
        return Pressure::elevated;
    case platform::ThermalState::nominal:
        break;
    }
    return power.isLowPowerModeEnabled() ? Pressure::elevated : Pressure::normal;
}

ResourceGovernor::Pressure ResourceGovernor::pressure() const {
    return pressure_ ? pressure_() : currentPressure();
}

int ResourceGovernor::concurrency() const {
    if (!throttleEnabled_) return baseConcurrency_;
    switch (pressure()) {
    case Pressure::normal:
        return baseConcurrency_;
    case Pressure::elevated:
        return std::max(baseConcurrency_ / 2, 1);
    case Pressure::critical:
        return 1;
    }
    return baseConcurrency_;
}

std::uint64_t ResourceGovernor::throttleNanos() const {
    if (!throttleEnabled_) return 0;
    switch (pressure()) {
    case Pressure::normal:
        return 0;
    case Pressure::elevated:
        return elevatedPauseNanos;
    case Pressure::critical:
        return criticalPauseNanos;
    }
    return 0;
}

} // namespace avcore
