/*
 * Turns a pressure level into a concurrency and a pause. Both answers ask the governor's pressure
 * source on each call while throttling is on, so they follow changes during a scan; with
 * throttling off the source is not consulted. The default source reads the machine's state under a
 * lock and keeps the result for a short time.
 */
#include "AVCore/Engine/ResourceGovernor.hpp"

#include "AVCore/Platform/PowerState.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

namespace avcore {

// An empty source is replaced here, so pressure_ can be called without a test. Each governor built
// that way gets a reading of its own, apart from the one behind currentPressure().
ResourceGovernor::ResourceGovernor(bool throttleEnabled, int baseConcurrency, PressureSource pressure)
    : throttleEnabled_(throttleEnabled)
    , baseConcurrency_(std::max(baseConcurrency, 1))
    , pressure_(pressure ? std::move(pressure) : machinePressure("/sys")) {}

ResourceGovernor::PressureSource ResourceGovernor::machinePressure(std::filesystem::path sysRoot) {
    struct Reading {
        std::filesystem::path sysRoot;
        std::mutex mutex;
        std::optional<std::chrono::steady_clock::time_point> readAt;
        Pressure pressure = Pressure::normal;
    };
    // Held by shared_ptr because std::function needs a copyable target and a mutex cannot be
    // copied.
    auto reading = std::make_shared<Reading>();
    reading->sysRoot = std::move(sysRoot);
    return [reading] {
        // Held during the reading too, so threads that arrive meanwhile wait and then use the new
        // value instead of each reading again.
        std::lock_guard lock(reading->mutex);
        const auto now = std::chrono::steady_clock::now();
        // The first call finds no time and reads; an age of exactly 500 ms already counts as
        // expired.
        if (!reading->readAt || now - *reading->readAt >= pressureReadingLifetime) {
            reading->pressure = currentPressure(reading->sysRoot);
            reading->readAt = now;
        }
        return reading->pressure;
    };
}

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
    static const PressureSource machine = machinePressure("/sys");
    return machine();
}

ResourceGovernor::Pressure ResourceGovernor::currentPressure(const std::filesystem::path& sysRoot) {
    const platform::PowerState power(sysRoot);
    switch (power.thermalState()) {
    case platform::ThermalState::critical:
        return Pressure::critical;
    case platform::ThermalState::serious:
        return Pressure::elevated;
    case platform::ThermalState::nominal:
        // Only a nominal thermal state lets the power-saving mode decide.
        break;
    }
    return power.isLowPowerModeEnabled() ? Pressure::elevated : Pressure::normal;
}

ResourceGovernor::Pressure ResourceGovernor::pressure() const {
    return pressure_();
}

int ResourceGovernor::concurrency() const {
    if (!throttleEnabled_) return baseConcurrency_;
    switch (pressure()) {
    case Pressure::normal:
        return baseConcurrency_;
    case Pressure::elevated:
        // Integer division rounds down: a base of 5 gives 2, and a base of 1 would give 0 without
        // the lower bound.
        return std::max(baseConcurrency_ / 2, 1);
    case Pressure::critical:
        return 1;
    }
    // Reached only if the source returns a value outside the three named levels.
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
