/*
 * Scores the executables of running processes by location and signature. inspect() reduces the
 * processes to distinct executables and passes each to the judge() that takes a process, which
 * decides what path and signature stand for it. The private judge() turns these into points and a
 * finding. Programs in trusted folders drop out before their signature is checked.
 */
#include "AVCore/Inspectors/ProcessInspector.hpp"

#include "AVCore/Engine/ThreatScorer.hpp"
#include "AVCore/Inspectors/SystemPaths.hpp"

#include <map>
#include <set>

namespace avcore {

ProcessInspector::ProcessInspector(const platform::ProcessSource& processes, const CodeSignChecker& checker,
                                   std::string homeFolder)
    : processes_(processes)
    , checker_(checker)
    , homeFolder_(std::move(homeFolder)) {}

std::optional<Finding> ProcessInspector::judge(const std::string& path, bool judgeLocation,
                                               SignatureStatus status, const char* findingDetail) const {
    ThreatScorer scorer;
    // An unusual location (35) or a missing signature (30) lies below the threshold of 40 by
    // itself; together they make 65. An invalid signature, at 55, is enough alone.
    if (judgeLocation && SystemPaths::isSuspiciousLocation(path, homeFolder_))
        scorer.add("runs from an unusual location", 35, ThreatClass::trojan);
    switch (status) {
    // A failed check counts neither for nor against the program.
    case SignatureStatus::error:
        break;
    case SignatureStatus::unsignedCode:
        scorer.add("executable is unsigned", 30, ThreatClass::spyware);
        break;
    case SignatureStatus::invalid:
        scorer.add("code signature is invalid (tampered)", 55, ThreatClass::trojan);
        break;
    case SignatureStatus::valid:
        scorer.add("validly code-signed", -20, std::nullopt);
        break;
    }
    return scorer.makeFinding(path, threatName, FindingKind::heuristic, std::nullopt, std::nullopt,
                              std::string(findingDetail), 40);
}

std::optional<Finding> ProcessInspector::judge(const std::string& path) const {
    if (SystemPaths::isTrustedLocation(path)) return std::nullopt;
    return judge(path, true, checker_.status(path), detail);
}

std::optional<Finding> ProcessInspector::judge(std::int32_t pid,
                                               const platform::ProcessSource::Executable& executable) const {
    const std::string& path = executable.path;
    if (SystemPaths::isTrustedLocation(path)) return std::nullopt;
    // The path no longer leads to the content that is running, so the signature is taken from the
    // image the process holds.
    if (executable.deleted)
        return judge(path, true, checker_.statusOfDeletedProgram(path, executable.image), deletedDetail);
    // The variable is used only when it is absolute and points outside the mounts; the file it
    // names then goes through the full judgement, trusted folders and location included.
    if (SystemPaths::normalize(path).starts_with(appImageMountPrefix)) {
        // Every program of an AppImage runs from its mount below /tmp/: judge the AppImage file instead.
        if (auto appImage = processes_.environmentValue(pid, "APPIMAGE");
            appImage && appImage->starts_with('/') &&
            !SystemPaths::normalize(*appImage).starts_with(appImageMountPrefix))
            return judge(*appImage);
        // An AppImage's mount normally lies here, so the location is not held against it: an
        // unsigned program stays at 30, below the threshold.
        return judge(path, false, checker_.status(path), detail);
    }
    return judge(path);
}

std::vector<Finding> ProcessInspector::inspect() {
    // One process per distinct executable (a deleted file apart from one still there under its name).
    std::map<std::pair<std::string, bool>, std::pair<std::int32_t, platform::ProcessSource::Executable>>
        distinct;
    for (const auto pid : processes_.runningPIDs())
        if (auto executable = processes_.executable(pid)) {
            // The key copies the path first, because the executable is moved into the map on the
            // next line. Later processes with the same key are dropped.
            auto key = std::pair(executable->path, executable->deleted);
            distinct.try_emplace(std::move(key), pid, std::move(*executable));
        }
    std::vector<Finding> findings;
    std::set<std::string> reported; // the programs of one AppImage all give its file
    // For one path the key with deleted = false sorts first, so a finding for the file still on
    // disk takes the place of one for its deleted namesake.
    for (const auto& [key, process] : distinct)
        if (auto finding = judge(process.first, process.second);
            finding && reported.insert(finding->path).second)
            findings.push_back(std::move(*finding));
    return findings;
}

} // namespace avcore
