#include "AVCore/Model/ReportStore.hpp"

#include "AVCore/Platform/AtomicFile.hpp"
#include "AVCore/Platform/JsonFile.hpp"
#include "AVCore/Platform/PathOperations.hpp"

#include <algorithm>
#include <system_error>

namespace avcore {

void ReportStore::save(const ScanReport& report) const {
    platform::createFoldersOrThrow(dir_);
    platform::writeJsonFile(fileOf(report.id), toJson(report));
}

std::vector<ScanReport> ReportStore::loadAll() const {
    std::vector<ScanReport> reports;
    std::error_code error;
    std::filesystem::directory_iterator entries(dir_, error);
    if (error) return reports;
    for (const auto end = std::filesystem::directory_iterator(); entries != end; entries.increment(error)) {
        if (error) break;
        const auto& path = entries->path();
        if (path.extension() != ".json") continue;
        try {
            const auto bytes = platform::readWholeFile(path, maximumReportFileBytes);
            reports.push_back(scanReportFromJson(json::parse(asText(bytes))));
        } catch (const std::system_error&) {
            // unreadable: left out
        } catch (const json::DecodeError&) {
            // not a report: left out
        }
    }
    std::stable_sort(reports.begin(), reports.end(),
                     [](const ScanReport& a, const ScanReport& b) { return a.startedAt > b.startedAt; });
    return reports;
}

void ReportStore::remove(const ScanReport& report) const {
    (void)platform::removePath(fileOf(report.id));
}

} // namespace avcore
