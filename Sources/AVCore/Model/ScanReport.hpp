// The kinds of scan, the events a running scan streams to its consumer, and the report that sums up a
// finished scan, with the report's JSON form.
#pragma once

#include "AVCore/Model/Finding.hpp"
#include "AVCore/Util/Date.hpp"
#include "AVCore/Util/Json.hpp"
#include "AVCore/Util/Uuid.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace avcore {

enum class ScanKind { quick, full, custom, realtime };

inline constexpr std::array<ScanKind, 4> allScanKinds = {ScanKind::quick, ScanKind::full, ScanKind::custom,
                                                         ScanKind::realtime};

std::string_view rawValue(ScanKind kind);
std::optional<ScanKind> scanKindFromRaw(std::string_view text);

struct ScanReport {
    Uuid id;
    ScanKind kind = ScanKind::quick;
    Date startedAt;
    Date finishedAt;
    std::int64_t filesScanned = 0;
    std::int64_t bytesScanned = 0;
    std::vector<Finding> findings;
    std::vector<std::string> skipped;

    // Seconds from start to end; negative when the clock went back.
    double duration() const { return finishedAt - startedAt; }
    std::size_t threatCount() const { return findings.size(); }
    bool isClean() const { return findings.empty(); }

    bool operator==(const ScanReport&) const = default;
};

json::Value toJson(const ScanReport& report);
// All eight keys are required; extra keys are ignored. Throws json::DecodeError.
ScanReport scanReportFromJson(const json::Value& value);

// One event of a running scan. The last event of a scan's stream is `finished`.
struct ScanEvent {
    // The scan has begun; totalFiles is the number of files to scan when known in advance.
    struct Started {
        std::optional<std::int64_t> totalFiles;
        bool operator==(const Started&) const = default;
    };
    // Progress: the file now in hand and how many files are done.
    struct Scanning {
        std::string path;
        std::int64_t filesDone = 0;
        bool operator==(const Scanning&) const = default;
    };
    // A detection, delivered as soon as it is made.
    struct Found {
        Finding finding;
        bool operator==(const Found&) const = default;
    };
    // A file that was not scanned.
    struct Skipped {
        std::string path;
        bool operator==(const Skipped&) const = default;
    };
    // The scan is over.
    struct Finished {
        ScanReport report;
        bool operator==(const Finished&) const = default;
    };

    using Case = std::variant<Started, Scanning, Found, Skipped, Finished>;
    Case value;

    static ScanEvent started(std::optional<std::int64_t> totalFiles) { return {Started{totalFiles}}; }
    static ScanEvent scanning(std::string path, std::int64_t filesDone) {
        return {Scanning{std::move(path), filesDone}};
    }
    static ScanEvent found(Finding finding) { return {Found{std::move(finding)}}; }
    static ScanEvent skipped(std::string path) { return {Skipped{std::move(path)}}; }
    static ScanEvent finished(ScanReport report) { return {Finished{std::move(report)}}; }

    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(value);
    }
    // The payload when the event is of case T, else null.
    template <typename T>
    const T* as() const {
        return std::get_if<T>(&value);
    }

    bool operator==(const ScanEvent&) const = default;
};

} // namespace avcore
