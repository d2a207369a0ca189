/*
 * Exercises the folder of saved scan reports, where save writes one JSON file per report, named
 * after its id, and loading turns the folder back into a list with the newest report first. Saving
 * passes file system errors on to the caller, while loading leaves out files it cannot decode.
 * loadAllShared can reuse report objects the caller already holds, but the folder decides which
 * reports are returned. Reports are decoded finding by finding, and several tests hold that path
 * to the result of parsing the whole document. Each test works in its own temporary folder.
 */
#include "AVCore/Model/ReportStore.hpp"

#include "AVCore/Model/FindingJson.hpp"

#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

namespace avcore {
namespace {

using testing::namesIn;
using testing::TempDir;

// Gives a report with a fresh random id, so that two calls never share a file name by design. The
// other fields are fixed, which leaves the start time and the findings as what tells the reports
// of a test apart.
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
    // The start times are saved in the order 10, 30, 20, so the expected 30, 20, 10 can come from
    // neither the order of saving nor its reverse.
    for (const auto& report : {first, third, second})
        store.save(report);

    // Counting the names also shows that saving leaves no other file beside the reports.
    EXPECT_EQ(namesIn(store.dir()).size(), 3u);
    EXPECT_TRUE(std::filesystem::exists(store.dir() / (second.id.text() + ".json")));
    EXPECT_EQ(store.loadAll(), (std::vector<ScanReport>{third, second, first}));
}

TEST(ReportStore, TheSavedFileIsTheReportsJsonFormAndReadsBackUnchanged) {
    TempDir temp;
    const ReportStore store(temp.path());
    // Texts that look like the report's own keys, texts that are not UTF-8, every optional present and
    // absent, and enough findings that the file is written in several pieces.
    std::vector<Finding> findings;
    // Even indexes carry all the optional fields and odd ones none. Every seventh path gets bytes
    // that are not UTF-8; as 2 and 7 share no factor, such paths fall on both sorts of finding,
    // for example 0 with the optionals and 7 without.
    for (int index = 0; index < 4000; ++index) {
        const bool full = index % 2 == 0;
        findings.push_back(Finding::make({
            .id = Uuid::random(),
            .path = "/home/u/\"findings\":[]/" + std::to_string(index) + (index % 7 ? "" : "\xff\xfe"),
            .threatName = "Win.Trojan.Agent-" + std::to_string(index),
            .kind = FindingKind::patternSignature,
            .severity = Severity::high,
            .fileSize = full ? std::optional<std::int64_t>(index) : std::nullopt,
            .sha256 = full ? std::optional<std::string>(std::string(64, 'a')) : std::nullopt,
            .detail = full ? std::optional<std::string>("line\nbreak, \"quoted\" — ☂") : std::nullopt,
            .detectedAt = Date::fromReferenceSeconds(800000000.25 + index),
            .signals = full ? std::vector<std::string>{"entropy", "packed"} : std::vector<std::string>{},
        }));
    }
    auto many = reportStartedAt(10, std::move(findings));
    // The skipped list gets the same traps: a text that looks like an empty findings key, and a
    // stray byte that is not UTF-8.
    many.skipped = {"/tmp/\"findings\":[]", "/tmp/\x80odd"};
    const auto none = reportStartedAt(20);

    for (const auto& report : {many, none}) {
        store.save(report);
        // The comparison is byte for byte. Writing in pieces must therefore give the same commas,
        // escapes and key order as encoding the whole report in memory, for 4000 findings as well
        // as for none.
        EXPECT_EQ(testing::readFile(store.fileOf(report.id)), json::encode(toJson(report)));
    }
    EXPECT_EQ(store.loadAll(), (std::vector<ScanReport>{none, many}));
}

TEST(ReportStore, SharedLoadTakesTheReportsInHandAndReadsTheRest) {
    TempDir temp;
    const ReportStore store(temp.path());
    const auto kept = std::make_shared<const ScanReport>(reportStartedAt(20));
    const auto gone = std::make_shared<const ScanReport>(reportStartedAt(40));
    const auto unsaved = std::make_shared<const ScanReport>(reportStartedAt(50));
    const auto fresh = reportStartedAt(30);
    const auto older = reportStartedAt(10);
    for (const auto& report : {*kept, *gone, fresh, older})
        store.save(report);
    // Now gone exists only in memory, as does unsaved, which was never written. Neither may appear
    // in the result, although both are offered to the load.
    store.remove(*gone);

    // The list is in no useful order and holds a null pointer, which has to be skipped. The disk
    // holds the reports started at 10, 20 and 30, so the result is fresh, kept, older.
    const std::vector<std::shared_ptr<const ScanReport>> inHand = {gone, nullptr, kept, unsaved};
    const auto reports = store.loadAllShared(inHand);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(*reports[0], fresh);
    // Comparing shared pointers compares addresses, so an equal report decoded again from the file
    // would not pass.
    EXPECT_EQ(reports[1], kept); // the very report in hand
    EXPECT_EQ(*reports[2], older);

    const auto everything = store.loadAllShared();
    ASSERT_EQ(everything.size(), 3u);
    // With nothing in hand, the same report is decoded into a new object: equal content at another
    // address.
    EXPECT_NE(everything[1], kept);
    EXPECT_EQ(*everything[1], *kept);
}

// Loading only reads. The folder comes into being with the first save, so asking for reports
// before that must neither fail nor leave a folder behind.
TEST(ReportStore, LoadingAMissingFolderGivesNothingAndCreatesNothing) {
    TempDir temp;
    const ReportStore store(temp / "Reports");
    EXPECT_TRUE(store.loadAll().empty());
    EXPECT_TRUE(store.loadAllShared().empty());
    EXPECT_FALSE(std::filesystem::exists(store.dir()));
}

TEST(ReportStore, UnreadableAndForeignFilesAreLeftOut) {
    TempDir temp;
    const ReportStore store(temp.path());
    const auto good = reportStartedAt(10);
    store.save(good);

    // This is a complete, valid report, so notes.txt and UPPER.JSON are left out for their names
    // alone: the extension has to be .json in lower case.
    const auto text = json::encode(toJson(reportStartedAt(20)));
    testing::writeFile(temp / "truncated.json", text.substr(0, text.size() / 2));
    testing::writeFile(temp / "notes.txt", text);
    testing::writeFile(temp / "UPPER.JSON", text);
    testing::writeFile(temp / "array.json", "[]");
    // Valid JSON is not enough. A report that lacks the required skipped list is dropped as a
    // whole, not loaded with an empty list.
    auto withoutSkipped = toJson(reportStartedAt(30));
    withoutSkipped.erase("skipped");
    testing::writeFile(temp / "noskipped.json", json::encode(withoutSkipped));
    // A folder whose name fits the pattern must be passed over without ending the load.
    std::filesystem::create_directory(temp / "folder.json");

    EXPECT_EQ(store.loadAll(), std::vector<ScanReport>{good});
    EXPECT_TRUE(std::filesystem::exists(temp / "truncated.json")); // bad files stay on disk
}

TEST(ReportStore, FindingsReadOneByOneGiveWhatTheWholeDocumentGives) {
    // Reports are read finding by finding; each text must decode exactly as its whole document does, or
    // fail as that does.
    const auto base = json::encode(toJson(reportStartedAt(10)));
    const auto finding = json::encode(toJson(Finding::make({.id = Uuid::random(),
                                                            .path = "/p",
                                                            .threatName = "Osx.Trojan.Agent",
                                                            .kind = FindingKind::heuristic,
                                                            .severity = Severity::high,
                                                            .fileSize = 7,
                                                            .detail = "d",
                                                            .detectedAt = Date::fromReferenceSeconds(12.5),
                                                            .signals = {"s"}})));
    // The 13 characters replaced are the empty findings list exactly as the encoder writes it,
    // without spaces. Should that form change, find would return npos and replace would throw
    // std::out_of_range.
    const auto withFindings = [&](const std::string& list) {
        auto text = base;
        text.replace(text.find(R"("findings":[])"), 13, R"("findings":)" + list);
        return text;
    };
    // Inserting at position 1 puts a second findings key right behind the opening brace, ahead of
    // the report's own. With two findings in the first list and one in the second, the result has
    // one. It follows that a bad finding in the first list must not fail the decode at once, since
    // a later list may still replace it.
    const std::vector<std::string> texts = {
        withFindings("[" + finding + "," + finding + "]"),
        withFindings("[" + finding + ",3]"),     // an element that is no finding
        withFindings("[{\"id\":1}]"),            // a finding of the wrong shape
        withFindings("{\"a\":" + finding + "}"), // an object where the list belongs
        withFindings("[]"),
        "{\"findings\":[" + finding + "]," + base.substr(1), // the key twice: the last counts
        withFindings("[" + finding + "]").insert(1, "\"findings\":[" + finding + "," + finding + "],"),
        withFindings("[" + finding + "]").insert(1, "\"findings\":[{\"id\":1}],"), // a bad list replaced
        withFindings("[{\"id\":1}]").insert(1, "\"findings\":[" + finding + "],"), // replaced by a bad list
        "[" + finding + "]",                                                       // no report at all
        withFindings("[" + finding + "]").substr(0, 200),                          // cut short
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        // Parsing the whole document serves as the reference. The optional stays empty when that
        // fails, and decodeReport must then throw as well.
        std::optional<ScanReport> whole;
        try {
            whole = scanReportFromJson(json::parse(text));
        } catch (const json::DecodeError&) {
        }
        if (whole)
            EXPECT_EQ(ReportStore::decodeReport(text), *whole);
        else
            EXPECT_THROW(ReportStore::decodeReport(text), json::DecodeError);
    }
    // The files of the store are read the same way.
    TempDir temp;
    const ReportStore store(temp.path());
    // The file name does not match the id inside, which loading accepts.
    testing::writeFile(temp / "report.json", texts[0]);
    EXPECT_EQ(store.loadAll(), std::vector<ScanReport>{scanReportFromJson(json::parse(texts[0]))});
    EXPECT_EQ(store.loadAll()[0].findings.size(), 2u);
}

TEST(ReportStore, ReportsWithOlderFindingsStillLoad) {
    TempDir temp;
    const ReportStore store(temp.path());
    auto object = toJson(reportStartedAt(10));
    // These findings have no threatClass, score or signals. The class then comes from the name,
    // and the score from heuristic with severity 3, which is high and gives 75.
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
    // The id is unchanged and so is the file name, which is why the second save replaces the first
    // and the folder still holds one file.
    store.save(report);
    EXPECT_EQ(namesIn(temp.path()), std::vector<std::string>{report.id.text() + ".json"});
    EXPECT_EQ(store.loadAll(), std::vector<ScanReport>{report});

    store.remove(reportStartedAt(20)); // never saved: nothing happens
    EXPECT_EQ(store.loadAll().size(), 1u);
    store.remove(report);
    EXPECT_TRUE(store.loadAll().empty());
    // Removing a report without a file must not throw; an exception here would fail the test.
    store.remove(report); // already gone
}

TEST(ReportStore, SaveReportsTheFileSystemError) {
    TempDir temp;
    testing::writeFile(temp / "blocker", "a file where the folder should be");
    // The parent of the folder is a regular file, so the folder cannot be created. A caller of
    // save has to expect this exception, whereas the loads above simply leave out what they cannot
    // use.
    const ReportStore store(temp / "blocker" / "Reports");
    EXPECT_THROW(store.save(reportStartedAt(1)), std::system_error);
}

} // namespace
} // namespace avcore
