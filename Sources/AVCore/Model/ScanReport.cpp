/*
 * Turns a scan report into a JSON object and back, and a scan kind into its stored text and back.
 * Encoding and decoding spell out the same eight keys separately, so a key changed in one must be
 * changed in the other. Decoding throws at the first value it cannot accept, so a caller gets a
 * complete report or none.
 */
#include "AVCore/Model/ScanReport.hpp"

#include "AVCore/Model/FindingJson.hpp"
#include "AVCore/Util/Text.hpp"

namespace avcore {

namespace {

// Indexed by the enumerator's value, so the order must follow ScanKind: custom is 2 and gives
// "custom".
constexpr std::array<std::string_view, 4> scanKindNames = {"quick", "full", "custom", "realtime"};

} // namespace

std::string_view rawValue(ScanKind kind) {
    return scanKindNames[static_cast<std::size_t>(kind)];
}

std::optional<ScanKind> scanKindFromRaw(std::string_view text) {
    return avcore::text::caseNamed<ScanKind>(scanKindNames, text);
}

json::Value toJson(const ScanReport& report) {
    json::Value object = json::Value::object();
    json::putUuid(object, "id", report.id);
    object["kind"] = rawValue(report.kind);
    json::putDate(object, "startedAt", report.startedAt);
    json::putDate(object, "finishedAt", report.finishedAt);
    object["filesScanned"] = report.filesScanned;
    object["bytesScanned"] = report.bytesScanned;
    json::Value findings = json::Value::array();
    for (const auto& finding : report.findings)
        findings.push_back(toJson(finding));
    object["findings"] = std::move(findings);
    json::putTextList(object, "skipped", report.skipped);
    return object;
}

ScanReport scanReportFromJson(const json::Value& value) {
    json::requireObject(value);
    ScanReport report;
    report.id = json::getUuid(value, "id");
    const auto kind = scanKindFromRaw(json::getText(value, "kind"));
    // An empty result must stop here, because dereferencing it on the next line would be
    // undefined.
    if (!kind) throw json::DecodeError("kind names no case");
    report.kind = *kind;
    report.startedAt = json::getDate(value, "startedAt");
    report.finishedAt = json::getDate(value, "finishedAt");
    report.filesScanned = json::getInt(value, "filesScanned");
    report.bytesScanned = json::getInt(value, "bytesScanned");
    const auto& findings = json::getArray(value, "findings");
    // The count is known, so the vector allocates once instead of moving findings as it grows.
    report.findings.reserve(findings.size());
    for (const auto& finding : findings)
        report.findings.push_back(findingFromJson(finding));
    report.skipped = json::getTextList(value, "skipped");
    return report;
}

} // namespace avcore
