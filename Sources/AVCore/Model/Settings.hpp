// The user's settings: how protection runs, what a scan includes, what happens to a detection, and when
// definitions are updated and scans are scheduled; with the tolerant JSON form of the settings file.
#pragma once

#include "AVCore/Model/ScanReport.hpp"
#include "AVCore/Util/Date.hpp"
#include "AVCore/Util/Json.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace avcore {

enum class OperatingMode { alwaysOn, onDemand };
// `deleteFile` is the case whose raw value is "delete".
enum class DetectionAction { reportOnly, quarantine, deleteFile };

inline constexpr std::array<OperatingMode, 2> allOperatingModes = {OperatingMode::alwaysOn,
                                                                   OperatingMode::onDemand};
inline constexpr std::array<DetectionAction, 3> allDetectionActions = {
    DetectionAction::reportOnly, DetectionAction::quarantine, DetectionAction::deleteFile};

std::string_view rawValue(OperatingMode mode);
std::optional<OperatingMode> operatingModeFromRaw(std::string_view text);
std::string_view label(OperatingMode mode);
std::string_view rawValue(DetectionAction action);
std::optional<DetectionAction> detectionActionFromRaw(std::string_view text);
std::string_view label(DetectionAction action);

struct AppSettings {
    OperatingMode operatingMode = OperatingMode::alwaysOn;
    bool soundEffects = false;
    std::optional<Date> lastScanReminder;
    DetectionAction detectionAction = DetectionAction::reportOnly;
    bool realtimeEnabled = false;
    std::vector<std::string> watchedFolders;
    std::int64_t maxFileSize = 209715200; // bytes; below 1 means no limit
    bool scanArchives = true;
    bool autoUpdateDefinitions = true;
    bool includeMainDatabase = false;
    bool scheduledScanEnabled = false;
    ScanKind scheduledScanKind = ScanKind::quick;
    std::int64_t scheduledIntervalHours = 24;
    std::optional<Date> lastDefinitionUpdate;
    std::vector<std::string> excludedPaths;
    bool detectPUA = true;
    bool ransomwareProtection = true;
    bool networkInspection = true;
    bool useScanCache = true;
    bool throttleUnderPressure = true;

    // The home folder with "Downloads", then with "Desktop" appended.
    static std::vector<std::string> defaultWatchedFolders(const std::filesystem::path& homeFolder);

    // Every field at its default; the watched folders are those of the given home folder.
    static AppSettings defaults(const std::filesystem::path& homeFolder);

    bool operator==(const AppSettings&) const = default;
};

// Every key but the two absent dates is written.
json::Value toJson(const AppSettings& settings);

// Starts from `defaults` and takes every key that is present and not null. A value of the wrong type or an
// enumeration text that names no case fails the whole decode (json::DecodeError); unknown keys are ignored.
AppSettings appSettingsFromJson(const json::Value& value, const AppSettings& defaults);

} // namespace avcore
