/*
 * Converts a finding to a JSON object and back. Enumerations go through the raw-value functions of
 * the model, so kind and class are stored as names and severity as a number. Reading is strict
 * about values that are present but name no case, while an absent class, score or signal list gets
 * a default. The verdict is not written, as it follows from the score.
 */
#include "AVCore/Model/FindingJson.hpp"

namespace avcore {

json::Value toJson(const Finding& finding) {
    json::Value object = json::Value::object();
    json::putUuid(object, "id", finding.id);
    json::putText(object, "path", finding.path);
    json::putText(object, "threatName", finding.threatName);
    object["kind"] = rawValue(finding.kind);
    object["severity"] = rawValue(finding.severity);
    // An unknown size leaves the key out, which keeps it distinct from a size of 0.
    if (finding.fileSize) object["fileSize"] = *finding.fileSize;
    json::putOptionalText(object, "sha256", finding.sha256);
    json::putOptionalText(object, "detail", finding.detail);
    json::putDate(object, "detectedAt", finding.detectedAt);
    object["threatClass"] = rawValue(finding.threatClass);
    object["score"] = finding.score;
    json::putTextList(object, "signals", finding.signals);
    return object;
}

Finding findingFromJson(const json::Value& value) {
    json::requireObject(value);
    Finding f;
    f.id = json::getUuid(value, "id");
    f.path = json::getText(value, "path");
    f.threatName = json::getText(value, "threatName");
    const auto kind = findingKindFromRaw(json::getText(value, "kind"));
    // An unknown name is an error instead of falling back to the member's initial value,
    // heuristic, which would change the finding's meaning.
    if (!kind) throw json::DecodeError("kind names no case");
    f.kind = *kind;
    const auto severity = severityFromRaw(json::getInt(value, "severity"));
    if (!severity) throw json::DecodeError("severity names no case");
    f.severity = *severity;
    f.fileSize = json::getOptionalInt(value, "fileSize");
    f.sha256 = json::getOptionalText(value, "sha256");
    f.detail = json::getOptionalText(value, "detail");
    f.detectedAt = json::getDate(value, "detectedAt");
    // The fallback uses threatName, which must therefore be read earlier: "Win.Trojan.Agent-1"
    // without a class becomes trojan.
    if (const auto name = json::getOptionalText(value, "threatClass")) {
        const auto threatClass = threatClassFromRaw(*name);
        if (!threatClass) throw json::DecodeError("threatClass names no case");
        f.threatClass = *threatClass;
    } else {
        f.threatClass = threatClassFromSignatureName(f.threatName);
    }
    // Kind and severity must be set by now: a record of kind "pua" without a score gets 50.
    const auto score = json::getOptionalInt(value, "score");
    f.score = score ? *score : defaultScore(f.kind, f.severity);
    f.signals =
        json::has(value, "signals") ? json::getTextList(value, "signals") : std::vector<std::string>{};
    return f;
}

} // namespace avcore
