/*
 * Works out a thermal state and a power-saving flag from small text files below sysRoot_.
 * thermalState lists the zone folders and hands each to zoneState, which measures the zone's
 * temperature against its trip points; the worst zone decides. The values all come through
 * readValue, and one that is missing or malformed leads to the mild answer. Nothing is cached
 * between calls.
 */
#include "AVCore/Platform/PowerState.hpp"

#include "AVCore/Platform/DirectoryReader.hpp"
#include "AVCore/Platform/RegularFile.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace avcore::platform {

namespace {

// The values read here are a word or a number; anything longer is not what we expect.
constexpr std::size_t maxValueLength = 64;

// The first line of a small /sys file with surrounding white space removed, or none when it cannot be read.
std::optional<std::string> readValue(const std::filesystem::path& path) {
    auto file = RegularFile::open(path);
    if (!file) return std::nullopt;
    Bytes content;
    if (file->readUpTo(content, maxValueLength) != 0) return std::nullopt;
    std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
    text = text.substr(0, text.find('\n'));
    const auto first = text.find_first_not_of(" \t\r");
    // A blank line gives an empty string rather than none, because the file does exist. zoneState
    // depends on the difference: only none ends its walk over the trip points.
    if (first == std::string_view::npos) return std::string();
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

// A temperature in millidegrees Celsius.
std::optional<std::int64_t> readMillidegrees(const std::filesystem::path& path) {
    const auto text = readValue(path);
    if (!text || text->empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    // The number has to fill the whole text: "45000" is accepted, "45000 mC" is not.
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
}

// At least one digit must follow the prefix, so "thermal_zone0" passes while "thermal_zone" and
// "cooling_device0" do not.
bool isThermalZoneName(std::string_view name) {
    constexpr std::string_view prefix = "thermal_zone";
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return false;
    return std::all_of(name.begin() + prefix.size(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

ThermalState zoneState(const std::filesystem::path& zone) {
    // Only the exact word "disabled" excludes a zone; one without a readable mode file is still
    // measured.
    if (readValue(zone / "mode") == "disabled") return ThermalState::nominal;
    const auto temperature = readMillidegrees(zone / "temp");
    if (!temperature) return ThermalState::nominal;
    ThermalState state = ThermalState::nominal;
    for (int trip = 0; trip < PowerState::maxTripPoints; ++trip) {
        const std::string prefix = "trip_point_" + std::to_string(trip) + "_";
        const auto type = readValue(zone / (prefix + "type"));
        if (!type) break; // trip points are numbered from 0 without gaps
        const auto tripTemperature = readMillidegrees(zone / (prefix + "temp"));
        // An unusable trip point is skipped without ending the loop, since later numbers may still
        // hold valid ones.
        if (!tripTemperature || *tripTemperature <= 0 || *temperature < *tripTemperature) continue;
        if (*type == "critical" || *type == "hot") return ThermalState::critical;
        // The loop goes on after a passive trip because a worse one may follow: at 96000, a
        // passive trip at 90000 sets serious, and a critical trip at 95000 found later still
        // returns critical.
        if (*type == "passive") state = ThermalState::serious;
    }
    return state;
}

} // namespace

ThermalState PowerState::thermalState() const {
    const auto thermal = sysRoot_ / "class" / "thermal";
    auto folder = DirectoryReader::open(thermal);
    if (!folder) return ThermalState::nominal;
    ThermalState worst = ThermalState::nominal;
    int zones = 0;
    while (const auto entry = folder->next()) {
        if (!isThermalZoneName(entry->name)) continue;
        // Only entries named like zones count towards the limit; the 257th ends the listing.
        if (++zones > maxThermalZones) break;
        // Zones are links into the device tree; following them is what reading them means.
        const ThermalState state = zoneState(thermal / entry->name);
        // No state ranks above critical, so the remaining zones need not be read.
        if (state == ThermalState::critical) return state;
        // std::max compares the enumerators by value, so ThermalState must stay declared from
        // mildest to worst.
        worst = std::max(worst, state);
    }
    return worst;
}

bool PowerState::isLowPowerModeEnabled() const {
    const auto profile = readValue(sysRoot_ / "firmware" / "acpi" / "platform_profile");
    return profile && (*profile == "low-power" || *profile == "quiet");
}

} // namespace avcore::platform
