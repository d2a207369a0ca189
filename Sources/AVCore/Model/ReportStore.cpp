#include "AVCore/Model/ReportStore.hpp"

#include "AVCore/Model/FindingJson.hpp"
#include "AVCore/Platform/AtomicFile.hpp"
#include "AVCore/Platform/PathOperations.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>

namespace avcore {

namespace {

// Encoded findings gather up to about this many bytes before they go to the file.
constexpr std::size_t writeChunkBytes = std::size_t{256} << 10;

// Writes exactly the text of json::encode(toJson(report)), without building it: everything but the
// findings is encoded once, with an empty list in their place, and the findings are encoded one at a
// time into that place.
void writeReport(platform::AtomicFileWriter& file, const ScanReport& report) {
    ScanReport frame;
    frame.id = report.id;
    frame.kind = report.kind;
    frame.startedAt = report.startedAt;
    frame.finishedAt = report.finishedAt;
    frame.filesScanned = report.filesScanned;
    frame.bytesScanned = report.bytesScanned;
    frame.skipped = report.skipped;
    const std::string outline = json::encode(toJson(frame));
    // Keys are never escaped and a quote inside a text always is, so this is the key and its empty list.
    constexpr std::string_view opening = R"("findings":[)";
    const auto at = outline.find(std::string(opening) + "]");
    if (at == std::string::npos) throw std::logic_error("a report's JSON form has no findings list");
    const auto split = at + opening.size();

    std::string chunk(std::string_view(outline).substr(0, split));
    for (std::size_t index = 0; index < report.findings.size(); ++index) {
        if (index > 0) chunk += ',';
        chunk += json::encode(toJson(report.findings[index]));
        if (chunk.size() >= writeChunkBytes) {
            file.append(asBytes(chunk));
            chunk.clear();
        }
    }
    chunk += std::string_view(outline).substr(split);
    file.append(asBytes(chunk));
}

// The report in a file; none for a file that cannot be read or holds no report.
std::optional<ScanReport> readReport(const std::filesystem::path& path) {
    try {
        const auto bytes = platform::readWholeFile(path, ReportStore::maximumReportFileBytes);
        return ReportStore::decodeReport(asText(bytes));
    } catch (const std::system_error&) {
        // unreadable: left out
    } catch (const json::DecodeError&) {
        // not a report: left out
    }
    return std::nullopt;
}

// Calls visit with each file of the folder whose name ends in ".json", in listing order.
template <typename Visit>
void forEachReportFile(const std::filesystem::path& dir, Visit visit) {
    std::error_code error;
    std::filesystem::directory_iterator entries(dir, error);
    if (error) return;
    for (const auto end = std::filesystem::directory_iterator(); entries != end; entries.increment(error)) {
        if (error) break;
        if (entries->path().extension() == ".json") visit(entries->path());
    }
}

} // namespace

ScanReport ReportStore::decodeReport(std::string_view text) {
    using Event = json::Value::parse_event_t;
    std::vector<Finding> findings;
    // Why the list being read cannot be decoded; it counts only if no later list of the same key replaces
    // this one, as in the whole document.
    std::optional<json::DecodeError> findingsError;
    std::string key; // the top-level key whose value is being parsed
    const json::Value::parser_callback_t takeFindings = [&](int depth, Event event, json::Value& parsed) {
        if (depth == 1 && event == Event::key) {
            key = parsed.get<std::string>();
            if (key == "findings") { // of keys given twice, the last counts
                findings.clear();
                findingsError.reset();
            }
        } else if (depth == 2 && event == Event::object_end && key == "findings") {
            if (!findingsError) {
                try {
                    findings.push_back(findingFromJson(parsed));
                } catch (const json::DecodeError& error) {
                    findingsError = error;
                }
            }
            return false;
        }
        return true;
    };
    json::Value document;
    try {
        document = json::Value::parse(text, takeFindings);
    } catch (const json::Value::exception& error) {
        throw json::DecodeError(error.what());
    }
    // What is left of the list (anything but an object) fails as it would have.
    auto report = scanReportFromJson(document);
    if (findingsError) throw *findingsError;
    report.findings = std::move(findings);
    return report;
}

void ReportStore::save(const ScanReport& report) const {
    platform::createFoldersOrThrow(dir_);
    platform::AtomicFileWriter file(fileOf(report.id));
    writeReport(file, report);
    file.commit();
}

std::vector<ScanReport> ReportStore::loadAll() const {
    std::vector<ScanReport> reports;
    forEachReportFile(dir_, [&](const std::filesystem::path& path) {
        if (auto report = readReport(path)) reports.push_back(std::move(*report));
    });
    std::stable_sort(reports.begin(), reports.end(),
                     [](const ScanReport& a, const ScanReport& b) { return a.startedAt > b.startedAt; });
    return reports;
}

std::vector<std::shared_ptr<const ScanReport>>
ReportStore::loadAllShared(std::span<const std::shared_ptr<const ScanReport>> inHand) const {
    std::unordered_map<std::string, std::shared_ptr<const ScanReport>> byFileName;
    for (const auto& report : inHand)
        if (report) byFileName.emplace(fileOf(report->id).filename().string(), report);
    std::vector<std::shared_ptr<const ScanReport>> reports;
    forEachReportFile(dir_, [&](const std::filesystem::path& path) {
        if (const auto known = byFileName.find(path.filename().string()); known != byFileName.end())
            reports.push_back(known->second);
        else if (auto report = readReport(path))
            reports.push_back(std::make_shared<const ScanReport>(std::move(*report)));
    });
    std::stable_sort(reports.begin(), reports.end(),
                     [](const auto& a, const auto& b) { return a->startedAt > b->startedAt; });
    return reports;
}

void ReportStore::remove(const ScanReport& report) const {
    (void)platform::removePath(fileOf(report.id));
}

} // namespace avcore
