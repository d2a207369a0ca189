#include "AVCore/Model/ReportStore.hpp"

#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

namespace avcore {
namespace {

using testing::namesIn;
using testing::TempDir;

ScanReport reportStartedAt(double seconds, std::vector<Finding> findings = {}) {
    ScanReport report;
    report.id = Uuid::random();
    report.kind = ScanKind::quick;
    report.startedAt = Date::fromReferenceSeconds(seconds);
    report.finishedAt = Date::fromReferenceSeconds(seconds + 5);
    report.filesScanned = 3;
    report.bytesScanned = 300;
    report.findings = std::move(findings);
    report.skipped = {"/tmp/unreadable"};
    return report;
}

TEST(ReportStore, SavedReportsLoadBackNewestFirst) {
    TempDir temp;
    const ReportStore store(temp / "Castovane" / "Reports"); // created by the first save
    const auto first = reportStartedAt(10);
    const auto third = reportStartedAt(30);
    const auto second = reportStartedAt(20, {Finding::make({.id = Uuid::random(),
                                                            .path = "/x",
                                                            .threatName = "Eicar-Test",
                                                            .kind = FindingKind::hashSignature,
                                                            .severity = Severity::critical,
                                                            .detail = "detail",
                                                            .detectedAt = Date::fromReferenceSeconds(21)})});
    for (const auto& report : {first, third, second})
        store.save(report);

    EXPECT_EQ(namesIn(store.dir()).size(), 3u);
    EXPECT_TRUE(std::filesystem::exists(store.dir() / (second.id.text() + ".json")));
    EXPECT_EQ(store.loadAll(), (std::vector<ScanReport>{third, second, first}));
}

TEST(ReportStore, LoadingAMissingFolderGivesNothingAndCreatesNothing) {
    TempDir temp;
    const ReportStore store(temp / "Reports");
    EXPECT_TRUE(store.loadAll().empty());
    EXPECT_FALSE(std::filesystem::exists(store.dir()));
}

TEST(ReportStore, UnreadableAndForeignFilesAreLeftOut) {
    TempDir temp;
    const ReportStore store(temp.path());
    const auto good = reportStartedAt(10);
    store.save(good);

    const auto text = json::encode(toJson(reportStartedAt(20)));
    testing::writeFile(temp / "truncated.json", text.substr(0, text.size() / 2));
    testing::writeFile(temp / "notes.txt", text);
    testing::writeFile(temp / "UPPER.JSON", text);
    testing::writeFile(temp / "array.json", "[]");
    auto withoutSkipped = toJson(reportStartedAt(30));
    withoutSkipped.erase("skipped");
    testing::writeFile(temp / "noskipped.json", json::encode(withoutSkipped));
    std::filesystem::create_directory(temp / "folder.json");

    EXPECT_EQ(store.loadAll(), std::vector<ScanReport>{good});
    EXPECT_TRUE(std::filesystem::exists(temp / "truncated.json")); // bad files stay on disk
}

TEST(ReportStore, ReportsWithOlderFindingsStillLoad) {
    TempDir temp;
    const ReportStore store(temp.path());
    auto object = toJson(reportStartedAt(10));
    object["findings"] = json::parse(R"([{"id":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","path":"/p",)"
                                     R"("threatName":"Osx.Trojan.Agent","kind":"heuristic","severity":3,)"
                                     R"("detectedAt":12.5}])");
    testing::writeFile(temp / "legacy.json", json::encode(object));

    const auto reports = store.loadAll();
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_EQ(reports[0].findings.size(), 1u);
    EXPECT_EQ(reports[0].findings[0].threatClass, ThreatClass::trojan);
    EXPECT_EQ(reports[0].findings[0].score, 75);
    EXPECT_TRUE(reports[0].findings[0].signals.empty());
}

TEST(ReportStore, SavingAgainReplacesAndRemovingForgets) {
    TempDir temp;
    const ReportStore store(temp.path());
    auto report = reportStartedAt(10);
    store.save(report);
    report.filesScanned = 99;
    store.save(report);
    EXPECT_EQ(namesIn(temp.path()), std::vector<std::string>{report.id.text() + ".json"});
    EXPECT_EQ(store.loadAll(), std::vector<ScanReport>{report});

    store.remove(reportStartedAt(20)); // never saved: nothing happens
    EXPECT_EQ(store.loadAll().size(), 1u);
    store.remove(report);
    EXPECT_TRUE(store.loadAll().empty());
    store.remove(report); // already gone
}

TEST(ReportStore, SaveReportsTheFileSystemError) {
    TempDir temp;
    testing::writeFile(temp / "blocker", "a file where the folder should be");
    const ReportStore store(temp / "blocker" / "Reports");
    EXPECT_THROW(store.save(reportStartedAt(1)), std::system_error);
}

} // namespace
} // namespace avcore
