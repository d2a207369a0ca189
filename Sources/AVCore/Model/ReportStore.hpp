// Keeps finished scan reports as one JSON file per report ("<id>.json") in one folder and reads them
// back, newest first, for the history.
#pragma once

#include "AVCore/Model/ScanReport.hpp"

#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace avcore {

class ReportStore {
public:
    // A report file larger than this is not read back.
    static constexpr std::size_t maximumReportFileBytes = std::size_t{256} << 20;

    explicit ReportStore(std::filesystem::path dir)
        : dir_(std::move(dir)) {}

    const std::filesystem::path& dir() const { return dir_; }

    // Creates the folder when missing and writes the report's file atomically, replacing an earlier file of
    // the same report. The text is written finding by finding, so a report of many findings is never held
    // a second time as one document. Throws the file system's error (std::system_error); an earlier file
    // stays intact.
    void save(const ScanReport& report) const;

    // Every readable report in the folder, newest start first (equal starts keep the listing order).
    // Never fails: a missing folder gives an empty list and a bad file is left out.
    std::vector<ScanReport> loadAll() const;

    // The same list with every report shared. A report is written once and not changed after, so the
    // file named for one of the reports in hand (fileOf its id) is not read again: that report stands
    // for it, and only files new to the caller are read. A report in hand whose file is gone is left out.
    std::vector<std::shared_ptr<const ScanReport>>
    loadAllShared(std::span<const std::shared_ptr<const ScanReport>> inHand = {}) const;

    // The report in a document, as the store reads its files: what scanReportFromJson gives for the whole
    // document, except that each finding leaves the parsed document as soon as it is decoded, so a report
    // of many findings never exists as one whole document. Throws json::DecodeError.
    static ScanReport decodeReport(std::string_view text);

    // Removes the report's file; every error, a missing file included, is ignored.
    void remove(const ScanReport& report) const;

    std::filesystem::path fileOf(const Uuid& id) const { return dir_ / (id.text() + ".json"); }

private:
    std::filesystem::path dir_;
};

} // namespace avcore
