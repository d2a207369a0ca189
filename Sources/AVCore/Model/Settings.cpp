/*
 * Maps the settings and their two enumerations to stored text and back, and builds the default
 * settings. Encoding writes the fields into one object; decoding starts from a caller's defaults
 * and overlays the keys it finds, passing each through one helper with a decoder for its type. A
 * file written before a setting existed therefore still loads. The two directions list the keys
 * separately, so a new field needs a line in both.
 */
#include "AVCore/Model/Settings.hpp"

#include "AVCore/Util/Text.hpp"

namespace avcore {

namespace {

// The position is the enumerator's value, so reordering OperatingMode without this table would
// change the meaning of saved files.
constexpr std::array<std::string_view, 2> modeNames = {"alwaysOn", "onDemand"};
// Same order as modeNames. Only modeNames is used for the stored form, so these labels can be
// reworded without affecting saved settings.
constexpr std::array<std::string_view, 2> modeLabels = {"Always-on protection",
                                                        "On-demand (manual / monthly)"};
// The third entry serves deleteFile; the enumerator cannot be called delete, which is a C++
// keyword.
constexpr std::array<std::string_view, 3> actionNames = {"reportOnly", "quarantine", "delete"};
constexpr std::array<std::string_view, 3> actionLabels = {"Report only", "Quarantine", "Delete"};

// Replaces `field` when the key is present and not null; a value that does not decode throws.
template <typename T, typename Decode>
void take(const json::Value& object, std::string_view key, T& field, Decode decode) {
    // The decoder runs before the assignment, so a throw leaves the field as it was.
    if (json::has(object, key)) field = decode(object, key);
}

// Enum is deduced from the function passed in, which works because each such function has a name
// of its own; an overloaded name such as rawValue could not be deduced.
template <typename Enum>
Enum decodeCase(const json::Value& object, std::string_view key,
                std::optional<Enum> (*fromRaw)(std::string_view)) {
    const auto value = fromRaw(json::getText(object, key));
    // The message carries the key, since three different settings are decoded through here.
    if (!value) throw json::DecodeError("key \"" + std::string(key) + "\": names no case");
    return *value;
}

} // namespace

std::string_view rawValue(OperatingMode mode) {
    return modeNames[static_cast<std::size_t>(mode)];
}
std::optional<OperatingMode> operatingModeFromRaw(std::string_view text) {
    return avcore::text::caseNamed<OperatingMode>(modeNames, text);
}
std::string_view label(OperatingMode mode) {
    return modeLabels[static_cast<std::size_t>(mode)];
}
std::string_view rawValue(DetectionAction action) {
    return actionNames[static_cast<std::size_t>(action)];
}
std::optional<DetectionAction> detectionActionFromRaw(std::string_view text) {
    return avcore::text::caseNamed<DetectionAction>(actionNames, text);
}
std::string_view label(DetectionAction action) {
    return actionLabels[static_cast<std::size_t>(action)];
}

std::vector<std::string> AppSettings::defaultWatchedFolders(const std::filesystem::path& homeFolder) {
    // Built as plain text without touching the disk, so the folders need not exist: "/home/u"
    // gives "/home/u/Downloads" and "/home/u/Desktop".
    return {(homeFolder / "Downloads").string(), (homeFolder / "Desktop").string()};
}

AppSettings AppSettings::defaults(const std::filesystem::path& homeFolder) {
    AppSettings settings;
    // The one default that depends on the user; the others come from the member initialisers in
    // the struct.
    settings.watchedFolders = defaultWatchedFolders(homeFolder);
    return settings;
}

json::Value toJson(const AppSettings& s) {
    json::Value object = json::Value::object();
    object["operatingMode"] = rawValue(s.operatingMode);
    object["soundEffects"] = s.soundEffects;
    // With no date the key is left out, and decoding then keeps whatever date the defaults carry.
    json::putOptionalDate(object, "lastScanReminder", s.lastScanReminder);
    object["detectionAction"] = rawValue(s.detectionAction);
    object["realtimeEnabled"] = s.realtimeEnabled;
    json::putTextList(object, "watchedFolders", s.watchedFolders);
    object["maxFileSize"] = s.maxFileSize;
    object["scanArchives"] = s.scanArchives;
    object["autoUpdateDefinitions"] = s.autoUpdateDefinitions;
    object["includeMainDatabase"] = s.includeMainDatabase;
    object["scheduledScanEnabled"] = s.scheduledScanEnabled;
    object["scheduledScanKind"] = rawValue(s.scheduledScanKind);
    object["scheduledIntervalHours"] = s.scheduledIntervalHours;
    json::putOptionalDate(object, "lastDefinitionUpdate", s.lastDefinitionUpdate);
    json::putTextList(object, "excludedPaths", s.excludedPaths);
    object["detectPUA"] = s.detectPUA;
    object["ransomwareProtection"] = s.ransomwareProtection;
    object["networkInspection"] = s.networkInspection;
    object["useScanCache"] = s.useScanCache;
    object["throttleUnderPressure"] = s.throttleUnderPressure;
    return object;
}

AppSettings appSettingsFromJson(const json::Value& value, const AppSettings& defaults) {
    json::requireObject(value);
    // Work is done on a copy, so a throw halfway discards it and no partly applied settings reach
    // the caller.
    AppSettings s = defaults;
    // This and the next two lambdas fix the name lookup, leaving the (object, key) form in which
    // take calls a decoder.
    const auto mode = [](const json::Value& o, std::string_view k) {
        return decodeCase(o, k, operatingModeFromRaw);
    };
    const auto action = [](const json::Value& o, std::string_view k) {
        return decodeCase(o, k, detectionActionFromRaw);
    };
    const auto scanKind = [](const json::Value& o, std::string_view k) {
        return decodeCase(o, k, scanKindFromRaw);
    };
    // Runs only for a key that is present and not null, so it yields a date or throws. A null in
    // the file cannot clear a date that the defaults already hold.
    const auto date = [](const json::Value& o, std::string_view k) {
        return std::optional<Date>(json::getDate(o, k));
    };

    take(value, "operatingMode", s.operatingMode, mode);
    take(value, "soundEffects", s.soundEffects, json::getBool);
    take(value, "lastScanReminder", s.lastScanReminder, date);
    take(value, "detectionAction", s.detectionAction, action);
    take(value, "realtimeEnabled", s.realtimeEnabled, json::getBool);
    // A stored list replaces the default one and is not merged with it: an empty array leaves no
    // watched folders, not Downloads and Desktop.
    take(value, "watchedFolders", s.watchedFolders, json::getTextList);
    // No range check is made here; 0 or a negative number is kept and means no limit.
    take(value, "maxFileSize", s.maxFileSize, json::getInt);
    take(value, "scanArchives", s.scanArchives, json::getBool);
    take(value, "autoUpdateDefinitions", s.autoUpdateDefinitions, json::getBool);
    take(value, "includeMainDatabase", s.includeMainDatabase, json::getBool);
    take(value, "scheduledScanEnabled", s.scheduledScanEnabled, json::getBool);
    take(value, "scheduledScanKind", s.scheduledScanKind, scanKind);
    take(value, "scheduledIntervalHours", s.scheduledIntervalHours, json::getInt);
    take(value, "lastDefinitionUpdate", s.lastDefinitionUpdate, date);
    take(value, "excludedPaths", s.excludedPaths, json::getTextList);
    take(value, "detectPUA", s.detectPUA, json::getBool);
    take(value, "ransomwareProtection", s.ransomwareProtection, json::getBool);
    take(value, "networkInspection", s.networkInspection, json::getBool);
    take(value, "useScanCache", s.useScanCache, json::getBool);
    take(value, "throttleUnderPressure", s.throttleUnderPressure, json::getBool);
    return s;
}

} // namespace avcore
